#include "control/session/session_dispatch.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "control/diagnostics/event_names.h"
#include "control/model/tplhash.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace {

typedef TplHash<u16, PServMsgFunc> TServTable;
typedef TplHash<u16, PConnectMsgFunc> TConnectTable;

std::unique_ptr<TServTable> s_hashServMsgFunc = std::make_unique<TServTable>(350);
std::unique_ptr<TConnectTable> s_hashConnectMsgFun = std::make_unique<TConnectTable>(80);
std::mutex s_tBindLock;
std::vector<std::pair<u16, PServMsgFunc>> s_vecServBound;
std::vector<std::pair<u16, PConnectMsgFunc>> s_vecConnectBound;
std::mutex s_tFilterLock;
std::vector<int> s_vecMsgFilter;
std::atomic<u64> s_qwForeignDrops{0};

template <typename... A>
void Printf(const char* pszFormat, A... args) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

bool IsMcuMsg(u16 w) { return (w >= 22001 && w <= 23000) || (w >= 40102 && w <= 40301); }
bool IsLibraryEvent(u16 w) { return w >= 11001 && w <= 12000; }
bool IsPlatformEvent(u16 w) { return w >= 256 && w <= 291; }

// MCU messages only from the session's master or backup node (the login replies while
// logged in only from the backup); the library's own events only from this process.  The
// platform reports a node's loss or overflow with that node as the source, so its events
// come from this process or one of the session's nodes.
bool FromExpectedSender(const CMcuSession& s, const CMessage& m) {
    const u32 dwBak = s.m_dwBakMcuNode.load();
    if (IsLibraryEvent(m.event)) return m.srcnode == HUX_LOCAL_NODE;
    if (IsPlatformEvent(m.event)) {
        return m.srcnode == HUX_LOCAL_NODE || m.srcnode == s.m_dwMcuNode.load() || (dwBak != 0 && m.srcnode == dwBak);
    }
    if (m.srcnode == HUX_LOCAL_NODE) return false;
    if (s.GetState() == PELMO_STATE_NORMAL && (m.event == 22003 || m.event == 22004)) return m.srcnode == dwBak;
    return m.srcnode == s.m_dwMcuNode.load() || (dwBak != 0 && m.srcnode == dwBak);
}

bool IsDropped(u16 wEvent) {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    return std::find(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), static_cast<int>(wEvent)) != s_vecMsgFilter.end();
}

void OnNormal(CMcuSession& s, CMessage* m, CMsgHandler* pcIns) {
    if (IsLibraryEvent(m->event)) {
        if (m->event == TIMER_WAIT_REPLY) {
            s.OnTimerReply(pcIns);
        } else if (m->event == TIMER_REG_BAKMCU) {
            s.OnBakMcuLoginTimeOut(pcIns);
        } else if (m->event == EV_SET_TIMER && m->content != nullptr && m->length >= sizeof(u32)) {
            u32 dwMs = 0;
            memcpy(&dwMs, m->content, sizeof dwMs);
            s.OnSetTimer(dwMs, pcIns);
        }
        return;
    }
    if (IsPlatformEvent(m->event)) {
        if (m->event == HUX_DISCONNECT) {
            u32 dwNode = 0;
            if (m->content != nullptr && m->length >= sizeof dwNode) memcpy(&dwNode, m->content, sizeof dwNode);
            s.OnDisconnect(pcIns, dwNode);
        }
        return;
    }
    if (!IsMcuMsg(m->event)) return;
    if (m->content == nullptr || m->length < SERV_MSGHEAD_LEN) {
        if (CMcuSession::s_bPrtMcuMsg.load()) {
            Printf("[PelMo][Normal] %s(%d) msg length less than SERV_MSGHEAD_LEN\n", GetEventContent(m->event),
                   m->event);
        }
        return;
    }
    PServMsgFunc* pf = s_hashServMsgFunc->Lookup(m->event);
    if (pf == nullptr) {
        Printf("Wrong message %s(%d)\n", GetEventContent(m->event), m->event);
        return;
    }
    s.m_cRecvMsg.SetServMsg(m->content, m->length);
    s.m_tRecvParam = tagMcsParam();
    s.m_tRecvParam.m_dwErrorCode = s.m_cRecvMsg.GetErrorCode();
    (*pf)(&s, pcIns, s.m_tRecvParam, s.m_cRecvMsg);
}

}  // namespace

void BindServHandler(u16 wEvent, PServMsgFunc pf) {
    std::lock_guard<std::mutex> guard(s_tBindLock);
    s_vecServBound.emplace_back(wEvent, pf);
}
void BindConnectHandler(u16 wEvent, PConnectMsgFunc pf) {
    std::lock_guard<std::mutex> guard(s_tBindLock);
    s_vecConnectBound.emplace_back(wEvent, pf);
}
void RegMcuFunc() {
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (auto& [w, pf] : s_vecServBound) s_hashServMsgFunc->SetAt(w, pf);
}
void RegConnectFunc() {
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (auto& [w, pf] : s_vecConnectBound) s_hashConnectMsgFun->SetAt(w, pf);
}
void ClearDispatchTables() {
    s_hashServMsgFunc = std::make_unique<TServTable>(0);
    s_hashConnectMsgFun = std::make_unique<TConnectTable>(0);
}
int ServTableCount() { return s_hashServMsgFunc->GetCount(); }
int ConnectTableCount() { return s_hashConnectMsgFun->GetCount(); }

void AddDroppedMsg(int nEvent) {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    if (std::find(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), nEvent) == s_vecMsgFilter.end()) {
        s_vecMsgFilter.push_back(nEvent);
    }
}
void RemoveDroppedMsg(int nEvent) {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    s_vecMsgFilter.erase(std::remove(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), nEvent), s_vecMsgFilter.end());
}
u64 ForeignSenderDrops() { return s_qwForeignDrops.load(); }

void BlankPasswords(u8* pbyMsg, u32 dwLen) {
    if (pbyMsg == nullptr || dwLen < SERV_MSGHEAD_LEN) return;
    const u16 wEvent = static_cast<u16>((pbyMsg[CServMsg::kOffEvent] << 8) | pbyMsg[CServMsg::kOffEvent + 1]);
    if (wEvent == MCS_MCU_CONNECT_REQ) {
        // Two 77-byte login halves, each with its 32-byte password at offset 39.
        for (u32 dwHalf : {0u, 78u}) {
            u32 dwOff = SERV_MSGHEAD_LEN + dwHalf + 39;
            if (dwOff < dwLen) memset(pbyMsg + dwOff, 0, std::min<u32>(32, dwLen - dwOff));
        }
    }
}

bool CheckMsgLen(CMcuSession* pcSession, const CServMsg& cMsg, int nMax, int nMin) {
    int nLen = cMsg.GetMsgBodyLen();
    if (nLen >= nMin && nLen <= nMax) return true;
    Printf("[PelMo][CheckMsgLen] message length is unexpected, (rev %d, min %d, max %d), %s(%d)!\n", nLen, nMin, nMax,
           GetEventContent(cMsg.GetEventId()), cMsg.GetEventId());
    if (pcSession != nullptr) {
        tagMcsParam tParam;
        pcSession->NotifUI(MCS_DISP_SERVMSGLENERROR, tParam);
    }
    return false;
}

void CMsgHandler::InstanceEntry(CMessage* const pcMsg) {
    if (pcMsg == nullptr) return;
    u16 wIns = GetInsID();
    CMcuSession* pcSession = GetSessionByIns(wIns);
    if (pcSession == nullptr || pcSession->GetInsId() != wIns) {
        log(1, "[VCCTRL][Entry]WARNING: Unexpected instance:%d message %s received.\n", wIns,
            GetEventContent(pcMsg->event));
        return;
    }
    CMcuSession& s = *pcSession;
    if (!FromExpectedSender(s, *pcMsg)) {
        s_qwForeignDrops.fetch_add(1);
        return;
    }
    s.WriteMsgToFile(0, pcMsg->event, pcMsg->srcid, pcMsg->srcnode, pcMsg->dstid, pcMsg->dstnode, pcMsg->content,
                     pcMsg->length);
    if (IsDropped(pcMsg->event)) {
        Printf(" === unprocess msg id = %d ===\n", pcMsg->event);
        return;
    }
    switch (s.GetState()) {
        case PELMO_STATE_IDLE: {
            if (CMcuSession::s_bPrtMcuMsg.load()) {
                Printf("[PelMo][Entry:Idle]Message Received: %s(%d)\n", GetEventContent(pcMsg->event), pcMsg->event);
            }
            PConnectMsgFunc* pf = s_hashConnectMsgFun->Lookup(pcMsg->event);
            if (pf != nullptr) {
                (*pf)(&s, this, pcMsg);
            } else {
                Printf("unknown message received %s(%d)", GetEventContent(pcMsg->event), pcMsg->event);
            }
            break;
        }
        case PELMO_STATE_NORMAL:
            OnNormal(s, pcMsg, this);
            break;
        default:
            if (CMcuSession::s_bPrtMcuMsg.load()) {
                Printf("[PelMo][Entry]WARNING: Unexpected message %s received(instance:%d).\n",
                       GetEventContent(pcMsg->event), wIns);
            }
            s.SetTimerState(0);
            s.DisconnectMcuReq();
            s.SetState(PELMO_STATE_IDLE);
            break;
    }
}
