// The voice engine: every real-time audio channel of the process (ids 0..1023, lowest
// free first), one process thread for all of them, and the audio side of A/V sync as
// the video engine sees it.
#ifndef WEBRTC_VORL_ENGINE_VORL_VOE_H_
#define WEBRTC_VORL_ENGINE_VORL_VOE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "webrtc/vorl_engine/vorl_voc.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class ProcessThread;
class RtpRtcp;
class VorlVoe;

// What A/V sync reads and sets of the voice channels.
class VorlVoeVideoSync {
public:
    explicit VorlVoeVideoSync(VorlVoe* engine) : engine_(engine) {}
    static VorlVoeVideoSync* GetInterface(VorlVoe* engine);

    virtual int Release();
    virtual int GetPlayoutBufferSize(int channel, int& buffer_ms);
    virtual int SetMinimumPlayoutDelay(int channel, int delay_ms);
    virtual int SetInitialPlayoutDelay(int channel, int delay_ms);
    virtual int GetDelayEstimate(int channel, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms);
    virtual int GetRtpRtcp(int channel, RtpRtcp*& module);
    virtual ~VorlVoeVideoSync() {}

protected:
    VorlVoe* engine_;
};

typedef std::map<int, VorlVoc*> VorlVocMap;

class VorlVoe : public VorlVoeVideoSync {
public:
    static constexpr int kVoiceEngineMaxNumChannels = 1024;
    static constexpr int kVoiceEngineMinMinPlayoutDelayMs = 0;
    static constexpr int kVoiceEngineMaxMinPlayoutDelayMs = 10000;

    // clock null: the real-time clock.  The process thread starts at once.
    explicit VorlVoe(int engine_id, Clock* clock = nullptr);
    ~VorlVoe() override;
    VorlVoe(const VorlVoe&) = delete;
    VorlVoe& operator=(const VorlVoe&) = delete;

    int CreateChannel(int* channel_id);
    int DeleteChannel(int channel_id);
    // The channel stays the engine's; valid until DeleteChannel.
    VorlVoc* ChannelPtr(int channel_id);

    int SetBweStatus(int channel_id, bool enable);
    int SetBweSendBitrate(int channel_id, uint32_t max_bps, uint32_t min_bps, uint32_t start_bps);
    int SetBweSendBitrate(int channel_id, uint32_t current_bps);
    int GetBweSendStatus(int channel_id, std::vector<VorlVocBweReceiver>& receivers);

    ProcessThread* process_thread() const { return module_process_thread_; }

private:
    int32_t TraceId() const { return (engine_id_ << 16) + 0xFFFF; }
    int FreeChannelId();
    void ReturnChannelId(int channel_id);
    // Under voc_critsect_; null without a trace.
    VorlVoc* FindLocked(int channel_id);

    ProcessThread* module_process_thread_;
    const int engine_id_;
    Clock* const clock_;
    std::unique_ptr<CriticalSectionWrapper> voc_critsect_;
    VorlVocMap voc_map_;
    std::vector<bool> free_channel_ids_;
    int free_channel_ids_size_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VOE_H_
