// Configuration of the log library: the keys of its INI section, the program name,
// the directory helpers and the library's own debug threshold.
#include "loglib/source/log_configure.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "loglib/include/zavlog.h"
#include "props/telk.h"
#include "props/zsafe_file.h"

namespace {

// Loopback is the server address whenever the LogServerIp key is missing, unreadable or shorter
// than four characters.
constexpr const char* kDefaultServerIp = "127.0.0.1";
constexpr const char* kDefaultFileName = "zavlog.txt";
constexpr const char* kDefaultWorkDir = "/usr/zavlog/log/";
constexpr int kDefaultFlushSpanSec = 30;
constexpr int kDefaultSpySpanMs = 1000;
constexpr int kDefaultFileNum = 20;
// Total size of all log files together, in KiB. GetPerFileSize divides it by the file count, so
// the defaults give 40960 × 1024 / 20 = 2097152 bytes per file.
constexpr int kDefaultCapacityKiB = 40960;
// Longest directory text CreateDir accepts; CopyConfigFile sizes its directory buffer from it.
constexpr int kMaxDirText = 128;
constexpr mode_t kDirMode = 0775;   // every directory the library makes
constexpr mode_t kFileMode = 0644;  // the configuration file it makes

// Threshold for LogDebug: a message passes when its level is at most this value, so the starting 2
// lets levels 1 and 2 through; logdbg changes it within 1..4.
std::atomic<s32> s_nLogDebugLevel{2};

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

// Copies a text into a fixed buffer; false when it does not fit.
bool CopyText(char* pszOut, size_t nSize, const char* pszText) {
    size_t n = strlen(pszText);
    // On a text too long the output is left untouched, so callers that ignore the result keep the
    // previous content.
    if (n >= nSize) return false;
    memcpy(pszOut, pszText, n + 1);
    return true;
}

// Keys go back into the file through the properties library, which edits a file behind a
// link in place of the link: right before each write the path must still be a plain file
// of one name (or be missing, which the properties library then creates without following
// a link).
bool MayWriteKeys(const char* pszPath) {
    int fd = ZSafeOpen(pszPath, O_WRONLY, 0);
    // A missing file may be written. Any other failure, such as a refused link or no write
    // permission, stops the write. The open neither creates nor truncates, so the check itself
    // changes nothing.
    if (fd < 0) return errno == ENOENT;
    close(fd);
    return true;
}

}  // namespace

CLogCfgMgr* CLogCfgMgr::Instance() {
    static CLogCfgMgr* s_pcInstance = new CLogCfgMgr;  // never destroyed: used until the process ends
    return s_pcInstance;
}

u16 CLogCfgMgr::Init(const char* pszCfgPath, const char* pszSection, BOOL32 bServer) {
    // The server first moves its shipped file into the default place. CopyConfigFile removes the
    // source after a full copy, so later starts find no source and skip this.
    if (bServer) CopyConfigFile(LOG_SERVER_SRC_CFG, LOG_DEFAULT_CFG_PATH);
    if (pszCfgPath == nullptr) pszCfgPath = LOG_DEFAULT_CFG_PATH;
    int nLength = static_cast<int>(strlen(pszCfgPath));
    // The path must fit m_achCfgPath with its terminator: at most 127 characters.
    if (nLength > kPathSize - 1) {
        printf("CLogCfgMgr::Init, the length of CfgPath( = %d) is too long\n", nLength);
        return LOG_CFG_TOO_LONG;
    }
    // A null section is reported with the same code as a long one.
    if (pszSection == nullptr || strlen(pszSection) > static_cast<size_t>(kPathSize - 1)) return LOG_CFG_TOO_LONG;

    char achDir[kPathSize + 2];
    // Missing parent directories are made first so the create below can succeed; achDir's 130
    // bytes hold any directory of the 129-character paths GetDirPath accepts.
    if (GetDirPath(pszCfgPath, achDir, sizeof achDir)) CreateDir(achDir);
    // Open without truncating: a file we may not read must not lose its content. A link at
    // the path, or anything but a plain file of one name, is refused as a failed open: the
    // library writes keys back into this file.
    int fd = ZSafeOpen(pszCfgPath, O_RDONLY, 0);
    // ELOOP and EPERM mark a refused link and are not retried; other failures, such as a missing
    // file, try to create it.
    if (fd < 0 && errno != ELOOP && errno != EPERM) fd = ZSafeOpen(pszCfgPath, O_WRONLY | O_CREAT, kFileMode);
    if (fd < 0) {
        printf("Cann't open and create config file(%s), error is %d\n", pszCfgPath, errno);
        return LOG_CFG_NO_FILE;
    }
    close(fd);

    std::lock_guard<std::mutex> guard(m_tLock);
    // The terminator comes along; the length was checked above. Until this line Where answers
    // false, so every key accessor gives its unconfigured result.
    memcpy(m_achCfgPath, pszCfgPath, static_cast<size_t>(nLength) + 1);
    CopyText(m_achSection, sizeof m_achSection, pszSection);
    return LOG_CFG_OK;
}

// Whole buffers of kPathSize bytes are copied, so callers must pass buffers of that size. Taking
// the pair under the lock lets callers do their file work unlocked with a path and section that
// belong together.
bool CLogCfgMgr::Where(char* pszPath, char* pszSection) {
    std::lock_guard<std::mutex> guard(m_tLock);
    if (m_achCfgPath[0] == '\0') return false;
    memcpy(pszPath, m_achCfgPath, kPathSize);
    memcpy(pszSection, m_achSection, kPathSize);
    return true;
}

bool CLogCfgMgr::ReadInt(const char* pszKey, int nDefault, int* pnValue, bool* pbConfigured) {
    char achPath[kPathSize], achSection[kPathSize];
    *pnValue = nDefault;
    bool bConfigured = Where(achPath, achSection);
    if (pbConfigured) *pbConfigured = bConfigured;
    if (!bConfigured) return false;
    // Answers false also when the properties library reports a failure.
    return GetRegKeyInt(achPath, achSection, pszKey, nDefault, pnValue) != 0;
}

BOOL32 CLogCfgMgr::WriteInt(const char* pszKey, int nValue) {
    char achPath[kPathSize], achSection[kPathSize];
    if (!Where(achPath, achSection) || !MayWriteKeys(achPath)) return FALSE;
    return SetRegKeyInt(achPath, achSection, pszKey, nValue) ? TRUE : FALSE;
}

BOOL32 CLogCfgMgr::WriteText(const char* pszKey, const char* pszValue) {
    char achPath[kPathSize], achSection[kPathSize];
    // An empty or null value is refused, so these setters cannot clear a key.
    if (pszValue == nullptr || pszValue[0] == '\0' || !Where(achPath, achSection) || !MayWriteKeys(achPath)) return FALSE;
    return SetRegKeyString(achPath, achSection, pszKey, pszValue) ? TRUE : FALSE;
}

BOOL32 CLogCfgMgr::ReadBool(const char* pszKey) {
    int nValue = 1;
    // No configuration or a missing key reads as on; a stored 0 or negative number reads as off.
    if (!ReadInt(pszKey, 1, &nValue)) return TRUE;
    return nValue > 0 ? TRUE : FALSE;
}

u32 CLogCfgMgr::GetServerIp() {
    // Default in network byte order, the order the socket is given.
    u32 dwIp = inet_addr(kDefaultServerIp);
    char achPath[kPathSize], achSection[kPathSize];
    if (Where(achPath, achSection)) {
        char achIp[32] = "";
        if (!GetRegKeyString(achPath, achSection, "LogServerIp", kDefaultServerIp, achIp, sizeof achIp)) {
            InnerLog("Get Server Ip failed\n");
        } else if (strlen(achIp) >= 4) {
            in_addr tAddr;
            // Text that does not parse as a dotted IPv4 address gives all ones.
            dwIp = inet_pton(AF_INET, achIp, &tAddr) == 1 ? tAddr.s_addr : 0xFFFFFFFFu;
        }
    }
    // Cached for PrintPath.
    std::lock_guard<std::mutex> guard(m_tLock);
    m_dwServerIp = dwIp;
    return dwIp;
}

// dwIp is in network byte order, as GetServerIp gives it; the key stores it as dotted text.
BOOL32 CLogCfgMgr::SetServerIp(u32 dwIp) {
    in_addr tAddr;
    tAddr.s_addr = dwIp;
    char achIp[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &tAddr, achIp, sizeof achIp) == nullptr) return FALSE;
    return WriteText("LogServerIp", achIp);
}

u16 CLogCfgMgr::GetServerPort() {
    // The server always listens on its well-known port; the key is for the server's side.
    std::lock_guard<std::mutex> guard(m_tLock);
    // Cached for PrintPath.
    m_wServerPort = LOG_SERVER_PORT;
    return m_wServerPort;
}

BOOL32 CLogCfgMgr::SetServerPort(u16 wPort) { return WriteInt("LogServerPort", wPort); }

BOOL32 CLogCfgMgr::SetUserName(const char* pszName) { return WriteText("LogUser", pszName); }

s32 CLogCfgMgr::ReadNumber(const char* pszKey, int nDefault, const char* pszMissing, s32 nMin, s32 nMax) {
    int nValue = 0;
    bool bConfigured = false;
    if (!ReadInt(pszKey, nDefault, &nValue, &bConfigured)) {
        // Without configuration this 0 is returned unclamped; with one, a missing key's default is
        // clamped like any read value.
        if (!bConfigured) return 0;
        InnerLog("%s", pszMissing);
        nValue = nDefault;
    }
    return std::clamp(nValue, nMin, nMax);
}

u32 CLogCfgMgr::GetBufferSize() {
    // The printer clamps the size and writes it back; here any number passes.
    return static_cast<u32>(ReadNumber("BufferSize", static_cast<int>(DEFAULT_CLIENT_BUFFER_SIZE),
                                       "GetBufferSize failed\n", INT32_MIN, INT32_MAX));
}

BOOL32 CLogCfgMgr::SetBufferSize(u32 dwSize) { return WriteInt("BufferSize", static_cast<int>(dwSize)); }

// The key holds seconds, the answer milliseconds: 45 gives 45000, 5 clamps to 10000, a missing key
// gives 30000 and no configuration 0.
u32 CLogCfgMgr::GetFlushSpan() {
    return static_cast<u32>(ReadNumber("FlushSpan", kDefaultFlushSpanSec, "GetFlushSpan failed\n", 10, 600)) * 1000u;
}

// Whole seconds are kept: 1500 ms stores 1, which reads back clamped to 10000 ms.
BOOL32 CLogCfgMgr::SetFlushSpan(u32 dwMs) { return WriteInt("FlushSpan", static_cast<int>(dwMs / 1000)); }

u32 CLogCfgMgr::GetSpySpan() {
    // Milliseconds within 500..5000: a stored 200 reads as 500.
    return static_cast<u32>(ReadNumber("SpyTimeSpan", kDefaultSpySpanMs, "GetSpySpan failed\n", 500, 5000));
}

BOOL32 CLogCfgMgr::SetSpySpan(u32 dwMs) { return WriteInt("SpyTimeSpan", static_cast<int>(dwMs)); }

BOOL32 CLogCfgMgr::CanAddTime() { return ReadBool("IsAddTimeHead"); }
BOOL32 CLogCfgMgr::SetAddTime(BOOL32 bAdd) { return WriteBool("IsAddTimeHead", bAdd); }
BOOL32 CLogCfgMgr::CanAddModuleName() { return ReadBool("IsAddModuleName"); }
BOOL32 CLogCfgMgr::SetAddModuleName(BOOL32 bAdd) { return WriteBool("IsAddModuleName", bAdd); }

// The answer points into this object and is refilled by the next call; null without configuration.
const char* CLogCfgMgr::GetLogFileName() {
    char achPath[kPathSize], achSection[kPathSize];
    if (!Where(achPath, achSection)) return nullptr;
    if (!GetRegKeyString(achPath, achSection, "FileName", kDefaultFileName, m_achFileName, sizeof m_achFileName)) {
        InnerLog("GetLogFileName failed\n");
        CopyText(m_achFileName, sizeof m_achFileName, kDefaultFileName);
    }
    return m_achFileName;
}

BOOL32 CLogCfgMgr::SetLogFileName(const char* pszName) { return WriteText("FileName", pszName); }

const char* CLogCfgMgr::GetWorkDir() {
    char achPath[kPathSize], achSection[kPathSize];
    if (!Where(achPath, achSection)) return nullptr;
    char achStored[kTextSize] = "";
    if (!GetRegKeyString(achPath, achSection, "WorkDirectory", kDefaultWorkDir, achStored, sizeof achStored)) {
        InnerLog("GetWorkDir failed\n");
        // On a failed read the default is used and nothing is written back.
        CopyText(m_achWorkDir, sizeof m_achWorkDir, kDefaultWorkDir);
        return m_achWorkDir;
    }
    // Example: "logs//app" becomes "logs/app/"; "a-b" holds a refused character and falls back to
    // the default.
    if (!ProduceDir(achStored, m_achWorkDir, sizeof m_achWorkDir)) {
        CopyText(m_achWorkDir, sizeof m_achWorkDir, kDefaultWorkDir);
    }
    // A text that changed, by normalising or by falling back to the default, is written back so
    // the file holds the directory the library uses.
    if (strcmp(m_achWorkDir, achStored) != 0 && MayWriteKeys(achPath))
        SetRegKeyString(achPath, achSection, "WorkDirectory", m_achWorkDir);
    return m_achWorkDir;
}

BOOL32 CLogCfgMgr::SetWorkDir(const char* pszDir) { return WriteText("WorkDirectory", pszDir); }

s8 CLogCfgMgr::GetMaxFileNum() {
    int nValue = kDefaultFileNum;
    // A missing key or a count below 1 gives 20.
    if (!ReadInt("FileNum", kDefaultFileNum, &nValue) || nValue < 1) nValue = kDefaultFileNum;
    // Only the low byte survives: 300 gives 44, and 200 reads as -56.
    return static_cast<s8>(nValue & 0xFF);
}

BOOL32 CLogCfgMgr::SetMaxFileNum(s8 chNum) { return WriteInt("FileNum", chNum); }

s32 CLogCfgMgr::GetPerFileSize() {
    s8 chNum = GetMaxFileNum();
    // A count that reads as zero or negative in 8 bits gives no per-file size.
    if (chNum <= 0) return 0;
    int nCapacity = kDefaultCapacityKiB;
    s64 qwPerFile;
    if (ReadInt("FileCapacity", kDefaultCapacityKiB, &nCapacity)) {
        // Computed in 64 bits since a large capacity times 1024 does not fit an int. Example:
        // FileCapacity = 1024 and FileNum = 4 give 1048576 / 4 = 262144 bytes.
        s64 qwTotal = static_cast<s64>(nCapacity) * 1024;
        printf("total file cap is %lld\n", static_cast<long long>(qwTotal));
        qwPerFile = qwTotal / chNum;
        printf("per file cap is %lld\n", static_cast<long long>(qwPerFile));
    } else {
        // A missing key still divides by the configured count.
        qwPerFile = static_cast<s64>(kDefaultCapacityKiB) * 1024 / chNum;
    }
    // A negative capacity gives 0.
    return static_cast<s32>(std::clamp<s64>(qwPerFile, 0, INT32_MAX));
}

BOOL32 CLogCfgMgr::SetPerFileSize(u32 dwBytes) {
    // Inverse of GetPerFileSize: 262144 bytes with 4 files stores 262144 × 4 / 1024 = 1024 KiB.
    u32 dwKiB = dwBytes * static_cast<u32>(static_cast<s32>(GetMaxFileNum())) / 1024u;
    return WriteInt("FileCapacity", static_cast<int>(dwKiB));
}

const char* CLogCfgMgr::GetFullLogFileName() {
    // GetWorkDir may write a normalised directory back into the file. Every directory it answers
    // ends in '/', so the two texts join directly.
    const char* pszDir = GetWorkDir();
    const char* pszName = GetLogFileName();
    if (pszDir == nullptr || pszName == nullptr) return nullptr;
    // A joined name that does not fit is refused rather than cut.
    size_t nDir = strlen(pszDir), nName = strlen(pszName);
    // Example: a 100-character directory and a 9-character name need 110 bytes and are refused.
    if (nDir + nName >= sizeof m_achFullName) return nullptr;
    memcpy(m_achFullName, pszDir, nDir);
    memcpy(m_achFullName + nDir, pszName, nName + 1);
    return m_achFullName;
}

const char* CLogCfgMgr::GetUserName() {
    std::lock_guard<std::mutex> guard(m_tLock);
    // Cached after the first success; the lock is held across the file read so only one caller
    // fills it.
    if (m_achUserName[0] != '\0') return m_achUserName;
    char achProc[64];
    snprintf(achProc, sizeof achProc, "/proc/%d/cmdline", static_cast<int>(getpid()));
    printf("[Linux]proc file: %s\n", achProc);
    FILE* pFile = fopen(achProc, "rb");
    if (pFile == nullptr) return nullptr;
    // A program path longer than 126 characters is cut to that length.
    char achLine[127] = "";
    // The arguments are separated by zero bytes: the text up to the first is the program.
    char* pszLine = fgets(achLine, sizeof achLine, pFile);
    fclose(pFile);
    if (pszLine == nullptr) return nullptr;
    printf("user name: %s\n", achLine);
    CopyText(m_achUserName, sizeof m_achUserName, achLine);
    // An empty first argument answers null and caches nothing.
    return m_achUserName[0] != '\0' ? m_achUserName : nullptr;
}

// Values are copied under the lock and logged outside it; address and port are those last cached
// by GetServerIp and GetServerPort, 0 before they run.
void CLogCfgMgr::PrintPath() {
    char achPath[kPathSize];
    u32 dwIp;
    u16 wPort;
    {
        std::lock_guard<std::mutex> guard(m_tLock);
        memcpy(achPath, m_achCfgPath, sizeof achPath);
        dwIp = m_dwServerIp;
        wPort = m_wServerPort;
    }
    InnerLog("The Cfg File Path : %s\n", achPath);
    // ntohl shows the address in reading order: loopback prints as 0x7f000001.
    InnerLog("Server IP: 0x%x@%u\n", ntohl(dwIp), wPort);
}

BOOL32 GetDirPath(const char* pszPath, char* pszDir, size_t nSize) {
    if (pszPath == nullptr) return FALSE;
    size_t nLength = strlen(pszPath);
    if (nLength == 0 || nLength > 129) return FALSE;
    // From the next-to-last character: a trailing separator names no directory of its own.
    for (size_t i = nLength - 1; i-- > 0;) {
        if (IsSeparator(pszPath[i])) {
            // The directory text and its terminator must fit nSize.
            if (i >= nSize) return FALSE;
            memcpy(pszDir, pszPath, i);
            pszDir[i] = '\0';
            return TRUE;
        }
    }
    return FALSE;
}

BOOL32 CreateDir(const char* pszDir) {
    if (pszDir == nullptr || strlen(pszDir) > static_cast<size_t>(kMaxDirText)) return FALSE;
    char achPart[kMaxDirText + 1];
    size_t nLength = strlen(pszDir);
    // Each prefix ending before a separator is made, then the whole text at i == nLength:
    // "/usr/zavlog/conf" makes "/usr", "/usr/zavlog" and "/usr/zavlog/conf". The answer is TRUE
    // whatever ZSafeMkdir returns.
    for (size_t i = 0; i <= nLength; ++i) {
        if (i < nLength && !IsSeparator(pszDir[i])) continue;
        // Skips the empty prefix before a leading '/'.
        if (i == 0) continue;
        memcpy(achPart, pszDir, i);
        achPart[i] = '\0';
        // An existing directory keeps its mode; a new one gets 0775 through its own
        // descriptor, so no link put in its place has another file's mode changed.
        ZSafeMkdir(achPart, kDirMode);
    }
    return TRUE;
}

BOOL32 ProduceDir(const char* pszDir, char* pszOut, size_t nSize) {
    if (pszDir == nullptr || pszDir[0] == '\0') {
        printf("ProduceDir failed for null param!");
        return FALSE;
    }
    size_t nOut = 0;
    for (const char* p = pszDir; *p != '\0'; ++p) {
        char ch = *p;
        bool bPlain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                      ch == '.' || ch == ' ';
        if (IsSeparator(ch)) {
            // A separator right after a written '/' is dropped, so "a//b" becomes "a/b/".
            if (nOut > 0 && pszOut[nOut - 1] == '/') continue;
            ch = '/';
        } else if (!bPlain) {
            printf("ProduceDir(%s) failed, because invalid letter used for file name\n", pszDir);
            InnerLog("ProduceDir(%s) failed, because invalid letter used for file name\n", pszDir);
            return FALSE;
        }
        // Example: with nSize 256 at most 254 characters pass, leaving room for the final '/' and
        // the terminator.
        if (nOut + 2 >= nSize) return FALSE;  // room for a final '/' and the terminator
        pszOut[nOut++] = ch;
    }
    // nOut is at least 1 here: the input is not empty and a character is only dropped after a
    // written '/'. On failure pszOut holds a partial text, which GetWorkDir replaces.
    if (pszOut[nOut - 1] != '/') pszOut[nOut++] = '/';
    pszOut[nOut] = '\0';
    return TRUE;
}

BOOL32 CopyConfigFile(const char* pszSource, const char* pszTarget) {
    if (pszSource == nullptr || pszTarget == nullptr) return FALSE;
    FILE* pIn = fopen(pszSource, "rb");
    if (pIn == nullptr) return FALSE;
    printf("Begin to copy zavlog.ini from %s to %s\n", pszSource, pszTarget);
    printf("Create Dir %s\n", pszTarget);
    char achDir[kMaxDirText + 2];
    if (GetDirPath(pszTarget, achDir, sizeof achDir)) CreateDir(achDir);
    printf("cp %s %s\n", pszSource, pszTarget);
    // Opened for writing from the start, so an existing target is replaced.
    FILE* pOut = ZSafeFopen(pszTarget, "wb", kFileMode);
    bool bCopied = pOut != nullptr;
    char achBlock[4096];
    while (bCopied) {
        size_t n = fread(achBlock, 1, sizeof achBlock, pIn);
        if (n > 0 && fwrite(achBlock, 1, n, pOut) != n) bCopied = false;
        // A short read means end of file or an error; a file of whole blocks ends on an extra read
        // of 0 bytes.
        if (n < sizeof achBlock) {
            bCopied = bCopied && !ferror(pIn);
            break;
        }
    }
    // Data still buffered is written at close, so a failed close is a failed copy.
    if (pOut != nullptr && fclose(pOut) != 0) bCopied = false;
    fclose(pIn);
    // The source goes only after a full copy, so a failed copy is tried again on the next server
    // start; a failed remove does not change the answer.
    if (bCopied) remove(pszSource);
    return bCopied ? TRUE : FALSE;
}

extern "C" void logdbg(s32 nLevel) {
    // Example: 0 sets 1, 9 sets 4.
    s32 nSet = std::clamp(nLevel, 1, 4);
    s_nLogDebugLevel.store(nSet);
    InnerLog("zavlog level was set to %d\n", nSet);
}

void LogDebug(s32 nLvl, const char* szFormat, ...) {
    // Levels above the threshold are dropped before the arguments are formatted.
    if (s_nLogDebugLevel.load() < nLvl) return;
    va_list args;
    va_start(args, szFormat);
    InnerLogV(szFormat, args);
    va_end(args);
}
