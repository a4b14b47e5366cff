// Message filters and their manager.
#include "control/session/msg_filter.h"

#include <string.h>

#include "control/model/mcu_records.h"
#include "control/model/nms_print.h"
#include "control/session/session_gbk_texts.h"

namespace {

// The failure code sits right after the 16-byte CConfId that opens a call-failure record, and the
// TMt follows the 4-byte code at offset 20.
constexpr size_t kFailureCodeOffset = 16;
constexpr size_t kFailureMtOffset = 20;

struct CallFailure {
    u32 dwCode;
    TMt tMt;
};

// Copies each field with memcpy, so a packed record at any alignment can be read. The caller must
// pass at least 20 + sizeof(TMt) bytes.
CallFailure ReadCallFailure(const void* pRecord) {
    const u8* pby = static_cast<const u8*>(pRecord);
    CallFailure t;
    memcpy(&t.dwCode, pby + kFailureCodeOffset, sizeof t.dwCode);
    memcpy(&t.tMt, pby + kFailureMtOffset, sizeof t.tMt);
    return t;
}

}  // namespace

// Answers 1 when byte 3 of the two records is equal. Answers 0 when the bytes differ or either
// pointer is null.
int Filter_MCS_DISP_MCUPERIEQPSTATUS_NOTIF::Filter(void* pFirst, void* pSecond) {
    if (pFirst == nullptr || pSecond == nullptr) return 0;  // nothing to compare
    return static_cast<const u8*>(pFirst)[3] == static_cast<const u8*>(pSecond)[3];
}

// Answers 1 when both records name the same TMt. Answers 0 only when the TMts differ and both
// codes are a forced drop; any other mix answers 1. A forced drop in the second record is logged
// before any comparison.
int Filter_MCS_DISP_CALLMTFAILURE_NOTIF::Filter(void* pFirst, void* pSecond) {
    using namespace pelmo_gbk;
    if (pFirst == nullptr || pSecond == nullptr) return 0;  // nothing to compare
    const CallFailure a = ReadCallFailure(pFirst);
    const CallFailure b = ReadCallFailure(pSecond);
    if (b.dwCode == kCallMtFailureForceDrop) {
        CNmsPrint::Printf(kGbkUserForceDrop, kGbkForceDrop, b.tMt.GetMcuIdx(), b.tMt.GetMtId());
    }
    // TMt equality: MCU by index; equipment by index, sub type and id; terminal by
    // index, id and conference index.
    if (a.tMt == b.tMt) {
        CNmsPrint::Printf(kGbkUserForceDrop, kGbkForceDropFilter1, a.tMt.GetMcuIdx(), b.tMt.GetMtId());
        return 1;
    }
    if (a.dwCode == kCallMtFailureForceDrop && b.dwCode == kCallMtFailureForceDrop) return 0;
    CNmsPrint::Printf(kGbkUserForceDrop, kGbkForceDropFilter2, b.tMt.GetMcuIdx(), b.tMt.GetMtId());
    return 1;
}

// The singleton pointer is set before the two filters are registered. Both are added with replace
// on.
CMsgFilterManage::CMsgFilterManage() {
    m_psSingleton = this;
    m_psSingleton->AddFilter(kFilterIdCallMtFailure, new Filter_MCS_DISP_CALLMTFAILURE_NOTIF, 1);
    m_psSingleton->AddFilter(kFilterIdPeriEqpStatus, new Filter_MCS_DISP_MCUPERIEQPSTATUS_NOTIF, 1);
}

// The manager owns every stored filter, so each one is deleted here.
CMsgFilterManage::~CMsgFilterManage() {
    for (auto& [dwId, ptFilter] : m_mapFilter) delete ptFilter;
    m_mapFilter.clear();
}

// A new id is stored and answers 1. For an existing id, nReplace 1 deletes the old filter and
// stores ptFilter. Any other value answers 0, and the caller still owns ptFilter.
int CMsgFilterManage::AddFilter(u32 dwId, IMsgFilter* ptFilter, int nReplace) {
    auto it = m_mapFilter.find(dwId);
    if (it == m_mapFilter.end()) {
        m_mapFilter[dwId] = ptFilter;
        return 1;
    }
    if (nReplace != 1) return 0;
    delete it->second;
    it->second = ptFilter;
    return 1;
}

void CMsgFilterManage::RemoveFilter(u32 dwId) {
    auto it = m_mapFilter.find(dwId);
    if (it == m_mapFilter.end()) return;
    delete it->second;
    m_mapFilter.erase(it);
}

int CMsgFilterManage::FilterMsg(u32 dwId, void* pFirst, void* pSecond) {
    auto it = m_mapFilter.find(dwId);
    if (it == m_mapFilter.end()) return 1;
    // A null filter can be stored through AddFilter. It is logged and treated like a missing one.
    if (it->second == nullptr) {
        CNmsPrint::Printf("UIMsgFilter", "%s", pelmo_gbk::kGbkNoFilter);
        return 1;
    }
    return it->second->Filter(pFirst, pSecond);
}
