// Arbitrary bodies to the MCU configuration handlers that parse records: the board
// configuration, the general configuration (and its login-time twin) and the equipment
// configuration (and its unregistered twin), for every MCU type.  Byte 0 picks the
// handler, byte 1's low four bits the MCU type; the rest is the body.  No platform
// instance: nothing posted or reported leaves the process.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <memory>
#include <vector>

#include "control/handlers/connectmcumsg.h"
#include "control/handlers/mcuoperate.h"
#include "control/session/session_dispatch.h"

namespace {

using O = CMcuOperateMsgDeal;

struct TServRow {
    u16 m_wEvent;
    PServMsgFunc m_pf;
};
const TServRow kServ[] = {
    {22744, O::OnMcuBrdCfgNotif}, {22753, O::OnMcuGeneralCfgNotif}, {22735, O::OnMcuEqpCfgNotif},
    {22937, O::OnMcuHduSchemmeInfoNotif}, {22149, O::OnGetCRIMACNotif}, {22786, O::OnUpdateBrdFileNotif},
};
struct TConnectRow {
    u16 m_wEvent;
    PConnectMsgFunc m_pf;
};
const TConnectRow kConnect[] = {
    {22753, CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif},
    {22735, CConnectMcuMsgDeal::OnMcuEqpCfgNotif},
};
constexpr size_t kRows = sizeof kServ / sizeof kServ[0] + sizeof kConnect / sizeof kConnect[0];

CMcuSession& Session() {
    static CMcuSession* s = new CMcuSession();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > SERV_MSG_BODY_MAX + 2) return 0;
    CMcuSession& s = Session();
    s.GetMcuCfg()->m_tMcu.SetSubType(data[1] & 0x0F);
    const size_t nRow = data[0] % kRows;
    const u16 wEvent = nRow < std::size(kServ) ? kServ[nRow].m_wEvent : kConnect[nRow - std::size(kServ)].m_wEvent;
    std::vector<u8> content(SERV_MSGHEAD_LEN + size - 2, 0);
    memcpy(content.data() + SERV_MSGHEAD_LEN, data + 2, size - 2);
    content[CServMsg::kOffEvent] = static_cast<u8>(wEvent >> 8);
    content[CServMsg::kOffEvent + 1] = static_cast<u8>(wEvent);
    if (nRow < std::size(kServ)) {
        static auto* msg = new CServMsg();
        msg->SetServMsg(content.data(), static_cast<u32>(content.size()));
        tagMcsParam param;
        kServ[nRow].m_pf(&s, nullptr, param, *msg);
        if (param.m_dwBodyLen > kBufToUiSize) abort();
    } else {
        // The platform message holds exactly what was received.
        auto exact = std::make_unique<u8[]>(content.size());
        memcpy(exact.get(), content.data(), content.size());
        CMessage m{};
        m.event = wEvent;
        m.length = static_cast<u16>(content.size());
        m.content = exact.get();
        kConnect[nRow - std::size(kServ)].m_pf(&s, nullptr, &m);
    }
    return 0;
}
