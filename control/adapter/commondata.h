// What the exported interface of the control library shares with the application: result
// codes, the start parameters, the handler interface, the callback slot and the records
// that the exported functions take by value.  Records that travel by address are declared
// here and defined beside the operations that fill them.
#ifndef CONTROL_ADAPTER_COMMONDATA_H
#define CONTROL_ADAPTER_COMMONDATA_H

#include <stddef.h>

#include <atomic>

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

// Result codes of the adapter (the session's own start at 12003).
constexpr u16 DC_OK = 0;
constexpr u16 DC_ERR_NULL_PTR = 101;
constexpr u16 DC_ERR_INVALID_IP = 102;
constexpr u16 DC_ERR_NO_CONF = 106;
constexpr u16 DC_ERR_LOG_PATH_TOO_LONG = 107;
constexpr u16 DC_ERR_CONNECT_NOT_STARTED = 108;
constexpr u16 DC_ERR_DISCONNECT_NOT_STARTED = 109;
constexpr u16 DC_ERR_SESSION_UNUSABLE = 111;
constexpr u16 DC_ERR_MCU_CONNECTED = 158;
constexpr u16 DC_ERR_INVALID_INDEX = 162;
constexpr u16 DC_ERR_NO_IDLE_SESSION = 164;
constexpr u16 DC_ERR_NO_IDLE_PORT = 165;
constexpr u16 DC_ERR_CREATE_SESSION = 166;
constexpr u16 DC_ERR_CONNECT_REFUSED = 195;

constexpr int DC_MAX_SESSION = 64;
constexpr int DC_MAX_MONITOR_CHANNEL = 16;
constexpr u16 DC_MCU_PORT = 60000;
constexpr u32 DC_CONSOLE_TYPE_MCS = 75;
constexpr u16 DC_SESSION_PORT_STEP = 160;

// Application events of the frame (the others belong to the notification translators).
constexpr u32 MCS_APP_DISCONNECT_NOTIF = 1;
constexpr u32 MCS_APP_CONNECT_ACK = 9;
constexpr u32 MCS_APP_CONNECT_NACK = 10;
// Session notifications the frame translates.
constexpr u32 MCS_DISP_CONNECT_ACK = 1153;
constexpr u32 MCS_DISP_FIRST_EVENT_ID = 1153;
constexpr u32 MCS_DISP_LAST_EVENT_ID = 1489;

#pragma pack(push, 1)

// The parameter block of PelmodllInit.
struct TPelmodllInitParam {
    char m_achLogPath[260];  // directory of the adapter log
    u8 m_byLogNum;           // adapter log files kept, the current one included
    u32 m_dwLogSize;         // size limit of the current file, host order, unaligned
};
static_assert(sizeof(TPelmodllInitParam) == 265, "TPelmodllInitParam is 265 bytes");

// How the application names a terminal.
struct DCTMtInfo {
    char m_achMtAlias[128];  // E164, H.323 alias or dotted IPv4
    u8 m_byMtSubType;
    u16 m_wMcuIdx;  // 0xFFFF when not known
};
static_assert(sizeof(DCTMtInfo) == 131, "DCTMtInfo is 131 bytes");

// The member to show on an HD TV-wall channel.
struct DCTStartHduParam {
    DCTMtInfo m_tMtInfo;  // the terminal when the member type is 1
    u16 wHduEqpId;
    u8 byChanIdx;
    u8 byMemberType;  // 1 terminal, 6 composition, 10 dual-stream source
    u8 HdustyleID;
    u16 m_wVmpEqpId;
};
static_assert(sizeof(DCTStartHduParam) == 138, "DCTStartHduParam is 138 bytes");

struct DCTHduChnlVolumeInfo {
    u8 HduId;
    u8 ChnnelId;
    u8 Volume;
    BOOL32 IsMute;
};
static_assert(sizeof(DCTHduChnlVolumeInfo) == 7, "DCTHduChnlVolumeInfo is 7 bytes");

#pragma pack(pop)

// A frame callback and its context; the slot is free while the callback is null.
struct TCbInfo {
    u64 m_dwContext;  // the low 32 bits are handed back
    void* m_pfCallBack;
};
static_assert(sizeof(TCbInfo) == 16, "TCbInfo is 16 bytes");

// Kinds of peripheral the online query knows.
enum EmEqpType : int {
    emEqpTypeRecorder = 3,
    emEqpTypeTvWall = 10,
};

// Records passed by address, defined with the operations that fill them.
struct DCTConfInfo;
struct DCTConfInfoInConfTable;
struct DCTConfMode;
struct DCTConfTable;
struct DCTConfTemTable;
struct DCTConfVmpStatus;
struct DCTVmpStatusList;
struct DCTConfMixStatus;
struct DCTConfRecProgStatus;
struct DCTMtPollParam;
struct DCTJoinedMtTable;
struct DCTMtStatus;
struct DCTVMPParam;
struct DCTRecName;
struct DCTRecStatusList;
struct DCTHduStyleCfgInfoList;
struct DCTHduStatusList;
struct DCTTwPollInfo;

#pragma pack(push, 1)
// A monitor frame as the application's frame callback gets it; the data is the media
// library's and valid only during the call.  Audio frames carry their mode in byte 30.
struct DCTFrameInfo {
    u8 m_byMediaType;
    u8* m_pData;
    u32 m_dwPreBufSize;
    u32 m_dwDataSize;
    u8 m_byFrameRate;
    u32 m_dwFrameID;
    u32 m_dwTimeStamp;
    u32 m_dwSSRC;
    u32 m_bKeyFrame;
    u16 m_wVideoWidth;
    u16 m_wVideoHeight;
    u32 m_bHighProfile;
};
// Encryption block of a monitor stream: mode, key length (big-endian, at most 16), key.
struct DCTMonitorEncrypt {
    u8 m_byMode;
    u32 m_dwKeyLenBe;
    char m_achKey[16];
};
// Data of event 107: the stream a monitor channel receives.
struct DCTMonitorParam {
    u32 m_dwLocalIp;  // host order
    u16 m_wLocalPort;
    u8 m_abyAux[2];
    u8 m_byMonitorMode;
    u32 m_dwRtcpBackIp;  // as received
    u16 m_wRtcpBackPort;  // host order
    u32 m_dwRtcpBackIp2;
    u16 m_wRtcpBackPort2;
    u8 m_byChannel;
    DCTMonitorEncrypt m_tEncrypt;
    u8 m_byPad1;
    DCTMonitorEncrypt m_tEncrypt2;
    u8 m_byPad2;
    u8 m_byRealPayload, m_byActivePayload;
    u8 m_byRealPayload2, m_byActivePayload2;
    u8 m_abyTail[2];
};
#pragma pack(pop)
static_assert(sizeof(DCTFrameInfo) == 42 && offsetof(DCTFrameInfo, m_bKeyFrame) == 30);
static_assert(sizeof(DCTMonitorParam) == 72 && offsetof(DCTMonitorParam, m_tEncrypt2) == 44 &&
              offsetof(DCTMonitorParam, m_byRealPayload) == 66);
constexpr u32 MCS_APP_STARTMONITOR_NOTIF = 107;
constexpr u32 MCS_APP_STOPMONITOR_ACK = 108;

// The application's frame callback of a monitor channel.
typedef void (*PDCFrameCallBack)(DCTFrameInfo* ptFrame, unsigned long dwContext);
// The plain C event callback of ConnectMcsSvrReq.
typedef u32 (*PDCEventCallBack)(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex);

// The application's event handler.  A result whose low 16 bits are not 0 is a refusal.
// No virtual destructor: the library never deletes a handler.
class PELMO_EXPORT CMcsCBHandler {
public:
    virtual u32 CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) = 0;

protected:
    ~CMcsCBHandler() = default;
};

// The handler behind a plain C callback; 0xFFFFFFFF while none is stored.
class PELMO_EXPORT CMcsCBHandlerImpl : public CMcsCBHandler {
public:
    static constexpr u32 kNoCallBack = 0xFFFFFFFFu;
    u32 CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) override;
    void SetCallBack(PDCEventCallBack pf) { m_pfCallBack.store(pf); }
    PDCEventCallBack GetCallBack() const { return m_pfCallBack.load(); }

private:
    // Set on an application thread, called on the sessions' thread.
    std::atomic<PDCEventCallBack> m_pfCallBack{nullptr};
};

#endif
