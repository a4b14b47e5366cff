// User and user-group handlers: the MCU's answers to adding, changing and deleting
// console users and user groups, and the notifications that keep the session's user and
// group tables current.  Serv-table handlers; platform application thread only.
#ifndef CONTROL_HANDLERS_USERMSG_H
#define CONTROL_HANDLERS_USERMSG_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// The report ids handed on by the handlers; the delete-user ids 1438 to 1440 come before the
// modify-user ids 1442 to 1444, 1441 is not among them, and the modify-group pair 1451 to 1452
// follows the delete-group ids.
constexpr u32 MCS_DISP_ADDUSER_ACK = 1435;
constexpr u32 MCS_DISP_ADDUSER_NACK = 1436;
constexpr u32 MCS_DISP_ADDUSER_NOTIF = 1437;
constexpr u32 MCS_DISP_DELUSER_ACK = 1438;
constexpr u32 MCS_DISP_DELUSER_NACK = 1439;
constexpr u32 MCS_DISP_DELUSER_NOTIF = 1440;
constexpr u32 MCS_DISP_MODIFYUSER_ACK = 1442;
constexpr u32 MCS_DISP_MODIFYUSER_NACK = 1443;
constexpr u32 MCS_DISP_MODIFYUSER_NOTIF = 1444;
constexpr u32 MCS_DISP_ADDUSERGROUP_ACK = 1445;
constexpr u32 MCS_DISP_ADDUSERGROUP_NACK = 1446;
constexpr u32 MCS_DISP_ADDUSERGROUP_NOTIF = 1447;
constexpr u32 MCS_DISP_DELUSERGROUP_ACK = 1448;
constexpr u32 MCS_DISP_DELUSERGROUP_NACK = 1449;
constexpr u32 MCS_DISP_DELUSERGROUP_NOTIF = 1450;
constexpr u32 MCS_DISP_MODIFYUSERGROUP_ACK = 1451;
constexpr u32 MCS_DISP_MODIFYUSERGROUP_NACK = 1452;

// Holds only static members and no state; BindRows registers all seventeen handlers declared
// below, and each of them works purely on the session and message it is passed.
class PELMO_EXPORT CUserMsgDeal {
public:
    static void BindRows();

    // Every handler shares one signature; the notification handlers ignore the CMsgHandler
    // argument, while the acknowledgement handlers pass it on to the reply path.
    static void OnAddUserAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddUserNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddUserNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyUserAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyUserNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyUserNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddUserGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddUserGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddUserGroupNotify(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyUserGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyUserGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelUserGroupNotify(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

#endif
