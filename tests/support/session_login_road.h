// A one-step stand-in for the login road, for tests that want a logged-in session
// without the road's requests: the MCU's acknowledgement is taken as success.  Bound
// before McsInit it keeps its row (the login family only fills open rows).  The whole
// road on the test MCU: mcu_login_road.h.
#ifndef TESTS_SUPPORT_SESSION_LOGIN_ROAD_H
#define TESTS_SUPPORT_SESSION_LOGIN_ROAD_H

#include <memory>

#include "control/session/mcu_session.h"
#include "control/session/serv_msg.h"

namespace testsupport {

// Stops the reply timer, logs the session in and reports 1153; with `backup` it also
// starts the backup MCU's connection, with `own_request` it marks the report as the
// answer to the application's own request.
inline void PlayLoginAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m, bool backup, bool own_request = false) {
    auto msg = std::make_unique<CServMsg>();
    if (!msg->SetServMsg(m->content, m->length)) return;
    s->m_dwMcuSrcId = msg->GetInstance();
    ins->PelmoKillTimer(TIMER_WAIT_REPLY);
    s->SetTimerState(0);
    s->SetState(PELMO_STATE_NORMAL);
    if (backup) s->OnConnectBakMcu(ins);
    tagMcsParam p;
    if (own_request) p.m_bOwnRequest = 1;
    s->NotifUI(1153, p);
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SESSION_LOGIN_ROAD_H
