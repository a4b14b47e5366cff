/*
 * Routes each message an instance receives to its session's handlers. InstanceEntry maps the
 * instance to its session and drops messages from senders the session does not expect. OnDealMsg
 * then logs the message, applies the drop list, and dispatches by state: idle goes to the login
 * table, normal to the service table or to local timer and disconnect handling. Handlers are bound
 * per dispatch row into s_atBound, by event or by class and handler name, and reach the hash
 * tables only when RegMcuFunc or RegConnectFunc copies them. BlankPasswords zeroes password fields
 * in a raw message, chosen by its event.
 */
#include "control/session/session_dispatch.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "control/diagnostics/event_names.h"
#include "control/handlers/handler_frame.h"
#include "control/model/nms_print.h"
#include "control/model/tplhash.h"
#include "control/session/session_gbk_texts.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace {

typedef TplHash<u16, PServMsgFunc> TServTable;
typedef TplHash<u16, PConnectMsgFunc> TConnectTable;

// These events only trigger a trace text in OnDealMsg; they are then dispatched like any other.
constexpr u16 MCU_VCS_VCMT_ACK = 40130;
constexpr u16 MCU_VCS_VCMT_NACK = 40131;

// Created with capacities 350 and 80. ClearDispatchTables replaces both with empty tables.
std::unique_ptr<TServTable> s_hashServMsgFunc = std::make_unique<TServTable>(350);
std::unique_ptr<TConnectTable> s_hashConnectMsgFun = std::make_unique<TConnectTable>(80);

// The handler bound to each row, by the row's index.
struct TBound {
    // A row uses only the pointer that belongs to its own table.
    PServMsgFunc m_pfServ = nullptr;
    PConnectMsgFunc m_pfConnect = nullptr;
};
std::mutex s_tBindLock;
// Indexed by a row's position in GetDispatchRows, so that array must not hold more rows than this
// one.
TBound s_atBound[kLoginRows + kServRows];

std::mutex s_tFilterLock;
// Events dropped before dispatch. AddDroppedMsg keeps the list free of duplicates.
std::vector<int> s_vecMsgFilter;
// Counts the messages InstanceEntry drops for an unexpected sender; no log line is written for
// them.
std::atomic<u64> s_qwForeignDrops{0};

template <typename... A>
void Printf(const char* pszFormat, A... args) {
    // When HuxPrintf is not bound, nothing is printed.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

// All ranges are inclusive. MCU messages come from two separate ranges.
bool IsMcuMsg(u16 w) { return (w >= 22001 && w <= 23000) || (w >= 40102 && w <= 40301); }
bool IsLibraryEvent(u16 w) { return w >= 11001 && w <= 12000; }
bool IsPlatformEvent(u16 w) { return w >= 256 && w <= 291; }

// MCU messages only from the session's master or backup node (the login replies while
// logged in only from the backup); the library's own events only from this process.  The
// platform reports a node's loss or overflow with that node as the source, so its events
// come from this process or one of the session's nodes.
bool FromExpectedSender(const CMcuSession& s, const CMessage& m) {
    // A backup node of 0 means there is no backup, and then nothing matches it.
    const u32 dwBak = s.m_dwBakMcuNode.load();
    if (IsLibraryEvent(m.event)) return m.srcnode == HUX_LOCAL_NODE;
    if (IsPlatformEvent(m.event)) {
        return m.srcnode == HUX_LOCAL_NODE || m.srcnode == s.m_dwMcuNode.load() || (dwBak != 0 && m.srcnode == dwBak);
    }
    // Any other event from this process is refused.
    if (m.srcnode == HUX_LOCAL_NODE) return false;
    // While logged in, a 22003 from the master is dropped and one from the backup is kept; in
    // other states the master may send it.
    if (s.GetState() == PELMO_STATE_NORMAL && (m.event == 22003 || m.event == 22004)) return m.srcnode == dwBak;
    return m.srcnode == s.m_dwMcuNode.load() || (dwBak != 0 && m.srcnode == dwBak);
}

// p must point into the array that GetDispatchRows returns; the index is the pointer difference.
size_t RowIndex(const TDispatchRow* p) { return static_cast<size_t>(p - GetDispatchRows(nullptr)); }

template <typename F>
int BindByName(u8 byTable, const char* pszClass, const char* pszHandler, F bind) {
    if (pszClass == nullptr || pszHandler == nullptr) return 0;
    size_t nRows = 0;
    const TDispatchRow* ptRows = GetDispatchRows(&nRows);
    int n = 0;
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (size_t i = 0; i < nRows; ++i) {
        const TDispatchRow& r = ptRows[i];
        if (r.m_byTable == byTable && strcmp(r.m_pszClass, pszClass) == 0 && strcmp(r.m_pszHandler, pszHandler) == 0) {
            bind(s_atBound[i]);
            ++n;
        }
    }
    return n;
}

// Zeroes bytes [dwOff, dwOff + dwCount) of a message's body, as far as the message holds them.
void BlankBody(u8* pbyMsg, u32 dwLen, u32 dwOff, u32 dwCount) {
    // Offsets count from the body start, behind the header. With dwLen equal to the header plus
    // 40, an offset of 39 and a count of 32 zero just one byte.
    if (dwLen <= SERV_MSGHEAD_LEN) return;
    const u32 dwBody = dwLen - SERV_MSGHEAD_LEN;
    if (dwOff >= dwBody) return;
    memset(pbyMsg + SERV_MSGHEAD_LEN + dwOff, 0, std::min(dwCount, dwBody - dwOff));
}

}  // namespace

// Binds only the service row that FindDispatchRow returns, and returns false when there is none.
// The binding reaches the hash table at the next RegMcuFunc.
bool BindServHandler(u16 wEvent, PServMsgFunc pf) {
    const TDispatchRow* p = FindDispatchRow(kServTable, wEvent);
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> guard(s_tBindLock);
    s_atBound[RowIndex(p)].m_pfServ = pf;
    return true;
}
bool BindConnectHandler(u16 wEvent, PConnectMsgFunc pf) {
    const TDispatchRow* p = FindDispatchRow(kLoginTable, wEvent);
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> guard(s_tBindLock);
    s_atBound[RowIndex(p)].m_pfConnect = pf;
    return true;
}
// The plain forms overwrite an existing binding; the IfOpen forms leave a bound row as it is.
int BindServHandler(const char* pszClass, const char* pszHandler, PServMsgFunc pf) {
    return BindByName(kServTable, pszClass, pszHandler, [&](TBound& b) { b.m_pfServ = pf; });
}
int BindConnectHandler(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf) {
    return BindByName(kLoginTable, pszClass, pszHandler, [&](TBound& b) { b.m_pfConnect = pf; });
}
int BindServHandlerIfOpen(const char* pszClass, const char* pszHandler, PServMsgFunc pf) {
    return BindByName(kServTable, pszClass, pszHandler, [&](TBound& b) {
        if (b.m_pfServ == nullptr) b.m_pfServ = pf;
    });
}
int BindConnectHandlerIfOpen(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf) {
    return BindByName(kLoginTable, pszClass, pszHandler, [&](TBound& b) {
        if (b.m_pfConnect == nullptr) b.m_pfConnect = pf;
    });
}

void RegMcuFunc() {
    // Runs before s_tBindLock is taken. BindByName takes that non-recursive mutex itself, so
    // binding through it while the lock is held would deadlock.
    RegisterHandlerFamilies();
    size_t nRows = 0;
    const TDispatchRow* ptRows = GetDispatchRows(&nRows);
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (size_t i = 0; i < nRows; ++i) {
        if (ptRows[i].m_byTable == kServTable && s_atBound[i].m_pfServ != nullptr) {
            s_hashServMsgFunc->SetAt(ptRows[i].m_wEvent, s_atBound[i].m_pfServ);
        }
    }
}
// Unlike RegMcuFunc, it does not call RegisterHandlerFamilies; it copies whichever login rows are
// bound at the time.
void RegConnectFunc() {
    size_t nRows = 0;
    const TDispatchRow* ptRows = GetDispatchRows(&nRows);
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (size_t i = 0; i < nRows; ++i) {
        if (ptRows[i].m_byTable == kLoginTable && s_atBound[i].m_pfConnect != nullptr) {
            s_hashConnectMsgFun->SetAt(ptRows[i].m_wEvent, s_atBound[i].m_pfConnect);
        }
    }
}
void ClearDispatchTables() {
    // s_atBound is untouched, so RegMcuFunc and RegConnectFunc can refill the new tables.
    s_hashServMsgFunc = std::make_unique<TServTable>(0);
    s_hashConnectMsgFun = std::make_unique<TConnectTable>(0);
}
int ServTableCount() { return s_hashServMsgFunc->GetCount(); }
int ConnectTableCount() { return s_hashConnectMsgFun->GetCount(); }

int ListOpenDispatchRows(std::vector<const TDispatchRow*>* pvecOut, bool bPrint) {
    size_t nRows = 0;
    const TDispatchRow* ptRows = GetDispatchRows(&nRows);
    // anOpen is indexed by m_byTable, so kLoginTable and kServTable must be 0 and 1. Any row not
    // in the service table is checked as a login row.
    int anOpen[2] = {0, 0};
    std::lock_guard<std::mutex> guard(s_tBindLock);
    for (size_t i = 0; i < nRows; ++i) {
        const TDispatchRow& r = ptRows[i];
        const bool bBound =
            r.m_byTable == kServTable ? s_atBound[i].m_pfServ != nullptr : s_atBound[i].m_pfConnect != nullptr;
        if (bBound) continue;
        ++anOpen[r.m_byTable];
        if (pvecOut != nullptr) pvecOut->push_back(&r);
        if (bPrint) {
            Printf("%s %s::%s %u %s\n", r.m_byTable == kServTable ? "serv" : "login", r.m_pszClass, r.m_pszHandler,
                   r.m_wEvent, r.m_pszEvent);
        }
    }
    if (bPrint) {
        Printf("open rows: login %d of %d, serv %d of %d\n", anOpen[kLoginTable], kLoginRows, anOpen[kServTable],
               kServRows);
    }
    return anOpen[0] + anOpen[1];
}

// Adding an event already in the list does nothing.
void AddDroppedMsg(int nEvent) {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    if (std::find(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), nEvent) == s_vecMsgFilter.end()) {
        s_vecMsgFilter.push_back(nEvent);
    }
}
// Returns false when the event is not in the list.
bool RemoveDroppedMsg(int nEvent) {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    auto it = std::find(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), nEvent);
    if (it == s_vecMsgFilter.end()) return false;
    s_vecMsgFilter.erase(it);
    return true;
}
std::vector<int> GetDroppedMsgs() {
    std::lock_guard<std::mutex> guard(s_tFilterLock);
    // Returns a copy made under the lock, which later changes do not affect.
    return s_vecMsgFilter;
}
u64 ForeignSenderDrops() { return s_qwForeignDrops.load(); }

void BlankPasswords(u8* pbyMsg, u32 dwLen, u32 dwMcuAppId) {
    if (pbyMsg == nullptr || dwLen < SERV_MSGHEAD_LEN) return;
    // The event is read big-endian at kOffEvent. A message shorter than the header is left
    // untouched.
    const u16 wEvent = static_cast<u16>((pbyMsg[CServMsg::kOffEvent] << 8) | pbyMsg[CServMsg::kOffEvent + 1]);
    constexpr u32 kUserPwd = 144, kPwdLen = 32;            // in a console or dispatching-console user record
    constexpr u32 kGeneralCfgPwd = 3490, kCfgPwdLen = 33;  // behind the 33-byte user name at 3457
    switch (wEvent) {
        case MCS_MCU_CONNECT_REQ:
            // Two 77-byte login halves, each with its 32-byte password at offset 39.
            BlankBody(pbyMsg, dwLen, 39, kPwdLen);
            BlankBody(pbyMsg, dwLen, 78 + 39, kPwdLen);
            break;
        case 22057:  // the conference password and its zero
            // The count exceeds the body, and BlankBody clamps it, so the whole body is zeroed.
            BlankBody(pbyMsg, dwLen, 0, dwLen);
            break;
        // A conference password, char[32].
        case 22062:
        case 22063:
        case 22065:
            BlankBody(pbyMsg, dwLen, 0, kPwdLen);
            break;
        // A conference record first, with the conference's password, the gatekeeper
        // charging password and the media encryption key: conferences, their creation and
        // change, templates and the template and schedule records.
        case 22024:
        case 22026:
        case 22027:
        case 22028:
        case 22070:
        case 22074:
        case 22076:
        case 22078:
        case 22089:
            // Offsets follow the TConfInfo layout, so the record must start at body offset 0.
            BlankBody(pbyMsg, dwLen, offsetof(TConfInfo, m_achConfPwd), sizeof(TConfInfo::m_achConfPwd));
            BlankBody(pbyMsg, dwLen, offsetof(TConfInfo, m_tConfAttrbEx) + offsetof(TConfAttrbEx, m_achGKPwd),
                      sizeof(TConfAttrbEx::m_achGKPwd));
            BlankBody(pbyMsg, dwLen, offsetof(TConfInfo, m_tMediaKey) + offsetof(TMediaEncrypt, m_abyEncKey),
                      sizeof(TMediaEncrypt::m_abyEncKey));
            break;
        // One user record.
        case 22682:
        case 22685:
        case 22686:
        case 22696:
        case 22699:
            BlankBody(pbyMsg, dwLen, kUserPwd, kPwdLen);
            break;
        case 22695: {  // u16, u8 count, the records
            // The record length depends on dwMcuAppId. Records start at body offset 3, and the
            // loop walks to the end of the body without reading the count byte. With a body of
            // 1065 bytes and 531-byte records, passwords are zeroed at 147 and 678.
            const u32 dwRecord = dwMcuAppId == 75 ? sizeof(CExUsrInfo) : 531;
            for (u32 dwOff = 3; dwLen > SERV_MSGHEAD_LEN && dwOff < dwLen - SERV_MSGHEAD_LEN; dwOff += dwRecord) {
                BlankBody(pbyMsg, dwLen, dwOff + kUserPwd, kPwdLen);
            }
            break;
        }
        // The general configuration.
        case 22747:
        case 22751:
        case 22753:
            BlankBody(pbyMsg, dwLen, kGeneralCfgPwd, kCfgPwdLen);
            break;
        // Telnet login: char[33] user name, char[33] password.
        case 22787:
        case 22788:
            BlankBody(pbyMsg, dwLen, 33, kCfgPwdLen);
            break;
        default:
            break;
    }
}

// The range is inclusive, and the maximum comes before the minimum in the arguments. On failure
// the message is printed, and a given session is notified with a default parameter.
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

bool CMcuSession::CheckMsgLen(const CServMsg& cMsg, int nMax, int nMin) {
    return ::CheckMsgLen(this, cMsg, nMax, nMin);
}

bool CMcuSession::FilterMsg(CMessage* pcMsg) {
    bool bDrop = false;
    {
        // Only the lookup is done under the lock; the print happens after it is released.
        std::lock_guard<std::mutex> guard(s_tFilterLock);
        bDrop = std::find(s_vecMsgFilter.begin(), s_vecMsgFilter.end(), static_cast<int>(pcMsg->event)) !=
                s_vecMsgFilter.end();
    }
    if (bDrop) Printf(" === unprocess msg id = %d ===\n", pcMsg->event);
    return bDrop;
}

void CMcuSession::OnDealMsg(CMessage* pcMsg, CMsgHandler* pcIns) {
    // Every message is written to the file and traced before filtering, so dropped messages still
    // appear there.
    WriteMsgToFile(0, pcMsg->event, pcMsg->srcid, pcMsg->srcnode, pcMsg->dstid, pcMsg->dstnode, pcMsg->content,
                   pcMsg->length);
    if (pcMsg->event == MCU_VCS_VCMT_ACK || pcMsg->event == MCU_VCS_VCMT_NACK) {
        CNmsPrint::Printf("OnDealMsg", "%s", pelmo_gbk::kGbkVcMtAck);
    }
    if (FilterMsg(pcMsg)) return;
    switch (GetState()) {
        case PELMO_STATE_IDLE:
            if (s_bPrtMcuMsg.load()) {
                Printf("[PelMo][Entry:Idle]Message Received: %s(%d)\n", GetEventContent(pcMsg->event), pcMsg->event);
            }
            OnIdle(pcMsg, pcIns);
            break;
        case PELMO_STATE_NORMAL:
            OnNormal(pcMsg, pcIns);
            break;
        default:
            if (s_bPrtMcuMsg.load()) {
                Printf("[PelMo][Entry]WARNING: Unexpected message %s received(instance:%d).\n",
                       GetEventContent(pcMsg->event), GetInsId());
            }
            // In any other state the timer is stopped, the connection is dropped and the state is
            // set back to idle; the message itself is not handled.
            SetTimerState(0);
            DisconnectMcuReq();
            SetState(PELMO_STATE_IDLE);
            break;
    }
}

void CMcuSession::OnIdle(CMessage* pcMsg, CMsgHandler* pcIns) {
    // While idle, only the login table is consulted.
    PConnectMsgFunc* pf = s_hashConnectMsgFun->Lookup(pcMsg->event);
    if (pf != nullptr) {
        (*pf)(this, pcIns, pcMsg);
    } else {
        Printf("unknown message received %s(%d)", GetEventContent(pcMsg->event), pcMsg->event);
    }
}

void CMcuSession::OnNormal(CMessage* pcMsg, CMsgHandler* pcIns) {
    const u16 wEvent = pcMsg->event;
    // Library events go to OnMcMsg. Of the platform events, only HUX_DISCONNECT is acted on; its
    // node is read from the content as a host-order u32, and is 0 when the content is too short.
    if (IsLibraryEvent(wEvent)) {
        OnMcMsg(pcMsg, pcIns);
        return;
    }
    if (IsPlatformEvent(wEvent)) {
        if (wEvent == HUX_DISCONNECT) {
            u32 dwNode = 0;
            if (pcMsg->content != nullptr && pcMsg->length >= sizeof dwNode) {
                memcpy(&dwNode, pcMsg->content, sizeof dwNode);
            }
            OnDisconnect(pcIns, dwNode);
        }
        return;
    }
    // Events outside the MCU ranges are ignored without a print.
    if (!IsMcuMsg(wEvent)) return;
    if (pcMsg->content == nullptr || pcMsg->length < SERV_MSGHEAD_LEN) {
        if (s_bPrtMcuMsg.load()) {
            Printf("[PelMo][Normal] %s(%d) msg length less than SERV_MSGHEAD_LEN\n", GetEventContent(wEvent), wEvent);
        }
        return;
    }
    PServMsgFunc* pf = s_hashServMsgFunc->Lookup(wEvent);
    if (pf == nullptr) {
        Printf("Wrong message %s(%d)\n", GetEventContent(wEvent), wEvent);
        return;
    }
    // m_cRecvMsg and m_tRecvParam are members that the next message resets and overwrites, so a
    // handler sees them valid only during its own call.
    m_cRecvMsg.SetServMsg(pcMsg->content, pcMsg->length);
    m_tRecvParam = tagMcsParam();
    m_tRecvParam.m_dwErrorCode = m_cRecvMsg.GetErrorCode();
    (*pf)(this, pcIns, m_tRecvParam, m_cRecvMsg);
}

void CMcuSession::OnMcMsg(CMessage* pcMsg, CMsgHandler* pcIns) {
    switch (pcMsg->event) {
        // EV_SET_TIMER needs at least four bytes of content, read as a host-order u32; a shorter
        // message is ignored.
        case TIMER_WAIT_REPLY:
            OnTimerReply(pcIns);
            break;
        case TIMER_REG_BAKMCU:
            OnBakMcuLoginTimeOut(pcIns);
            break;
        case EV_SET_TIMER:
            if (pcMsg->content != nullptr && pcMsg->length >= sizeof(u32)) {
                u32 dwMs = 0;
                memcpy(&dwMs, pcMsg->content, sizeof dwMs);
                OnSetTimer(dwMs, pcIns);
            }
            break;
        default:
            break;
    }
}

void CMsgHandler::InstanceEntry(CMessage* const pcMsg) {
    if (pcMsg == nullptr) return;
    u16 wIns = GetInsID();
    CMcuSession* pcSession = GetSessionByIns(wIns);
    // The session must map back to this instance ID; otherwise the message is logged and dropped.
    if (pcSession == nullptr || pcSession->GetInsId() != wIns) {
        log(1, "[VCCTRL][Entry]WARNING: Unexpected instance:%d message %s received.\n", wIns,
            GetEventContent(pcMsg->event));
        return;
    }
    if (!FromExpectedSender(*pcSession, *pcMsg)) {
        s_qwForeignDrops.fetch_add(1);
        return;
    }
    pcSession->OnDealMsg(pcMsg, this);
}
