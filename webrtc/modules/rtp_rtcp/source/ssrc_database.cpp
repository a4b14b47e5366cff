/*
 * Keeps one use-counted, process-wide SSRCDatabase: GetSSRCDatabase and ReturnSSRCDatabase go
 * through StaticInstance to GetStaticInstance, which reaches the private constructor through the
 * friend CreateInstance. Every public operation takes _critSect. CreateSSRC and GenerateRandom
 * both draw through DrawLocked, which expects that lock to be held. The keys of _ssrcMap are the
 * SSRCs in use, and every write here stores 0 as the mapped value.
 */
#include "webrtc/modules/rtp_rtcp/source/ssrc_database.h"

#include "webrtc/system_wrappers/interface/random.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() { return StaticInstance(kAddRef); }

void SSRCDatabase::ReturnSSRCDatabase() { StaticInstance(kRelease); }

SSRCDatabase* SSRCDatabase::StaticInstance(CountOperation count_operation) {
    return GetStaticInstance<SSRCDatabase>(count_operation);
}

SSRCDatabase* SSRCDatabase::CreateInstance() { return new SSRCDatabase(); }

SSRCDatabase::SSRCDatabase()
    : _critSect(CriticalSectionWrapper::CreateCriticalSection()), random_(RandomSource::GetProcessRandom()) {
    Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase() {
    delete _critSect;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "~SSRCDatabase");
}

void SSRCDatabase::SetRandomSource(RandomSource* random) {
    CriticalSectionScoped lock(_critSect);
    // A null argument restores the process generator instead of leaving random_ null, because
    // DrawLocked dereferences random_ without a check.
    random_ = random ? random : RandomSource::GetProcessRandom();
}

uint32_t SSRCDatabase::DrawLocked() {
    uint32_t value;
    // Redraws until the value is neither 0 nor 0xFFFFFFFF; the caller holds _critSect, which also
    // guards random_.
    do {
        value = random_->Rand32();
    } while (value == 0 || value == 0xFFFFFFFF);
    return value;
}

uint32_t SSRCDatabase::CreateSSRC() {
    CriticalSectionScoped lock(_critSect);
    uint32_t ssrc;
    // Redraws whenever the value collides with an SSRC already in _ssrcMap, so the returned SSRC
    // is unique among those in use.
    do {
        ssrc = DrawLocked();
    } while (_ssrcMap.count(ssrc) != 0);
    _ssrcMap[ssrc] = 0;
    return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(const uint32_t ssrc) {
    CriticalSectionScoped lock(_critSect);
    // operator[] on an existing key only rewrites 0, so registering twice leaves one entry, and a
    // single ReturnSSRC removes it.
    _ssrcMap[ssrc] = 0;
    return 0;
}

int32_t SSRCDatabase::ReturnSSRC(const uint32_t ssrc) {
    CriticalSectionScoped lock(_critSect);
    // Erasing an absent SSRC does nothing, and the result is still 0.
    _ssrcMap.erase(ssrc);
    return 0;
}

uint32_t SSRCDatabase::GenerateRandom() {
    CriticalSectionScoped lock(_critSect);
    return DrawLocked();
}

}  // namespace webrtc
