// Request posting: the running header, serial numbers, the reply timer, the message log.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "control/diagnostics/event_names.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"
#include "props/zsafe_file.h"

namespace {

// A connect request is also posted, with the same frame, to this application id.
constexpr u16 kLoginCopyAppId = 14;

// Unlike the login file's Printf, this prints whatever s_bPrtMcuMsg says.
template <typename... A>
void Printf(const char* pszFormat, A... args) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

// An unset or empty PELMO_MSGLOG_DIR gives "/usr/log/"; "/tmp/x" becomes "/tmp/x/" so the file
// name can be appended directly.
std::string MsgLogDir() {
    const char* dir = getenv("PELMO_MSGLOG_DIR");
    std::string s = (dir != nullptr && dir[0] != '\0') ? dir : "/usr/log/";
    if (s.back() != '/') s += '/';
    return s;
}

}  // namespace

// Merge, serial step, reply timer, frame, post and log all run under the post lock, so serials
// follow posting order. Only an unbound HuxPost or a failed master post gives FALSE; the backup
// mirror's result is not checked.
BOOL32 CMcuSession::PostMsgToMcu(CMsgHeadInfo& tRequest, u8* pbyBody) {
    auto post = HUX_BOUND(HuxPost);
    if (post == nullptr) return FALSE;
    // The frame belongs to this call: posts from several threads never share it.
    std::unique_ptr<CServMsg> pcMsg(new CServMsg(CServMsg::HeadOnly{}));
    u32 dwDst = 0, dwNode = 0, dwSrc = 0, dwLen = 0;
    {
        std::lock_guard<std::mutex> guard(m_tPostLock);
        // The header is cumulative: a request adds its fields to those already held, such as the
        // instance from SetMcuSrcId.
        m_tHeadInfo += tRequest;
        const u16 wIns = m_wInsId.load();
        dwSrc = HUX_MAKEIID(PELMO_APP_ID, wIns);
        // A nonzero timeout posts EV_SET_TIMER to this instance in milliseconds (6 gives 6000),
        // and OnSetTimer then arms TIMER_WAIT_REPLY. A status query whose header carries the event
        // flag keeps the serial unchanged.
        if (m_tHeadInfo.m_wTimeOut != 0) {
            if (tRequest.m_wEventId != MCS_MCU_GETMSSTATUS_REQ || !tRequest.Has(HEADINFO_EVENT)) {
                ++m_tHeadInfo.m_wSerialNo;
                // IsSerialNoTrue compares replies with this posted serial.
                m_wSerialPosted.store(m_tHeadInfo.m_wSerialNo, std::memory_order_release);
            }
            u32 dwMs = static_cast<u32>(m_tHeadInfo.m_wTimeOut) * 1000;
            post(dwSrc, EV_SET_TIMER, &dwMs, sizeof dwMs, HUX_LOCAL_NODE, kInsIdReserved, 0, kPostTimeOutMs);
        }
        dwDst = HUX_MAKEIID(m_dwMcuAppId, m_tHeadInfo.Has(HEADINFO_INSTANCE) ? m_tHeadInfo.m_byInstance : 0);
        m_tHeadInfo.WriteHeader(*pcMsg, m_cMcuCfg.m_tMcu.m_byMcuIdLow);
        u32 dwBody = 0;
        if (pbyBody != nullptr && m_tHeadInfo.Has(HEADINFO_BODYLEN)) {
            // A null body or no length flag posts an empty body; longer lengths are clipped to
            // SERV_MSG_BODY_MAX.
            dwBody = m_tHeadInfo.m_wBodyLen > SERV_MSG_BODY_MAX ? SERV_MSG_BODY_MAX : m_tHeadInfo.m_wBodyLen;
        }
        pcMsg->SetMsgBody(pbyBody, dwBody);
        m_tHeadInfo.m_wBodyLen = 0;  // every post consumes its length
        dwLen = pcMsg->GetServMsgLen();
        dwNode = m_dwMcuNode.load();
        if (pcMsg->GetEventId() == MCS_MCU_CONNECT_REQ) {
            post(HUX_MAKEIID(kLoginCopyAppId, pcMsg->GetInstance()), MCS_MCU_CONNECT_REQ, pcMsg->GetServMsg(), dwLen,
                 dwNode, dwSrc, 0, kPostTimeOutMs);
        }
        int nRc = post(dwDst, pcMsg->GetEventId(), pcMsg->GetServMsg(), dwLen, dwNode, dwSrc, 0, kPostTimeOutMs);
        // The record is logged before the result is checked, so failed posts appear in the log
        // too.
        WriteMsgToFile(1, pcMsg->GetEventId(), dwSrc, 0, dwDst, dwNode, pcMsg->GetServMsg(), dwLen);
        if (nRc != 0) return FALSE;
    }
    u32 dwBak = m_dwBakMcuNode.load();
    // The request is mirrored only with a backup node, outside idle state and with no backup
    // thread running. The copy has timeout 0 and goes to the backup's source id.
    if (dwBak != 0 && m_wState.load() != PELMO_STATE_IDLE && !m_bBakThreadRunning.load()) {
        pcMsg->SetTimeOut(0);
        post(HUX_MAKEIID(m_dwMcuAppId, m_dwBakMcuSrcId), pcMsg->GetEventId(), pcMsg->GetServMsg(), dwLen, dwBak,
             dwSrc, 0, kPostTimeOutMs);
    }
    return TRUE;
}

bool CMcuSession::IsSerialNoTrue(const CServMsg* pcReply) const {
    if (pcReply == nullptr) return false;
    u16 wExpected = GetSerialNo();
    if (pcReply->GetSerialNO() == wExpected) return true;
    if (s_bPrtMcuMsg.load()) {
        Printf("[PelMo]%s SN is not match. received %d, expected %d.\n", GetEventContent(pcReply->GetEventId()),
               pcReply->GetSerialNO(), wExpected);
    }
    return false;
}

// bState demands a logged-in session; a pending reply wait always refuses the request.
u16 CMcuSession::CheckRequest(bool bState) {
    auto log = HUX_BOUND(HuxLog);
    if (bState && m_wState.load() != PELMO_STATE_NORMAL) {
        if (log) log(0, "[PELMO]m_wState(%d) is not PELMO_STATE_NORMAL!\n", m_wState.load());
        return PELMO_ERR_NOT_LOGGED_IN;
    }
    int nWait = GetTimerState();
    if (nWait != TIMER_WAIT_NORMAL) {
        if (log) log(0, "[PELMO]m_emTimerState(%d:%s) is not TIMER_WAIT_NORMAL!\n", nWait, TimerHintText(nWait));
        return PELMO_ERR_WAITING;
    }
    return PELMO_OK;
}

// The lock is skipped only when no lock, wait state or check is asked for. The body is always
// m_abyMsgBuf, so callers fill it and set the header's length first.
u16 CMcuSession::PostRequest(CMsgHeadInfo& tHead, const TReqOptions& tOpt) {
    std::unique_lock<std::recursive_mutex> req(m_tReqLock, std::defer_lock);
    if (tOpt.m_bLock || tOpt.m_nWaitState != 0 || tOpt.m_bCheck) req.lock();
    if (tOpt.m_bCheck) {
        if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    }
    if (tOpt.m_nWaitState != 0) SetTimerState(tOpt.m_nWaitState);
    if (tOpt.m_pbyPrintSwitch != nullptr && tOpt.m_pbyPrintSwitch->load() && tOpt.m_pszFamilyEvent != nullptr) {
        Printf("PostMsgToMcu %s!\n", tOpt.m_pszFamilyEvent);
    }
    if (!PostMsgToMcu(tHead, m_abyMsgBuf)) {
        if (tOpt.m_nWaitState != 0) SetTimerState(TIMER_WAIT_NORMAL);
        return PELMO_ERR_POST;
    }
    return PELMO_OK;
}

// The file opens on the first record and stays open, named from the instance and time: instance 2
// at time 1000 gives "/usr/log/mcs_2_1000.dat".
void CMcuSession::WriteMsgToFile(u8 byDirection, u16 wEvent, u32 dwSrcId, u32 dwSrcNode, u32 dwDstId, u32 dwDstNode,
                                 const u8* pbyData, u32 dwLength) {
    if (!s_bSaveMessageToFile.load()) return;
    if (pbyData == nullptr) dwLength = 0;
    std::lock_guard<std::mutex> guard(m_hLogFileSem);
    if (m_pfLogFile == nullptr) {
        std::string dir = MsgLogDir();
        // 0755 whatever the umask (an existing directory keeps its mode): one everybody may
        // write is where a link to another file would be planted.
        ZSafeMkdir(dir.c_str(), 0755);
        char name[512];
        snprintf(name, sizeof name, "%smcs_%d_%ld.dat", dir.c_str(), m_wInsId.load(), static_cast<long>(time(nullptr)));
        // The name can be foretold: only a new file of our own is taken (no link followed,
        // nothing there before), readable by the owner only since it holds message bodies.
        // A name taken already drops the record; the next one tries again.
        int fd = ZSafeOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return;
        m_pfLogFile = fdopen(fd, "wb+");
        if (m_pfLogFile == nullptr) {
            close(fd);
            return;
        }
    }
    // 31 bytes in host byte order: direction 1, tick 8, event 2, four ids and nodes of 4 each,
    // length 4.
    u8 abyHead[31];
    u64 qwTick = 0;
    if (auto tick = HUX_BOUND(HuxTickGet64)) qwTick = tick();
    abyHead[0] = byDirection;
    memcpy(abyHead + 1, &qwTick, 8);
    memcpy(abyHead + 9, &wEvent, 2);
    memcpy(abyHead + 11, &dwSrcId, 4);
    memcpy(abyHead + 15, &dwSrcNode, 4);
    memcpy(abyHead + 19, &dwDstId, 4);
    memcpy(abyHead + 23, &dwDstNode, 4);
    memcpy(abyHead + 27, &dwLength, 4);
    // Logged copies never hold a password.
    std::unique_ptr<u8[]> pbyCopy(new u8[dwLength > 0 ? dwLength : 1]);
    if (dwLength > 0) memcpy(pbyCopy.get(), pbyData, dwLength);
    BlankPasswords(pbyCopy.get(), dwLength, m_dwMcuAppId);
    fwrite(abyHead, 1, sizeof abyHead, m_pfLogFile);
    if (dwLength > 0) fwrite(pbyCopy.get(), 1, dwLength, m_pfLogFile);
    // Each record is flushed and synced, so the file is complete up to the last message.
    fflush(m_pfLogFile);
    fsync(fileno(m_pfLogFile));
}

void CMcuSession::OnSetTimer(u32 dwMilliseconds, CMsgHandler* pcIns) {
    if (s_bPrtConfMsg.load()) {
        Printf("[pelmo][Normal] EV_SET_TIMER message %s received\n", TimerHintText(GetTimerState()));
    }
    if (pcIns == nullptr) return;
    // Killing first makes each new request restart the countdown instead of keeping an older one.
    pcIns->PelmoKillTimer(TIMER_WAIT_REPLY);
    pcIns->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(dwMilliseconds));
}

void CMcuSession::OnTimerReply(CMsgHandler* pcIns) {
    if (pcIns != nullptr) pcIns->PelmoKillTimer(TIMER_WAIT_REPLY);
    int nWait = GetTimerState();
    // A timer with neither wait pending is ignored. A pending MS query takes precedence and frees
    // the session.
    if (nWait == 0 && GetMsTimerState() == 0) return;
    if (GetMsTimerState() == emTimerWaitGetMcuMsStatus) {
        if (s_bPrtMcuMsg.load()) {
            Printf("[PelMo][OnTimerReply]EV_TIMEOUT Message %s received when query Mcu MS Status\n",
                   TimerHintText(emTimerWaitGetMcuMsStatus));
        }
        SetMsTimerState(0);
        Free(0);
        return;
    }
    tagMcsParam tParam;
    // The error code carries the wait state that timed out, so the application can tell which
    // request failed.
    tParam.m_dwErrorCode = static_cast<u32>(nWait);
    tParam.m_bOwnRequest = 1;
    if (nWait == emTimerWaitUploadFileReq || nWait == emTimerWaitUploadFilePackageReq) {
        Printf("Upload File time out.\n");
        SetTimerState(0);
        NotifUI(MCS_DISP_UPLOAD_FILE_TIMEOUT, tParam);
        return;
    }
    if (s_bPrtMcuMsg.load()) Printf("[PelMo][OnTimerReply] EV_TIMEOUT Message %s received\n", TimerHintText(nWait));
    if (nWait == emTimerWaitStartMonitor || nWait == emTimerWaitStopMonitor) {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        memset(m_atMonitorSwap, 0, sizeof m_atMonitorSwap);
    }
    SetTimerState(0);
    NotifUI(MCS_DISP_OPERATE_TIMEOUT, tParam);
}

// The callback gets index instance minus one and the address of tParam, valid only during the
// call. Nothing is sent with no callback or while the instance is 0; the result is always 1.
int CMcuSession::NotifUI(u32 dwEvent, tagMcsParam& tParam, int nReserved) {
    (void)nReserved;
    PMsgToPelmodll pf = g_pMsgToPelmodll.load();
    u16 wIns = m_wInsId.load();
    if (pf != nullptr && wIns != 0) pf(static_cast<u32>(wIns - 1), dwEvent, reinterpret_cast<uintptr_t>(&tParam), 0);
    return 1;
}

// Every report reaches the application before the handler goes on; the conference id is
// not needed for that.
int CMcuSession::NotifUIAsyn(u32 dwEvent, tagMcsParam& tParam, CConfId cConfId) {
    (void)cConfId;
    return NotifUI(dwEvent, tParam);
}
