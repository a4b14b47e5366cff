// The print initialiser and the message and structure registries.
#include "control/diagnostics/pelmo_print.h"

#include <ctype.h>
#include <stdint.h>

#include <mutex>

#include "control/diagnostics/msg_print.h"
#include "control/diagnostics/pelmohelp_texts.h"
#include "control/model/model_print.h"
#include "hux/include/hux_bind.h"

// Message registry: upper-cased name mapped to its print flag. std::map keeps the names sorted,
// and ListMsgMap numbers them in that order.
std::map<std::string, bool> CMsgMap::s_mapMsg;
// Assign mode for messages; it starts off, so every message body prints until it is switched on.
bool CMsgMap::s_bAssignMsg = false;
// Structure registry, keyed by the name exactly as given, so "TMt" and "tmt" would be two separate
// entries.
std::map<std::string, bool> CStructMap::s_mapStruct;
bool CStructMap::s_bAssignStruct = false;
// Nonzero once InitPrint has run; QuitPrint sets it back to 0.
int CPelmoPrint::s_bInited = 0;

// The registries and the record printers by the body printer's structure rows (defined
// with the printers).
const TPrintDiagOps& PelmoPrintOps();

namespace {

using LogSetPortFn = void (*)(uint16_t, uint16_t);
using LogInitFn = uint16_t (*)(const char*);
using LogEnableModFn = void (*)(uint16_t);
using LogQuitFn = void (*)();

// The log socket may bind this one port only.
constexpr uint16_t kLogPort = 7505;
// Passed to logsetport together with kLogPort as the range of ports the log socket may use.
constexpr uint16_t kLogPortCount = 1;
constexpr uint16_t kLogModule = 141;
constexpr const char kLogCfgPath[] = "C:\\zavlog.txt";

// The lock is recursive, so a locked registry method can call another locked one on the same
// thread without deadlock, as SetAssignMsgFlag does when it calls SetAllFalse.
typedef std::lock_guard<std::recursive_mutex> TGuard;

std::string Upper(const std::string& str) {
    std::string out(str);
    // Each char goes through unsigned char first, because passing a negative char value to toupper
    // is undefined behaviour.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// InitMsgMap seeds these names into the message registry, each with its flag off.
const char* const kMsgNames[] = {
    "MCU_MCS_CONFINFO_NOTIF",     "MCS_MCU_ADDMT_REQ",          "MCU_MCS_STARTPLAY_NOTIF",
    "MCU_MCS_MTLIST_NOTIF",       "MCU_MCS_CONFALLMTINFO_NOTIF", "MCU_MCS_CONFEXTINFO_NOTIF",
    "MCU_MCS_POLLSTATE_NOTIF",    "MCU_MCS_TWPOLLSTATE_NOTIF",   "MCU_MCS_MIXPARAM_NOTIF",
    "MCU_MCS_CALLMTFAILURE_NOTIF", "MCU_MCS_MTSTATUS_NOTIF",     "MCU_MCS_ALLMTSTATUS_NOTIF",
    "MCU_MCS_MTALIAS_NOTIF",      "MCU_MCS_ALLMTALIAS_NOTIF",    "MCU_MCS_VMPPOLLSTATE_NOTIF",
};

// InitStructMap seeds these names into the structure registry; later lookups must use the same
// case as written here.
const char* const kStructNames[] = {
    "TMcu",           "TMt",           "TConfInfo",       "TAddMtInfo",      "TMtExt",
    "TMtPollParam",   "TTvWallPollParam", "TMtAlias",     "TVmpPollParam",   "TSwitchInfo",
    "TMediaEncrypt",  "TDoublePayload", "TTransportAddr", "TAudAACCap",      "TConfAllMcuInfo",
    "TConfMtInfo",    "TVideoStreamCap", "TAudioTypeDesc", "TDurationDate",  "TVmpChnnlMember",
};

// A name's flag, or the registry's "does not exist" line and false.
bool FlagOf(const std::map<std::string, bool>& map, const std::string& strKey, const std::string& strShown,
            const char* pszWhat) {
    // strKey is the stored form (upper-cased for messages), while strShown is the caller's own
    // spelling, used only in the console line.
    auto it = map.find(strKey);
    if (it == map.end()) {
        ModelConsolePrintf("%s does not exist %s map!\n", strShown.c_str(), pszWhat);
        return false;
    }
    // A caller cannot tell an unknown name from a name whose flag is off: both give false, and
    // only the unknown name prints a line.
    return it->second;
}

bool SetFlagOf(std::map<std::string, bool>& map, const std::string& strKey, const std::string& strShown,
               const char* pszWhat, bool bFlag) {
    auto it = map.find(strKey);
    if (it == map.end()) {
        ModelConsolePrintf("%s does not exist %s map!\n", strShown.c_str(), pszWhat);
        return false;
    }
    // Only an existing entry changes; an unknown name is never added here, which is left to AddMsg
    // and AddStruct.
    it->second = bFlag;
    return true;
}

void ListMap(const std::map<std::string, bool>& map, const char* pszEmpty, const char* pszHead, const char* pszName,
             const char* pszRow) {
    if (map.empty()) {
        ModelConsolePrintf("%s", pszEmpty);
        return;
    }
    // The header format takes three %s: the serial-number label, the name-column label given by
    // the caller, and the flag label.
    ModelConsolePrintf(pszHead, pelmo_gbk::kGbkSerialNo, pszName, pelmo_gbk::kGbkPrintFlag);
    int nRow = 0;
    // Rows are numbered from 1 in the map's sorted key order; a registry holding "B" and "A" lists
    // 1 A, then 2 B.
    for (const auto& [name, flag] : map) ModelConsolePrintf(pszRow, ++nRow, name.c_str(), flag ? "true" : "false");
}

// Installed when the library is loaded, so bodies print through the real registries.
struct TInstallAtLoad {
    // Runs during static initialisation of this library. PelmoPrintOps builds its table on first
    // call, so this does not depend on the static-init order of other files.
    TInstallAtLoad() { CPelmoPrint::InstallPrintOps(); }
} g_tInstallAtLoad;

}  // namespace

// --- CMsgMap ---------------------------------------------------------------------------

void CMsgMap::AddMsg(const std::string& strName) {
    // An empty name is ignored instead of being stored as a key.
    if (strName.empty()) return;
    TGuard guard(CPrint::GetLock());
    // Adding a name that is already present resets its flag to false rather than keeping the old
    // value.
    s_mapMsg[Upper(strName)] = false;
}

void CMsgMap::DelMsg(const std::string& strName) {
    TGuard guard(CPrint::GetLock());
    // Erasing an unknown name does nothing and prints nothing, unlike SetMsgFlag.
    s_mapMsg.erase(Upper(strName));
}

bool CMsgMap::SetMsgFlag(const std::string& strName, bool bFlag) {
    TGuard guard(CPrint::GetLock());
    // The name is upper-cased for the lookup, so "mcu_mcs_mtlist_notif" finds
    // MCU_MCS_MTLIST_NOTIF; a miss reports the name as the caller typed it.
    return SetFlagOf(s_mapMsg, Upper(strName), strName, "msg", bFlag);
}

bool CMsgMap::GetMsgFlag(const std::string& strName) {
    TGuard guard(CPrint::GetLock());
    return FlagOf(s_mapMsg, Upper(strName), strName, "msg");
}

void CMsgMap::SetAllFalse() {
    TGuard guard(CPrint::GetLock());
    for (auto& entry : s_mapMsg) entry.second = false;
}

void CMsgMap::SetAssignMsgFlag(bool bFlag) {
    TGuard guard(CPrint::GetLock());
    s_bAssignMsg = bFlag;
    // Leaving assign mode clears every flag, so switching it on again starts with nothing
    // selected.
    if (!bFlag) SetAllFalse();
}

bool CMsgMap::GetAssignMsgFlag() {
    TGuard guard(CPrint::GetLock());
    return s_bAssignMsg;
}

void CMsgMap::ClearMsgMap() {
    TGuard guard(CPrint::GetLock());
    s_mapMsg.clear();
}

void CMsgMap::ListMsgMap() {
    TGuard guard(CPrint::GetLock());
    // Message names get a wider name column than structure names do.
    ListMap(s_mapMsg, "Msgmap is empty!\n", "%-5s     %-35s%-10s\n", pelmo_gbk::kGbkMsgName, "%-5d%-40s%-10s\n");
}

std::map<std::string, bool> CMsgMap::Snapshot() {
    TGuard guard(CPrint::GetLock());
    // The copy is made while the lock is held, so later registry edits do not change what the
    // caller received.
    return s_mapMsg;
}

// --- CStructMap ------------------------------------------------------------------------

void CStructMap::AddStruct(const std::string& strName) {
    if (strName.empty()) return;
    TGuard guard(CPrint::GetLock());
    // Unlike AddMsg, the name is stored exactly as given, not upper-cased.
    s_mapStruct[strName] = false;
}

void CStructMap::DelStruct(const std::string& strName) {
    TGuard guard(CPrint::GetLock());
    s_mapStruct.erase(strName);
}

bool CStructMap::SetStructFlag(const std::string& strName, bool bFlag) {
    TGuard guard(CPrint::GetLock());
    // The same string serves as the key and as the shown name, since structure names are not
    // case-folded.
    return SetFlagOf(s_mapStruct, strName, strName, "struct", bFlag);
}

bool CStructMap::GetStructFlag(const std::string& strName) {
    TGuard guard(CPrint::GetLock());
    return FlagOf(s_mapStruct, strName, strName, "struct");
}

void CStructMap::SetAllFalse() {
    TGuard guard(CPrint::GetLock());
    for (auto& entry : s_mapStruct) entry.second = false;
}

void CStructMap::SetAssignStructFlag(bool bFlag) {
    TGuard guard(CPrint::GetLock());
    s_bAssignStruct = bFlag;
    if (!bFlag) SetAllFalse();
}

bool CStructMap::GetAssignStructFlag() {
    TGuard guard(CPrint::GetLock());
    return s_bAssignStruct;
}

void CStructMap::ClearStructMap() {
    TGuard guard(CPrint::GetLock());
    s_mapStruct.clear();
}

void CStructMap::ListStructMap() {
    TGuard guard(CPrint::GetLock());
    ListMap(s_mapStruct, "structmap is empty!\n", "%-5s  %-20s%-10s\n", pelmo_gbk::kGbkStructName,
            "%-5d%-25s%-10s\n");
}

std::map<std::string, bool> CStructMap::Snapshot() {
    TGuard guard(CPrint::GetLock());
    return s_mapStruct;
}

// --- CPelmoPrint -------------------------------------------------------------------------

void CPelmoPrint::InitMsgMap() {
    // Names are added through CPrint's AddMsg entry point rather than by calling CMsgMap directly.
    for (const char* psz : kMsgNames) CPrint::AddMsg(psz);
}

void CPelmoPrint::InitStructMap() {
    for (const char* psz : kStructNames) CPrint::AddStruct(psz);
}

// Points the body printer at the table that PelmoPrintOps builds; a second call installs the same
// table again.
void CPelmoPrint::InstallPrintOps() { CPrint::SetDiagOps(&PelmoPrintOps()); }

void CPelmoPrint::InitPrint() {
    // Any nonzero value skips all of the work, including seeding the registries again.
    if (s_bInited != 0) return;
    InitMsgMap();
    InitStructMap();
    // Each log entry point is looked up by name and called only when it is found; a missing
    // logsetport or logenablemod is skipped without a message.
    if (auto setport = HUX_BOUND_AS(LogSetPortFn, "logsetport")) setport(kLogPort, kLogPortCount);
    u16 wResult = 0;
    auto init = HUX_BOUND_AS(LogInitFn, "LogInit");
    // Without the log library in the process nothing could start: reported like a failed start.
    wResult = init != nullptr ? init(kLogCfgPath) : 1;
    // The module is enabled whatever LogInit returned.
    if (auto enable = HUX_BOUND_AS(LogEnableModFn, "logenablemod")) enable(kLogModule);
    if (wResult != 0) ModelConsolePrintf("ZavLog Init failed, err is %d\n", wResult);
    s_bInited = 1;
}

void CPelmoPrint::QuitPrint() {
    // Cleared before LogQuit is called, so InitPrint can run again afterwards; the registries are
    // not emptied here.
    s_bInited = 0;
    if (auto quit = HUX_BOUND_AS(LogQuitFn, "LogQuit")) quit();
}
