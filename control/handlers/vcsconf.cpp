// Dispatching-console conference handlers.
#include "control/handlers/vcsconf.h"

#include <string.h>

#include <algorithm>

#include "control/handlers/handler_frame.h"
#include "control/model/nms_print.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using session_updaters::FindConf;

namespace {

constexpr const char* kClass = "CVcsConfMsgDeal";
constexpr u32 kStatusLen = sizeof(CBasicVCCStatus);  // 3222
constexpr u16 kLocalMcuIdx = 19200;
constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);

bool InRange(u8 by, u8 lo, u8 hi) { return by >= lo && by <= hi; }

// Entering the modes 1..3 or 4..8 from outside the range needs the terminals' aliases.
bool EntersAliasMode(u8 byOld, u8 byNew) {
    return (InRange(byNew, 1, 3) && !InRange(byOld, 1, 3)) || (InRange(byNew, 4, 8) && !InRange(byOld, 4, 8));
}

void PrintStatus(CMcuSession* s, const CConfId& cId, const char* pszText) {
    if (CNmsPrint::Printf("MCU_VCS_CONFSTATUS_NOTIF", "%s", pszText) != 1) return;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (CConf* pc = FindConf(*s->GetConfTable(), cId)) pc->PrintBasicVcsStatus();
}

}  // namespace

// The status is always taken as one whole record: a short body zero-padded, a longer
// one cut, so no byte of an earlier message is ever stored or reported.
void CVcsConfMsgDeal::OnVcsConfStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kPoint);
    const CConfId cId = m.GetConfId();
    CBasicVCCStatus tStatus;
    memset(static_cast<void*>(&tStatus), 0, kStatusLen);
    memcpy(static_cast<void*>(&tStatus), m.GetMsgBody(), std::min<u32>(m.GetMsgBodyLen(), kStatusLen));
    const u8 byNew = reinterpret_cast<const u8*>(&tStatus)[0];

    PrintStatus(s, cId, "Old BasicVcsStatus:");
    bool bAsk = false;
    TMt tLocalMcu;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CConf* pc = FindConf(*s->GetConfTable(), cId)) {
            const u8 byOld = reinterpret_cast<const u8*>(&pc->GetBasicVCCStatus())[0];
            pc->SetBasicVCCStatus(tStatus);
            bAsk = EntersAliasMode(byOld, byNew);
            tLocalMcu = pc->GetMcu(kLocalMcuIdx).m_tMt;
        }
    }
    // Outside the data lock: the request builder takes the request lock.
    if (bAsk) s->GetMtAliasListCmdReq(cId, tLocalMcu);
    PrintStatus(s, cId, "Received BasicVcsStatus:");

    u8 abyOut[kIdLen + kStatusLen];
    memcpy(abyOut, cId.m_abyConfId, kIdLen);
    memcpy(abyOut + kIdLen, &tStatus, kStatusLen);
    Stage(p, abyOut, sizeof abyOut);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUIAsyn(MCS_DISP_VCS_CONF_STATUS_NOTIF, p, cId);
}

void CVcsConfMsgDeal::BindRows() {
    BindServRow(kClass, "OnVcsConfStatusNotif", OnVcsConfStatusNotif);
}
