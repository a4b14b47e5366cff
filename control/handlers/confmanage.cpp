// Conference-management handlers.
#include "control/handlers/confmanage.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "control/handlers/handler_frame.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using session_updaters::FindConf;

namespace {

// Used as the log prefix in PwdPrompt and as the class name handed to BindServRow for every row.
constexpr const char* kClass = "CConfManageMsgDeal";
// Both families share the class name and the conference-message print switch and differ only in
// the point argument. kFamilyPoint is used only by OnReleaseConfNotif and OnLockUserInfoAck.
const TFamily kFamily{kClass, CMcuSession::s_bPrtConfMsg, kNoPoint};
const TFamily kFamilyPoint{kClass, CMcuSession::s_bPrtConfMsg, kPoint};

// Kind byte values: they are read from byte 0 of a release notification body and staged right
// after the 16-byte id.
constexpr u8 kKindScheduled = 0;
constexpr u8 kKindOngoing = 1;
constexpr u8 kKindTemplate = 2;
// Only this lock mode sets m_byLocked to 1 and keeps the lock owner. Any other mode clears them.
constexpr u8 kLockByConsole = 2;
constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);  // 16
constexpr u32 kE164Len = sizeof(TConfInfo::m_achConfE164);  // 17
constexpr u32 kConfInfoLen = sizeof(TConfInfo);
// Raw byte positions inside a TConfInfo. 510 is read from the creation-ack body, and 522 is
// written in the session's stored copy by the gatekeeper status notification.
constexpr u32 kTakeModeOffset = 510;
constexpr u32 kGkRegisteredOffset = 522;
// Pins the layout that the raw offsets depend on: NackE164 reads the E.164 at body offset 157. The
// build stops if TConfInfo moves either field.
static_assert(offsetof(TConfInfo, m_achConfE164) == 157 && offsetof(TConfInfo, m_achConfPwd) == 59);

// Raw byte view of the stored conference info, used to write a field by its fixed offset.
u8* InfoBytes(CConf& c) { return reinterpret_cast<u8*>(&c.m_tConfInfo); }

// Header's conference id, then up to dwLen bytes of `tail` (zero-filled past the body).
void StageIdAnd(tagMcsParam& p, const CServMsg& m, const void* pvTail, u32 dwLen) {
    // Zero-initialised, so a tail shorter than the space behind the id reads as zeros. The tail
    // copy is clamped to the 64 bytes available after the id.
    u8 abyOut[kIdLen + 64] = {};
    // The id always comes from the message header, never from the body.
    const CConfId cId = m.GetConfId();
    memcpy(abyOut, cId.m_abyConfId, kIdLen);
    if (pvTail != nullptr && dwLen > 0) memcpy(abyOut + kIdLen, pvTail, std::min<u32>(dwLen, sizeof abyOut - kIdLen));
    // The staged length is the id plus the requested tail length. For example, StageIdKind stages
    // 17 bytes and StageIdMinutes stages 18.
    Stage(p, abyOut, kIdLen + dwLen);
}
void StageId(tagMcsParam& p, const CServMsg& m) { StageIdAnd(p, m, nullptr, 0); }
void StageIdKind(tagMcsParam& p, const CServMsg& m, u8 byKind) { StageIdAnd(p, m, &byKind, 1); }
// The body's first bytes behind the id; a shorter body is taken zero-padded.
void StageIdBody(tagMcsParam& p, const CServMsg& m, u32 dwLen) {
    u8 abyBody[64] = {};
    // The copy is clamped by the requested length, the real body length and the buffer. A 20-byte
    // body asked for 32 gives bytes 20 to 31 as zero, and 48 bytes are still staged.
    memcpy(abyBody, m.GetMsgBody(), std::min<u32>({dwLen, m.GetMsgBodyLen(), sizeof abyBody}));
    StageIdAnd(p, m, abyBody, dwLen);
}
// Minutes arrive in network order and are handed on in host order.
u16 BodyMinutes(const CServMsg& m) {
    // Reads the first two body bytes without a length check. Every caller runs CheckFixed with 2
    // first. Bytes 0x00 0x5A give 90, and that u16 is then staged in host byte order.
    const u8* pb = m.GetMsgBody();
    return static_cast<u16>((pb[0] << 8) | pb[1]);
}
void StageIdMinutes(tagMcsParam& p, const CServMsg& m) {
    const u16 wMinutes = BodyMinutes(m);
    StageIdAnd(p, m, &wMinutes, sizeof wMinutes);
}

// The conference id in lower-case hex, for log lines.
void HexId(const CConfId& cId, char (&achOut)[2 * kIdLen + 1]) {
    // Each snprintf writes two digits and a NUL. The next pass overwrites that NUL, so the last
    // pass leaves the terminator at index 32 of the 33-byte buffer.
    for (u32 i = 0; i < kIdLen; ++i) snprintf(achOut + 2 * i, 3, "%02x", cId.m_abyConfId[i]);
}

// Short acknowledgement (and the NACKs of the same form): the header's id, own flag.
void Short(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // The lambda returns true, so the answer is always reported. The other handlers return false
    // only after a failed length check or an unknown conference.
    AckShape(s, i, p, m, kFamily, dwReport, [](CServMsg& mm, tagMcsParam& pp) {
        StageId(pp, mm);
        return true;
    }, true);
}
// Kind acknowledgement: id and a kind fixed per row.
void Kind(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, u8 byKind) {
    // byKind is captured by value, so each row's fixed kind travels into the staging lambda.
    AckShape(s, i, p, m, kFamily, dwReport, [byKind](CServMsg& mm, tagMcsParam& pp) {
        StageIdKind(pp, mm, byKind);
        return true;
    }, true);
}
// A NACK that carries nothing but the own-request flag.
void NackOwn(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // NoBody stages nothing, so the report carries only the flag.
    AckShape(s, i, p, m, kFamily, dwReport, NoBody, true);
}
// Refused creation: the E.164 of the refused conference, read from a zero-padded copy.
void NackE164(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_CREATECONF_NACK, [](CServMsg& mm, tagMcsParam& pp) {
        char achE164[kE164Len] = {};
        const u32 dwLen = mm.GetMsgBodyLen();
        const u32 dwAt = offsetof(TConfInfo, m_achConfE164);
        // Copies only what the body holds after offset 157, and at most 16 bytes. A 165-byte body
        // yields 8 bytes, and a body that ends before 157 leaves the string empty.
        if (dwLen > dwAt) memcpy(achE164, mm.GetMsgBody() + dwAt, std::min<u32>(dwLen - dwAt, kE164Len - 1));
        // The staged length is the string length, so an empty E.164 stages zero bytes and no
        // terminator is ever staged.
        Stage(pp, achE164, static_cast<u32>(strlen(achE164)));
        return true;
    }, true);
}

// Drops what the session keeps for a released conference or template: its TV-wall and
// picture-composition polling parameters.  Under the data lock.
void DropPollParams(CMcuSession* s, const CServMsg& m) {
    // TV-wall polling is cleared by conference index and picture-composition polling by conference
    // id. The caller must already hold m_tDataLock.
    s->m_cTwPollParam.Clear(m.GetConfIdx());
    s->PopVmpPollParam(m.GetConfId(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------- creation ----

void CConfManageMsgDeal::OnCreateConfAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_CREATECONF_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // The length check runs before the fixed offset 510 is read. A body too short for a whole
        // TConfInfo is rejected before UpdateConfInfo and before anything is staged.
        if (!s->CheckMsgLen(mm, 32768, kConfInfoLen)) return false;
        s->UpdateConfInfo(mm, pp, 1);
        u8 abyOut[kIdLen + 1];
        // Unlike StageId, the id here comes from the body's first 16 bytes, not the header.
        // Seventeen bytes are staged: that id plus the byte at offset 510.
        memcpy(abyOut, mm.GetMsgBody(), kIdLen);
        abyOut[kIdLen] = mm.GetMsgBody()[kTakeModeOffset];
        Stage(pp, abyOut, sizeof abyOut);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnCreateConfNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Conference and template creation refusals stage identically: only the refused E.164.
    NackE164(s, i, p, m);
}
void CConfManageMsgDeal::OnCreateTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackE164(s, i, p, m);
}
void CConfManageMsgDeal::OnCreateConfByTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Holding from a template and scheduling from a template share one report code. The
    // application tells them apart only by byte 16: 1 for ongoing, 0 for scheduled.
    Kind(s, i, p, m, MCS_DISP_HOLDCONF_BYTEMPLATE_ACK, kKindOngoing);
}
void CConfManageMsgDeal::OnCreateConfByTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackOwn(s, i, p, m, MCS_DISP_HOLDCONF_BYTEMPLATE_NACK);
}
void CConfManageMsgDeal::OnCreateSchConfByTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Kind(s, i, p, m, MCS_DISP_HOLDCONF_BYTEMPLATE_ACK, kKindScheduled);
}
void CConfManageMsgDeal::OnCreateSchConfByTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackOwn(s, i, p, m, MCS_DISP_HOLDCONF_BYTEMPLATE_NACK);
}
void CConfManageMsgDeal::OnCreateTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // A template's creation is reported under the conference-creation code, with kind 2 at byte 16
    // marking it as a template.
    Kind(s, i, p, m, MCS_DISP_CREATECONF_ACK, kKindTemplate);
}
void CConfManageMsgDeal::OnModifyConfAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // A conference modification is reported with kind scheduled, and a template modification with
    // kind template, under one code.
    Kind(s, i, p, m, MCS_DISP_MODIFYCONF_ACK, kKindScheduled);
}
void CConfManageMsgDeal::OnModifyConfNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_MODIFYCONF_NACK);
}
void CConfManageMsgDeal::OnModifyTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Kind(s, i, p, m, MCS_DISP_MODIFYCONF_ACK, kKindTemplate);
}
void CConfManageMsgDeal::OnModifyTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_MODIFYCONF_NACK);
}

// ---------------------------------------------------------------- release ----

void CConfManageMsgDeal::OnReleaseConfAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Conference release and template deletion answers share report codes and stage only the
    // header id.
    Short(s, i, p, m, MCS_DISP_RELEASECONF_ACK);
}
void CConfManageMsgDeal::OnReleaseConfNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_RELEASECONF_NACK);
}
void CConfManageMsgDeal::OnDelTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_RELEASECONF_ACK);
}
void CConfManageMsgDeal::OnDelTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_RELEASECONF_NACK);
}

// Every kind is staged alike (id, kind at 16, E.164 at 17, length 33), so the
// application finds the number in one place and the kind is never overwritten.
void CConfManageMsgDeal::OnReleaseConfNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamilyPoint, MCS_DISP_RELEASECONF_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // An empty body gives 0xFF, which matches no kind. It falls to the last branch, and the
        // notification is dropped without touching any table.
        const u8 byKind = mm.GetMsgBodyLen() > 0 ? mm.GetMsgBody()[0] : 0xFF;
        const CConfId cId = mm.GetConfId();
        char achE164[kE164Len] = {};
        {
            // One lock spans the lookup, the removal and the poll-parameter drop, so no other
            // thread sees the conference half removed. It is released before staging.
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (byKind == kKindOngoing) {
                CConf cConf;
                // The conference is copied out before its removal from the table, so the E.164 can
                // still be read once the entry is gone.
                s->GetConf(cId, cConf);
                memcpy(achE164, cConf.m_tConfInfo.m_achConfE164, kE164Len - 1);
                *s->GetConfTable() -= cId;
            } else if (byKind == kKindTemplate || byKind == kKindScheduled) {
                CTemSchConf cConf;
                if (byKind == kKindTemplate) {
                    // Templates and scheduled conferences are looked up in different stores but
                    // released from the same table, keyed by id and kind.
                    s->GetConfTempByConfId(cId, cConf);
                } else {
                    s->GetScheduleConfByConfId(cId, cConf);
                }
                if (!s->m_cConfTemSchTable.ReleaseConf(cId, byKind)) {
                    char achHex[2 * kIdLen + 1];
                    HexId(cId, achHex);
                    PrintAlways("%s MCU_MCS_RELEASECONF_NOTIF Unknown %s conf\n", achHex,
                                byKind == kKindTemplate ? "template" : "scheduled");
                    // An unknown template or scheduled conference returns before DropPollParams,
                    // so its poll parameters stay and nothing is reported.
                    return false;
                }
                memcpy(achE164, cConf.m_tConfInfo.m_achConfE164, kE164Len - 1);
            } else {
                return false;
            }
            // Reached for all three known kinds, the ongoing one included.
            DropPollParams(s, mm);
        }
        u8 abyOut[kIdLen + 1 + 16] = {};
        memcpy(abyOut, cId.m_abyConfId, kIdLen);
        abyOut[kIdLen] = byKind;
        // Exactly 16 bytes are taken. The zero-filled 17-byte buffer means a shorter number is
        // padded with zeros.
        memcpy(abyOut + kIdLen + 1, achE164, 16);
        Stage(pp, abyOut, sizeof abyOut);
        return true;
    }, true);
}

void CConfManageMsgDeal::OnDelTemplateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Unlike the release notification, the result of ReleaseConf is ignored here. An unknown
    // template is still reported, and its poll parameters are still dropped.
    NotifShape(s, p, m, kFamily, MCS_DISP_RELEASECONF_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            s->m_cConfTemSchTable.ReleaseConf(mm.GetConfId(), kKindTemplate);
            DropPollParams(s, mm);
        }
        // Seventeen bytes are staged: the id plus kind 2.
        StageIdKind(pp, mm, kKindTemplate);
        return true;
    }, true);
}

// ---------------------------------------------------------------- locks ----

void CConfManageMsgDeal::OnChangeConfLockModeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_CHANGECONFLOCKMODE_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // A one-byte body is required. A conference missing from the table skips the update but is
        // still reported.
        if (!CheckFixed(s, mm, 1)) return false;
        const u8 byMode = mm.GetMsgBody()[0];
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // The answer updates only m_byLocked. The mode byte in the status is left to the
            // notification.
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) pc->m_byLocked = byMode == kLockByConsole ? 1 : 0;
        }
        StageIdBody(pp, mm, 1);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnChangeConfLockModeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackOwn(s, i, p, m, MCS_DISP_CHANGECONFLOCKMODE_NACK);
}

// The lock owner is asked again after every change of mode; a mode other than "locked by
// a console" has no owner.
void CConfManageMsgDeal::OnConfLockModeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_CONFLOCKMODE_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 1)) return false;
        const u8 byMode = mm.GetMsgBody()[0];
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) {
                // The raw mode is stored at index 1 of m_abyConfMode. For mode 2, m_byLocked and
                // the owner are left as they were. The owner comes from the lock-info answer that
                // GetLockInfoReq asks for.
                pc->m_tConfInfo.m_tStatus.m_abyConfMode[1] = byMode;
                if (byMode != kLockByConsole) {
                    pc->m_byLocked = 0;
                    pc->SetLockMcsIp(0);
                    pc->SetLockUsername(nullptr);
                }
            }
        }
        // Outside the data lock: the request builder takes the request lock.
        s->GetLockInfoReq();
        StageIdBody(pp, mm, 1);
        return true;
    }, true);
}

void CConfManageMsgDeal::OnLockUserInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_LOCKUSERINFO_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The body is a 4-byte IP in network order followed by a 32-byte name. The 33-byte buffer
        // keeps the name terminated even when all 32 bytes are used.
        if (!CheckFixed(s, mm, 36)) return false;
        const u8* pb = mm.GetMsgBody();
        u32 dwIp = 0;
        memcpy(&dwIp, pb, sizeof dwIp);
        u8 abyName[33] = {};
        memcpy(abyName, pb + 4, 32);
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) {
                // The stored IP is converted to host order. The staged body is the raw bytes, so
                // the application receives the IP still in network order.
                pc->SetLockMcsIp(ntohl(dwIp));
                pc->SetLockUsername(abyName);
            }
        }
        StageIdBody(pp, mm, 36);
        return true;
    }, true);
}

void CConfManageMsgDeal::OnLockUserInfoAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamilyPoint, MCS_DISP_LOCKUSERINFO_ACK, [s](CServMsg& mm, tagMcsParam&) {
        // A failed length check skips the update, but the lambda still returns true and nothing is
        // staged either way.
        if (s->CheckMsgLen(mm, 36, 0)) {
            // UpdateLockInfo is called before m_tDataLock is taken. Only the SetGetInitValue call
            // runs under it.
            s->UpdateLockInfo(mm);
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) pc->SetGetInitValue(0);
        }
        return true;
    }, false);
}
void CConfManageMsgDeal::OnLockUserInfoNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackShape(s, i, p, m, kFamily, MCS_DISP_LOCKUSERINFO_NACK);
}

// ---------------------------------------------------------------- password ----

void CConfManageMsgDeal::OnChangeConfPwdAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_CHANGECONFPWD_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // The answer stages the 32 password bytes without storing them. Only the notification
        // writes the password into the session.
        if (!CheckFixed(s, mm, 32)) return false;
        StageIdBody(pp, mm, 32);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnChangeConfPwdNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_CHANGECONFPWD_NACK);
}
void CConfManageMsgDeal::OnConfPwdNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_CONFPWD_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 32)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) {
                memcpy(pc->m_tConfInfo.m_achConfPwd, mm.GetMsgBody(), 32);
                // Forces termination right after the 32 copied bytes, even when the MCU fills all
                // 32.
                pc->m_tConfInfo.m_achConfPwd[32] = '\0';
            }
        }
        StageIdBody(pp, mm, 32);
        return true;
    }, true);
}

namespace {
// The MCU asks for the password, or refuses the one sent: no serial check, and the wait
// of whatever this console still has outstanding ends here.
void PwdPrompt(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, const char* pszEvent, u32 dwReport,
               bool bWrong) {
    // Bypasses NotifShape: it logs only when the switch is on, ends the wait, stages the id and
    // calls NotifUI itself.
    if (CMcuSession::s_bPrtConfMsg.load()) {
        char achHex[2 * kIdLen + 1];
        HexId(m.GetConfId(), achHex);
        PrintAlways("[%s] Message %s received\nCConfId: %s\n", kClass, pszEvent, achHex);
    }
    EndWait(s, i);
    if (bWrong) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // A refused password clears m_dwPwdEntered for that conference. The entry prompt leaves it
        // as it is.
        if (CConf* pc = FindConf(*s->GetConfTable(), m.GetConfId())) pc->m_dwPwdEntered = 0;
    }
    StageId(p, m);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}
}  // namespace

void CConfManageMsgDeal::OnEnterConfPwdReq(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    PwdPrompt(s, i, p, m, "MCU_MCS_ENTERCONFPWD_REQ", MCS_DISP_ENTERCONFPWD_REQ, false);
}
void CConfManageMsgDeal::OnWrongConfPwdNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    PwdPrompt(s, i, p, m, "MCU_MCS_WRONGCONFPWD_NOTIF", MCS_DISP_WRONGCONFPWD_NOTIF, true);
}

// ---------------------------------------------------------------- save, prolong, time ----

void CConfManageMsgDeal::OnSaveConfAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_SAVECONF_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // The one-byte body is only checked. It is not staged, so the report holds just the id.
        if (!CheckFixed(s, mm, 1)) return false;
        StageId(pp, mm);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnSaveConfNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_SAVECONF_NACK);
}
void CConfManageMsgDeal::OnDelayConfAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_DELAYCONF_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 2)) return false;
        // Stages 18 bytes: the id, then the minutes in host order.
        StageIdMinutes(pp, mm);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnDelayConfNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_DELAYCONF_NACK);
}
void CConfManageMsgDeal::OnDelayConfNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_DELAYCONF_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 2)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) {
                // The duration is kept big-endian in TBe16 and the minutes are added to it. The
                // u16 cast wraps, so 65500 plus 90 gives 54.
                TBe16& tDuration = pc->m_tConfInfo.m_wDuration;
                tDuration.Set(static_cast<u16>(tDuration.Get() + BodyMinutes(mm)));
            }
        }
        // The report carries the added minutes, not the new total.
        StageIdMinutes(pp, mm);
        return true;
    }, true);
}
void CConfManageMsgDeal::OnConfTimeLeftNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_CONFTIMELEFT_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 2)) return false;
        // Minutes left are staged but not stored in the session.
        StageIdMinutes(pp, mm);
        return true;
    }, true);
}

// ---------------------------------------------------------------- gatekeeper, MAU ----

void CConfManageMsgDeal::OnConfRegGKStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Handled without NotifShape. A failed length check returns before any report.
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kNoPoint);
    if (!CheckFixed(s, m, 1)) return;
    // Only a body byte of exactly 1 counts as registered. Any other value stores 0 and selects the
    // failure report.
    const bool bRegistered = m.GetMsgBody()[0] == 1;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CConf* pc = FindConf(*s->GetConfTable(), m.GetConfId())) InfoBytes(*pc)[kGkRegisteredOffset] = bRegistered ? 1 : 0;
    }
    // The id is staged but the report carries no length.
    StageId(p, m);
    p.m_dwBodyLen = 0;
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(bRegistered ? MCS_DISP_CONFREGGKSUCCESS_NOTIF : MCS_DISP_CONFREGGKFAIL_NOTIF, p);
}

void CConfManageMsgDeal::OnGetMauStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Both the MAU answer and its refusal stage only the header id.
    Short(s, i, p, m, MCS_DISP_GETMAUSTATUS_ACK);
}
void CConfManageMsgDeal::OnGetMauStatusNAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Short(s, i, p, m, MCS_DISP_GETMAUSTATUS_NACK);
}
void CConfManageMsgDeal::OnGetMauStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MAUSTATUS_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // A body that fails the check is logged and dropped.
        if (!CheckFixed(s, mm, kMauStatusLen)) {
            PrintAlways("TMcuHdBasStatus *ptMcuMauStatus == NULL.\n");
            return false;
        }
        // The report is the raw MAU status with no conference id in front of it.
        Stage(pp, mm.GetMsgBody(), kMauStatusLen);
        return true;
    }, false);
}

// ---------------------------------------------------------------- rows ----

void CConfManageMsgDeal::BindRows() {
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    // Built once. Each string is kept beside its pointer by hand, so a renamed handler needs both
    // entries edited.
    static const TRow s_atRows[] = {
        {"OnCreateConfAck", OnCreateConfAck},
        {"OnCreateConfNack", OnCreateConfNack},
        {"OnCreateConfByTemplateAck", OnCreateConfByTemplateAck},
        {"OnCreateConfByTemplateNack", OnCreateConfByTemplateNack},
        {"OnCreateSchConfByTemplateAck", OnCreateSchConfByTemplateAck},
        {"OnCreateSchConfByTemplateNack", OnCreateSchConfByTemplateNack},
        {"OnConfRegGKStatusNotif", OnConfRegGKStatusNotif},
        {"OnReleaseConfAck", OnReleaseConfAck},
        {"OnReleaseConfNack", OnReleaseConfNack},
        {"OnReleaseConfNotif", OnReleaseConfNotif},
        {"OnChangeConfLockModeAck", OnChangeConfLockModeAck},
        {"OnChangeConfLockModeNack", OnChangeConfLockModeNack},
        {"OnConfLockModeNotif", OnConfLockModeNotif},
        {"OnLockUserInfoAck", OnLockUserInfoAck},
        {"OnLockUserInfoNack", OnLockUserInfoNack},
        {"OnLockUserInfoNotif", OnLockUserInfoNotif},
        {"OnEnterConfPwdReq", OnEnterConfPwdReq},
        {"OnWrongConfPwdNotif", OnWrongConfPwdNotif},
        {"OnChangeConfPwdAck", OnChangeConfPwdAck},
        {"OnChangeConfPwdNack", OnChangeConfPwdNack},
        {"OnConfPwdNotif", OnConfPwdNotif},
        {"OnSaveConfAck", OnSaveConfAck},
        {"OnSaveConfNack", OnSaveConfNack},
        {"OnModifyConfAck", OnModifyConfAck},
        {"OnModifyConfNack", OnModifyConfNack},
        {"OnCreateTemplateAck", OnCreateTemplateAck},
        {"OnCreateTemplateNack", OnCreateTemplateNack},
        {"OnModifyTemplateAck", OnModifyTemplateAck},
        {"OnModifyTemplateNack", OnModifyTemplateNack},
        {"OnDelTemplateAck", OnDelTemplateAck},
        {"OnDelTemplateNack", OnDelTemplateNack},
        {"OnDelTemplateNotif", OnDelTemplateNotif},
        {"OnDelayConfAck", OnDelayConfAck},
        {"OnDelayConfNack", OnDelayConfNack},
        {"OnDelayConfNotif", OnDelayConfNotif},
        {"OnConfTimeLeftNotif", OnConfTimeLeftNotif},
        {"OnGetMauStatusAck", OnGetMauStatusAck},
        {"OnGetMauStatusNAck", OnGetMauStatusNAck},
        {"OnGetMauStatusNotif", OnGetMauStatusNotif},
    };
    // Every row is bound under kClass with its own handler name.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
