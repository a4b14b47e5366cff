// The login family's hand-over to the session's table updaters (MCU status, templates
// and schedules, dispatching-console group information).
#ifndef CONTROL_HANDLERS_CONNECTMCUMSG_TABLES_H
#define CONTROL_HANDLERS_CONNECTMCUMSG_TABLES_H

#include "control/session/mcu_session.h"

// The 1591-byte status body into a zeroed status record, stored under the data lock.
void StoreMcuStatus(CMcuSession* s, const CServMsg& m);
// The extended-status body's equipment list appended under the data lock.
void StoreMcuExtStatus(CMcuSession* s, CServMsg& m);
void StoreTemSchInfo(CMcuSession* s, CServMsg& m);
// The session's collected group information with the last packet's message.
void HandOverGroupInfo(CMcuSession* s, CServMsg& m);

#endif
