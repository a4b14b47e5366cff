// Client protocol to the log server: datagram framing, the UDP socket, the server's
// messages (acknowledge, refuse, re-register, spy) and the receive thread.
#include "loglib/source/log_client_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_configure.h"
#include "loglib/source/log_mgr.h"

// ---- CLogMsg ----

u16 CLogMsg::GetTotalLength() const { return static_cast<u16>(kHeadSize + std::min(GetMsgLength(), kMaxContent)); }

// Clearing all 984 content bytes first means no tail of a longer earlier piece is left behind; a
// null or empty call leaves the length field as it was, so callers reset it themselves.
void CLogMsg::SetContent(const void* pData, u16 wDataLength) {
    if (pData == nullptr || wDataLength == 0) return;
    u16 wLength = std::min(wDataLength, kMaxContent);
    memset(m_abyBuf + kHeadSize, 0, kMaxContent);
    memcpy(m_abyBuf + kHeadSize, pData, wLength);
    SetMsgLength(wLength);
}

// The size must lie between 16 and 1000, and the length field at offset 10 must equal the size
// minus the head, e.g. a 20-byte datagram must say 4.
BOOL32 CLogMsg::Parse(const u8* pbyData, size_t nSize) {
    if (pbyData == nullptr || nSize < kHeadSize || nSize > kMaxSize) return FALSE;
    if (GetBe16(pbyData + 10) != nSize - kHeadSize) return FALSE;
    Clear();
    memcpy(m_abyBuf, pbyData, nSize);
    return TRUE;
}

BOOL32 ParseRegisterAck(const CLogMsg& cMsg, u16* pwClientIndex) {
    // The content must be exactly the acknowledgement structure's size; any other length is
    // dropped.
    if (cMsg.GetMsgLength() != sizeof(tagTLogCSRegAckInfo)) return FALSE;
    // The server writes the index in its own (little-endian) order, unlike every other field.
    const u8* pbyContent = cMsg.GetContent();
    *pwClientIndex = static_cast<u16>(pbyContent[0] | (pbyContent[1] << 8));
    return TRUE;
}

void BuildRegInfo(const char* pszUserName, tagTLogCSRegInfo* ptInfo) {
    memset(ptInfo, 0, sizeof *ptInfo);
    // A name of the full field size is copied without a terminating zero; shorter ones are
    // zero-padded by the memset.
    size_t nLength = strnlen(pszUserName, tagTLogCSRegInfo::kUserNameSize);
    memcpy(ptInfo->m_achUserName, pszUserName, nLength);
}

// ---- CLogSocket ----

CLogSocket* CLogSocket::Instance() {
    static CLogSocket* s_pcInstance = new CLogSocket;  // never destroyed: printers send until the process ends
    return s_pcInstance;
}

// Read only by Init when it creates the socket, so a change after that has no effect.
void CLogSocket::SetPort(u16 wStartPort, u16 wPortNum) {
    m_wStartPort.store(wStartPort);
    m_wPortNum.store(wPortNum);
}

BOOL32 LogBindPort(int hSock, u16 wStartPort, u16 wPortNum, u16* pwPortRet) {
    if (hSock < 0) return FALSE;
    // The counter is 32-bit so the range cannot wrap past 65535, e.g. start 65530 with 80 ports
    // tries only 65530 to 65535; a count of 0 tries nothing and fails.
    for (u32 dwPort = wStartPort; dwPort < static_cast<u32>(wStartPort) + wPortNum && dwPort <= 0xFFFF; ++dwPort) {
        sockaddr_in tAddr{};
        tAddr.sin_family = AF_INET;
        tAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        tAddr.sin_port = htons(static_cast<u16>(dwPort));
        if (bind(hSock, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) != 0) continue;
        // Port 0 lets the system choose: report the port actually bound.
        socklen_t nLen = sizeof tAddr;
        getsockname(hSock, reinterpret_cast<sockaddr*>(&tAddr), &nLen);
        if (pwPortRet) *pwPortRet = ntohs(tAddr.sin_port);
        return TRUE;
    }
    return FALSE;
}

u16 CLogSocket::Init(u32 dwServIp, u16 wServPort, BOOL32* pbCreated) {
    // The lock keeps two callers from both creating a socket; an already open socket is reported
    // as success with *pbCreated left FALSE.
    std::lock_guard<std::mutex> guard(m_tLock);
    if (pbCreated) *pbCreated = FALSE;
    if (m_hSocket.load() >= 0) {
        InnerLog("CLogSocket has been init success\n");
        return LOG_SOCKET_OK;
    }
    int hSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The canaries sit on either side of m_hSocket; Receive checks them when it finds no socket.
    m_dwCanary1 = m_dwCanary2 = kCanary;
    if (hSock < 0) {
        printf("Create m_hSendSocket failed, last error is %u\n", static_cast<unsigned>(errno));
        return LOG_SOCKET_CREATE_FAILED;
    }
    u16 wStart = m_wStartPort.load(), wNum = m_wPortNum.load(), wBound = 0;
    if (!LogBindPort(hSock, wStart, wNum, &wBound)) {
        printf("Client Socket bind port failed, lasterr is %d, and the port scale is from %u to %u\n", errno,
               static_cast<unsigned>(wStart), static_cast<unsigned>(wStart + wNum - 1));
        close(hSock);
        return LOG_SOCKET_BIND_FAILED;
    }
    // A bounded wait lets the receive thread see the exit flag without a datagram.
    timeval tTimeout{0, kRecvTimeoutMs * 1000};
    setsockopt(hSock, SOL_SOCKET, SO_RCVTIMEO, &tTimeout, sizeof tTimeout);
    m_wSendPort.store(wBound);
    m_dwServIp.store(dwServIp);
    m_wServPort.store(wServPort);
    // The socket is published after the server address and port, so a sender that sees it also
    // sees where to send.
    m_hSocket.store(hSock);
    // A 512 KiB send buffer; the result is not checked, and a smaller size may be set instead.
    SetBufSize(FALSE, 512 * 1024);
    if (pbCreated) *pbCreated = TRUE;
    return LOG_SOCKET_OK;
}

BOOL32 CLogSocket::SetBufSize(BOOL32 bRecvBuf, s32 nBufSize) {
    int hSock = m_hSocket.load();
    // Descriptor 0 also counts as no socket here.
    if (hSock <= 0) {
        printf("SetBufSize failed, because m_hSendSocket is null");
        return FALSE;
    }
    // Only sizes from 64 KiB to 512 KiB are accepted.
    if (nBufSize < 65536 || nBufSize > 524288) return FALSE;
    int nOption = bRecvBuf ? SO_RCVBUF : SO_SNDBUF;
    int nSize = nBufSize;
    // On failure the size is halved and retried, e.g. 512 KiB, 256, 128, 64, then 32 ends the
    // loop; on success the size read back is kept.
    while (nSize >= 65536) {
        int nRead = 0;
        socklen_t nLen = sizeof nRead;
        if (setsockopt(hSock, SOL_SOCKET, nOption, &nSize, sizeof nSize) == 0 &&
            getsockopt(hSock, SOL_SOCKET, nOption, &nRead, &nLen) == 0) {
            nSize = nRead;
            break;
        }
        nSize /= 2;
    }
    // The loop ends with at least 64 KiB only by the success branch.
    if (nSize >= 65536) return TRUE;
    printf("Err, Set %s buffer size failed, last error is %u\n", bRecvBuf ? "receive" : "send",
           static_cast<unsigned>(errno));
    return FALSE;
}

// Content is cut into pieces of at most 984 bytes, each sent as its own datagram with the same
// head, e.g. 2000 bytes go as 984, 984 and 32; a null content or a length of 0 or less sends one
// head-only datagram. Sending stops at the first failed piece.
BOOL32 CLogSocket::Send(u16 wEventId, const void* pContent, s32 nLength) {
    int hSock = m_hSocket.load();
    if (hSock < 0) return FALSE;
    u32 dwServIp = m_dwServIp.load();
    sockaddr_in tServer{};
    tServer.sin_family = AF_INET;
    tServer.sin_addr.s_addr = dwServIp;
    tServer.sin_port = htons(m_wServPort.load());

    CLogMsg cMsg;
    cMsg.SetMsgId(wEventId);
    // The source field carries the client index the server assigned.
    cMsg.SetSrc(LoadShared(g_wLogClientIndex));
    // The destination travels as the server address with its four bytes reversed.
    const u8* pbyIp = reinterpret_cast<const u8*>(&dwServIp);
    cMsg.SetDst(static_cast<u32>(pbyIp[0]) | (static_cast<u32>(pbyIp[1]) << 8) | (static_cast<u32>(pbyIp[2]) << 16) |
                (static_cast<u32>(pbyIp[3]) << 24));
    // A 16-bit count, so it wraps to 0 after 65535.
    m_wSendCount.fetch_add(1);

    const u8* pbyContent = static_cast<const u8*>(pContent);
    s32 nLeft = pbyContent == nullptr ? 0 : std::max(nLength, 0);
    s32 nOffset = 0;
    bool bSent = true;
    do {
        u16 wPiece = static_cast<u16>(std::min<s32>(nLeft, CLogMsg::kMaxContent));
        // Reset because SetContent leaves the field unchanged for an empty piece, which would
        // otherwise carry an earlier length.
        cMsg.SetMsgLength(0);
        cMsg.SetContent(pbyContent + nOffset, wPiece);
        bSent = sendto(hSock, cMsg.GetBuffer(), cMsg.GetTotalLength(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&tServer), sizeof tServer) >= 0;
        nOffset += wPiece;
        nLeft -= wPiece;
    } while (bSent && nLeft > 0);
    return bSent ? TRUE : FALSE;
}

// kNothing for a time-out, an interruption or a dropped datagram; kError when there is no socket
// or for any other receive error.
ELogRecv CLogSocket::Receive(CLogMsg& cMsg) {
    int hSock = m_hSocket.load();
    if (hSock < 0) {
        if (m_dwCanary1 != kCanary || m_dwCanary2 != kCanary) {
            InnerLog("error: m_hSendSocket is written by other program!\n\n");
        }
        return ELogRecv::kError;
    }
    u8 abyData[CLogMsg::kMaxSize];
    sockaddr_in tFrom{};
    socklen_t nFromLen = sizeof tFrom;
    // MSG_TRUNC makes nGot the datagram's full size even past 1000 bytes, so an oversized one
    // fails Parse instead of being accepted cut short.
    ssize_t nGot = recvfrom(hSock, abyData, sizeof abyData, MSG_TRUNC, reinterpret_cast<sockaddr*>(&tFrom), &nFromLen);
    if (nGot < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ELogRecv::kNothing;
        // Each error is printed only when it differs from the previous one; a good receive resets
        // this.
        if (errno != m_nLastRecvErr) {
            printf("CLogSocket recv faild, last error is %d(same error dont repeat)\n", errno);
            m_nLastRecvErr = errno;
        }
        return ELogRecv::kError;
    }
    m_nLastRecvErr = 0;
    // Only the configured server may steer the client.
    bool bFromServer = tFrom.sin_family == AF_INET && tFrom.sin_addr.s_addr == m_dwServIp.load() &&
                       ntohs(tFrom.sin_port) == m_wServPort.load();
    if (!bFromServer || !cMsg.Parse(abyData, static_cast<size_t>(nGot))) {
        m_dwRefused.fetch_add(1);
        return ELogRecv::kNothing;
    }
    return ELogRecv::kGot;
}

// bBlock is ignored: each call waits at most the socket's receive time-out.
BOOL32 CLogSocket::Recv(CLogMsg& cMsg, BOOL32 /*bBlock*/) { return Receive(cMsg) == ELogRecv::kGot ? TRUE : FALSE; }

BOOL32 CLogSocket::Destroy() {
    std::lock_guard<std::mutex> guard(m_tLock);
    m_dwServIp.store(0);
    m_wServPort.store(0);
    // The exchange lets only one caller obtain the descriptor to close; later calls find -1 and
    // return TRUE.
    int hSock = m_hSocket.exchange(-1);
    if (hSock < 0) return TRUE;
    if (hSock <= 2) return FALSE;  // never close the standard streams
    return close(hSock) == 0 ? TRUE : FALSE;
}

void CLogSocket::Print() {
    int hSock = m_hSocket.load();
    unsigned wPort = m_wSendPort.load();
    printf("The net status of zavlog :Socket.%d, Port.%u\n", hSock, wPort);
    InnerLog("The net status of zavlog :Socket.%d, Port.%u\n", hSock, wPort);
}

// ---- CLogMsgHandler ----

CLogMsgHandler* CLogMsgHandler::Instance() {
    static CLogMsgHandler s_cInstance;  // stateless
    return &s_cInstance;
}

BOOL32 CLogMsgHandler::Init() {
    CLogCfgMgr* pcCfg = CLogCfgMgr::Instance();
    // Opens the process-wide socket toward the configured server address and port.
    return CLogSocket::Instance()->Init(pcCfg->GetServerIp(), pcCfg->GetServerPort()) == LOG_SOCKET_OK ? TRUE : FALSE;
}

void CLogMsgHandler::OnMessage(const CLogMsg& cMsg) {
    switch (cMsg.GetMsgId()) {
        case LOG_S_C_REGISTER_ACK: OnRegisterAckMsg(cMsg); break;
        // A refusal and a re-register command both lead to a new registration; unknown ids are
        // ignored.
        case LOG_S_C_REGISTER_NACK:
        case LOG_S_C_RE_REG_CMD: OnRegisterNackMsg(cMsg); break;
        case LOG_S_C_SPY_CMD: OnSpyCmdMsg(cMsg); break;
        default: break;
    }
}

void CLogMsgHandler::OnRegisterAckMsg(const CLogMsg& cMsg) {
    u16 wIndex = 0;
    if (!ParseRegisterAck(cMsg, &wIndex)) return;
    // The manager is told of the registration even when the index is unchanged; a malformed
    // acknowledgement changes nothing.
    CZavLogMgr::Instance()->RegistedNotify();
    if (wIndex != LoadShared(g_wLogClientIndex)) {
        InnerLog("Warn, g_wLogClientIndex value changed to ACK value tick.%p\n",
                     reinterpret_cast<void*>(static_cast<uintptr_t>(HuxTickGet())));
    }
    StoreShared(g_wLogClientIndex, wIndex);
}

void CLogMsgHandler::OnRegisterNackMsg(const CLogMsg& cMsg) {
    if (cMsg.GetMsgId() == LOG_S_C_REGISTER_NACK) {
        InnerLog("LogClient Register Req Nacked, error is %d\n", cMsg.GetErrorCode());
    }
    // Wait a second before asking again, in steps so that LogQuit is not held up.
    for (int i = 0; i < 10 && !LoadShared(g_bZavLogLibExit); ++i) HuxTaskDelay(100);
    // Not re-registering once exit is flagged keeps LogQuit from starting another round.
    if (!LoadShared(g_bZavLogLibExit)) CZavLogMgr::Instance()->LogRegister();
}

void CLogMsgHandler::OnSpyCmdMsg(const CLogMsg& /*cMsg*/) {
    // A spy command is answered with an empty online notice.
    CLogSocket::Instance()->Send(LOG_C_S_ONLINE_NOTIFY, nullptr, 0);
}

// ---- receive thread ----

void* RecvThreadProc(void* pParam) {
    // The result and the running mark are set before the semaphore is given, so the thread that
    // waits on it can read g_bRecvThreadOk at once. The loop then handles server messages until
    // g_bZavLogLibExit is set.
    TLogThreadParam* ptParam = static_cast<TLogThreadParam*>(pParam);
    CLogMsgHandler* pcHandler = CLogMsgHandler::Instance();
    CZavLogMgr* pcMgr = CZavLogMgr::Instance();
    // Cleared however the thread ends, also when it is stopped inside HuxTaskDelay.
    struct RunningMark {
        CZavLogMgr* pcMgr;
        ~RunningMark() { pcMgr->SetRecvThreadRunning(false); }
    } tMark{pcMgr};
    BOOL32 bReady = pcHandler->Init();
    StoreShared(g_bRecvThreadOk, bReady);
    pcMgr->SetRecvThreadRunning(bReady != FALSE);
    HuxSemGive(ptParam->hSemCreateThread);
    if (!bReady) return nullptr;

    CLogSocket* pcSocket = CLogSocket::Instance();
    CLogMsg cMsg;
    while (!LoadShared(g_bZavLogLibExit)) {
        switch (pcSocket->Receive(cMsg)) {
            case ELogRecv::kGot: pcHandler->OnMessage(cMsg); break;
            case ELogRecv::kNothing: break;
            // An error such as a destroyed socket returns at once, so the pause keeps the loop
            // from spinning.
            case ELogRecv::kError: HuxTaskDelay(100); break;
        }
    }
    // On return RunningMark also marks the thread as stopped.
    pcHandler->Destroy();
    return nullptr;
}
