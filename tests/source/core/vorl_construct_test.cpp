// Construction of instances from schemes: which halves a pair of media types builds, how
// the layers are wired, the settings construction makes, roll-back of a failed
// construction; start, stop and reset with their roll-back; the end of an instance and
// its pools; the shaper bypass switches.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_netstat.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_scheme.h"
#include "source/core/vorl_send_chain.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::MediaScript;
using coretest::Op;
using coretest::PacketizerScript;

// Fixture for the construction tests; each test restarts the library, and the helpers read the
// created, destroyed and per-operation counters of the scripted media and packetizer layers.
class Construction : public ::testing::Test {
protected:
    void SetUp() override { coretest::StartLibrary(); }
    // Every layer made was destroyed again.
    static void ExpectAllLayersGone() {
        // Equal created and destroyed counts for both scripted layers mean that no layer made so
        // far is still alive.
        EXPECT_EQ(MediaScript().created.load(), MediaScript().destroyed.load());
        EXPECT_EQ(PacketizerScript().created.load(), PacketizerScript().destroyed.load());
    }
    // Reads how many times operation `op` reached the scripted layer `s`.
    static s32 Calls(coretest::LayerScript& s, Op op) { return s.calls[op].load(); }
    // An instance with both halves.
    static VORL_HANDLE Both() {
        // Uses EXPECT, not ASSERT, because a static helper returns a value; callers check the
        // entry they look up before using it.
        VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
        EXPECT_NE(handle, VORL_INVALID_HANDLE);
        return handle;
    }
};

// A half is built only for a known media type: an unknown type on one side leaves that half out,
// and unknown on both sides, or VORL_MEDIA_ANY with 200, builds nothing.
TEST_F(Construction, MediaTypesChooseTheHalves) {
    struct Case {
        u32 send_type;
        u32 recv_type;
        bool built;
        bool send;
        bool recv;
    };
    const Case cases[] = {
        {VORL_MEDIA_H264, VORL_UNKNOW_MEDIA, true, true, false},
        {VORL_UNKNOW_MEDIA, VORL_MEDIA_PCMU, true, false, true},
        {VORL_UNKNOW_MEDIA, VORL_UNKNOW_MEDIA, false, false, false},
        {0x10064, VORL_UNKNOW_MEDIA, true, true, false},  // low 16 bits: 100
        {VORL_DYNAMIC_MEDIA, VORL_DYNAMIC_MEDIA, true, true, true},
        {VORL_MEDIA_ANY, 200, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.send_type) + "/" + std::to_string(c.recv_type));
        VORL_HANDLE handle = vorl_create_rt_instance(c.send_type, c.recv_type);
        EXPECT_EQ(handle != VORL_INVALID_HANDLE, c.built);
        if (!c.built) continue;
        {
            EntryRef entry(handle);
            EXPECT_EQ(entry->send.packetizer != nullptr, c.send);
            EXPECT_EQ(entry->recv.packetizer != nullptr, c.recv);
            // An instance without a send half isn't held by a send task, so its count is 2 instead
            // of 3.
            EXPECT_EQ(vorl_atomic_read(&entry->ref), c.send ? 3 : 2);  // table, send task, this lookup
        }
        // An operation on a half that wasn't built is refused with VORL_ENOTSUPP and doesn't touch
        // the other half.
        s32 absent = VORL_ENOTSUPP;
        if (!c.send) {
            EXPECT_EQ(vorl_start_send(handle), absent);
            EXPECT_EQ(vorl_stop_send(handle), absent);
            EXPECT_EQ(vorl_reset_send(handle), absent);
        }
        if (!c.recv) {
            EXPECT_EQ(vorl_start_recv(handle), absent);
            EXPECT_EQ(vorl_stop_recv(handle), absent);
            EXPECT_EQ(vorl_reset_recv(handle), absent);
        }
        EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    }
    // Checked once after the loop, so a layer leaked by any case shows here.
    ExpectAllLayersGone();
}

// Each layer's links lead to the chain function of the next one, with the address of
// the instance's field that holds it as context.
TEST_F(Construction, ChainsAreWiredThroughTheInstanceFields) {
    VORL_HANDLE handle = Both();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    for (vorl_entry_half_t* half : {&entry->send, &entry->recv}) {
        bool send = half == &entry->send;
        SCOPED_TRACE(send ? "send" : "recv");
        vorl_media_t* media = half->media_parse;
        vorl_packetizer_t* p = half->packetizer;
        ASSERT_NE(media, nullptr);
        ASSERT_NE(p, nullptr);
        // The context is the address of the instance's field, not the layer itself, so the next
        // step reads whatever layer that field holds at the time of the call.
        EXPECT_EQ(media->chain.send_to, vorl_packetizer_send);
        EXPECT_EQ(media->chain.send_to_context, &half->packetizer);
        // Only the receive half's media stage passes frames up, ending at vorl_frame_recv with the
        // entry as context; the send half's media has no receive link.
        EXPECT_EQ(media->chain.recv_to, send ? nullptr : vorl_frame_recv);
        EXPECT_EQ(media->chain.recv_to_context, send ? nullptr : entry.get());
        EXPECT_EQ(p->chain.send_to, vorl_netadapter_send);
        EXPECT_EQ(p->chain.send_to_context, half->netchannels);
        EXPECT_EQ(p->chain.recv_to, vorl_media_recv);
        EXPECT_EQ(p->chain.recv_to_context, &half->media_parse);
        for (vorl_netchannel_t* channel : {half->data_net, half->fb_net}) {
            vorl_nadp_t* a = channel->adapter;
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->chain.send_to, vorl_transport_send);
            EXPECT_EQ(a->chain.send_to_context, channel);
            EXPECT_EQ(a->chain.recv_to, vorl_packetizer_recv);
            EXPECT_EQ(a->chain.recv_to_context, &half->packetizer);
            EXPECT_EQ(a->log_level, &entry->log_level);
            EXPECT_EQ(a->option.net_cfg, &channel->net_cfg);
            EXPECT_EQ(a->option.tos_cfg.tos, VORL_ENTRY_ADAPTER_TOS);
            // After construction, each adapter holds exactly one reference.
            EXPECT_EQ(vorl_atomic_read(&a->instance.ref), 1);
        }
        // The adapter features differ per half and per channel: 0x57B and 0x923 on the send side,
        // 0x623 and 0xA23 on the receive side.
        EXPECT_EQ(half->data_net->adapter->feature, send ? 0x57Bu : 0x623u);
        EXPECT_EQ(half->fb_net->adapter->feature, send ? 0x923u : 0xA23u);
        EXPECT_EQ(media->log_level, &entry->log_level);
        EXPECT_EQ(p->log_level, &entry->log_level);
        // Halves start with an unknown payload type and disabled, until they are started.
        EXPECT_EQ(half->ptype, static_cast<u32>(VORL_UNKNOW_MEDIA));
        EXPECT_FALSE(half->enabled);
        EXPECT_NE(half->pkt_pool, nullptr);
        EXPECT_NE(half->frame_pool, nullptr);
    }
    // Default log level of a new instance; every layer points to this one field, so a single write
    // changes them all.
    EXPECT_EQ(entry->log_level, 0x133u);
    // A new instance is synchronised with no other.
    EXPECT_EQ(entry->sync_with, VORL_INVALID_HANDLE);
    ASSERT_NE(entry->net_observer, nullptr);
    ASSERT_NE(entry->net_policy, nullptr);
    EXPECT_EQ(vorl_atomic_read(&entry->net_observer->instance.ref), 1);
    EXPECT_EQ(vorl_atomic_read(&entry->net_policy->instance.ref), 1);
    EXPECT_EQ(entry->net_policy->log_level, &entry->log_level);
    // The lookup from a media layer back to its entry takes a reference, which put_entry gives
    // back straight after.
    EXPECT_EQ(get_entry_by_media(entry->recv.media_parse), entry.get());
    put_entry(entry.get());
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// Settings that construction makes: retransmission only on the send packetizer, the system id as
// avsync id, compound RTCP, FEC on receive, NACK on both media stages, audio only on the OPUS
// receive side, and an MTU of 1300 on send.
TEST_F(Construction, SettingsMadeOnTheLayers) {
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_OPUS);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    EntryRef entry(handle);
    coretest::PacketizerState* sp = coretest::PacketizerOf(entry->send.packetizer);
    coretest::PacketizerState* rp = coretest::PacketizerOf(entry->recv.packetizer);
    EXPECT_TRUE(sp->rtx);
    EXPECT_FALSE(rp->rtx);
    EXPECT_EQ(sp->avsync_id, std::string(vorl_system.id));
    EXPECT_EQ(rp->avsync_id, std::string(vorl_system.id));
    EXPECT_EQ(sp->rtcp_status, RTCP_COMPOUND);
    EXPECT_EQ(rp->rtcp_status, RTCP_COMPOUND);
    EXPECT_TRUE(rp->recv_fec);
    EXPECT_TRUE(entry->recv.packetizer->configs.fec_enable);
    EXPECT_EQ(entry->send.packetizer->configs.send_remote_pt, 255u);
    EXPECT_EQ(entry->send.packetizer->configs.version, 14u);
    // The receive packetizer's channel id is the instance handle.
    EXPECT_EQ(entry->recv.packetizer->configs.channel_id, static_cast<s32>(handle));
    EXPECT_TRUE(coretest::StageOf(entry->send.media_parse)->nack);
    EXPECT_TRUE(coretest::StageOf(entry->recv.media_parse)->nack);
    EXPECT_TRUE(entry->recv.media_parse->options.is_audio);
    EXPECT_FALSE(entry->send.media_parse->options.is_audio);
    EXPECT_EQ(entry->send.media_parse->options.mtu, 1300);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// The live and data schemes are never filled: no feedback adapters, data adapters asked
// for without features.
TEST_F(Construction, LiveAndDataInstancesHaveNoFeedbackAdapters) {
    // Both creation functions share a signature, so one loop checks both schemes.
    for (auto create : {vorl_create_live_instance, vorl_create_data_instance}) {
        VORL_HANDLE handle = create(VORL_MEDIA_H264, VORL_MEDIA_H264);
        ASSERT_NE(handle, VORL_INVALID_HANDLE);
        {
            EntryRef entry(handle);
            for (vorl_entry_half_t* half : {&entry->send, &entry->recv}) {
                ASSERT_NE(half->data_net->adapter, nullptr);
                EXPECT_EQ(half->data_net->adapter->feature, 0u);
                EXPECT_EQ(half->fb_net->adapter, nullptr);
            }
        }
        // Starting the send half works without any feedback adapter.
        EXPECT_EQ(vorl_start_send(handle), VORL_OK);
        EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    }
}

// A failure at any step of the construction gives -1 and leaves nothing behind: no
// layer, no handle, no send-task reference (leaks would show at the end of the process).
TEST_F(Construction, FailedConstructionIsUndone) {
    // Template whose create_instance always returns null, so any adapter built from it fails; it
    // is registered only for the adapter case and unregistered afterwards.
    static vorl_nadp_t failing_adapter_template;
    failing_adapter_template.feature = 0xFFF;
    failing_adapter_template.instance.name = "failing";
    failing_adapter_template.ops.create_instance = [](vorl_nadp_create_cfg_t*) -> vorl_nadp_t* { return nullptr; };
    struct Case {
        const char* name;
        u32 send_type;
        u32 recv_type;
        coretest::LayerScript* refuse; // this test layer refuses to be made
        bool adapters_fail;
    };
    const Case cases[] = {
        // A type that none of the library's own media implementations serves either.
        {"send media", VORL_MEDIA_VC1, VORL_MEDIA_VC1, &MediaScript(), false},
        {"send packetizer", VORL_MEDIA_H264, VORL_MEDIA_H264, &PacketizerScript(), false},
        {"adapter", VORL_MEDIA_H264, VORL_MEDIA_H264, nullptr, true},
        {"receive media after a whole send half", VORL_MEDIA_H264, coretest::kRefusedType, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal is lifted right after the attempt, so that the next case and the final
        // creation start with layers that can be made.
        if (c.refuse) c.refuse->create_result = VORL_EUNDEF;
        if (c.adapters_fail) {
            ASSERT_EQ(nadp_register_impl(&failing_adapter_template), VORL_OK);
        }
        EXPECT_EQ(vorl_create_rt_instance(c.send_type, c.recv_type), VORL_INVALID_HANDLE);
        if (c.refuse) c.refuse->create_result = VORL_OK;
        if (c.adapters_fail) {
            ASSERT_EQ(vorl_unregister_impl(&failing_adapter_template), VORL_OK);
        }
        ExpectAllLayersGone();
        // Roll-back left no entry in the manager and no entry counted on any send task.
        EXPECT_EQ(vorl_system.entry_manager.used_num, 0);
        for (u32 i = 0; i < vorl_system.send_task_pool.task_num; ++i)
            EXPECT_EQ(vorl_system.send_task_pool.tasks[i]->entry_num, 0);
    }
    // The handle reserved by a failed construction was never bound: it is issued again.
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // The library was restarted in SetUp and no instance is left, so getting handle 1 shows the
    // failed attempts didn't keep it.
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

TEST_F(Construction, StartAndStopSwitchTheLayersOnce) {
    VORL_HANDLE handle = Both();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    // A second start is a no-op: every layer counts one start.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(vorl_start_send(handle), VORL_OK);
        EXPECT_EQ(vorl_start_recv(handle), VORL_OK);
    }
    EXPECT_EQ(Calls(MediaScript(), coretest::kStartSend), 1);
    EXPECT_EQ(Calls(MediaScript(), coretest::kStartRecv), 1);
    EXPECT_EQ(Calls(PacketizerScript(), coretest::kStartSend), 1);
    EXPECT_EQ(Calls(PacketizerScript(), coretest::kStartRecv), 1);
    EXPECT_TRUE(entry->send.enabled);
    EXPECT_TRUE(entry->recv.enabled);
    EXPECT_TRUE(entry->send.packetizer->enabled);
    // The receive stage is with its pace task, which holds it.
    EXPECT_TRUE(coretest::RefSettles(entry->recv.media_parse, 2));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(vorl_stop_send(handle), VORL_OK);
        EXPECT_EQ(vorl_stop_recv(handle), VORL_OK);
    }
    EXPECT_EQ(Calls(MediaScript(), coretest::kStopSend), 1);
    EXPECT_EQ(Calls(PacketizerScript(), coretest::kStopRecv), 1);
    // After the stop, the pace task has released the receive media stage.
    EXPECT_EQ(vorl_atomic_read(&entry->recv.media_parse->instance.ref), 1);
    EXPECT_FALSE(entry->send.enabled);
    EXPECT_FALSE(entry->recv.enabled);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// A transport that refuses to start: the layers already started are stopped again in
// reverse order and the half stays stopped.
TEST_F(Construction, FailedStartRollsBack) {
    VORL_HANDLE handle = Both();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    // Transport whose start operations both return VORL_EADDRINUSE, which the start call returns
    // unchanged.
    vorl_transport_t refusing{};
    refusing.ops.start_send = [](vorl_transport_t*) -> s32 { return VORL_EADDRINUSE; };
    refusing.ops.start_recv = refusing.ops.start_send;
    std::vector<std::string> order;
    MediaScript().on_op = [&](Op op) { order.push_back("media" + std::to_string(op)); };
    PacketizerScript().on_op = [&](Op op) { order.push_back("packetizer" + std::to_string(op)); };
    struct Case {
        s32 (*start)(VORL_HANDLE);
        vorl_entry_half_t* half;
        Op start_op;
        Op stop_op;
    };
    const Case cases[] = {{vorl_start_send, &entry->send, coretest::kStartSend, coretest::kStopSend},
                          {vorl_start_recv, &entry->recv, coretest::kStartRecv, coretest::kStopRecv}};
    for (const Case& c : cases) {
        order.clear();
        // The transport is swapped in and out under the writer lock, as the library's own code
        // accesses it under the instance lock.
        coretest::WithWriterLock(entry.get(), [&] { c.half->data_net->transport = &refusing; });
        EXPECT_EQ(c.start(handle), VORL_EADDRINUSE);
        coretest::WithWriterLock(entry.get(), [&] { c.half->data_net->transport = nullptr; });
        std::string start = std::to_string(c.start_op);
        std::string stop = std::to_string(c.stop_op);
        // Media starts, then the packetizer; the transport fails; the packetizer stops, then the
        // media: roll-back runs in reverse order.
        EXPECT_EQ(order, (std::vector<std::string>{"media" + start, "packetizer" + start, "packetizer" + stop,
                                                   "media" + stop}));
        EXPECT_FALSE(c.half->enabled);
        EXPECT_FALSE(c.half->packetizer->enabled);
    }
    EXPECT_EQ(vorl_atomic_read(&entry->recv.media_parse->instance.ref), 1);  // not left with the pace task
    MediaScript().on_op = nullptr;
    PacketizerScript().on_op = nullptr;
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

TEST_F(Construction, FailedStopRestartsWhatItStopped) {
    VORL_HANDLE handle = Both();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    // The packetizer refuses to stop with VORL_EBUSY after the media has stopped; the media is
    // started again (its second start), and the half stays enabled.
    PacketizerScript().result[coretest::kStopRecv] = VORL_EBUSY;
    EXPECT_EQ(vorl_stop_recv(handle), VORL_EBUSY);
    EXPECT_TRUE(entry->recv.enabled);
    EXPECT_EQ(Calls(MediaScript(), coretest::kStopRecv), 1);
    EXPECT_EQ(Calls(MediaScript(), coretest::kStartRecv), 2);
    EXPECT_TRUE(coretest::RefSettles(entry->recv.media_parse, 2));  // back with its pace task
    // With the refusal lifted, the same stop goes through.
    PacketizerScript().result[coretest::kStopRecv] = VORL_OK;
    EXPECT_EQ(vorl_stop_recv(handle), VORL_OK);
    EXPECT_FALSE(entry->recv.enabled);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// Reset clears the layers; failures are only warned; the send stage is reset without
// the instance lock.
TEST_F(Construction, ResetClearsTheLayers) {
    VORL_HANDLE handle = Both();
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    bool lock_free_during_media_reset = false;
    MediaScript().on_op = [&](Op op) {
        if (op != coretest::kResetSend) return;
        // A try-lock that succeeds shows that no one held the instance lock during the media
        // reset; it is released at once.
        lock_free_during_media_reset = SDL_RwlockTrywrlock(entry->rwlock) == 0;
        if (lock_free_during_media_reset) SDL_RwlockUnlock(entry->rwlock);
    };
    // The counters are made non-zero so that a reset can be seen to clear them.
    entry->send.media_parse->statis.send_frames.packets = 5;
    entry->send.media_parse->options.keyframe_send_cnt = 2;
    entry->recv.media_parse->statis.recv_frames.packets = 7;
    entry->recv.packetizer->statis.recv_data.packets = 9;
    entry->recv.packetizer->configs.kf_req_cnt = 3;
    // The policy forgets its loss-protection history and keeps the settings.
    ASSERT_NE(entry->net_policy, nullptr);
    vorl_policy_cfg_t& policy = entry->net_policy->cfg;
    policy.vbr_loss_protect = TRUE;
    policy.last_check_vbr_ms = 5000;
    policy.last_check_policy_ms = 5000;
    policy.max_history_receiver = 20;
    policy.stable_period_count = 11;
    policy.vbr_status = TRUE;
    policy.vbr_mode = 2;
    policy.vbr_ratio = 150;
    // The packetizer's reset fails, yet vorl_reset_send still returns VORL_OK.
    PacketizerScript().result[coretest::kResetSend] = VORL_EUNDEF;
    EXPECT_EQ(vorl_reset_send(handle), VORL_OK);
    EXPECT_EQ(vorl_reset_recv(handle), VORL_OK);
    EXPECT_TRUE(lock_free_during_media_reset);
    EXPECT_EQ(entry->send.media_parse->statis.send_frames.packets, 0u);
    EXPECT_EQ(entry->send.media_parse->options.keyframe_send_cnt, 0u);
    EXPECT_EQ(entry->recv.media_parse->statis.recv_frames.packets, 0u);
    EXPECT_EQ(entry->recv.packetizer->statis.recv_data.packets, 0u);
    EXPECT_EQ(entry->recv.packetizer->configs.kf_req_cnt, 0u);
    // The failing packetizer reset was called once and not retried.
    EXPECT_EQ(Calls(PacketizerScript(), coretest::kResetSend), 1);
    EXPECT_FALSE(policy.vbr_loss_protect);
    EXPECT_EQ(policy.last_check_vbr_ms, 0u);
    EXPECT_EQ(policy.last_check_policy_ms, 0u);
    EXPECT_EQ(policy.max_history_receiver, 0u);
    EXPECT_EQ(policy.stable_period_count, 0u);
    // The VBR status, mode and ratio survive the reset while the loss-protection history is
    // cleared.
    EXPECT_TRUE(policy.vbr_status);
    EXPECT_EQ(policy.vbr_mode, 2);
    EXPECT_EQ(policy.vbr_ratio, 150u);
    MediaScript().on_op = nullptr;
    PacketizerScript().result[coretest::kResetSend] = VORL_OK;
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// The instance's pools outlive it while a frame or packet taken from them is out, and go
// with the last of them (a leak would show at the end of the process).
TEST_F(Construction, PoolsGoOnceEveryBlockIsBack) {
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    vorl_frame_t* frame = nullptr;
    vorl_pkt_t* packet = nullptr;
    {
        EntryRef entry(handle);
        frame = vorl_get_entry_frame(entry.get(), 1000);
        packet = vorl_alloc_entry_pkt(entry.get(), 100);
        // A second frame is refused while the first is out.
        EXPECT_EQ(vorl_get_entry_frame(entry.get(), 1000), nullptr);  // one frame per instance half
    }
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(packet, nullptr);
    int destroyed = MediaScript().destroyed.load();
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    // Destroy removes both media layers at once even while a frame and a packet are out; only the
    // pools wait for them.
    EXPECT_EQ(MediaScript().destroyed.load(), destroyed + 2);
    frame->data[999] = 1;  // still usable
    packet->data[99] = 1;
    // Both blocks go back after the instance is gone; returning the last one releases the pools.
    EXPECT_EQ(vorl_put_frame(frame), VORL_OK);
    EXPECT_EQ(vorl_free_pkt(packet), VORL_OK);
}

// The last step of the receive chain: hook point 4, the frame check when asked for (a
// bad frame is logged and still delivered), and the callback only while the receive
// half is started.
TEST_F(Construction, FrameStepDeliversToAStartedHalf) {
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    EntryRef entry(handle);
    coretest::FrameSink sink;
    coretest::SetFrameSink(handle, &sink);
    // The frame comes from the system pool, not from the instance, so it stays valid for the whole
    // test.
    vorl_frame_t* frame = vorl_get_frame(&vorl_system.frame_pool, 4);
    memcpy(frame->data, "abcd", 4);
    frame->media_type = VORL_MEDIA_H264;
    // Calls the last chain step directly under the read lock, with the frame passed where a packet
    // is expected.
    auto deliver = [&] {
        SDL_RwlockRdlock(entry->rwlock);
        s32 ret = vorl_frame_recv(entry.get(), reinterpret_cast<vorl_pkt_t*>(frame), 0);
        SDL_RwlockUnlock(entry->rwlock);
        return ret;
    };
    // Before the receive half starts, the step returns VORL_OK but the callback isn't called.
    EXPECT_EQ(deliver(), VORL_OK);
    EXPECT_EQ(sink.count(), 0u);  // not started
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    testsupport::ConsoleCapture console;
    // With the check on and the frame marked invalid, the frame is still delivered and only an
    // error line is printed.
    entry->verify_frame_csum = TRUE;
    frame->csum_valid = FALSE;
    EXPECT_EQ(deliver(), VORL_OK);
    EXPECT_EQ(sink.Payloads(), std::vector<std::string>{"abcd"});
    EXPECT_NE(console.text().find("Frame csum error: invalid csum"), std::string::npos) << console.text();
    // A null entry or a null frame is refused with VORL_EPARAM.
    EXPECT_EQ(vorl_frame_recv(nullptr, reinterpret_cast<vorl_pkt_t*>(frame), 0), VORL_EPARAM);
    EXPECT_EQ(vorl_frame_recv(entry.get(), nullptr, 0), VORL_EPARAM);
    vorl_put_frame(frame);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// Chain steps whose layer is missing or belongs to no instance refuse the item.
TEST_F(Construction, ChainStepsWithoutTheirLayer) {
    // A field that holds no layer, as distinct from a null field pointer.
    vorl_packetizer_t* no_packetizer = nullptr;
    vorl_media_t* no_media = nullptr;
    vorl_packetizer_cfg_t pcfg{VORL_MEDIA_H264, VORL_PKTZER_RTP, 14, 1, TRUE};
    // Layers made directly, outside any instance, so no entry owns them and the chain steps refuse
    // them.
    vorl_packetizer_t* orphan_p = packetizer_create_instance(&pcfg);
    media_create_cfg_t mcfg{VORL_MEDIA_H264, 1, TRUE};
    vorl_media_t* orphan_m = media_create_instance(&mcfg);
    ASSERT_NE(orphan_p, nullptr);
    ASSERT_NE(orphan_m, nullptr);
    vorl_pkt_t* packet = vorl_alloc_global_pkt(10);
    ASSERT_NE(packet, nullptr);
    vorl_frame_t* frame = vorl_get_frame(&vorl_system.frame_pool, 10);
    EXPECT_EQ(vorl_packetizer_recv(nullptr, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_packetizer_recv(&no_packetizer, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_packetizer_recv(&orphan_p, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_packetizer_send(&no_packetizer, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_packetizer_send(&orphan_p, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_media_recv(nullptr, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_media_recv(&no_media, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_media_recv(&orphan_m, packet, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_media_send(&no_media, frame, 0), VORL_EPARAM);
    // A null frame is refused even though the layer exists.
    EXPECT_EQ(vorl_media_send(&orphan_m, nullptr, 0), VORL_EPARAM);
    vorl_put_frame(frame);
    vorl_free_pkt(packet);
    EXPECT_EQ(packetizer_destroy_instance(orphan_p), VORL_OK);
    EXPECT_EQ(media_destroy_instance(orphan_m), VORL_OK);
}

// The switches set the flags on the send data adapter; the receive adapter is left alone, and a
// receive-only instance accepts both calls with VORL_OK without changing its adapter.
TEST_F(Construction, ShaperBypassSwitches) {
    VORL_HANDLE both = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
    VORL_HANDLE recv_only = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_NE(both, VORL_INVALID_HANDLE);
    ASSERT_NE(recv_only, VORL_INVALID_HANDLE);
    {
        EntryRef entry(both);
        vorl_nadp_t* adapter = entry->send.data_net->adapter;
        EXPECT_EQ(vorl_skip_aqos(both, TRUE), VORL_OK);
        EXPECT_EQ(vorl_skip_aqos_force(both, TRUE), VORL_OK);
        EXPECT_TRUE(adapter->skip_aqos);
        EXPECT_TRUE(adapter->skip_aqos_force);
        EXPECT_EQ(vorl_skip_aqos(both, FALSE), VORL_OK);
        EXPECT_FALSE(adapter->skip_aqos);
        EXPECT_FALSE(entry->recv.data_net->adapter->skip_aqos);
    }
    EXPECT_EQ(vorl_skip_aqos(recv_only, TRUE), VORL_OK);
    EXPECT_EQ(vorl_skip_aqos_force(recv_only, TRUE), VORL_OK);
    {
        EntryRef entry(recv_only);
        EXPECT_FALSE(entry->recv.data_net->adapter->skip_aqos);
    }
    EXPECT_EQ(vorl_destroy_instance(both), VORL_OK);
    EXPECT_EQ(vorl_destroy_instance(recv_only), VORL_OK);
}

}  // namespace

namespace {

// Each operation returns the running count, so the value a call returns shows that exactly one
// filled operation ran, and in which order.
s32 g_seen_ops = 0;
s32 CountingOp(vorl_observer_t*, void*) { return ++g_seen_ops; }
s32 CountingPolicyOp(vorl_policy_t*, void*) { return ++g_seen_ops; }

// Statistics reach the observer and the policy only through operations an
// implementation filled; an empty one is refused instead of called.
TEST_F(Construction, NetstatPassThroughReachesFilledOperationsOnly) {
    VORL_HANDLE handle = Both();
    {
        EntryRef entry(handle);
        netmodules_statis_t module{};
        // With no operation filled, three of the calls are refused with VORL_ENOTSUPP, while
        // pulling module statistics still returns VORL_OK.
        EXPECT_EQ(vorl_pull_netstat(entry.get(), nullptr), VORL_ENOTSUPP);
        EXPECT_EQ(vorl_push_netstat(entry.get(), nullptr), VORL_ENOTSUPP);
        EXPECT_EQ(vorl_push_module_netstat(entry.get(), &module), VORL_ENOTSUPP);
        EXPECT_EQ(vorl_pull_module_netstat(entry.get(), &module), VORL_OK);
        // A null entry is refused with VORL_EPARAM.
        EXPECT_EQ(vorl_pull_netstat(nullptr, nullptr), VORL_EPARAM);
        g_seen_ops = 0;
        entry->net_observer->ops.get_report = CountingOp;
        entry->net_observer->ops.recv_update = CountingOp;
        entry->net_policy->ops.recv_update = CountingPolicyOp;
        // After the operations are filled, the three calls return 1, 2 and 3, so each reached
        // exactly one operation, in the order they were made.
        EXPECT_EQ(vorl_pull_netstat(entry.get(), nullptr), 1);
        EXPECT_EQ(vorl_push_netstat(entry.get(), nullptr), 2);
        EXPECT_EQ(vorl_push_module_netstat(entry.get(), &module), 3);
    }
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

}  // namespace
