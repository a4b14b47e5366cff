// The video engine: hands out video channel ids, owns every channel with its group of
// bandwidth-estimation companions, runs the module thread the channels work on and an
// engine thread for the 5-second BWE status round, and binds video channels to voice
// channels for A/V sync.
#ifndef WEBRTC_VORL_ENGINE_VORL_VIE_H_
#define WEBRTC_VORL_ENGINE_VORL_VIE_H_

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "webrtc/common/module.h"
#include "webrtc/vorl_engine/include/vorl_engine_records.h"
#include "webrtc/vorl_engine/vorl_channel_uses.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class ProcessThread;
class VorlVic;
class VorlVig;
class VorlVoe;
class VorlVoeVideoSync;

typedef std::map<int, VorlVic*> VorlVicMap;
// A video channel kept from deletion while the reference lives.
typedef VorlChannelRef<VorlVic> VorlVicRef;
typedef std::list<VorlVig*> VorlVigList;
typedef std::map<int, std::vector<VorlVicBweReceiver>> VorlVicBweMap;

class VorlVie : public Module {
public:
    static constexpr int kViEChannelIdBase = 0;
    static constexpr int kViEMaxNumberOfChannels = 2048;
    static constexpr int64_t kBweCheckIntervalMs = 5000;

    // Both threads start at once.  clock null: the real-time clock; an injected one (which
    // must outlive the engine) times the channels, the BWE round and both threads.
    explicit VorlVie(int engine_id, Clock* clock = nullptr);
    ~VorlVie() override;
    VorlVie(const VorlVie&) = delete;
    VorlVie& operator=(const VorlVie&) = delete;

    int CreateChannel(int* channel_id);
    // The new channel joins original_channel's group; sender is not used.
    int CreateChannel(int* channel_id, int original_channel, bool sender);
    // Waits, after the channel has left the map, until no reference to it is held.
    int DeleteChannel(int channel_id);
    // The channel stays the engine's; valid until DeleteChannel. For the owner that alone
    // deletes it; any other thread takes a reference with UseChannel.
    VorlVic* ChannelPtr(int channel_id);
    // The channel with a reference DeleteChannel waits for; empty, traced as ChannelPtr
    // traces, when unknown.
    VorlVicRef UseChannel(int channel_id);

    int SetBweStatus(int channel_id, bool enable);
    int SetBweSendBitrate(int channel_id, uint32_t max_bps, uint32_t min_bps, uint32_t start_bps);
    int SetBweSendBitrate(int channel_id, uint32_t current_bps);
    // The receivers of the last BWE round (appended) and its revision; -1 when the round
    // had nothing for the channel.
    int GetBweSendStatus(int channel_id, std::vector<VorlVicBweReceiver>& receivers, uint32_t& revision);

    int SetVoiceEngine(VorlVoe* voice_engine);
    int ConnectVoiceChannel(int channel_id, int audio_channel_id);
    int DisconnectVoiceChannel(int channel_id);
    VorlVoe* GetVoiceEngine();

    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;
    // The steps of one BWE round.
    int ProcessBweSendStatus();
    int CollectBweSendStatus();
    int GroupBweSendStatusByCname();
    int IncrementBweSendStatus();
    int DumpBweSendStatus();

    ProcessThread* module_process_thread() const { return module_process_thread_; }
    // The group holding the channel, or null; for tests.
    VorlVig* GroupOf(int channel_id);

private:
    int32_t TraceId() const { return (engine_id_ << 16) + 0xFFFF; }
    int32_t ChannelTraceId(int channel_id) const {
        return (engine_id_ << 16) + (channel_id == -1 ? 0xFFFF : channel_id);
    }
    int CreateChannelIn(int* channel_id, VorlVig* group);
    VorlVig* FindGroup(int channel_id);
    int FreeChannelId();
    void ReturnChannelId(int channel_id);
    VorlVic* FindLocked(int channel_id, const char* caller);

    ProcessThread* module_process_thread_;
    ProcessThread* engine_process_thread_;
    const int engine_id_;
    std::unique_ptr<CriticalSectionWrapper> critsect_;
    Clock* const clock_;
    VorlVicMap vic_map_;
    VorlChannelUses vic_uses_;
    std::vector<bool> free_channel_ids_;
    int free_channel_ids_size_;
    VorlVoeVideoSync* voice_sync_interface_;
    VorlVoe* voice_engine_;
    VorlVigList vig_list_;
    int64_t bwe_check_ms_;
    VorlVicBweMap bwe_vic_map_;
    uint32_t bwe_revision_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VIE_H_
