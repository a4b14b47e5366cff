// Conference-operation handlers (so far the template and schedule information).
// Serv-table handlers; platform application thread.
#ifndef CONTROL_HANDLERS_CONFOPERATE_H
#define CONTROL_HANDLERS_CONFOPERATE_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

constexpr u32 MCS_DISP_TEMSCHCONFINFO_NOTIF = 1208;

class PELMO_EXPORT CConfOperateMsgDeal {
public:
    static void BindRows();

    static void OnTemSchConfInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);

    // The whole conference record, field by field: lines through the session's log, the
    // six section headers on the console.  Passwords show as "******".
    static void DumpConfInfo(const TConfInfo& tInfo);
};

#endif
