// Account requests (users, user groups), the peripheral query, the cascade output view,
// the network card of one MCU model, and the MCU management requests; with the common
// run every account, MCU and dispatching-console builder goes through.
#include "control/session/session_account_req.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>

#include "control/model/call_addr.h"
#include "control/model/model_print.h"

namespace pelmo_acct {

// Formats into a 1024-byte stack buffer; vsnprintf cuts longer output to 1023 characters and
// always terminates it.
std::string Format(const char* pszFormat, ...) {
    char ach[1024];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(ach, sizeof ach, pszFormat, args);
    va_end(args);
    return ach;
}

// Appends two hex digits per byte in array order, so bytes 0x0a 0xff give "0aff".
std::string ConfIdHex(const CConfId& cId) {
    std::string str;
    for (u8 by : cId.m_abyConfId) str += Format("%02x", by);
    return str;
}

std::string DottedNet(const u8* pby) { return Format("%d.%d.%d.%d", pby[0], pby[1], pby[2], pby[3]); }

// Every builder ends here. The request lock is held across the check, the body write, the print
// and the post, so no other request on this session can slip in between. A refused body returns
// before the buffer is touched.
u16 Run(CMcuSession& s, const TReq& tReq, u32 dwBodyLen, const BodyWriter& fWrite, bool bRefuse) {
    std::lock_guard<std::recursive_mutex> req(s.m_tReqLock);
    if (tReq.m_bCheck) {
        if (u16 wRc = s.CheckRequest(); wRc != PELMO_OK) return wRc;
    }
    // Nothing is cut: a body the MCU cannot take is refused whole.
    if (bRefuse || dwBodyLen > SERV_MSG_BODY_MAX) return PELMO_ERR_BAD_ARG;
    // Only the body's length is zeroed; a writer that writes less leaves zeros, as RunRecord does
    // with a null record.
    memset(s.m_abyMsgBuf, 0, dwBodyLen);
    if (fWrite) fWrite(s.m_abyMsgBuf);
    // The console line prints only while the record's switch is on, and m_strLine wins over the
    // event name; a record with neither prints nothing here.
    if (tReq.m_pbySwitch != nullptr && tReq.m_pbySwitch->load()) {
        if (!tReq.m_strLine.empty()) {
            PrintText(tReq.m_strLine);
        } else if (tReq.m_pszEvent != nullptr) {
            Printf("PostMsgToMcu %s!\n", tReq.m_pszEvent);
        }
    }
    if (!tReq.m_strAfter.empty()) PrintText(tReq.m_strAfter);
    CMsgHeadInfo tHead(tReq.m_wEvent, tReq.m_wTimeOut, static_cast<u16>(dwBodyLen), tReq.m_pcConfId);
    // A negative value leaves the header byte alone; a value above 255 would be cut to its low
    // byte by the cast.
    if (tReq.m_nAuxA >= 0) tHead.SetAuxA(static_cast<u8>(tReq.m_nAuxA));
    if (tReq.m_nAuxB >= 0) tHead.SetAuxB(static_cast<u8>(tReq.m_nAuxB));
    TReqOptions tOpt;
    tOpt.m_bLock = true;
    tOpt.m_bCheck = false;  // made above, under the same lock
    tOpt.m_nWaitState = tReq.m_nWaitState;
    return s.PostRequest(tHead, tOpt);
}

// Copies the record only when it exists and has a length; a null pvBody with dwBodyLen 4 posts
// four zero bytes.
u16 RunRecord(CMcuSession& s, const TReq& tReq, const void* pvBody, u32 dwBodyLen) {
    return Run(s, tReq, dwBodyLen, [&](u8* p) {
        if (pvBody != nullptr && dwBodyLen > 0) memcpy(p, pvBody, dwBodyLen);
    });
}

}  // namespace pelmo_acct

using namespace pelmo_acct;

namespace {

// User requests keep the default reply timeout, the checks and the running conference, and they
// print under the user-message switch.
TReq UserReq(u16 wEvent, int nWait, const char* pszEvent) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_nWaitState = nWait;
    r.m_pszEvent = pszEvent;
    r.m_pbySwitch = &CMcuSession::s_bPrtUserMsg;
    return r;
}

// Builds the MCU management records: the caller gives the timeout, the wait state and whether the
// checks run. No conference is set, so the running one is used.
TReq McuReq(u16 wEvent, u16 wTimeOut, int nWait, const char* pszEvent, bool bCheck) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_wTimeOut = wTimeOut;
    r.m_nWaitState = nWait;
    r.m_bCheck = bCheck;
    r.m_pszEvent = pszEvent;
    r.m_pbySwitch = &CMcuSession::s_bPrtMcuMsg;
    return r;
}

// The two u32 fields of the network card record that the MCU keeps little-endian.
u32 LittleEndian32(const u8* p) { return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24); }

}  // namespace

// ------------------------------------------------------------ peripheral, users ----

u16 CMcuSession::GetPeriEqpReq(const TMt& tEqp) {
    // Posts the equipment record under the peripheral switch with the default timeout and no wait
    // state; the EqpID line inside the writer prints regardless of that switch.
    TReq r;
    r.m_wEvent = 22667;
    r.m_pszEvent = "MCS_MCU_GETMCUPERIEQPSTATUS_REQ";
    r.m_pbySwitch = &s_bPrtPeriMsg;
    return Run(*this, r, sizeof tEqp, [&](u8* p) {
        memcpy(p, &tEqp, sizeof tEqp);
        Printf("GetPeriEqpReq EqpID = %d\n", tEqp.GetEqpId());
    });
}

// Both user record types post the same event and wait state; only the body size differs.
u16 CMcuSession::AddUserReq(const CExUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22682, 98, "MCS_MCU_ADDUSER_REQ"), &tUser, sizeof tUser);
}
u16 CMcuSession::AddUserReq(const CVCSUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22682, 98, "MCS_MCU_ADDUSER_REQ"), &tUser, sizeof tUser);
}
u16 CMcuSession::AddUserGroupReq(const TUsrGrpInfo& tGroup) {
    return RunRecord(*this, UserReq(22881, 113, "MCS_MCU_ADDUSERGRP_REQ"), &tGroup, sizeof tGroup);
}
u16 CMcuSession::ModifyUserGroupReq(const TUsrGrpInfo& tGroup) {
    return RunRecord(*this, UserReq(22885, 115, "MCS_MCU_CHANGEUSERGRP_REQ"), &tGroup, sizeof tGroup);
}
u16 CMcuSession::DelUserGroupReq(u8 byGroupId) {
    // The body is the single group-id byte.
    return RunRecord(*this, UserReq(22889, 114, "MCS_MCU_DELUSERGRP_REQ"), &byGroupId, 1);
}
u16 CMcuSession::DelUserReq(const CExUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22686, 99, "MCS_MCU_DELUSER_REQ"), &tUser, sizeof tUser);
}
u16 CMcuSession::DelUserReq(const CVCSUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22686, 99, "MCS_MCU_DELUSER_REQ"), &tUser, sizeof tUser);
}
u16 CMcuSession::ModifyUserReq(const CExUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22696, 100, "MCS_MCU_CHANGEUSER_REQ"), &tUser, sizeof tUser);
}
u16 CMcuSession::ModifyUserReq(const CVCSUsrInfo& tUser) {
    return RunRecord(*this, UserReq(22696, 100, "MCS_MCU_CHANGEUSER_REQ"), &tUser, sizeof tUser);
}

// ------------------------------------------------------- cascade and network card ----

u16 CMcuSession::SpecOutViewReq(const CConfId& cConfId, const TMt& tMt) {
    TReq r;
    r.m_wEvent = 22126;
    r.m_nWaitState = 116;
    r.m_pcConfId = &cConfId;
    r.m_pszEvent = "MCS_MCU_SPECOUTVIEW_REQ";
    r.m_pbySwitch = &s_bPrtAddrMsg;
    return RunRecord(*this, r, &tMt, sizeof tMt);
}

u16 CMcuSession::CancelCascadeSpyReq(const CConfId& cConfId) {
    TReq r;
    r.m_wEvent = 22978;
    r.m_nWaitState = 150;
    r.m_pcConfId = &cConfId;
    r.m_pszEvent = "MCS_MCU_CANCELCASCADESPYMT_REQ";
    r.m_pbySwitch = &s_bPrtAddrMsg;
    return RunRecord(*this, r, nullptr, 0);
}

u16 CMcuSession::ModifyVelkINetCardReq(TMcuNetCfgEx& tCfg) {
    // No event name is set, so the console line is the one built below, and it appears only under
    // the MCU switch; it is still built on every call.
    TReq r = McuReq(22729, kDefaultReplyTimeOut, 26, nullptr, true);
    // The line reads the record as raw bytes at fixed offsets instead of through its members:
    // dotted four-byte values at 0, 8 and 62, a byte at 61, and little-endian u32 values at 49 and
    // 53. A change to the record's layout must move these offsets too.
    const u8* p = reinterpret_cast<const u8*>(&tCfg);
    r.m_strLine = Format("\n Mcu ip = %s", DottedNet(p).c_str()) + Format("\nMcu GW = %s", DottedNet(p + 8).c_str()) +
                  Format("\nCfgInfo:\nNetType = %d\n, ModeType = %d\n, Sip NetPort = %d\n, Sip IP = %s\n",
                         static_cast<int>(LittleEndian32(p + 53)), static_cast<int>(LittleEndian32(p + 49)), p[61],
                         DottedNet(p + 62).c_str()) +
                  "PostMsgToMcu MCS_MCU_CHANGEMCUEQPCFG_REQ! Only for VelkI\n";
    return RunRecord(*this, r, &tCfg, sizeof tCfg);
}

// ------------------------------------------------------------- MCU management ----

u16 CMcuSession::GetMcuCpuUsageReq() {
    // The Req variants here set timeout 6, a wait state and the checks; the Cmd variants use 0, no
    // wait state and no checks.
    return RunRecord(*this, McuReq(22723, 6, 25, "MCS_MCU_CPUPERCENTAGE_REQ", true), nullptr, 0);
}
u16 CMcuSession::GetMcuCpuUsageCmd() {
    return RunRecord(*this, McuReq(22726, 0, 0, "MCS_MCU_CPUPERCENTAGE_CMD", false), nullptr, 0);
}
u16 CMcuSession::GetMcuStatusReq() {
    return RunRecord(*this, McuReq(22011, 6, 3, "MCS_MCU_GETMCUSTATUS_REQ", true), nullptr, 0);
}
u16 CMcuSession::GetMcuStatusCmd() {
    TReq r = McuReq(22010, 0, 0, nullptr, false);
    r.m_strLine = "[PostMsgToMcu]MCS_MCU_GETMCUSTATUS_CMD\n";
    return RunRecord(*this, r, nullptr, 0);
}
// The argument is ignored; the request posts an empty body without the checks.
u16 CMcuSession::GetBrdCfgReq(TPeriEqpStatus* ptUnused) {
    (void)ptUnused;
    return RunRecord(*this, McuReq(22741, 0, 0, "MCS_MCU_GETBRDCFG_REQ", false), nullptr, 0);
}
u16 CMcuSession::GetMcuCfgReq() {
    return RunRecord(*this, McuReq(22732, 0, 0, "MCS_MCU_GETMCUEQPCFG_REQ", false), nullptr, 0);
}
u16 CMcuSession::OpenDebugModeCmd() {
    TReq r = McuReq(22994, 0, 0, nullptr, false);
    r.m_strLine = "PostMsgToMcu MCS_MCU_OPENDEBUGMODE_CMD! \n";
    return RunRecord(*this, r, nullptr, 0);
}
u16 CMcuSession::StopDebugModeCmd() {
    TReq r = McuReq(22993, 0, 0, nullptr, false);
    r.m_strLine = "PostMsgToMcu MCS_MCU_STOPDEBUGMODE_CMD! \n";
    return RunRecord(*this, r, nullptr, 0);
}
u16 CMcuSession::GetDebugModeReq() {
    return RunRecord(*this, McuReq(22996, 0, 0, "MCS_MCU_GETDEBUGMODE_REQ", false), nullptr, 0);
}
u16 CMcuSession::RebootMcuCmd(u32 dwMpcIp) {
    TReq r = McuReq(22761, 0, 0, nullptr, true);
    r.m_strLine = Format("PostMsgToMcu MCS_MCU_REBOOT_CMD! MPC IP: %s\n", CCallAddr::GetIpStr(dwMpcIp));
    // The MPC address goes as four bytes, high byte first, so 0x01020304 is written as 01 02 03
    // 04.
    return Run(*this, r, 4, [&](u8* p) { Put32(p, dwMpcIp); });
}
u16 CMcuSession::GetMcuTimeReq() {
    return RunRecord(*this, McuReq(22006, 6, 30, "MCS_MCU_CURRTIME_REQ", true), nullptr, 0);
}
// Posts the same event as GetMcuTimeReq, but without a timer, a wait state or the checks.
u16 CMcuSession::GetMcuTimeReqCmd() {
    return RunRecord(*this, McuReq(22006, 0, 0, "MCS_MCU_CURRTIME_REQ", false), nullptr, 0);
}
u16 CMcuSession::ModifyMcuTimeReq(const TZavTime& tTime) {
    TReq r = McuReq(22766, 6, 31, "MCS_MCU_CHANGESYSTIME_REQ", true);
    return Run(*this, r, sizeof tTime, [&](u8* p) {
        memcpy(p, &tTime, sizeof tTime);
        const u8* t = reinterpret_cast<const u8*>(&tTime);
        // The log reads the year from the first two bytes, high byte first (0x01 0x02 gives 258),
        // then single bytes; it runs whether or not the MCU switch is on.
        StaticLog("%d-%d-%d %d:%d:%d", (t[0] << 8) | t[1], t[2], t[3], t[4], t[5], t[6]);
    });
}
u16 CMcuSession::RebootBrdReq(u8 byBrd) {
    // The body is the single board byte.
    return RunRecord(*this, McuReq(22771, 6, 32, "MCS_MCU_REBOOTBRD_REQ", true), &byBrd, 1);
}

u16 CMcuSession::UpdateBrdFileCmd(u8 byBrd, const std::vector<std::string>& vecFiles) {
    // The lock is held here too, so the post and the file print after it fall under one lock; Run
    // takes it again recursively.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    // Board, count, (length, name)..., the last name's terminator; lengths and the count
    // are single bytes, so a list they cannot describe is refused.
    u32 dwLen = 3;
    // Once the count or a name is too long, dwLen stops growing; Run refuses before calling the
    // writer, so the writer never runs past the sized body.
    bool bRefuse = vecFiles.size() > 255;
    for (const std::string& str : vecFiles) {
        bRefuse = bRefuse || str.size() > 255;
        if (!bRefuse) dwLen += 1 + static_cast<u32>(str.size());
    }
    u16 wRc = Run(
        *this, McuReq(22783, 0, 0, "MCS_MCU_UPDATEBRDVERSION_CMD", true), dwLen,
        [&](u8* p) {
            // For example, board 5 with files "a" and "bc" gives 3 + 2 + 3 = 8 bytes: 5, 2, 1,
            // 'a', 2, 'b', 'c', 0, with the terminator landing at dwPos 7.
            p[0] = byBrd;
            p[1] = static_cast<u8>(vecFiles.size());
            u32 dwPos = 2;
            for (const std::string& str : vecFiles) {
                p[dwPos++] = static_cast<u8>(str.size());
                memcpy(p + dwPos, str.data(), str.size());
                dwPos += static_cast<u32>(str.size());
            }
            p[dwPos] = 0;
        },
        bRefuse);
    // The file list prints only after a successful post and while the body switch is on.
    if (wRc == PELMO_OK && s_bPrtMcsMsgBody.load()) {
        Printf("BrdId = %d, FileNum = %d\n", byBrd, static_cast<int>(vecFiles.size()));
        for (size_t i = 0; i < vecFiles.size(); ++i) Printf("File%d = %s", static_cast<int>(i), vecFiles[i].c_str());
    }
    return wRc;
}

// Both N-plus messages run the checks but set no reply timer or wait state.
u16 CMcuSession::NPlusRollBackReq() {
    return RunRecord(*this, McuReq(22911, 0, 0, "MCS_MCU_NPLUSROLLBACK_REQ", true), nullptr, 0);
}
u16 CMcuSession::NPlusResetCmd() {
    return RunRecord(*this, McuReq(22915, 0, 0, "MCS_MCU_NPLUSRESET_CMD", true), nullptr, 0);
}
