// Synchronisation: lip-sync pairing of receive instances and its refusals, stream
// synchronisation of a sender, the process's A/V-sync id and switch, and the automatic
// pairing by the remote peers' A/V-sync ids, called directly and from the pace pass.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_auto_avsync.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::MediaScript;
using coretest::PacketizerOf;
using coretest::PacketizerScript;
using coretest::StageOf;

class SyncApi : public coretest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        ASSERT_EQ(vorl_set_auto_avsync(TRUE), VORL_OK);
    }
    // A started receiver of `type` whose remote peer announced `remote_id` ("" for none).
    VORL_HANDLE Receiver(u32 type, const std::string& remote_id) {
        VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, type);
        EXPECT_EQ(vorl_start_recv(handle), VORL_OK);
        EntryRef entry(handle);
        PacketizerOf(entry->recv.packetizer)->remote_avsync_id = remote_id;
        return handle;
    }
    static VORL_HANDLE SyncWith(VORL_HANDLE handle) { return EntryRef(handle)->sync_with; }
    static BOOL32 AutoSynced(VORL_HANDLE handle) { return EntryRef(handle)->auto_synced; }
};

TEST_F(SyncApi, PairingIsRecordedOnBothAndUndoneFromEitherSide) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "");
    VORL_HANDLE audio = Receiver(VORL_MEDIA_PCMA, "");
    EntryRef v(video);
    EntryRef a(audio);
    ASSERT_EQ(vorl_set_recv_avsync(video, audio), VORL_OK);
    EXPECT_EQ(SyncWith(video), audio);
    EXPECT_EQ(SyncWith(audio), video);
    EXPECT_EQ(StageOf(v->recv.media_parse)->avsync_video, v->recv.media_parse);  // the video stage binds
    EXPECT_EQ(StageOf(v->recv.media_parse)->avsync_audio, a->recv.media_parse);
    ASSERT_EQ(vorl_set_recv_avsync(VORL_INVALID_HANDLE, audio), VORL_OK);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    EXPECT_EQ(SyncWith(audio), VORL_INVALID_HANDLE);
    EXPECT_EQ(StageOf(a->recv.media_parse)->avsync_video, nullptr);  // the audio stage unbinds alone
    ASSERT_EQ(vorl_set_recv_avsync(video, audio), VORL_OK);
    ASSERT_EQ(vorl_set_recv_avsync(video, VORL_INVALID_HANDLE), VORL_OK);
    EXPECT_EQ(SyncWith(audio), VORL_INVALID_HANDLE);
    // A stage that has nothing to undo still counts as unpaired.
    MediaScript().result[coretest::kSetRecvAvsync] = VORL_ENOTINITED;
    EXPECT_EQ(vorl_set_recv_avsync(video, VORL_INVALID_HANDLE), VORL_OK);
    EXPECT_EQ(vorl_set_recv_avsync(video, audio), VORL_ENOTINITED);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
}

TEST_F(SyncApi, PairingRefusals) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "");
    VORL_HANDLE audio = Receiver(VORL_MEDIA_PCMA, "");
    VORL_HANDLE send_only = Create(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    VORL_HANDLE gone = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_PCMA);
    ASSERT_EQ(vorl_destroy_instance(gone), VORL_OK);
    EntryRef v(video);
    EntryRef a(audio);
    s32 v_ref = coretest::RefOf(v.get());
    s32 stage_ref = vorl_atomic_read(&v->recv.media_parse->instance.ref);
    struct Case {
        VORL_HANDLE video;
        VORL_HANDLE audio;
    };
    for (Case c : {Case{VORL_INVALID_HANDLE, VORL_INVALID_HANDLE}, Case{audio, video}, Case{video, send_only},
                   Case{video, gone}, Case{static_cast<VORL_HANDLE>(-5), audio}, Case{video, video}}) {
        EXPECT_EQ(vorl_set_recv_avsync(c.video, c.audio), VORL_EPARAM) << c.video << "/" << c.audio;
        EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    }
    EXPECT_EQ(MediaScript().calls[coretest::kSetRecvAvsync].load(), 0);
    // Every reference taken for a call is dropped again.
    EXPECT_EQ(coretest::RefOf(v.get()), v_ref);
    EXPECT_EQ(vorl_atomic_read(&v->recv.media_parse->instance.ref), stage_ref);
    // A conflict is the stage's answer: passed on, nothing recorded.
    MediaScript().result[coretest::kSetRecvAvsync] = VORL_ECONFLICT;
    EXPECT_EQ(vorl_set_recv_avsync(video, audio), VORL_ECONFLICT);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    EXPECT_EQ(SyncWith(audio), VORL_INVALID_HANDLE);
}

TEST_F(SyncApi, StreamSynchronisationOfASender) {
    VORL_HANDLE video = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE audio = Create(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_PCMA);
    vorl_sync_cfg_t ssrcts{VORL_SYNC_TYPE_SSRCTS, "room-7"};
    vorl_sync_cfg_t cname{VORL_SYNC_TYPE_CNAMENTP, "room-7"};
    vorl_sync_cfg_t none{VORL_SYNC_TYPE_NONE, ""};
    vorl_sync_cfg_t unnamed{VORL_SYNC_TYPE_SSRCTS, ""};
    struct Case {
        const char* name;
        VORL_HANDLE handle;
        vorl_sync_cfg_t* cfg;
        s32 expected;
        s32 type_after; // of both layers, -1: not reached
    };
    const Case cases[] = {
        {"video with a type", video, &ssrcts, VORL_EPARAM, -1},
        {"video without", video, &none, VORL_OK, VORL_SYNC_TYPE_NONE},
        {"no send half", receiver, &ssrcts, VORL_EPARAM, -1},
        {"audio without a group", audio, &unnamed, VORL_EPARAM, -1},
        {"audio", audio, &ssrcts, VORL_OK, VORL_SYNC_TYPE_SSRCTS},
        {"audio again", audio, &ssrcts, VORL_EBUSY, VORL_SYNC_TYPE_SSRCTS},
        {"audio to another type", audio, &cname, VORL_EBUSY, VORL_SYNC_TYPE_SSRCTS},
        {"audio off", audio, &none, VORL_OK, VORL_SYNC_TYPE_NONE},
        {"audio to the other type", audio, &cname, VORL_OK, VORL_SYNC_TYPE_CNAMENTP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorl_set_sync_param(c.handle, c.cfg), c.expected) << c.name;
        if (c.type_after < 0) continue;
        EntryRef entry(c.handle);
        EXPECT_EQ(entry->send.packetizer->configs.sync_type, static_cast<u32>(c.type_after)) << c.name;
        EXPECT_EQ(entry->send.media_parse->options.sync_type, static_cast<u32>(c.type_after)) << c.name;
    }
    EntryRef entry(audio);
    EXPECT_STREQ(entry->send.media_parse->options.sync_group_id, "room-7");
    // The packetizer's refusal (its new source id) stops the call before the stage.
    ASSERT_EQ(vorl_set_sync_param(audio, &none), VORL_OK);
    int stage_calls = MediaScript().calls[coretest::kSetSyncCfg].load();
    PacketizerScript().result[coretest::kSetSourceid] = VORL_EUNDEF;
    EXPECT_EQ(vorl_set_sync_param(audio, &none), VORL_EUNDEF);
    EXPECT_EQ(MediaScript().calls[coretest::kSetSyncCfg].load(), stage_calls);
}

TEST_F(SyncApi, SystemIdAndSwitch) {
    ASSERT_EQ(strlen(vorl_system.id), 20u);
    char id[21];
    ASSERT_EQ(vorl_get_avsync_id(id, sizeof(id)), VORL_OK);
    EXPECT_STREQ(id, vorl_system.id);
    char small[8];
    ASSERT_EQ(vorl_get_avsync_id(small, sizeof(small)), VORL_OK);
    EXPECT_EQ(std::string(small), std::string(vorl_system.id, 7));
    ASSERT_EQ(vorl_set_auto_avsync(FALSE), VORL_OK);
    EXPECT_FALSE(vorl_get_auto_avsync());
    ASSERT_EQ(vorl_set_auto_avsync(7), VORL_OK);
    EXPECT_EQ(vorl_get_auto_avsync(), TRUE);
}

// Runs in a process of its own, where nothing has started the library.
TEST(SyncApiChild, DISABLED_SwitchBeforeTheLibraryIsInUse) {
    EXPECT_EQ(vorl_set_auto_avsync(TRUE), VORL_ENOTINITED);
}

TEST(SyncApiBeforeStart, SwitchIsRefusedBeforeTheLibraryIsInUse) {
    pid_t child = testsupport::SpawnTestProcess("SyncApiChild.DISABLED_SwitchBeforeTheLibraryIsInUse");
    ASSERT_GT(child, 0);
    EXPECT_EQ(testsupport::WaitProcess(child), 0);
}

TEST_F(SyncApi, AutoPairingFindsTheFirstMatchingAudioReceiver) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "SYSTEM-A");
    VORL_HANDLE other = Receiver(VORL_MEDIA_PCMA, "SYSTEM-B");
    VORL_HANDLE first = Receiver(VORL_MEDIA_PCMA, "SYSTEM-A");
    VORL_HANDLE second = Receiver(VORL_MEDIA_OPUS, "SYSTEM-A");
    ASSERT_LT(first, second);
    EntryRef v(video);
    ASSERT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), first);
    EXPECT_EQ(SyncWith(first), video);
    EXPECT_TRUE(AutoSynced(video));
    EXPECT_TRUE(AutoSynced(first));
    EXPECT_EQ(SyncWith(other), VORL_INVALID_HANDLE);
    // Still matching: kept.
    ASSERT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), first);
    // The partner stopped receiving: unpaired and the next match taken at once.
    ASSERT_EQ(vorl_stop_recv(first), VORL_OK);
    ASSERT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), second);
    EXPECT_EQ(SyncWith(first), VORL_INVALID_HANDLE);
    EXPECT_FALSE(AutoSynced(first));
    EXPECT_TRUE(AutoSynced(second));
    // The switch went off: the automatic pairing is undone on both.
    ASSERT_EQ(vorl_auto_recv_avunsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    EXPECT_EQ(SyncWith(second), VORL_INVALID_HANDLE);
    EXPECT_FALSE(AutoSynced(video));
    EXPECT_FALSE(AutoSynced(second));
    EXPECT_EQ(vorl_auto_recv_avunsync(v.get()), VORL_EPARAM);  // nothing left to undo
}

TEST_F(SyncApi, AutoPairingWithoutAMatch) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "");
    VORL_HANDLE audio = Receiver(VORL_MEDIA_PCMA, "SYSTEM-A");
    EntryRef v(video);
    // The remote announced no id yet: nothing to do.
    EXPECT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    // Ids of another system, or of another length, do not match.
    for (const char* id : {"SYSTEM-B", "SYSTEM-AA", "SYSTEM-"}) {
        PacketizerOf(v->recv.packetizer)->remote_avsync_id = id;
        EXPECT_EQ(vorl_auto_recv_avsync(v.get()), VORL_ENOTEXIST) << id;
        EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
        EXPECT_EQ(SyncWith(audio), VORL_INVALID_HANDLE);
    }
    // An id the packetizer does not know yet is no id.
    PacketizerOf(v->recv.packetizer)->remote_avsync_id = "SYSTEM-A";
    PacketizerOf(v->recv.packetizer)->remote_avsync_result = VORL_ENOTINITED;
    EXPECT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), VORL_INVALID_HANDLE);
    // Only a started video receiver is paired.
    EntryRef a(audio);
    EXPECT_EQ(vorl_auto_recv_avsync(a.get()), VORL_EPARAM);
    ASSERT_EQ(vorl_stop_recv(video), VORL_OK);
    EXPECT_EQ(vorl_auto_recv_avsync(v.get()), VORL_EPARAM);
}

TEST_F(SyncApi, AnApplicationPairingIsNotUndoneAutomatically) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "SYSTEM-A");
    VORL_HANDLE audio = Receiver(VORL_MEDIA_PCMA, "SYSTEM-B");
    ASSERT_EQ(vorl_set_recv_avsync(video, audio), VORL_OK);
    EntryRef v(video);
    EXPECT_EQ(vorl_auto_recv_avunsync(v.get()), VORL_EPARAM);
    EXPECT_EQ(SyncWith(video), audio);
    // The automatic check replaces it once the ids differ.
    VORL_HANDLE match = Receiver(VORL_MEDIA_PCMA, "SYSTEM-A");
    ASSERT_EQ(vorl_auto_recv_avsync(v.get()), VORL_OK);
    EXPECT_EQ(SyncWith(video), match);
    EXPECT_EQ(SyncWith(audio), VORL_INVALID_HANDLE);
}

// The pace task of a receiving video stage pairs its instance once 5 s of its video have
// been taken.
TEST_F(SyncApi, ThePacePassPairsAReceivingVideoInstance) {
    VORL_HANDLE video = Receiver(VORL_MEDIA_H264, "SYSTEM-A");
    VORL_HANDLE audio = Receiver(VORL_MEDIA_PCMA, "SYSTEM-A");
    EntryRef v(video);
    coretest::StageState* stage = StageOf(v->recv.media_parse);
    stage->on_app_recv = [stage] {
        std::lock_guard<std::mutex> guard(stage->lock);
        if (stage->due.empty()) stage->due.push_back(coretest::DueFrame{"frame", 320, 240});
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SyncWith(video) == audio; }, std::chrono::seconds(15)));
    EXPECT_TRUE(AutoSynced(video));
    EXPECT_TRUE(AutoSynced(audio));
    // Switched off, the next check undoes it.
    ASSERT_EQ(vorl_set_auto_avsync(FALSE), VORL_OK);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SyncWith(video) == VORL_INVALID_HANDLE; }, std::chrono::seconds(15)));
    EXPECT_FALSE(AutoSynced(audio));
    ASSERT_EQ(vorl_stop_recv(video), VORL_OK);
}

}  // namespace
