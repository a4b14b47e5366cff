// The voice engine: every real-time audio channel of the process (ids 0..1023, lowest
// free first), one process thread for all of them, and the audio side of A/V sync as
// the video engine sees it.
#ifndef WEBRTC_VORL_ENGINE_VORL_VOE_H_
#define WEBRTC_VORL_ENGINE_VORL_VOE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "webrtc/vorl_engine/vorl_channel_uses.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class ProcessThread;
class RtpRtcp;
class VorlVoe;

// A voice channel kept from deletion while the reference lives.
typedef VorlChannelRef<VorlVoc> VorlVocRef;

// What A/V sync reads and sets of the voice channels. The video engine's threads call it
// while the media layer may delete a voice channel on another thread: each operation
// keeps the channel it looked up until it is done with it.
class VorlVoeVideoSync {
public:
    explicit VorlVoeVideoSync(VorlVoe* engine) : engine_(engine) {}
    static VorlVoeVideoSync* GetInterface(VorlVoe* engine);

    virtual int Release();
    virtual int GetPlayoutBufferSize(int channel, int& buffer_ms);
    virtual int SetMinimumPlayoutDelay(int channel, int delay_ms);
    virtual int SetInitialPlayoutDelay(int channel, int delay_ms);
    virtual int GetDelayEstimate(int channel, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms);
    // The module is the channel's and goes with it: a caller that reads it afterwards
    // keeps the channel with KeepModule first.
    virtual int GetRtpRtcp(int channel, RtpRtcp*& module);
    virtual ~VorlVoeVideoSync() {}

    // Keeps the voice channel whose module GetRtpRtcp gave from deletion while *kept
    // lives; false when that channel has gone meanwhile (the module must not be read).
    // An interface without an engine behind it answers for its own modules.
    bool KeepModule(int channel, const RtpRtcp* module, VorlVocRef* kept);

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
    // Waits, after the channel has left the map, until no reference to it is held.
    int DeleteChannel(int channel_id);
    // The channel stays the engine's; valid until DeleteChannel. For the owner that alone
    // deletes it; any other thread takes a reference with UseChannel.
    VorlVoc* ChannelPtr(int channel_id);
    // The channel with a reference DeleteChannel waits for; empty when unknown, traced as
    // ChannelPtr traces with `caller` as the lookup's name (no trace with null).
    VorlVocRef UseChannel(int channel_id, const char* caller = "ChannelPtr");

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
    VorlChannelUses voc_uses_;
    std::vector<bool> free_channel_ids_;
    int free_channel_ids_size_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VOE_H_
