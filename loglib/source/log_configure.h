// The log library's configuration: one section of an INI file read and written through
// the properties library, the program name the client registers under, and the
// directory helpers.
#ifndef LOGLIB_SOURCE_LOG_CONFIGURE_H
#define LOGLIB_SOURCE_LOG_CONFIGURE_H

#include <mutex>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_types.h"

constexpr const char* LOG_CLIENT_CFG_PATH = "/usr/zavlog/conf/zavlog_client.ini";
constexpr const char* LOG_DEFAULT_CFG_PATH = "/usr/zavlog/conf/zavlog.ini";
constexpr const char* LOG_CLIENT_SECTION = "LogClientConfInfo";
constexpr const char* LOG_SERVER_SRC_CFG = "/usr/bin/zavlog.ini";

constexpr u16 LOG_SERVER_PORT = 5678;
constexpr u32 DEFAULT_CLIENT_BUFFER_SIZE = 32768;
constexpr u32 MIN_CLIENT_BUFFER_SIZE = 8192;
constexpr u32 MAX_CLIENT_BUFFER_SIZE = 65536;

// Init results.
constexpr u16 LOG_CFG_OK = 0;
constexpr u16 LOG_CFG_TOO_LONG = 2;
constexpr u16 LOG_CFG_NO_FILE = 3;

class CLogCfgMgr {
public:
    static constexpr int kPathSize = 128;
    static constexpr int kTextSize = 109;

    // The accessors of the keys the library does not read itself are exported (with the
    // object they work on) for programs that keep the section's other settings.
    ZAVLOG_API static CLogCfgMgr* Instance();

    u16 Init(const char* pszCfgPath, const char* pszSection, BOOL32 bServer);

    u32 GetServerIp();  // network byte order
    BOOL32 SetServerIp(u32 dwIp);
    u32 GetBufferSize();
    BOOL32 SetBufferSize(u32 dwSize);

    ZAVLOG_API u16 GetServerPort();
    ZAVLOG_API BOOL32 SetServerPort(u16 wPort);
    ZAVLOG_API BOOL32 SetUserName(const char* pszName);
    ZAVLOG_API u32 GetFlushSpan();  // milliseconds
    ZAVLOG_API BOOL32 SetFlushSpan(u32 dwMs);
    ZAVLOG_API u32 GetSpySpan();  // milliseconds
    ZAVLOG_API BOOL32 SetSpySpan(u32 dwMs);
    ZAVLOG_API BOOL32 CanAddTime();
    ZAVLOG_API BOOL32 SetAddTime(BOOL32 bAdd);
    ZAVLOG_API BOOL32 CanAddModuleName();
    ZAVLOG_API BOOL32 SetAddModuleName(BOOL32 bAdd);
    ZAVLOG_API const char* GetLogFileName();
    ZAVLOG_API BOOL32 SetLogFileName(const char* pszName);
    ZAVLOG_API const char* GetWorkDir();
    ZAVLOG_API BOOL32 SetWorkDir(const char* pszDir);
    ZAVLOG_API s8 GetMaxFileNum();
    ZAVLOG_API BOOL32 SetMaxFileNum(s8 chNum);
    ZAVLOG_API s32 GetPerFileSize();  // bytes
    ZAVLOG_API BOOL32 SetPerFileSize(u32 dwBytes);
    ZAVLOG_API const char* GetFullLogFileName();

    // The running program's path, without arguments; null when it cannot be read.
    const char* GetUserName();
    void PrintPath();

private:
    CLogCfgMgr() = default;
    // Copies the path and section; false while no configuration is set.
    bool Where(char* pszPath, char* pszSection);
    // Reads an integer key; answers whether it was found (the value is then in *pnValue).
    bool ReadInt(const char* pszKey, int nDefault, int* pnValue, bool* pbConfigured = nullptr);
    // An integer key clamped to nMin..nMax; a missing key prints pszMissing and gives the
    // default; 0 while no configuration is set.
    s32 ReadNumber(const char* pszKey, int nDefault, const char* pszMissing, s32 nMin, s32 nMax);
    BOOL32 WriteInt(const char* pszKey, int nValue);
    BOOL32 WriteText(const char* pszKey, const char* pszValue);
    BOOL32 WriteBool(const char* pszKey, BOOL32 bValue) { return WriteInt(pszKey, bValue ? 1 : 0); }
    BOOL32 ReadBool(const char* pszKey);

    std::mutex m_tLock;  // guards the path, the section, the last server address and the cached name
    char m_achCfgPath[kPathSize] = "";
    char m_achSection[kPathSize] = "";
    u32 m_dwServerIp = 0;
    u16 m_wServerPort = 0;
    char m_achUserName[kPathSize] = "";
    char m_achFileName[kTextSize] = "";
    char m_achWorkDir[256] = "";
    char m_achFullName[kTextSize] = "";
};

// Directory of a file path (the text before its last separator); false when none.
BOOL32 GetDirPath(const char* pszPath, char* pszDir, size_t nSize);
// Creates every missing directory along the path with mode 0775; existing ones are left
// as they are.
BOOL32 CreateDir(const char* pszDir);
// Normalises a directory text: runs of separators become one '/', a '/' ends it; only
// letters, digits, '_', '.' and blanks are accepted.  Answers false for anything else.
BOOL32 ProduceDir(const char* pszDir, char* pszOut, size_t nSize);
// Copies a file with plain reads and writes; the source is removed only after a
// complete copy.
BOOL32 CopyConfigFile(const char* pszSource, const char* pszTarget);

void LogDebug(s32 nLvl, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

#endif
