// The lazy start-up: one run for concurrent first callers, the use count, retry of a
// failed start from the failed step, the process switches it reads, the system id, and
// the console commands it registers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hux/include/hux.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry_services.h"
#include "source/core/vorl_system.h"
#include "source/hook/vorl_hook.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::StartLibrary;


s32 uses() { return vorl_atomic_read(&vorl_system.initted); }

TEST(Startup, ConcurrentFirstCallsRunItOnce) {
    testsupport::TempDir dir;
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    u32 hook_inits = hook_init_count();
    constexpr int kCallers = 6;
    std::atomic<int> ok{0};
    std::vector<VORL_HANDLE> handles(kCallers, VORL_INVALID_HANDLE);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            handles[i] = alloc_entry_handle();
            if (handles[i] != VORL_INVALID_HANDLE) ok++;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(ok.load(), kCallers);
    EXPECT_EQ(hook_init_count() - hook_inits, 1u);
    EXPECT_EQ(uses(), kCallers);
    std::sort(handles.begin(), handles.end());
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(handles[i], static_cast<VORL_HANDLE>(i + 1));
    EXPECT_EQ(vorl_system.recv_task_pool.task_num, 2u);
    EXPECT_EQ(vorl_system.send_task_pool.task_num, 2u);
    EXPECT_EQ(vorl_system.recv_frame_pool.task_num, 2u);
    for (VORL_HANDLE h : handles) EXPECT_EQ(free_entry_handle(h), VORL_OK);
}

// Each instance counts two uses; the count never goes below 0, and a start after it
// reached 0 only counts again: nothing is made twice.
TEST(Startup, UseCountAndRestartAfterZero) {
    StartLibrary();
    ASSERT_EQ(vorl_uninit(), 0);  // the test's own use
    EXPECT_EQ(vorl_uninit(), 0);  // nothing left to take back
    EXPECT_EQ(uses(), 0);
    vorl_timer_manager_t* root = vorl_system.timer_root;
    pace_task** pace = vorl_system.recv_frame_pool.tasks;
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    EXPECT_EQ(uses(), 2);
    EXPECT_EQ(vorl_system.timer_root, root);
    EXPECT_EQ(vorl_system.recv_frame_pool.tasks, pace);
    EXPECT_EQ(vorl_uninit(), 1);
    EXPECT_EQ(vorl_uninit(), 0);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    // After the count went to 0 the library is still usable.
    handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    EXPECT_NE(handle, VORL_INVALID_HANDLE);
    EXPECT_EQ(uses(), 2);
    EXPECT_EQ(vorl_system.timer_root, root);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// A pace-task count whose table does not fit makes the start fail at that step; the next
// call retries from there and keeps what the first run made.
TEST(Startup, FailedStartIsRetriedFromTheFailedStep) {
    testsupport::TempDir dir;
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    coretest::RegisterTestLayers();
    setenv("VORL_PACE_TASK_NUM", "400000000", 1);
    EXPECT_EQ(vorl_init(), VORL_ENOMEMORY);
    EXPECT_EQ(uses(), 0);
    recv_task** recv = vorl_system.recv_task_pool.tasks;
    send_task** send = vorl_system.send_task_pool.tasks;
    ASSERT_NE(recv, nullptr);
    EXPECT_EQ(vorl_system.recv_frame_pool.tasks, nullptr);
    // Callers that meet the failing run get VORL_ENOTINITED or, arriving after it, run the
    // start again and fail at the same step: never success.
    std::vector<std::thread> callers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            s32 ret = vorl_init();
            EXPECT_TRUE(ret == VORL_ENOTINITED || ret == VORL_ENOMEMORY) << ret;
            if (ret == VORL_OK) succeeded++;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(succeeded.load(), 0);
    EXPECT_EQ(uses(), 0);

    setenv("VORL_PACE_TASK_NUM", "2", 1);
    EXPECT_EQ(vorl_init(), VORL_OK);
    EXPECT_EQ(vorl_system.recv_task_pool.tasks, recv);
    EXPECT_EQ(vorl_system.send_task_pool.tasks, send);
    EXPECT_EQ(vorl_system.recv_frame_pool.task_num, 2u);
    EXPECT_EQ(vorl_system.entry_manager.total, VORL_ENTRY_TABLE_START);
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_PCMU, VORL_MEDIA_PCMU);
    EXPECT_NE(handle, VORL_INVALID_HANDLE);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

TEST(Startup, ProcessStateAfterStart) {
    StartLibrary();
    EXPECT_EQ(vorl_system_endian, VORL_SYS_LITTLE_ENDIAN);
    EXPECT_TRUE(vorl_system.auto_avsync);
    EXPECT_FALSE(fec_disable);
    EXPECT_TRUE(vorl_is_video_type(VORL_MEDIA_H265));
    EXPECT_TRUE(vorl_is_audio_type(VORL_MEDIA_OPUS));
    EXPECT_NE(vorl_system.timer_root, nullptr);
    EXPECT_EQ(vorl_timer_root(), vorl_system.timer_root);
    EXPECT_EQ(vorl_core_services(), vorl_entry_services());
    EXPECT_EQ(vorl_system.entry_manager.total, VORL_ENTRY_TABLE_START);
    EXPECT_EQ(vorl_system.entry_manager.cooldown_ms, 100u);
    // 8 lower-case hex digits, then 12 upper-case ones when the host has a MAC address.
    std::string id = vorl_system.id;
    ASSERT_TRUE(id.size() == 8 || id.size() == 20) << id;
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool digit = c >= '0' && c <= '9';
        EXPECT_TRUE(digit || (i < 8 ? (c >= 'a' && c <= 'f') : (c >= 'A' && c <= 'F'))) << id;
    }
}

TEST(Startup, FecIsOffWhenADriverFileExists) {
    testsupport::TempDir dir;
    std::string second = dir.file("qwib2e");
    std::ofstream(second) << "";
    std::string first = dir.file("qwib2");  // absent
    vorl_fec_probe_files[0] = first.c_str();
    vorl_fec_probe_files[1] = second.c_str();
    StartLibrary();
    EXPECT_TRUE(fec_disable);
    vorl_packetizer_cfg_t cfg{VORL_MEDIA_H264, VORL_PKTZER_RTP, 14, 1, FALSE};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(packetizer_enable_recv_fec(p, TRUE), VORL_ENOTSUPP);
    EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
}

TEST(Startup, AutoAvsyncSwitch) {
    struct Case {
        const char* env;
        BOOL32 on;
    };
    const Case cases[] = {{nullptr, TRUE}, {"", TRUE}, {"1", TRUE}, {"yes", TRUE}, {"0", FALSE}, {"0x1", FALSE}};
    for (const Case& c : cases) EXPECT_EQ(vorl_auto_avsync_from(c.env), c.on) << (c.env ? c.env : "(unset)");
}

TEST(Startup, SystemIdText) {
    const u8 mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};
    struct Case {
        u64 now;
        const u8* mac;
        const char* id;
    };
    const Case cases[] = {
        {0x0000000100000002ull, mac, "00000003001A2BC3D4EF"},
        {0x00000000deadbeefull, nullptr, "deadbeef"},
        {0xffffffff00000000ull, nullptr, "ffffffff"},
    };
    for (const Case& c : cases) {
        char id[VORL_SYSTEM_ID_SIZE];
        vorl_format_system_id(id, c.now, c.mac);
        EXPECT_STREQ(id, c.id);
    }
}

// The console commands registered at start-up act on the log masks, the error trace and
// the dumps.
TEST(Startup, ConsoleCommands) {
    StartLibrary();
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    testsupport::ConsoleCapture console;
    log_dst_print = VORL_LOG_DST_HUX;

    ASSERT_EQ(HuxRunCommand("qvll 0, 4, 12"), 0);
    EXPECT_EQ(vorl_log_control, 0x43Au);  // level capped at 10
    ASSERT_EQ(HuxRunCommand(("qvll " + std::to_string(handle) + ", 1, 7").c_str()), 0);
    {
        coretest::EntryRef entry(handle);
        EXPECT_EQ(entry->log_level, 0x137u);
    }
    ASSERT_EQ(HuxRunCommand("qvll 77, 1, 7"), 0);
    EXPECT_NE(console.text().find("[set_lot_level] entry is NULL! handle: 77"), std::string::npos);
    ASSERT_EQ(HuxRunCommand("qvle 0"), 0);
    EXPECT_FALSE(trace_error);
    ASSERT_EQ(HuxRunCommand("qvle 1"), 0);
    EXPECT_TRUE(trace_error);
    console.clear();
    ASSERT_EQ(HuxRunCommand("qvdg"), 0);
    EXPECT_NE(console.text().find("recv task info num:2"), std::string::npos) << console.text();
    EXPECT_NE(console.text().find("block=1836"), std::string::npos) << console.text();
    for (const char* name : {"qvld -1", "qvdt", "qvlt"}) EXPECT_EQ(HuxRunCommand(name), 0) << name;
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

}  // namespace
