// Arbitrary messages to the login family's connect-table handlers and the address-book
// handlers of one session that holds one conference.  Byte 0 picks the handler, byte 1
// the header's packet count, byte 2 its packet index, byte 3 bit 0 whether the header
// names the conference; the rest is the body.  The session has no platform instance, so
// nothing it posts or reports leaves the process; a connect acknowledgement is always
// the master's (a backup's would open a connection to an address from the input).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <memory>
#include <vector>

#include "control/handlers/addrmsg.h"
#include "control/handlers/connectmcumsg.h"
#include "control/session/session_dispatch.h"

namespace {

using C = CConnectMcuMsgDeal;
using A = CAddrMsgDeal;

// One connect-table row, pairing an event id with the handler called for it.
struct TConnectRow {
    u16 m_wEvent;
    PConnectMsgFunc m_pf;
};
// Several ids (22844, 22839, 22848, 22840) also appear in kServ, so those events reach the
// handlers of both families.
const TConnectRow kConnect[] = {
    {22003, C::OnConnectAck},       {22004, C::OnConnectNack},        {22007, C::OnSyncTimeAck},
    {22012, C::OnGetMcuStatusAck},  {22014, C::OnMcuStatusNotif},     {22982, C::OnMcuExtStatusNotif},
    {22755, C::OnGetVmpStyleAck},   {22937, C::OnGetHduSchemeInfoNotif}, {22721, C::OnGetHduSchemeInfoAck},
    {22844, C::OnAddrEntryNotif},   {22839, C::OnAddrEntryExNotif},   {22848, C::OnAddrGroupNotif},
    {22840, C::OnAddrGroupExNotif}, {22693, C::OnGetUserListAck},     {22894, C::OnGetUserGroupListAck},
    {22695, C::OnUserListNotif},    {22024, C::OnConfInfoNotif},      {22198, C::OnConfAllMtInfoNotif},
    {22195, C::OnMtListNotif},      {22200, C::OnMtListUNotif},       {22089, C::OnTemSchConfInfoNotif},
    {22022, C::OnListAllConfAck},   {22047, C::OnGetLockInfoAck},     {22397, C::OnGetAllMtStatusAck},
    {22399, C::OnAllMtStatusNotif}, {22407, C::OnGetAllMtAliasAck},   {22409, C::OnAllMtAliasNotif},
    {22360, C::OnMcuMediaSrcNotif}, {22717, C::OnGetMcuLockStatusAck}, {22719, C::OnMcuLockStatusNotif},
    {22262, C::OnGetDiscussParamAck}, {22264, C::OnDiscussParamNotif}, {40133, C::OnVcsConfStatusNotif},
    {40109, C::OnVcsTemGrpInfoPktNotify}, {22136, C::OnVcsApplySpeakerNotif}, {22419, C::OnMtAliasNotif},
    {22199, C::OnConfExtInfoNotif}, {22447, C::OnMtVideoAliasNotif},  {11001, C::OnSetTimer},
};
struct TServRow {
    u16 m_wEvent;
    PServMsgFunc m_pf;
};
// Address-book rows, indexed after every kConnect row.
const TServRow kServ[] = {
    {22852, A::OnAddrAddEntryNotif},  {22860, A::OnAddrModifyEntryNotif}, {22856, A::OnAddrDelEntryNotif},
    {22864, A::OnAddrAddGroupNotif},  {22872, A::OnAddrModifyGroupNotif}, {22868, A::OnAddrDelGroupNotif},
    {22876, A::OnAddrAddEntryToGroupNotif}, {22880, A::OnAddrDelEntryFromGroupNotif},
    {22844, A::OnAddrEntryNotif},     {22839, A::OnAddrEntryExNotif},     {22848, A::OnAddrGroupNotif},
    {22840, A::OnAddrGroupExNotif},   {22851, A::OnAddrAddEntryNack},
};

// Bytes 0x50..0x5F with byte 14 cleared. Each call gives the same id, so a header carrying it
// matches the conference the session holds.
CConfId FuzzConfId() {
    CConfId id;
    for (int i = 0; i < 16; ++i) id.m_abyConfId[i] = static_cast<u8>(0x50 + i);
    id.m_abyConfId[14] = 0;
    return id;
}

// Built once: a 22024 notification whose body of sizeof(TConfInfo) bytes begins with the id and
// has byte 510 set to 1 goes through UpdateConfInfo. The session then keeps that conference across
// inputs.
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
        return p;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > SERV_MSG_BODY_MAX + 4) return 0;
    constexpr size_t kRows = std::size(kConnect) + std::size(kServ);
    // kConnect has 39 rows and kServ 13, so kRows is 52. For example, data[0] = 45 is at least 39
    // and picks kServ[6], OnAddrAddEntryToGroupNotif.
    const size_t nRow = data[0] % kRows;
    // A zeroed header followed by the input body. Header fields not set below stay zero.
    std::vector<u8> content(SERV_MSGHEAD_LEN + size - 4, 0);
    memcpy(content.data() + SERV_MSGHEAD_LEN, data + 4, size - 4);
    content[CServMsg::kOffAuxA] = data[1];
    content[CServMsg::kOffAuxB] = data[2];
    // Without bit 0, the header's conference id stays all zero.
    if (data[3] & 1) memcpy(content.data() + CServMsg::kOffConfId, FuzzConfId().m_abyConfId, 16);
    CMcuSession& s = Session();
    // A handler may change the state, so each input starts idle again.
    s.SetState(PELMO_STATE_IDLE);
    if (nRow < std::size(kConnect)) {
        const TConnectRow& r = kConnect[nRow];
        // The id goes into the header high byte first. For example, 22003 is 0x55F3, giving bytes
        // 0x55 and 0xF3.
        content[CServMsg::kOffEvent] = static_cast<u8>(r.m_wEvent >> 8);
        content[CServMsg::kOffEvent + 1] = static_cast<u8>(r.m_wEvent);
        // Set only when the body reaches byte 145; a shorter body is left as it came.
        if (r.m_wEvent == 22003 && content.size() > SERV_MSGHEAD_LEN + 145) content[SERV_MSGHEAD_LEN + 145] = 1;
        // Byte 3 bit 1 cuts the content inside the header.
        CMessage m{};
        m.event = r.m_wEvent;
        // The buffer keeps its full size; only the declared length shrinks to below the header
        // length.
        m.length = static_cast<uint16_t>((data[3] & 2) ? data[3] % SERV_MSGHEAD_LEN : content.size());
        m.content = content.data();
        r.m_pf(&s, nullptr, &m);
    } else {
        const TServRow& r = kServ[nRow - std::size(kConnect)];
        content[CServMsg::kOffEvent] = static_cast<u8>(r.m_wEvent >> 8);
        content[CServMsg::kOffEvent + 1] = static_cast<u8>(r.m_wEvent);
        // One message object serves every input; SetServMsg replaces its contents each time.
        static auto* msg = new CServMsg();
        msg->SetServMsg(content.data(), static_cast<u32>(content.size()));
        tagMcsParam param;
        r.m_pf(&s, nullptr, param, *msg);
        // The body a handler prepares for the application must fit within kBufToUiSize.
        if (param.m_dwBodyLen > kBufToUiSize) abort();
    }
    return 0;
}
