// Hook registration on real instances: the identity rule, refused points, removal that
// closes capture files, the discard hook, presets for new instances and the walk over
// every instance.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <string>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/hook/vorl_hook.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::ChainRig;

// Callback that does nothing and returns VORL_OK. It lets the tests register and look up a hook
// that is never the library's own function, so a match on it can only come from an explicit
// registration.
s32 pass_hook(vorl_entry_t*, void*, hook_ext*) { return VORL_OK; }

// Fixture giving each test its own H.264-to-H.264 chain instance. The unique_ptr frees it in the
// fixture's destructor, which also releases any hooks still on it.
class HookRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<ChainRig>(VORL_MEDIA_H264, VORL_MEDIA_H264);
        ASSERT_NE(rig->entry(), nullptr);
    }
    vorl_entry_t* entry() { return rig->entry(); }
    std::unique_ptr<ChainRig> rig;
};

TEST_F(HookRegistration, PointsOutsideOneToEightAreRefusedEverywhere) {
    // Each rejected point must fail all four calls (register, look up, remove by pattern, remove
    // the whole point), each returning 0. A point of -1 checks that a negative value is not read
    // as a large unsigned one.
    for (s32 point : {0, 9, -1}) {
        SCOPED_TRACE(point);
        hook_ext* ext = hook_ext_new(point);
        EXPECT_EQ(hook_register_func(entry(), pass_hook, ext), 0);
        EXPECT_EQ(is_hook_registered(entry(), pass_hook, ext), 0);
        EXPECT_EQ(hook_unregister_func(entry(), pass_hook, ext), 0);
        EXPECT_EQ(hook_unregister(entry(), point), 0);
        hook_ext_free(ext);
    }
    // With a valid point, a null instance, a null callback or a null context each make
    // registration return 0.
    hook_ext* ext = hook_ext_new(HK_POSTRECV);
    EXPECT_EQ(hook_register_func(nullptr, pass_hook, ext), 0);
    EXPECT_EQ(hook_register_func(entry(), nullptr, ext), 0);
    EXPECT_EQ(hook_register_func(entry(), pass_hook, nullptr), 0);
    hook_ext_free(ext);
}

// Same function, point, is_out_hook and file: the same hook; any of them different: another.
TEST_F(HookRegistration, IdentityRule) {
    // `same` is the expected is_hook_registered result for a pattern built from that row. `span`
    // is set on the pattern, so the "other settings" row shows that discardspan plays no part in
    // identity.
    struct Case {
        const char* name;
        s32 point;
        u16 out;
        const char* path;
        u32 span;
        int same;
    };
    const Case cases[] = {
        {"identical", HK_PRESEND_BUF, 0, "", 4, 1},
        {"other settings", HK_PRESEND_BUF, 0, "", 9, 1},
        {"other point", HK_POSTRECV, 0, "", 4, 0},
        {"other out flag", HK_PRESEND_BUF, 1, "", 4, 0},
        {"other file", HK_PRESEND_BUF, 0, "a.cap", 4, 0},
    };
    // One real discard hook (span 4) at HK_PRESEND_BUF. Every pattern in the table is compared
    // against it.
    ASSERT_EQ(hook_put_discard(entry(), HK_PRESEND_BUF, 4), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hook_ext* pattern = hook_ext_new(c.point);
        pattern->is_out_hook = c.out;
        snprintf(pattern->file_path, sizeof(pattern->file_path), "%s", c.path);
        pattern->discardspan = c.span;
        EXPECT_EQ(is_hook_registered(entry(), hook_set_discardspan, pattern), c.same);
        // pass_hook was never registered, so no pattern may match it. Identity includes the
        // callback as well as the context fields.
        EXPECT_EQ(is_hook_registered(entry(), pass_hook, pattern), 0);
        hook_ext_free(pattern);
    }
}

// A second discard hook with another span leaves the first in place: every 4th item
// still goes.
TEST_F(HookRegistration, SecondDiscardHookKeepsTheFirst) {
    ASSERT_EQ(hook_put_discard(entry(), HK_PRESEND_BUF, 4), 1);
    // The second put also returns 1, but the drop count below shows that the span-4 hook is kept
    // and not replaced by span 2.
    ASSERT_EQ(hook_put_discard(entry(), HK_PRESEND_BUF, 2), 1);
    int drops = 0;
    for (int i = 0; i < 8; ++i) {
        vorl_pkt_t* packet = coretest::PacketFor(entry(), "item", &vorl_pkt_t::pkt);
        drops += vorl_hook_recv(HK_PRESEND_BUF, entry(), packet, 0) == VORL_HK_DROP;
        vorl_pkt_put(packet);
    }
    // Eight packets with span 4 give drops at the 4th and 8th, so 2. Span 2 would have given 4.
    EXPECT_EQ(drops, 2);
    // Removal by pattern takes it whatever its span.
    EXPECT_EQ(hook_put_discard(entry(), HK_PRESEND_BUF, 0), 1);
    // A fresh context for the point, with no file and no out flag, serves as the pattern. A 0
    // result means the span-0 put removed the span-4 hook.
    hook_ext* gone = hook_ext_new(HK_PRESEND_BUF);
    EXPECT_EQ(is_hook_registered(entry(), hook_set_discardspan, gone), 0);
    hook_ext_free(gone);
}

TEST(DiscardHook, DropsEveryNth) {
    struct Case {
        u32 span;
        int items;
        int drops;
    };
    // Span 1 drops every item (5 of 5). Span 3 drops the 3rd, 6th and 9th of 10. Span 0 drops
    // none.
    for (const Case& c : {Case{1, 5, 5}, Case{3, 10, 3}, Case{0, 10, 0}}) {
        SCOPED_TRACE(c.span);
        hook_ext* ext = hook_ext_new(HK_POSTRECV);
        ext->discardspan = c.span;
        int drops = 0;
        // The callback is called directly with null instance and data. Only its context is read
        // here.
        for (int i = 0; i < c.items; ++i) drops += hook_set_discardspan(nullptr, nullptr, ext) == VORL_HK_DROP;
        EXPECT_EQ(drops, c.drops);
        // loss_pkt_cnt counts every item that passes, whether dropped or not. With span 0 it is
        // still 10.
        EXPECT_EQ(ext->loss_pkt_cnt, static_cast<u64>(c.items));
        hook_ext_free(ext);
    }
}

// Removing a point's hooks closes the capture file: what was buffered reaches the disk.
TEST_F(HookRegistration, UnregisterClosesTheFile) {
    // Captures go into a temporary directory. Each of the three passes reopens the same path for
    // writing, so it starts empty.
    testsupport::TempDir dir;
    std::string path = dir.path() + "/cap";
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        hook_ext* ext = hook_ext_new(HK_POSTRECV);
        snprintf(ext->file_path, sizeof(ext->file_path), "cap");
        // fp is opened by the test and handed over with the context. The test never closes or
        // frees ext itself, so removing the hook must do both.
        ext->fp = fopen(path.c_str(), "w");
        ASSERT_NE(ext->fp, nullptr);
        // Written through stdio and not flushed. The text reaches the file only once the stream is
        // flushed or closed.
        fputs("buffered", ext->fp);
        // The file_path "cap" is part of the hook's identity, so the pattern in pass 1 must carry
        // the same name to match.
        ASSERT_EQ(hook_register_func(entry(), pass_hook, ext), 1);
        if (way == 0) {
            EXPECT_EQ(hook_unregister(entry(), HK_POSTRECV), 1);
        } else if (way == 1) {
            hook_ext* pattern = hook_ext_new(HK_POSTRECV);
            snprintf(pattern->file_path, sizeof(pattern->file_path), "cap");
            EXPECT_EQ(hook_unregister_func(entry(), pass_hook, pattern), 1);
            hook_ext_free(pattern);
        } else {
            hook_unregister_all();
        }
        // Reading "buffered" back shows that the chosen way of removal flushed and closed the
        // stream. Way 0 removes the whole point, way 1 removes by pattern, way 2 removes
        // everything.
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "buffered");
    }
    // An empty point: still 1.
    EXPECT_EQ(hook_unregister(entry(), HK_PREFRAME), 1);
}

// The instance's destruction releases its hooks (LeakSanitizer checks the contexts).
TEST(HookLifetime, DestructionReleasesHooks) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // A span-3 discard hook goes on every point from HK_POSTRECV to HK_PREFRAME. The rig's
    // destructor at scope end must free all of their contexts.
    for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) ASSERT_EQ(hook_put_discard(rig.entry(), point, 3), 1);
}

TEST(HookPresets, NewInstancesGetTheDiscardSpans) {
    // The global spans are read when an instance is created. Setting them before the rig is built
    // makes the new instance start with discard hooks at the send (HK_PRESEND_BUF) and receive
    // (HK_POSTRECV) points.
    vorl_send_discard_span.store(5);
    vorl_recv_discard_span.store(7);
    {
        ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
        hook_ext* send = hook_ext_new(HK_PRESEND_BUF);
        hook_ext* recv = hook_ext_new(HK_POSTRECV);
        EXPECT_EQ(is_hook_registered(rig.entry(), hook_set_discardspan, send), 1);
        EXPECT_EQ(is_hook_registered(rig.entry(), hook_set_discardspan, recv), 1);
        hook_ext_free(send);
        hook_ext_free(recv);
    }
    // Resetting both spans to 0 restores the default for later tests. It also shows that an
    // instance created afterwards gets no preset hook.
    vorl_send_discard_span.store(0);
    vorl_recv_discard_span.store(0);
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    hook_ext* send = hook_ext_new(HK_PRESEND_BUF);
    EXPECT_EQ(is_hook_registered(rig.entry(), hook_set_discardspan, send), 0);
    hook_ext_free(send);
}

// The walk visits live instances in handle order and skips one destroyed meanwhile;
// every reference it took is given back.
TEST(HookWalk, SkipsDestroyedAndReleasesReferences) {
    // Two instances created in order, so a's handle is below b's, as the assert checks. The walk
    // then reaches a first.
    auto a = std::make_unique<ChainRig>(VORL_MEDIA_H264, VORL_MEDIA_H264);
    auto b = std::make_unique<ChainRig>(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_LT(a->handle(), b->handle());
    // a's reference count before the walk. The walk takes references while it visits and must give
    // all of them back.
    s32 ref_a = coretest::RefOf(a->entry());
    struct Seen {
        std::vector<VORL_HANDLE> handles;
        std::unique_ptr<ChainRig>* owner;
    } seen{{}, &b};
    // Destroying b while the walk is at a: the walk must not find it.
    hook_for_each_entry(
        [](vorl_entry_t* entry, void* ctx) -> s32 {
            auto* s = static_cast<Seen*>(ctx);
            s->handles.push_back(entry->handle);
            // On its first call (at a), the callback destroys b through the owner pointer. Later
            // calls find it null and do nothing.
            if (s->owner->get()) s->owner->reset();
            return VORL_OK;
        },
        &seen);
    EXPECT_EQ(seen.handles, std::vector<VORL_HANDLE>{a->handle()});
    // Only a was visited, and its count is back to the value taken before the walk.
    EXPECT_EQ(coretest::RefOf(a->entry()), ref_a);
}

TEST(HookWalk, UnregisterAllResetsTheWatch) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_EQ(hook_put_discard(rig.entry(), HK_POSTRECV, 2), 1);
    // Arbitrary non-default values for the watch settings, so the reset done by
    // hook_unregister_all can be seen.
    cb_wrp_handle.store(5);
    cb_wrp_operate.store(1);
    cb_wrp_param.store(30);
    cb_wrp_log.store(1);
    hook_unregister_all();
    hook_ext* pattern = hook_ext_new(HK_POSTRECV);
    EXPECT_EQ(is_hook_registered(rig.entry(), hook_set_discardspan, pattern), 0);
    hook_ext_free(pattern);
    // After the reset, handle, operate and both direction and media selectors read -1 (all bits
    // set for the u32 ones). The param and log settings read 0.
    EXPECT_EQ(cb_wrp_handle.load(), -1);
    EXPECT_EQ(cb_wrp_operate.load(), static_cast<u32>(-1));
    EXPECT_EQ(cb_wrp_param.load(), 0u);
    EXPECT_EQ(cb_wrp_log.load(), 0);
    EXPECT_EQ(cb_wrp_send_or_recv.load(), static_cast<u32>(-1));
    EXPECT_EQ(cv_wrp_audio_or_video.load(), static_cast<u32>(-1));
}

}  // namespace

namespace {

// Which of `n` packets passing `point` of the instance are dropped (1-based).
std::vector<int> DroppedAt(vorl_entry_t* entry, s32 point, int n) {
    // `dropped` holds 1-based call indices, so a span-3 hook seen over 9 packets gives {3, 6, 9}.
    std::vector<int> dropped;
    for (int i = 1; i <= n; ++i) {
        const std::string rtp("\x80\x60\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03item", 16);
        // The packet is built in its transport view.
        vorl_pkt_t* packet = coretest::PacketFor(entry, rtp, &vorl_pkt_t::trans);
        // The same data is copied into the pkt view, so hooks that read either layer see it.
        packet->pkt = packet->trans;
        // One packet per iteration, passed to the point the caller names. Discard hooks keep their
        // count across calls, so results depend on packets sent earlier in the test.
        if (vorl_hook_recv(point, entry, packet, 0) == VORL_HK_DROP) dropped.push_back(i);
        vorl_pkt_put(packet);
    }
    return dropped;
}

class HookCommands : public HookRegistration {};

// qvhd(handle, point, span): point 0 means HK_PRESEND_BUF, span 0 removes, and handle 0 means
// every instance.
TEST_F(HookCommands, QvhdDefaultPointSpanAndRemoval) {
    VORL_HANDLE h = rig->handle();
    EXPECT_EQ(qvhd(h, 0, 3), 0);
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 9), (std::vector<int>{3, 6, 9}));
    qvhd(h, 0, 5);  // the span-3 hook stays
    // The span-3 hook's count goes on from the 9 packets above: these three are the 10th to 12th,
    // so only the 12th (third here) drops.
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 3), (std::vector<int>{3}));
    qvhd(h, 0, 0);
    EXPECT_TRUE(DroppedAt(entry(), HK_PRESEND_BUF, 6).empty());
    // Point 9 is refused, so nothing lands at the later points.
    qvhd(h, 9, 1);  // refused
    qvhd(0, HK_POSTRECV, 1);  // every instance
    // Span 1 from the handle-0 call reached this instance: both packets drop.
    EXPECT_EQ(DroppedAt(entry(), HK_POSTRECV, 2), (std::vector<int>{1, 2}));
    // The span-1 hook is removed first. Otherwise a span-2 put at the same point would leave span
    // 1 in place.
    qvhd(h, HK_POSTRECV, 0);
    qvhd(h, HK_POSTRECV, 0x102);  // the span is a byte: 2
    EXPECT_EQ(DroppedAt(entry(), HK_POSTRECV, 4), (std::vector<int>{2, 4}));
}

TEST_F(HookCommands, QvslLossHook) {
    VORL_HANDLE h = rig->handle();
    struct Case {
        u32 percent;
        std::vector<int> dropped;
    };
    // Model 2 takes a percentage and drops one item in 100 / percent: 50 gives every 2nd, 25 every
    // 4th, 100 every item. Percentages that do not divide 100 put no hook.
    const Case cases[] = {
        {30, {}},            // does not divide 100
        {50, {2, 4, 6, 8}},  // every second
        {0, {}},             // removed
        {25, {4, 8}},
        {100, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        qvsl(h, 0, 2, c.percent);
        // Only 3 packets for 100 %, since every one drops. Eight for the rest, so that span 4
        // drops twice.
        EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, c.percent == 100 ? 3 : 8), c.dropped);
        // Each case removes its hook again, so the next one starts with no hook and a fresh count.
        qvsl(h, 0, 2, 0);
    }
    // Model 1 takes the value as a discard span directly, so 2 drops every second packet.
    qvsl(h, 0, 1, 2);  // model 1: discard span 2
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 4), (std::vector<int>{2, 4}));
    qvsl(h, 0, 7, 2);  // unknown model: nothing
}

TEST_F(HookCommands, GlobalDiscardSpans) {
    // setdiscardspan acts on the existing instance at HK_PRESEND_BUF as well as on new ones.
    setdiscardspan(4);
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 8), (std::vector<int>{4, 8}));
    // Setting the same span again does not replace the hook, so its count is not reset. After the
    // 8 packets above, the next drop falls on the 12th, the 4th of this call.
    setdiscardspan(4);  // unchanged: the running count goes on
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 4), (std::vector<int>{4}));
    setdiscardspan(2);
    EXPECT_EQ(DroppedAt(entry(), HK_PRESEND_BUF, 4), (std::vector<int>{2, 4}));
    setdiscardspan(0);
    EXPECT_TRUE(DroppedAt(entry(), HK_PRESEND_BUF, 4).empty());
    // Span 0 removes the hooks and stores 0 in the global, so new instances get none.
    EXPECT_EQ(vorl_send_discard_span.load(), 0);
    {
        // Built after the reset, this instance has no preset send hook.
        ChainRig fresh(VORL_MEDIA_H264, VORL_MEDIA_H264);
        EXPECT_TRUE(DroppedAt(fresh.entry(), HK_PRESEND_BUF, 4).empty());
    }
    // The receive span goes to point 1 and leaves the send side alone.
    setrcvdiscardspan(3);
    EXPECT_EQ(vorl_recv_discard_span.load(), 3);
    EXPECT_EQ(DroppedAt(entry(), HK_POSTRECV, 6), (std::vector<int>{3, 6}));
    EXPECT_TRUE(DroppedAt(entry(), HK_PRESEND_BUF, 6).empty());
    setrcvdiscardspan(0);
    EXPECT_TRUE(DroppedAt(entry(), HK_POSTRECV, 6).empty());
}

}  // namespace

namespace {

// Builds a bare pattern for the point (no file, out flag 0) and asks whether `func` is registered
// there under it.
bool Has(vorl_entry_t* entry, vorl_hook_cb func, s32 point) {
    hook_ext* pattern = hook_ext_new(point);
    int found = is_hook_registered(entry, func, pattern);
    hook_ext_free(pattern);
    return found == 1;
}

class DisplayHooks : public HookRegistration {
protected:
    // Each test sets display presets that would otherwise apply to instances created by later
    // tests. pdinfo(0) clears them.
    void TearDown() override { pdinfo(0); }
};

TEST_F(DisplayHooks, PdinfoPresetsNowAndForNewInstances) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(hook_put_discard(entry(), HK_POSTRECV, 2), 1);
    // 9 is not a known preset. It prints the message and leaves the existing discard hook in
    // place.
    pdinfo(9);
    EXPECT_NE(console.text().find("pdinfo 9 not supported.\n"), std::string::npos);
    EXPECT_TRUE(Has(entry(), hook_set_discardspan, HK_POSTRECV));
    // Preset 52 also clears hooks already on live instances, which is why the discard hook is gone
    // below.
    pdinfo(52);  // removes the rest, shows packets before the transport of send instances
    EXPECT_FALSE(Has(entry(), hook_set_discardspan, HK_POSTRECV));
    EXPECT_TRUE(Has(entry(), hook_show_packet, HK_PRESEND));
    struct Case {
        s32 preset;
        vorl_hook_cb func;
        s32 point;
    };
    // Each preset maps to one display function at one point on instances created afterwards.
    // Preset 0 maps to none, so no display hook may exist anywhere.
    const Case cases[] = {{7, hook_show_rtp_packet, HK_POSTRECV},
                          {8, hook_show_vframe, HK_POSTFRAME},
                          {13, hook_show_aframe, HK_POSTFRAME},
                          {50, hook_show_frame, HK_PREFRAME},
                          {0, nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        pdinfo(c.preset);
        ChainRig fresh(VORL_MEDIA_H264, VORL_MEDIA_H264);
        for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
            for (vorl_hook_cb f : {hook_show_rtp_packet, hook_show_vframe, hook_show_aframe, hook_show_frame,
                                   hook_show_packet}) {
                // Across all points and all five display functions, only the single pair named by
                // the case may be present on the new instance.
                EXPECT_EQ(Has(fresh.entry(), f, point), f == c.func && point == c.point) << point;
            }
        }
    }
}

TEST_F(DisplayHooks, PacketAndFrameLines) {
    testsupport::ConsoleCapture console;
    // Point 9 is refused with an error line naming the hook id.
    qvhp(rig->handle(), 9, 0, 0, 0, 0);
    EXPECT_NE(console.text().find("[show_data]hook_id[9]is error!\n"), std::string::npos);
    // No instance has handle 4000, so lookup fails and a message is printed.
    qvhp(4000, 1, 0, 0, 0, 0);
    EXPECT_NE(console.text().find("[show_data]get_entry_by_handle handle[4000] return NULL\n"), std::string::npos);
    // Point 0 puts a display hook on every point: the frame display at the two frame points and
    // the packet display at the others.
    qvhp(rig->handle(), 0, 0, 0, 0, 0);
    for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
        bool frame = point == HK_POSTFRAME || point == HK_PREFRAME;
        EXPECT_TRUE(Has(entry(), frame ? hook_show_frame : hook_show_packet, point)) << point;
    }
    console.clear();
    // Sending one packet through HK_POSTRECV triggers the packet display, whose RTP line and local
    // address line are checked below.
    DroppedAt(entry(), HK_POSTRECV, 1);
    std::string h = std::to_string(rig->handle());
    EXPECT_NE(console.text().find("[recv(" + h + ")]@hook[1][RTP]M=0, pt=96, SN=1, ts=2, ssrc=0x3 datalen=16"), std::string::npos)
        << console.text();
    EXPECT_NE(console.text().find("    local_addr: "), std::string::npos);
    vorl_frame_t frame{};
    frame.frame_id = 7;
    frame.data_size = 1000;
    hook_ext* ext = hook_ext_new(HK_PREFRAME);
    // With filter flag 0x40, frames smaller than filter_size are not shown. 1000 < 2000 gives
    // silence, while 2000 passes, so the comparison includes equality.
    ext->filter_flag = 0x40;  // size filter
    ext->filter_size = 2000;
    // Action 0x1 makes the first shown frame print "stop requested" and silences the hook after
    // that, as the next two calls show.
    ext->filter_action = 0x1;
    console.clear();
    hook_show_frame(entry(), &frame, ext);
    EXPECT_EQ(console.text(), "");
    frame.data_size = 2000;
    hook_show_frame(entry(), &frame, ext);
    EXPECT_NE(console.text().find("[send(" + h + ")]@hook[8][Frame]"), std::string::npos);
    EXPECT_NE(console.text().find("stop requested"), std::string::npos);
    console.clear();
    hook_show_frame(entry(), &frame, ext);  // silenced, the process goes on
    EXPECT_EQ(console.text(), "");
    hook_ext_free(ext);
}

}  // namespace

namespace {

// Whole file as bytes. An unreadable or missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads four bytes at `at` as a big-endian unsigned value. The caller must ensure at + 4 <=
// s.size().
u32 Be32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const u8*>(s.data() + at);
    return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

class Capture : public HookRegistration {
protected:
    // Capture files are placed under log_dir/capture. The global is pointed at the temporary
    // directory, and its previous value is kept in saved_.
    void SetUp() override {
        HookRegistration::SetUp();
        snprintf(saved_, sizeof(saved_), "%s", log_dir);
        snprintf(log_dir, sizeof(log_dir), "%s", dir.path().c_str());
    }
    void TearDown() override {
        // Removing all hooks first closes any open capture files before the directory they live in
        // goes away.
        hook_unregister_all();
        snprintf(log_dir, sizeof(log_dir), "%s", saved_);
    }
    // Path of a capture file with the given name inside the capture directory.
    std::string In(const std::string& name) { return dir.path() + "/capture/" + name; }
    testsupport::TempDir dir;
    char saved_[sizeof(log_dir)];
};

TEST_F(Capture, PathRules) {
    testsupport::ConsoleCapture console;
    // The capture directory is created by the test so that the symlink inside it can exist before
    // any capture is asked for.
    ASSERT_EQ(mkdir((dir.path() + "/capture").c_str(), 0777), 0);
    std::string outside = dir.path() + "/outside";
    // "link" points to a file outside the capture directory that does not exist yet. A capture
    // through it must be refused and must not create the target.
    ASSERT_EQ(symlink(outside.c_str(), In("link").c_str()), 0);
    const std::string too_long(128, 'a');
    // Names with a parent step or a slash, an empty name, an absolute path, the symlink and a
    // 128-character name are all rejected with the same message and no hook.
    for (const char* bad : {"../x", "a/b", "", "/tmp/x", "link", too_long.c_str()}) {
        SCOPED_TRACE(bad);
        console.clear();
        qvhf(rig->handle(), HK_POSTRECV, 1, 0, bad, 1);
        EXPECT_EQ(console.text(), "[save_data]param error!\n");
        EXPECT_FALSE(Has(entry(), hook_save_packet, HK_POSTRECV));
    }
    // The symlink's target still does not exist, so nothing was opened through the link.
    EXPECT_NE(access(outside.c_str(), F_OK), 0);
    console.clear();
    qvhf(rig->handle(), 9, 1, 0, "ok", 1);
    EXPECT_EQ(console.text(), "[save_data]param error!\n");
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "ok", 1);
    // A plain name inside the directory is accepted, and the file is created at registration.
    EXPECT_EQ(access(In("ok").c_str(), F_OK), 0);
}

TEST_F(Capture, PacketRecordsAndRawMode) {
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "pkts", 1);
    // Two capture hooks at one point differ only in file and mode. The fourth argument 1 writes
    // the raw packet bytes without a record header.
    qvhf(rig->handle(), HK_POSTRECV, 1, 1, "raw", 1);
    DroppedAt(entry(), HK_POSTRECV, 3);
    // The last argument 0 removes the "pkts" hook, closing its file so that the contents are
    // complete. The "raw" hook is closed by TearDown, after the reads below.
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "pkts", 0);  // closes the file
    std::string pkts = ReadFile(In("pkts"));
    // Each record is a 172-byte header followed by the 16 packet bytes, so three packets make 564
    // bytes.
    ASSERT_EQ(pkts.size(), 3u * (172 + 16));
    // Each record starts with the payload length in big-endian (16). The payload's last four
    // bytes, "item", sit at offset 172 + 12.
    for (size_t at = 0; at < pkts.size(); at += 172 + 16) {
        EXPECT_EQ(Be32(pkts, at), 16u);
        EXPECT_EQ(pkts.substr(at + 172 + 12, 4), "item");
    }
    std::string raw = ReadFile(In("raw"));
    EXPECT_EQ(raw.size(), 3u * 16);
}

TEST_F(Capture, FrameRecord) {
    qvhf(rig->handle(), HK_PREFRAME, 1, 0, "frames", 1);
    // A stack pattern for lookup only. Its fp stays null, which is why saving through it below
    // fails with VORL_EPARAM.
    hook_ext pattern{};
    pattern.hook_id = HK_PREFRAME;
    snprintf(pattern.file_path, sizeof(pattern.file_path), "frames");
    ASSERT_EQ(is_hook_registered(entry(), hook_save_frame, &pattern), 1);
    std::string payload(1000, 'f');
    vorl_frame_t frame{};
    frame.media_type = VORL_MEDIA_H264;
    frame.frame_id = 42;
    frame.data_size = 1000;
    frame.data = reinterpret_cast<u8*>(payload.data());
    frame.param.video.width = 640;
    frame.param.video.height = 360;
    ASSERT_EQ(hook_save_frame(entry(), &frame, &pattern), VORL_EPARAM);  // the pattern has no file
    // A separate context owning its own open file. hook_ext_free is expected to close fp, since
    // the file is read back after it.
    hook_ext* live = hook_ext_new(HK_PREFRAME);
    live->fp = fopen(In("frames2").c_str(), "wb");
    ASSERT_EQ(hook_save_frame(entry(), &frame, live), VORL_OK);
    hook_ext_free(live);
    std::string rec = ReadFile(In("frames2"));
    // One record: a 12-byte header and a 1152-byte body, that is a 152-byte frame header plus the
    // 1000 payload bytes. Offset 8 of the header repeats the body length.
    ASSERT_EQ(rec.size(), 12u + 1152);
    EXPECT_EQ(Be32(rec, 8), 1152u);
    EXPECT_EQ(Be32(rec, 12 + 0), static_cast<u32>(VORL_MEDIA_H264));
    EXPECT_EQ(Be32(rec, 12 + 24), 42u);
    EXPECT_EQ(Be32(rec, 12 + 28), 1000u);
    // Offset 52 in the frame header holds the width in its upper 16 bits.
    EXPECT_EQ(Be32(rec, 12 + 52) >> 16, 640u);
    // The payload follows the 152-byte frame header unchanged.
    EXPECT_EQ(rec.substr(12 + 152), payload);
}

}  // namespace

namespace {

// The library clock, driven by the test for the frame points' rates.
u64 g_now_us = 0;
// Returns the test-controlled time in microseconds when installed as vorl_current_ts_us.
u64 FakeNow() { return g_now_us; }

class RateHooks : public HookRegistration {
protected:
    void SetUp() override {
        HookRegistration::SetUp();
        // The library clock is a function pointer. The original is kept so that Frames and
        // TearDown can put it back.
        saved_clock_ = vorl_current_ts_us;
    }
    void TearDown() override {
        // Restores the clock and the normal mode, and removes any hooks that qvhr put on the
        // instance.
        vorl_current_ts_us = saved_clock_;
        vorl_admin_mode.store(VORL_MODE_NORMAL);
        hook_unregister_all();
    }
    // A rate hook context as qvhr builds it, for driving the hook directly.
    static hook_ext* Rate(s32 point, u32 filter = 0, u32 bitrate = 0, u32 target = 0) {
        hook_ext* ext = hook_ext_new(point);
        // A 1,000,000 µs (one second) period. Rates are printed when an item closes it.
        ext->period = 1000000;
        ext->filter_flag = filter;
        ext->bitrate = bitrate;
        ext->target_frame_rate = target;
        return ext;
    }
    // `n` 16-byte packets one `step_us` apart at the point's layer; the console's text.
    std::string Packets(hook_ext* ext, int n, u64 step_us) {
        testsupport::ConsoleCapture console;
        for (int i = 0; i < n; ++i) {
            vorl_pkt_t* packet = coretest::PacketFor(entry(), std::string(16, 'p'), &vorl_pkt_t::trans);
            // The same timestamp goes into all three views, so the point reads one time whichever
            // layer it uses. For example, with a 250 ms step the 5th packet sits exactly 1 s after
            // the first.
            packet->trans.ts = packet->adapter.ts = packet->pkt.ts = 1000000 + i * step_us;
            // The length is copied too: 16 bytes per packet, so five packets give 640 bits.
            packet->adapter.len = packet->pkt.len = packet->trans.len;
            EXPECT_EQ(hook_show_rate(entry(), packet, ext), VORL_OK);
            vorl_pkt_put(packet);
        }
        return console.text();
    }
    std::string Frames(hook_ext* ext, int n, u64 step_us, u32 size) {
        testsupport::ConsoleCapture console;
        // Frame points read the time from the clock and not from the item, so the fake clock is
        // installed just for this loop.
        vorl_current_ts_us = FakeNow;
        std::string payload(size, 'f');
        for (int i = 0; i < n; ++i) {
            // Frames start at 5 s, `step_us` apart. With 100 ms steps the 11th frame lands at 6 s
            // and closes the period.
            g_now_us = 5000000 + i * step_us;
            vorl_frame_t frame{};
            frame.data_size = size;
            frame.data = reinterpret_cast<u8*>(payload.data());
            EXPECT_EQ(hook_show_rate(entry(), &frame, ext), VORL_OK);
        }
        vorl_current_ts_us = saved_clock_;
        return console.text();
    }
    vorl_ts_func_t saved_clock_ = nullptr;
};

// Five items in one second: the item closing the period is counted in it, the counters
// start again after it.
TEST_F(RateHooks, PacketRatesPerPoint) {
    const int h = static_cast<int>(rig->handle());
    struct Case {
        s32 point;
        u32 filter, bitrate;
        std::string line;
    };
    const std::string H = std::to_string(h);
    const Case cases[] = {
        {HK_POSTRECV, 0, 0, "[recv(" + H + ")]@hook[1]bps=640 pps=5\n"},
        {HK_POSTRECV_BUF, 0, 0, "[recv(" + H + ")]@hook[2]pps=5\n"},
        {HK_PRESEND, 0, 0, "[send(" + H + ")]@hook[5]bps=640 pps=5 \n"},
        {HK_PRESEND_BUF, 0, 0, "[send(" + H + ")]@hook[6]bps=640 pps=5\n"},
        {HK_PRESEND_BUF, 0x10, 639, "[send(" + H + ")]@hook[6]bps=640 pps=5\n"},
        {HK_PRESEND_BUF, 0x10, 640, ""},  // not above the threshold
        {HK_PRESEND, 0x10, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // Bit rate is 5 × 16 × 8 = 640. Filter 0x10 prints only when it is above the threshold:
        // 639 prints, 640 does not.
        hook_ext* ext = Rate(c.point, c.filter, c.bitrate);
        EXPECT_EQ(Packets(ext, 5, 250000), c.line);
        // Closing the period resets the packet counter.
        EXPECT_EQ(ext->packet_rate, 0u);
        // Three more packets do not reach the end of a new period, so nothing is printed.
        EXPECT_EQ(Packets(ext, 3, 250000), "");  // 0.5 s into the next period
        hook_ext_free(ext);
    }
    // HK_POSTPKT is not a point the rate display accepts: it returns VORL_EPARAM.
    hook_ext* ext = Rate(HK_POSTPKT);
    vorl_pkt_t* packet = coretest::PacketFor(entry(), "x", &vorl_pkt_t::trans);
    EXPECT_EQ(hook_show_rate(entry(), packet, ext), VORL_EPARAM);
    vorl_pkt_put(packet);
    hook_ext_free(ext);
}

TEST_F(RateHooks, FrameRatesAndTheirFilters) {
    const std::string H = std::to_string(static_cast<int>(rig->handle()));
    struct Case {
        const char* name;
        s32 point;
        u32 filter, bitrate, target;
        int frames;
        std::string line;
    };
    // 11 frames 100 ms apart close a period of 1 s holding 11 frames of 1000 bytes.
    const Case cases[] = {
        {"send, no filter", HK_PREFRAME, 0, 0, 0, 11, "[send(" + H + ")]@hook[8]fps=11(0) bps=88000(0)\n"},
        {"send, above threshold", HK_PREFRAME, 0x10, 80000, 0, 11, "[send(" + H + ")]@hook[8]fps=11(0) bps=88000(80000)\n"},
        {"send, below threshold", HK_PREFRAME, 0x10, 90000, 0, 11, ""},
        {"send, rate on target", HK_PREFRAME, 0x20, 0, 11, 11, ""},
        {"send, rate off target", HK_PREFRAME, 0x20, 0, 15, 11, "[send(" + H + ")]@hook[8]fps=11(15) bps=88000(0)\n"},
        {"receive", HK_POSTFRAME, 0, 0, 0, 11, "[recv(" + H + ")]@hook[4]fps=11 bps=88000\n"},
        // The test packetizer reports 3 % loss.
        {"receive, loss only", HK_POSTFRAME, 0x8, 0, 0, 11, "[recv(" + H + ")]@hook[4]fps=11 bps=88000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sends 11 frames of 1000 bytes: fps=11 and bps = 11 × 1000 × 8 = 88000. The
        // bracketed figures echo the target and threshold.
        hook_ext* ext = Rate(c.point, c.filter, c.bitrate, c.target);
        std::string text = Frames(ext, c.frames, 100000, 1000);
        if (c.line.empty()) {
            EXPECT_EQ(text, "");
        } else {
            // Only the line's start is compared, so any text the receive side appends after the
            // rate figures is allowed.
            EXPECT_EQ(text.substr(0, c.line.size()), c.line);
        }
        hook_ext_free(ext);
    }
}

// The admin-mode extension of a receive line reads the network and FEC state (the test
// packetizer's canned figures).
TEST_F(RateHooks, AdminModeAddsTheReceiveState) {
    // Admin mode makes a receive line carry the network and FEC figures. TearDown resets the mode.
    vorl_admin_mode.store(VORL_MODE_ADMIN);
    hook_ext* ext = Rate(HK_POSTFRAME);
    std::string text = Frames(ext, 11, 100000, 1000);
    EXPECT_NE(text.find("bps=88000 loss=3% rtt=40 jb_bytes=1200 jb_ms=80 fec_enable=1 fec_start=1 max_delay=120\n"),
              std::string::npos)
        << text;
    hook_ext_free(ext);
}

bool HasRate(vorl_entry_t* entry, s32 point, hook_ext* out = nullptr) {
    struct Find {
        hook_ext* out;
        bool found;
    } find{out, false};
    // Visits every hook in the lists it is given. On a match with hook_show_rate it records the
    // find and copies that hook's context out, if asked.
    auto body = [](vorl_list_t* head, void* ctx) -> s32 {
        auto* f = static_cast<Find*>(ctx);
        vorl_list_t* pos;
        vorl_list_for_each(pos, head) {
            vorl_hook* hook = VORL_LIST_ENTRY(pos, vorl_hook, node);
            if (hook->func != hook_show_rate) continue;
            f->found = true;
            if (f->out) *f->out = *hook->ext;
        }
        return VORL_OK;
    };
    // Runs the visitor over the hook lists of `point` on the instance. A later match overwrites an
    // earlier copy in `out`.
    vorl_hook_lists(entry, point, FALSE, body, &find);
    return find.found;
}

TEST_F(RateHooks, QvhrPutsHooksOnlyWhereItsFiltersCanWork) {
    VORL_HANDLE h = rig->handle();
    struct Case {
        const char* name;
        u32 point, print_flag, filter, period, bitrate, frame_rate;
        bool put;
        u64 period_us;
        u32 threshold;
    };
    // Each case uses a different point, so hooks left by earlier rows cannot make a later row's
    // lookup match. The period in seconds is multiplied in 32 bits: 5000 × 1,000,000 wraps to
    // 705,032,704.
    const Case cases[] = {
        {"plain", HK_POSTRECV, 0, 0, 2, 0, 0, true, 2000000, 0},
        {"period 0 is one second", HK_POSTRECV_BUF, 0, 0, 0, 0, 0, true, 1000000, 0},
        {"32-bit period wraps", HK_PRESEND, 0, 0, 5000, 0, 0, true, static_cast<u32>(5000u * 1000000u), 0},
        {"print flag 3", HK_PRESEND_BUF, 3, 0, 1, 0, 0, false, 0, 0},
        {"video only on a video instance", HK_PRESEND_BUF, 2, 0, 1, 0, 0, true, 1000000, 0},
        {"audio only on a video instance", HK_PREPKT, 1, 0, 1, 0, 0, false, 0, 0},
        {"threshold given", HK_PREFRAME, 0, 0x10, 1, 500000, 0, true, 1000000, 500000},
        {"frame rate without target", HK_POSTFRAME, 0, 0x20, 1, 0, 0, false, 0, 0},
        {"frame rate at a packet point", HK_POSTPKT, 0, 0x20, 1, 0, 25, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing 0 and the print flag are passed through as given. Print flag 3 is refused,
        // 2 (video) is accepted here and 1 (audio) is refused on this video instance.
        qvhr(h, c.point, c.print_flag, c.filter, c.period, c.bitrate, c.frame_rate, 0);
        // Filled from the registered hook only when one exists, so period and threshold are
        // checked only for rows that put one.
        hook_ext got{};
        EXPECT_EQ(HasRate(entry(), static_cast<s32>(c.point), &got), c.put);
        if (c.put) {
            EXPECT_EQ(got.period, c.period_us);
            EXPECT_EQ(got.bitrate, c.threshold);
        }
    }
    // Without a media bit rate, a threshold at point 8 cannot be had: no hook.
    hook_unregister(entry(), HK_PREFRAME);
    // A threshold filter with threshold 0 at point 8 falls back to the media bit rate. This
    // instance has none, so nothing is put.
    qvhr(h, HK_PREFRAME, 0, 0x10, 1, 0, 0, 0);
    EXPECT_FALSE(HasRate(entry(), HK_PREFRAME));
    testsupport::ConsoleCapture console;
    qvhr(h, 9, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(console.text(), "[show_rate]hook_id[9]is error!\n");
    console.clear();
    qvhr(9999, 1, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(console.text(), "[show_rate]get_entry_by_handle handle[9999] return NULL\n");
}

// A display hook inside the send packetizer shows the dynamic key's lengths and never
// its bytes; a packet the chain shows before the packetizer is read from its media view.
TEST_F(RateHooks, KeyDisplayShowsLengthsOnly) {
    struct App {
        // Key lookup callback for rekeying: it fills the requested length with 0xAB and reports
        // success.
        static u16 Find(void*, u8* key, u16* key_len, u8*, u16) {
            memset(key, 0xAB, *key_len);
            return 0;
        }
    };
    // The static key and the callback both use 0xAB bytes. If that byte were printed it would show
    // as "ab", which the test searches for below.
    static u8 key[16];
    memset(key, 0xAB, sizeof(key));
    vorl_crypt_channel_cfg_t cfg{};
    cfg.send = TRUE;
    // RTP, RTCP and RTCP feedback channels all get the same H.235 dynamic-key setup with 4-byte
    // ids, so every packet type the chain sends is set up for encryption.
    for (vorl_crypt_netchannel_cfg_t* c : {&cfg.crypt_rtp, &cfg.crypt_rtcp, &cfg.crypt_rtcp_fb}) {
        c->pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
        c->key_cfg.key_type = VORL_CRYPT_KEY_DYNAMIC;
        c->key_cfg.key_len = sizeof(key);
        c->key_cfg.key = key;
        c->key_cfg.rekey_cfg.rekey_mode = VORL_REKEY_MODE_BY_ID;
        c->key_cfg.rekey_cfg.find_key = App::Find;
        c->key_cfg.rekey_cfg.cfg.by_id.id_len = 4;
        c->cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    }
    ASSERT_EQ(vorl_enable_send_crypt(rig->handle(), TRUE, &cfg), VORL_OK);
    hook_ext* ext = hook_ext_new(HK_PREPKT);
    // As an out hook at HK_PREPKT, the display runs inside the send packetizer, where key and mki
    // lengths are shown.
    ext->is_out_hook = 1;
    testsupport::ConsoleCapture console;
    const std::string rtp("\x80\x60\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03item", 16);
    vorl_pkt_t* packet = coretest::PacketFor(entry(), rtp, &vorl_pkt_t::pkt);
    EXPECT_EQ(hook_show_packet(entry(), packet, ext), VORL_OK);
    vorl_pkt_put(packet);
    std::string text = console.text();
    EXPECT_NE(text.find("[RTP]M=0, pt=96, SN=1, ts=2, ssrc=0x3 datalen=16"), std::string::npos) << text;
    EXPECT_NE(text.find("mki(len : 4)  key(len : 16) \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ab"), std::string::npos) << text;
    console.clear();
    // The same RTP bytes in the media view only: the display must still decode the header from
    // there.
    packet = coretest::PacketFor(entry(), rtp, &vorl_pkt_t::media);
    EXPECT_EQ(hook_show_packet(entry(), packet, ext), VORL_OK);
    vorl_pkt_put(packet);
    hook_ext_free(ext);
    text = console.text();
    EXPECT_NE(text.find("[RTP]M=0, pt=96, SN=1, ts=2, ssrc=0x3 datalen=16"), std::string::npos) << text;
    // Encryption is turned off again so that the instance is torn down in its plain state.
    EXPECT_EQ(vorl_enable_send_crypt(rig->handle(), FALSE, nullptr), VORL_OK);
}

}  // namespace
