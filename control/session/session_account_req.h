// What the account, MCU and dispatching-console request builders share besides the
// request run (confreq's): console printing and the text forms of ids and addresses.
#ifndef CONTROL_SESSION_SESSION_ACCOUNT_REQ_H
#define CONTROL_SESSION_SESSION_ACCOUNT_REQ_H

#include <string>

#include "control/session/mcu_session.h"
#include "control/session/session_conf_req.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace pelmo_acct {

// The builders post through the conference requests' run.
using namespace confreq;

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
