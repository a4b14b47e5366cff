// Login-time state: the untimed requests fired just before the session is logged in
// (peripheral table, picture-composition parameters, video-source aliases and TV-wall
// polling status), the dispatching console's multi-packet group information and the
// terminals' video-source aliases.
#include <string.h>

#include <algorithm>
#include <memory>

#include "control/handlers/connectmcumsg.h"
#include "control/handlers/connectmcumsg_tables.h"
#include "control/handlers/handler_frame.h"
#include "control/handlers/video_alias.h"

using namespace handler_frame;

namespace {

// Class name shown in this file's trace lines.
constexpr const char* kClass = "CConnectMcuMsgDeal";
constexpr u16 MCS_MCU_GETMCUPERIEQPSTATUS_REQ = 22667;
constexpr u16 MCS_MCU_GETPERIDCSSTATUS_REQ = 22671;
constexpr u16 MCS_MCU_GETVMPPARAM_REQ = 22312;
constexpr u16 MCS_MCU_GETMTVIDEOALIAS_REQ = 22444;
constexpr u16 MCS_MCU_GETBATCHPOLLSTATUS_CMD = 22986;

// Capacity of the conference-id arrays the login requests fill; AllConfIds never returns more than
// this.
constexpr int kMaxConfIds = 64;

// A peripheral of the local MCU: type 2, its equipment type and id.
TMt PeriTmt(u8 byEqpType, u8 byEqpId) {
    TMt t;
    // Zeroed first so every field PeriTmt does not set reads 0.
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.m_byMainType = TYPE_MCUPERI;
    t.m_bySubType = byEqpType;
    // Only the low byte of LOCAL_MCUIDX fits the field.
    t.m_byMcuIdLow = static_cast<u8>(LOCAL_MCUIDX & 0xFF);
    t.m_byMtId = byEqpId;
    return t;
}

// Posts with a reply timeout of 0, so no reply timer or wait state is armed. The const_cast only
// matches PostMsgToMcu's parameter type. A body may be null when its length is 0.
BOOL32 PostUntimed(CMcuSession* s, u16 wEvent, const CConfId* pcConfId, const void* pvBody, u16 wLen) {
    CMsgHeadInfo tHead(wEvent, 0, wLen, pcConfId);
    return s->PostMsgToMcu(tHead, static_cast<u8*>(const_cast<void*>(pvBody)));
}

int AllConfIds(CMcuSession* s, CConfId* pcOut) {
    // nNum goes in as the array's capacity and comes back as the number of ids written. A failed
    // read yields 0 ids, and the result is capped at 64 again in case the table reports more.
    int nNum = kMaxConfIds;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (!s->m_cConfTable.GetAllConfId(pcOut, nNum)) return 0;
    return std::min(nNum, kMaxConfIds);
}

}  // namespace

// Fills the peripheral table from the MCU status kept at login, then asks the MCU for the status
// of the DCS and of each equipment with a non-zero id. The posts run after the data lock is
// released, so the lock covers only the table updates.
void CConnectMcuMsgDeal::GetPeriTableCmd(CMcuSession* s) {
    std::vector<TMt> vecAsk;
    bool bDcs = false;
    TMt tDcs;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        const TMcuStatus& tMcu = s->m_cMcuCfg.m_tStatus;
        // A non-zero DCS count records one DCS: byte 1's low nibble gives its equipment type and
        // byte 3 its id. For example, bytes 0x25 and 7 give type 5, id 7.
        if (tMcu.m_byDcsNum != 0) {
            bDcs = true;
            tDcs = PeriTmt(tMcu.m_abyDcs[1] & 0x0F, tMcu.m_abyDcs[3]);
            TPeriDcsStatus tStatus;
            memset(static_cast<void*>(&tStatus), 0, sizeof tStatus);
            tStatus.m_tDcs = tDcs;
            tStatus.m_abyStatus[0] = tMcu.m_byDcsState;
            s->m_cPeriTable.SetDcsStatus(tStatus);
            s->m_cPeriTable.SetDcsIP(tDcs, tMcu.m_dwDcsIp.Get());
        }
        // The count byte is capped at the array length, so a count above kMaxPeriEqp reads only
        // kMaxPeriEqp entries.
        const int nNum = std::min<int>(tMcu.m_byPeriEqpNum, TMcuStatus::kMaxPeriEqp);
        auto ptStatus = std::make_unique<TPeriEqpStatus>();
        for (int i = 0; i < nNum; ++i) {
            const u8* pbyTmt = tMcu.m_abyPeriEqp[i];
            // The one heap record is reused for each equipment and zeroed each time, so nothing
            // carries over from the previous entry.
            memset(static_cast<void*>(ptStatus.get()), 0, sizeof *ptStatus);
            ptStatus->m_tEqp = PeriTmt(pbyTmt[1] & 0x0F, pbyTmt[3]);
            ptStatus->m_byOnline = tMcu.m_abyPeriEqpState[i];
            s->m_cPeriTable.SetAt(*ptStatus);
            s->m_cPeriTable.SetEqpIP(ptStatus->m_tEqp, tMcu.m_adwPeriEqpIp[i].Get());
            // Only equipment with a non-zero id is asked about; an id of 0 is stored in the table
            // but only printed.
            if (ptStatus->m_tEqp.GetEqpId() != 0) {
                vecAsk.push_back(ptStatus->m_tEqp);
            } else {
                PrintAlways("GetPeriTableCmd EqpName = %s\n", ptStatus->m_achAlias);
                PrintAlways("GetPeriTableCmd EqpType = %d\n", ptStatus->m_tEqp.GetSubType());
                PrintAlways("GetPeriTableCmd McuID = %d\n", ptStatus->m_tEqp.GetMcuIdx());
                PrintAlways("GetPeriTableCmd Type = %d\n", ptStatus->m_tEqp.GetMainType());
            }
        }
    }
    // The DCS request goes out before the equipment requests, which follow one untimed post per
    // equipment in table order.
    if (bDcs) {
        PrintIf(CMcuSession::s_bPrtPeriMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETPERIDCSSTATUS_REQ.\n");
        PostUntimed(s, MCS_MCU_GETPERIDCSSTATUS_REQ, nullptr, &tDcs, sizeof tDcs);
        PrintAlways("GetPeriTableCmd DCS EqpID = %d\n", tDcs.GetEqpId());
    }
    for (const TMt& t : vecAsk) {
        PrintIf(CMcuSession::s_bPrtPeriMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETMCUPERIEQPSTATUS_REQ.\n");
        PostUntimed(s, MCS_MCU_GETMCUPERIEQPSTATUS_REQ, nullptr, &t, sizeof t);
    }
}

// Sends one bodiless untimed request per conference. The result is that of the last post, or TRUE
// when there are no conferences.
BOOL32 CConnectMcuMsgDeal::GetVmpParamReq(CMcuSession* s) {
    CConfId acId[kMaxConfIds];
    const int nNum = AllConfIds(s, acId);
    BOOL32 bRc = TRUE;
    for (int i = 0; i < nNum; ++i) {
        PrintIf(CMcuSession::s_bPrtConfMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETVMPPARAM_REQ!\n");
        bRc = PostUntimed(s, MCS_MCU_GETVMPPARAM_REQ, &acId[i], nullptr, 0);
    }
    return bRc;
}

// For each conference, posts a video-alias request followed by a batch-poll-status command;
// neither is timed.
void CConnectMcuMsgDeal::GetMtVSAliaAndTvsPollStatus(CMcuSession* s) {
    CConfId acId[kMaxConfIds];
    const int nNum = AllConfIds(s, acId);
    for (int i = 0; i < nNum; ++i) {
        // The body is a zero byte followed by a default-constructed TMt.
        u8 abyBody[7] = {0};
        TMt tNull;
        memcpy(abyBody + 1, &tNull, sizeof tNull);
        // The body is posted from the shared g_abyBufToUi, overwriting whatever was staged there.
        memcpy(g_abyBufToUi, abyBody, sizeof abyBody);
        PrintAlways("[CMcuSession] MCS_MCU_GETMTVIDEOALIAS_REQ\n");
        PrintIf(CMcuSession::s_bPrtConfMsg, "PostMsgToMcu MCS_MCU_GETMTVIDEOALIAS_REQ!\n");
        PostUntimed(s, MCS_MCU_GETMTVIDEOALIAS_REQ, &acId[i], g_abyBufToUi, sizeof abyBody);
        PrintAlways("[CMcuSession] MCS_MCU_GETBATCHPOLLSTATUS_CMD\n");
        PrintIf(CMcuSession::s_bPrtConfMsg, "PostMsgToMcu MCS_MCU_GETBATCHPOLLSTATUS_CMD!\n");
        PostUntimed(s, MCS_MCU_GETBATCHPOLLSTATUS_CMD, &acId[i], nullptr, 0);
    }
}

// The shared collection (CollectGroupInfoPacket); the login table reports nothing.
void CConnectMcuMsgDeal::OnVcsTemGrpInfoPktNotify(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    // A null or header-short message is dropped here, before any trace line.
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m->GetEventId(), kNoPoint);
    tagMcsParam tParam;
    // Neither the collection's outcome nor tParam is used further here.
    CollectGroupInfoPacket(s, *m, tParam, kClass);
}

// The shared parse bounds the body (video_alias::Apply).
void CConnectMcuMsgDeal::OnMtVideoAliasNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    // ConstructorCopy never returns null, so a short message reaches Apply as an empty,
    // zero-filled message.
    MsgCopy m = ConstructorCopy(pcMsg);
    Trace(CMcuSession::s_bPrtMtMsg, kClass, pcMsg->event, kNoPoint);
    video_alias::Apply(s, *m);
}
