// Arbitrary bodies to the terminal handlers that parse records (status, all-status, bit
// rates, call mode, recording channels, video-source aliases, join request), to the
// recorded-file list, recorder exception and progress, and to the peripheral handlers that
// read bodies (VMP parameters and their records, equipment and DCS status, DSC
// registration, flux overrun, preemption, HD limit, multi-picture TV walls, mix delay), in
// one session holding a conference, a recording server, a classic recorder and two VMPs.
// Byte 0 picks the handler, byte 1 bit 0 whether the header names the conference, byte 2
// the code page (1 or 2), byte 3 the header's conference index and equipment byte; the
// rest is the body.  Not logged in and no platform instance: nothing posted or reported
// leaves the process.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <memory>
#include <vector>

#include "control/handlers/mtmsg.h"
#include "control/handlers/perimsg.h"
#include "control/session/session_dispatch.h"

namespace {

using M = CMtMsgDeal;
using P = CPeriMsgDeal;

struct TServRow {
    u16 m_wEvent;
    PServMsgFunc m_pf;
};
const TServRow kServ[] = {
    {22415, M::OnMtStatusNotif},   {22399, M::OnAllMtStatusNotif},  {22427, M::OnMtBitrateNotif},
    {22375, M::OnMtCallModeNotif}, {22566, M::OnVrsStatusNotif},    {22447, M::OnMtVideoAliasNotif},
    {40297, M::OnMtReqJionConf},   {22474, M::OnMatrixAllSchesNotif}, {22579, P::OnRecFileListNotif},
    {22564, P::OnRecorerAbnormalNotif},
    {22506, P::OnRecProgNotif},    {22535, P::OnPlayProgNotif},     {22280, P::OnMixDelayNotif},
    {22285, P::OnStartVmpNotif},   {22305, P::OnChangeVmpParamNotif}, {22315, P::OnVmpParamNotif},
    {22313, P::OnGetVmpParamAck},  {22295, P::OnStopVmpNotif},      {22921, P::OnVmpPriseizeReq},
    {22920, P::OnVmpOverHDChannlLMTNotif}, {22334, P::OnStartMultiTvWallNotif}, {22339, P::OnStopMultiTvWallNotif},
    {22668, P::OnGetMcuPeriEqpStatusAck}, {22679, P::OnMcuPeriEqpStatusNotif}, {22674, P::OnGetDcsStatusNotif},
    {22680, P::OnMPFluxOverRunNotif}, {22758, P::OnNewDscRegReqNotif}, {22264, P::OnMixParamNotif},
};

CConfId FuzzConfId() {
    CConfId id;
    for (int i = 0; i < 16; ++i) id.m_abyConfId[i] = static_cast<u8>(0x60 + i);
    id.m_abyConfId[14] = 0;
    return id;
}

CMcuSession& Session() {
    static CMcuSession* s = [] {
        auto* p = new CMcuSession();
        auto msg = std::make_unique<CServMsg>();
        std::vector<u8> info(sizeof(TConfInfo), 0);
        memcpy(info.data(), FuzzConfId().m_abyConfId, 16);
        info[510] = 1;
        msg->SetEventId(22024);
        msg->SetConfId(FuzzConfId());
        msg->SetMsgBody(info.data(), static_cast<u32>(info.size()));
        tagMcsParam param;
        p->UpdateConfInfo(*msg, param, 0);
        // A recording server with a zero alias and a recorder of id 7 for the file lists.
        auto* vrs = new CVrs();
        p->GetRecorderMgr()->SetRecDvc(vrs);
        auto* rec = new CRecPlayDvc();
        UDvcTag tag;
        const u8 abyRec[6] = {0x02, 0x00, 0x00, 7, 0, 0};
        memcpy(static_cast<void*>(&tag.m_tMt), abyRec, 6);
        rec->SetDvcTag(tag);
        p->GetRecorderMgr()->SetRecDvc(rec);
        // Two VMPs: 65 idle, 66 serving conference index 0.
        for (u8 byId : {65, 66}) {
            auto* pt = new TPeriEqpStatus();
            memset(static_cast<void*>(pt), 0, sizeof *pt);
            const u8 abyVmp[6] = {0x02, 0x02, 0x00, byId, 0, 0};
            memcpy(static_cast<void*>(&pt->m_tEqp), abyVmp, 6);
            pt->m_byOnline = 1;
            pt->m_abyStatus[0] = byId == 66 ? 1 : 0;
            p->UpdatePeriStatus(pt);
            delete pt;
        }
        return p;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > SERV_MSG_BODY_MAX + 4) return 0;
    const TServRow& r = kServ[data[0] % std::size(kServ)];
    std::vector<u8> content(SERV_MSGHEAD_LEN + size - 4, 0);
    memcpy(content.data() + SERV_MSGHEAD_LEN, data + 4, size - 4);
    if (data[1] & 1) memcpy(content.data() + CServMsg::kOffConfId, FuzzConfId().m_abyConfId, 16);
    content[CServMsg::kOffConfIdx] = data[3];
    content[CServMsg::kOffEqp] = data[3];
    content[CServMsg::kOffEvent] = static_cast<u8>(r.m_wEvent >> 8);
    content[CServMsg::kOffEvent + 1] = static_cast<u8>(r.m_wEvent);
    CMcuSession& s = Session();
    s.m_dwCodePage = (data[2] & 1) ? 1 : 2;
    static auto* msg = new CServMsg();
    msg->SetServMsg(content.data(), static_cast<u32>(content.size()));
    tagMcsParam param;
    r.m_pf(&s, nullptr, param, *msg);
    if (param.m_dwBodyLen > kBufToUiSize) abort();
    return 0;
}
