// The common run of the account, MCU and dispatching-console request builders: one
// record says what a builder posts, one call checks, writes the body into the request
// buffer and posts it through the session's builder helper.
#ifndef CONTROL_SESSION_SESSION_ACCOUNT_REQ_H
#define CONTROL_SESSION_SESSION_ACCOUNT_REQ_H

#include <atomic>
#include <functional>
#include <string>

#include "control/session/mcu_session.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace pelmo_acct {

struct TReq {
    u16 m_wEvent = 0;
    u16 m_wTimeOut = kDefaultReplyTimeOut;  // 0: a command, no reply timer
    int m_nWaitState = 0;                   // 0: none set
    bool m_bCheck = true;                   // state 101 and no request outstanding
    const CConfId* m_pcConfId = nullptr;    // null: the running one
    const char* m_pszEvent = nullptr;       // "PostMsgToMcu <event>!\n" while the switch is on
    std::string m_strLine;                  // a whole line of its own instead
    const std::atomic<u8>* m_pbySwitch = nullptr;
    std::string m_strAfter;                 // printed whatever the switches, after that line
    int m_nAuxA = -1;                       // header bytes 34 and 35 when 0..255
    int m_nAuxB = -1;
};

// Writes exactly the body's length into the (zeroed) request buffer; may print the
// builder's unconditional lines, which come after the checks.
using BodyWriter = std::function<void(u8* pbyBody)>;

// Request lock; the checks (when asked); a body over the posting limit or bRefuse ->
// 12011 with nothing posted; the zeroed body written; the console line; the post with
// the wait state (12013 and the wait state back to 0 when refused).
u16 Run(CMcuSession& s, const TReq& tReq, u32 dwBodyLen, const BodyWriter& fWrite, bool bRefuse = false);
// The caller's record as the body.
u16 RunRecord(CMcuSession& s, const TReq& tReq, const void* pvBody, u32 dwBodyLen);

template <typename... A>
void Printf(const char* pszFormat, A... args) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}
inline void PrintText(const std::string& str) { Printf("%s", str.c_str()); }
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

inline void Put16(u8* p, u16 w) { p[0] = static_cast<u8>(w >> 8), p[1] = static_cast<u8>(w); }
inline void Put32(u8* p, u32 dw) { Put16(p, static_cast<u16>(dw >> 16)), Put16(p + 2, static_cast<u16>(dw)); }
// 32 lower-case hexadecimal digits.
std::string ConfIdHex(const CConfId& cId);
// Dotted text of the four bytes as they lie (network order).
std::string DottedNet(const u8* pby);

}  // namespace pelmo_acct

#endif
