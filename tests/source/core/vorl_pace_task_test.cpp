// Pace tasks: their count, the task of a stage by its instance's handle, the table
// commands, the idle sleep, one frame per stage per round, the frame sizes carried over,
// frame callbacks that stop or destroy their own instance, and a task that drops the
// last reference of a stage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_pace_task.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::FrameSink;
using coretest::MediaScript;

u64 rounds_of(const pace_task* task) { return __atomic_load_n(&task->rounds, __ATOMIC_RELAXED); }

TEST(PaceTaskCount, FromProcessorsAndEnvironment) {
    struct Case {
        long cpus;
        const char* env;
        u32 tasks;
    };
    const Case cases[] = {{2, nullptr, 8}, {4, nullptr, 8}, {8, nullptr, 16}, {32, nullptr, 40},
                          {4, "0", 1},     {4, "100", 100}, {64, "3", 3}};
    for (const Case& c : cases) EXPECT_EQ(vorl_pace_task_count(c.cpus, c.env), c.tasks) << c.cpus;
}

TEST(PaceTaskIndex, HandleModuloTaskCount) {
    pace_task* tasks[8] = {};
    pace_recv_task_pool_t pool{tasks, 8};
    struct Case {
        VORL_HANDLE handle;
        s32 index;
    };
    const Case cases[] = {{17, 1}, {8, 0}, {23, 7}, {0x100000005ull, 5}};
    for (const Case& c : cases) {
        auto entry = std::make_unique<vorl_entry_t>();
        entry->handle = c.handle;
        vorl_media_t media{};
        media.log_level = &entry->log_level;
        EXPECT_EQ(vorl_pace_task_index(&pool, &media), c.index) << c.handle;
    }
    vorl_media_t orphan{};
    EXPECT_EQ(vorl_pace_task_index(&pool, &orphan), VORL_EPARAM);
    pace_recv_task_pool_t empty{};
    EXPECT_EQ(vorl_pace_task_index(&empty, &orphan), VORL_EPARAM);
}

// The stage of the instance with handle 17 goes to task 1 of 8.
TEST(PaceTaskIndex, StartedStageJoinsTheTaskOfItsHandle) {
    setenv("VORL_PACE_TASK_NUM", "8", 1);
    coretest::StartLibrary();
    ASSERT_EQ(vorl_system.recv_frame_pool.task_num, 8u);
    std::vector<VORL_HANDLE> reserved;
    for (int i = 0; i < 16; ++i) reserved.push_back(alloc_entry_handle());
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_EQ(handle, 17u);
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    EntryRef entry(handle);
    for (u32 i = 0; i < 8; ++i) {
        pace_task* task = vorl_system.recv_frame_pool.tasks[i];
        EXPECT_EQ(task->media_num, i == 1 ? 1 : 0) << i;
    }
    EXPECT_EQ(vorl_system.recv_frame_pool.tasks[1]->media[0], entry->recv.media_parse);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    for (VORL_HANDLE h : reserved) free_entry_handle(h);
}

// A pool of one task of its own, with stages that belong to a stand-in instance.
class PaceTable : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::RegisterTestLayers();
        setenv("VORL_PACE_TASK_NUM", "1", 1);
        ASSERT_EQ(init_media_pace_recv(&pool), VORL_OK);
        owner.handle = 3;
    }
    void TearDown() override {
        for (vorl_media_t* m : stages) {
            if (vorl_atomic_read(&m->instance.ref) == 0) media_destroy_instance(m);
        }
        vorl_media_destroy_pace(&pool);
    }
    vorl_media_t* Stage() {
        media_create_cfg_t cfg{VORL_MEDIA_H264, 3, FALSE};
        vorl_media_t* m = media_create_instance(&cfg);
        m->log_level = &owner.log_level;
        stages.push_back(m);
        return m;
    }
    s32 Cmd(vorl_media_t* m, u32 cmd) { return vorl_media_pace_request(&pool, m, cmd, nullptr); }
    pace_task* task() { return pool.tasks[0]; }

    pace_recv_task_pool_t pool{};
    vorl_entry_t owner{};  // its count stays 0: the task never delivers for it
    std::vector<vorl_media_t*> stages;
};

TEST_F(PaceTable, AddAndDelete) {
    vorl_media_t* a = Stage();
    vorl_media_t* b = Stage();
    vorl_media_t* c = Stage();
    EXPECT_EQ(Cmd(a, ADD_MEDIA), VORL_OK);
    EXPECT_EQ(Cmd(a, ADD_MEDIA), VORL_ECONFLICT);
    EXPECT_TRUE(coretest::RefSettles(a, 1));
    EXPECT_EQ(Cmd(b, ADD_MEDIA), VORL_OK);
    EXPECT_EQ(Cmd(c, ADD_MEDIA), VORL_OK);
    media_get(b);  // the test keeps b past its removal
    EXPECT_EQ(Cmd(b, DEL_MEDIA), VORL_OK);
    EXPECT_EQ(Cmd(b, DEL_MEDIA), VORL_ENOTEXIST);
    EXPECT_EQ(Cmd(b, 7), VORL_ENOTSUPP);
    EXPECT_EQ(vorl_atomic_read(&b->instance.ref), 1);
    ASSERT_EQ(task()->media_num, 2);
    EXPECT_EQ(task()->media[0], a);
    EXPECT_EQ(task()->media[1], c);
    int destroyed = MediaScript().destroyed.load();
    EXPECT_EQ(Cmd(a, DEL_MEDIA), VORL_OK);  // the task's was the last reference
    EXPECT_EQ(MediaScript().destroyed.load(), destroyed + 1);
    stages.erase(stages.begin());
    EXPECT_EQ(Cmd(c, DEL_MEDIA), VORL_OK);
    stages.pop_back();
    media_put(b);
    stages.clear();
    vorl_media_t orphan{};
    EXPECT_EQ(Cmd(&orphan, ADD_MEDIA), VORL_EPARAM);
}

TEST_F(PaceTable, FullAt2100Stages) {
    for (int i = 0; i < VORL_PACE_TASK_MAX_MEDIA; ++i) ASSERT_EQ(Cmd(Stage(), ADD_MEDIA), VORL_OK);
    EXPECT_EQ(Cmd(Stage(), ADD_MEDIA), VORL_ENOBUF);
    for (int i = 0; i < VORL_PACE_TASK_MAX_MEDIA; ++i) ASSERT_EQ(Cmd(stages[i], DEL_MEDIA), VORL_OK);
    stages.erase(stages.begin(), stages.begin() + VORL_PACE_TASK_MAX_MEDIA);
}

// A task without stages sleeps until a command comes; with one it goes round every tick.
TEST_F(PaceTable, IdleTaskSleepsUntilACommand) {
    vorl_media_t* m = Stage();
    EXPECT_EQ(Cmd(m, ADD_MEDIA), VORL_OK);
    u64 busy = rounds_of(task());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rounds_of(task()) > busy + 3; }));
    media_get(m);
    EXPECT_EQ(Cmd(m, DEL_MEDIA), VORL_OK);
    u64 idle = rounds_of(task());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(rounds_of(task()), idle + 1);  // at most the round that began after the command
    u64 before = rounds_of(task());
    EXPECT_EQ(vorl_task_request(&task()->ctl, QUERY_STATUS, nullptr), TRUE);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return rounds_of(task()) > before; }));
    media_put(m);
    stages.clear();
}

// Whole instances whose receive stages hand out the frames the tests queue.
class PaceDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::StartLibrary();
        handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
        ASSERT_NE(handle, VORL_INVALID_HANDLE);
        entry = std::make_unique<EntryRef>(handle);
        stage = (*entry)->recv.media_parse;
        coretest::SetFrameSink(handle, &sink);
    }
    void TearDown() override {
        entry.reset();
        if (handle != VORL_INVALID_HANDLE) vorl_destroy_instance(handle);
    }
    void Queue(const std::vector<coretest::DueFrame>& frames) {
        coretest::StageState* st = coretest::StageOf(stage);
        std::lock_guard<std::mutex> guard(st->lock);
        for (const coretest::DueFrame& f : frames) st->due.push_back(f);
    }
    pace_task* task() { return vorl_system.recv_frame_pool.tasks[handle % vorl_system.recv_frame_pool.task_num]; }

    VORL_HANDLE handle = VORL_INVALID_HANDLE;
    std::unique_ptr<EntryRef> entry;
    vorl_media_t* stage = nullptr;
    FrameSink sink;
};

TEST_F(PaceDelivery, OneFramePerStagePerRound) {
    std::vector<u64> rounds;  // written on the task only
    coretest::StageOf(stage)->on_app_recv = [&] { rounds.push_back(rounds_of(task())); };
    Queue({{"f1"}, {"f2"}, {"f3"}, {"f4"}, {"f5"}});
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == 5; }));
    ASSERT_EQ(vorl_stop_recv(handle), VORL_OK);
    EXPECT_EQ(sink.Payloads(), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}));
    for (size_t i = 1; i < rounds.size(); ++i) EXPECT_LT(rounds[i - 1], rounds[i]);
}

// A video frame without a size gets the stream's last one.
TEST_F(PaceDelivery, VideoSizeCarriedOver) {
    Queue({{"a", 640, 480, TRUE}, {"b", 0, 0, FALSE}, {"c", 320, 0, FALSE}, {"d", 1280, 720, FALSE}, {"e", 0, 0, TRUE}});
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == 5; }));
    struct Want {
        u16 width;
        u16 height;
        BOOL32 high_profile;
    };
    const Want want[] = {{640, 480, TRUE}, {640, 480, TRUE}, {640, 480, TRUE}, {1280, 720, FALSE}, {1280, 720, FALSE}};
    std::lock_guard<std::mutex> guard(sink.lock);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sink.video[i].width, want[i].width) << i;
        EXPECT_EQ(sink.video[i].height, want[i].height) << i;
        EXPECT_EQ(sink.video[i].high_profile, want[i].high_profile) << i;
    }
}

// The callback runs with the instance lock released: it may call functions that take
// the writer lock, stop its own receive half (on the very task that serves it) or end
// its instance.
TEST_F(PaceDelivery, CallbackMayTakeTheWriterLock) {
    std::atomic<int> calls{0};
    sink.also = [&](vorl_frame_t*) {
        EXPECT_EQ(vorl_start_send(handle), VORL_OK);
        EXPECT_EQ(vorl_stop_send(handle), VORL_OK);
        if (++calls == 3) {
            EXPECT_EQ(vorl_stop_recv(handle), VORL_OK);
        }
    };
    Queue({{"1"}, {"2"}, {"3"}, {"4"}});
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return calls.load() == 3 && !(*entry)->recv.enabled; }));
    ASSERT_TRUE(coretest::RefSettles(stage, 1));
    EXPECT_EQ(sink.count(), 3u);
    EXPECT_EQ(task()->media_num, 0);
}

TEST_F(PaceDelivery, CallbackMayDestroyItsInstance) {
    pace_task* serving = task();
    std::atomic<unsigned long> task_thread{0};
    sink.also = [&](vorl_frame_t*) {
        task_thread = SDL_ThreadID();
        EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    };
    int destroyed = MediaScript().destroyed.load();
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    entry.reset();  // the task's delivery holds the last reference
    Queue({{"last"}, {"never"}});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return MediaScript().destroyed.load() == destroyed + 2; }));
    handle = VORL_INVALID_HANDLE;
    EXPECT_EQ(MediaScript().destroyed_on.load(), task_thread.load());
    EXPECT_EQ(sink.count(), 1u);
    EXPECT_EQ(serving->media_num, 0);
}

// The delete that drops a stage's last reference runs on the task; the stage's end asks
// the same task to delete it again and must not wait for itself.
TEST(PaceTaskRelease, LastReferenceDroppedOnTheTask) {
    coretest::StartLibrary();
    auto owner = std::make_unique<vorl_entry_t>();
    owner->handle = 1;
    media_create_cfg_t cfg{VORL_MEDIA_H264, 1, FALSE};
    vorl_media_t* m = media_create_instance(&cfg);
    ASSERT_NE(m, nullptr);
    m->log_level = &owner->log_level;
    media_get(m);
    ASSERT_EQ(vorl_media_enable_pace(&vorl_system.recv_frame_pool, m), VORL_OK);
    media_put(m);  // the task holds the last reference now
    int destroyed = MediaScript().destroyed.load();
    std::atomic<bool> done{false};
    std::thread disabler([&] {
        EXPECT_EQ(vorl_media_disable_pace(&vorl_system.recv_frame_pool, m), VORL_OK);
        done = true;
    });
    bool finished = testsupport::WaitUntil([&] { return done.load(); });
    EXPECT_TRUE(finished);
    if (!finished) {
        disabler.detach();
        return;
    }
    disabler.join();
    EXPECT_EQ(MediaScript().destroyed.load(), destroyed + 1);
    EXPECT_NE(MediaScript().destroyed_on.load(), SDL_ThreadID());
}

}  // namespace
