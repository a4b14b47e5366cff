// CMt: the data model's record of one terminal or cascaded MCU of a conference: its id,
// the aliases learnt from any source, the last extended, version and status records, the
// flags the library keeps itself, recording state, and what only MCU records carry.
// It is the data of every tree node and a TplArray element, copied whole.
#ifndef CONTROL_MODEL_MT_RECORD_H
#define CONTROL_MODEL_MT_RECORD_H

#include <stddef.h>

#include "control/model/item_tree.h"
#include "control/model/mcu_records.h"

class CMt {
public:
    // Alias mask bits.
    static constexpr u8 ALIAS_IP = 0x01;
    static constexpr u8 ALIAS_E164 = 0x02;
    static constexpr u8 ALIAS_H323ID = 0x04;
    static constexpr u8 ALIAS_H320ID = 0x08;
    static constexpr u8 ALIAS_H320ALIAS = 0x10;

    CMt();
    CMt(const CMt&) = default;
    CMt& operator=(const CMt&) = default;
    explicit CMt(const TMt& tMt);
    explicit CMt(const TMtStatus& tStatus);
    explicit CMt(const TMtExtU& tExt);

    // Restores the id copies (conference index kept), aliases, flags, recording state,
    // MCU-only data, VMP bits and video-source aliases; the rest of the extended,
    // version and status records stays.
    void SetNull();

    // Writes the id into the record and the three wire records inside it.
    void SetMt(const TMt& tMt);
    const TMt& GetMt() const { return m_tMt; }

    void SetMtAlias(const TMtAlias& tAlias);
    TMtAlias GetMtAlias(const mtAliasType& emType) const;
    TMtAlias GetMtAlias() const;
    void SyncAliasFromExt();
    int GetMtAliasFromExt(TMtAlias& tOut) const;

    int IsOnline() const { return (m_dwOnlineStatus & 0x1) ? 1 : 0; }
    void SetOnline(int bOn) { SetBit(m_dwOnlineStatus, 0, bOn); }
    int IsShown() const { return (m_dwOnlineStatus & 0x2) ? 1 : 0; }
    void SetShown(int bOn) { SetBit(m_dwOnlineStatus, 1, bOn); }
    void SetErrorCode(u16 wCode) { m_dwOnlineStatus = (m_dwOnlineStatus & 0xFFFF) | (u32{wCode} << 16); }
    u16 GetErrorCode() const { return static_cast<u16>(m_dwOnlineStatus >> 16); }
    int IsStatusDumb() const { return m_tStatus.m_byCaptureMute != 0 ? 1 : 0; }
    int IsStatusQuiet() const { return m_tStatus.m_byDecoderMute != 0 ? 1 : 0; }
    u8 IsStatusInspect() const { return m_tStatus.m_bySelByMcsDrag; }
    int IsStatusVmp() const { return UseBit(3); }
    void SetStatusVmp(int bOn);
    int IsStatusRec() const { return m_tStatus.IsRecording() ? 1 : 0; }
    int IsStatusTvWall() const { return UseBit(5); }
    void SetStatusTvWall(int bOn) { SetBit(m_dwUseStatus, 5, bOn); }
    int IsStatusMix() const { return UseBit(6); }
    void SetStatusMix(int bOn) { SetBit(m_dwUseStatus, 6, bOn); }
    int IsStatusMultiTvWall() const { return UseBit(7); }
    void SetStatusMultiTvWall(int bOn) { SetBit(m_dwUseStatus, 7, bOn); }
    int IsStatusHdu() const { return UseBit(9); }
    void SetStatusHdu(int bOn) { SetBit(m_dwUseStatus, 9, bOn); }
    int IsStatusDual() const { return m_tStatus.m_bySendVideo2 != 0 ? 1 : 0; }

    int IsMcu() const { return m_tMt.GetSubType() == MT_SUBTYPE_MMCU || m_tMt.GetSubType() == MT_SUBTYPE_SMCU; }
    int IsMMcu() const { return m_tMt.GetMainType() == TYPE_MT && m_tMt.GetSubType() == MT_SUBTYPE_MMCU; }
    int IsSMcu() const { return m_tMt.GetMainType() == TYPE_MT && m_tMt.GetSubType() == MT_SUBTYPE_SMCU; }
    int IsLocalMcu() const { return m_tMt.GetMtId() == 0 && m_tMt.GetMcuIdx() == LOCAL_MCUIDX; }
    int IsVrs() const { return m_tStatus.m_byMtBoardType >= 151 && m_tStatus.m_byMtBoardType <= 170; }

    // Stored only while the terminal is being recorded: 1, else 0.
    int SetRecEqp(const TMt& tRecEqp);
    int SetRecProg(const TRecProg& tProg);

    void AddRelatedVmpEqp(u8 byEqpId);
    void SubRelatedVmpEqp(u8 byEqpId);
    u32 GetRelatedVmpEqp() const { return m_dwRelatedVmp; }

    // Text of the first of the used entries whose source index matches (at most 10
    // entries are looked at); out is always terminated when len > 0.
    int GetVideoSrcAlias(u8 bySource, char* pchOut, size_t nLen) const;

    void PrintInfo() const;

    // Fields in wire order with natural alignment of the u16/u32 members.
    TMt m_tMt;
    u8 m_byAliasMask;
    char m_achName[144];        // H.323 id or H.320 alias: one buffer serves both
    char m_achE164[16];         // not terminated when full
    u32 m_dwIpAddr;             // network order
    u16 m_wPort;                // network order
    u8 m_byLayer;
    u8 m_bySlot;
    u8 m_byChannel;
    u32 m_dwUseStatus;
    u32 m_dwOnlineStatus;       // bit 0 online, bit 1 shown, bits 16..31 error code
    TMtExtU m_tExt;
    TMtExt2 m_tVersion;
    TMtStatus m_tStatus;
    TMt m_tRecEqp;
    TRecProg m_tRecProg;
    u32 m_dwBitrateTick;
    u32 m_dwRelatedVmp;         // bit ((eqp id - 65) mod 32); id 0 stands for 81
    TMtVideoSrcAlias m_tVideoSrcAlias;
    u32 m_dwStatusReceived;
    TMt m_tMediaSrc;
    u8 m_byLocked;
    TMixParam m_tMixParam;

private:
    static void SetBit(u32& dwWord, int nBit, int bOn) {
        if (bOn) {
            dwWord |= u32{1} << nBit;
        } else {
            dwWord &= ~(u32{1} << nBit);
        }
    }
    int UseBit(int nBit) const { return (m_dwUseStatus >> nBit) & 1; }
    void ParseH320Id(const char* pszText);
    void FormatH320Id(char* pchOut, size_t nLen) const;
    void StoreH323Id(const char* pszText);
};

static_assert(sizeof(CMt) == 1376);
static_assert(offsetof(CMt, m_dwIpAddr) == 168 && offsetof(CMt, m_dwUseStatus) == 180);
static_assert(offsetof(CMt, m_tExt) == 188 && offsetof(CMt, m_tStatus) == 551);
static_assert(offsetof(CMt, m_dwBitrateTick) == 632 && offsetof(CMt, m_tVideoSrcAlias) == 640);
static_assert(offsetof(CMt, m_tMixParam) == 1303);
static_assert(std::is_trivially_copyable_v<CMt>);

typedef IItem<CMt, unsigned int> IMtItem;
typedef CItem<CMt, unsigned int> CMtItem;
typedef CItemGroup<CMt, unsigned int> CMtItemGroup;

#endif
