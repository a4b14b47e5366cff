// Integration-test queries.  Each handler checks the body length of its query, reads the
// selected session under its data lock (the address book through a copy) and answers with
// SetSyncAck; every other outcome is silence.
#include "control/diagnostics/pelmointtest.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "control/diagnostics/event_names.h"
#include "control/model/model_print.h"
#include "control/session/mcu_session.h"

// The session slot every table query reads; it starts at slot 0 and changes only when a
// set-session query finds a usable session with the asked MCU IP. OnDealMsg range-checks it again
// before each use.
int g_nSessionIndex = 0;

namespace {

// Each page head is three u32 values: total, start and count, as Head writes them.
constexpr u32 kHeadSize = 12;
// The number of bytes a packed address-book entry or group takes in an answer. The packer may
// write further into the name tails, but only this many bytes are sent per record.
constexpr u32 kWireEntrySize = 143;
constexpr u32 kWireGroupSize = 809;
// Each record of OnPeriTable is a status followed by the equipment IP, and this size counts that
// IP as 4 bytes.
constexpr u32 kPeriEntrySize = sizeof(TPeriEqpStatus) + 4;
// The MCU status answer always has this many bytes; OnMcuStatus copies the config into the front
// and leaves the rest zero.
constexpr u32 kMcuStatusSize = 2320;
// Spare room behind a packed record for what the packer writes past the fixed part; it only sizes
// the packing buffer.
constexpr u32 kNameTailsMax = 2 * (2 + 49);
// A full page of entries or groups plus the head must fit one answer, so PutBytes never drops a
// paged record.
static_assert(kWireEntrySize * kIntTestEntryPage + kHeadSize <= kIntTestAnswerSize);
static_assert(kWireGroupSize * kIntTestGroupPage + kHeadSize <= kIntTestAnswerSize);

// The answer being built: zero-filled, host byte order.
class CAnswer {
public:
    // The trailing () zero-fills the buffer.
    CAnswer() : m_abyBuf(new u8[kIntTestAnswerSize]()) {}
    template <typename T>
    void Put(const T& t) {
        // Copies the object's raw bytes, padding included, in host byte order.
        PutBytes(&t, sizeof t);
    }
    void PutBytes(const void* pv, size_t n) {
        // A write that would overflow is dropped whole rather than cut short, so an answer never
        // ends in part of a record.
        if (m_nLen + n > kIntTestAnswerSize) return;  // never reached: pages are sized to fit
        memcpy(m_abyBuf.get() + m_nLen, pv, n);
        m_nLen += n;
    }
    // The built length is narrowed to u16 for SetSyncAck.
    void Send(CInstance* pcIns) const { pcIns->SetSyncAck(m_abyBuf.get(), static_cast<u16>(m_nLen)); }

private:
    std::unique_ptr<u8[]> m_abyBuf;
    size_t m_nLen = 0;
};

// Handed to each handler once the session is known usable and its data lock is held.
struct TQuery {
    CMessage* pcMsg;
    CInstance* pcIns;
    CMcuSession* pcSession;

    const u8* Body() const { return pcMsg->content; }
    template <typename T>
    T Read(size_t nOffset) const {
        T t;
        // The copy works at any alignment. The handlers rely on OnDealMsg's exact length check for
        // the bytes to be there; for example, OnMtTable reads its start after a CConfId and a TMt,
        // which matches its row length of those two plus 4.
        memcpy(static_cast<void*>(&t), pcMsg->content + nOffset, sizeof t);
        return t;
    }
    // The same for records that are not to be copied around.
    template <typename T>
    std::unique_ptr<T> ReadRecord(size_t nOffset) const {
        // A heap copy, for address-book records that are not to be copied around on the stack.
        auto p = std::make_unique<T>();
        memcpy(static_cast<void*>(p.get()), pcMsg->content + nOffset, sizeof(T));
        return p;
    }
};

// How many records of a page follow a start: none at or past the end.
u32 PageCount(u32 dwTotal, u32 dwStart, u32 dwPage, u32 dwRecordSize) {
    // Example: with a total of 10, a start of 8 and a page of 5, the count is min(2, 5, fits) = 2.
    // A start of 10 or more gives 0.
    if (dwStart >= dwTotal) return 0;
    // This cap keeps the count within what one answer can hold behind the head.
    const u32 dwFits = (kIntTestAnswerSize - kHeadSize) / dwRecordSize;
    return std::min({dwTotal - dwStart, dwPage, dwFits});
}

void Head(CAnswer& a, u32 dwTotal, u32 dwStart, u32 dwCount) {
    a.Put(dwTotal);
    a.Put(dwStart);
    a.Put(dwCount);
}

void AnswerU32(const TQuery& q, u32 dwValue) {
    CAnswer a;
    a.Put(dwValue);
    a.Send(q.pcIns);
}

// An instance id of 0 or kInsIdReserved marks a slot with no live session.
bool Usable(const CMcuSession& s) {
    const u16 w = s.GetInsId();
    return w != 0 && w != kInsIdReserved;
}

// ---- address book ---------------------------------------------------------------------

std::unique_ptr<CMcuAddrBook> BookOf(const TQuery& q) {
    // Works on a private copy of the book. A nonzero return from GetAddrBook means failure, and
    // the caller then gets null and sends no answer.
    auto pc = std::make_unique<CMcuAddrBook>();
    if (q.pcSession->GetAddrBook(pc.get()) != 0) pc.reset();
    return pc;
}

template <typename T, typename FFirst, typename FNext, typename FPack>
void AnswerBookPage(const TQuery& q, u32 dwTotal, u32 dwPage, u32 dwSize, FFirst first, FNext next, FPack pack) {
    CAnswer a;
    // An empty book is answered with a single zero u32 and no head, so the answer is 4 bytes long.
    if (dwTotal == 0) {
        a.Put(u32{0});
        a.Send(q.pcIns);
        return;
    }
    // The start position is the query's whole 4-byte body, which its row requires.
    const u32 dwStart = q.Read<u32>(0);
    const u32 dwCount = PageCount(dwTotal, dwStart, dwPage, dwSize);
    Head(a, dwTotal, dwStart, dwCount);
    // The packer writes the name tails behind the fixed part; only the fixed part is sent.
    std::vector<u8> vecWire(dwSize + kNameTailsMax);
    for (u32 i = 0; i < dwCount; ++i) {
        T t;
        // Zeroed so that fields the getter leaves unset pack as zero.
        ZeroRecord(t);
        const u32 dwPos = dwStart + i;
        // Position 0 comes from first; any later position is fetched by next from the position
        // before it, asking for one record. Example: a start of 3 and a count of 2 call next(2)
        // and then next(3).
        if (dwPos == 0) {
            first(&t);
        } else {
            u32 dwNum = 1;
            next(dwPos - 1, &t, dwNum);
        }
        // The packer writes into the roomier buffer, but only the fixed dwSize bytes go into the
        // answer.
        pack(t, vecWire.data());
        a.PutBytes(vecWire.data(), dwSize);
    }
    a.Send(q.pcIns);
}

void OnAddrEntryNum(const TQuery& q) {
    // If the book copy fails, no answer is sent.
    if (auto pc = BookOf(q)) AnswerU32(q, static_cast<u32>(pc->GetEntryNum()));
}

void OnAddrGroupNum(const TQuery& q) {
    if (auto pc = BookOf(q)) AnswerU32(q, static_cast<u32>(pc->GetGroupNum()));
}

void OnAddrAllEntry(const TQuery& q) {
    auto pc = BookOf(q);
    if (pc == nullptr) return;
    AnswerBookPage<TMcuAddrEntryV1>(
        q, static_cast<u32>(pc->GetEntryNum()), kIntTestEntryPage, kWireEntrySize,
        [&](TMcuAddrEntryV1* p) { pc->GetFirstEntry(p); },
        [&](u32 dwPos, TMcuAddrEntryV1* p, u32& dwNum) { pc->GetNextEntry(dwPos, p, dwNum); },
        [](const TMcuAddrEntryV1& t, u8* pby) { CMcuSession::PackTMcuAddrEntryV1(t, pby); });
}

void OnAddrAllGroup(const TQuery& q) {
    auto pc = BookOf(q);
    if (pc == nullptr) return;
    AnswerBookPage<TMcuAddrGroupV1>(
        q, static_cast<u32>(pc->GetGroupNum()), kIntTestGroupPage, kWireGroupSize,
        [&](TMcuAddrGroupV1* p) { pc->GetFirstGroup(p); },
        [&](u32 dwPos, TMcuAddrGroupV1* p, u32& dwNum) { pc->GetNextGroup(dwPos, p, dwNum); },
        [](const TMcuAddrGroupV1& t, u8* pby) { CMcuSession::PackTMcuAddrGroupV1(t, pby); });
}

void OnEntryExist(const TQuery& q) {
    // The body is exactly one entry record, as its row requires.
    if (auto pc = BookOf(q)) AnswerU32(q, static_cast<u32>(pc->IsEntryExist(*q.ReadRecord<TMcuAddrEntryV1>(0))));
}

void OnGroupExist(const TQuery& q) {
    if (auto pc = BookOf(q)) AnswerU32(q, static_cast<u32>(pc->IsGroupExist(*q.ReadRecord<TMcuAddrGroupV1>(0))));
}

void OnEntryExistInGroup(const TQuery& q) {
    if (auto pc = BookOf(q)) {
        auto ptEntry = q.ReadRecord<TMcuAddrEntryV1>(0);
        // The group record follows the entry record in the body.
        auto ptGroup = q.ReadRecord<TMcuAddrGroupV1>(sizeof(TMcuAddrEntryV1));
        AnswerU32(q, static_cast<u32>(pc->IsEntryExistInGroup(*ptEntry, *ptGroup)));
    }
}

// ---- users ------------------------------------------------------------------------------

void OnUserNum(const TQuery& q) { AnswerU32(q, static_cast<u32>(q.pcSession->GetUserManage()->GetUserNum())); }

void OnUserTable(const TQuery& q) {
    const CUserManage& c = *q.pcSession->GetUserManage();
    // The user table has no paging. Users past what fits after the 4-byte count are left out, and
    // the count sent says how many follow.
    const u32 dwFits = (kIntTestAnswerSize - 4) / sizeof(CExUsrInfo);
    const u32 dwCount = std::min(static_cast<u32>(c.GetUserNum()), dwFits);
    CAnswer a;
    a.Put(dwCount);
    for (u32 i = 0; i < dwCount; ++i) a.Put(c.GetUserAt(static_cast<int>(i)));
    a.Send(q.pcIns);
}

// ---- conferences --------------------------------------------------------------------------

// The MCU index of a query's MCU id: an MCU's own TMt carries its index; a cascaded MCU
// named by its id as a terminal is looked up in the conference's MCU table.
u16 McuIdxOf(CConf& c, const TMt& tMcu) {
    // A query TMt whose main type is MCU carries the index directly; any other TMt is resolved
    // through the conference.
    return tMcu.GetMainType() == TYPE_MCU ? tMcu.GetMcuIdx() : c.GetMcuIdx(tMcu);
}

// The conference of the query's leading id, or null (no answer).
CConf* ConfOf(const TQuery& q) {
    CConf* p = (*q.pcSession->GetConfTable())[q.Read<CConfId>(0)];
    // The table may hand back its shared null record. That record, a null pointer, or a conference
    // with a null id all lead to no answer.
    return (p == nullptr || p == &g_tNull.m_cConf || p->m_tConfInfo.m_cConfId.IsNull()) ? nullptr : p;
}

void OnAllConfId(const TQuery& q) {
    CConfTable& t = *q.pcSession->GetConfTable();
    CConfId acId[CConfTable::kMaxConf];
    int nNum = CConfTable::kMaxConf;
    // nNum goes in as the array's capacity. A return of 0 is treated as failure and answered as an
    // empty list.
    if (t.GetAllConfId(acId, nNum) == 0) nNum = 0;
    CAnswer a;
    a.Put(static_cast<u32>(nNum));
    for (int i = 0; i < nNum; ++i) a.Put(acId[i]);
    a.Send(q.pcIns);
}

void OnConfInfo(const TQuery& q) {
    if (CConf* p = ConfOf(q)) {
        CAnswer a;
        a.Put(p->m_tConfInfo);
        a.Send(q.pcIns);
    }
}

void OnConfAllMtInfo(const TQuery& q) {
    if (CConf* p = ConfOf(q)) {
        CAnswer a;
        a.Put(p->m_tConfAllMtInfo);
        a.Send(q.pcIns);
    }
}

void OnConfOtherInfo(const TQuery& q) {
    CConf* p = ConfOf(q);
    if (p == nullptr) return;
    CAnswer a;
    // The lock flag is sent as exactly 0 or 1.
    a.Put(static_cast<u8>(p->m_byLocked != 0 ? 1 : 0));
    a.Put(p->GetLockMcsIp());
    a.PutBytes(p->m_achLockUserName, sizeof p->m_achLockUserName);
    a.Put(p->m_tRecEqp);
    a.Put(p->m_tPlayEqp);
    a.Send(q.pcIns);
}

void OnConfAllMcu(const TQuery& q) {
    CConf* p = ConfOf(q);
    if (p == nullptr) return;
    std::vector<TMt> vecMcu;
    // The count goes out as a u8, so at most 255 MCUs are sent. MCUs that are not visible are
    // skipped, so a record's place in the answer need not equal i.
    for (int i = 0; i < p->m_nMcuNum && vecMcu.size() < 255; ++i) {
        u16 wMcuIdx = INVALID_MCUIDX;
        if (p->GetVisableIMcuByIndex(static_cast<u16>(i), wMcuIdx) == nullptr) continue;
        TMt t;
        // Each record is zeroed and carries only the MCU index.
        memset(static_cast<void*>(&t), 0, sizeof t);
        t.SetMcuIdx(wMcuIdx);
        vecMcu.push_back(t);
    }
    CAnswer a;
    a.Put(static_cast<u8>(vecMcu.size()));
    for (const TMt& t : vecMcu) a.Put(t);
    a.Send(q.pcIns);
}

void OnConfMcuOtherInfo(const TQuery& q) {
    CConf* p = ConfOf(q);
    if (p == nullptr) return;
    const u16 wMcuIdx = McuIdxOf(*p, q.Read<TMt>(sizeof(CConfId)));
    CAnswer a;
    a.Put(p->GetMcuMediaSrc(wMcuIdx).GetMt());
    a.Put(static_cast<u8>(p->IsMcuLocked(wMcuIdx)));
    // The local MCU's mix parameters come from the conference status; any other MCU's come from
    // its MCU record.
    if (wMcuIdx == LOCAL_MCUIDX) {
        a.Put(p->m_tConfInfo.m_tStatus.m_tMixParam);
    } else {
        a.Put(p->GetMcu(wMcuIdx).m_tMixParam);  // the null record for an unknown MCU
    }
    a.Send(q.pcIns);
}

void OnMtTable(const TQuery& q) {
    CConf* p = ConfOf(q);
    if (p == nullptr) return;
    TplArray<CMt> cList;
    p->GetMtList(McuIdxOf(*p, q.Read<TMt>(sizeof(CConfId))), cList);
    const u32 dwTotal = static_cast<u32>(cList.GetCount());
    CAnswer a;
    // An empty list is answered with a single zero u32 and no head.
    if (dwTotal == 0) {
        a.Put(u32{0});
        a.Send(q.pcIns);
        return;
    }
    // The start position follows the CConfId and the TMt in the body.
    const u32 dwStart = q.Read<u32>(sizeof(CConfId) + sizeof(TMt));
    const u32 dwCount = PageCount(dwTotal, dwStart, kIntTestMtPage, sizeof(CMt));
    Head(a, dwTotal, dwStart, dwCount);
    // The CMt records are copied raw from the conference's list.
    for (u32 i = 0; i < dwCount; ++i) a.PutBytes(&cList[static_cast<int>(dwStart + i)], sizeof(CMt));
    a.Send(q.pcIns);
}

void OnMt(const TQuery& q) {
    CConf* p = ConfOf(q);
    if (p == nullptr) return;
    const CMt& c = p->GetMt(q.Read<TMt>(sizeof(CConfId)));
    // No answer is sent for the shared null record or for a terminal whose TMt is null.
    if (&c == &g_tNull.m_cMt || c.GetMt().IsNull()) return;
    CAnswer a;
    a.PutBytes(&c, sizeof(CMt));
    a.Send(q.pcIns);
}

// ---- monitors, peripherals, MCU ----------------------------------------------------------------

void OnMonitorParam(const TQuery& q) {
    // The channel is the body's single byte, which its row requires.
    const tagMonitorParam* p = q.pcSession->GetMonitorParam(q.Body()[0]);
    if (p == nullptr) return;
    CAnswer a;
    a.Put(*p);
    a.Send(q.pcIns);
}

void OnPeriTable(const TQuery& q) {
    CPeriTable& t = *q.pcSession->GetPeriTable();
    std::vector<const TPeriEqpStatus*> vecAll;
    // The tables are joined in this fixed order, and the start indexes the joined list. Example:
    // with 3 TV walls, a start of 3 begins at the first recorder.
    for (TplArray<TPeriEqpStatus>* pc : {&t.m_cTvWall, &t.m_cRecorder, &t.m_cMixer, &t.m_cBas, &t.m_cVmp, &t.m_cPrs,
                                         &t.m_cMTvWall}) {
        for (int i = 0; i < pc->GetCount(); ++i) vecAll.push_back(&(*pc)[i]);
    }
    const u32 dwTotal = static_cast<u32>(vecAll.size());
    const u32 dwStart = q.Read<u32>(0);
    CAnswer a;
    const u32 dwCount = PageCount(dwTotal, dwStart, kIntTestPeriPage, kPeriEntrySize);
    // A count of 0 covers both an empty list and a start at or past the end; either way the answer
    // is a single zero u32.
    if (dwCount == 0) {
        a.Put(u32{0});
        a.Send(q.pcIns);
        return;
    }
    Head(a, dwTotal, dwStart, dwCount);
    for (u32 i = 0; i < dwCount; ++i) {
        const TPeriEqpStatus& s = *vecAll[dwStart + i];
        a.Put(s);
        a.Put(t.GetEqpIP(s.m_tEqp));
    }
    a.Send(q.pcIns);
}

void OnPeriStatus(const TQuery& q) {
    auto p = std::make_unique<TPeriEqpStatus>();
    // If the table has no equipment for that TMt, no answer is sent.
    if (!q.pcSession->GetPeriTable()->GetAt(q.Read<TMt>(0), *p)) return;
    CAnswer a;
    a.Put(*p);
    a.Send(q.pcIns);
}

void OnMcuStatus(const TQuery& q) {
    static_assert(sizeof(tagMcuExt) <= kMcuStatusSize);
    // The buffer is zero-filled first, so the bytes past the config are sent as zeros.
    u8 abyStatus[kMcuStatusSize] = {};
    memcpy(abyStatus, static_cast<const tagMcuExt*>(q.pcSession->GetMcuCfg()), sizeof(tagMcuExt));
    CAnswer a;
    a.PutBytes(abyStatus, sizeof abyStatus);
    a.Send(q.pcIns);
}

// ---- session-free queries ------------------------------------------------------------------

void OnUserLogon(CInstance* pcIns) {
    u32 dwOn = 0;
    // The answer is 1 when any session slot is usable. This takes no data lock and leaves the
    // selected session as it is.
    for (int i = 0; g_ptCtrlData != nullptr && i < MAX_MCU_SESSION; ++i) {
        if (Usable(g_ptCtrlData->m_acMcuSession[i])) dwOn = 1;
    }
    CAnswer a;
    a.Put(dwOn);
    a.Send(pcIns);
}

void OnSetMcuSession(CInstance* pcIns, u32 dwMcuIp) {
    u32 dwFound = 0;
    for (int i = 0; g_ptCtrlData != nullptr && i < MAX_MCU_SESSION; ++i) {
        const CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        if (Usable(s) && s.GetMcuIp() == dwMcuIp) {
            // The first matching slot wins. With no match the selection stays as it was, and 0 is
            // answered.
            g_nSessionIndex = i;
            dwFound = 1;
            break;
        }
    }
    CAnswer a;
    a.Put(dwFound);
    a.Send(pcIns);
}

// The handlers by query: the body length each needs (-1: any) and the handler.
struct TRow {
    u16 wEvent;
    int nBodyLen;
    void (*pfHandler)(const TQuery&);
};

// Looked up by event in OnDealMsg. A length must match the body exactly, and -1 accepts any
// length.
const TRow kRows[] = {
    {PELMO_QUERY_ADDRENTRYUSEDNUM, -1, &OnAddrEntryNum},
    {PELMO_QUERY_ADDRGROUPUSEDNUM, -1, &OnAddrGroupNum},
    {PELMO_QUERY_ADDRALLENTRY, 4, &OnAddrAllEntry},
    {PELMO_QUERY_ADDRALLGROUP, 4, &OnAddrAllGroup},
    {PELMO_QUERY_ENTRYEXIST, sizeof(TMcuAddrEntryV1), &OnEntryExist},
    {PELMO_QUERY_GROUPEXIST, sizeof(TMcuAddrGroupV1), &OnGroupExist},
    {PELMO_QUERY_ENTRYEXISTINGROUP, sizeof(TMcuAddrEntryV1) + sizeof(TMcuAddrGroupV1), &OnEntryExistInGroup},
    {PELMO_QUERY_USERNUM, -1, &OnUserNum},
    {PELMO_QUERY_USERTABLE, -1, &OnUserTable},
    {PELMO_QUERY_ALLCONFID, -1, &OnAllConfId},
    {PELMO_QUERY_CONFINFO, sizeof(CConfId), &OnConfInfo},
    {PELMO_QUERY_CONFALLMTINFO, sizeof(CConfId), &OnConfAllMtInfo},
    {PELMO_QUERY_CONFOTHERINFO, sizeof(CConfId), &OnConfOtherInfo},
    {PELMO_QUERY_CONFALLMCU, sizeof(CConfId), &OnConfAllMcu},
    {PELMO_QUERY_CONFMCUOTHERINFO, sizeof(CConfId) + sizeof(TMt), &OnConfMcuOtherInfo},
    {PELMO_QUERY_MTTABLE, sizeof(CConfId) + sizeof(TMt) + 4, &OnMtTable},
    {PELMO_QUERY_MT, sizeof(CConfId) + sizeof(TMt), &OnMt},
    {PELMO_QUERY_MONITORPARAM, 1, &OnMonitorParam},
    {PELMO_QUERY_PERITABLE, 4, &OnPeriTable},
    {PELMO_QUERY_PERISTATUS, sizeof(TMt), &OnPeriStatus},
    {PELMO_QUERY_MCUSTATUS, -1, &OnMcuStatus},
};

bool LengthOk(const CMessage& m, int nWant) {
    // No error is printed when any length is allowed.
    if (nWant < 0 || m.length == nWant) return true;
    ModelConsolePrintf("[CIntTestMsgDeal] %s message length error!\n", GetEventContent(m.event));
    return false;
}

void PrintReceived(u16 wEvent) {
    // The print switch is read atomically.
    if (CMcuSession::s_bPrtIntTestMsg.load() != 0) {
        ModelConsolePrintf("[CIntTestMsgDeal] %s message received.\n", GetEventContent(wEvent));
    }
}

}  // namespace

// Hands every message to OnDealMsg, with this instance as the one that answers.
void CIntTestMsgHandler::InstanceEntry(CMessage* const pcMsg) { CIntTestMsgDeal::OnDealMsg(pcMsg, this); }

void CIntTestMsgDeal::OnDealMsg(CMessage* pcMsg, CInstance* pcIns) {
    if (pcMsg == nullptr || pcIns == nullptr) return;
    // A message that claims a body but has no content is dropped silently.
    if (pcMsg->length > 0 && pcMsg->content == nullptr) return;
    // The logon and set-session queries are handled before the table lookup, because they need no
    // selected session.
    if (pcMsg->event == PELMO_QUERY_USERLOGON) {
        PrintReceived(pcMsg->event);
        OnUserLogon(pcIns);
        return;
    }
    if (pcMsg->event == PELMO_QUERY_SETMCUSESSION) {
        PrintReceived(pcMsg->event);
        if (!LengthOk(*pcMsg, 4)) return;
        u32 dwIp;
        // The IP is the exact 4-byte body, taken in host byte order.
        memcpy(&dwIp, pcMsg->content, sizeof dwIp);
        OnSetMcuSession(pcIns, dwIp);
        return;
    }
    const TRow* ptRow = nullptr;
    // The scan runs to the end, so if an event appeared twice, the last row would be used.
    for (const TRow& r : kRows) {
        if (r.wEvent == pcMsg->event) ptRow = &r;
    }
    // An unknown event is dropped silently, and nothing is printed for it.
    if (ptRow == nullptr || g_ptCtrlData == nullptr) return;
    // The index is read once, so the check and the use see the same value.
    const int nSession = g_nSessionIndex;
    if (nSession < 0 || nSession >= MAX_MCU_SESSION) return;
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[nSession];
    if (!Usable(s)) return;
    // Printed only after the session checks pass, so a query on an unusable session prints
    // nothing.
    PrintReceived(pcMsg->event);
    if (!LengthOk(*pcMsg, ptRow->nBodyLen)) return;
    // The recursive data lock is held for the whole handler, including the sending of the answer.
    std::lock_guard<std::recursive_mutex> guard(s.m_tDataLock);
    ptRow->pfHandler(TQuery{pcMsg, pcIns, &s});
}
