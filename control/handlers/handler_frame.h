// What every handler family shares: the two ways a connect handler copies its platform
// message, the trace line, the acknowledgement prologue, the length-bound forms, the
// own-request flag, staging and the binding of a family's rows.
//
// Every handler runs on the platform application's thread.  Lock rule for all families:
// a handler holds the session's data lock only around its own table updates; under it
// it may call the unchecked list commands and post, nothing that takes the request lock
// (release first, then call the builder), and it never reports while holding it.
#ifndef CONTROL_HANDLERS_HANDLER_FRAME_H
#define CONTROL_HANDLERS_HANDLER_FRAME_H

#include <atomic>
#include <memory>
#include <mutex>

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"

namespace handler_frame {

using Switch = std::atomic<u8>;

// Trace line endings of the families.
constexpr const char* kPoint = " received.\n";
constexpr const char* kSpacePoint = " received .\n";
constexpr const char* kNoPoint = " received\n";

// A connect handler's own zero-filled copy of its message.
using MsgCopy = std::unique_ptr<CServMsg>;

// Guard copy: no content or less than a header drops the message (with one line under
// s_bPrtMcuMsg); null then.  Otherwise the copy, body length as received.
PELMO_EXPORT MsgCopy GuardCopy(const CMessage* pcMsg);
// Message-constructor copy: a short message says so (always) and stays zero-filled.
PELMO_EXPORT MsgCopy ConstructorCopy(const CMessage* pcMsg);

// "[class] Message EVENT<ending>" when the switch is on.  pszEvent null: the name of wEvent.
PELMO_EXPORT void Trace(const Switch& bySwitch, const char* pszClass, u16 wEvent, const char* pszEnding,
                        const char* pszEvent = nullptr);
// Any line under a switch.
PELMO_EXPORT void PrintIf(const Switch& bySwitch, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
PELMO_EXPORT void PrintAlways(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Acknowledgement steps 2 to 4: serial check (false: ignore the reply, timer and wait
// state untouched), then the reply timer stopped and the wait state cleared.
PELMO_EXPORT bool AckPrologue(CMcuSession* pcSession, CMsgHandler* pcIns, const CServMsg& cMsg);
// Steps 3 and 4 alone, for replies without a serial check.
PELMO_EXPORT void EndWait(CMcuSession* pcSession, CMsgHandler* pcIns);

// 1 when the message answers or reports this console's own request.
inline BOOL32 IsOwnRequest(const CMcuSession* pcSession, const CServMsg& cMsg) {
    return cMsg.GetInstance() == pcSession->m_dwMcuSrcId ? 1 : 0;
}

// The three length-bound forms; each reports 1490 and returns false when the body is
// outside them.
// Fixed: exactly one record.
inline bool CheckFixed(CMcuSession* s, const CServMsg& m, int nSize) { return s->CheckMsgLen(m, nSize, nSize); }
// Whole records behind a fixed head: the length cut down to whole records, capped.
PELMO_EXPORT int WholeRecordsLen(const CServMsg& cMsg, int nHead, int nRecord, int nCap = 32768);
inline bool CheckWhole(CMcuSession* s, const CServMsg& m, int nHead, int nRecord) {
    const int n = WholeRecordsLen(m, nHead, nRecord);
    return s->CheckMsgLen(m, n, n);
}
// Open: anything up to nMax.
inline bool CheckOpen(CMcuSession* s, const CServMsg& m, int nMax) { return s->CheckMsgLen(m, nMax, 0); }

// Stages bytes in g_abyBufToUi (cut to its size) and points the report at them.
PELMO_EXPORT void Stage(tagMcsParam& tParam, const void* pvData, u32 dwLen);
// Stages the header's conference id, then dwLen bytes of the body (zero past its end),
// cut to g_abyBufToUi.
PELMO_EXPORT void StageIdAndBody(tagMcsParam& tParam, const CServMsg& cMsg, u32 dwLen);

// A family: its class name in trace lines, its print switch and its trace ending.
struct TFamily {
    const char* m_pszClass;
    const Switch& m_bySwitch;
    const char* m_pszEnding;
};

// Acknowledgement shape: trace; serial check (a stale reply is ignored); timer stopped,
// wait state cleared; update(m, p) checks the length, updates under the data lock and
// stages (false: it refused the body, 1490 is reported, no report of its own); the
// own-request flag where the family sets it; the report.
template <typename Update>
void AckShape(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, const TFamily& f, u32 dwReport,
              Update update, bool bSetOwnFlag) {
    Trace(f.m_bySwitch, f.m_pszClass, m.GetEventId(), f.m_pszEnding);
    if (!AckPrologue(s, ins, m)) return;
    if (!update(m, p)) return;
    if (bSetOwnFlag) p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}
inline bool NoBody(CServMsg&, tagMcsParam&) { return true; }

// Negative-acknowledgement shape: as the acknowledgement without a body; drop (may be
// null) discards what the request left pending, under the data lock.  The MCU's error
// code reaches the application in the dispatcher's error-code field.
inline void NackShape(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, const TFamily& f, u32 dwReport,
                      void (*drop)(CMcuSession*) = nullptr) {
    Trace(f.m_bySwitch, f.m_pszClass, m.GetEventId(), f.m_pszEnding);
    if (!AckPrologue(s, ins, m)) return;
    if (drop != nullptr) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        drop(s);
    }
    s->NotifUI(dwReport, p);
}

// Notification shape: no serial check, timer or wait state; update as above.
template <typename Update>
void NotifShape(CMcuSession* s, tagMcsParam& p, CServMsg& m, const TFamily& f, u32 dwReport, Update update,
                bool bSetOwnFlag) {
    Trace(f.m_bySwitch, f.m_pszClass, m.GetEventId(), f.m_pszEnding);
    if (!update(m, p)) return;
    if (bSetOwnFlag) p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}

// Chained request: a timed one (nWait not 0, 6 s) sets its wait state before posting and
// clears it when posting fails; an untimed one leaves both.  Never under the data lock
// when the builder of the same request would take the request lock.
PELMO_EXPORT BOOL32 PostChained(CMcuSession* s, u16 wEvent, int nWait, const CConfId* pcConfId = nullptr,
                                const u8* pbyBody = nullptr, u16 wLen = 0);

// Binds a family's rows where no handler is bound yet, so that a handler bound earlier
// (a test's stand-in) keeps its row.  The number of rows bound.
PELMO_EXPORT int BindConnectRow(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf);
PELMO_EXPORT int BindServRow(const char* pszClass, const char* pszHandler, PServMsgFunc pf);

}  // namespace handler_frame

// Binds every handler family's rows (McsInit calls it before filling the tables).
PELMO_EXPORT void RegisterHandlerFamilies();

#endif
