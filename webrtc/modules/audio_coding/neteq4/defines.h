// Playout operations the decision logic answers with, the modes the previous output
// block was produced in, and the playout modes.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DEFINES_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DEFINES_H_

namespace webrtc {

enum Operations {
    kNormal = 0,
    kMerge = 1,
    kExpand = 2,
    kAccelerate = 3,
    kPreemptiveExpand = 4,
    kRfc3389Cng = 5,
    kRfc3389CngNoPacket = 6,
    kCodecInternalCng = 7,
    kDtmf = 8,
    kAlternativePlc = 9,
    kAlternativePlcIncreaseTimestamp = 10,
    kAudioRepetition = 11,
    kAudioRepetitionIncreaseTimestamp = 12,
    kUndefined = -1  // the caller resets
};

enum Modes {
    kModeNormal = 0,
    kModeExpand = 1,
    kModeMerge = 2,
    kModeAccelerateSuccess = 3,
    kModeAccelerateLowEnergy = 4,
    kModeAccelerateFail = 5,
    kModePreemptiveExpandSuccess = 6,
    kModePreemptiveExpandLowEnergy = 7,
    kModePreemptiveExpandFail = 8,
    kModeRfc3389Cng = 9,
    kModeCodecInternalCng = 10,
    kModeDtmf = 11,
    kModeError = 12,
    kModeUndefined = -1
};

enum NetEqPlayoutMode {
    kPlayoutOn = 0,
    kPlayoutOff = 1,
    kPlayoutFax = 2,
    kPlayoutStreaming = 3
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DEFINES_H_
