// Records and enumerations that the engine's modules pass between each other: trace
// levels and modules, frame types, audio and video codec descriptions, XR VoIP metrics.
#ifndef WEBRTC_COMMON_COMMON_TYPES_H_
#define WEBRTC_COMMON_COMMON_TYPES_H_

#include <stdint.h>

namespace webrtc {

enum TraceLevel {
    kTraceNone = 0x0000,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceDefault = 0x00ff,
    kTraceModuleCall = 0x0020,
    kTraceHealthInfo = 0x0040,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,
    kTraceTerseInfo = 0x2000,
    kTraceAll = 0xffff
};

enum TraceModule {
    kTraceUndefined = 0,
    kTraceVoice = 1,
    kTraceVideo = 2,
    kTraceUtility = 3,
    kTraceRtpRtcp = 4,
    kTraceTransport = 5,
    kTraceSrtp = 6,
    kTraceAudioCoding = 7,
    kTraceAudioMixerServer = 8,
    kTraceAudioMixerClient = 9,
    kTraceFile = 10,
    kTraceAudioProcessing = 11,
    kTraceVideoCoding = 16,
    kTraceVideoMixer = 17,
    kTraceAudioDevice = 18,
    kTraceVideoRenderer = 20,
    kTraceVideoCapture = 21,
    kTraceVideoPreocessing = 22,
    // Lines of this module are queued as given, without the trace prefix.
    kTraceExternalMOdule = 23
};

// Receives every formatted trace line on the trace's writer thread.
class TraceCallback {
public:
    // message: the whole line, terminated, without a newline; length counts the
    // terminating byte.
    virtual void Print(TraceLevel level, const char* message, int length) = 0;

    virtual ~TraceCallback() {}
};

enum FrameType {
    kFrameEmpty = 0,
    kAudioFrameSpeech = 1,
    kAudioFrameCN = 2,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4,
    kVideoFrameGolden = 5,
    kVideoFrameAltRef = 6,
    kAudioFrameNonSpeech = 7
};

// Entries of an RTP header's CSRC list.
const int kRtpCsrcSize = 15;
// Size of the payload-name fields, terminating byte included.
const int kPayloadNameSize = 32;

// An audio codec description.
struct CodecInst {
    int pltype;                     // payload type
    char plname[kPayloadNameSize];  // payload name
    int plfreq;                     // sampling frequency, Hz
    int pacsize;                    // samples per packet
    int channels;
    int rate;                       // bits per second
    int pacms;                      // packetization time, ms
};

enum VideoCodecType {
    kVideoCodecVP8 = 0,
    kVideoCodecI420 = 1,
    kVideoCodecRED = 2,
    kVideoCodecULPFEC = 3,
    kVideoCodecGeneric = 4,
    kVideoCodecH264 = 5,
    kVideoCodecH265 = 6,
    kVideoCodecUnknown = 7
};

enum VideoCodecMode { kRealtimeVideo = 0, kScreensharing = 1 };

// Codec-specific settings of a video codec description.
struct VideoCodecVP8 {
    unsigned char numberOfTemporalLayers;
    bool denoisingOn;
    bool errorConcealmentOn;
    bool frameDroppingOn;
    int keyFrameInterval;
};

struct VideoCodecH264 {
    int packetizationMode;  // H264PacketizationMode
    int keyFrameInterval;
};

union VideoCodecUnion {
    VideoCodecVP8 VP8;
    VideoCodecH264 H264;
};

// One simulcast layer.
struct SimulcastStream {
    unsigned short width;
    unsigned short height;
    unsigned char numberOfTemporalLayers;
    unsigned int maxBitrate;  // kbit/s
    unsigned int targetBitrate;
    unsigned int minBitrate;
    unsigned int qpMax;
};

const int kMaxSimulcastStreams = 4;

// A video codec description.  Callers clear it whole (memset) before filling it.
struct VideoCodec {
    VideoCodecType codecType;
    char plName[kPayloadNameSize];
    unsigned char plType;
    unsigned short width;
    unsigned short height;
    unsigned int startBitrate;  // kbit/s
    unsigned int maxBitrate;
    unsigned int minBitrate;
    unsigned char maxFramerate;
    VideoCodecUnion codecSpecific;
    unsigned int qpMax;
    unsigned char numberOfSimulcastStreams;
    SimulcastStream simulcastStream[kMaxSimulcastStreams];
    VideoCodecMode mode;
    void* extra_options;
};

// The VoIP metrics report block of RTCP XR (RFC 3611).
struct RTCPVoIPMetric {
    uint8_t lossRate;
    uint8_t discardRate;
    uint8_t burstDensity;
    uint8_t gapDensity;
    uint16_t burstDuration;
    uint16_t gapDuration;
    uint16_t roundTripDelay;
    uint16_t endSystemDelay;
    uint8_t signalLevel;
    uint8_t noiseLevel;
    uint8_t RERL;
    uint8_t Gmin;
    uint8_t Rfactor;
    uint8_t extRfactor;
    uint8_t MOSLQ;
    uint8_t MOSCQ;
    uint8_t RXconfig;
    uint16_t JBnominal;
    uint16_t JBmax;
    uint16_t JBabsMax;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_COMMON_TYPES_H_
