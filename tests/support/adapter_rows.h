// The row harness of the adapter's request tests (conference and terminal side): one
// started library and one logged-in session for the executable, the scene rebuilt before
// each test, and rows that name the call, the session's state, the code and the message
// the test MCU received, or that none came.
//
//   class AdapterMt : public testsupport::adprows::AdapterRows {
//   protected:
//       void SetUp() override { AdapterRows::SetUp(); BuildTerminalScene(S()); }
//   };
//   Run({{"chairman", [] { return SetChairMan(kConfA, &g_mt, I()); }, 0, 22096}});
#ifndef TESTS_SUPPORT_ADAPTER_ROWS_H
#define TESTS_SUPPORT_ADAPTER_ROWS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/adapter_conf_fixture.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"

namespace testsupport::adprows {

using namespace testsupport::adpconf;
using Bytes = std::vector<uint8_t>;

// The session's state while a row's call runs.
enum State { kLoggedIn, kNotLoggedIn, kWaiting };

// What a row checks of the message the MCU received: the whole post or its body.
class PostCheck {
public:
    PostCheck() = default;
    PostCheck(std::nullptr_t) {}
    template <typename F>
        requires std::invocable<F, const McuPost&>
    PostCheck(F f) : fn_(std::move(f)) {}
    template <typename F>
        requires(std::invocable<F, const Bytes&> && !std::invocable<F, const McuPost&>)
    PostCheck(F f) : fn_([f = std::move(f)](const McuPost& p) { f(p.Body()); }) {}

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(const McuPost& p) const { fn_(p); }

private:
    std::function<void(const McuPost&)> fn_;
};

struct Row {
    std::string what;
    std::function<u32()> call;
    u32 result;
    u16 event = 0;  // 0: the MCU receives nothing
    PostCheck check = nullptr;
    State state = kLoggedIn;
    CConfId conf = kIdA;  // the id the message carries; null: not checked (creations)
};

inline Bytes TmtBytes(const TMt& t) {
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    return Bytes(p, p + 6);
}
// Bytes from `at`, n of them (fewer when the bytes end first).
inline Bytes Slice(const Bytes& b, size_t at, size_t n) {
    if (at >= b.size()) return {};
    return Bytes(b.begin() + at, b.begin() + std::min(b.size(), at + n));
}
inline Bytes Slice(const McuPost& p, size_t at, size_t n) { return Slice(p.Body(), at, n); }

class AdapterRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The login's end as the login handlers play it, bound before the library starts.
        BindConnectHandler(22003, LoginAck);
        dir_ = new TempDir();
        lib_ = new Library();
        ASSERT_TRUE(lib_->Start(dir_->path()));
    }
    static void TearDownTestSuite() {
        lib_->Stop();
        delete lib_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_NE(lib_, nullptr);
        BuildScene(S());
    }

    static CMcuSession& S() { return lib_->Session(); }
    static int I() { return lib_->index(); }
    static TestMcu& M() { return lib_->mcu(); }

    // Nothing reached the MCU: a later request arrives first and alone.
    static void ExpectNothingPosted() {
        S().SetTimerState(0);
        ASSERT_EQ(CancelChairMan(kConfB, I()), 0);
        ASSERT_TRUE(M().WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == 22102; }));
        const std::vector<McuPost> posts = M().Posts();
        ASSERT_EQ(posts.size(), 1u) << "first event " << posts[0].HeaderEvent();
        S().SetTimerState(0);
    }

    static void Run(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            M().ClearPosts();
            S().SetTimerState(r.state == kWaiting ? 999 : 0);
            if (r.state == kNotLoggedIn) S().SetState(PELMO_STATE_IDLE);
            const u32 result = r.call();
            S().SetState(PELMO_STATE_NORMAL);
            S().SetTimerState(0);
            EXPECT_EQ(result, r.result);
            if (r.event == 0) {
                ExpectNothingPosted();
                continue;
            }
            McuPost post;
            ASSERT_TRUE(M().WaitForPost([&](const McuPost& p) {
                if (!p.HasHeader() || p.HeaderEvent() != r.event) return false;
                post = p;
                return true;
            })) << "no " << r.event;
            if (!r.conf.IsNull()) {
                EXPECT_EQ(post.ConfId(), McuId(r.conf));
            }
            if (r.check) r.check(post);
        }
    }

    // The adapter's log file as written so far.
    static std::string Log() {
        std::ifstream in(dir_->file("pelmosdk.txt"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline TempDir* dir_ = nullptr;
    static inline Library* lib_ = nullptr;
};

}  // namespace testsupport::adprows

#endif
