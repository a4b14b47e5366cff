// What the notification translators share: the staged data of a report, the conference
// it names and the terminal records filled from it.  Internal to the adapter.
#ifndef CONTROL_ADAPTER_ADP_NOTIFY_UTIL_H
#define CONTROL_ADAPTER_ADP_NOTIFY_UTIL_H

#include <string.h>

#include <memory>

#include "control/adapter/notify_records.h"
#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"

namespace adpnotify {

constexpr u32 kConfIdLen = 16;
constexpr u32 kTMtLen = 6;

// The staged bytes of a report; empty (null, 0) when the report has none.
struct Staged {
    const u8* pby = nullptr;
    u32 dwLen = 0;
    u32 dwError = 0;
    // Whether bytes [off, off + n) were staged.
    bool Has(u32 off, u32 n) const { return pby != nullptr && off <= dwLen && n <= dwLen - off; }
    u8 Byte(u32 off) const { return pby[off]; }
    TMt Mt(u32 off) const {
        TMt t;
        memcpy(&t, pby + off, kTMtLen);
        return t;
    }
    CConfId ConfId() const {
        CConfId c;
        memcpy(c.m_abyConfId, pby, kConfIdLen);
        return c;
    }
};

inline Staged Read(unsigned long dwParam) {
    Staged s;
    const auto* p = reinterpret_cast<const tagMcsParam*>(dwParam);
    s.pby = p->m_pbyMsgBody;
    s.dwLen = p->m_pbyMsgBody != nullptr ? p->m_dwBodyLen : 0;
    s.dwError = p->m_dwErrorCode;
    return s;
}

// A copy of the conference the staged id names (the null conference for an unknown id
// or a body too short for an id), on the heap: conferences are large.  *pnLookUp, when
// given, is the look-up's result: 0 when the session slot was unusable.
inline std::unique_ptr<CConf> CopyConf(const Staged& s, u32 dwIndex, int* pnLookUp = nullptr) {
    auto c = std::make_unique<CConf>();
    c->SetNull();
    const int nLookUp = s.Has(0, kConfIdLen) ? CMcsConfHandle::GetConf(s.ConfId(), *c, static_cast<int>(dwIndex)) : 0;
    if (pnLookUp) *pnLookUp = nLookUp;
    return c;
}

inline void ConfE164(char (&ach)[17], const CConf& c) {
    memset(ach, 0, sizeof ach);
    memcpy(ach, c.m_tConfInfo.m_achConfE164, strnlen(c.m_tConfInfo.m_achConfE164, 16));
}

// The session's data lock for a scope.
class CDataLock {
public:
    explicit CDataLock(CMcuSession& s) : m_s(s) { m_s.LockData(); }
    ~CDataLock() { m_s.UnlockData(); }
    CDataLock(const CDataLock&) = delete;
    CDataLock& operator=(const CDataLock&) = delete;

private:
    CMcuSession& m_s;
};

inline void EmptyMtInfo(DCTMtInfo& t) {
    memset(&t, 0, sizeof t);
    t.m_wMcuIdx = INVALID_MCUIDX;
}

// The terminal's alias, subtype and MCU index; looked up by key where bByKey.  Returns
// whether an alias text was produced.
inline bool FillMtInfo(DCTMtInfo& t, CConf& c, const TMt& tMt, bool bByKey = false) {
    memset(t.m_achMtAlias, 0, sizeof t.m_achMtAlias);
    const CMt& cMt = bByKey ? c.GetMt(tMt.GetMtKey()) : c.GetMt(tMt);
    const int bAlias = CMcsConfHandle::GetMtAliasStr(cMt, t.m_achMtAlias, sizeof t.m_achMtAlias - 1);
    t.m_byMtSubType = tMt.GetSubType();
    t.m_wMcuIdx = tMt.GetMcuIdx();
    return bAlias != 0;
}

}  // namespace adpnotify

#endif
