// User and user-group handlers.  Which tables a session keeps follows its console type:
// an ordinary console (75) console users, any other dispatching-console users.
#include "control/handlers/usermsg.h"

#include <string.h>

#include "control/handlers/handler_frame.h"

using namespace handler_frame;

namespace {

// The class name is both the trace label and the key under which BindRows registers every row, so
// the two uses cannot drift apart.
constexpr const char* kClass = "CUserMsgDeal";
// Every Reply and Notif call below passes this family, which ties tracing to the s_bPrtUserMsg
// print switch with kNoPoint.
const TFamily kFamily{kClass, CMcuSession::s_bPrtUserMsg, kNoPoint};

// Only this application id selects the console user tables; every other id, including 0, selects
// the dispatching-console tables.
constexpr u32 kConsoleApp = 75;
constexpr int kNameLen = 32;
// The record sizes double as the exact body lengths the handlers accept, so the accepted length
// follows the structure layout.
constexpr int kUserLen = sizeof(CExUsrInfo);      // 273
constexpr int kVcsUserLen = sizeof(CVCSUsrInfo);  // 531
constexpr int kGroupLen = sizeof(TUsrGrpInfo);    // 126
// Pinning the three sizes makes a layout change in any record stop the build instead of silently
// changing the body length that CheckFixed demands.
static_assert(kUserLen == 273 && kVcsUserLen == 531 && kGroupLen == 126);

bool IsConsole(const CMcuSession* s) { return s->GetMcuAppId() == kConsoleApp; }

// Acknowledgements and refusals: the fixed body handed on.
void Reply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, int nLen) {
    // When CheckFixed refuses the body for nLen, the callback returns false before anything is
    // staged; otherwise exactly nLen bytes of the body are staged for the report.
    AckShape(s, i, p, m, kFamily, dwReport, [s, nLen](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, nLen)) return false;
        Stage(pp, mm.GetMsgBody(), static_cast<u32>(nLen));
        return true;
    }, true);
}

// Notifications: the fixed body checked, the table updated, the body handed on.
template <typename Update>
void Notif(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport, int nLen, Update update) {
    // The update runs only after the length check passes, so it may read nLen bytes of the body; a
    // refused body leaves the tables untouched and is not staged.
    NotifShape(s, p, m, kFamily, dwReport, [s, nLen, &update](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, nLen)) return false;
        {
            // The data lock covers only the table update; staging and the hand-off to NotifShape
            // run without it, and the recursive mutex lets the same thread lock it again without
            // deadlock.
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // The update receives the raw body pointer; the length it may read is the nLen already
            // checked.
            update(mm.GetMsgBody());
        }
        Stage(pp, mm.GetMsgBody(), static_cast<u32>(nLen));
        return true;
    }, true);
}

// Add and modify notifications share this path: a console session expects a 273-byte CExUsrInfo,
// any other a 531-byte CVCSUsrInfo, so a record of the other kind is refused by its length.
void SetUser(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    if (IsConsole(s)) {
        Notif(s, p, m, dwReport, kUserLen, [s](const u8* pb) {
            CExUsrInfo t;
            // Copying into a local record avoids reading the structure in place from the message
            // buffer; sizeof t equals the nLen that was checked.
            memcpy(static_cast<void*>(&t), pb, sizeof t);
            s->GetUserManage()->SetUser(t);
        });
    } else {
        Notif(s, p, m, dwReport, kVcsUserLen, [s](const u8* pb) {
            CVCSUsrInfo t;
            memcpy(static_cast<void*>(&t), pb, sizeof t);
            s->GetVcsUserManage()->SetUser(t);
        });
    }
}

// Both user tables are reached as a CUserGroupTable, so the group notifications need no console
// test of their own.
CUserGroupTable& Groups(CMcuSession* s) {
    if (IsConsole(s)) return *s->GetUserManage();
    return *s->GetVcsUserManage();
}

}  // namespace

void CUserMsgDeal::OnAddUserAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // User add, modify and delete replies all carry just the 32-byte name.
    Reply(s, i, p, m, MCS_DISP_ADDUSER_ACK, kNameLen);
}
void CUserMsgDeal::OnAddUserNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_ADDUSER_NACK, kNameLen);
}
void CUserMsgDeal::OnAddUserNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    SetUser(s, p, m, MCS_DISP_ADDUSER_NOTIF);
}
void CUserMsgDeal::OnModifyUserAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_MODIFYUSER_ACK, kNameLen);
}
void CUserMsgDeal::OnModifyUserNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_MODIFYUSER_NACK, kNameLen);
}
void CUserMsgDeal::OnModifyUserNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    SetUser(s, p, m, MCS_DISP_MODIFYUSER_NOTIF);
}
void CUserMsgDeal::OnDelUserAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_DELUSER_ACK, kNameLen);
}
void CUserMsgDeal::OnDelUserNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_DELUSER_NACK, kNameLen);
}
void CUserMsgDeal::OnDelUserNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // A delete notification carries only the 32-byte name, which is checked exactly before the
    // table is touched.
    Notif(s, p, m, MCS_DISP_DELUSER_NOTIF, kNameLen, [s](const u8* pb) {
        // One byte more than the name, zero-filled, so a name using all 32 bytes still ends in a
        // terminator before DelUser reads it.
        char achName[kNameLen + 1] = {};
        memcpy(achName, pb, kNameLen);
        if (IsConsole(s)) {
            s->GetUserManage()->DelUser(achName);
        } else {
            s->GetVcsUserManage()->DelUser(achName);
        }
    });
}
void CUserMsgDeal::OnAddUserGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The add-group acknowledgement carries the whole 126-byte group record, while its refusal
    // carries only the 32-byte name.
    Reply(s, i, p, m, MCS_DISP_ADDUSERGROUP_ACK, kGroupLen);
}
void CUserMsgDeal::OnAddUserGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_ADDUSERGROUP_NACK, kNameLen);
}
void CUserMsgDeal::OnAddUserGroupNotify(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The 126-byte group record is copied out of the body and added to whichever table Groups
    // picks for the session.
    Notif(s, p, m, MCS_DISP_ADDUSERGROUP_NOTIF, kGroupLen, [s](const u8* pb) {
        TUsrGrpInfo t;
        memcpy(static_cast<void*>(&t), pb, sizeof t);
        Groups(s).AddUserGroup(t);
    });
}
void CUserMsgDeal::OnModifyUserGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_MODIFYUSERGROUP_ACK, kGroupLen);
}
void CUserMsgDeal::OnModifyUserGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The modify-group refusal and both delete-group replies carry a single byte.
    Reply(s, i, p, m, MCS_DISP_MODIFYUSERGROUP_NACK, 1);
}
void CUserMsgDeal::OnDelUserGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_DELUSERGROUP_ACK, 1);
}
void CUserMsgDeal::OnDelUserGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Reply(s, i, p, m, MCS_DISP_DELUSERGROUP_NACK, 1);
}
void CUserMsgDeal::OnDelUserGroupNotify(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The single checked byte is passed straight to DelUserGroup, so the value range is whatever a
    // u8 allows.
    Notif(s, p, m, MCS_DISP_DELUSERGROUP_NOTIF, 1, [s](const u8* pb) { Groups(s).DelUserGroup(pb[0]); });
}

// Each row pairs the handler's name text with its function and is registered under kClass by
// BindServRow.
void CUserMsgDeal::BindRows() {
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    // The table is a function-local static, initialised once on the first call.
    static const TRow s_atRows[] = {
        {"OnAddUserAck", OnAddUserAck},
        {"OnAddUserNack", OnAddUserNack},
        {"OnAddUserNotif", OnAddUserNotif},
        {"OnModifyUserAck", OnModifyUserAck},
        {"OnModifyUserNack", OnModifyUserNack},
        {"OnModifyUserNotif", OnModifyUserNotif},
        {"OnDelUserAck", OnDelUserAck},
        {"OnDelUserNack", OnDelUserNack},
        {"OnDelUserNotif", OnDelUserNotif},
        {"OnAddUserGroupAck", OnAddUserGroupAck},
        {"OnAddUserGroupNack", OnAddUserGroupNack},
        {"OnAddUserGroupNotify", OnAddUserGroupNotify},
        {"OnModifyUserGroupAck", OnModifyUserGroupAck},
        {"OnModifyUserGroupNack", OnModifyUserGroupNack},
        {"OnDelUserGroupAck", OnDelUserGroupAck},
        {"OnDelUserGroupNack", OnDelUserGroupNack},
        {"OnDelUserGroupNotify", OnDelUserGroupNotify},
    };
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
