// Arbitrary bodies through the session's table updaters: the MCU status and its
// extension, a template notification on a console and on a dispatching-console session,
// and the dispatching console's group packet.  The input sits in a buffer of exactly its
// size, so any read past it shows.  The first byte picks the message.  The kept
// peripheral list never claims more than its room, and reports stay 1139 bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "control/session/mcu_session.h"

namespace {

CMcuSession& Session(u32 dwAppId) {
    static CMcuSession* s_pcConsole = new CMcuSession();
    static CMcuSession* s_pcDispatching = [] {
        auto* p = new CMcuSession();
        p->m_dwMcuAppId = 83;
        return p;
    }();
    return dwAppId == 83 ? *s_pcDispatching : *s_pcConsole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > SERV_MSG_BODY_MAX + 1) return 0;
    const uint8_t kind = data[0] % 5;
    const auto len = static_cast<u32>(size - 1);
    std::unique_ptr<uint8_t[]> body(new uint8_t[len > 0 ? len : 1]);
    memcpy(body.get(), data + 1, len);
    static auto* s_pcMsg = new CServMsg();
    tagMcsParam param{};
    switch (kind) {
        case 0:
        case 1: {
            CMcuSession& s = Session(75);
            s.LockData();
            if (kind == 0) {
                s.UpdateMcuStatus(body.get(), len, nullptr, 0, 0);
            } else {
                s.UpdateMcuStatus(nullptr, 0, body.get(), len, 1);
            }
            const u8 byNum = s.GetMcuCfg()->m_tStatus.m_byPeriEqpNum;
            s.UnlockData();
            if (byNum > TMcuStatus::kMaxPeriEqp) abort();
            break;
        }
        case 2:
        case 3: {
            CMcuSession& s = Session(kind == 2 ? 75 : 83);
            s_pcMsg->Clear();
            s_pcMsg->SetMsgBody(body.get(), len);
            // The body must reach the updater unchanged: the message holds at most its maximum.
            if (s.UpdateTemSchInfo(*s_pcMsg, param) != 0 && param.m_dwBodyLen != 1139) abort();
            break;
        }
        default: {
            CMcuSession& s = Session(83);
            s_pcMsg->Clear();
            if (s.UpdateVcsGrpInfo(*s_pcMsg, param, tagDataPtr{body.get(), len}) != 0 && param.m_dwBodyLen != 1139) {
                abort();
            }
            break;
        }
    }
    return 0;
}
