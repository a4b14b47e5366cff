// The whole message path of one session for the fuzz targets: a session in the platform's
// session table as after a login (the adapter tests' conference scene in its tables), both
// dispatch tables filled by the handler families, every report through the adapter's
// McsNotify to an application handler that reads every byte it is handed.  No platform
// thread: messages go straight to the session's dispatcher, and with no platform node
// nothing the handlers post leaves the process.
#ifndef FUZZ_CONTROL_MESSAGE_PATH_FIXTURE_H
#define FUZZ_CONTROL_MESSAGE_PATH_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/support/adapter_conf_fixture.h"

namespace msgpath {

// Reads every byte of a record it is handed (a data argument of 65536 or more with a
// length is an address), so that a record shorter than its length shows under ASan.
class ReadingHandler final : public CMcsCBHandler {
public:
    u32 CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) override {
        if (dwData >= 65536 && dwLen > 0) {
            const auto* p = reinterpret_cast<const volatile uint8_t*>(dwData);
            uint32_t sum = 0;
            for (u32 i = 0; i < dwLen; ++i) sum += p[i];
            sink_.fetch_add(sum, std::memory_order_relaxed);
        }
        sink_.fetch_add(dwEvent + dwIndex, std::memory_order_relaxed);
        return 0;
    }

private:
    std::atomic<uint32_t> sink_{0};
};

inline void Silence(const char*, void*) {}

// Ids of one table (0 login, 1 service), in row order.
inline std::vector<u16> TableIds(u8 byTable) {
    size_t n = 0;
    const TDispatchRow* rows = GetDispatchRows(&n);
    std::vector<u16> ids;
    for (size_t i = 0; i < n; ++i) {
        if (rows[i].m_byTable == byTable) ids.push_back(rows[i].m_wEvent);
    }
    return ids;
}

// The session of index 0, set up once.
inline CMcuSession& Session() {
    static CMcuSession* s = [] {
        HuxSetPrintHook(&Silence, nullptr);
        // The adapter's log lines cost more than the path itself: off (its formatting of
        // the same records still runs through the translators).
        DCLogSwitch(0, 0, 0, nullptr);
        g_ptCtrlData = new TCtrlData();
        RegMcuFunc();
        RegConnectFunc();
        CMcsAdp::m_cMcsAdp = new CMcsAdp();
        static ReadingHandler handler;
        CMcsAdp::m_cMcsAdp->m_pcCBHandler.store(&handler);
        SetPelmodllCallBack(reinterpret_cast<PMsgToPelmodll>(&CMcsAdp::McsNotify));
        CMcuSession* p = &g_ptCtrlData->m_acMcuSession[0];
        p->SetInsId(1);
        p->SetState(PELMO_STATE_NORMAL);
        testsupport::adpconf::BuildScene(*p);
        return p;
    }();
    return *s;
}

// The print switches of every family and the body printers, all on or all off.
inline void Prints(bool on) {
    CMcuSession::SetAllMsgPrint(on);
    for (auto* sw : {&CMcuSession::s_bPrtMcuMsgBody, &CMcuSession::s_bPrtMcsMsgBody, &CMcuSession::s_bPrtConfMsgBody,
                     &CMcuSession::s_bPrtmtMsgBody, &CMcuSession::s_bPrtperimsgBody, &CMcuSession::s_bPrtTvwMsgBody}) {
        sw->store(on ? 1 : 0);
    }
}

// One message of `event` whose 48-byte header and body are the input's bytes.
inline void Deliver(CMcuSession& s, u16 event, const uint8_t* bytes, size_t size) {
    static CMsgHandler* ins = new CMsgHandler();
    std::vector<uint8_t> content(bytes, bytes + size);
    CMessage m{};
    m.event = event;
    m.length = static_cast<uint16_t>(content.size());
    m.content = content.empty() ? nullptr : content.data();
    s.OnDealMsg(&m, ins);
}

}  // namespace msgpath

#endif
