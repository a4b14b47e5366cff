// Whole instances for the core's tests: the library started in a log directory of the
// test's own, small media-stage and packetizer implementations registered from test
// code (scripted results, counted calls), and a rig that binds an instance's channels to
// loopback UDP sockets.
#ifndef TESTS_SOURCE_CORE_CORE_TEST_ENV_H
#define TESTS_SOURCE_CORE_CORE_TEST_ENV_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "source/core/vorl_entry.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/transport/vorl_transport.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace coretest {

// The operations a test layer counts and can be told to fail (the stream-parameter
// ones of either layer kind share their names).
enum Op {
    kStartSend, kStopSend, kResetSend, kStartRecv, kStopRecv, kResetRecv,
    kSetNack, kSetSendPtype, kSetRed, kSetRedCount, kSetSendMtu,
    kSetSourceid, kGetSourceid, kGetRemoteSourceid, kSetRtx, kGetSendPtype, kGetRecvPtype,
    kEnableSendBwe, kSetSendBweBitrate, kGetSendBweStatus, kEnableRecvBwe, kEnableSendCrypt, kGetSendCryptCfg,
    kSetAntijitVer, kSetRecvMaxdelay, kSetRecvAvsync, kSetSyncCfg,
    kProcessSendTimers, kGetSendReceivers, kSetCsumStatus, kEnableRecvCrypt, kGetRecvCryptCfg, kSetSendFec,
    kEnableSendFec, kGetSendFecState, kGetRecvFecState, kGetRecvNetworkStatus, kGetRemoteAvsyncId,
    kRequestKeyframe, kSetKeyframeRequestCb,
    kOpCount
};

// What one test implementation does; shared by all layers it makes.
struct LayerScript {
    std::atomic<s32> create_result{VORL_OK};
    std::atomic<s32> result[kOpCount]{};
    std::atomic<int> calls[kOpCount]{};
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<unsigned long> destroyed_on{0}; // SDL_ThreadID of the last destruction
    // Runs inside every counted operation (with the layer's own lock held).
    std::function<void(Op)> on_op;
    void Reset();
};

LayerScript& MediaScript();
LayerScript& PacketizerScript();

// A frame a test media stage hands out when asked for a due one.
struct DueFrame {
    std::string payload;
    u16 width = 0;
    u16 height = 0;
    BOOL32 high_profile = FALSE;
};

// The state of one test media stage.
struct StageState {
    std::mutex lock;
    std::deque<DueFrame> due;
    std::vector<std::string> received; // packets from the packetizer
    bool frames_from_packets = false;  // every received packet becomes a due frame
    std::atomic<int> app_recv_calls{0};
    BOOL32 nack = FALSE;
    std::function<void()> on_app_recv;  // runs in each call of the pace task
    // What the stream-parameter operations were handed last.
    u32 ptype = 0;
    u32 nc_ptype = 0;
    s32 pacms = -1;
    BOOL32 red = FALSE;
    u32 red_ptype = 0;
    u32 red_count = 0;
    u16 mtu = 0;
    u32 antijit_ver = 0;
    u32 maxdelay[3] = {}; // policy, soft limit, hard limit
    vorl_media_t* avsync_video = nullptr; // the last lip-sync binding asked of this stage
    vorl_media_t* avsync_audio = nullptr;
    s32 sync_type = -1;
};
StageState* StageOf(vorl_media_t* media);

// The state of one test packetizer.
struct PacketizerState {
    BOOL32 rtx = FALSE;
    std::string avsync_id;
    s32 rtcp_status = -1;
    BOOL32 recv_fec = FALSE;
    // What the stream-parameter operations were handed last, and what they answer.
    std::string sourceid;
    std::string remote_sourceid = "peer";
    std::string rtx_ssrc;
    s32 rtx_len = -1;
    u32 rtx_ptype = 99;
    u32 send_ptype = 0;
    u32 send_nc_ptype = 0;
    u32 recv_ptype = 111; // answered by get_recv_ptype, with recv_nc_ptype
    u32 recv_nc_ptype = 13;
    vorl_pkt_bwe_cfg_t bwe{};
    u32 bwe_bitrate = 0;
    BOOL32 crypt = FALSE;
    vorl_crypt_channel_cfg_t* crypt_cfg = nullptr;
    BOOL32 recv_crypt = FALSE;
    // Rate, FEC, key frames and status.
    std::vector<u64> send_timers;                // now_ms of each timer run
    std::vector<vorl_send_receiver_t> receivers; // answered by get_send_receivers
    s32 sync_type = -1;
    BOOL32 csum = FALSE;
    vorl_alfec_param_t fec{};
    BOOL32 send_fec = FALSE;
    u32 fec_receivers = 2; // receivers the send FEC state reports
    vorl_network_status_t network{3, 40, 5, 1200, 80, 1};
    std::string remote_avsync_id;       // answered by get_remote_avsync_id
    s32 remote_avsync_result = VORL_OK; // and its result when the id is empty
    vorl_keyframe_request_cb kf_cb = nullptr;
};
PacketizerState* PacketizerOf(vorl_packetizer_t* packetizer);

// Every call count of both test layer kinds (media first).
using Counts = std::array<int, 2 * kOpCount>;
Counts AllCounts();

// A crypt configuration the packetizer accepts (H.235, static key), with key buffers
// for reading it back; each call resets it.
vorl_crypt_channel_cfg_t* AnyCryptCfg();

// Registers the test media and packetizer implementations (once per process).
void RegisterTestLayers();

// Starts the library with its log in a directory of the process's own.
void StartLibrary();

// A media type that the test implementations refuse.
constexpr u32 kRefusedType = 99;

// An instance looked up for the test, released at the end.
class EntryRef {
public:
    explicit EntryRef(VORL_HANDLE handle) : entry_(get_entry_by_handle(handle)) {}
    ~EntryRef() { put_entry(entry_); }
    EntryRef(const EntryRef&) = delete;
    EntryRef& operator=(const EntryRef&) = delete;
    vorl_entry_t* operator->() const { return entry_; }
    vorl_entry_t* get() const { return entry_; }

private:
    vorl_entry_t* entry_;
};

// True once the layer's reference count is `value` (bounded wait): a pace task holds a
// stage of its table for the moment it serves it.
template <typename Layer>
bool RefSettles(Layer* layer, s32 value) {
    return testsupport::WaitUntil([&] { return vorl_atomic_read(&layer->instance.ref) == value; });
}

// A test with the library started and both layer scripts reset; the instances made with
// Create are destroyed at its end.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    VORL_HANDLE Create(u32 send_type, u32 recv_type);
    std::vector<VORL_HANDLE> handles_;
};

// One exported call and its results on an instance with only a send half and on one
// with only a receive half.
struct HalfRow {
    const char* name;
    std::function<s32(VORL_HANDLE)> call;
    s32 send_only;
    s32 recv_only;
};
// Runs every row on both instances and on a handle whose instance is gone (VORL_EPARAM);
// a call refused for a missing half reaches no layer of the other one.
void ExpectResultsPerHalf(const std::vector<HalfRow>& rows, VORL_HANDLE sender, VORL_HANDLE receiver);

// Calls `fn` with the instance's writer lock held.
void WithWriterLock(vorl_entry_t* entry, const std::function<void()>& fn);

// A frame callback that records the payloads and sizes it sees; `also` runs inside it.
struct FrameSink {
    std::mutex lock;
    std::vector<std::string> payloads;
    std::vector<vorl_frame_video_param_t> video;
    std::function<void(vorl_frame_t*)> also;
    size_t count();
    std::vector<std::string> Payloads();
    static s32 Callback(vorl_frame_t* frame, void* context);
};
// Installs the sink as the instance's frame callback.
void SetFrameSink(VORL_HANDLE handle, FrameSink* sink);

// An instance whose four channels are bound to loopback UDP sockets of their own: the
// receive data channel takes datagrams from `peer`, the send channels send to `out`.
class ChainRig {
public:
    ChainRig(u32 send_type, u32 recv_type);
    ~ChainRig();
    VORL_HANDLE handle() const { return handle_; }
    vorl_entry_t* entry() const { return entry_.get(); }
    // The local address of channel `id`.
    const vorl_netaddr_t& local(s32 id) const { return locals_[id - 1]; }
    nettest::Sender peer;
    nettest::Listener out;

private:
    void Bind(s32 id);
    VORL_HANDLE handle_;
    EntryRef entry_;
    vorl_netaddr_t locals_[4]{};
};

// A loopback address with a port that is free now.
vorl_netaddr_t FreeLoopback(int family = AF_INET);
// True when a plain socket (without address reuse) can bind the address: nothing of the
// library holds the port any more.
bool PortIsFree(const vorl_netaddr_t& addr);
// True while the adapter has a keepalive installed.
bool KeepaliveInstalled(vorl_nadp_t* adapter);
// The reference count of an instance.
s32 RefOf(vorl_entry_t* entry);

// A packet of the instance's pool holding `payload` in the window of `layer` (the
// transport window for the receive side, the packetizer or media window for the send
// side), with one reference.
vorl_pkt_t* PacketFor(vorl_entry_t* entry, const std::string& payload, vorl_pkt_layer_info_t vorl_pkt_t::*layer);
std::string PayloadOf(const vorl_pkt_t* packet, vorl_pkt_layer_info_t vorl_pkt_t::*layer);

}  // namespace coretest

#endif
