// The adapter log: one line per step of the adapter, to standard output, the platform
// console and a size-rotated file "pelmosdk.txt" in a directory the application names.
// It does not go through the log library.
#ifndef CONTROL_ADAPTER_DCLOG_H
#define CONTROL_ADAPTER_DCLOG_H

#include <atomic>

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"
#include "hux/include/hux.h"

constexpr size_t kDcLogLineSize = 512;
constexpr size_t kDcLogTextSize = 256;  // directory and file name, each at most this many characters
constexpr const char* kDcLogFileName = "pelmosdk.txt";

// Where the log file lives and how it rotates.
class PELMO_EXPORT CLogFileInfo {
public:
    void Init();
    void InitLogFilePath() { m_achFilePath[0] = '\0'; }
    void InitLogFileName() { m_achFileName[0] = '\0'; }
    const char* GetFilePath() const { return m_achFilePath; }
    const char* GetFileName() const { return m_achFileName; }
    // At most 256 characters of a text; a null text changes nothing.
    void SetFilePath(const char* psz);
    void SetFileName(const char* psz);

    u8 m_byFileNum = 0;     // files kept, the current one included
    u32 m_dwFileSize = 0;   // size limit of the current file

private:
    // One byte beyond the 256 characters for the terminator.
    char m_achFilePath[kDcLogTextSize + 1] = {};
    char m_achFileName[kDcLogTextSize + 1] = {};
};

// A rotated file found while cleaning up: its time key (YYYYMMDDhhmmss) and name.
struct TFileInfo {
    u64 m_qwTimeKey;
    char m_achName[kDcLogTextSize];
};

PELMO_EXPORT extern CLogFileInfo g_cLogFileInfo;
// Output switches; each is on only while exactly 1.  All on at load.
PELMO_EXPORT extern std::atomic<int> s_bStdOutOn;
PELMO_EXPORT extern std::atomic<int> s_bHuxOutOn;
PELMO_EXPORT extern std::atomic<int> s_bFileOutOn;

// One line (printf-style, at most 511 characters kept).  Lines of several threads are
// written one after the other, never mixed.
PELMO_EXPORT void DCLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Removes the oldest rotated copies of the current log file in `pszDir`, keeping
// m_byFileNum - 1 (8-bit) of them.  1 when the directory could be read, else 0.
PELMO_EXPORT int UpdateFiles(const char* pszDir, const char* pszRotatedName);

// Sets directory, file name, file count and size limit at once (the library's start).
PELMO_EXPORT void DCLogSetFile(const char* pszDir, const char* pszName, u8 byFileNum, u32 dwFileSize);

// The local time the log stamps lines and names rotated files with (tests set their own;
// null restores the platform's clock).
typedef BOOL32 (*PDcLogClock)(THuxTimeInfo* ptTime);
PELMO_EXPORT void DCLogSetClock(PDcLogClock pf);

extern "C" PELMO_EXPORT u16 DCLogSwitch(int bStdOut, int bHuxOut, int bFileOut, const char* pchLogFile);

#endif
