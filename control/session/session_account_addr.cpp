// Address-book requests: entries, groups and group membership in their packed wire
// forms, and the pending entry an accepted addition leaves for the added-entry handler.
#include "control/session/session_account_req.h"

using namespace pelmo_acct;

namespace {

// A packed entry or group with its name tails stays well below this.
constexpr size_t kPackedMax = 1024;
static_assert(sizeof(TMcuAddrGroup) + 1 + 48 <= kPackedMax);

TReq AddrReq(u16 wEvent, int nWait, const char* pszEvent, const char* pszLine = nullptr) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_nWait = nWait;
    r.m_pszLine = pszEvent != nullptr ? pszEvent : "";  // null: no event line
    if (pszLine != nullptr) r.m_strLine = pszLine;
    r.m_pbySwitch = &CMcuSession::s_bPrtAddrMsg;
    return r;
}

u16 PostEntry(CMcuSession& s, const TReq& r, const TMcuAddrEntryV1& tEntry) {
    u8 aby[kPackedMax];
    u32 dwLen = CMcuSession::PackTMcuAddrEntryV1(tEntry, aby);
    return RunRecord(s, r, aby, dwLen);
}

u16 PostGroup(CMcuSession& s, const TReq& r, const TMcuAddrGroupV1& tGroup) {
    u8 aby[kPackedMax];
    u32 dwLen = CMcuSession::PackTMcuAddrGroupV1(tGroup, aby);
    return RunRecord(s, r, aby, dwLen);
}

u16 PostIndex(CMcuSession& s, const TReq& r, u32 dwIndex) {
    return RunBody(s, r, 4, [&](u8* p) { Put32(p, dwIndex); });
}

}  // namespace

u16 CMcuSession::AddrAddEntryReq(const TMcuAddrEntryV1& tEntry, int nGroupIdx) {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    // Kept before the post: the MCU's add notification may arrive before the post returns.
    TMcuAddrEntryV1 tOld;
    u32 dwOldIdx = 0;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        tOld = m_tPendingAddrEntry;
        dwOldIdx = m_dwPendingAddrGroupIdx;
        m_tPendingAddrEntry = tEntry;
        m_dwPendingAddrGroupIdx = static_cast<u32>(nGroupIdx);  // -1: none
    }
    u16 wRc = PostEntry(*this, AddrReq(22849, 102, "MCS_MCU_ADDRBOOK_ADDENTRY_REQ"), tEntry);
    if (wRc != PELMO_OK) {
        // Not sent: the pending pair stays as it was.
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        m_tPendingAddrEntry = tOld;
        m_dwPendingAddrGroupIdx = dwOldIdx;
    }
    return wRc;
}

u16 CMcuSession::AddrDelEntryReq(u32 dwIndex) {
    return PostIndex(*this, AddrReq(22853, 103, "MCS_MCU_ADDRBOOK_DELENTRY_REQ"), dwIndex);
}
u16 CMcuSession::AddrModifyEntryReq(const TMcuAddrEntryV1& tEntry) {
    return PostEntry(*this, AddrReq(22857, 104, "MCS_MCU_ADDRBOOK_MODIFYENTRY_REQ"), tEntry);
}
u16 CMcuSession::AddrAddGroupReq(const TMcuAddrGroupV1& tGroup) {
    return PostGroup(*this, AddrReq(22861, 105, "MCS_MCU_ADDRBOOK_ADDGROUP_REQ"), tGroup);
}
u16 CMcuSession::AddrDelGroupReq(u32 dwIndex) {
    return PostIndex(*this, AddrReq(22865, 106, "MCS_MCU_ADDRBOOK_DELGROUP_REQ"), dwIndex);
}
u16 CMcuSession::AddrModifyGroupReq(const TMcuAddrGroupV1& tGroup) {
    return PostGroup(*this,
                     AddrReq(22869, 107, nullptr, "PostMsgToAddr MCS_MCU_ADDRBOOK_MODIFYGROUP_REQ!\n"), tGroup);
}
u16 CMcuSession::AddrAddGroupEntryReq(const TMcuAddrGroupV1& tGroup) {
    return PostGroup(*this,
                     AddrReq(22873, 108, nullptr, "PostMsgToAddr MCS_MCU_ADDRBOOK_ADDENTRYTOGROUP_REQ!\n"), tGroup);
}
u16 CMcuSession::AddrDelGroupEntryReq(const TMcuAddrGroupV1& tGroup) {
    return PostGroup(*this, AddrReq(22877, 109, "MCS_MCU_ADDRBOOK_DELENTRYFROMGROUP_REQ"), tGroup);
}
