// Video channel group and its two helpers.
#include "webrtc/vorl_engine/vorl_vig.h"

#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/video_engine/call_stats.h"
#include "webrtc/video_engine/vie_remb.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace webrtc {

// Creates the inner estimator with the group's REMB combiner as its observer, so its estimates go
// to that combiner. It registers the inner estimator, not the wrapper, with the module thread, so
// the thread's periodic calls reach the real estimator directly.
WrappingBitrateEstimator::WrappingBitrateEstimator(int engine_id, int group_id, RemoteBitrateObserver* observer,
                                                   Clock* clock, ProcessThread* process_thread)
    : process_thread_(process_thread),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      rbe_(RemoteBitrateEstimatorFactory().Create(engine_id, group_id, observer, clock)) {
    process_thread_->RegisterModule(rbe_.get());
}

// Deregistering first stops the module thread from calling the inner estimator once it is gone.
// The estimator is then freed before the lock it was used under.
WrappingBitrateEstimator::~WrappingBitrateEstimator() {
    process_thread_->DeRegisterModule(rbe_.get());
    rbe_.reset();
    crit_sect_.reset();
}

// Every forwarding call takes the same lock. Module-thread RTT updates and estimate reads are
// therefore serialized with packet and RTCP input from other threads.
void WrappingBitrateEstimator::OnRttUpdate(uint32_t rtt) {
    CriticalSectionScoped lock(crit_sect_.get());
    rbe_->OnRttUpdate(rtt);
}

void WrappingBitrateEstimator::IncomingRtcp(uint32_t ssrc, uint32_t ntp_secs, uint32_t ntp_frac,
                                            uint32_t rtp_timestamp) {
    CriticalSectionScoped lock(crit_sect_.get());
    rbe_->IncomingRtcp(ssrc, ntp_secs, ntp_frac, rtp_timestamp);
}

void WrappingBitrateEstimator::IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) {
    CriticalSectionScoped lock(crit_sect_.get());
    rbe_->IncomingPacket(arrival_time_ms, payload_size, header);
}

void WrappingBitrateEstimator::RemoveStream(uint32_t ssrc) {
    CriticalSectionScoped lock(crit_sect_.get());
    rbe_->RemoveStream(ssrc);
}

// Locks even though the method is const. The lock object is reached through a unique_ptr, so
// constness does not stop it being taken.
bool WrappingBitrateEstimator::LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const {
    CriticalSectionScoped lock(crit_sect_.get());
    return rbe_->LatestEstimate(ssrcs, bitrate_bps);
}

VorlEncoderStateFeedback::VorlEncoderStateFeedback() : crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

VorlEncoderStateFeedback::~VorlEncoderStateFeedback() = default;

// Each observer method only traces, under the object's own lock; the arguments are ignored.
void VorlEncoderStateFeedback::OnReceivedIntraFrameRequest(uint32_t) {
    CriticalSectionScoped lock(crit_.get());
    Trace::Add(kTraceDebug, kTraceVideo, 0, "OnReceivedIntraFrameRequest");
}

void VorlEncoderStateFeedback::OnReceivedSLI(uint32_t, uint8_t) {
    CriticalSectionScoped lock(crit_.get());
    Trace::Add(kTraceDebug, kTraceVideo, 0, "OnReceivedSLI");
}

void VorlEncoderStateFeedback::OnReceivedRPSI(uint32_t, uint64_t) {
    CriticalSectionScoped lock(crit_.get());
    Trace::Add(kTraceDebug, kTraceVideo, 0, "OnReceivedRPSI");
}

void VorlEncoderStateFeedback::OnLocalSsrcChanged(uint32_t, uint32_t) {
    CriticalSectionScoped lock(crit_.get());
    Trace::Add(kTraceDebug, kTraceVideo, 0, "OnLocalSsrcChanged");
}

// The members are built in declaration order, which puts remb_ before remote_bitrate_estimator_.
// That order matters because the estimator is handed remb_.get() as its observer.
VorlVig::VorlVig(int engine_id, int group_id, ProcessThread* process_thread, Clock* clock)
    : engine_id_(engine_id), group_id_(group_id), remb_(new VieRemb(engine_id, group_id, clock)),
      bitrate_controller_(BitrateController::CreateBitrateController(engine_id, group_id, clock)),
      call_stats_(new CallStats(clock)),
      remote_bitrate_estimator_(
          new WrappingBitrateEstimator(engine_id, group_id, remb_.get(), clock, process_thread)),
      encoder_state_feedback_(new VorlEncoderStateFeedback), process_thread_(process_thread) {
    // Call statistics pass each RTT update to the wrapper's OnRttUpdate, which forwards it under
    // the lock. Registering the two modules hands their periodic work to the module thread.
    call_stats_->RegisterStatsObserver(remote_bitrate_estimator_.get());
    process_thread_->RegisterModule(call_stats_.get());
    process_thread_->RegisterModule(bitrate_controller_.get());
}

// Unhooks the observer and both modules before anything is freed, so neither the module thread nor
// the statistics can reach a destroyed object. remb_ goes last because the estimator freed before
// it holds a pointer to it.
VorlVig::~VorlVig() {
    call_stats_->DeregisterStatsObserver(remote_bitrate_estimator_.get());
    process_thread_->DeRegisterModule(call_stats_.get());
    process_thread_->DeRegisterModule(bitrate_controller_.get());
    encoder_state_feedback_.reset();
    remote_bitrate_estimator_.reset();
    call_stats_.reset();
    bitrate_controller_.reset();
    remb_.reset();
}

void VorlVig::AddChannel(int channel_id) { channels_.insert(channel_id); }

// The SSRC is removed from the estimator even when the channel id was not in the set.
void VorlVig::RemoveChannel(int channel_id, uint32_t ssrc) {
    channels_.erase(channel_id);
    remote_bitrate_estimator_->RemoveStream(ssrc);
}

bool VorlVig::HasChannel(int channel_id) const { return channels_.count(channel_id) != 0; }

// True once the last channel has been removed; a new group starts out empty too.
bool VorlVig::Empty() const { return channels_.empty(); }

// These four only forward to the channel; the group adds no state or checks of its own.
int32_t VorlVig::SetChannelBweStatus(VorlVic* channel, bool enable) { return channel->SetBweStatus(enable); }

int32_t VorlVig::SetChannelBweSendBitrate(VorlVic* channel, uint32_t max_bps, uint32_t min_bps,
                                          uint32_t start_bps) {
    return channel->SetBweSendBitrate(max_bps, min_bps, start_bps);
}

int32_t VorlVig::SetChannelBweSendBitrate(VorlVic* channel, uint32_t current_bps) {
    return channel->SetBweSendBitrate(current_bps);
}

int32_t VorlVig::GetChannelBweSendStatus(VorlVic* channel, std::vector<VorlVicBweReceiver>& receivers) {
    return channel->GetBweSendStatus(receivers);
}

}  // namespace webrtc
