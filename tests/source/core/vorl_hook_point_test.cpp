// The eight hook points of an instance's chains over loopback: a dropping hook stops the
// packet or frame at its point and the hooks behind it do not run; an item injected at
// a point passes over that point's hooks, meets the later points and reaches the end of
// the chain; every hook of a point sees each packet once, whether the chain or the
// packetizer shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_hook_point.h"
#include "source/core/vorl_send_chain.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::ChainRig;
using coretest::FrameSink;

// A hook record of the test: counts what it sees and answers `answer`.
struct TestHook {
    // The context record with the way back to its hook.
    struct Ext {
        hook_ext ext;
        TestHook* self;
    };
    TestHook(s32 point, u16 out = 0, s32 answer = VORL_OK) : answer(answer) {
        ctx.ext.hook_id = point;
        ctx.ext.is_out_hook = out;
        ctx.self = this;
        hook.func = Run;
        hook.ext = &ctx.ext;
        vorl_list_init(&hook.node);
    }
    static TestHook* Of(hook_ext* ext) { return reinterpret_cast<Ext*>(ext)->self; }
    static s32 Run(vorl_entry_t*, void* item, hook_ext* ext) {
        TestHook* self = Of(ext);
        self->seen++;
        self->last_item = item;
        return self->answer;
    }
    vorl_hook hook{};
    Ext ctx{};
    s32 answer;
    std::atomic<int> seen{0};
    std::atomic<void*> last_item{nullptr};
};

class HookPoints : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<ChainRig>(VORL_MEDIA_H264, VORL_MEDIA_H264);
        ASSERT_NE(rig->entry(), nullptr);
        coretest::StageOf(rig->entry()->recv.media_parse)->frames_from_packets = true;
        coretest::SetFrameSink(rig->handle(), &sink);
        ASSERT_EQ(vorl_start_recv(rig->handle()), VORL_OK);
    }
    void TearDown() override { rig.reset(); }

    void Register(TestHook* hook) { ASSERT_EQ(vorl_register_hook(rig->entry(), &hook->hook), VORL_OK); }
    void Unregister(TestHook* hook) { ASSERT_EQ(vorl_unregister_hook(rig->entry(), &hook->hook), VORL_OK); }

    // A frame down the send chain, as the application's send call hands it in.
    s32 SendFrame(const std::string& payload, u32 flags = 0) {
        vorl_frame_t* frame = vorl_get_frame(&vorl_system.frame_pool, static_cast<s32>(payload.size()));
        memcpy(frame->data, payload.data(), payload.size());
        SDL_RwlockRdlock(rig->entry()->rwlock);
        s32 ret = vorl_media_send(&rig->entry()->send.media_parse, frame, flags);
        SDL_RwlockUnlock(rig->entry()->rwlock);
        vorl_put_frame(frame);
        return ret;
    }
    bool Receive(const std::string& payload) { return rig->peer.Send(rig->local(RECV_DATA_CHANNEL), payload); }
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const nettest::Listener::Datagram& d : rig->out.received()) out.push_back(d.payload);
        return out;
    }

    std::unique_ptr<ChainRig> rig;
    FrameSink sink;
};

TEST_F(HookPoints, BothChainsRunEndToEnd) {
    ASSERT_TRUE(Receive("in-1"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.Payloads()[0], "in-1");
    EXPECT_EQ(SendFrame("out-1"), VORL_OK);
    ASSERT_TRUE(rig->out.WaitFor(1));
    EXPECT_EQ(Sent(), std::vector<std::string>{"out-1"});
}

// A dropping hook at each point: the hook behind it in the same list does not run and
// the item goes no further; an item sent after the hook is gone arrives alone.
TEST_F(HookPoints, DropAtEachPoint) {
    for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
        SCOPED_TRACE(point);
        TestHook drop(point, 0, VORL_HK_DROP);
        TestHook behind(point);
        Register(&drop);
        Register(&behind);
        std::string item = "drop-" + std::to_string(point);
        std::string marker = "pass-" + std::to_string(point);
        bool receive_side = point <= HK_MAXRECVHOOKS;
        size_t sunk = sink.count();
        size_t sent = rig->out.count();
        if (receive_side) {
            ASSERT_TRUE(Receive(item));
        } else {
            EXPECT_EQ(SendFrame(item), VORL_HK_DROP);
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return drop.seen.load() == 1; }));
        Unregister(&drop);
        Unregister(&behind);
        EXPECT_EQ(behind.seen.load(), 0);
        if (receive_side) {
            ASSERT_TRUE(Receive(marker));
            ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == sunk + 1; }));
            EXPECT_EQ(sink.Payloads().back(), marker);
        } else {
            EXPECT_EQ(SendFrame(marker), VORL_OK);
            ASSERT_TRUE(rig->out.WaitFor(sent + 1));
            EXPECT_EQ(Sent().back(), marker);
            EXPECT_EQ(rig->out.count(), sent + 1);
        }
    }
}

// An item injected at a point is not shown to that point's hooks, is seen by the next
// point, and reaches the end of its chain.
TEST_F(HookPoints, InjectionAtEachPoint) {
    struct Case {
        s32 point;
        s32 next; // the next point the item meets
        vorl_pkt_layer_info_t vorl_pkt_t::*window;
    };
    const Case cases[] = {
        {HK_POSTRECV, HK_POSTRECV_BUF, &vorl_pkt_t::trans}, {HK_POSTRECV_BUF, HK_POSTPKT, &vorl_pkt_t::trans},
        {HK_POSTPKT, HK_POSTFRAME, &vorl_pkt_t::pkt},       {HK_PREPKT, HK_PRESEND_BUF, &vorl_pkt_t::media},
        {HK_PRESEND_BUF, HK_PRESEND, &vorl_pkt_t::pkt},     {HK_PRESEND, 0, &vorl_pkt_t::adapter},
        {HK_PREFRAME, HK_PREPKT, nullptr},
    };
    vorl_netaddr_t remote = rig->out.addr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        TestHook here(c.point);
        TestHook later(c.next ? c.next : HK_PRESEND);
        Register(&here);
        if (c.next) Register(&later);
        std::string payload = "inject-" + std::to_string(c.point);
        size_t sunk = sink.count();
        size_t sent = rig->out.count();
        s32 ret;
        if (!c.window) {
            vorl_frame_t* frame = vorl_get_frame(&vorl_system.frame_pool, static_cast<s32>(payload.size()));
            memcpy(frame->data, payload.data(), payload.size());
            ret = vorl_hook_send(c.point, rig->entry(), frame, 0);
            vorl_put_frame(frame);
        } else {
            vorl_pkt_t* packet = coretest::PacketFor(rig->entry(), payload, c.window);
            ASSERT_NE(packet, nullptr);
            packet->remote = &remote;
            ret = vorl_hook_send(c.point, rig->entry(), packet, 0);
            EXPECT_EQ(packet->pkt_source, static_cast<u32>(c.point));
            nettest::DropPacket(packet);
        }
        EXPECT_EQ(ret, VORL_OK);
        if (c.point <= HK_MAXRECVHOOKS) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == sunk + 1; }));
            EXPECT_EQ(sink.Payloads().back(), payload);
        } else {
            ASSERT_TRUE(rig->out.WaitFor(sent + 1));
            EXPECT_EQ(Sent().back(), payload);
        }
        EXPECT_EQ(here.seen.load(), 0);
        if (c.next) {
            EXPECT_EQ(later.seen.load(), 1);
        }
        Unregister(&here);
        if (c.next) Unregister(&later);
    }
    // A frame handed in by the application is shown to the frame send point.
    TestHook frames(HK_PREFRAME);
    Register(&frames);
    EXPECT_EQ(SendFrame("app-frame"), VORL_OK);
    EXPECT_EQ(frames.seen.load(), 1);
    Unregister(&frames);
}

TEST_F(HookPoints, InjectionArguments) {
    vorl_pkt_t* packet = coretest::PacketFor(rig->entry(), "x", &vorl_pkt_t::trans);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(vorl_hook_send(HK_POSTFRAME, rig->entry(), packet, 0), VORL_OK);
    EXPECT_EQ(vorl_hook_send(9, rig->entry(), packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_hook_send(-1, rig->entry(), packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_hook_send(0, rig->entry(), packet, 0), VORL_ENOTSUPP);
    EXPECT_EQ(vorl_hook_send(HK_POSTRECV, nullptr, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_hook_send(HK_POSTRECV, rig->entry(), nullptr, 0), VORL_EPARAM);
    nettest::DropPacket(packet);
    TestHook bad(HK_PREFRAME + 1);
    EXPECT_EQ(vorl_register_hook(rig->entry(), &bad.hook), VORL_EPARAM);
    TestHook twice(HK_POSTRECV);
    Register(&twice);
    EXPECT_EQ(vorl_register_hook(rig->entry(), &twice.hook), VORL_ECONFLICT);
    Unregister(&twice);
    EXPECT_EQ(vorl_unregister_hook(rig->entry(), &twice.hook), VORL_EPARAM);
}

// The out flag does not choose the hooks: every hook of points 3 and 7 sees each packet
// once, though both the chain and the packetizer show it; a packet only the packetizer
// shows (one it made itself) reaches every hook too, and point 7 shows it through its
// packetizer view.
TEST_F(HookPoints, EveryHookSeesEachPacketOnceWhoeverShowsIt) {
    TestHook chain_in(HK_POSTPKT, 0);
    TestHook inside_in(HK_POSTPKT, 1);
    TestHook chain_out(HK_PREPKT, 0);
    TestHook inside_out(HK_PREPKT, 1);
    TestHook* all[] = {&chain_in, &inside_in, &chain_out, &inside_out};
    for (TestHook* h : all) Register(h);
    ASSERT_TRUE(Receive("in"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(SendFrame("out"), VORL_OK);
    for (TestHook* h : all) EXPECT_EQ(h->seen.load(), 1);
    EXPECT_EQ(chain_out.last_item.load(), inside_out.last_item.load());

    struct Shown {
        s32 point;
        vorl_pkt_layer_info_t vorl_pkt_t::*window;
        TestHook* hooks[2];
    };
    for (const Shown& c : {Shown{HK_PREPKT, &vorl_pkt_t::pkt, {&chain_out, &inside_out}},
                           Shown{HK_POSTPKT, &vorl_pkt_t::pkt, {&chain_in, &inside_in}}}) {
        SCOPED_TRACE(c.point);
        vorl_pkt_t* own = coretest::PacketFor(rig->entry(), "own", c.window);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(vorl_hook_recv(c.point, rig->entry(), own, 1), VORL_OK);
        for (TestHook* h : c.hooks) {
            EXPECT_EQ(h->seen.load(), 2);
            EXPECT_EQ(h->last_item.load(), own);
        }
        if (c.point == HK_PREPKT) {
            EXPECT_EQ(own->media.d, own->pkt.d);
            EXPECT_EQ(own->media.len, 3);
        }
        // The chain passing it afterwards shows it to nobody again.
        EXPECT_EQ(vorl_hook_recv(c.point, rig->entry(), own, 0), VORL_OK);
        EXPECT_EQ(vorl_hook_recv(c.point, rig->entry(), own, 1), VORL_OK);
        for (TestHook* h : c.hooks) EXPECT_EQ(h->seen.load(), 2);
        nettest::DropPacket(own);
    }
    for (TestHook* h : all) Unregister(h);
}

// A hook may take itself off its list while the list is walked; the walk goes on.
TEST_F(HookPoints, HookMayUnlinkItself) {
    struct SelfRemoving : TestHook {
        SelfRemoving() : TestHook(HK_PRESEND_BUF) { hook.func = Unlink; }
        static s32 Unlink(vorl_entry_t* entry, void* item, hook_ext* ext) {
            vorl_list_del(&Of(ext)->hook.node);
            return Run(entry, item, ext);
        }
    };
    SelfRemoving first;
    TestHook second(HK_PRESEND_BUF);
    Register(&first);
    Register(&second);
    EXPECT_EQ(SendFrame("a"), VORL_OK);
    EXPECT_EQ(SendFrame("b"), VORL_OK);
    EXPECT_EQ(first.seen.load(), 1);
    EXPECT_EQ(second.seen.load(), 2);
    Unregister(&second);
}

// Destruction takes every hook off the instance; the records stay their owner's.
TEST_F(HookPoints, DestructionUnregistersTheHooks) {
    TestHook received(HK_POSTRECV);
    TestHook sent(HK_PREFRAME);
    Register(&received);
    Register(&sent);
    rig.reset();
    EXPECT_FALSE(vorl_list_linked(&received.hook.node));
    EXPECT_FALSE(vorl_list_linked(&sent.hook.node));
}

}  // namespace
