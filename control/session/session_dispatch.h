// Message dispatch: the login table (idle state) and the service table (logged in), the
// drop list, and the sender check every message passes first.
#ifndef CONTROL_SESSION_SESSION_DISPATCH_H
#define CONTROL_SESSION_SESSION_DISPATCH_H

#include <atomic>
#include <vector>

#include "control/session/dispatch_rows.h"
#include "control/session/mcu_session.h"

typedef void (*PServMsgFunc)(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
typedef void (*PConnectMsgFunc)(CMcuSession*, CMsgHandler*, const CMessage*);

constexpr u32 MCS_DISP_SERVMSGLENERROR = 1490;

// Handlers bind their rows (dispatch_rows.h) before McsInit; RegMcuFunc/RegConnectFunc
// insert every bound row into the tables (McsQuit empties the tables, the bindings stay).
// By id: false when the table has no row for it.  By class and handler name: binds every
// row that names them (a handler may serve two ids), returns how many.
PELMO_EXPORT bool BindServHandler(u16 wEvent, PServMsgFunc pf);
PELMO_EXPORT bool BindConnectHandler(u16 wEvent, PConnectMsgFunc pf);
PELMO_EXPORT int BindServHandler(const char* pszClass, const char* pszHandler, PServMsgFunc pf);
PELMO_EXPORT int BindConnectHandler(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf);
// The same, leaving rows that already have a handler as they are (the library's own
// families bind this way, so a handler bound before them keeps its row).
PELMO_EXPORT int BindServHandlerIfOpen(const char* pszClass, const char* pszHandler, PServMsgFunc pf);
PELMO_EXPORT int BindConnectHandlerIfOpen(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf);
PELMO_EXPORT void RegMcuFunc();
PELMO_EXPORT void RegConnectFunc();
PELMO_EXPORT void ClearDispatchTables();
PELMO_EXPORT int ServTableCount();
PELMO_EXPORT int ConnectTableCount();

// The drop list (debug commands stoprecvmsg / startrecvmsg), under the lock the dispatch
// takes to read it.  An id is listed once; removing an id that is not listed is false.
PELMO_EXPORT void AddDroppedMsg(int nEvent);
PELMO_EXPORT bool RemoveDroppedMsg(int nEvent);
PELMO_EXPORT std::vector<int> GetDroppedMsgs();

// Messages dropped because they came from a node the session does not talk to.
PELMO_EXPORT u64 ForeignSenderDrops();

// Blanks the password fields of a logged copy of a message, keeping its layout.  User
// lists hold console records (application 75) or dispatching-console records.
PELMO_EXPORT void BlankPasswords(u8* pbyMsg, u32 dwLen, u32 dwMcuAppId = 75);

// Body length check of the service handlers: reports 1490 when outside [min, max].
PELMO_EXPORT bool CheckMsgLen(CMcuSession* pcSession, const CServMsg& cMsg, int nMax, int nMin);

#endif
