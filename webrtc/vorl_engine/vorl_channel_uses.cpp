// Counted uses of engine channels and the wait of a deletion for them.
#include "webrtc/vorl_engine/vorl_channel_uses.h"

namespace webrtc {

void VorlChannelUses::Acquire(const void* channel) {
    std::lock_guard<std::mutex> hold(lock_);
    ++uses_[channel];
}

void VorlChannelUses::Release(const void* channel) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = uses_.find(channel);
    if (it == uses_.end()) return;
    if (--it->second > 0) return;
    uses_.erase(it);
    released_.notify_all();
}

void VorlChannelUses::WaitUnused(const void* channel) {
    std::unique_lock<std::mutex> hold(lock_);
    released_.wait(hold, [&] { return uses_.find(channel) == uses_.end(); });
}

}  // namespace webrtc
