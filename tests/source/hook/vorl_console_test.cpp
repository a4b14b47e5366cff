// The operator console on real instances: the registration table, the walk over every
// instance, the instance and process switches through the platform console, admin mode,
// the start-up variables, the core-dump switch (in child processes) and the reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <string>
#include <vector>

#include "hux/include/hux.h"
#include "source/adapter/vorl_nadp.h"
#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_pkt.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/hook/vorl_console_cmds.h"
#include "source/hook/vorl_console_walk.h"
#include "source/hook/vorl_hook.h"
#include "source/hook/vorl_hook_state.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/security/vorl_crypt_types.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ConsoleCapture;

// Everything a command printed.
std::string Raw(const std::string& line) {
    // ConsoleCapture gathers everything printed while it is in scope, so the text returned also
    // holds the library's log lines; a command that returns nonzero is reported with its line, and
    // its output is still returned.
    ConsoleCapture console;
    EXPECT_EQ(HuxRunCommand(line.c_str()), 0) << line;
    return console.text();
}

// What a command printed, without the library's log lines that reach the console too.
std::string Cmd(const std::string& line) {
    // Unlike Raw, the text is filtered line by line, so an exact comparison with a command's own
    // output stays stable when media tasks log at the same moment.
    ConsoleCapture console;
    EXPECT_EQ(HuxRunCommand(line.c_str()), 0) << line;
    std::string text = console.text(), out;
    size_t at = 0;
    // Each slice keeps its trailing newline, and a last line without one is kept too. For "a\nb":
    // the first slice ends at 2 ("a\n"); then find gives npos, end becomes 3, and the slice is
    // "b".
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string one = text.substr(at, end - at);
        // Log-prefixed lines and the shaper's late-schedule notice come from the media
        // tasks, which keep running beside the command on a busy machine.
        if (one.find("][VORL][") == std::string::npos && one.find("schedule delay") == std::string::npos)
            out += one;
        // The filter is a substring match, so a command line that itself contains "][VORL][" or
        // "schedule delay" would be dropped as well.
        at = end;
    }
    return out;
}

// Handles go into command lines as decimal text, for example "qvac " + H(h) + ", 0".
std::string H(VORL_HANDLE handle) { return std::to_string(handle); }

// The unlock stamp is qvcc_epid with handle 0 and stream id 0xAD01, and qvdg must follow within
// the unlock window. AdminModeNeedsTheUnlockWithinItsWindow shows that any other handle or stream
// id does not stamp. An ASSERT here ends only this helper, and the calling test body goes on.
void EnterAdmin() {
    ASSERT_EQ(HuxRunCommand("qvcc_epid 0, 0, 0xAD01"), 0);
    Cmd("qvdg");
    ASSERT_EQ(vorl_admin_mode.load(), VORL_MODE_ADMIN);
}

// qvdg with no fresh stamp always lands in normal mode, so calling it from admin mode leaves admin
// mode.
void LeaveAdmin() {
    Cmd("qvdg");
    ASSERT_EQ(vorl_admin_mode.load(), VORL_MODE_NORMAL);
}

// Console output to the platform console only, and the commands registered, whatever
// an earlier case of this process left.
class Console : public coretest::InstanceTest {
protected:
    // Every case starts the same way: console output only, the command table registered again,
    // normal mode, and the unlock stamp cleared, so a stamp left by an earlier case cannot count.
    void SetUp() override {
        coretest::InstanceTest::SetUp();
        log_dst_print = VORL_LOG_DST_HUX;
        hook_reg_commands();
        vorl_admin_mode.store(VORL_MODE_NORMAL);
        vorl_unlock_ts_us.store(0);
    }
    void TearDown() override {
        vorl_admin_mode.store(VORL_MODE_NORMAL);
        // Restores the clock function that AdminModeNeedsTheUnlockWithinItsWindow replaces with
        // its fake clock.
        vorl_current_ts_us = saved_clock_;
        coretest::InstanceTest::TearDown();
    }
    // Copied when the fixture is built, before any test body can swap the clock.
    vorl_ts_func_t saved_clock_ = vorl_current_ts_us;
};

TEST(ConsoleTable, SixtyFiveCommandsInOrderWithTheirHelp) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"zavvorlanehelp", "zavvorlanehelp()"},
        {"pdinfo", "pdinfo(s32 nShowDebugInfo)"},
        {"pbinfo", "pbinfo(BOOL32 bShowRcv, BOOL32 bShowSnd, s32 nId)"},
        {"pbinfos", "pbinfos(BOOL32 bShowRcv, BOOL32 bShowSnd)"},
        {"setdiscardspan", "setdiscardspan(s32 nDiscardSpan)"},
        {"setrcvdiscardspan", "setrcvdiscardspan(s32 nRcvDiscardSpan)"},
        {"printsock", "printsock()"},
        {"qvhelp", "qvhelp()"},
        {"qvcs_stat", "qvcs_stat(VORL_HANDLE handle)"},
        {"qvhp", "qvhp(VORL_HANDLE handle, u32 hook_id, u32 filter_flag, u32 filter_size)"},
        {"qvhr", "void qvhr(VORL_HANDLE handle, u32 hook_id, u32 print_flag, u32 filter_flag, u32 period, u32 bitrate)"},
        {"qvhf", "qvhf(VORL_HANDLE handle, u32 hook_id, BOOL32 save, BOOL32 raw, char* file_path, BOOL32 enable)"},
        {"qvhu", "qvhu()"},
        {"qvhw", "VORL_HANDLE handle, u32 send_or_recv, u32 operate, u32 audio_or_video, u32 param, BOOL32 log"},
        {"qvhd", "qvhd(VORL_HANDLE handle, u32 hook_id, u8 discardspan)"},
        {"qvcl", "qvcl(BOOL32 recv, BOOL32 send, BOOL32 onlystart, BOOL32 summary)"},
        {"qvcs", "qvcs(VORL_HANDLE handle)"},
        {"qvcc_epid", "qvcc_epid(VORL_HANDLE handle, char* e164, u16 streamid)"},
        {"qvcc_mtu", "qvcc_mtu(VORL_HANDLE handle, u16 mtu)"},
        {"qvcc_confmod", "void qvcc_confmod(VORL_HANDLE handle, u32 cloud_mode, u32 call_mode, u32 total_bw)"},
        {"qvll", "qvll(VORL_HANDLE handle, u8 module, u32 level)"},
        {"qvld", "qvld(VORL_HANDLE handle, u32 dst)"},
        {"qvld_print", "qvld_print(u32 dst)"},
        {"qvld_print_error", "qvld_print_error(u32 dst)"},
        {"qvlt", "qvlt()"},
        {"qvle", "qvle(BOOL32 enable)"},
        {"qvwc", "qvwc(u32 print_flag)"},
        {"qvwl", "qvwl(s32 engine, s32 channel, u32 level)"},
        {"qvwd", "qvwd(s32 trace_dst)"},
        {"qvwt", "qvwt()"},
        {"qvwg", "qvwg()"},
        {"qvcc_timeout", "qvcc_timeout(u64 timeout)"},
        {"qvsl", "qvsl(VORL_HANDLE handle, u8 model, u8 percent, u32 burst)"},
        {"qvse", "qvse(VORL_HANDLE handle, u32 error_type, u32 flag)"},
        {"qvaj", "qvaj(u32 handle, u32 anti_jitter_version)"},
        {"qvaj_maxdelay", "qvaj_maxdelay(u32 handle, u8 policy, u32 softlimit, u32 hardlimit)"},
        {"qvas", "void qvas(BOOL32 enable)"},
        {"qvas_grpid", "void qvas_grpid(VORL_HANDLE handle, u32 type, char cstr[])"},
        {"qvaq", "void qvaq(VORL_HANDLE handle, BOOL32 skip_aqos_force, u32 bandwidth)"},
        {"qvaq_tos", "void qvaq_tos(VORL_HANDLE handle, u8 tos)"},
        {"qvaq_maxdelay", "void qvaq_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay)"},
        {"qvaq_vbr", "void qvaq_vbr(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio)"},
        {"qvaq_vbrprotect", "void qvaq_vbrprotect(BOOL32 vbr_protect)"},
        {"qvar", "void qvar(VORL_HANDLE handle, BOOL32 enable)"},
        {"qvab", "qvab(VORL_HANDLE handle, BOOL32 enable)"},
        {"qvab_send", "qvab(VORL_HANDLE handle, BOOL32 enable, u32 start_br, u32 max_br, u32 min_br)"},
        {"qvab_codec", "qvab(VORL_HANDLE handle, u32 codec_br)"},
        {"qvam", "qvam(VORL_HANDLE handle, BOOL32 enable, u32 count)"},
        {"qvak", "qvak(VORL_HANDLE)"},
        {"qvak_ratelimit", "qvak_ratelimit(u32 reqPeriod, u32 rspPeriod)"},
        {"qvaf_send", "qvaf_send(VORL_HANDLE handle, BOOL32 enable, u32 droprate, u32 overhead, u32 burstlen, u32 delay)"},
        {"qvaf", "qvaf(VORL_HANDLE handle, BOOL32 enable)"},
        {"qvaf_fs", "qvaf_fs(BOOL32 enable)"},
        {"qvaf_mp", "qvaf_mp(BOOL32 enable, BOOL32 decodable_only)"},
        {"qvaf_csum", "qvaf_csum(BOOL32 enable)"},
        {"qvac", "qvac(VORL_HANDLE handle, BOOL32 enable, u32 cryptSuit, u32 keyLen, char * key)"},
        {"qvac_share", "qvac_share(int enable)"},
        {"qvdg", "qvdg()"},
        {"qvdc", "qvdc(VORL_HANDLE handle)"},
        {"qvdt", "qvdt()"},
        {"qvvd", "qvvd(VORL_HANDLE handle, BOOL32 enable)"},
        {"qvvc", "qvvc(BOOL32 enable)"},
        {"qvvi", "qvvi(VORL_HANDLE handle, BOOL32 strip_ex)"},
        {"qvvs", "qvvs() -- This command will run about 30 seconds."},
        {"qvvl", "qvvl(BOOL32 wrapper)"},
    };
    // The count must match exactly, so adding, removing or reordering a command changes this
    // table. Each entry also needs a non-null handler.
    ASSERT_EQ(vorl_console_cmd_count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(vorl_console_cmds[i].name, expected[i].first);
        EXPECT_EQ(vorl_console_cmds[i].usage, expected[i].second);
        EXPECT_NE(vorl_console_cmds[i].handler, nullptr);
    }
    // Registered with the platform console under those names and usages.
    hook_reg_commands();
    // The capture starts only after the second registration. Each help line pads the name to 24
    // columns and then adds one space, so "qvhelp" is followed by 18 padding spaces, a space, and
    // then "qvhelp()".
    ConsoleCapture console;
    ASSERT_EQ(HuxRunCommand("help"), 0);
    for (const auto& [name, usage] : expected) {
        char line[256];
        snprintf(line, sizeof line, "%-24s %s\n", name.c_str(), usage.c_str());
        EXPECT_NE(console.text().find(line), std::string::npos) << line;
    }
}

TEST_F(Console, HelpKeepsItsGbkBytes) {
    std::string help = Cmd("zavvorlanehelp");
    // Both command names print the same help text.
    EXPECT_EQ(Cmd("qvhelp"), help);
    // The title and a legacy line, byte for byte, and what they say.
    const std::string title = "\n******** vorlane\xC4\xA3\xBF\xE9\xB5\xF7\xCA\xD4\xC3\xFC\xC1\xEE ********\n";
    // rfind(title, 0) == 0 is a starts-with check: the help must begin with these exact bytes. The
    // FromGbk comparison below checks only the conversion of the constant.
    ASSERT_EQ(help.rfind(title, 0), 0u) << help;
    EXPECT_EQ(testsupport::FromGbk(title), "\n******** vorlane模块调试命令 ********\n");
    const std::string printsock = "printsock() ----\xCA\xD5\xB7\xA2\xB6\xCB\xCC\xD7\xBD\xD3\xD7\xD6\xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2\n";
    EXPECT_EQ(testsupport::FromGbk(printsock), "printsock() ----收发端套接字基本信息\n");
    EXPECT_NE(help.find("version=====================================\nbuild version: "), std::string::npos);
    EXPECT_NE(help.find("platform: zav\nold=====================================\nzavvorlanehelp ----"),
              std::string::npos);
    // The size guard keeps substr from throwing when the help is shorter than the printsock line,
    // which must be the final line.
    ASSERT_GE(help.size(), printsock.size());
    EXPECT_EQ(help.substr(help.size() - printsock.size()), printsock);
    // Pins the total number of lines in the help at 22 newline characters.
    EXPECT_EQ(testsupport::CountOf(help, "\n"), 22u);
}

// Handle 0 visits instances in handle order; one destroyed meanwhile is skipped; every
// reference taken is given back.
TEST_F(Console, WalkVisitsEveryInstanceInOrderAndSkipsTheGone) {
    // The walk is expected to go in handle order, so the assertions below require the three new
    // handles to be ascending.
    VORL_HANDLE a = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE b = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    VORL_HANDLE c = Create(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    ASSERT_LT(a, b);
    ASSERT_LT(b, c);
    s32 refs_a, refs_b;
    {
        // Each EntryRef holds a reference. Closing this block releases them, so refs_a and refs_b
        // are the baseline counts with no console reference held.
        coretest::EntryRef ea(a), eb(b);
        refs_a = coretest::RefOf(ea.get());
        refs_b = coretest::RefOf(eb.get());
    }
    std::vector<VORL_HANDLE> seen;
    std::vector<entry_kind> kinds;
    // Handle 0 asks console_walk for every instance. The callback gets the handle and the entry's
    // kind: send or recv, audio or not.
    console_walk(0, [&](VORL_HANDLE h, const entry_kind& k) {
        seen.push_back(h);
        kinds.push_back(k);
        // Destroying c during the visit to a checks that the walk looks instances up again as it
        // goes, instead of visiting a list taken in advance.
        if (h == a) vorl_destroy_instance(c);  // gone before the walk reaches it
    });
    // Only a and b are visited, and each reports the direction it was created with; a is a video
    // sender.
    ASSERT_EQ(seen, (std::vector<VORL_HANDLE>{a, b}));
    EXPECT_TRUE(kinds[0].send && !kinds[0].recv && !kinds[0].audio);
    EXPECT_TRUE(!kinds[1].send && kinds[1].recv);
    // After the walk, the counts match the baseline again, so every reference the walk took was
    // given back.
    coretest::EntryRef ea(a), eb(b);
    EXPECT_EQ(coretest::RefOf(ea.get()), refs_a);
    EXPECT_EQ(coretest::RefOf(eb.get()), refs_b);
    // Through a command: qvaj reaches both instances that are left.
    Cmd("qvaj 0, 7");
    EXPECT_EQ(coretest::StageOf(eb->recv.media_parse)->antijit_ver, 7u);
}

TEST_F(Console, AdminModeNeedsTheUnlockWithinItsWindow) {
    // The clock is static and the lambda captures nothing, so the lambda converts to the plain
    // function pointer that vorl_current_ts_us holds.
    static std::atomic<u64> now{1000000000};
    vorl_current_ts_us = [] { return now.load(); };
    struct Case {
        const char* name;
        bool stamp;
        u64 wait_us;
        s32 mode;
    };
    // The window is inclusive: a wait of exactly VORL_ADMIN_UNLOCK_WINDOW_US still enters admin
    // mode, and one microsecond more does not.
    const Case cases[] = {
        {"qvdg alone", false, 0, VORL_MODE_NORMAL},
        {"unlock then qvdg", true, 0, VORL_MODE_ADMIN},
        {"at the end of the window", true, VORL_ADMIN_UNLOCK_WINDOW_US, VORL_MODE_ADMIN},
        {"after the window", true, VORL_ADMIN_UNLOCK_WINDOW_US + 1, VORL_MODE_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case in admin mode shows that qvdg does not merely toggle. Without a valid
        // stamp it goes to normal mode even from admin mode.
        vorl_admin_mode.store(VORL_MODE_ADMIN);
        if (c.stamp) Cmd("qvcc_epid 0, 0, 0xAD01");
        // The fake clock moves only between the stamp and qvdg, so the wait measured is exactly
        // c.wait_us.
        now += c.wait_us;
        Cmd("qvdg");
        EXPECT_EQ(vorl_admin_mode.load(), c.mode);
    }
    // The stamp is used once; another stream id or a handle is no unlock.
    Cmd("qvcc_epid 0, 0, 0xAD01");
    Cmd("qvdg");
    Cmd("qvdg");
    EXPECT_EQ(vorl_admin_mode.load(), VORL_MODE_NORMAL);
    // Stream id 0xAD02, or handle 1 with stream id 0xAD01, leaves no stamp, so qvdg stays in
    // normal mode.
    for (const char* line : {"qvcc_epid 0, 0, 0xAD02", "qvcc_epid 1, 0, 0xAD01"}) {
        Cmd(line);
        Cmd("qvdg");
        EXPECT_EQ(vorl_admin_mode.load(), VORL_MODE_NORMAL) << line;
    }
}

TEST_F(Console, SwitchEdges) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    coretest::EntryRef send(video);
    // qvaq changes this adapter's skip_aqos_force field, so the sender's network adapter is read
    // directly.
    vorl_nadp_t* adapter = send->send.data_net->adapter;
    ASSERT_NE(adapter, nullptr);

    // qvcc_mtu: one send instance only; handle 0 traces a failure.
    vorl_log_control = VORL_MASK_WRAPPERAPITR;
    // With the API trace mask set, Raw keeps the trace log lines. The "<-qvcc_mtu:" line carries
    // the return code: handle 0 fails with VORL_EPARAM, and the sender's MTU stays 0.
    std::string out = Raw("qvcc_mtu 0, 1200");
    EXPECT_NE(out.find("<-qvcc_mtu:"), std::string::npos) << out;
    EXPECT_NE(out.find("ret=" + std::to_string(VORL_EPARAM) + " [FAIL]"), std::string::npos) << out;
    EXPECT_EQ(coretest::StageOf(send->send.media_parse)->mtu, 0);
    // A receiver handle also fails, because qvcc_mtu applies only to one send instance.
    out = Raw("qvcc_mtu " + H(receiver) + ", 1200");
    EXPECT_NE(out.find("[FAIL]"), std::string::npos) << out;
    // Only the sender's own handle succeeds, and its parse stage then holds MTU 1200.
    out = Raw("qvcc_mtu " + H(video) + ", 1200");
    EXPECT_EQ(out.find("[FAIL]"), std::string::npos) << out;
    EXPECT_EQ(coretest::StageOf(send->send.media_parse)->mtu, 1200);

    // qvaq acts only in admin mode, also with a handle.
    for (const std::string& line : {std::string("qvaq 0, 1"), "qvaq " + H(video) + ", 1"}) {
        // Outside admin mode qvaq prints nothing and changes nothing, with handle 0 as with a
        // handle.
        EXPECT_EQ(Cmd(line), "");
        EXPECT_FALSE(adapter->skip_aqos_force) << line;
    }
    EnterAdmin();
    // With a handle and a flag of 1, qvaq sets skip_aqos_force on that sender.
    Cmd("qvaq " + H(video) + ", 1");
    EXPECT_TRUE(adapter->skip_aqos_force);
    // With handle 0 and a third value, qvaq clears the flag and sets both the bandwidth and the
    // maximum bandwidth to 800000.
    Cmd("qvaq 0, 0, 800000");
    EXPECT_FALSE(adapter->skip_aqos_force);
    vorl_bw_cfg_t bw{};
    ASSERT_EQ(vorl_get_send_bandwidth(video, &bw), VORL_OK);
    EXPECT_EQ(bw.bw, 800000u);
    EXPECT_EQ(bw.max_bw, 800000u);
    LeaveAdmin();

    // qvaq_vbr: a ratio of 1..99 is refused and changes nothing; 0 and 100 are taken.
    struct Vbr {
        s32 mode;
        u32 ratio;
        bool error;
    };
    s32 mode0 = -1;
    u32 ratio0 = 0;
    // The starting VBR mode and ratio are the reference values that a refused command must leave
    // alone.
    ASSERT_EQ(vorl_get_vbr_mode(video, &mode0, &ratio0), VORL_OK);
    // The refusal rule is mode below 3 and ratio either 0 or at least 100. So mode 1 with ratio 50
    // fails on the ratio, mode 3 with ratio 0 fails on the mode, and 0/0 and 0/100 are taken.
    for (const Vbr& v : {Vbr{1, 50, true}, Vbr{3, 0, true}, Vbr{0, 0, false}, Vbr{0, 100, false}}) {
        SCOPED_TRACE(std::to_string(v.mode) + "/" + std::to_string(v.ratio));
        out = Cmd("qvaq_vbr 0, " + std::to_string(v.mode) + ", " + std::to_string(v.ratio));
        s32 mode = -1;
        u32 ratio = 0;
        ASSERT_EQ(vorl_get_vbr_mode(video, &mode, &ratio), VORL_OK);
        if (v.error) {
            // A refusal prints one fixed message naming both values, whichever of the two was
            // wrong.
            EXPECT_EQ(out, "error: vbr_mode(" + std::to_string(v.mode) + ") must less than 3, vbr_ratio(" +
                               std::to_string(v.ratio) + ") cann't less than 100\n");
            EXPECT_EQ(mode, mode0);
            EXPECT_EQ(ratio, ratio0);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(mode, v.mode);
            EXPECT_EQ(ratio, v.ratio);
            // An accepted pair becomes the reference that later refusals are checked against.
            mode0 = mode;
            ratio0 = ratio;
        }
    }

    // qvll: the global control with the level capped, an instance's level uncapped.
    Cmd("qvll 0, 1, 15");
    // Handle 0 writes the global control word. Module 1 with level 15 gives 0x13A, so the level is
    // capped in the global word.
    EXPECT_EQ(vorl_log_control, 0x13Au);
    Cmd("qvll 0, 0x102, 4");
    // Module 0x102 keeps only its low byte, 2, so with level 4 the word is 0x234.
    EXPECT_EQ(vorl_log_control, 0x234u) << "the module is a byte";
    // With a handle, the instance's own log_level is set and is not capped: module 2 with level 15
    // gives 0x23F.
    Cmd("qvll " + H(video) + ", 2, 15");
    EXPECT_EQ(send->log_level, 0x23Fu);
    // Puts the global control word back to a fixed value for the rest of the case.
    vorl_log_control = 0x135;

    // qvak_ratelimit: (0, 0) only prints; a zero keeps its limit.
    u32 req = g_kf_req_ratelimit_ms, rsp = g_kf_rsp_ratelimit_ms;
    // The pair (0, 0) changes nothing and prints both periods in milliseconds.
    EXPECT_EQ(Cmd("qvak_ratelimit 0, 0"),
              "kf Period(request=" + std::to_string(req) + "ms, response=" + std::to_string(rsp) + "ms)\n");
    // A zero request period keeps the request limit as it was, while the response limit becomes
    // 300.
    Cmd("qvak_ratelimit 0, 300");
    EXPECT_EQ(g_kf_req_ratelimit_ms, req);
    EXPECT_EQ(g_kf_rsp_ratelimit_ms, 300u);
    g_kf_rsp_ratelimit_ms = rsp;

    // qvhw stores the six values as given.
    Cmd("qvhw " + H(video) + ", 1, 2, 3, 40, 1");
    EXPECT_EQ(cb_wrp_handle.load(), video);
    EXPECT_EQ(cb_wrp_send_or_recv.load(), 1u);
    EXPECT_EQ(cb_wrp_operate.load(), 2u);
    EXPECT_EQ(cv_wrp_audio_or_video.load(), 3u);
    EXPECT_EQ(cb_wrp_param.load(), 40u);
    EXPECT_EQ(cb_wrp_log.load(), 1);
    // qvhu resets the stored handle to -1 and the operation to all ones.
    Cmd("qvhu");
    EXPECT_EQ(cb_wrp_handle.load(), -1);
    EXPECT_EQ(cb_wrp_operate.load(), static_cast<u32>(-1));

    // qvcc_timeout is in seconds; qvdg shows it in milliseconds.
    u64 timeout = g_packet_timeout_us;
    // The argument is in seconds and is stored in microseconds: 5 becomes 5000000.
    Cmd("qvcc_timeout 5");
    EXPECT_EQ(g_packet_timeout_us, 5000000u);
    // The qvdg report divides by 1000, so 5000000 us shows as "ms cur: 5000".
    EXPECT_NE(Cmd("qvdg").find("TIMEOUT:\n\tms cur: 5000\n"), std::string::npos);
    g_packet_timeout_us = timeout;
}

TEST_F(Console, SyncGroupChecks) {
    VORL_HANDLE audio = Create(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    // At 300 characters the id is over the 256 limit in the error text.
    std::string long_id(300, 'g');
    struct Case {
        std::string line;
        std::string out;
    };
    // Each line is refused with its own message. Type 3 is no known sync type. Type 1 with no id,
    // or with the bare number 7, has no group id. The 300-character id is too long even for type
    // 0. An empty quoted id is refused for type 1.
    const Case cases[] = {
        {"qvas_grpid 0, 3, \"g\"",
         "error: SyncParam's sycnType(3) should set to NULL_TYPE(0), CNAMENTP_TYPE(2) or SSRCTS_TYPE(1)\n"},
        {"qvas_grpid 0, 1", "SyncParam's groupid must be configure when syncType is not NULL_TYPE(0)\n"},
        {"qvas_grpid 0, 1, 7", "SyncParam's groupid must be configure when syncType is not NULL_TYPE(0)\n"},
        {"qvas_grpid 0, 1, \"" + long_id + "\"", "error: Group_Id's length need less than 256\n"},
        {"qvas_grpid 0, 0, \"" + long_id + "\"", "error: Group_Id's length need less than 256\n"},
        {"qvas_grpid 0, 1, \"\"",
         "error: Group_Id's length must more than zero when syncType is not NULL_TYPE(0)\n"},
    };
    coretest::EntryRef entry(audio);
    vorl_sync_cfg_t cfg{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        // After each refusal, the sender's sync configuration still has an empty group id, so
        // nothing was partly stored.
        EXPECT_EQ(Cmd(c.line), c.out);
        ASSERT_EQ(media_get_sync_cfg(entry->send.media_parse, &cfg), VORL_OK);
        EXPECT_EQ(cfg.sync_group_id[0], 0);
    }
    // A quoted id with type 1 is accepted silently and stored with its type.
    EXPECT_EQ(Cmd("qvas_grpid 0, 1, \"room-7\""), "");
    ASSERT_EQ(media_get_sync_cfg(entry->send.media_parse, &cfg), VORL_OK);
    EXPECT_EQ(cfg.sync_type, 1);
    EXPECT_STREQ(cfg.sync_group_id, "room-7");
}

class Qvac : public Console {
protected:
    // Reads back the send crypt configuration: packet types and both keys.
    struct ReadBack {
        BOOL32 enable = FALSE;
        u8 rtp_type = 0, rtcp_type = 0, fb_type = 0;
        std::string rtp_key, rtcp_key;
    };
    // The getter fills caller-owned buffers, so each channel gets a buffer of the maximum key
    // length, with that length as its capacity. If the call fails, a default ReadBack comes back
    // with enable FALSE.
    ReadBack Read(VORL_HANDLE handle) {
        ReadBack r;
        vorl_crypt_channel_cfg_t cfg{};
        u8 rtp[VORL_CRYPT_MAX_KEY_LEN] = {}, rtcp[VORL_CRYPT_MAX_KEY_LEN] = {}, fb[VORL_CRYPT_MAX_KEY_LEN] = {};
        cfg.crypt_rtcp_fb.key_cfg.key = fb;
        cfg.crypt_rtcp_fb.key_cfg.key_len = sizeof fb;
        cfg.crypt_rtp.key_cfg.key = rtp;
        cfg.crypt_rtp.key_cfg.key_len = sizeof rtp;
        cfg.crypt_rtcp.key_cfg.key = rtcp;
        cfg.crypt_rtcp.key_cfg.key_len = sizeof rtcp;
        if (vorl_get_send_crypt_cfg(handle, &r.enable, &cfg) != VORL_OK) return ReadBack{};
        r.rtp_type = cfg.crypt_rtp.pkt_cfg.pkt_type;
        r.rtcp_type = cfg.crypt_rtcp.pkt_cfg.pkt_type;
        r.fb_type = cfg.crypt_rtcp_fb.pkt_cfg.pkt_type;
        // After the call, key_len holds the real key length, so the string gets just the key
        // bytes.
        r.rtp_key.assign(reinterpret_cast<char*>(rtp), cfg.crypt_rtp.key_cfg.key_len);
        r.rtcp_key.assign(reinterpret_cast<char*>(rtcp), cfg.crypt_rtcp.key_cfg.key_len);
        return r;
    }
};

TEST_F(Qvac, UsageProfilesAndKeyChecks) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    const std::string usage =
        "qvac(VORL_HANDLE handle, BOOL32 enable, u32 cryptSuit, u32 keyLen, char * key)"
        "\tcryptSuit value from below:\n\t\t1 srtp_sm1_128_icm_sm3_80\n\t\t2 srtp_sm4_128_icm_sm3_80\n"
        "\t\t3 srtp_aes_128_sha1_80\n\t\t4 srtp_aes_256_sha1_80\n\t\t5 h235_aes_cbc_128\n\t\t6 h235_aes_cbc_256\n"
        "\tkeyLen value:\n\t\tset to 0 to use default key\n"
        "\t\tset to length of the key present in string with hex format you pass in\n"
        "\tkey value example: \"hexstring\"\n";
    const std::string key60(60, 'a');
    struct Case {
        std::string line;
        std::string out;
    };
    // Checks run in this order: handle -1 prints the full usage; unknown suites 7 and 0 are
    // refused; a nonzero keyLen with no key string is refused; the keyLen must match both the
    // string and the profile (profile 3 needs 60 hex characters, profile 5 needs 32); the first
    // non-hex pair is named; and handle 4000 gets past the key stage on the default key before it
    // is refused as invalid.
    const Case cases[] = {
        {"qvac -1, 1, 3", usage},
        {"qvac " + H(video) + ", 1, 7", "[qvac]cryptSuit(7) no such profile\n"},
        {"qvac " + H(video) + ", 1, 0", "[qvac]cryptSuit(0) no such profile\n"},
        {"qvac " + H(video) + ", 1, 3, 60", "[qvac]not pass in key (nil)\n"},
        {"qvac " + H(video) + ", 1, 3, 60, \"0123\"", "[qvac]key len error :60\n"},
        {"qvac " + H(video) + ", 1, 3, 4, \"0123\"", "[qvac]key len error :4\n"},
        {"qvac " + H(video) + ", 1, 3, 60, \"zz" + key60.substr(2) + "\"", "[qvac]convert key error: zz\n"},
        {"qvac " + H(video) + ", 1, 5, 32, \"" + std::string(30, '1') + "g1\"", "[qvac]convert key error: g1\n"},
        {"qvac 4000, 1, 3", "[qvac]use default key\n[qvac]invalid handle 4000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        EXPECT_EQ(Cmd(c.line), c.out);
        // None of these lines may switch on the sender's encryption.
        EXPECT_FALSE(Read(video).enable);
    }
}

TEST_F(Qvac, DefaultKeyOnBothChannelsAndNeverPrinted) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    // The built-in key, used when keyLen is 0.
    const u8* shipped_key = vorl_qvac_default_key();
    // Profile 3 with keyLen 0: the first 30 bytes of the default key on RTP and RTCP.
    {
        ConsoleCapture console;
        vorl_crypt_channel_cfg_t cfg{};
        u8 buf[64];
        // vorl_qvac_config builds the configuration without touching an instance and copies the
        // key bytes into buf. With keyLen 0 and no key, it prints the default-key notice.
        ASSERT_EQ(vorl_qvac_config(TRUE, 3, 0, nullptr, &cfg, buf), VORL_OK);
        EXPECT_EQ(console.text(), "[qvac]use default key\n");
        EXPECT_EQ(cfg.inited, 1);
        EXPECT_EQ(cfg.crypt_rtcp_fb.pkt_cfg.pkt_type, VORL_CRYPT_PKT_NULL);
        for (const vorl_crypt_netchannel_cfg_t* ch : {&cfg.crypt_rtp, &cfg.crypt_rtcp}) {
            EXPECT_EQ(ch->pkt_cfg.pkt_type, VORL_CRYPT_PKT_SRTP);
            EXPECT_EQ(ch->key_cfg.key_type, VORL_CRYPT_KEY_STATIC);
            EXPECT_EQ(ch->cipher_algo_cfg.algo_type, VORL_CRYPT_ALGORITHM_AES_ICM);
            EXPECT_EQ(ch->auth_algo_cfg.algo_type, VORL_CRYPT_ALGORITHM_HMAC_SHA1);
            EXPECT_EQ(ch->cipher_cfg.key_len, 128);
            EXPECT_EQ(ch->auth_cfg.tag_len, 80);
            // Profile 3 uses the first 30 bytes of the built-in key, on both RTP and RTCP; the
            // feedback channel stays null.
            ASSERT_EQ(ch->key_cfg.key_len, 30);
            EXPECT_EQ(memcmp(ch->key_cfg.key, shipped_key, 30), 0);
        }
    }
    // Profile 5 with the default key, read back from the instance.
    std::string out = Cmd("qvac " + H(video) + ", 1, 5, 0");
    // The answer line reports the handle, the switch, the suite and the return code of the apply
    // call, which is 0 here.
    EXPECT_EQ(out, "[qvac]use default key\n[qvac]handle:" + H(video) + ", enable:1, cryptSuit:5, return: 0\n");
    ReadBack r = Read(video);
    EXPECT_TRUE(r.enable);
    EXPECT_EQ(r.rtp_type, VORL_CRYPT_PKT_H235);
    // Profile 5 takes 16 key bytes, so the RTP key read back is the first 16 bytes of the built-in
    // key.
    const std::string shipped(reinterpret_cast<const char*>(shipped_key), 16);
    EXPECT_EQ(r.rtp_key, shipped);
    // The status page shows key type and length only.
    std::string page = Cmd("qvcs " + H(video));
    // The first three key bytes as lowercase hex. They must not appear in the qvac answer or on
    // the qvcs status page, which shows only key type and length.
    char hex[8];
    snprintf(hex, sizeof hex, "%02x%02x%02x", static_cast<u8>(shipped[0]), static_cast<u8>(shipped[1]),
             static_cast<u8>(shipped[2]));
    EXPECT_NE(page.find("Send[" + H(video) + "] Advanced Setting Param"), std::string::npos) << page;
    EXPECT_EQ(page.find(hex), std::string::npos) << page;
    EXPECT_EQ(out.find(hex), std::string::npos);

    // A key of the profile's length in hex.
    std::string key = "000102030405060708090a0b0c0d0e0f";
    // Encryption is switched off first, so the read-back after the typed key shows only the new
    // setting.
    Cmd("qvac " + H(video) + ", 0");
    EXPECT_FALSE(Read(video).enable);
    Cmd("qvac " + H(video) + ", 1, 5, 32, \"" + key + "\"");
    r = Read(video);
    EXPECT_EQ(r.rtp_type, VORL_CRYPT_PKT_H235);
    ASSERT_EQ(r.rtp_key.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<u8>(r.rtp_key[i]), i);
    // Handle 0 applies to every handle: one summary line first, then one answer line for each
    // instance.
    EXPECT_EQ(Cmd("qvac 0, 0"), "[qvac]enable:0, cryptSuit:0 for every handle\n[qvac]handle:" + H(video) +
                                    ", enable:0, cryptSuit:0, return: 0\n");
    EXPECT_FALSE(Read(video).enable);
}

// Every profile as its table gives it, with the default key and with a key typed in
// hex; the RTCP feedback channel stays clear. The packetizer refuses the SRTP profiles
// (1-4) for that clear feedback channel, on a sender as on a receiver, and the command
// prints its answer; the H.235 profiles (5, 6) are applied.
TEST_F(Qvac, ProfilesAsTheirTableGivesThem) {
    // rtcp says whether the RTCP channel gets the same protection as RTP. key_len is in bytes; the
    // bit fields are the cipher key, auth key and tag sizes in bits.
    struct Profile {
        u32 suit;
        u8 pkt_type;
        bool rtcp;
        u8 cipher, auth;
        u16 key_len, cipher_bits, auth_bits, tag_bits;
    };
    const Profile profiles[] = {
        {1, VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_SM1_CM, VORL_CRYPT_ALGORITHM_HMAC_SM3, 30, 128, 128, 80},
        {2, VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_SM4_CM, VORL_CRYPT_ALGORITHM_HMAC_SM3, 30, 128, 128, 80},
        {3, VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_AES_ICM, VORL_CRYPT_ALGORITHM_HMAC_SHA1, 30, 128, 128, 80},
        {4, VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_AES_ICM, VORL_CRYPT_ALGORITHM_HMAC_SHA1, 46, 256, 128, 80},
        {5, VORL_CRYPT_PKT_H235, false, VORL_CRYPT_ALGORITHM_AES_CBC, VORL_CRYPT_ALGORITHM_NULL, 16, 0, 0, 0},
        {6, VORL_CRYPT_PKT_H235, false, VORL_CRYPT_ALGORITHM_AES_CBC, VORL_CRYPT_ALGORITHM_NULL, 32, 0, 0, 0},
    };
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    const u8* shipped = vorl_qvac_default_key();
    for (const Profile& p : profiles) {
        SCOPED_TRACE(p.suit);
        std::string hex;
        // The typed key is built so that byte i is (i*37 + suit) & 0xFF, in uppercase hex. For
        // suit 3 at i = 1, that is 40, written "28".
        for (u16 i = 0; i < p.key_len; ++i) {
            char two[3];
            snprintf(two, sizeof two, "%02X", (i * 37 + p.suit) & 0xFF);
            hex += two;
        }
        // Each profile is tried with the default key, which prints a notice, and with the typed
        // key, which prints nothing.
        for (bool typed : {false, true}) {
            ConsoleCapture console;
            vorl_crypt_channel_cfg_t cfg{};
            u8 buf[64];
            // keyLen counts hex characters, two per byte, so profile 4's 46 bytes are passed as
            // 92.
            ASSERT_EQ(vorl_qvac_config(TRUE, p.suit, typed ? static_cast<u32>(hex.size()) : 0, typed ? hex.c_str() : nullptr,
                                       &cfg, buf),
                      VORL_OK);
            EXPECT_EQ(console.text(), typed ? "" : "[qvac]use default key\n");
            EXPECT_EQ(cfg.inited, 1);
            EXPECT_EQ(cfg.crypt_rtcp_fb.pkt_cfg.pkt_type, VORL_CRYPT_PKT_NULL);
            EXPECT_EQ(cfg.crypt_rtcp_fb.key_cfg.key, nullptr);
            // SRTP profiles protect RTCP like RTP. The H.235 profiles leave RTCP null and without
            // a key, and the feedback channel is always null.
            EXPECT_EQ(cfg.crypt_rtcp.pkt_cfg.pkt_type, p.rtcp ? p.pkt_type : u8{VORL_CRYPT_PKT_NULL});
            for (const vorl_crypt_netchannel_cfg_t* ch : {&cfg.crypt_rtp, &cfg.crypt_rtcp}) {
                if (ch == &cfg.crypt_rtcp && !p.rtcp) {
                    EXPECT_EQ(ch->key_cfg.key, nullptr);
                    continue;
                }
                EXPECT_EQ(ch->pkt_cfg.pkt_type, p.pkt_type);
                EXPECT_EQ(ch->key_cfg.key_type, VORL_CRYPT_KEY_STATIC);
                EXPECT_EQ(ch->cipher_algo_cfg.algo_type, p.cipher);
                EXPECT_EQ(ch->auth_algo_cfg.algo_type, p.auth);
                EXPECT_EQ(ch->cipher_cfg.key_len, p.cipher_bits);
                EXPECT_EQ(ch->auth_cfg.key_len, p.auth_bits);
                EXPECT_EQ(ch->auth_cfg.tag_len, p.tag_bits);
                ASSERT_EQ(ch->key_cfg.key_len, p.key_len);
                // Every protected channel points into the caller's buf, so one key buffer is
                // shared by RTP and RTCP.
                ASSERT_EQ(ch->key_cfg.key, buf);
            }
            for (u16 i = 0; i < p.key_len; ++i)
                ASSERT_EQ(buf[i], typed ? static_cast<u8>((i * 37 + p.suit) & 0xFF) : shipped[i]) << "key byte " << i;
        }
        // Through the console, on a sender and on a receiver.
        for (VORL_HANDLE h : {video, receiver}) {
            const std::string line = "qvac " + H(h) + ", 1, " + std::to_string(p.suit) + ", " +
                                     std::to_string(hex.size()) + ", \"" + hex + "\"";
            const std::string raw = Raw(line);
            const std::string answer = "[qvac]handle:" + H(h) + ", enable:1, cryptSuit:" + std::to_string(p.suit) +
                                       ", return: " + std::to_string(p.rtcp ? VORL_EUNDEF : VORL_OK) + "\n";
            EXPECT_NE(raw.find(answer), std::string::npos) << raw;
            // The key must not appear in either case, so both the uppercase form that was typed
            // and its lowercase form are searched for.
            std::string lower = hex.substr(0, 12);
            for (char& ch : lower) ch = static_cast<char>(tolower(ch));
            EXPECT_EQ(raw.find(hex.substr(0, 12)), std::string::npos) << "the key is shown";
            EXPECT_EQ(raw.find(lower), std::string::npos) << "the key is shown";
            if (p.rtcp) {
                // Raw keeps the packetizer's log line, which names the three differing packet
                // types.
                EXPECT_NE(raw.find("rtp pkt:2, rtcp pkt:2, rtcpfb pkt:0 not the same"), std::string::npos) << raw;
            }
            BOOL32 on = FALSE;
            vorl_crypt_channel_cfg_t back{};
            // Buffers of maximum length for all three channels, as in Read.
            u8 keys[3][VORL_CRYPT_MAX_KEY_LEN];
            vorl_crypt_netchannel_cfg_t* channels[] = {&back.crypt_rtp, &back.crypt_rtcp, &back.crypt_rtcp_fb};
            for (int i = 0; i < 3; ++i) {
                channels[i]->key_cfg.key = keys[i];
                channels[i]->key_cfg.key_len = VORL_CRYPT_MAX_KEY_LEN;
            }
            // A sender is read through the send getter and the receiver through the recv getter.
            h == video ? vorl_get_send_crypt_cfg(h, &on, &back) : vorl_get_recv_crypt_cfg(h, &on, &back);
            // A refused SRTP profile leaves encryption off; an applied H.235 profile leaves it on
            // with the profile's packet type.
            EXPECT_EQ(on, p.rtcp ? FALSE : TRUE);
            if (on) {
                EXPECT_EQ(back.crypt_rtp.pkt_cfg.pkt_type, p.pkt_type);
            }
            // Switching off before the next profile means each profile starts from the off state.
            Cmd("qvac " + H(h) + ", 0");
        }
    }
}

// The three switches of the FEC sender through the console, as the getters, the
// configuration report and the log checksum show them.
TEST_F(Console, FecSwitchesRunThroughTheConsole) {
    // The four FEC globals are saved here and restored at the end, since they outlast this case.
    const BOOL32 fs = fec_force_start, mp = fec_enable_mp, decodable = fec_mp_decodable_only;
    const s32 csum = vorl_fec_csum_check;
    struct Row {
        const char* line;
        BOOL32 fs, mp, decodable;
        s32 csum;
    };
    // Each row is the state after its command, built on the rows before it. "qvaf_mp 1, 0" keeps
    // mp on and clears decodable-only; "qvaf_mp 0" clears both; "qvaf_mp 1, 1" sets both.
    const Row rows[] = {
        {"qvaf_fs 0", FALSE, TRUE, TRUE, 0},   {"qvaf_mp 1, 0", FALSE, TRUE, FALSE, 0},
        {"qvaf_mp 0", FALSE, FALSE, FALSE, 0}, {"qvaf_csum 1", FALSE, FALSE, FALSE, 1},
        {"qvaf_fs 1", TRUE, FALSE, FALSE, 1},  {"qvaf_mp 1, 1", TRUE, TRUE, TRUE, 1},
        {"qvaf_csum 0", TRUE, TRUE, TRUE, 0},
    };
    // Known starting values, so the first row shows qvaf_fs clearing only the force-start flag.
    fec_force_start = fec_enable_mp = fec_mp_decodable_only = TRUE;
    vorl_fec_csum_check = 0;
    vorl_pkt_t packet{};
    // A 12-byte RTP header followed by three payload bytes, so the checksum has real data to work
    // on.
    u8 bytes[] = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'f', 'e', 'c'};
    packet.pkt.d = bytes;
    packet.pkt.len = sizeof bytes;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(Cmd(r.line), "");
        EXPECT_EQ(is_fec_force_start(), r.fs);
        EXPECT_EQ(is_fec_mp_enabled(), r.mp);
        EXPECT_EQ(is_fec_mp_decodable_only(), r.decodable);
        EXPECT_EQ(vorl_fec_csum_check, r.csum);
        // With the checksum switch on, the log checksum equals vorl_pkt_csum of the packet; with
        // it off, it is 0.
        EXPECT_EQ(vorl_fec_log_csum(&packet), r.csum ? vorl_pkt_csum(&packet) : 0);
        char mode[64];
        snprintf(mode, sizeof mode, "\tmode: fs=%d mp=%d mp_decodable_only=%d\n", r.fs, r.mp, r.decodable);
        // The qvdg report prints the three switches as integers, in the row's state.
        EXPECT_NE(Cmd("qvdg").find(mode), std::string::npos) << mode;
    }
    fec_force_start = fs;
    fec_enable_mp = mp;
    fec_mp_decodable_only = decodable;
    vorl_fec_csum_check = csum;
}

TEST_F(Console, EngineCommandsNeedAdminModeExceptTruncate) {
    // Outside admin mode these engine commands print nothing.
    for (const char* line : {"qvwc 0", "qvwg", "qvwl -1, -1, 78", "qvwd 1"}) EXPECT_EQ(Cmd(line), "") << line;
    EnterAdmin();
    // In admin mode, qvwc 2 starts with the video channel list and qvwc 3 prints nothing.
    EXPECT_EQ(Cmd("qvwc 2").rfind("video channels:\n", 0), 0u);
    EXPECT_EQ(Cmd("qvwc 3"), "");
    LeaveAdmin();
    // qvwt needs no admin mode; here it must only return 0.
    EXPECT_EQ(HuxRunCommand("qvwt"), 0);
}

// The start-up variables, read by hook_reg_cmd; core dumps have their own child-process
// tests below.
TEST_F(Console, StartupVariables) {
    struct Case {
        const char* name;
        const char* cb_lat;
        const char* wrapper_lat;
        u32 operate, param;
        BOOL32 log;
        s32 timing;
        u32 threshold;
        size_t warnings;
    };
    // Defaults are operate 10, param 0, log off, timing on and a threshold of 2000. A callback
    // latency of 40 gives operate 2, param 40 and log on. A wrapper latency of 500 becomes the
    // threshold. A wrapper value of 0 turns timing off. Any value that is not plain decimal ("4O",
    // "-5", "", " 7") is warned about once and ignored.
    const Case cases[] = {
        {"unset", nullptr, nullptr, 10, 0, 0, 1, 2000, 0},
        {"set", "40", "500", 2, 40, 1, 1, 500, 0},
        {"zero", "0", "0", 10, 0, 0, 0, 2000, 0},
        {"malformed", "4O", "-5", 10, 0, 0, 1, 2000, 2},
        {"empty", "", " 7", 10, 0, 0, 1, 2000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The watch state and threshold are reset first, so each case reads only its own
        // variables.
        vorl_watch_reset();
        vorl_wrap_latency_threshold_us.store(2000);
        auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("VORL_CHECK_CB_LAT", c.cb_lat);
        set("VORL_CHECK_WRAPPER_LAT", c.wrapper_lat);
        // Kept unset, so hook_reg_cmd never turns on core dumps during these cases.
        unsetenv("VORL_GENERATE_CORE");
        ConsoleCapture console;
        hook_reg_cmd();
        EXPECT_EQ(cb_wrp_handle.load(), 0);
        EXPECT_EQ(cb_wrp_send_or_recv.load(), 2u);
        EXPECT_EQ(cv_wrp_audio_or_video.load(), 0u);
        EXPECT_EQ(cb_wrp_operate.load(), c.operate);
        EXPECT_EQ(cb_wrp_param.load(), c.param);
        EXPECT_EQ(cb_wrp_log.load(), c.log);
        EXPECT_EQ(vorl_calc_wrap_latency.load(), c.timing);
        EXPECT_EQ(vorl_wrap_latency_threshold_us.load(), c.threshold);
        // Counts the warnings: one for each malformed variable, and none when a variable is unset
        // or valid.
        EXPECT_EQ(testsupport::CountOf(console.text(), "is not a decimal number, ignored\n"), c.warnings)
            << console.text();
        EXPECT_FALSE(vorl_core_dump_enabled());
    }
    unsetenv("VORL_CHECK_CB_LAT");
    unsetenv("VORL_CHECK_WRAPPER_LAT");
    vorl_wrap_latency_threshold_us.store(2000);
    vorl_calc_wrap_latency.store(1);
}

// ---- core dumps, in child processes ----

void custom_segv(int) {}

// A snapshot of the core-file soft and hard limits and the current SIGSEGV handler.
struct HostCoreState {
    struct rlimit limit;
    void (*handler)(int);
};

// Passing a null new action only reads the current SIGSEGV disposition and changes nothing.
HostCoreState HostState() {
    HostCoreState s{};
    getrlimit(RLIMIT_CORE, &s.limit);
    struct sigaction now;
    sigaction(SIGSEGV, nullptr, &now);
    s.handler = now.sa_handler;
    return s;
}

// The host's own core settings: a handler of its own and no core files.
void SetHostState() {
    struct rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = custom_segv;
    sigaction(SIGSEGV, &act, nullptr);
}

// The DISABLED_ prefix keeps gtest from running this in the normal pass.
// OffByDefaultOnByQvvcOrTheVariable runs it by name in a child process, because it changes
// process-wide signal and limit state.
TEST(ConsoleCoreDump, DISABLED_ChildStartupLeavesHostStateAndQvvcSwitches) {
    SetHostState();
    HostCoreState before = HostState();
    // Starting the library without VORL_GENERATE_CORE must leave both the limit and the handler
    // exactly as set.
    coretest::StartLibrary();
    log_dst_print = VORL_LOG_DST_HUX;
    HostCoreState after = HostState();
    ASSERT_EQ(after.limit.rlim_cur, before.limit.rlim_cur);
    ASSERT_EQ(after.limit.rlim_max, before.limit.rlim_max);
    ASSERT_EQ(after.handler, &custom_segv);
    ASSERT_FALSE(vorl_core_dump_enabled());

    ASSERT_EQ(Cmd("qvvc 0"), "Generate core file already disabled\n");
    std::string out = Cmd("qvvc 1");
    // Raising the core limit can fail without privilege; the command then prints "setrlimit
    // failed" and the child skips instead of failing.
    if (out.rfind("setrlimit failed", 0) == 0) GTEST_SKIP() << "no privilege to raise the core limit";
    ASSERT_EQ(out, "Generate core file enabled\n");
    // Enabling sets the soft limit to infinity and restores the default SIGSEGV action, so a crash
    // can write a core file.
    ASSERT_EQ(HostState().limit.rlim_cur, RLIM_INFINITY);
    ASSERT_EQ(HostState().handler, SIG_DFL);
    ASSERT_EQ(Cmd("qvvc 1"), "Generate core file already enabled\n");
    // Disabling restores the soft limit and the handler that were in place before enabling.
    ASSERT_EQ(Cmd("qvvc 0"), "Generate core file disabled\n");
    ASSERT_EQ(HostState().limit.rlim_cur, before.limit.rlim_cur);
    ASSERT_EQ(HostState().handler, &custom_segv);
}

TEST(ConsoleCoreDump, DISABLED_ChildStartupWithGenerateCore) {
    SetHostState();
    coretest::StartLibrary();
    // The parent passes the expected state as CORE_EXPECT "1" or "0"; atoi turns it into the
    // number compared.
    const char* want = getenv("CORE_EXPECT");
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(vorl_core_dump_enabled() ? 1 : 0, atoi(want));
    // The host's handler stays in place exactly when core dumps are off.
    ASSERT_EQ(HostState().handler == &custom_segv, !vorl_core_dump_enabled());
}

TEST(ConsoleCoreDump, OffByDefaultOnByQvvcOrTheVariable) {
    struct Case {
        const char* test;
        std::vector<std::string> env;
    };
    // Only "1" turns dumps on at start-up; "0" and "yes" leave them off. The first child runs with
    // no variable and then switches with qvvc.
    const Case cases[] = {
        {"ConsoleCoreDump.DISABLED_ChildStartupLeavesHostStateAndQvvcSwitches", {}},
        {"ConsoleCoreDump.DISABLED_ChildStartupWithGenerateCore", {"VORL_GENERATE_CORE=1", "CORE_EXPECT=1"}},
        {"ConsoleCoreDump.DISABLED_ChildStartupWithGenerateCore", {"VORL_GENERATE_CORE=0", "CORE_EXPECT=0"}},
        {"ConsoleCoreDump.DISABLED_ChildStartupWithGenerateCore", {"VORL_GENERATE_CORE=yes", "CORE_EXPECT=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? c.test : c.env[0]);
        // Each child runs one named case with the listed environment. An exit status of 0 means
        // every assertion in it passed.
        pid_t pid = testsupport::SpawnTestProcess(c.test, c.env);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testsupport::WaitProcess(pid), 0);
    }
}

// ---- reports ----

TEST_F(Console, ReportEdges) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE audio = Create(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    // With neither direction selected, pbinfos prints nothing; pbinfo asking only for receive data
    // on a sender prints nothing either.
    EXPECT_EQ(Cmd("pbinfos 0, 0"), "");
    EXPECT_EQ(Cmd("pbinfo 1, 0, " + H(video)), "");
    EXPECT_NE(Cmd("pbinfo 0, 1, " + H(video)).find("\nSend[" + H(video) + "] Status ------------\n"),
              std::string::npos);
    // Outside admin mode, qvdc prints nothing, for handle 0 as for a handle.
    EXPECT_EQ(Cmd("qvdc 0"), "");
    EXPECT_EQ(Cmd("qvdc " + H(video)), "");

    // The arguments are recv, send, onlystart and summary, so this asks for every instance in both
    // directions, in summary form.
    std::string list = Cmd("qvcl 1, 1, 0, 1");
    EXPECT_EQ(list.rfind("flag: R(-RTX) D(-RED) E(-SEI) S(-EXT) C(TS=C) V(PACMS=V) Q(QOS=I) B(+BURST)\n", 0), 0u);
    EXPECT_EQ(testsupport::CountOf(list, "\nSend["), 2u) << list;
    EXPECT_EQ(testsupport::CountOf(list, "\nRecv["), 1u) << list;
    // Listed in handle order; handles freed by earlier tests may be taken again in any order.
    EXPECT_LT(list.find("Send[" + H(std::min(video, audio)) + "]"),
              list.find("Send[" + H(std::max(video, audio)) + "]"));
    // The totals split instances by direction and by media: two senders (one audio, one video) and
    // one video receiver.
    EXPECT_NE(list.find("Recv entry num=1 (a=0 v=1)\nSend entry num=2 (a=1 v=1)\nTotal entry num=3 (a=1 v=2)\n"
                        "Total aqos num="),
              std::string::npos)
        << list;
    // The summary leaves out addresses, SSRCs and the fields shown only in admin mode.
    EXPECT_EQ(list.find("addr:"), std::string::npos) << "summary lists no addresses";
    EXPECT_EQ(list.find("ssrc:"), std::string::npos);
    EXPECT_EQ(list.find("jb_in_byte"), std::string::npos) << "admin field outside admin mode";
    EXPECT_EQ(Cmd("qvcl 0, 0, 0, 0"), "");
    // With onlystart set, the receiver, which was never started, is not listed.
    EXPECT_EQ(testsupport::CountOf(Cmd("qvcl 1, 0, 1, 1"), "\nRecv["), 0u) << "only started instances";

    EnterAdmin();
    // In admin mode, qvdc 0 dumps every entry, the receiver's network channels included, plus the
    // send pool totals.
    std::string dump = Cmd("qvdc 0");
    EXPECT_NE(dump.find("entry[" + H(receiver) + "] netchannels:\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("total send pkt pool num="), std::string::npos);
    EXPECT_NE(Cmd("qvdc " + H(video)).find("\nentry[" + H(video) + "] info ================"), std::string::npos);
    {
        // The pool dumps give the counts, not the bytes of every block in use.
        coretest::EntryRef entry(video);
        // Holding one packet from the sender's pool makes the pool line show used=1 and free=1.
        vorl_pkt_t* held = vorl_alloc_entry_pkt(entry.get(), 100);
        ASSERT_NE(held, nullptr);
        for (const std::string& line : {"qvdc " + H(video), std::string("qvdc 0")}) {
            std::string out = Cmd(line);
            // Both the single-instance dump and the dump of every instance print pool counts only,
            // never the contents of the blocks in use.
            EXPECT_NE(out.find("pkt pool----------\nlevel=0 block=1836 alloc=4096 max=4 all=2 free=1 used=1 peak=0\n"),
                      std::string::npos)
                << line << "\n" << out;
            EXPECT_EQ(out.find("mem info"), std::string::npos) << line;
        }
        // Gives the packet back before the entry reference is released.
        vorl_free_pkt(held);
    }
    // In admin mode, the summary adds the jitter-buffer byte totals that were absent before.
    EXPECT_NE(Cmd("qvcl 1, 0, 0, 1").find("Total video jb_in_byte="), std::string::npos);
    LeaveAdmin();

    // qvcs_stat needs no admin mode and covers senders and receivers alike.
    std::string stat = Cmd("qvcs_stat 0");
    EXPECT_NE(stat.find("Send[" + H(video) + "] statistics --------\n"), std::string::npos) << stat;
    EXPECT_NE(stat.find("Recv[" + H(receiver) + "] statistics --------\n"), std::string::npos) << stat;
    std::string socks = Cmd("printsock");
    // printsock lists receive sockets before send sockets, each under a column header.
    EXPECT_EQ(socks.rfind("Recv socket list:\nHANDLE\tSOCKET\tLocalIP\t\tPORT\tSndBufSize\tRcvBufSize\n", 0), 0u);
    EXPECT_NE(socks.find("\nSend socket list:\n"), std::string::npos);
    std::string lines = Cmd("pbinfos 1, 1");
    // The receiver's line shows start:0 because it was never started.
    EXPECT_NE(lines.find("Recv[" + H(receiver) + "]  start:0  type:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nSend[" + H(audio) + "]  type:"), std::string::npos) << lines;
}

// Section markers that qvvs prints, in the order they must appear.
std::vector<std::string> QvvsTitles() {
    return {"\nThis command will take about 30 seconds.\n", "qvvs report begin",
            "*******************qvhelp*******************\n", "*****************qvhelp end*****************\n\n",
            "*********************qvdg*******************\n", "*******************qvdg end*****************\n\n",
            "*****************qvcl 1 0 1*****************\n", "*****************qvcl 0 1 1*****************\n",
            "*****************qvcl 1 0 0*****************\n", "*****************qvcl 0 1 0*****************\n",
            "********************qvwc********************\n", "********************qvwc end****************\n\n",
            "******************qvdc 0********************\n", "*******************qvdc end*****************\n\n",
            "********************qvdt********************\n", "********************qvdt end****************\n\n",
            "*****************qvhr*****************\n", "******************qvhr end******************\n\n",
            "*******************qvhp qvwl*****************\n",
            "*******************qvhp qvwl end*****************\n\n", "qvvs report end",
            "You can copy the log files vorl"};
}

// Total milliseconds of the sleeps qvvs asks for; the replacement sleep adds to it instead of
// waiting.
std::atomic<u32> g_slept_ms{0};

// Checks the titles stand in order; returns the text.
std::string RunQvvs() {
    g_slept_ms = 0;
    vorl_qvvs_set_sleep([](u32 ms) { g_slept_ms += ms; });
    std::string out = Cmd("qvvs");
    vorl_qvvs_set_sleep(nullptr);
    EXPECT_EQ(g_slept_ms.load(), 31000u);
    // Each title is searched for after the end of the previous one, which checks the order. A
    // missing title leaves the position where it was, so the later titles are still checked.
    size_t at = 0;
    for (const std::string& title : QvvsTitles()) {
        size_t found = out.find(title, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << title;
        if (found != std::string::npos) at = found + title.size();
    }
    // qvvs runs qvdc in admin mode, but it must hand back the console in normal mode.
    EXPECT_EQ(vorl_admin_mode.load(), VORL_MODE_NORMAL);
    return out;
}

TEST_F(Console, QvvsWithoutInstancesPrintsEverySection) { RunQvvs(); }

TEST_F(Console, QvvsWithInstancesListsThemAndLeavesNoHooks) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    // Starting the receiver makes it appear as start=1 in the first list, which shows started
    // instances only.
    ASSERT_EQ(vorl_start_recv(receiver), VORL_OK);
    std::string out = RunQvvs();
    size_t list_1 = out.find("*****************qvcl 1 0 1*****************\n");
    size_t list_2 = out.find("*****************qvcl 0 1 1*****************\n");
    size_t list_3 = out.find("*****************qvcl 1 0 0*****************\n");
    size_t list_4 = out.find("*****************qvcl 0 1 0*****************\n");
    size_t dump = out.find("******************qvdc 0********************\n");
    // The started receiver appears between the first and second list markers; the sender appears
    // in the last list, before the qvdc section.
    EXPECT_NE(out.find("Recv[" + H(receiver) + "] start=1", list_1), std::string::npos);
    EXPECT_LT(out.find("Recv[" + H(receiver) + "] start=1", list_1), list_2) << "started receiver in the first list";
    EXPECT_LT(out.find("Send[" + H(video) + "]", list_4), dump) << "the sender in the last list";
    EXPECT_LT(out.find("Recv[" + H(receiver) + "]", list_3), list_4);
    // Network channels appear only in an admin-mode dump, so this shows that qvvs entered admin
    // mode for qvdc.
    EXPECT_NE(out.find("entry[" + H(video) + "] netchannels:\n", dump), std::string::npos) << "qvdc ran in admin mode";
    for (VORL_HANDLE h : {video, receiver}) {
        coretest::EntryRef entry(h);
        // Every hook point from HK_POSTRECV to HK_PREFRAME must be empty on both instances after
        // qvvs, so the hooks set in the qvhr and qvhp sections were removed.
        for (int point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
            EXPECT_TRUE(vorl_list_empty(&entry->hooks[point])) << h << " point " << point;
        }
    }
}

}  // namespace
