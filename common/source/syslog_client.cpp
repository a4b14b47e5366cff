// Local syslog client: one datagram per line on the daemon's socket, reconnected once
// when the daemon went away.
#include "common/source/syslog_client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <vector>

// Built on first use and never deleted, so Print stays callable from threads still logging while
// the process exits.
CSyslogClient* CSyslogClient::Instance() {
    static CSyslogClient* s_pcInstance = new CSyslogClient;  // never destroyed: threads log at exit
    return s_pcInstance;
}

void CSyslogClient::Open(const char* pszIdent, int nOption, int nFacility) {
    std::lock_guard<std::mutex> guard(m_tLock);
    // The flag separates a null identity, which makes Compose use the program's short name, from
    // an empty string, which is kept as given.
    m_bIdentSet = pszIdent != nullptr;
    m_strIdent = pszIdent ? pszIdent : "";
    m_nOption = nOption;
    // A facility is taken only when it is nonzero and has no priority bits: LOG_LOCAL0 (128)
    // replaces the default, while LOG_USER|LOG_ERR (11) is ignored and the earlier facility stays.
    if (nFacility != 0 && (nFacility & ~LOG_FACMASK) == 0) m_nFacility = nFacility;
}

void CSyslogClient::SetSocketPath(const char* pszPath) {
    std::lock_guard<std::mutex> guard(m_tLock);
    // Closing the socket here makes the next Print call Connect with the new path; a null path
    // goes back to the default.
    m_strPath = pszPath ? pszPath : kDefaultPath;
    if (m_nSocket >= 0) {
        close(m_nSocket);
        m_nSocket = -1;
    }
}

std::string CSyslogClient::Compose(int nPriority, const char* pszText) const {
    // A priority with no facility bits gets the stored one: LOG_ERR (3) with the default LOG_USER
    // (8) gives "<11>".
    if ((nPriority & LOG_FACMASK) == 0) nPriority |= m_nFacility;
    char achStamp[32] = "";
    time_t now = time(nullptr);
    struct tm tLocal;
    // If the local time cannot be read, the stamp stays empty and the header still forms.
    if (localtime_r(&now, &tLocal) != nullptr) strftime(achStamp, sizeof achStamp, "%h %e %T", &tLocal);
    const char* pszIdent = m_bIdentSet ? m_strIdent.c_str() : program_invocation_short_name;
    char achHead[128];
    if (m_nOption & LOG_PID) {
        // snprintf cuts the header at 127 characters, so a very long identity shortens the header;
        // the text after it is never cut here.
        snprintf(achHead, sizeof achHead, "<%d>%s %s[%d]: ", nPriority, achStamp, pszIdent, static_cast<int>(getpid()));
    } else {
        snprintf(achHead, sizeof achHead, "<%d>%s %s: ", nPriority, achStamp, pszIdent);
    }
    return std::string(achHead) + pszText;
}

bool CSyslogClient::Connect() {
    if (m_nSocket >= 0) return true;
    sockaddr_un tAddr{};
    tAddr.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path, so a path of exactly that size is refused.
    if (m_strPath.size() >= sizeof tAddr.sun_path) return false;
    memcpy(tAddr.sun_path, m_strPath.c_str(), m_strPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) != 0) {
        close(fd);
        return false;
    }
    m_nSocket = fd;
    return true;
}

bool CSyslogClient::Print(int nPriority, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    va_list copy;
    va_copy(copy, args);
    // The length is measured on a copy because a va_list can be walked only once; a negative
    // result (a format error) leaves an empty text.
    int n = vsnprintf(nullptr, 0, szFormat, copy);
    va_end(copy);
    std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) vsnprintf(text.data(), text.size(), szFormat, args);
    va_end(args);

    // Formatting happens before the lock; only composing and sending hold it, since they read and
    // change the shared socket.
    std::lock_guard<std::mutex> guard(m_tLock);
    std::string line = Compose(nPriority, text.data());
    // A restarted daemon leaves the old connection dead: reconnect once and retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Connect()) return false;
        // MSG_NOSIGNAL turns a dead peer into an error here instead of a SIGPIPE.
        if (send(m_nSocket, line.data(), line.size(), MSG_NOSIGNAL) >= 0) return true;
        close(m_nSocket);
        m_nSocket = -1;
    }
    return false;
}
