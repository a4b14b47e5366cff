// Monitor-stream reception: the process-wide table of frame callback slots and its lock,
// and the receiver wrapper that holds one slot and one receiver of the media library.
//
// The media library is not a link dependency: its receiver factories are bound by name at
// the first call.  Without it every wrapper stays empty and answers 16002.
#ifndef CONTROL_ADAPTER_RTPRCV_H
#define CONTROL_ADAPTER_RTPRCV_H

#include <atomic>
#include <mutex>

#include "control/adapter/commondata.h"

constexpr int kCbInfoSlots = 256;
constexpr u16 kVorlaneRcvNoReceiver = 16002;  // no media receiver, or no free slot
constexpr u16 kMonitorPortFirst = 10000, kMonitorPortLimit = 15000;

// Slot i belongs to the receiver whose context is i; free while its callback is null.
// g_lock guards every claim, release and frame delivery.
PELMO_EXPORT extern TCbInfo g_aCbInfo[kCbInfoSlots];
PELMO_EXPORT extern std::mutex g_lock;

// A frame as the wrapper hands it on (natural alignment).
struct TFrameInfo {
    u8 m_byMediaType;
    u8* m_pData;
    u32 m_dwPreBufSize;
    u32 m_dwDataSize;
    u8 m_byFrameRate;
    u32 m_dwFrameID;
    u32 m_dwTimeStamp;
    u32 m_dwSSRC;
    union {
        struct {
            u32 m_bKeyFrame;
            u16 m_wVideoWidth;
            u16 m_wVideoHeight;
            u32 m_bHighProfile;
        } m_tVideo;
        struct {
            u8 m_byAudioMode;
        } m_tAudio;
    };
};

// Called on a media thread with g_lock held: it must not create or destroy a receiver.
using PVorlaneFrameCb = void (*)(TFrameInfo* ptFrame, u32 dwContext);

struct tagVorLaneParam {
    PVorlaneFrameCb m_pfCallBack;
    u64 m_dwContext;
    u32 m_dwMaxFrameSize;
};

// Local addresses of a receiver: IPv4 addresses as the receiver takes them (network
// order), ports in host order.
#pragma pack(push, 1)
struct TLocalRtpParam {
    u32 m_dwRtpIp;
    u16 m_wRtpPort;
    u16 m_wPad1;
    u32 m_dwRtcpIp;
    u16 m_wRtcpPort;
    u16 m_wPad2;
    u32 m_dwRtcpBackIp;
    u16 m_wRtcpBackPort;
    u16 m_wPad3;
};
#pragma pack(pop)
static_assert(sizeof(TLocalRtpParam) == 24);

class CZavMediaRcv;
struct tagFrameHdr;

class PELMO_EXPORT CVorlaneRcv {
public:
    CVorlaneRcv() = default;
    // Frees the callback slot under g_lock, then gives the media receiver back: once the
    // slot is clear no frame of this receiver reaches a callback.
    ~CVorlaneRcv();
    CVorlaneRcv(const CVorlaneRcv&) = delete;
    CVorlaneRcv& operator=(const CVorlaneRcv&) = delete;

    // Library start and stop: the slot table starts and ends empty.  The lock is a plain
    // object that lives as long as the library, so a stop without a start releases nothing.
    static void Init();
    static void Quit();

    // A slot, then a media receiver created with FrameCBProc and the slot as context.
    // 16002 without a free slot or without the media library; a receiver that refuses
    // creation is given back and its code returned.
    u16 Create(const tagVorLaneParam& tParam);
    // Ports not both 0: set once.  Both 0: a search from s_wCurPort (10000..14999).
    u16 SetNetParam(const TLocalRtpParam& tParam);
    u16 RemoveNetParam();
    u16 SetActivePT(u8 byRmtActivePT, u8 byRealPT);
    u16 SetDecryptKey(const char* pszKey, u16 wKeyLen, u8 byMode);
    u16 StartRcv();  // 0 when already started
    u16 StopRcv();
    u16 SetRsFlag(int bOn);
    u16 GetNetParam(TLocalRtpParam& tOut);

    bool HasReceiver() const { return m_pcMediaRcv != nullptr; }
    int Slot() const { return m_nSlot; }

    // The media receiver's frame callback: the frame into a TFrameInfo, then the slot's
    // callback under g_lock.
    static void FrameCBProc(tagFrameHdr* ptFrameHdr, uintptr_t dwSlot);

    static std::atomic<u16> s_wCurPort;

    CZavMediaRcv* m_pcMediaRcv = nullptr;
    int m_nSlot = -1;

private:
    u16 TrySet(u32 dwRtpIp, u16 wRtpPort, u32 dwRtcpIp, u16 wRtcpPort, u32 dwBackIp, u16 wBackPort);
};

// Whether the media library is loaded (its receiver factories are bound).
PELMO_EXPORT bool VorlaneRcvAvailable();

#endif
