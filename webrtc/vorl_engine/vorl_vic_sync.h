// Audio/video synchronisation of one video channel: once a second, while a voice channel
// is bound, compares the sender clocks of both streams and sets extra playout delay on
// whichever side is ahead.
#ifndef WEBRTC_VORL_ENGINE_VORL_VIC_SYNC_H_
#define WEBRTC_VORL_ENGINE_VORL_VIC_SYNC_H_

#include <stdint.h>

#include <memory>

#include "webrtc/common/module.h"
#include "webrtc/video_engine/stream_synchronization.h"

namespace webrtc {

class CriticalSectionWrapper;
class VorlVic;
class VorlVoeVideoSync;

class VorlVieSyncModule : public Module {
public:
    static constexpr int32_t kSyncIntervalMs = 1000;

    // video_channel: the owner, not owned; its clock, timing and module outlive this.
    explicit VorlVieSyncModule(VorlVic* video_channel);
    ~VorlVieSyncModule() override;
    VorlVieSyncModule(const VorlVieSyncModule&) = delete;
    VorlVieSyncModule& operator=(const VorlVieSyncModule&) = delete;

    // A voice channel id >= 0 goes with an interface, -1 with none; other pairings: -1.
    int ConfigureSync(int voe_channel_id, VorlVoeVideoSync* voe_sync_interface);
    int VoiceChannel();
    int SetTargetBufferingDelay(int target_delay_ms);
    void ResetSyncDelay();

    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

private:
    int32_t SyncTraceId() const;

    std::unique_ptr<CriticalSectionWrapper> data_cs_;
    VorlVic* const video_channel_;
    int voe_channel_id_;
    VorlVoeVideoSync* voe_sync_interface_;
    int64_t last_sync_time_;
    std::unique_ptr<StreamSynchronization> sync_;
    StreamSynchronization::Measurements audio_measurement_;
    StreamSynchronization::Measurements video_measurement_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VIC_SYNC_H_
