/*
 * zavvorlaneimpl.h - the implementation of the compatibility classes over the exported
 * vorl_ functions: one real-time instance per object, the sender and receiver states,
 * the traced call frame every operation runs in, and the address conversion between
 * the legacy address set and the core's channel addresses.
 */
#ifndef BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_H
#define BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_H

#include <stdarg.h>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "source/core/vorl_api.h"
#include "source/os/vorl_os.h"

/* ---- result codes (part of the interface as numbers) ---- */
enum : u16 {
    ZAV_OK = 0,
    ZAV_ERR_CORE = 16000,          /* a core call failed, or no instance could be made */
    ZAV_ERR_SND = 16001,           /* sender not created or argument refused */
    ZAV_ERR_SND_FEC = 16002,       /* EnableFEC on a sender without state */
    ZAV_ERR_SND_NOMEM = 16003,     /* no memory for the sender state or its buffers */
    ZAV_ERR_SND_RSTRACE = 16018,   /* the legacy trace code of a never-created removal */
    ZAV_ERR_SND_NOFEC = 16019,     /* FEC not supported by the instance */
    ZAV_ERR_RCV = 16100,           /* receiver not created or argument refused */
    ZAV_ERR_RCV_NOSTATE = 16101,   /* SetActivePT without receiver state */
    ZAV_ERR_RCV_NOMEM = 16102,     /* no memory for the receiver state */
    ZAV_ERR_RCV_VAD = 16107,       /* EnableVad on a receiver not created */
    ZAV_ERR_BWE_SMALLBUF = 16222,  /* the caller's receiver array is too small */
    ZAV_ERR_RTP_INUSE = 16305,     /* local RTP address in use */
    ZAV_ERR_RTCP_INUSE = 16306,    /* local RTCP address in use */
};

/* Channels of an instance as the binding uses them, all UDP. */
enum { ZAV_CH_SEND_RTP = 1, ZAV_CH_SEND_RTCP = 2, ZAV_CH_RECV_RTP = 3, ZAV_CH_RECV_RTCP = 4 };
#define ZAV_TRANSPORT_UDP 17
#define ZAV_RTP_MEM_SIZE 1460
#define ZAV_KEY_SCRATCH 256

/* Log masks of the binding's lines. */
#define ZAV_MASK_ERRTRACE 0x130
#define ZAV_MASK_ERROR 0x132
#define ZAV_MASK_WARNING 0x133
#define ZAV_MASK_INFO 0x134
#define ZAV_MASK_WRAPPER 0x135
#define ZAV_MASK_STATE 0x1037

/* The sender's state; allocated by Create, freed by the destructor. */
struct vorlane_send_wrapper {
    u8 media_type;         /* type outgoing frames must carry */
    s32 vad;               /* -1 never set; only 1 is on */
    u32 vad_send_count;    /* frames whose V bit was forced */
    u64 last_vad_send_us;  /* clock of the last forced V bit */
    char* rtp_mem;         /* 1460-byte buffer for raw RTP sends */
};

/* Receiver action bits. */
#define FRAME_CALLBACK 2
#define PACKET_CALLBACK 4
#define PTYPE_MAP 8

/* The receiver's state, shared with the two receive callbacks; `rwlock` guards action,
 * the callbacks with their contexts, map_set and map_index. */
struct vorlane_recv_cb_wrapper {
    SDL_rwlock* rwlock;
    u32 action;
    FRAMEHDR cache_frame;
    PFRAMEPROC frame_cb;
    uintptr_t frame_ctx;
    u8* real_data;
    u32 data_len;
    BOOL32 check_264_flag;
    TRtpPack cache_pkt;
    PRTPCALLBACK pkt_cb;
    uintptr_t pkt_ctx;
    TMapSet map_set;
    s8 map_index; /* -1 unresolved, 0..19 entry, 20 none matches */
    u32 last_m_dwFrameID;
    u32 last_frame_id;
    s32 recv_pkt_num;
    s32 recv_frame_num;
    s32 vad_setting_state;
    s32 vad_learning_state;
};

/* ---- the receive callbacks the receiver installs in its instance ---- */
s32 frame_wrapper_cb(vorl_frame_t* frame, void* context);
s32 rtppkt_wrapper_cb(void* context, void* packet, s32* len);

/* Parses an RTP packet into `out` (zero-filled first; its pointers point into `d`):
 * VORL_OK, or VORL_EPARAM for a packet whose header, padding, CSRCs or extension do not
 * fit (logged). */
s32 zav_parse_rtp(const u8* d, s32 len, TRtpPack* out);

/* ---- the call frame ---- */

/* Latency of a call from its start time (0 when timing was off at the start), and
 * whether it is over the threshold. */
u64 zav_wrap_latency(u64 start_us, u64 now_us);
BOOL32 zav_wrap_overtime(u64 latency_us);

/* One traced call: the entry line at construction, the error-trace and exit lines at
 * Done, which returns the code. `shown` is what the lines print as ret (the core's own
 * result where it failed). */
class ZavCall {
public:
    /* Entry line with handle and the argument text (printf form, may be null). */
    ZavCall(const void* obj, const char* sig, int line, VORL_HANDLE handle, const char* args = nullptr, ...)
        __attribute__((format(printf, 6, 7)));
    /* Entry line without handle: "[o=..][WRAPPTR]---> sig:line " + args. */
    struct NoHandle {};
    ZavCall(NoHandle, const void* obj, const char* sig, int line, const char* args = nullptr, ...)
        __attribute__((format(printf, 6, 7)));
    /* No entry line (Send of frames): only failures write lines, with latency 0. */
    struct Silent {};
    ZavCall(Silent, const void* obj, const char* sig, int line);

    u16 Done(u16 code) { return Done(code, code); }
    u16 Done(u16 code, s32 shown);

private:
    void Enter(const char* prefix_fmt, VORL_HANDLE handle, bool with_handle, const char* args, va_list ap);
    const void* obj_;
    const char* sig_;
    int line_;
    u64 start_us_ = 0;
};

/* Prints unfiltered to log_dst_print when the global level is above 4. */
BOOL32 zav_dump_wanted(void);

/* ---- address conversion ---- */

/* A socket address the binding accepts as a remote: a non-zero port and AF_INET with a
 * non-zero address, or AF_INET6. */
BOOL32 zav_addr_valid(const THuxNetAddr* addr);
/* Converts the address set; FALSE when refused (counts, gaps). */
BOOL32 ConvertNetParm(TVorlNetParam tNetParam, vorl_netaddr_t* local, vorl_netaddr_t (*send_remotes)[5],
                      vorl_netaddr_t (*rcv_remotes)[5], BOOL32 send);
/* The number of valid entries of one column (0 RTP, 1 RTCP) from index 0 up to the first
 * invalid one, at most m_byRemoteNum. */
s32 zav_leading_valid(const TVorlNetParam& param, int column);
s32 SetNetAddr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* send_remotes,
               vorl_netaddr_t* recv_remotes, s32 send_remote_num, s32 recv_remote_num);
/* A zeroed entry carrying only the type and length of `like`. */
void vorl_set_zero_raw_addr(vorl_netaddr_t* addr, u16 type, u16 addr_len);
void ShowNet(const TNetSession& t);
void ShowNetParam(const TVorlNetParam& t);
/* The core address into a legacy one: IPv4 address or 16-byte IPv6 address, port in
 * host order; the family is not written. */
void zav_read_back_addr(const vorl_netaddr_t& from, THuxNetAddr* to);

/* An even non-zero SSRC and its odd retransmission twin given to the send (receive)
 * side of the instance; the core's result. */
s32 set_rtp_random_ssrc(VORL_HANDLE handle, BOOL32 send, u32* chosen);

/* Reads the crypt configuration back and copies at most 32 key bytes and a NUL into the
 * caller's field; *key_size gets the full key length. The core's result. */
typedef s32 (*zav_crypt_reader)(VORL_HANDLE, BOOL32*, vorl_crypt_channel_cfg_t*);
s32 zav_read_crypt_key(zav_crypt_reader reader, VORL_HANDLE handle, BOOL32* enabled, char (&key_field)[33],
                       u16* key_size);

/* EnableCrypt of either class: refusals `send` ? 16001 : 16100, core failures 16000. */
u16 zav_enable_crypt(ZavCall& call, VORL_HANDLE handle, bool created, bool send, BOOL32 enable, TVorlCryptCfg* ptCfg);
/* SetEncryptKey / SetDecryptKey: H.235 AES-CBC with a static key on RTP; no key turns
 * encryption off. */
u16 zav_set_payload_key(ZavCall& call, VORL_HANDLE handle, bool created, bool send, char* key, u16 key_size);

/* Builds the raw RTP packet of `pack` into `buf` (1460 bytes) with the audio-level
 * element when asked; its size, or -1 when the record is refused. `vad_v` is the V bit
 * of the element. */
s32 zav_build_rtp(TRtpPack* pack, u8* buf, u32 buf_size, BOOL32 with_level, BOOL32 vad_v);

/* ---- implementation classes ---- */

class ZAVVORLANE_API CZavMediaSndImpl : public CZavMediaSnd {
public:
    CZavMediaSndImpl();
    ~CZavMediaSndImpl() override;

    u16 Create(u32 dwMaxFrameSize, u32 dwNetBand, u8 ucFrameRate, u8 ucMediaType, u32 dwSSRC = 0) override;
    u16 SetNetSndParam(TVorlNetParam tNetSndParam) override;
    u16 RemoveNetSndLocalParam() override;
    u16 SetActivePT(u8 byLocalActivePT, u8 byRmtActivePT) override;
    u16 SetActivePT(TMapSet) override { return 0; }
    u16 SetEncryptKey(char* pszKeyBuf, u16 wKeySize, u8 byEncryptMode) override;
    u16 ResetFrameId() override;
    u16 ResetSSRC(u32 dwSSRC = 0, BOOL32 bForce = 0) override;
    u16 ResetRSFlag(BOOL32 bRepeatSnd) override;
    u16 EnableQos(BOOL32) override { return 0; }
    u16 SetSndInfo(u32 dwNetBand, u8 byFrameRate, u32 dwBitRate) override;
    u16 GetTransportOverhead(u8* byPercent) override;
    u16 SetTOS(u8 byTOS) override;
    u16 GetTOS(u8* byTOS) override;
    u16 SetMTU(u16 wMTU) override;
    u16 EnableVad(BOOL32 bEnable) override;
    u16 SendTelephoneEvent(u8, u16, u8) override { return 0; }
    u16 Send(PFRAMEHDR pFrmHdr, BOOL32 bAvalid = 0) override;
    u16 Send(TRtpPack* pRtpPack, BOOL32 bTrans = 1, BOOL32 bAvalid = 0) override;
    u16 GetStatus(TZavSndStatus& tZavSndStatus) override;
    u16 GetStatistics(TZavSndStatistics& tZavSndStatistics) override;
    u16 GetAdvancedSndInfo(TAdvancedSndInfo& tAdvancedSndInfo) override;
    u16 GetNetSndParam(TVorlNetParam* ptNetSndParam) override;
    u16 SetAudioResend(BOOL32 bReSend) override;
    u16 SetReverseG7221c(BOOL32 bReverse) override;
    u16 EnableBwe(BOOL32 bEnable, TVorlBweCfg* pCfg) override;
    u16 BweStatus(u32* pNumber, TVorlBweReceiver* pReceivers) override;
    u16 SetId(const char*, u32, u32) override { return 0; }
    u16 GetId(char*, u32*, u32*) override { return 0; }
    u16 EnableRtpExStrip(BOOL32 enable) override;
    u16 EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) override;
    u16 SetRtcpStatus(RTCPSTATUS) override { return 0; }
    u16 EnableFEC(BOOL32 bEnableFec) override;
    u16 EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) override;
    u16 SetConfMode(TVorlCloudMode tCloudMode, TVorlCallMode tCallMode, u32 dwTotalBW) override;
    u16 SetConfMode(TVorlConfCfg* pCfg) override;
    u16 EnableVBR(TVorlVbrMode tVbrMode) override;
    u16 SetKeyFrameRequestCallback(PKeyFrameRequestCallback pCallback, void* pContext) override;
    u16 SetSyncParam(TVorlSyncParam* ptSyncParam) override;

    /* Members kept for older callers; nothing in the library calls them. */
    u16 DealRtcpTimer();
    u16 SetSrcAddr(TNetSession tSrcNet);
    u16 GetSndSocketInfo(TZavSndSocketInfo& tRtpSockInfo, TZavSndSocketInfo& tRtcpSockInfo);
    u16 SetFecPackLen(u16 wPackLen);
    u16 SetFecIntraFrame(BOOL32 bIntraFram);
    u16 SetFecMode(u8 byAlgorithm);
    u16 SetFecXY(s32 nDataPackNum, s32 nCrcPackNum);
    BOOL32 GetReverseG7221c();
    u16 GetSendRtpStatus(TSendRtpStatus* ptStatus);
    u16 SendRtcpStatisReq(u8* pBuf, u16 wLen, u32 dwTargetIp, u16 wTargetPort);
    u16 SendRtcpECInfo(u8* pBuf, u16 wLen, u32 dwTargetIp, u16 wTargetPort);
    u16 RecordFrame(BOOL32 bFrameData, BOOL32 bFrameInfo, u32 dwMaxKeyFrame);
    u16 SelfTestSend(int, int, int) { return 0; }

    VORL_HANDLE Handle() const { return m_hEntry; }
    vorlane_send_wrapper* State() const { return static_cast<vorlane_send_wrapper*>(m_hSndSynSem); }

    u16 m_wMTU;
    BOOL32 m_bReverseG7221c;
    VORL_HANDLE m_hEntry;
    void* m_hSndSynSem;

private:
    bool Created() const { return m_hEntry != VORL_INVALID_HANDLE && m_hSndSynSem != nullptr; }
    /* A fresh even SSRC and its retransmission pair; the core's result. */
    s32 SetRandomSsrc(VORL_HANDLE handle);
};

class ZAVVORLANE_API CZavMediaRcvImpl : public CZavMediaRcv {
public:
    CZavMediaRcvImpl();
    ~CZavMediaRcvImpl() override;

    u16 Create(u32 dwMaxFrameSize, PFRAMEPROC pFrameCallBackProc, uintptr_t pContext, u32 dwSSRC = 0) override;
    u16 Create(u32 dwMaxFrameSize, PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext, u32 dwSSRC = 0) override;
    u16 SetNetRcvLocalParam(TVorlNetParam tNetParam) override;
    u16 RemoveNetRcvLocalParam() override;
    u16 SetActivePT(u8 byRmtActivePT, u8 byRealPT) override;
    u16 SetActivePT(TMapSet tMapSet) override;
    u16 ResetRSFlag(BOOL32 bRepeatSnd) override;
    u16 ResetRtpCalllback(PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext) override;
    u16 SetDecryptKey(char* pszKeyBuf, u16 wKeySize, u8 byDecryptMode) override;
    u16 EnableVad(BOOL32 bEnable) override;
    u16 StartRcv() override;
    u16 StopRcv() override;
    u16 EnableQoe(BOOL32, TVorlQoeCfg*, TVorlQoeCB*) override { return 0; }
    u16 QoeStatus(TVorlQoeStatus*) override { return 0; }
    u16 SetH264Flag(u16 wH264Flag, BOOL32 bOpen) override;
    u16 GetH264Flag() override { return m_wH264Flag; }
    u16 GetStatus(TZavRcvStatus& tZavRcvStatus) override;
    u16 GetStatistics(TZavRcvStatistics& tZavRcvStatistics) override;
    u16 GetAdvancedRcvInfo(TAdvancedRcvInfo& tAdvancedRcvInfo) override;
    u16 SetReverseG7221c(BOOL32 bReverse) override;
    u16 SetH264BuildFrameFlag(CZavMediaRcv::H264BuildFrameFlag tFlag) override;
    u16 SetH264HDFlag(BOOL32 bHdFlag) override;
    u16 SetRtpPublicAddr(u32 dwRtpPublicIp, u16 wRtpPublicPort) override;
    u16 SetMaxDelay(u8, u32, u32) override { return 0; }
    u16 EnableBwe(BOOL32) override { return 0; }
    u16 SetId(const char*, u32, u32) override { return 0; }
    u16 GetId(char*, u32*, u32*) override { return 0; }
    u16 SetTOS(u8 byTOS) override;
    u16 GetTOS(u8* byTOS) override;
    u16 EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) override;
    u16 SetRtcpStatus(RTCPSTATUS) override { return 0; }
    u16 EnableFEC(BOOL32 bEnableFec) override;
    u16 EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) override;
    u16 SetConfMode(TVorlCloudMode, TVorlCallMode, u32) override { return 0; }
    u16 SetConfMode(TVorlConfCfg*) override { return 0; }
    u16 EnableVBR(TVorlVbrMode) override { return 0; }
    u16 RequestIDRFrame() override;
    u16 SetSyncParam(TVorlSyncParam*) override { return 0; }

    BOOL32 GetReverseG7221c() { return m_bReverseG7221c; }
    /* The SPS scratch: zeroed, at least `wBufferLen` bytes, or null. */
    u8* GetSpsBuff(u16 wBufferLen);
    void PutSpsBuff();
    /* The RBSP of `pSrc` in the SPS scratch (emulation-prevention bytes removed), or null. */
    u8* NalUnitExtractRbsp(const u8* pSrc, u16 wSrcLen, u16* pDstLen);
    u16 GetRecvRtpStatus(TRecvRtpStatus* ptStatus);
    /* Members kept for older callers: traced, no effect. */
    u16 ResetCAFlag(BOOL32 bConfuedAdjust);
    u16 SetECCallBack(void* RtcpECCalBack, u32 dwCount);
    u16 GetMaxFrameSize(u32& dwMaxFrameSize);
    u16 GetLocalMediaType(u8& byMediaType);
    u16 DealRtcpTimer();
    u16 RelayRtpStart(u32 dwIP, u16 wPort);
    u16 RelayRtpStop();
    u16 SetAudioFixDelayPackNum(s32 nFixDelayPackNum);
    u16 RecordFrame(BOOL32 bFrameData, BOOL32 bFrameInfo, u32 dwMaxKeyFrame);
    u16 PrintLostStatis();
    double GetLostRate();
    u64 GetRcvByteCnt();

    VORL_HANDLE Handle() const { return m_hEntry; }
    vorlane_recv_cb_wrapper* State() const { return static_cast<vorlane_recv_cb_wrapper*>(m_hRcvSynSem); }

    u8* m_pSps;
    u16 m_wSpsLen;
    BOOL32 m_bReverseG7221c;
    u16 m_wH264Flag;
    VORL_HANDLE m_hEntry;
    void* m_hRcvSynSem;

private:
    bool Created() const { return m_hEntry != VORL_INVALID_HANDLE && m_hRcvSynSem != nullptr; }
    /* The shared body of both Create forms. */
    u16 CreateMode(ZavCall& call, u32 dwMaxFrameSize, bool frame_mode, void* callback, uintptr_t pContext);
    /* Installs or removes rtppkt_wrapper_cb as the action bits ask; the core's result. */
    s32 UpdatePacketCallback();
    void FreeState();
};

#endif /* BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_H */
