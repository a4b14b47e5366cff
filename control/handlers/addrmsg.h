// Address-book handlers: the acknowledgements of the session's address-book requests,
// one notification per change, and the list loaders (shared with the login family,
// which loads the lists during login).  Serv-table handlers; platform application thread.
#ifndef CONTROL_HANDLERS_ADDRMSG_H
#define CONTROL_HANDLERS_ADDRMSG_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

constexpr u32 MCS_DISP_ADDRBOOK_ADDENTRY_ACK = 1455;
constexpr u32 MCS_DISP_ADDRBOOK_DELENTRY_NOTIF = 1459;
constexpr u32 MCS_DISP_ADDRBOOK_DELGROUP_NOTIF = 1466;
constexpr u32 MCS_DISP_ADDRBOOK_REFRESHENTRY_NOTIF = 1473;
constexpr u32 MCS_DISP_ADDRBOOK_REFRESHGROUP_NOTIF = 1474;

// Wire sizes.
constexpr u32 kAddrEntryWireLen = 143;
constexpr u32 kAddrGroupWireLen = 809;

namespace addr_loader {
// Each appends one list packet's records to the session's book under the data lock,
// packet 0 emptying the table first.  The fixed forms check the length (1490 and false
// when the body is not whole records); the field-length forms check none.
PELMO_EXPORT bool LoadEntries(CMcuSession* s, const CServMsg& m);
PELMO_EXPORT bool LoadGroups(CMcuSession* s, const CServMsg& m);
PELMO_EXPORT void LoadEntriesEx(CMcuSession* s, const CServMsg& m);
PELMO_EXPORT void LoadGroupsEx(CMcuSession* s, const CServMsg& m);
// The last packet of a list: packets = index + 1.
inline bool IsLastPacket(const CServMsg& m) { return m.GetAuxA() == m.GetAuxB() + 1; }
}  // namespace addr_loader

class PELMO_EXPORT CAddrMsgDeal {
public:
    static void BindRows();

    static void OnAddrAddEntryAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddEntryNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddEntryNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyEntryAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyEntryNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyEntryNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrModifyGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddEntryToGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddEntryToGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrAddEntryToGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryFromGroupAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryFromGroupNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrDelEntryFromGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrGroupNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrGroupExNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetAddrEntryAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetAddrEntryNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrEntryNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddrEntryExNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

#endif
