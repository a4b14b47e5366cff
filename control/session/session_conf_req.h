// The run every conference and terminal request shares: request lock, the two checks,
// a zeroed body, the builder's own filling (which may refuse with 12011), head info,
// wait state, console line and post.  Internal to the session's request files.
#ifndef CONTROL_SESSION_SESSION_CONF_REQ_H
#define CONTROL_SESSION_SESSION_CONF_REQ_H

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "control/session/mcu_session.h"

namespace confreq {

// One request: what the Part's table row gives, plus the body the filling writes.
struct TReq {
    u16 m_wEvent = 0;
    u16 m_wTimeOut = kDefaultReplyTimeOut;
    int m_nWait = 0;                  // 0: sets none
    bool m_bCheck = true;             // state 101 and no request outstanding
    bool m_bLock = true;              // request lock and the shared request buffer
    bool m_bClearOnFail = false;      // a refused post clears the wait state though none was set
    const std::atomic<u8>* m_pbySwitch = nullptr;
    const char* m_pszLine = nullptr;  // name in the console line; null: the event's name
    const CConfId* m_pcConf = nullptr;
    int m_nChannel = -1;              // header channel byte
    int m_nEqp = -1;                  // header equipment byte
    u8* m_pbyBody = nullptr;          // zeroed SERV_MSG_BODY_MAX bytes
    u32 m_dwLen = 0;

    // Appends the bytes of a record as the caller holds it.  False when it would pass the
    // body limit (nothing written).
    bool Put(const void* pv, u32 dwLen) {
        if (dwLen > SERV_MSG_BODY_MAX - m_dwLen) return false;
        if (dwLen > 0) memcpy(m_pbyBody + m_dwLen, pv, dwLen);
        m_dwLen += dwLen;
        return true;
    }
    template <typename T>
    bool Put(const T& t) {
        static_assert(std::is_trivially_copyable_v<T> || std::is_standard_layout_v<T>);
        return Put(&t, sizeof(T));
    }
    bool PutU8(u8 by) { return Put(&by, 1); }
    bool PutBe16(u16 w) {
        u8 ab[2] = {static_cast<u8>(w >> 8), static_cast<u8>(w)};
        return Put(ab, 2);
    }
    bool PutBe32(u32 dw) {
        u8 ab[4] = {static_cast<u8>(dw >> 24), static_cast<u8>(dw >> 16), static_cast<u8>(dw >> 8),
                    static_cast<u8>(dw)};
        return Put(ab, 4);
    }
};

// Row constructors: a request with a reply (checks, wait state, time-out) and a command.
inline TReq Req(u16 wEvent, int nWait, const std::atomic<u8>& bySwitch, const CConfId* pcConf,
                u16 wTimeOut = kDefaultReplyTimeOut) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_nWait = nWait;
    r.m_wTimeOut = wTimeOut;
    r.m_pbySwitch = &bySwitch;
    r.m_pcConf = pcConf;
    return r;
}
inline TReq Cmd(u16 wEvent, const std::atomic<u8>& bySwitch, const CConfId* pcConf) {
    return Req(wEvent, 0, bySwitch, pcConf, 0);
}
// Without the two checks and without the request lock: the body goes into a buffer of
// the call's own and the wait state is never touched.
inline TReq Unchecked(TReq r) {
    r.m_bCheck = false;
    r.m_bLock = false;
    return r;
}

// 12017 or 12010 with their log lines, else 0.  The caller holds the request lock.
u16 CheckReady(CMcuSession& s);

// Header, wait state, console line, post; the checks and the filling are done.
u16 PostFilled(CMcuSession& s, TReq& r);

// The whole run; fill(TReq&) writes the body and returns 0 or 12011.
template <typename Fill>
u16 RunFill(CMcuSession& s, TReq r, Fill&& fill) {
    std::unique_lock<std::recursive_mutex> req(s.m_tReqLock, std::defer_lock);
    std::unique_ptr<u8[]> pbyOwn;
    if (r.m_bLock || r.m_bCheck || r.m_nWait != 0) {
        req.lock();
        r.m_bLock = true;
        r.m_pbyBody = s.m_abyMsgBuf;
    } else {
        pbyOwn.reset(new u8[SERV_MSG_BODY_MAX]);
        r.m_pbyBody = pbyOwn.get();
    }
    if (r.m_bCheck) {
        if (u16 wRc = CheckReady(s)) return wRc;
    }
    memset(r.m_pbyBody, 0, SERV_MSG_BODY_MAX);
    r.m_dwLen = 0;
    if (u16 wRc = fill(r)) return wRc;
    return PostFilled(s, r);
}

// A body of records copied as given, in order.
template <typename... A>
u16 Run(CMcuSession& s, TReq r, const A&... args) {
    return RunFill(s, r, [&](TReq& q) -> u16 { return (q.Put(args) && ...) ? 0 : PELMO_ERR_BAD_ARG; });
}
inline u16 RunEmpty(CMcuSession& s, TReq r) {
    return RunFill(s, r, [](TReq&) -> u16 { return 0; });
}

// Console line on the platform console (outputs 1 and 0), whatever the switches.
void ConsoleLine(const char* pszText);

}  // namespace confreq

#endif
