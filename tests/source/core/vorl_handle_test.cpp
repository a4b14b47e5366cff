// The handle table: the first handle, the cool-down of released handles on a hand-moved
// clock, growth up to a full table, bad handles, and references that keep an instance
// alive past its destruction call.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::MediaScript;
using coretest::StartLibrary;

std::atomic<u64> g_now_us{1000000};
u64 fake_clock() { return g_now_us.load(); }

class HandleTable : public ::testing::Test {
protected:
    void SetUp() override { StartLibrary(); }
    void TearDown() override { vorl_entry_set_clock(nullptr); }
    static VORL_HANDLE Create() { return vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264); }
};

TEST_F(HandleTable, FirstHandleIsOneAndZeroIsNeverFound) {
    VORL_HANDLE handle = Create();
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(get_entry_by_handle(0), nullptr);
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    EXPECT_EQ(entry->handle, handle);
    EXPECT_EQ(vorl_atomic_read(&entry->ref), 3);  // table, send task, this lookup
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    EXPECT_EQ(get_entry_by_handle(handle), nullptr);
}

// A released handle comes back only once strictly more than 100 ms have passed, lowest
// eligible first; a slot that was only reserved comes back at once.
TEST_F(HandleTable, CooldownOfReleasedHandles) {
    vorl_entry_set_clock(fake_clock);
    VORL_HANDLE first = Create();
    VORL_HANDLE second = Create();
    ASSERT_EQ(first, 1u);
    ASSERT_EQ(second, 2u);
    ASSERT_EQ(vorl_destroy_instance(first), VORL_OK);
    struct Step {
        u64 advance_us;
        VORL_HANDLE expected;
    };
    const Step steps[] = {{0, 3}, {100000, 4}, {1, 1}};
    std::vector<VORL_HANDLE> made;
    for (const Step& s : steps) {
        g_now_us += s.advance_us;
        VORL_HANDLE h = alloc_entry_handle();
        EXPECT_EQ(h, s.expected) << "after " << s.advance_us;
        made.push_back(h);
    }
    ASSERT_EQ(free_entry_handle(made.back()), VORL_OK);  // reserved only: no cool-down
    EXPECT_EQ(alloc_entry_handle(), made.back());
    for (VORL_HANDLE h : made) EXPECT_EQ(free_entry_handle(h), VORL_OK);
    EXPECT_EQ(vorl_destroy_instance(second), VORL_OK);
}

TEST_F(HandleTable, GrowsInStepsAndIsFullAt4199) {
    std::vector<VORL_HANDLE> handles;
    for (int i = 0; i < 16; ++i) handles.push_back(Create());
    EXPECT_EQ(vorl_system.entry_manager.total, 16 + 100);  // the 16th instance uses slot 16
    EXPECT_EQ(handles.back(), 16u);
    for (VORL_HANDLE h : handles) ASSERT_NE(h, VORL_INVALID_HANDLE);

    std::vector<VORL_HANDLE> reserved;
    for (;;) {
        VORL_HANDLE h = alloc_entry_handle();
        if (h == VORL_INVALID_HANDLE) break;
        reserved.push_back(h);
        ASSERT_LE(reserved.size(), 4200u);
    }
    EXPECT_EQ(handles.size() + reserved.size(), 4199u);
    EXPECT_EQ(vorl_system.entry_manager.total, VORL_ENTRY_TABLE_MAX);
    EXPECT_EQ(vorl_system.entry_manager.used_num, 4199);
    EXPECT_EQ(reserved.back(), 4199u);
    for (VORL_HANDLE h : reserved) ASSERT_EQ(free_entry_handle(h), VORL_OK);
    for (VORL_HANDLE h : handles) EXPECT_EQ(vorl_destroy_instance(h), VORL_OK);
    EXPECT_EQ(vorl_system.entry_manager.used_num, 0);
}

TEST_F(HandleTable, BadHandlesAreRefused) {
    VORL_HANDLE handle = Create();
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    const VORL_HANDLE bad[] = {0, VORL_INVALID_HANDLE, 0x80000000u, 0x1FFFFFFFFull, 16, 5000, handle + 1};
    for (VORL_HANDLE h : bad) {
        EXPECT_EQ(vorl_start_send(h), VORL_EPARAM) << h;
        EXPECT_EQ(vorl_destroy_instance(h), VORL_EPARAM) << h;
        EXPECT_EQ(vorl_skip_aqos(h, TRUE), VORL_EPARAM) << h;
    }
    // Only the low 32 bits name the slot.
    EntryRef entry(handle | 0x100000000ull);
    EXPECT_NE(entry.get(), nullptr);
    EXPECT_EQ(free_entry_handle(handle + 1), VORL_EPARAM);
    EXPECT_EQ(free_entry_handle(VORL_INVALID_HANDLE), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

TEST_F(HandleTable, BindingNeedsAReservedSlot) {
    VORL_HANDLE handle = Create();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    EXPECT_EQ(set_entry_handle(handle, entry.get()), VORL_ENOTINITED);  // bound already
    EXPECT_EQ(set_entry_handle(9, entry.get()), VORL_ENOTINITED);       // free
    EXPECT_EQ(set_entry_handle(handle, nullptr), VORL_EPARAM);
    EXPECT_EQ(set_entry_handle(VORL_ENTRY_TABLE_MAX + 1, entry.get()), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_entry(entry.get()), VORL_EBUSY);
    EXPECT_EQ(vorl_destroy_entry(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// A call in progress on another thread keeps the instance: the destruction reports the
// extra reference and the instance goes when that call returns, on that call's thread.
TEST_F(HandleTable, DestructionWaitsForTheCallInProgress) {
    VORL_HANDLE handle = Create();
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    std::mutex lock;
    std::condition_variable cv;
    bool in_call = false;
    bool release = false;
    std::atomic<unsigned long> caller_id{0};
    // The frame every exported call runs in, with its body waiting.
    std::thread caller([&] {
        caller_id = SDL_ThreadID();
        vorl_entry_t* entry = vorl_api_get_entry(handle, "vorl_test_call", __LINE__);
        std::unique_lock<std::mutex> guard(lock);
        in_call = entry != nullptr;
        cv.notify_all();
        cv.wait(guard, [&] { return release; });
        guard.unlock();
        vorl_api_put_entry(entry, VORL_OK, "vorl_test_call", __LINE__);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return in_call; }));
    }
    testsupport::ConsoleCapture console;
    log_dst_print = VORL_LOG_DST_HUX;
    int destroyed_before = MediaScript().destroyed.load();
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    EXPECT_EQ(get_entry_by_handle(handle), nullptr);
    EXPECT_EQ(MediaScript().destroyed.load(), destroyed_before);
    std::string text = console.text();
    EXPECT_NE(text.find("handle 1 entry ref = 2"), std::string::npos) << text;
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        cv.notify_all();
    }
    caller.join();
    EXPECT_EQ(MediaScript().destroyed.load(), destroyed_before + 2);
    EXPECT_EQ(MediaScript().destroyed_on.load(), caller_id.load());
}

}  // namespace
