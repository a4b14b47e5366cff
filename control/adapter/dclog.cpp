/*
 * Formats each adapter log line and, under one mutex, sends it to standard output, the platform
 * console and a file, as the three switches allow. The directory, file name, file count and size
 * limit live in g_cLogFileInfo; DCLogSetFile and DCLogSwitch change them. After each file write, a
 * file at or over the size limit is renamed with a timestamp prefix. UpdateFiles then deletes the
 * oldest renamed copies, keeping m_byFileNum - 1 of them. Stamps come from the installed clock,
 * the platform's time call, or localtime_r, in that order.
 */
#include "control/adapter/dclog.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "hux/include/hux_bind.h"
#include "props/zsafe_file.h"

CLogFileInfo g_cLogFileInfo;
// A switch counts as on only when it equals 1, so DCLogSwitch(2, ...) turns standard output off.
std::atomic<int> s_bStdOutOn{1};
std::atomic<int> s_bHuxOutOn{1};
std::atomic<int> s_bFileOutOn{1};

namespace {

// Modes whatever the umask: a directory the log makes is searchable (mode 0644 would not
// let anyone open the file in it), the log is readable by all.
constexpr mode_t kDcLogDirMode = 0755;
constexpr mode_t kDcLogFileMode = 0644;

// Serialises whole lines, rotation and changes of the settings.
std::mutex s_tLogLock;
// Null while no test clock is installed.
std::atomic<PDcLogClock> s_pfClock{nullptr};

// The record is zeroed first so a clock that fills only some fields leaves the rest 0. An
// installed clock ends the search whatever it returns.
void Now(THuxTimeInfo* pt) {
    memset(pt, 0, sizeof *pt);
    if (PDcLogClock pf = s_pfClock.load()) {
        pf(pt);
        return;
    }
    if (auto get = HUX_BOUND(HuxGetTimeInfo); get != nullptr && get(pt)) return;
    time_t now = time(nullptr);
    struct tm tmNow {};
    localtime_r(&now, &tmNow);
    pt->m_wYear = static_cast<u16>(tmNow.tm_year + 1900);
    pt->m_wMonth = static_cast<u16>(tmNow.tm_mon + 1);
    pt->m_wDay = static_cast<u16>(tmNow.tm_mday);
    pt->m_wHour = static_cast<u16>(tmNow.tm_hour);
    pt->m_wMinute = static_cast<u16>(tmNow.tm_min);
    pt->m_wSecond = static_cast<u16>(tmNow.tm_sec);
}

// Copies at most kDcLogTextSize (256) characters plus a terminator, so the destination needs 257
// bytes, as both members have.
void CopyText(char* pchOut, const char* pszIn) {
    size_t n = strnlen(pszIn, kDcLogTextSize);
    memcpy(pchOut, pszIn, n);
    pchOut[n] = '\0';
}

// "YYYYMMDD-hhmmss" followed by exactly the current file name; the key is the 14 digits.
bool ParseRotatedName(const char* pszName, const char* pszCurrent, u64* pqwKey) {
    // Example: "12345678-123456pelmosdk.txt" gives key 12345678123456. A short name stops at its
    // terminator, because the terminator is not a digit.
    u64 qwKey = 0;
    for (int i = 0; i < 15; ++i) {
        const char c = pszName[i];
        if (i == 8) {
            if (c != '-') return false;
            continue;
        }
        if (c < '0' || c > '9') return false;
        qwKey = qwKey * 10 + static_cast<u64>(c - '0');
    }
    if (strcmp(pszName + 15, pszCurrent) != 0) return false;
    *pqwKey = qwKey;
    return true;
}

// A rotated name of the same second already exists: its lines are kept, the new ones
// follow them.
bool AppendAndRemove(const char* pszFrom, const char* pszTo) {
    // The source is removed only if every write and the close succeeded; on any failure both files
    // stay.
    FILE* in = ZSafeFopen(pszFrom, "rb", 0);
    if (in == nullptr) return false;
    FILE* out = ZSafeFopen(pszTo, "ab", kDcLogFileMode);
    if (out == nullptr) {
        fclose(in);
        return false;
    }
    char buf[8192];
    size_t n = 0;
    bool bOk = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (fwrite(buf, 1, n, out) != n) {
            bOk = false;
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0) bOk = false;
    return bOk && unlink(pszFrom) == 0;
}

void Rotate(const char* pszDir, const char* pszName, const char* pszPath, const THuxTimeInfo& t) {
    // Room for the 15-character stamp plus a name of up to 256 characters.
    char achRotated[kDcLogTextSize + 32];
    int n = snprintf(achRotated, sizeof achRotated, "%04d%02d%02d-%02d%02d%02d%s", t.m_wYear, t.m_wMonth, t.m_wDay,
                     t.m_wHour, t.m_wMinute, t.m_wSecond, pszName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof achRotated) return;
    char achTarget[PATH_MAX];
    n = snprintf(achTarget, sizeof achTarget, "%s%c%s", pszDir, '/', achRotated);
    if (n < 0 || static_cast<size_t>(n) >= sizeof achTarget) return;
    // A failed move leaves the file to grow; the next line tries again.
    bool bMoved = access(achTarget, F_OK) == 0 ? AppendAndRemove(pszPath, achTarget) : rename(pszPath, achTarget) == 0;
    // Cleanup runs only after a successful move. The rotated name's length picks which directory
    // entries are candidates.
    if (bMoved) UpdateFiles(pszDir, achRotated);
}

void WriteFileLine(const char* pszText) {
    const char* pszDir = g_cLogFileInfo.GetFilePath();
    const char* pszName = g_cLogFileInfo.GetFileName();
    // No directory named: no file (never one in the root directory).
    if (pszDir[0] == '\0' || pszName[0] == '\0') return;
    // A directory that cannot be made is only reported; the open below then fails and the line is
    // not written to the file.
    if (access(pszDir, F_OK) != 0 && ZSafeMkdir(pszDir, kDcLogDirMode) != 0) {
        if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "The file create failed!\n");
    }
    char achPath[PATH_MAX];
    int n = snprintf(achPath, sizeof achPath, "%s/%s", pszDir, pszName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof achPath) return;
    // A link planted at the name is not followed; a file that cannot be opened so drops
    // the file output of this line, as any other open failure does.
    FILE* f = ZSafeFopen(achPath, "a+", kDcLogFileMode);
    if (f == nullptr) return;
    THuxTimeInfo t;
    Now(&t);
    fprintf(f, "[%04d%02d%02d %02d:%02d:%02d]%s\n", t.m_wYear, t.m_wMonth, t.m_wDay, t.m_wHour, t.m_wMinute,
            t.m_wSecond, pszText);
    // The size is measured after the write, so the line that reaches the limit stays in the file
    // being rotated.
    fseek(f, 0, SEEK_END);
    long lSize = ftell(f);
    fclose(f);
    // With m_dwFileSize 0, as after Init, the file is rotated after every line.
    if (lSize >= 0 && static_cast<u32>(lSize) >= g_cLogFileInfo.m_dwFileSize) Rotate(pszDir, pszName, achPath, t);
}

}  // namespace

void CLogFileInfo::Init() {
    InitLogFilePath();
    InitLogFileName();
    // File output needs a directory and name set afterwards, because WriteFileLine skips empty
    // ones.
    m_byFileNum = 0;
    m_dwFileSize = 0;
}

void CLogFileInfo::SetFilePath(const char* psz) {
    if (psz != nullptr) CopyText(m_achFilePath, psz);
}

void CLogFileInfo::SetFileName(const char* psz) {
    if (psz != nullptr) CopyText(m_achFileName, psz);
}

void DCLogSetClock(PDcLogClock pf) { s_pfClock.store(pf); }

void DCLogSetFile(const char* pszDir, const char* pszName, u8 byFileNum, u32 dwFileSize) {
    std::lock_guard<std::mutex> guard(s_tLogLock);
    // Each text is cleared before it is set, so a null argument leaves it empty, which turns off
    // file output.
    g_cLogFileInfo.InitLogFilePath();
    g_cLogFileInfo.SetFilePath(pszDir);
    g_cLogFileInfo.InitLogFileName();
    g_cLogFileInfo.SetFileName(pszName);
    g_cLogFileInfo.m_byFileNum = byFileNum;
    g_cLogFileInfo.m_dwFileSize = dwFileSize;
}

void DCLog(const char* pszFormat, ...) {
    if (pszFormat == nullptr) return;
    // The buffer keeps at most 511 characters. vsnprintf returns the untruncated length, so only
    // empty output or a format error (n <= 0) drops the line.
    char achText[kDcLogLineSize] = {};
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(achText, sizeof achText, pszFormat, args);
    va_end(args);
    achText[sizeof achText - 1] = '\0';
    if (n <= 0) return;

    // The lock covers all three outputs and any rotation, so two lines cannot interleave and the
    // settings cannot change mid-line.
    std::lock_guard<std::mutex> guard(s_tLogLock);
    if (s_bStdOutOn.load() == 1) printf("[PELMODLL]%s\n", achText);
    if (s_bHuxOutOn.load() == 1) {
        if (auto print = HUX_BOUND(HuxPrintf)) {
            THuxTimeInfo t;
            Now(&t);
            print(1, 0, "[%04d%02d%02d %02d:%02d:%02d][PELMODLL]%s\n", t.m_wYear, t.m_wMonth, t.m_wDay, t.m_wHour,
                  t.m_wMinute, t.m_wSecond, achText);
        }
    }
    if (s_bFileOutOn.load() == 1) WriteFileLine(achText);
}

int UpdateFiles(const char* pszDir, const char* pszRotatedName) {
    if (pszDir == nullptr || pszRotatedName == nullptr) return 0;
    DIR* pDir = opendir(pszDir);
    if (pDir == nullptr) return 0;
    const size_t nLen = strlen(pszRotatedName);
    const char* pszCurrent = g_cLogFileInfo.GetFileName();
    std::vector<TFileInfo> vecFound;
    while (const dirent* e = readdir(pDir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // Names longer than 255 characters are skipped so they fit m_achName with its terminator.
        if (strlen(e->d_name) != nLen || nLen >= sizeof(TFileInfo::m_achName)) continue;
        struct stat st {};
        // Links and other non-regular entries are neither counted nor deleted.
        if (fstatat(dirfd(pDir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        TFileInfo tInfo{};
        if (!ParseRotatedName(e->d_name, pszCurrent, &tInfo.m_qwTimeKey)) continue;
        memcpy(tInfo.m_achName, e->d_name, nLen + 1);
        vecFound.push_back(tInfo);
    }
    std::sort(vecFound.begin(), vecFound.end(),
              [](const TFileInfo& a, const TFileInfo& b) { return a.m_qwTimeKey > b.m_qwTimeKey; });
    // The subtraction is 8-bit. With m_byFileNum 5, four rotated copies stay beside the current
    // file; with 0 it becomes 255. The list is sorted newest first, so indices from byKeep onward
    // are the oldest.
    const u8 byKeep = static_cast<u8>(g_cLogFileInfo.m_byFileNum - 1);
    for (size_t i = byKeep; i < vecFound.size(); ++i) unlinkat(dirfd(pDir), vecFound[i].m_achName, 0);
    closedir(pDir);
    return 1;
}

// The switches are stored before validation, so a call that returns an error still applies them.
// Only the directory changes; file name, count and size stay as DCLogSetFile left them. The
// returned 101 and 107 match DC_ERR_NULL_PTR and DC_ERR_LOG_PATH_TOO_LONG.
extern "C" u16 DCLogSwitch(int bStdOut, int bHuxOut, int bFileOut, const char* pchLogFile) {
    s_bStdOutOn.store(bStdOut);
    s_bHuxOutOn.store(bHuxOut);
    s_bFileOutOn.store(bFileOut);
    if (bFileOut != 0) {
        if (pchLogFile == nullptr) {
            DCLog("[%s]pchLogFile: NULL PTR!\n", "DCLogSwitch");
            return 101;
        }
        const size_t nLen = strlen(pchLogFile);
        // Accepts at most 255 characters, one fewer than CopyText would keep.
        if (nLen >= kDcLogTextSize) {
            DCLog("[%s]log file path is too long, %d >= %d !", "DCLogSwitch", static_cast<int>(nLen),
                  static_cast<int>(kDcLogTextSize));
            return 107;
        }
        std::lock_guard<std::mutex> guard(s_tLogLock);
        g_cLogFileInfo.InitLogFilePath();
        g_cLogFileInfo.SetFilePath(pchLogFile);
    } else {
        std::lock_guard<std::mutex> guard(s_tLogLock);
        // Turning file output off clears the directory, so turning it on again needs a path.
        g_cLogFileInfo.InitLogFilePath();
    }
    return 0;
}
