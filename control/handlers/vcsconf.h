// Dispatching-console conference handlers (so far the dispatching status).  Serv-table
// handlers; platform application thread.
#ifndef CONTROL_HANDLERS_VCSCONF_H
#define CONTROL_HANDLERS_VCSCONF_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

constexpr u32 MCS_DISP_VCS_CONF_STATUS_NOTIF = 1498;

class PELMO_EXPORT CVcsConfMsgDeal {
public:
    static void BindRows();

    static void OnVcsConfStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

#endif
