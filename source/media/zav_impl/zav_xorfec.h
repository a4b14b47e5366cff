/*
 * zav_xorfec.h - the legacy XOR FEC: payload-type-107 packets, their three headers
 * (FEC packet header, FEC RTP header, FEC frame header) and the group codec. Mode 0:
 * one parity over 5 data packets; mode 2: three parities over rows of 5 of 15 data
 * packets, sent interleaved so that three consecutive data packets belong to three
 * different parities.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_XORFEC_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_XORFEC_H

#include "source/os/vorl_types.h"

namespace zav {

constexpr int kFecMaxDataPack = 20;
constexpr int kFecMaxCrcPack = 4;
constexpr u32 kFecMaxProtected = 1400;
constexpr u32 kFecPackBufLen = 1500;
constexpr u32 kFecPackHdrLen = 8;
constexpr u32 kFecRtpHdrLen = 12;
constexpr u32 kFecFrmHdrLen = 12;
constexpr u8 kFecPayloadType = 107;

typedef struct tagFecPackHdr {
    u32 dwFecPackHdrLen;
    u32 dwFecPackFlag; /* 0 data, 1 check */
    u32 dwFecCrcType;
    u32 dwVersion;
    u32 dwMode;
    u32 dwReserved1;
    u32 dwCountIntraGroup;
    u32 dwReserved2;
    u32 dwPayloadLen;
    u32 dwFecTotalPackNum;
    u32 dwRes3;
    u32 dwRes4;
} TFecPackHdr;

typedef struct tagFecRtpHdr {
    u16 m_wRtpPXM; /* bit 0: marker */
    u16 m_wPayloadLen;
    u32 m_dwRtpTimestamp;
    u16 m_wCheckSum;
    u16 m_wResd1;
} TFecRtpHdr;

typedef struct tagFecRtpRscFld {
    u16 m_wPayloadLen;
    u16 m_wSn;
    u16 m_wMark;
    u16 m_wCheckSum;
    u32 m_dwTs;
    u16 m_wOriginSN;
} TFecRtpRscFld;

typedef struct tagFecFrmHdr {
    BOOL32 bIFrame;
    u32 dwPayload;
    u32 dwReserved;
    u32 dwFrameLen;
    u16 wWidth;
    u16 wheight;
    u8 byFrameRate;
    u8 byReserved;
    u16 wReserved;
} TFecFrmHdr;

typedef struct tagFecPack {
    u8* m_pbyHead; /* owned 1500-byte buffer of a sender packet */
    u8* m_pbyData; /* start of the protected region */
    TFecPackHdr m_tFecPackHdr;
    TFecRtpRscFld m_tFecRtpRscFld;
    BOOL32 m_bCalcByFec;
    BOOL32 m_bRecovery;
} TFecPack;

typedef struct tagFecGroup {
    u16 m_wMaxDataPayloadLen;
    u8 m_byDataPackNum;
    u8 m_byCrcPackNum;
    TFecPack m_tFecDataPack[kFecMaxDataPack];
    TFecPack m_tFecCrcPack[kFecMaxCrcPack];
} TFecGroup;

BOOL32 SetFecPackHdr(TFecPackHdr tHdr, u8* pBuf);
BOOL32 ParseFecPackHdr(TFecPackHdr* ptHdr, const u8* pBuf);
BOOL32 SetFecRtpHdr(TFecRtpHdr tHdr, u8* pBuf);
BOOL32 ParseFecRtpHdr(TFecRtpRscFld* ptFld, const u8* pBuf);
BOOL32 SetFecFrmHdr(TFecFrmHdr tHdr, u8* pBuf);
BOOL32 ParseFrmHdr(TFecFrmHdr* ptHdr, const u8* pBuf);

/* 0 success; -1 bad arguments or an undecodable group. Receiver: -2 check missing, -3
 * bad check header. */
s32 sender_fec_calc(TFecGroup* ptGroup, u32 dwVersion, u32 dwMode, u32 dwNum, u32 dwLength);
s32 receiver_fec_calc(TFecGroup* ptGroup, u32 dwVersion, u32 dwMode, u32 dwNum, u32 dwLength);
s32 sender_raid5_interleave_handler(TFecGroup* ptGroup, u32 dwVersion, u32 dwNum, u32 dwLength);
s32 receiver_raid5_interleave_handler(TFecGroup* ptGroup, u32 dwVersion, u32 dwNum, u32 dwLength);
s32 fec_get_version(char* fec_module_version);
/* Fills check packet 0's header with fixed values; no caller. */
u16 FecCalc(TFecGroup* ptGroup);
/* Position in the original order of the data packet sent at position i (mode 2). */
inline u32 FecInterleaveSource(u32 i, u32 n) { return i / 3 + (n / 3) * (i % 3); }

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_XORFEC_H */
