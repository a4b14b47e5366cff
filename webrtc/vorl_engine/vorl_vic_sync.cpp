// Video channel: A/V sync against a bound voice channel.
#include "webrtc/vorl_engine/vorl_vic_sync.h"

#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {

// last_sync_time_ starts at construction, so the first Process is due about kSyncIntervalMs later.
VorlVieSyncModule::VorlVieSyncModule(VorlVic* video_channel)
    : data_cs_(CriticalSectionWrapper::CreateCriticalSection()), video_channel_(video_channel), voe_channel_id_(-1),
      voe_sync_interface_(nullptr), last_sync_time_(video_channel->clock()->TimeInMilliseconds()) {}

VorlVieSyncModule::~VorlVieSyncModule() = default;

int32_t VorlVieSyncModule::SyncTraceId() const {
    const int32_t id = video_channel_->channel_id();
    // A channel id of -1 is traced under 0xFFFF.
    return id == -1 ? 0xFFFF : id;
}

int VorlVieSyncModule::ConfigureSync(int voe_channel_id, VorlVoeVideoSync* voe_sync_interface) {
    CriticalSectionScoped lock(data_cs_.get());
    // Rejects a mismatched pairing or an id below -1. For example, (3, null), (-1, interface) and
    // (-2, null) all return -1, while (-1, null) unbinds.
    if ((voe_channel_id >= 0) != (voe_sync_interface != nullptr) || voe_channel_id < -1) return -1;
    // Rebinding the same pair keeps the current sync state and delays.
    if (voe_channel_id == voe_channel_id_ && voe_sync_interface == voe_sync_interface_) return 0;
    Trace::Add(kTraceStateInfo, kTraceVideo, SyncTraceId(), "AVS: Bind channel(v=%ld a=%ld a_old=%ld)",
               static_cast<long>(video_channel_->channel_id()), static_cast<long>(voe_channel_id),
               static_cast<long>(voe_channel_id_));
    if (voe_channel_id_ >= 0) {
        // The old pair's extra delays go with the binding.
        video_channel_->timing()->set_min_playout_delay(0);
        voe_sync_interface_->SetMinimumPlayoutDelay(voe_channel_id_, 0);
    }
    voe_channel_id_ = voe_channel_id;
    voe_sync_interface_ = voe_sync_interface;
    if (voe_channel_id < 0) {
        // A fresh StreamSynchronization is made for each new binding, and unbinding drops it.
        // Process checks voe_channel_id_ before using it.
        sync_.reset();
    } else {
        sync_.reset(new StreamSynchronization(voe_channel_id, video_channel_->channel_id()));
    }
    return 0;
}

int VorlVieSyncModule::VoiceChannel() { return voe_channel_id_; }

int VorlVieSyncModule::SetTargetBufferingDelay(int target_delay_ms) {
    CriticalSectionScoped lock(data_cs_.get());
    if (!voe_sync_interface_) {
        Trace::Add(kTraceInfo, kTraceVideo, SyncTraceId(), "voe_sync_interface_ NULL, can't set playout delay.");
        return -1;
    }
    // sync_ exists here because ConfigureSync pairs a non-null interface with a non-negative id
    // and a new StreamSynchronization.
    sync_->SetTargetBufferingDelay(target_delay_ms);
    voe_sync_interface_->SetInitialPlayoutDelay(voe_channel_id_, target_delay_ms);
    return 0;
}

void VorlVieSyncModule::ResetSyncDelay() {
    CriticalSectionScoped lock(data_cs_.get());
    if (sync_) sync_->ResetDelays();
}

int32_t VorlVieSyncModule::TimeUntilNextProcess() {
    // The result is negative when a pass is overdue. Example: last sync at 1000 and now 2300 gives
    // -300.
    return static_cast<int32_t>(kSyncIntervalMs - (video_channel_->clock()->TimeInMilliseconds() - last_sync_time_));
}

int32_t VorlVieSyncModule::Process() {
    // The channel's module stays while this is registered; read outside our lock so the
    // channel-then-sync lock order is never reversed.
    RtpRtcp* video_rtp_rtcp = video_channel_->rtp_rtcp();
    VCMTiming* timing = video_channel_->timing();
    const bool soft_limited = video_channel_->max_e2e_delay_policy() == kMaxDelayBalance;
    CriticalSectionScoped lock(data_cs_.get());
    // The schedule advances on every pass, bound or not, so an unbound module still runs only once
    // per interval.
    last_sync_time_ = video_channel_->clock()->TimeInMilliseconds();
    const int current_video_delay_ms = static_cast<int>(timing->TargetVideoDelay(kTraceDebug, soft_limited));
    if (voe_channel_id_ < 0) return 0;
    const int32_t id = SyncTraceId();
    Trace::Add(kTraceStateInfo, kTraceVideo, id, "AVS: Process for channel(v=%ld a=%ld)",
               static_cast<long>(video_channel_->channel_id()), static_cast<long>(voe_channel_id_));

    int jitter_buffer_delay_ms = 0;
    int playout_buffer_delay_ms = 0;
    if (voe_sync_interface_->GetDelayEstimate(voe_channel_id_, &jitter_buffer_delay_ms, &playout_buffer_delay_ms) !=
        0) {
        Trace::Add(kTraceStateInfo, kTraceVideo, id, "AVS: Audio GetDelayEstimate fail");
        return 0;
    }
    // The audio side's current delay is its jitter buffer delay plus its playout buffer delay.
    const int current_audio_delay_ms = jitter_buffer_delay_ms + playout_buffer_delay_ms;

    RtpRtcp* voice_rtp_rtcp = nullptr;
    if (voe_sync_interface_->GetRtpRtcp(voe_channel_id_, voice_rtp_rtcp) != 0 || !voice_rtp_rtcp) return 0;
    // The voice module goes with its channel, which the media layer may delete meanwhile
    // on another thread: the channel is kept until the round is over.
    VorlVocRef voice;
    if (!voe_sync_interface_->KeepModule(voe_channel_id_, voice_rtp_rtcp, &voice)) return 0;
    // Both streams' measurements must update and yield a relative delay. Otherwise the pass ends
    // without touching either delay.
    if (UpdateMeasurements(&video_measurement_, video_rtp_rtcp, id) != 0) return 0;
    if (UpdateMeasurements(&audio_measurement_, voice_rtp_rtcp, id) != 0) return 0;

    int relative_delay_ms = 0;
    if (!sync_->ComputeRelativeDelay(audio_measurement_, video_measurement_, &relative_delay_ms)) return 0;
    int target_audio_delay_ms = 0;
    // The target video delay enters ComputeDelays holding the current video delay, and comes back
    // as the new target.
    int target_video_delay_ms = current_video_delay_ms;
    if (!sync_->ComputeDelays(relative_delay_ms, current_audio_delay_ms, &target_audio_delay_ms,
                              &target_video_delay_ms)) {
        return 0;
    }
    Trace::Add(kTraceStateInfo, kTraceVideo, id, "AVS: Set delay current(v=%d a=%d) rel=%d target(v=%d a=%d)",
               current_video_delay_ms, current_audio_delay_ms, relative_delay_ms, target_video_delay_ms,
               target_audio_delay_ms);
    // An audio failure is only traced, and the video minimum delay is still applied.
    if (voe_sync_interface_->SetMinimumPlayoutDelay(voe_channel_id_, target_audio_delay_ms) == -1) {
        Trace::Add(kTraceStateInfo, kTraceVideo, id, "AVS: Audio SetMinimumPlayoutDelay fail");
    }
    timing->set_min_playout_delay(static_cast<uint32_t>(target_video_delay_ms));
    return 0;
}

}  // namespace webrtc
