// The session's copy of the MCU's peripheral reports: one status record per piece of
// equipment, sorted into one array per kind, the address of each equipment id and of the
// data-conference server; and the TV-wall channels' poll parameters.  No lock of their
// own: the session's data lock covers every use.
#ifndef CONTROL_MODEL_PERI_TABLE_H
#define CONTROL_MODEL_PERI_TABLE_H

#include <map>
#include <vector>

#include "control/model/mcu_records.h"
#include "control/model/tplarray.h"

class CPeriTable {
public:
    // Recorders, mixers, VMPs, TV walls, BAS units, PRS units and multi-picture TV walls
    // together hold at most this many records; HDUs are refused by the same test.
    static constexpr int kMaxEqp = 192;

    CPeriTable() { ClearContent(); }

    void ClearContent();
    void SetAt(const TPeriEqpStatus& tStatus);
    BOOL32 GetAt(const TMt& tMt, TPeriEqpStatus& tOut) const;
    void SetEqpIP(const TMt& tMt, u32 dwIp);
    u32 GetEqpIP(const TMt& tMt) const;
    void SetDcsIP(const TMt& tMt, u32 dwIp);
    u32 GetDcsIP(const TMt& tMt) const;
    void SetDcsStatus(const TPeriDcsStatus& tStatus);
    BOOL32 GetDcsStatus(const TMt& tMt, TPeriDcsStatus& tOut) const;
    void PrintInfo() const;

    u32 m_adwEqpIp[kMaxEqp];
    u32 m_dwDcsIp;
    TplArray<TPeriEqpStatus> m_cRecorder;
    TplArray<TPeriEqpStatus> m_cMixer;
    TplArray<TPeriEqpStatus> m_cVmp;
    TplArray<TPeriEqpStatus> m_cTvWall;
    TplArray<TPeriEqpStatus> m_cHdu;
    TplArray<TPeriEqpStatus> m_cBas;
    TplArray<TPeriEqpStatus> m_cPrs;
    TplArray<TPeriEqpStatus> m_cMTvWall;
    TplArray<TPeriDcsStatus> m_cDcs;

private:
    // The array a record of this sub type and id is stored in, or null.
    TplArray<TPeriEqpStatus>* StoreArray(u8 bySubType, u8 byEqpId);
    // The array a look-up of this sub type searches, or null.
    const TplArray<TPeriEqpStatus>* FindArray(u8 bySubType) const;
};

// The latest poll parameters of each TV-wall channel, keyed eqp << 8 | channel.
class CTwPollParam {
public:
    CTwPollParam() = default;
    virtual ~CTwPollParam() = default;

    void SetTwPollParam(const TTvWallPollParam& tParam);
    // Conference index 0 clears everything.
    void Clear(u8 byConfIdx);
    BOOL32 GetChnPollParam(u16 wKey, TTvWallPollParam& tOut) const;
    BOOL32 GetChnPollParam(u8 byEqpId, u8 byChn, TTvWallPollParam& tOut) const {
        return GetChnPollParam(Key(byEqpId, byChn), tOut);
    }
    u8 GetChnPollState(u16 wKey) const;
    u8 GetChnPollState(u8 byEqpId, u8 byChn) const { return GetChnPollState(Key(byEqpId, byChn)); }
    void GetAllPollMt(std::vector<TMtPollParam>& vecOut) const;
    BOOL32 IsMtInPollChn(const TMt& tMt) const;
    void Print() const;

    static u16 Key(u8 byEqpId, u8 byChn) { return static_cast<u16>((byEqpId << 8) | byChn); }

private:
    std::map<u16, TTvWallPollParam> m_mapParam;
};

#endif
