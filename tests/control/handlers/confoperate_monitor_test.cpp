// Monitor-channel rows of a logged-in session against the test MCU: the channel record filled
// from both forms of the started notification, the video/audio merge, the second-video
// port, the stop replies' serial rule in the wait states 0 and 47, and the swap of two
// channels with its second start, carried auxiliary bytes and its end on a NACK.
#include <gtest/gtest.h>

#include <string.h>

#include "control/handlers/confoperate.h"
#include "control/session/monitor_param.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// Event numbers of the monitor replies, plus the start request the session posts during a swap.
constexpr uint16_t kStartAck = 22163, kStartNack = 22164, kStarted = 22165, kStopAck = 22173, kStopNack = 22174,
                   kStopped = 22175, kStartReq = 22162;
using testsupport::kLenError;
// Port the logged-in session is expected to have; channel records take it, and a second-video
// channel takes it plus 4.
constexpr u16 kSessionPort = 0x1234;

// A started notification: source, mode, channel and, for an 81-byte body, the AAC record.
// Every other byte is distinct so a misplaced copy shows.
Bytes Started(const Bytes& src, uint8_t mode, uint8_t chn, size_t len = 81) {
    // Layout: a 6-byte null TMt, the 6-byte source, then mode, channel and a zero byte, 15 bytes
    // in all; every filler byte is 0x20 plus its index, so byte 15 is 0x2F and each slice
    // identifies its offset.
    Bytes b = mf::NullTmt();
    mf::Append(b, src);
    b.push_back(mode);
    b.push_back(chn);
    b.push_back(0);
    while (b.size() < len) b.push_back(static_cast<uint8_t>(0x20 + b.size()));
    return b;
}
// GetMonitorParam's pointer is dereferenced without a check, so chn must name an existing channel.
tagMonitorParam Record(CMcuSession& s, u8 chn) {
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    return *s.GetMonitorParam(chn);
}
template <typename T>
Bytes Raw(const T& t) {
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    return Bytes(p, p + sizeof t);
}
// Does no bounds check; at + n must lie within b.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
// Copies swap record n out of m_atMonitorSwap under the data lock.
TMonMoveRec Move(CMcuSession& s, int n) {
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    TMonMoveRec t;
    memcpy(static_cast<void*>(&t), s.m_atMonitorSwap[n], sizeof t);
    return t;
}
// A swap record counts as empty when every byte is zero.
bool Zero(const TMonMoveRec& t) { return Raw(t) == Bytes(sizeof t, 0); }

class ConfOperateMonitor : public HandlerRowTest {};

TEST_F(ConfOperateMonitor, StartedNotificationsFillTheChannelRecord) {
    const McuConfId id = mf::ConfId(3);
    // The port check comes first because the port expectations below depend on it.
    CMcuSession& s = LogIn({.confs = {id}});
    ASSERT_EQ(s.m_wLocalPort, kSessionPort);
    const Bytes mt5 = mf::Tmt(1, 3, 1, 5), mt6 = mf::Tmt(1, 3, 1, 6), mt7 = mf::Tmt(1, 3, 1, 7);
    // 81 and 75 bytes are the two accepted sizes; 74 and 82 are used below to show that both
    // bounds are checked.
    const Bytes long_body = Started(mt5, 1, 2, 81), short_body = Started(mt5, 1, 4, 75);
    tagMonitorParam before{};
    // In the 81-byte form: video encryption is 22 bytes at 15, video payload 2 at 37, audio
    // encryption 22 at 39, audio payload 2 at 61, AAC 6 at 63, then the video and audio addresses
    // of 6 bytes each; 75 + 6 = 81.
    RunRows(s, {
        {.name = "81 bytes: AAC from the body, addresses at 69 and 75", .event = kStarted, .conf_id = id,
         .channel = 2, .body = long_body,
         .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF, .staged = Bytes{2}, .length = 1u, .own = 1u}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 2);
             EXPECT_EQ(Raw(r.m_tSrcMt), mt5);
             EXPECT_EQ(Raw(r.m_tVidSrcMt), mt5);
             // Mode 1 sets the video source only, so the audio source stays null.
             EXPECT_TRUE(r.m_tAudSrcMt.IsNull() || Raw(r.m_tAudSrcMt) == Bytes(6, 0));
             EXPECT_EQ(r.m_byMode, 1);
             EXPECT_EQ(r.m_wLocalPort, kSessionPort);
             EXPECT_EQ(r.m_dwLocalIp, ss.m_dwLocalIp);
             EXPECT_EQ(Raw(r.m_cConfId), Bytes(id.begin(), id.end()));
             EXPECT_EQ(Raw(r.m_tVidEncrypt), Slice(long_body, 15, 22));
             EXPECT_EQ(Raw(r.m_tVidPayload), Slice(long_body, 37, 2));
             EXPECT_EQ(Raw(r.m_tAudEncrypt), Slice(long_body, 39, 22));
             EXPECT_EQ(Raw(r.m_tAudPayload), Slice(long_body, 61, 2));
             EXPECT_EQ(Raw(r.m_tAudAACCap), Slice(long_body, 63, 6));
             EXPECT_EQ(Raw(r.m_tVidAddr), Slice(long_body, 69, 6));
             EXPECT_EQ(Raw(r.m_tAudAddr), Slice(long_body, 75, 6));
             EXPECT_EQ(r.m_byAux1 | r.m_byAux2, 0);
         }},
        {.name = "75 bytes: no AAC record, addresses at 63 and 69", .event = kStarted, .conf_id = id, .channel = 4,
         .body = short_body, .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF, .staged = Bytes{4}}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 4);
             EXPECT_EQ(Raw(r.m_tAudAACCap), (Bytes{0xFF, 0, 0, 0, 0, 0}));
             EXPECT_EQ(Raw(r.m_tVidAddr), Slice(short_body, 63, 6));
             EXPECT_EQ(Raw(r.m_tAudAddr), Slice(short_body, 69, 6));
             // Saves the record so the rejected sizes can be shown to leave it untouched.
             before = r;
         }},
        {.name = "74 bytes", .event = kStarted, .conf_id = id, .channel = 4, .body = Started(mt6, 2, 4, 74),
         .reports = {{.event = kLenError}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(Raw(Record(ss, 4)), Raw(before)); }},
        {.name = "82 bytes", .event = kStarted, .conf_id = id, .channel = 4, .body = Started(mt6, 2, 4, 82),
         .reports = {{.event = kLenError}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(Raw(Record(ss, 4)), Raw(before)); }},
        {.name = "audio of the same terminal merges into mode 3", .event = kStarted, .conf_id = id, .channel = 2,
         .body = Started(mt5, 2, 2), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 2);
             EXPECT_EQ(r.m_byMode, 3);
             EXPECT_EQ(Raw(r.m_tVidSrcMt), mt5);
             EXPECT_EQ(Raw(r.m_tAudSrcMt), mt5);
         }},
        {.name = "video of one terminal, then audio of another: restarted in mode 2", .event = kStarted,
         .conf_id = id, .channel = 4, .body = Started(mt6, 2, 4), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 4);
             EXPECT_EQ(r.m_byMode, 2);
             EXPECT_EQ(Raw(r.m_tAudSrcMt), mt6);
             EXPECT_EQ(Raw(r.m_tVidSrcMt), Bytes(6, 0));
         }},
        {.name = "second video: the port 4 above the session's", .event = kStarted, .conf_id = id, .channel = 5,
         .body = Started(mt7, 5, 5), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 5);
             EXPECT_EQ(r.m_byMode, 5);
             EXPECT_EQ(r.m_wLocalPort, kSessionPort + 4);
             EXPECT_EQ(Raw(r.m_tVidSrcMt), mt7);
         }},
        {.name = "channel 16: dropped, nothing reported", .event = kStarted, .conf_id = id, .channel = 16,
         .body = Started(mt7, 1, 16), .check = [&](CMcuSession& ss) {
             for (u8 c = 0; c < kMonitorChannels; ++c) {
                 if (c != 2 && c != 4 && c != 5) {
                     EXPECT_EQ(Raw(Record(ss, c)), Bytes(sizeof(tagMonitorParam), 0));
                 }
             }
         }},
        {.name = "stopped notification clears the record", .event = kStopped, .conf_id = id, .channel = 5,
         .body = Bytes(15, 0), .reports = {{.event = MCS_DISP_STOPMONITOR_NOTIF, .staged = Bytes{5}}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(Raw(Record(ss, 5)), Bytes(sizeof(tagMonitorParam), 0)); }},
    });
}

TEST_F(ConfOperateMonitor, StopRepliesTakeAnySerialWhileNoWaitOrASwapsStartIsPending) {
    const McuConfId id = mf::ConfId(4);
    CMcuSession& s = LogIn({.confs = {id}});
    // wait(n) makes a precondition that puts the session in wait state n.
    auto wait = [](int n) { return [n](CMcuSession& ss) { ss.SetTimerState(n); }; };
    // In states 0 and 47 a stop reply is taken whatever its serial, and the state is kept; in
    // state 48 only the matching serial counts, and it ends the wait. The 14-byte row shows that
    // the wait ends before the length check fails.
    RunRows(s, {
        {.name = "wait 47, wrong serial: reported, wait kept", .event = kStopAck, .serial = Case::Serial::kWrong,
         .conf_id = id, .channel = 3, .body = Bytes(15, 0), .precondition = wait(47),
         .reports = {{.event = MCS_DISP_STOPMONITOR_ACK, .staged = Bytes{3}, .length = 1u}}, .wait_after = 47},
        {.name = "wait 0, wrong serial: reported", .event = kStopAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .channel = 1, .body = Bytes(15, 0), .precondition = wait(0),
         .reports = {{.event = MCS_DISP_STOPMONITOR_ACK, .staged = Bytes{1}}}, .wait_after = 0},
        {.name = "wait 48, wrong serial: stale, dropped", .event = kStopAck, .serial = Case::Serial::kWrong,
         .conf_id = id, .channel = 3, .body = Bytes(15, 0), .precondition = wait(48), .wait_after = 48},
        {.name = "wait 48, its serial: wait over", .event = kStopAck, .conf_id = id, .channel = 3,
         .body = Bytes(15, 0), .precondition = wait(48), .reports = {{.event = MCS_DISP_STOPMONITOR_ACK}},
         .wait_after = 0},
        {.name = "wait 48, 14 bytes: wait over, then 1490", .event = kStopAck, .conf_id = id, .channel = 3,
         .body = Bytes(14, 0), .precondition = wait(48), .reports = {{.event = kLenError}}, .wait_after = 0},
        {.name = "NACK in wait 47 with a wrong serial", .event = kStopNack, .serial = Case::Serial::kWrong,
         .conf_id = id, .precondition = wait(47), .reports = {{.event = MCS_DISP_STOPMONITOR_NACK, .own = 1u}},
         .wait_after = 47},
        {.name = "stale NACK in wait 48", .event = kStopNack, .serial = Case::Serial::kWrong, .conf_id = id,
         .precondition = wait(48), .wait_after = 48},
    });
}

TEST_F(ConfOperateMonitor, SwapOfChannelsZeroAndThree) {
    const McuConfId id = mf::ConfId(5);
    CMcuSession& s = LogIn({.confs = {id}});
    const Bytes mt1 = mf::Tmt(1, 3, 1, 11), mt2 = mf::Tmt(1, 3, 1, 12);
    // Channel 0 gets terminal 11 in mode 1 and channel 3 gets terminal 12 in mode 3, giving the
    // swap two distinct sources.
    RunRows(s, {
        {.name = "channel 0 shows terminal 11", .event = kStarted, .conf_id = id, .channel = 0,
         .body = Started(mt1, 1, 0), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}}},
        {.name = "channel 3 shows terminal 12", .event = kStarted, .conf_id = id, .channel = 3,
         .body = Started(mt2, 3, 3), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}}},
    });
    {
        // Auxiliary bytes the console keeps with each source.
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // The auxiliary bytes must follow their terminal to the other channel.
        s.GetMonitorParam(0)->m_byAux1 = 0xA1;
        s.GetMonitorParam(0)->m_byAux2 = 0xA2;
        s.GetMonitorParam(3)->m_byAux1 = 0xB1;
        s.GetMonitorParam(3)->m_byAux2 = 0xB2;
    }
    // Clears the log so the start request found next is the swap's.
    mcu_.ClearPosts();
    // The checks below show the swap going between channel 3 and channel 0, beginning with
    // terminal 12 being started on channel 0.
    ASSERT_EQ(s.SwitchMonitorReq(3), 0);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kStartReq; }));
    // The first start: terminal 12 to channel 0.
    {
        const Bytes body = mcu_.Posts().back().Body();
        ASSERT_GE(body.size(), 15u);
        // In a start request, bytes 6 to 11 hold the source terminal, byte 12 the mode and byte 13
        // the channel.
        EXPECT_EQ(Slice(body, 6, 6), mt2);
        EXPECT_EQ(body[13], 0);
    }
    // After the first start, the session waits in state 47 for the swap.
    EXPECT_EQ(s.GetTimerState(), 47);
    mcu_.ClearPosts();
    // Channel 3's acknowledgement posts nothing; channel 0's posts the second start, terminal 11
    // on channel 3 in channel 0's old mode 1, and the wait stays 47. Acknowledgement bodies of 63
    // and 69 bytes are both taken.
    RunRows(s, {
        {.name = "channel 3's acknowledgement posts nothing", .event = kStartAck, .conf_id = id, .channel = 3,
         .body = Bytes(63, 0), .precondition = [](CMcuSession& ss) { ss.SetTimerState(47); },
         .reports = {{.event = MCS_DISP_STARTMONITOR_ACK, .staged = Bytes{3}}},
         .check = [&](CMcuSession&) { EXPECT_EQ(mcu_.CountPosts(kStartReq), 0u); }},
        {.name = "channel 0's acknowledgement starts channel 3 with terminal 11", .event = kStartAck,
         .conf_id = id, .channel = 0, .body = Bytes(69, 0),
         .precondition = [](CMcuSession& ss) { ss.SetTimerState(47); },
         .reports = {{.event = MCS_DISP_STARTMONITOR_ACK, .staged = Bytes{0}}}, .check = [&](CMcuSession& ss) {
             ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kStartReq; }));
             const Bytes body = mcu_.Posts().back().Body();
             ASSERT_GE(body.size(), 15u);
             EXPECT_EQ(Slice(body, 6, 6), mt1);
             EXPECT_EQ(body[12], 1);
             EXPECT_EQ(body[13], 3);
             EXPECT_EQ(ss.GetTimerState(), 47);
         }},
        {.name = "channel 0 started: terminal 12 keeps its bytes", .event = kStarted, .conf_id = id, .channel = 0,
         .body = Started(mt2, 3, 0), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}},
         .check = [&](CMcuSession& ss) {
             // Each started notification uses up one swap record: after channel 0 starts, record 1
             // is empty and record 0 remains until channel 3 starts.
             const tagMonitorParam r = Record(ss, 0);
             EXPECT_EQ(r.m_byAux1, 0xB1);
             EXPECT_EQ(r.m_byAux2, 0xB2);
             EXPECT_TRUE(Zero(Move(ss, 1)));
             EXPECT_FALSE(Zero(Move(ss, 0)));
         }},
        {.name = "channel 3 started: terminal 11 keeps its bytes", .event = kStarted, .conf_id = id, .channel = 3,
         .body = Started(mt1, 1, 3), .reports = {{.event = MCS_DISP_STARTMONITOR_NOTIF}},
         .check = [&](CMcuSession& ss) {
             const tagMonitorParam r = Record(ss, 3);
             EXPECT_EQ(r.m_byAux1, 0xA1);
             EXPECT_EQ(r.m_byAux2, 0xA2);
             EXPECT_TRUE(Zero(Move(ss, 0)));
         }},
    });

    // A second swap refused by the MCU: both swap records go, the channels stay.
    s.SetTimerState(0);  // the second start's acknowledgement is not sent
    // The request fills swap record 0 straight away.
    ASSERT_EQ(s.SwitchMonitorReq(3), 0);
    EXPECT_FALSE(Zero(Move(s, 0)));
    // Saves channel 0's record to show the NACK does not touch it.
    const tagMonitorParam before = Record(s, 0);
    RunRows(s, {
        {.name = "start NACK ends the swap", .event = kStartNack, .conf_id = id, .channel = 0,
         .reports = {{.event = MCS_DISP_STARTMONITOR_NACK}}, .wait_after = 0, .check = [&](CMcuSession& ss) {
             EXPECT_TRUE(Zero(Move(ss, 0)));
             EXPECT_TRUE(Zero(Move(ss, 1)));
             EXPECT_EQ(Raw(Record(ss, 0)), Raw(before));
         }},
    });
}

}  // namespace
