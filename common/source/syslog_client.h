// A client of the local syslog daemon that writes the same datagrams as the C library's
// syslog ("<PRI>Mmm dd hh:mm:ss ident[pid]: text" on a local datagram socket), with the
// socket path settable so that a test can stand in for the daemon.
#ifndef COMMON_SOURCE_SYSLOG_CLIENT_H
#define COMMON_SOURCE_SYSLOG_CLIENT_H

#include <mutex>
#include <string>

class CSyslogClient {
public:
    static constexpr const char* kDefaultPath = "/dev/log";

    static CSyslogClient* Instance();

    // As openlog: a null identity means the program's short name; LOG_PID adds the
    // process id; the facility applies to priorities that carry none.
    void Open(const char* pszIdent, int nOption, int nFacility);
    // As syslog; answers whether the datagram went out.
    bool Print(int nPriority, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));
    // The daemon's socket; a change takes effect at the next line.
    void SetSocketPath(const char* pszPath);

private:
    CSyslogClient() = default;
    // The whole datagram for one line; called with the lock held.
    std::string Compose(int nPriority, const char* pszText) const;
    bool Connect();

    mutable std::mutex m_tLock;
    int m_nSocket = -1;
    std::string m_strPath = kDefaultPath;
    std::string m_strIdent;
    bool m_bIdentSet = false;
    int m_nOption = 0;
    int m_nFacility = 1 << 3;  // LOG_USER
};

#endif
