// Operator commands: the registered table, the shell functions, menus and listings.
#include "control/diagnostics/pelmohelp.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "control/diagnostics/pelmo_print.h"
#include "control/diagnostics/pelmohelp_texts.h"
#include "control/model/call_addr.h"
#include "control/model/get_name.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/mcu_session.h"
#include "control/session/pfm_limit.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux_bind.h"

// Implements the operator console: a table of named commands that flip message-print switches or
// list session state, plus extern "C" shell functions with their own signatures.
// RegPelmoDebugCommands registers the table through Adapt wrappers and the shell functions
// directly. Most listings select a session with SelectSession, then either read a heap copy of a
// session table or hold the session's m_tDataLock while printing live data. Peripheral and board
// records are read as raw bytes through the P reader, big-endian, with counts clamped by Fit.
// ListSession records the chosen session index and SelectConf the chosen conference index.
int CDebugOut::s_nSessionIndex = 0;
int CDebugOut::s_nConfIndex = 0;
int CDebugOut::s_nMcuIndex = 0;
int CDebugOut::s_nMtIndex = 0;

namespace {

// Every console line goes through ModelConsolePrintf; the macro is a file-local shorthand.
#define Out ModelConsolePrintf

// Used by CmdSetIpPort when the given port is zero or negative.
constexpr u16 kDefaultTestPort = 1720;
// Application id that makes ListAllUser read the CUserManage table instead of the VCS user table.
constexpr u8 kConsoleApp = 75;
// Every per-kind record array in a status record must end at or before this offset, so it is the
// bound Fit divides into.
constexpr size_t kPeriAliasAt = 2611;  // the alias text ends a peripheral's status record
constexpr size_t kPeriAliasLen = 16;

const char kDashLine62[] = "==============================================================\n";

// ---- arguments ------------------------------------------------------------------------

// The shell hands numbers as integers and text as pointers; no user-space pointer lies
// in the first 64 KiB, so a value there (or a negative one) is a number, not text.
bool IsText(const void* pv) {
    const uintptr_t u = reinterpret_cast<uintptr_t>(pv);
    // The signed check also turns values with the top bit set, such as -1, into numbers, so both
    // small and negative arguments are never read as text.
    return u >= 0x10000 && static_cast<intptr_t>(u) > 0;
}

// Narrows a shell argument to int; listing functions take int indices.
int Int(intptr_t n) { return static_cast<int>(n); }

// ---- session and conference selection ----------------------------------------------------

CMcuSession* SessionAt(int nSession) {
    // Out-of-range indices and a missing control block both give null rather than reading outside
    // m_acMcuSession.
    if (g_ptCtrlData == nullptr || nSession < 0 || nSession >= MAX_MCU_SESSION) return nullptr;
    CMcuSession* p = &g_ptCtrlData->m_acMcuSession[nSession];
    // A slot whose instance id is 0 counts as an unconnected session.
    return p->GetInsId() != 0 ? p : nullptr;
}

// The session, or the incorrect-index message and the session list.
CMcuSession* SelectSession(int nSession) {
    CMcuSession* p = SessionAt(nSession);
    if (p == nullptr) {
        Out("Incorrect Session Index!\n");
        CDebugOut::ListAllSession();
    }
    return p;
}

// The session's own conference (the caller holds the data lock), or the messages of a bad
// index and null.
CConf* SelectConf(CMcuSession* pcSession, int nConf) {
    CConf* p = nullptr;
    if (nConf >= 0 && nConf < CConfTable::kMaxConf) {
        p = &pcSession->GetConfTable()->m_acConf[nConf];
        // A conference slot with a null conference id is empty and treated like a bad index.
        if (p->m_tConfInfo.m_cConfId.IsNull()) p = nullptr;
    }
    if (p == nullptr) {
        Out("incorrect connect conference index!Here are current indexes:\n");
        CDebugOut::ListAllConf(-1);
        return nullptr;
    }
    // The remembered index is updated only after a valid conference is found.
    CDebugOut::s_nConfIndex = nConf;
    return p;
}

// A listing of one conference of a session under its data lock.
template <typename F>
void WithConf(int nConf, int nSession, F body) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    // The lock is held across both the conference lookup and the body, so the printed conference
    // cannot change mid-listing; a recursive mutex lets the same thread lock it again inside body.
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    if (CConf* pcConf = SelectConf(pcSession, nConf)) body(*pcConf);
}

// Renders the 16 id bytes as 32 lowercase hex digits, for example a leading byte 0x0a gives "0a".
std::string ConfIdHex(const CConfId& cId) {
    char ach[33];
    // Each snprintf writes two digits plus a terminator that the next iteration overwrites; the
    // 33rd byte takes the last terminator.
    for (int i = 0; i < 16; ++i) snprintf(ach + 2 * i, 3, "%.2x", cId.m_abyConfId[i]);
    return std::string(ach, 32);
}

// Running conferences of a copy of the session's table.
template <typename F>
void ForRunningConf(int nSession, F body) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    // Works on a heap copy filled by GetConfTable, which returns 0 on success; on failure nothing
    // is printed.
    auto pcTable = std::make_unique<CConfTable>();
    if (pcSession->GetConfTable(pcTable.get()) != 0) return;
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        const CConf& c = pcTable->m_acConf[i];
        const u8* pbyInfo = reinterpret_cast<const u8*>(&c.m_tConfInfo);
        // Skips empty slots and any conference whose info byte 510 does not have 1 in its low four
        // bits, so only those pass to body with their table index.
        if (c.m_tConfInfo.m_cConfId.IsNull() || (pbyInfo[510] & 0x0F) != 1) continue;
        body(i, c);
    }
}

// ---- the MCU tree ------------------------------------------------------------------------

const char* OnlineMark(const CMt& c) { return c.IsOnline() ? pelmo_gbk::kGbkOnline : pelmo_gbk::kGbkOffline; }

// A node's record; a group node that holds none yet (an MCU whose own record has not
// arrived) stands for the MCU of the index it was found by.
CMt NodeRecord(IMtItem* pcNode, u16 wMcuIdx) {
    if (const CMt* p = pcNode->GetItemData()) return *p;
    TMt tMcu;
    tMcu.SetMcuIdx(wMcuIdx);
    tMcu.SetMainType(TYPE_MCU);
    return CMt(tMcu);
}

void GroupLine(IMtItem* pcNode, u16 wMcuIdx) {
    const CMt c = NodeRecord(pcNode, wMcuIdx);
    Out("%s | It's Mcu| idx=%d | eqpid=%d | Mtcounts=%d | IsMcu=%s \n", OnlineMark(c), c.GetMt().GetMcuIdx(),
        c.GetMt().GetMtId(), pcNode->GetItemCount(), c.IsMcu() ? "TRUE" : "FALSE");
}

void MtLine(IMtItem* pcNode, u16 wMcuIdx) {
    const CMt c = NodeRecord(pcNode, wMcuIdx);
    Out("%s | It's mt | idx=%d | eqpid=%d \n", OnlineMark(c), c.GetMt().GetMcuIdx(), c.GetMt().GetMtId());
}

void NodeLine(IMtItem* pcNode, u16 wMcuIdx) {
    // A node with children prints as a group line with its child count, a leaf as a terminal line.
    if (pcNode->GetItemCount() > 0) {
        GroupLine(pcNode, wMcuIdx);
    } else {
        MtLine(pcNode, wMcuIdx);
    }
}

void McuLine(IMtItem* pcNode, u16 wMcuIdx) {
    const CMt c = NodeRecord(pcNode, wMcuIdx);
    Out("%s | idx=%d | eqpid=%d | Mtcounts=%d \n", OnlineMark(c), c.GetMt().GetMcuIdx(), c.GetMt().GetMtId(),
        pcNode->GetItemCount());
}

// ---- peripheral status printers ------------------------------------------------------------

struct P {
    // Reads fields of a raw status record by byte offset; multi-byte values are big-endian.
    const u8* p;
    u8 b(size_t n) const { return p[n]; }
    u16 be16(size_t n) const { return static_cast<u16>((p[n] << 8) | p[n + 1]); }
    u32 be32(size_t n) const {
        return (u32{p[n]} << 24) | (u32{p[n + 1]} << 16) | (u32{p[n + 2]} << 8) | u32{p[n + 3]};
    }
    // Packs the high nibbles of two bytes and a third full byte: bytes 0x10, 0x20, 0x05 give
    // 1*4096 + 2*256 + 5 = 4613, and 0xF?, 0xF?, 0xFF give 0xFFFF.
    u16 McuId(size_t n) const { return static_cast<u16>((p[n] >> 4) * 4096 + (p[n + 1] >> 4) * 256 + p[n + 2]); }
    std::string Text(size_t n, size_t nWidth) const {
        const char* psz = reinterpret_cast<const char*>(p + n);
        // strnlen stops at the first NUL or at nWidth, so an unterminated field yields at most
        // nWidth characters.
        return std::string(psz, strnlen(psz, nWidth));
    }
    std::string Alias() const { return Text(kPeriAliasAt, kPeriAliasLen); }
};

// How many records of nSize from nStart fit before the alias: a count the MCU sent is
// never trusted to stay inside the status record.
int Fit(int nCount, size_t nStart, size_t nSize) {
    // Example: tv wall channels start at 9 with 7 bytes each, so at most (2611 - 9) / 7 = 371 fit;
    // recorder channels of 81 bytes from 19 give (2611 - 19) / 81 = 32, so 20 record plus 20 play
    // channels print only 32.
    return std::min<int>(nCount, static_cast<int>((kPeriAliasAt - nStart) / nSize));
}

void PrintTvWall(const P& s) {
    Out("TvWall: EqpId=%d, Online=%d, Alias=%s, ChnNum=%d\n", s.b(3), s.b(6), s.Alias().c_str(), s.b(8));
    for (int i = 0; i < Fit(s.b(8), 9, 7); ++i) {
        const size_t n = 9 + 7 * static_cast<size_t>(i);
        // A channel is skipped when its main type's low nibble is not 1 and byte 3 is zero, or
        // when its McuId packs to 0xFFFF.
        if (((s.b(n) & 0x0F) != 1 && s.b(n + 3) == 0) || s.McuId(n) == 0xFFFF) continue;
        Out("Channel(%d): MainType=%d, SubType=%d, McuId=%d, EqpId=%d, DirId=%d, ConfIdx=%d, Online=%d\n", i,
            s.b(n) & 0x0F, s.b(n + 1) & 0x0F, s.McuId(n), s.b(n + 3), s.b(n + 4), s.b(n + 5), s.b(6));
    }
}

void PrintRecorder(const P& s) {
    Out("Recorder: EqpId=%d, Online=%d, Alias=%s\n", s.b(3), s.b(6), s.Alias().c_str());
    Out("\tRecChnlNum=%d, PlayChnlNum=%d, FreeSpace=%d, TotalSpace=%d\n", s.b(7), s.b(8), s.be32(11), s.be32(15));
    // Record and play channels share one array, record channels first, so the clamp applies to
    // their sum.
    const int nAll = Fit(s.b(7) + s.b(8), 19, 81);
    for (int i = 0; i < nAll; ++i) {
        const size_t n = 19 + 81 * static_cast<size_t>(i);
        // Indices below the record count are record channels; the rest are numbered again from 0
        // as play channels, so with 2 record and 3 play channels i = 3 prints Index=1 as a play
        // channel.
        const bool bRec = i < s.b(7);
        Out("Index=%d, Type=%d(%s), State=%d(%s), RecMode=%d(%s), Total=%d, Cur=%d, RecName=%s\n",
            bRec ? i : i - s.b(7), s.b(n), bRec ? "rec channel" : "play channel", s.b(n + 1),
            RecStateName(s.b(n + 1)), s.b(n + 2), s.b(n + 2) != 0 ? "real time" : "skip frame", s.be32(n + 3),
            s.be32(n + 7), s.Text(n + 17, 64).c_str());
    }
}

void PrintMixer(const P& s) {
    Out("Mixer: EqpId=%d, Online=%d, Alias=%s, GroupNum=%d\n", s.b(3), s.b(6), s.Alias().c_str(), s.b(7));
    for (int i = 0; i < Fit(s.b(7), 8, 39); ++i) {
        // Each mixer group is 39 bytes: a 24-byte member bitmap at g+4 and ten active-member bytes
        // at g+28.
        const size_t g = 8 + 39 * static_cast<size_t>(i);
        Out("group(%d)mix mt list\n", i);
        int nShown = 0;
        for (int k = 0; k < 24 * 8 && nShown < 24; ++k) {
            // Bit k%8 of bitmap byte k/8 marks member k+1: a first byte of 0x05 prints "1,3,". At
            // most 24 members are printed per group.
            if (s.b(g + 4 + k / 8) & (1 << (k % 8))) {
                Out("%d,", k + 1);
                ++nShown;
            }
        }
        Out("\n");
        Out("group(%d)active mt list\n", i);
        for (int k = 0; k < 10; ++k) {
            // Zero bytes are empty slots in the active list and are not printed.
            if (s.b(g + 28 + k) != 0) Out("%d,", s.b(g + 28 + k));
        }
        Out("\n");
    }
}

void PrintAdapter(const P& s) {
    Out("Adapter: EqpId=%d, Online=%d, Alias=%s, ChannelNum=%d\n", s.b(3), s.b(6), s.Alias().c_str(), s.b(7));
    // Always prints 32 adapter channels of 14 bytes from offset 11, ending at byte 459, whatever
    // ChannelNum says.
    for (int i = 0; i < 32; ++i) {
        const size_t c = 11 + 14 * static_cast<size_t>(i);
        Out("channel%d: %s, Width=%d, Height=%d, Bitrate=%d", i, CGetName::GetName(s.b(c + 11), 2), s.be16(c + 6),
            s.be16(c + 8), s.be16(c + 4));
        Out("video(%d):%s, audio(%d):%s\n", s.b(c + 1), CGetName::GetName(s.b(c + 1), 3), s.b(c),
            CGetName::GetName(s.b(c), 4));
    }
}

void PrintPrs(const P& s) {
    Out("Prs: EqpId=%d, Online=%d, Alias=%s\n", s.b(3), s.b(6), s.Alias().c_str());
    for (int i = 0; i < 16; ++i) {
        // Sixteen 4-byte channel records start at offset 7.
        const size_t c = 7 + 4 * static_cast<size_t>(i);
        Out("channel index = %d", i);
        Out("create=%d, count=%d, reserved=%d\n", s.b(c), s.b(c + 1), s.b(c + 2));
    }
}

int VmpMembers(u8 byStyle) {
    static const u8 kMembers[] = {2, 2, 3, 4, 6, 8, 9, 10, 13, 16, 4, 7, 20, 1, 1, 1, 10, 13, 15, 1, 1, 1, 1, 1, 1, 20};
    // Styles outside 2..27 show one member; otherwise the table is indexed by style minus 2, and
    // the result is capped at 20.
    if (byStyle < 2 || byStyle > 27) return 1;
    return std::min<int>(kMembers[byStyle - 2], 20);
}

void PrintVmp(const P& s, const char* pszKind) {
    Out("%s: EqpId=%d, Online=%d, Alias=%s, create=%d \n", pszKind, s.b(3), s.b(6), s.Alias().c_str(), s.b(7));
// VMP parameters go to the model log rather than the console; only the header line uses Out.
#define VMP_LOG(...) ModelLogPrint(4, 106, __VA_ARGS__)
    VMP_LOG("\nVMPParam:\n");
    VMP_LOG("m_byVMPAuto: %d\n", s.b(9));
    VMP_LOG("m_byVMPBrdst: %d\n", s.b(10));
    VMP_LOG("m_byVMPStyle: %d\n", s.b(11));
    VMP_LOG("m_byVmpSchemeId: %d\n", s.b(12));
    VMP_LOG("m_byRimEnabled: %d\n", s.b(14));
    VMP_LOG("m_byVMPMode: %d\n", s.b(13));
    VMP_LOG("m_byVMPBatchPoll :%d\n", s.b(15));
    VMP_LOG("m_byVMPSeeByChairman : %d\n", s.b(16));
    for (int i = 0; i < VmpMembers(s.b(11)); ++i) {
        // Member records are 8 bytes from offset 17, so 20 members end at byte 177.
        const size_t m = 17 + 8 * static_cast<size_t>(i);
        VMP_LOG("VMP member %d: (%d,%d), Type-%d\n", i, s.McuId(m), s.b(m + 3), s.b(m + 6));
    }
#undef VMP_LOG
}

// ---- commands ------------------------------------------------------------------------------

void PrintLines(const char* const* ppszLines, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) Out("%s", ppszLines[i]);
}

template <size_t N>
void PrintLines(const char* const (&apszLines)[N]) {
    PrintLines(apszLines, N);
}

void SetSwitch(std::atomic<u8>& bSwitch, bool bOn) { bSwitch.store(bOn ? 1 : 0); }

void BodySwitches(bool bOn) {
    // Sets the five per-kind body switches together; the tv wall body switch is left alone and has
    // its own shell functions.
    for (auto* p : {&CMcuSession::s_bPrtMcsMsgBody, &CMcuSession::s_bPrtMcuMsgBody, &CMcuSession::s_bPrtConfMsgBody,
                    &CMcuSession::s_bPrtmtMsgBody, &CMcuSession::s_bPrtperimsgBody}) {
        SetSwitch(*p, bOn);
    }
}

void CmdPelmoHelp(const intptr_t*) { PrintLines(pelmo_gbk::kGbkHelpMenu); }

void CmdPelmoVer(const intptr_t*) {
    Out("pelmo version: %s compile time: %s %s\n", GetMcuBuildVersion(), __DATE__, __TIME__);
    Out("other lib versions\n");
    nmscommonver();
}

void CmdMsgCtrl(const intptr_t*) {
    Out("%s", pelmo_gbk::kGbkMsgCtrlTitle);
    PrintLines(pelmo_gbk::kGbkMsgCtrlMenu);
    printhelp();
}

void CmdListCmd(const intptr_t*) { PrintLines(pelmo_gbk::kGbkListMenu); }

void CmdIpPort(const intptr_t*) { Out("ipport = %d\n", CMcuSession::s_wMtTestIpPort); }

void CmdSetIpPort(const intptr_t* a) {
    // Zero or a negative value restores 1720; other values are narrowed to u16, so 5060 stays 5060
    // and 65537 becomes 1. The new value is printed back.
    CMcuSession::s_wMtTestIpPort = a[0] <= 0 ? kDefaultTestPort : static_cast<u16>(a[0]);
    CmdIpPort(a);
}

void CmdAllMsg(const intptr_t*) { CMcuSession::SetAllMsgPrint(true); }
void CmdNoAllMsg(const intptr_t*) { CMcuSession::SetAllMsgPrint(false); }

// One instantiation per switch and state, so each table entry is a distinct plain function
// pointer.
template <std::atomic<u8>* pSwitch, bool bOn>
void CmdSwitch(const intptr_t*) {
    SetSwitch(*pSwitch, bOn);
}

void CmdListAllSession(const intptr_t*) { CDebugOut::ListAllSession(); }
void CmdListSession(const intptr_t* a) { CDebugOut::ListSession(Int(a[0])); }
void CmdListAllConf(const intptr_t* a) { CDebugOut::ListAllConf(Int(a[0])); }
// The shell's first argument is the session: "listconfinfo 0, 2" lists conference 2 of session 0.
// The multi-index listings below follow the same reversed order.
void CmdListConfInfo(const intptr_t* a) { CDebugOut::ListConfInfo(Int(a[1]), Int(a[0])); }
void CmdListMcuTable(const intptr_t* a) { CDebugOut::ListMcuTable(Int(a[1]), Int(a[0])); }
void CmdListConfAllMtInfo(const intptr_t* a) { CDebugOut::ListConfAllMtInfo(Int(a[1]), Int(a[0])); }
void CmdListMtList(const intptr_t* a) { CDebugOut::ListMtList(Int(a[2]), Int(a[1]), Int(a[0])); }
// Arguments are session, conference, MCU index, terminal id, in that order from a[0].
void CmdListMtInfo(const intptr_t* a) { CDebugOut::ListMtInfo(Int(a[3]), Int(a[2]), Int(a[1]), Int(a[0])); }
void CmdListAllMonitor(const intptr_t* a) { CDebugOut::ListAllMonitor(Int(a[0])); }
void CmdListMonitor(const intptr_t* a) { CDebugOut::ListMonitor(Int(a[1]), Int(a[0])); }
void CmdListPeri(const intptr_t* a) { CDebugOut::ListPeri(Int(a[0])); }
void CmdListAllRec(const intptr_t* a) { CDebugOut::ListAllRec(Int(a[0])); }
void CmdListRec(const intptr_t* a) { CDebugOut::ListRec(Int(a[0]), Int(a[1])); }
void CmdListPeriInfo(const intptr_t* a) { CDebugOut::ListPeriInfo(Int(a[1]), Int(a[0])); }
void CmdListAllUser(const intptr_t* a) { CDebugOut::ListAllUser(Int(a[0])); }
void CmdListScheduleConf(const intptr_t* a) { CDebugOut::ListScheduleConf(Int(a[0])); }
void CmdListConfTemplate(const intptr_t* a) { CDebugOut::ListConfTemplate(Int(a[0])); }
void CmdListAllBoard(const intptr_t* a) { CDebugOut::ListAllBoard(Int(a[0])); }

void CmdMsgBody(const intptr_t*) { BodySwitches(true); }
void CmdNoMsgBody(const intptr_t*) { BodySwitches(false); }

void CmdPrintTime(const intptr_t*) {
    time_t t = time(nullptr);
    struct tm local = {};
    // localtime_r fills the caller's struct, so no shared static tm is involved.
    localtime_r(&t, &local);
    Out(pelmo_gbk::kGbkPrintTime, local.tm_hour, local.tm_min, local.tm_sec);
}

void CmdStopRecvMsg(const intptr_t* a) {
    AddDroppedMsg(Int(a[0]));
    Out("stoprecvmsg set ok!\n");
}

void CmdPrintComMsg(const intptr_t*) {
    const std::string strLine(59, '=');
    Out("%s\n", strLine.c_str());
    Out("MCU_MCS_MTSTATUS_NOTIF = %d\n", 22415);
    Out("MCU_MCS_CONFALLMTINFO_NOTIF = %d\n", 22198);
    Out("MCU_MCS_MTLIST_NOTIF = %d\n", 22195);
    Out("%s\n", strLine.c_str());
}

void CmdStartRecvMsg(const intptr_t* a) {
    // The confirmation prints only when RemoveDroppedMsg reports success.
    if (RemoveDroppedMsg(Int(a[0]))) Out("startrecvmsg set ok!\n");
}

void CmdNothing(const intptr_t*) {}

void CmdSaveMsg(const intptr_t*) { CMcuSession::s_bSaveMessageToFile.store(1); }
void CmdNoSaveMsg(const intptr_t*) { CMcuSession::s_bSaveMessageToFile.store(0); }

// Turns the shell's ten-argument call into an array for the handler and always reports 0. The
// initializer lists ten values, so HUX_MAX_CMD_ARGS below ten does not compile and any extra slots
// are zero.
template <void (*F)(const intptr_t*)>
intptr_t Adapt(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7,
               intptr_t a8, intptr_t a9) {
    const intptr_t a[HUX_MAX_CMD_ARGS] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    F(a);
    return 0;
}

// Expands to the adapted switch command for a CMcuSession static member and the state it sets.
#define SW(member, on) &Adapt<&CmdSwitch<&CMcuSession::member, on>>

// Each entry pairs a console name with its adapted handler and help text; RegPelmoDebugCommands
// registers them in this order.
const TPelmoCommand kCommands[] = {
    {"pelmohelp", &Adapt<&CmdPelmoHelp>, "pelmohelp info"},
    {"pelmover", &Adapt<&CmdPelmoVer>, "pelmover info"},
    {"pmsgctrl", &Adapt<&CmdMsgCtrl>, "msg printf contrl"},
    {"plistcmd", &Adapt<&CmdListCmd>, "printf local msg"},
    {"setipport", &Adapt<&CmdSetIpPort>, "set port"},
    {"pipport", &Adapt<&CmdIpPort>, "printf port info"},
    {"pallmsg", &Adapt<&CmdAllMsg>, "printf meeting control msg"},
    {"npallmsg", &Adapt<&CmdNoAllMsg>, "close printf meetting control msg"},
    {"pconfmsg", SW(s_bPrtConfMsg, true), "printf conf msg"},
    {"npconfmsg", SW(s_bPrtConfMsg, false), "close printf conf msg"},
    {"pmtmsg", SW(s_bPrtMtMsg, true), "printf mt msg"},
    {"npmtmsg", SW(s_bPrtMtMsg, false), "close printf mt msg"},
    {"pmcumsg", SW(s_bPrtMcuMsg, true), "printf mcu msg"},
    {"npmcumsg", SW(s_bPrtMcuMsg, false), "close printf mcu msg"},
    {"pperimsg", SW(s_bPrtPeriMsg, true), "printf eqp msg"},
    {"npperimsg", SW(s_bPrtPeriMsg, false), "close printf eqp msg"},
    {"paddrmsg", SW(s_bPrtAddrMsg, true), "printf address msg"},
    {"npaddrmsg", SW(s_bPrtAddrMsg, false), "close printf address msg"},
    {"pusermsg", SW(s_bPrtUserMsg, true), "printf user info"},
    {"npusermsg", SW(s_bPrtUserMsg, false), "close printf user info"},
    {"ptestmsg", SW(s_bPrtIntTestMsg, true), "printf test msg"},
    {"nptestmsg", SW(s_bPrtIntTestMsg, false), "close printf test msg"},
    {"listallsession", &Adapt<&CmdListAllSession>, "list all connected session"},
    {"listsession", &Adapt<&CmdListSession>, "list all connected session state"},
    {"listallconf", &Adapt<&CmdListAllConf>, "list all conf"},
    {"listconfinfo", &Adapt<&CmdListConfInfo>, "list all conf info"},
    {"listmcutable", &Adapt<&CmdListMcuTable>, "list all mcu and mt"},
    {"listconfallmtinfo", &Adapt<&CmdListConfAllMtInfo>, "list conf all mt info"},
    {"listmtlist", &Adapt<&CmdListMtList>, "list mt list in single mcu"},
    {"listmtinfo", &Adapt<&CmdListMtInfo>, "list mt all info"},
    {"listallmonitor", &Adapt<&CmdListAllMonitor>, "list all monitor channls"},
    {"listmonitor", &Adapt<&CmdListMonitor>, "list single monitor channl"},
    {"listperi", &Adapt<&CmdListPeri>, "list all eqp"},
    {"listallrec", &Adapt<&CmdListAllRec>, "list all rec"},
    {"listrec", &Adapt<&CmdListRec>, "list the nIdx rec"},
    {"listperiinfo", &Adapt<&CmdListPeriInfo>, "list the nIdx eqp info"},
    {"listalluser", &Adapt<&CmdListAllUser>, "printf all users info"},
    {"listscheduleconf", &Adapt<&CmdListScheduleConf>, "list schedule conf"},
    {"listconftemplate", &Adapt<&CmdListConfTemplate>, "list conf template"},
    {"pmsgbody", &Adapt<&CmdMsgBody>, "printf all msgbody"},
    {"npmsgbody", &Adapt<&CmdNoMsgBody>, "close printf all msgbody"},
    {"pmcsmsgbody", SW(s_bPrtMcsMsgBody, true), "printf mcs to mcu msg"},
    {"npmcsmsgbody", SW(s_bPrtMcsMsgBody, false), "close printf mcs to mcu msg"},
    {"pmcumsgbody", SW(s_bPrtMcuMsgBody, true), "printf mcu to mcs msg"},
    {"pnmcumsgbody", SW(s_bPrtMcuMsgBody, false), "close printf mcu to mcs msg"},
    {"listallboard", &Adapt<&CmdListAllBoard>, "list all board info"},
    {"printtime", &Adapt<&CmdPrintTime>, "printf current time"},
    {"stoprecvmsg", &Adapt<&CmdStopRecvMsg>, "printf stop recv msg"},
    {"printcommsg", &Adapt<&CmdPrintComMsg>, "printf come msg"},
    {"startrecvmsg", &Adapt<&CmdStartRecvMsg>, "printf start recv msg"},
    {"listcursession", &Adapt<&CmdNothing>, "list current session"},
    {"pconfmsgbody", SW(s_bPrtConfMsgBody, true), "printf conf msgbody"},
    {"npconfmsgbody", SW(s_bPrtConfMsgBody, false), "close printf conf msgbody"},
    {"pperimsgbody", SW(s_bPrtperimsgBody, true), "printf eqp msgbody"},
    {"npperimsgbody", SW(s_bPrtperimsgBody, false), "close printf eqp msgbody"},
    {"pmtmsgbody", SW(s_bPrtmtMsgBody, true), "printf mt msgbody"},
    {"npmtmsgbody", SW(s_bPrtmtMsgBody, false), "close printf mt msgbody"},
    {"savemsg", &Adapt<&CmdSaveMsg>, "save msg to file"},
    {"nsavemsg", &Adapt<&CmdNoSaveMsg>, "stop save msg to file"},
};
// Pins the entry count, so adding or removing a command also needs this number changed.
static_assert(sizeof kCommands / sizeof kCommands[0] == 59);

#undef SW

// Up to ten text arguments, ending at the first that is not text.
template <typename F>
int ForEachName(const char* const (&apsz)[10], F each) {
    // Counts names until the first argument that is not text, so trailing numeric or empty slots
    // end the list; a zero result lets callers print their usage line.
    int n = 0;
    for (const char* psz : apsz) {
        if (!IsText(psz)) break;
        each(std::string(psz));
        ++n;
    }
    return n;
}

const char* BuildVersion(char (&achBuf)[128], const char* pszPrefix) {
    char achDate[32] = {};
    // The compile date is copied through a bounded buffer, then appended to the prefix; anything
    // beyond 127 characters is cut off.
    snprintf(achDate, sizeof achDate, "%s", __DATE__);
    snprintf(achBuf, sizeof achBuf, "%s%s", pszPrefix, achDate);
    return achBuf;
}

}  // namespace

// ---- registration -------------------------------------------------------------------------

const TPelmoCommand* GetPelmoCommands(size_t* pnCount) {
    // The count is optional; a null pnCount still returns the table.
    if (pnCount != nullptr) *pnCount = sizeof kCommands / sizeof kCommands[0];
    return kCommands;
}

void RegPelmoDebugCommands() {
    auto reg = HUX_BOUND(HuxRegCommand);
    // When the console's registration call is not bound, nothing is registered, including the
    // shell functions and RegNmsShellFunctions below.
    if (reg == nullptr) return;
    // Every table handler has Adapt's ten-argument signature and is passed through as an untyped
    // pointer.
    for (const TPelmoCommand& c : kCommands) reg(c.pszName, reinterpret_cast<void*>(c.pfHandler), c.pszHelp);
    // The shell functions are declared with their own parameters: the console calls each
    // through its own type.
    hux_bind::reg_command("prtaddrbook", &prtaddrbook, "prtaddrbook(session): the session's address book");
    hux_bind::reg_command("listmcucfg", &listmcucfg, "listmcucfg(session): the session's MCU configuration");
    hux_bind::reg_command("listvcsstatus", &listvcsstatus, "listvcsstatus(session): the session's VCS status");
    hux_bind::reg_command("pvelkbpfmlmt", &pvelkbpfmlmt, "pvelkbpfmlmt(): print performance limit messages");
    hux_bind::reg_command("npvelkbpfmlmt", &npvelkbpfmlmt, "npvelkbpfmlmt(): stop printing performance limit messages");
    hux_bind::reg_command("ptvwmsgbody", &ptvwmsgbody, "ptvwmsgbody(): print TV wall message bodies");
    hux_bind::reg_command("pntvwmsgbody", &pntvwmsgbody, "pntvwmsgbody(): stop printing TV wall message bodies");
    hux_bind::reg_command("showmtvmpstatus", &showmtvmpstatus, "showmtvmpstatus()");
    hux_bind::reg_command("setmcsver", &setmcsver, "setmcsver(version): the MCS version");
    hux_bind::reg_command("listregmsg", &listregmsg, "listregmsg(): the message map");
    hux_bind::reg_command("listregstruct", &listregstruct, "listregstruct(): the structure map");
    hux_bind::reg_command("addmsg", &addmsg, "addmsg(name, ...): messages into the print table");
    hux_bind::reg_command("delmsg", &delmsg, "delmsg(name, ...): messages out of the print table");
    hux_bind::reg_command("pmsg", &pmsg, "pmsg(name, ...): print only these messages");
    hux_bind::reg_command("npmsg", &npmsg, "npmsg(): print every message again");
    hux_bind::reg_command("addstruct", &addstruct, "addstruct(name, ...): structures into the print table");
    hux_bind::reg_command("delstruct", &delstruct, "delstruct(name, ...): structures out of the print table");
    hux_bind::reg_command("pstruct", &pstruct, "pstruct(name, ...): print only these structures");
    hux_bind::reg_command("npstruct", &npstruct, "npstruct(): print every structure again");
    hux_bind::reg_command("printhelp", &printhelp, "printhelp(): the print commands");
    RegNmsShellFunctions();
}

// ---- listings ---------------------------------------------------------------------------------

void CDebugOut::ListAllSession() {
    Out("Print All Current Connected MCU(s)\n");
    if (g_ptCtrlData == nullptr) return;
    // One heap record is reused for every session and reset before each GetMcu, so fields of a
    // previous session cannot show in the next one.
    auto ptMcu = std::make_unique<tagMcuExt>();
    for (int i = 0; i < MAX_MCU_SESSION; ++i) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        if (s.GetInsId() == 0) continue;
        Out("Session index: %d: Instance ID: %d\n", i, s.GetInsId());
        *ptMcu = tagMcuExt();
        s.GetMcu(ptMcu.get());
        ptMcu->Print();
    }
}

void CDebugOut::ListSession(int nSession) {
    // A bad index falls back to the full session list, and the remembered index is left unchanged.
    if (g_ptCtrlData == nullptr || nSession < 0 || nSession >= MAX_MCU_SESSION) {
        ListAllSession();
        return;
    }
    s_nSessionIndex = nSession;
    Out("Print Session %d: \n", nSession);
    g_ptCtrlData->m_acMcuSession[nSession].PrintInfo();
}

void CDebugOut::ListAllConf(int nSession) {
    ForRunningConf(nSession, [](int i, const CConf& c) {
        Out("ConfIdx=%d,\t%s\nCConfId: ", i, c.m_tConfInfo.m_achConfName);
        // The hex id goes to StaticLog while the rest of the line goes to the console.
        StaticLog("%s\n", ConfIdHex(c.m_tConfInfo.m_cConfId).c_str());
        Out("\nconferences serial no.:%d\n", c.m_dwSerial);
    });
}

void CDebugOut::ListVcsStatus(int nSession) {
    ForRunningConf(nSession, [](int i, const CConf& c) {
        Out("=================================================\n");
        Out("ConfIdx=%d,\tConfName = %s\nCConfId: ", i, c.m_tConfInfo.m_achConfName);
        StaticLog("%s\n", ConfIdHex(c.m_tConfInfo.m_cConfId).c_str());
        Out("\nconferences serial no.:%d\n", c.m_dwSerial);
        c.PrintBasicVcsStatus();
        Out("=================================================\n");
    });
}

void CDebugOut::ListConfInfo(int nConf, int nSession) {
    WithConf(nConf, nSession, [](CConf& c) {
        Out("conference serial no.:%d\n", c.m_dwSerial);
        c.m_tConfInfo.Print();
        Out("m_byLockBySelf = %d\n", c.m_byLocked != 0 ? 1 : 0);
        Out("m_dwLockMcsIP = %s\n", CCallAddr::GetIpStr(c.GetLockMcsIp()));
        // The name is printed with a bounded length, since the field need not hold a terminator.
        Out("m_abyLockUserName = %.*s\n", static_cast<int>(strnlen(c.m_achLockUserName, sizeof c.m_achLockUserName)),
            c.m_achLockUserName);
        Out("m_tRecEqp, EqpId = %d\n", c.m_tRecEqp.GetEqpId());
        Out("m_tPlayEqp, EqpId = %d\n", c.m_tPlayEqp.GetEqpId());
        Out("\n");
    });
}

void CDebugOut::ListMcuTable(int nConf, int nSession) {
    WithConf(nConf, nSession, [](CConf& c) {
        Out("%s", kDashLine62);
        Out("LocalMcu\n");
        IMtItem* pcLocal = c.GetIMcu(LOCAL_MCUIDX);
        // Without a local MCU node only the empty frame prints and the other MCUs are not
        // searched.
        if (pcLocal == nullptr) {
            Out("\n");
            Out("%s", kDashLine62);
            return;
        }
        McuLine(pcLocal, LOCAL_MCUIDX);
        Out("OtherMcu\n");
        // Walks m_nMcuNum visible positions; positions the lookup does not resolve are skipped
        // silently.
        for (int i = 0; i < c.m_nMcuNum; ++i) {
            u16 wMcuIdx = INVALID_MCUIDX;
            if (IMtItem* p = c.GetVisableIMcuByIndex(static_cast<u16>(i), wMcuIdx)) McuLine(p, wMcuIdx);
        }
        Out("%s", kDashLine62);
        Out("\n");
    });
}

void CDebugOut::ListConfAllMtInfo(int nConf, int nSession) {
    WithConf(nConf, nSession, [](CConf& c) {
        c.PrintAllMtInfo();
        Out("\n");
    });
}

void CDebugOut::ListMtList(int nMcu, int nConf, int nSession) {
    WithConf(nConf, nSession, [nMcu](CConf& c) {
        // The index is narrowed to u16, so -1 looks up 65535.
        IMtItem* pcNode = c.GetIMcu(static_cast<u16>(nMcu));
        if (pcNode == nullptr) {
            Out("no such mcu idx=%d \n", nMcu);
            return;
        }
        Out("%s", kDashLine62);
        const u16 wMcuIdx = static_cast<u16>(nMcu);
        if (pcNode->GetItemCount() > 0) {
            GroupLine(pcNode, wMcuIdx);
            // Only direct children are printed, each as a group or terminal line; their own
            // children are not walked.
            for (unsigned int i = 0; i < pcNode->GetItemCount(); ++i) {
                if (IMtItem* pcChild = pcNode->GetItemByIndex(i)) NodeLine(pcChild, wMcuIdx);
            }
        } else {
            MtLine(pcNode, wMcuIdx);
        }
        Out("%s", kDashLine62);
        Out("\n");
    });
}

void CDebugOut::ListMtInfo(int nMt, int nMcu, int nConf, int nSession) {
    WithConf(nConf, nSession, [nMt, nMcu](CConf& c) {
        IMtItem* pcNode = c.GetIMcu(static_cast<u16>(nMcu));
        if (pcNode == nullptr) {
            Out("no such mcu idx=%d \n", nMcu);
            return;
        }
        Out("%s", kDashLine62);
        IMtItem* pcFound = nullptr;
        // Stops at the first child whose record carries the requested terminal id; children
        // without a record are skipped.
        for (unsigned int i = 0; i < pcNode->GetItemCount() && pcFound == nullptr; ++i) {
            IMtItem* pcChild = pcNode->GetItemByIndex(i);
            CMt* p = pcChild != nullptr ? pcChild->GetItemData() : nullptr;
            if (p != nullptr && p->GetMt().GetMtId() == nMt) pcFound = pcChild;
        }
        if (pcFound != nullptr) {
            NodeLine(pcFound, static_cast<u16>(nMcu));
        } else {
            Out("no such mt idx=%d, eqpid=%d \n", nMcu, nMt);
        }
        Out("%s", kDashLine62);
        Out("\n");
    });
}

void CDebugOut::ListAllMonitor(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    // Channels whose source terminal is null are unused and skipped.
    for (u8 i = 0; i < kMonitorChannels; ++i) {
        const TMt& t = pcSession->GetMonitorParam(i)->m_tSrcMt;
        if (t.IsNull()) continue;
        Out("Channel = %d, McuId = %d, MtId = %d, ConfIdx = %d, DriId = %d\n", i, t.GetMcuIdx(), t.GetMtId(),
            t.GetConfIdx(), t.GetDirId());
    }
}

void CDebugOut::ListMonitor(int nChannel, int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    // A channel outside 0..kMonitorChannels-1 returns with no output.
    if (pcSession == nullptr || nChannel < 0 || nChannel >= kMonitorChannels) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    const tagMonitorParam& m = *pcSession->GetMonitorParam(static_cast<u8>(nChannel));
    if (m.m_tSrcMt.IsNull()) {
        Out("null");
        return;
    }
    auto mt = [](const char* pszLead, const TMt& t) {
        Out("%sMcuId = %d, MtId = %d, ConfIdx = %d, DriId = %d\n", pszLead, t.GetMcuIdx(), t.GetMtId(),
            t.GetConfIdx(), t.GetDirId());
    };
    // Keys are secrets: the listing shows that one is set, never its bytes.
    auto key = [](const TMediaEncrypt& e) { return e.m_dwKeyLen.Get() != 0 ? "******" : ""; };
    mt("", m.m_tSrcMt);
    Out("Mode = %d\n", m.m_byMode);
    // Mode 1 or 3 prints the video block, mode 2 or 3 the audio block; other modes print only the
    // common lines.
    if (m.m_byMode == 1 || m.m_byMode == 3) {
        mt("VideoMt, ", m.m_tVidSrcMt);
        Out("Media Encrypt mode = %d\n%s\n", m.m_tVidEncrypt.m_byEncryptMode, key(m.m_tVidEncrypt));
        Out("real payload = %d, active payload = %d\n", m.m_tVidPayload.m_byRealPayload,
            m.m_tVidPayload.m_byActivePayload);
    }
    if (m.m_byMode == 2 || m.m_byMode == 3) {
        mt("AudioMt, ", m.m_tAudSrcMt);
        Out("Media Encrypt mode = %d\n%s\n", m.m_tAudEncrypt.m_byEncryptMode, key(m.m_tAudEncrypt));
        Out("real payload = %d, active payload = %d\n", m.m_tAudPayload.m_byRealPayload,
            m.m_tAudPayload.m_byActivePayload);
        Out("AAC param:\nSampleFreq = %d, ChnlType = %d, Bitrate = %d, MaxFrameNum = %d\n",
            m.m_tAudAACCap.m_bySampleFreq, m.m_tAudAACCap.m_byChnlType, m.m_tAudAACCap.m_wBitrate.Get(),
            m.m_tAudAACCap.m_byMaxFrameNum);
    }
    Out("Local Ip = %s, Local Port = %d\n", CCallAddr::GetIpStr(m.m_dwLocalIp), m.m_wLocalPort);
    Out("Real = %d, Quiet = %d\n\n", m.m_byAux1, m.m_byAux2);
}

void CDebugOut::ListPeri(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    // The peripheral table is copied by GetPeriTable; a nonzero result means no copy and no
    // output.
    auto pcTable = std::make_unique<CPeriTable>();
    if (pcSession->GetPeriTable(pcTable.get()) == 0) pcTable->PrintInfo();
}

void CDebugOut::ListPeriInfo(int nEqpId, int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    auto pcTable = std::make_unique<CPeriTable>();
    if (pcSession->GetPeriTable(pcTable.get()) != 0) return;
    // The seven peripheral kinds in search order; the captureless lambdas convert to plain
    // function pointers.
    const struct {
        TplArray<TPeriEqpStatus>* pcList;
        void (*pfPrint)(const P&);
    } kKinds[] = {
        {&pcTable->m_cTvWall, &PrintTvWall},
        {&pcTable->m_cRecorder, &PrintRecorder},
        {&pcTable->m_cMixer, &PrintMixer},
        {&pcTable->m_cBas, &PrintAdapter},
        {&pcTable->m_cVmp, [](const P& s) { PrintVmp(s, "Vmper"); }},
        {&pcTable->m_cPrs, &PrintPrs},
        {&pcTable->m_cMTvWall, [](const P& s) { PrintVmp(s, "VmpTvWall"); }},
    };
    for (const auto& kind : kKinds) {
        for (int i = 0; i < kind.pcList->GetCount(); ++i) {
            const P s{reinterpret_cast<const u8*>(&(*kind.pcList)[i])};
            // Byte 3 of each status record is the equipment id; the first match across all kinds
            // is printed and the search ends, so an id repeated in a later kind is never shown,
            // and no match prints nothing.
            if (s.b(3) != nEqpId) continue;
            kind.pfPrint(s);
            return;
        }
    }
}

void CDebugOut::ListAllRec(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    pcSession->GetRecorderMgr()->PrintInfo();
}

void CDebugOut::ListRec(int nIndex, int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    // The index is narrowed to u8, so 256 looks up device 0.
    IRecDvc* pcDvc = pcSession->GetRecorderMgr()->GetRecDvc(static_cast<u8>(nIndex));
    if (pcDvc == nullptr) {
        Out("Invalid Record Device Index!\n");
        return;
    }
    pcDvc->PrintInfo();
}

void CDebugOut::ListAllUser(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    // The application id chooses between the two user tables, each copied into a heap object and
    // printed only when the copy succeeds.
    if (pcSession->GetMcuAppId() == kConsoleApp) {
        auto pc = std::make_unique<CUserManage>();
        if (pcSession->GetUserManage(pc.get()) == 0) pc->PrintInfo();
    } else {
        auto pc = std::make_unique<CVcsUserManage>();
        if (pcSession->GetVcsUserManage(pc.get()) == 0) pc->PrintInfo();
    }
}

void CDebugOut::ListScheduleConf(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    auto pc = std::make_unique<CConfTemSchTable>();
    if (pcSession->GetConfTemSchTable(pc.get()) != 0) return;
    Out("All scheduled conferences\n");
    // Schedules and templates come from the same table; only the argument to PrintInfo differs.
    pc->PrintInfo(0);
}

void CDebugOut::ListConfTemplate(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    auto pc = std::make_unique<CConfTemSchTable>();
    if (pcSession->GetConfTemSchTable(pc.get()) != 0) return;
    Out("All conference templates\n");
    pc->PrintInfo(2);
}

void CDebugOut::ListAllBoard(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    CMcuCfg& cfg = *pcSession->GetMcuCfg();
    Out("Board Count %d\n\n\n", cfg.m_cBrdCfg.GetCount());
    for (int i = 0; i < cfg.m_cBrdCfg.GetCount(); ++i) {
        Out("Board %d\n", i);
        cfg.m_cBrdCfg[i].Print();
        Out("\n\n\n");
    }
    // Reads a recorder or HD adapter config as raw bytes: a 16-byte name at 0, big-endian ports at
    // 16 and 18, ids at 20 and 21, type at 23, address at 29.
    auto eqp = [](const u8* p, bool bType) {
        const P s{p};
        // Without bType the format has one conversion fewer and the trailing type argument is
        // unused, which printf allows.
        const char* pszFormat = bType ? "\nRec:%s\nEqpId:%d, SwitchBrd:%d, McuPort:%d, RecPort:%d, RecIp:0x%x, Type.%d\n"
                                      : "\nRec:%s\nEqpId:%d, SwitchBrd:%d, McuPort:%d, RecPort:%d, RecIp:0x%x\n";
        StaticLog(pszFormat, s.Text(0, 16).c_str(), s.b(20), s.b(21), s.be16(16), s.be16(18), s.be32(29), s.b(23));
    };
    Out("Recorder Count %d\n\n\n", cfg.m_cRecCfg.GetCount());
    for (int i = 0; i < cfg.m_cRecCfg.GetCount(); ++i) {
        Out("Recorder %d\n", i);
        eqp(reinterpret_cast<const u8*>(&cfg.m_cRecCfg[i]), false);
        Out("\n\n\n");
    }
    Out("HDBas Count %d\n\n\n", cfg.m_cHDBasCfg.GetCount());
    for (int i = 0; i < cfg.m_cHDBasCfg.GetCount(); ++i) {
        eqp(reinterpret_cast<const u8*>(&cfg.m_cHDBasCfg[i]), true);
        Out("\n\n\n");
    }
}

void CDebugOut::PrtAddrBook(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    auto pc = std::make_unique<CMcuAddrBook>();
    if (pcSession->GetAddrBook(pc.get()) == 0) pc->PrintInfo();
}

void CDebugOut::ListMcuCfg(int nSession) {
    CMcuSession* pcSession = SelectSession(nSession);
    if (pcSession == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(pcSession->m_tDataLock);
    pcSession->GetMcuCfg()->PrintInfo();
}

// ---- exported functions -------------------------------------------------------------------

extern "C" {

const char* GetBuildVersion() {
    static char s_achVer[128];
    static std::once_flag s_once;
    // call_once makes the first call fill the buffer exactly once even when threads race; the
    // static buffer keeps the returned pointer valid.
    std::call_once(s_once, [] { BuildVersion(s_achVer, "4.7.3.1.0."); });
    return s_achVer;
}

const char* GetMcuBuildVersion() {
    static char s_achVer[128];
    static std::once_flag s_once;
    std::call_once(s_once, [] { BuildVersion(s_achVer, "4.7.3.1.0."); });
    return s_achVer;
}

const char* GetMtBuildVersion() {
    static char s_achVer[128];
    static std::once_flag s_once;
    std::call_once(s_once, [] { BuildVersion(s_achVer, "1.1.3.0.0."); });
    return s_achVer;
}

void prtaddrbook(int nSession) { CDebugOut::PrtAddrBook(nSession); }
void listmcucfg(int nSession) { CDebugOut::ListMcuCfg(nSession); }
void listvcsstatus(int nSession) { CDebugOut::ListVcsStatus(nSession); }
void pvelkbpfmlmt() { g_bPrintPfmMsg.store(1); }
void npvelkbpfmlmt() { g_bPrintPfmMsg.store(0); }
void ptvwmsgbody() { CMcuSession::s_bPrtTvwMsgBody.store(1); }
void pntvwmsgbody() { CMcuSession::s_bPrtTvwMsgBody.store(0); }
void showmtvmpstatus() {}
// The version is narrowed to u16.
void setmcsver(int nVersion) { g_nMcsVer = static_cast<u16>(nVersion); }
void listregmsg() { CMsgMap::ListMsgMap(); }
void listregstruct() { CStructMap::ListStructMap(); }

// Ten name parameters match the shell's ten arguments; ForEachName decides how many are real
// names.
#define PELMO_NAMES p0, p1, p2, p3, p4, p5, p6, p7, p8, p9
#define PELMO_NAME_PARAMS                                                                                  \
    const char *p0, const char *p1, const char *p2, const char *p3, const char *p4, const char *p5, \
        const char *p6, const char *p7, const char *p8, const char *p9

void addmsg(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    if (ForEachName(apsz, [](const std::string& s) { CMsgMap::AddMsg(s); }) == 0) {
        Out("Please add the name of the event  behind addevent.\n");
    }
}

void delmsg(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    if (ForEachName(apsz, [](const std::string& s) { CMsgMap::DelMsg(s); }) == 0) {
        Out("Please add the name of the event behind delevent.\n");
    }
}

void pmsg(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    auto each = [](const std::string& s) {
        // Assign mode is switched on only when SetMsgFlag accepts a name, so a call with only
        // unknown names leaves it as it was.
        if (CMsgMap::SetMsgFlag(s, true)) CMsgMap::SetAssignMsgFlag(true);
    };
    if (ForEachName(apsz, each) == 0) Out("Please add the name of the event you will print behind pmsg.\n");
}

// Turning assign mode off brings back printing of every message; the per-message flags are left as
// they are.
void npmsg() { CMsgMap::SetAssignMsgFlag(false); }

void addstruct(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    if (ForEachName(apsz, [](const std::string& s) { CStructMap::AddStruct(s); }) == 0) {
        Out("Please add the name of the struct behind addstruct.\n");
    }
}

void delstruct(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    if (ForEachName(apsz, [](const std::string& s) { CStructMap::DelStruct(s); }) == 0) {
        Out("Please add the name of the struct behind delstruct.\n");
    }
}

void pstruct(PELMO_NAME_PARAMS) {
    const char* const apsz[10] = {PELMO_NAMES};
    auto each = [](const std::string& s) {
        // As with pmsg, structure assign mode turns on only after a name is accepted.
        if (CStructMap::SetStructFlag(s, true)) CStructMap::SetAssignStructFlag(true);
    };
    if (ForEachName(apsz, each) == 0) Out("Please add the name of the structure you will print behind pstruct.\n");
}

void npstruct() { CStructMap::SetAssignStructFlag(false); }

void printhelp() { PrintLines(pelmo_gbk::kGbkPrintHelpMenu); }

#undef PELMO_NAMES
#undef PELMO_NAME_PARAMS

}  // extern "C"
