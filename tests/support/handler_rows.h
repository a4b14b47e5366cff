// Row tables are written with designated initializers, leaving out what a case does not
// name: a target that uses them adds -Wno-missing-field-initializers.
//
// Handler tests over the real path: the test MCU sends a message with the header fields
// a row case names, the session dispatches it on the platform thread to the bound
// handler, and the reports reach a recording SetPelmodllCallBack callback.  Shared by
// every handler family's tests.
//
//   class MyRows : public testsupport::HandlerRowTest {};
//   TEST_F(MyRows, ...) {
//       CMcuSession& s = LogIn();                      // the whole login road
//       RunRows(s, {{.name = "...", .event = 22856, .body = {0, 0, 0, 7},
//                    .reports = {{.event = 1459, .staged = {0, 0, 0, 7}}}}});
//   }
#ifndef TESTS_SUPPORT_HANDLER_ROWS_H
#define TESTS_SUPPORT_HANDLER_ROWS_H

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/session/mcu_session.h"
#include "tests/support/mcu_login_road.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The report of a message whose length its handler refuses.
inline constexpr uint32_t kLenError = 1490;

inline CConfId ToConfId(const McuConfId& id) {
    CConfId c;
    memcpy(c.m_abyConfId, id.data(), id.size());
    return c;
}

// One report as the application's callback saw it; the staged bytes are copied during
// the call (they are valid only then).
struct RowReport {
    uint32_t session = 0;
    uint32_t event = 0;
    Bytes staged;
    uint32_t length = 0;
    uint32_t own = 0;
    uint32_t error = 0;
};

// Every report of the process, in order.
class ReportLog {
public:
    static ReportLog& Get() {
        static ReportLog log;
        return log;
    }
    static u32 Callback(u32 session, u32 event, uintptr_t param, u32) {
        const auto* p = reinterpret_cast<const tagMcsParam*>(param);
        RowReport r{session, event, {}, p->m_dwBodyLen, static_cast<uint32_t>(p->m_bOwnRequest), p->m_dwErrorCode};
        if (p->m_pbyMsgBody != nullptr) r.staged.assign(p->m_pbyMsgBody, p->m_pbyMsgBody + p->m_dwBodyLen);
        ReportLog& log = Get();
        std::lock_guard<std::mutex> guard(log.lock_);
        log.reports_.push_back(std::move(r));
        log.cv_.notify_all();
        return 0;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        reports_.clear();
    }
    std::vector<RowReport> Reports() const {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    std::vector<uint32_t> Events() const {
        std::vector<uint32_t> out;
        for (const RowReport& r : Reports()) out.push_back(r.event);
        return out;
    }
    // Waits for a report of `event` after the first `from` reports; the first such report.
    std::optional<RowReport> Wait(uint32_t event, size_t from = 0,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> guard(lock_);
        std::optional<RowReport> found;
        cv_.wait_for(guard, limit, [&] {
            for (size_t i = from; i < reports_.size(); ++i) {
                if (reports_[i].event == event) {
                    found = reports_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool WaitCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [&] { return reports_.size() >= count; });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<RowReport> reports_;
};

// What a row case expects of one report.  Unset fields are not compared.
struct ExpectedReport {
    uint32_t event = 0;
    std::optional<Bytes> staged;
    std::optional<uint32_t> length;
    std::optional<uint32_t> own;
    std::optional<uint32_t> error;
};

// One message to a handler and what must follow.
struct HandlerRowCase {
    enum class Serial { kCurrent, kWrong, kZero };
    static constexpr int kOwnSource = -1;  // header byte 4 = the session's source id
    static constexpr int kAnyWait = -1;

    const char* name = "";
    uint16_t event = 0;
    Serial serial = Serial::kCurrent;
    int source = kOwnSource;
    McuConfId conf_id{};
    uint16_t error = 0;
    uint8_t packets = 0;
    uint8_t index = 0;
    uint8_t channel = 0;  // header byte 8
    uint8_t eqp = 0;  // header byte 36
    Bytes body;
    std::function<void(CMcuSession&)> precondition;
    std::vector<ExpectedReport> reports;
    int wait_after = kAnyWait;
    std::function<void(CMcuSession&)> check;  // the model, read through the session's copies
};

// A logged-in (or connecting) session against a test MCU, with the report log attached.
// The conference index of HandlerRowTest::LogInWithConf, and its local terminals.
inline constexpr u8 kRowConfIdx = 3;
inline Bytes RowLocalMt(u8 id) { return mcufix::Tmt(mcufix::kLocalMcu, 3, 0, id, 0, kRowConfIdx); }

class HandlerRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReportLog::Get().Clear();
        ASSERT_EQ(McsInit(0, 0), 0);
        SetPelmodllCallBack(&ReportLog::Callback);
        ASSERT_TRUE(mcu_.StartOnFreeAddress());
    }
    void TearDown() override {
        SetPelmodllCallBack(nullptr);
        McsQuit();
        mcu_.Stop();
        CMcuSession::SetAllMsgPrint(false);
    }

    // Slot `index` connected with the road installed; the road must end in 1153.
    CMcuSession& LogIn(const LoginRoadOptions& options = {}, int index = 0, u32 app_id = 75) {
        InstallLoginRoad(mcu_, options);
        CMcuSession& s = Connect(index, app_id);
        EXPECT_TRUE(ReportLog::Get().Wait(1153).has_value()) << "the login road did not end";
        return s;
    }
    // Logged in, then conference `id` (index kRowConfIdx) with the local terminals 1..3, all
    // joined, fed to the session as the handlers would feed it; Row's cases name it.
    CMcuSession& LogInWithConf(const McuConfId& id) {
        namespace fx = mcufix;
        CMcuSession& s = LogIn();
        id_ = id;
        tagMcsParam p;
        CServMsg m;
        auto feed = [&](u16 event, const Bytes& body) -> CServMsg& {
            m.Clear();
            m.SetEventId(event);
            m.SetConfId(ToConfId(id_));
            m.SetMsgBody(body.data(), static_cast<u32>(body.size()));
            p = tagMcsParam();
            return m;
        };
        EXPECT_EQ(s.UpdateConfInfo(feed(fx::kConfInfoNotif, fx::ConfInfo(id_)), p, 0), 1);
        s.UpdateConfAllMtInfo(feed(fx::kConfAllMtInfoNotif,
                                   fx::AllMtInfoFirst({}, fx::ConfMtInfo(fx::kLocalMcu, kRowConfIdx, {1, 2, 3}, {1, 2, 3}),
                                                      fx::NullTmt())),
                              p);
        std::vector<Bytes> exts;
        for (u8 i = 1; i <= 3; ++i) exts.push_back(fx::MtExt(RowLocalMt(i), 0x0A000000u + i, "mt" + std::to_string(i)));
        EXPECT_EQ(s.UpdateMtList(feed(fx::kMtListNotif, fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), exts, false)),
                                 p, 0),
                  1);
        return s;
    }
    // A case of the conference id_.
    HandlerRowCase Row(const char* name, uint16_t event, Bytes body, std::vector<ExpectedReport> reports) const {
        HandlerRowCase c;
        c.name = name;
        c.event = event;
        c.conf_id = id_;
        c.body = std::move(body);
        c.reports = std::move(reports);
        return c;
    }

    CMcuSession& Connect(int index = 0, u32 app_id = 75) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[index];
        int slot = index;
        EXPECT_EQ(s.Create(0x1234, slot, app_id), 0);
        u32 reserved = 0;
        EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
        return s;
    }

    // Sends the case's message, then a barrier message whose report is known, and
    // compares the reports in between; then the wait state and the model.
    void RunRow(CMcuSession& s, const HandlerRowCase& c) {
        SCOPED_TRACE(c.name);
        if (c.precondition) c.precondition(s);
        const size_t before = ReportLog::Get().Reports().size();
        McuMessage m;
        m.serial = c.serial == HandlerRowCase::Serial::kCurrent ? s.GetSerialNo()
                   : c.serial == HandlerRowCase::Serial::kWrong ? static_cast<uint16_t>(s.GetSerialNo() + 1)
                                                                : 0;
        m.instance = c.source == HandlerRowCase::kOwnSource ? static_cast<int>(s.m_dwMcuSrcId) : c.source;
        m.event = c.event;
        m.error = c.error;
        m.conf_id = c.conf_id;
        m.packets = c.packets;
        m.index = c.index;
        m.channel = c.channel;
        m.eqp = c.eqp;
        m.body = c.body;
        ASSERT_EQ(mcu_.Send(m, Connection(s)), 1);
        Barrier(s, before + c.reports.size());
        std::vector<RowReport> all = ReportLog::Get().Reports();
        ASSERT_EQ(all.size(), before + c.reports.size() + 1) << "reports: " << Describe(all, before);
        for (size_t i = 0; i < c.reports.size(); ++i) {
            const RowReport& got = all[before + i];
            const ExpectedReport& want = c.reports[i];
            SCOPED_TRACE("report " + std::to_string(i));
            EXPECT_EQ(got.event, want.event);
            if (want.staged) {
                EXPECT_EQ(got.staged, *want.staged);
            }
            if (want.length) {
                EXPECT_EQ(got.length, *want.length);
            }
            if (want.own) {
                EXPECT_EQ(got.own, *want.own);
            }
            if (want.error) {
                EXPECT_EQ(got.error, *want.error);
            }
        }
        if (c.wait_after != HandlerRowCase::kAnyWait) {
            EXPECT_EQ(s.GetTimerState(), c.wait_after);
        }
        if (c.check) c.check(s);
    }
    void RunRows(CMcuSession& s, const std::vector<HandlerRowCase>& cases) {
        for (const HandlerRowCase& c : cases) RunRow(s, c);
    }

    // A message that reports one known notification in either table: logged in, an
    // address-book deletion of an index nobody uses (1459); logging in, a conference
    // notification with no body (1490).  Waits until it was reported.
    void Barrier(CMcuSession& s, size_t expected_before) {
        McuMessage m;
        const bool logged_in = s.GetState() == PELMO_STATE_NORMAL;
        m.event = logged_in ? kBarrierServ : kBarrierLogin;
        if (logged_in) m.body = {0xFF, 0xFF, 0xFF, 0xFE};
        ASSERT_EQ(mcu_.Send(m, Connection(s)), 1);
        const uint32_t report = logged_in ? 1459u : 1490u;
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<RowReport> all = ReportLog::Get().Reports();
            return all.size() > expected_before && all.back().event == report;
        })) << "no barrier report; reports: " << Describe(ReportLog::Get().Reports(), 0);
    }

    // The test MCU's connection of a session: the source id it assigned at login.
    // Waits (bounded) for the login acknowledgement to have set it.
    static int Connection(const CMcuSession& s) {
        WaitUntil([&] { return s.m_dwMcuSrcId != 0; });
        return s.m_dwMcuSrcId != 0 ? static_cast<int>(s.m_dwMcuSrcId) : -1;
    }

    static std::string Describe(const std::vector<RowReport>& all, size_t from) {
        std::string out;
        for (size_t i = from; i < all.size(); ++i) out += std::to_string(all[i].event) + " ";
        return out;
    }

    static constexpr uint16_t kBarrierServ = 22856;
    static constexpr uint16_t kBarrierLogin = 22024;
    TestMcu mcu_;
    McuConfId id_{};
};

}  // namespace testsupport

#endif
