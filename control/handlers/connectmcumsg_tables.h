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
// Group-information packets, shared by the login and the logged-in tables.  A transfer is
// packets 0..count-1 (header bytes 34 and 35), each placed at index x 24576 in a buffer
// that packet 0 allocates (the body's length alone for a one-packet transfer).  Packet 0
// starts over, dropping a collection still running; a packet past the count, one with no
// collection running or one that does not fit its slot is dropped, the last two ending
// the transfer.  At the last packet the session takes the collected data (filling
// tParam) and the collection ends.  Lines name pszClass.
enum class EGroupPacket { kDropped, kHeld, kHandedOver };
EGroupPacket CollectGroupInfoPacket(CMcuSession* s, CServMsg& m, tagMcsParam& tParam, const char* pszClass);

#endif
