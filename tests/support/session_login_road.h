// The login road as the login handlers will play it, for tests that need a logged-in
// session before those handlers exist: the MCU's acknowledgement is taken as success.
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
