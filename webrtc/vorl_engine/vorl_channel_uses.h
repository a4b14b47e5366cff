// Uses of an engine's channels by threads that looked them up: a channel being deleted
// waits until every such use has ended, so that a looked-up channel stays valid for as
// long as its reference is held, whatever other thread deletes it meanwhile.
#ifndef WEBRTC_VORL_ENGINE_VORL_CHANNEL_USES_H_
#define WEBRTC_VORL_ENGINE_VORL_CHANNEL_USES_H_

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace webrtc {

class VorlChannelUses {
public:
    // For a channel the caller has just found in its engine's map, under the engine lock.
    void Acquire(const void* channel);
    void Release(const void* channel);
    // Once the channel has left the map (no new use can begin): returns when the last use
    // has ended. The caller holds no engine or channel lock, and no reference of its own.
    void WaitUnused(const void* channel);

private:
    std::mutex lock_;  // a leaf: nothing else is taken while it is held
    std::condition_variable released_;
    std::unordered_map<const void*, int> uses_;
};

// One use of a channel; empty when the lookup found none. Movable, not copyable.
template <class Channel>
class VorlChannelRef {
public:
    VorlChannelRef() = default;
    VorlChannelRef(Channel* channel, VorlChannelUses* uses) : channel_(channel), uses_(uses) {}
    VorlChannelRef(VorlChannelRef&& other) noexcept : channel_(other.channel_), uses_(other.uses_) {
        other.channel_ = nullptr;
        other.uses_ = nullptr;
    }
    VorlChannelRef& operator=(VorlChannelRef&& other) noexcept {
        if (this != &other) {
            reset();
            channel_ = other.channel_;
            uses_ = other.uses_;
            other.channel_ = nullptr;
            other.uses_ = nullptr;
        }
        return *this;
    }
    VorlChannelRef(const VorlChannelRef&) = delete;
    VorlChannelRef& operator=(const VorlChannelRef&) = delete;
    ~VorlChannelRef() { reset(); }

    void reset() {
        if (channel_ && uses_) uses_->Release(channel_);
        channel_ = nullptr;
        uses_ = nullptr;
    }
    Channel* get() const { return channel_; }
    Channel* operator->() const { return channel_; }
    explicit operator bool() const { return channel_ != nullptr; }

private:
    Channel* channel_ = nullptr;
    VorlChannelUses* uses_ = nullptr;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_CHANNEL_USES_H_
