// The process-wide set of SSRCs in use, from which every RTP sender draws unique random
// SSRCs.  Kept by a use count: the first GetSSRCDatabase creates it, the last
// ReturnSSRCDatabase deletes it with every entry.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_SSRC_DATABASE_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_SSRC_DATABASE_H_

#include <stdint.h>

#include <map>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/static_instance.h"

namespace webrtc {

class RandomSource;

class SSRCDatabase {
public:
    static SSRCDatabase* GetSSRCDatabase();
    static void ReturnSSRCDatabase();
    static SSRCDatabase* StaticInstance(CountOperation count_operation);

    // A random SSRC that is neither 0 nor 0xFFFFFFFF nor in use; now in use.
    uint32_t CreateSSRC();
    // Enters a given SSRC (no duplicate check); 0.
    int32_t RegisterSSRC(const uint32_t ssrc);
    // Removes an SSRC; 0.
    int32_t ReturnSSRC(const uint32_t ssrc);
    // A random value that is neither 0 nor 0xFFFFFFFF.
    uint32_t GenerateRandom();

    // The generator SSRCs are drawn from; null restores the process generator.  The
    // generator must outlive its use.
    void SetRandomSource(RandomSource* random);

private:
    template <class T>
    friend T* GetStaticInstance(CountOperation count_operation);
    static SSRCDatabase* CreateInstance();

    SSRCDatabase();
    virtual ~SSRCDatabase();
    uint32_t DrawLocked();

    std::map<uint32_t, uint32_t> _ssrcMap;
    CriticalSectionWrapper* const _critSect;
    RandomSource* random_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_SSRC_DATABASE_H_
