// Arbitrary bodies through the terminal updaters of a session that mirrors one cascaded
// conference: the fixed (22195) and self-describing (22200) terminal lists and the
// all-terminal alias list.  The first byte picks the message.  Staged lengths must stay
// inside the staging buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "control/session/mcu_session.h"

namespace {

CConfId FuzzConfId() {
    CConfId id;
    for (int i = 0; i < 16; ++i) id.m_abyConfId[i] = static_cast<u8>(0x40 + i);
    id.m_abyConfId[14] = 0;
    return id;
}

void Feed(CServMsg& msg, u16 event, const uint8_t* body, size_t len) {
    msg.Clear();
    msg.SetEventId(event);
    msg.SetConfId(FuzzConfId());
    msg.SetMsgBody(body, static_cast<u32>(len));
}

// A session holding one conference whose local MCU has a lower MCU (index 5, terminal
// 10) below it, so that lists for both MCUs reach a node.
CMcuSession& Session() {
    static CMcuSession* s = [] {
        auto* p = new CMcuSession();
        auto msg = std::make_unique<CServMsg>();
        tagMcsParam param;
        std::vector<u8> info(sizeof(TConfInfo), 0);
        memcpy(info.data(), FuzzConfId().m_abyConfId, 16);
        info[510] = 1;
        Feed(*msg, 22024, info.data(), info.size());
        p->UpdateConfInfo(*msg, param, 0);
        std::vector<u8> first(1 + sizeof(TConfAllMcuInfo) + sizeof(TConfMtInfo) + sizeof(TMt), 0);
        first[1 + 2 * 5] = 10;
        first[1 + 1200 + 1] = 1;
        u8* local = first.data() + 1 + sizeof(TConfAllMcuInfo);
        local[0] = 0x4B;
        local[2] = 3;
        memset(local + 3, 0xFF, 48);
        TMt upper;
        memcpy(local + sizeof(TConfMtInfo), &upper, sizeof upper);
        Feed(*msg, 22198, first.data(), first.size());
        p->UpdateConfAllMtInfo(*msg, param);
        return p;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > SERV_MSG_BODY_MAX + 1) return 0;
    static auto* msg = new CServMsg();
    CMcuSession& s = Session();
    tagMcsParam param;
    switch (data[0] % 3) {
        case 0:
            Feed(*msg, 22195, data + 1, size - 1);
            s.UpdateMtList(*msg, param, 0);
            break;
        case 1:
            Feed(*msg, 22200, data + 1, size - 1);
            s.UpdateMtList(*msg, param, 0);
            break;
        default:
            Feed(*msg, 22409, data + 1, size - 1);
            s.UpdateAllMtAlias(*msg);
            break;
    }
    if (param.m_dwBodyLen > kBufToUiSize) abort();
    return 0;
}
