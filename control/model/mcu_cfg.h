// The session's record of the MCU's own description and configuration: its extended
// record, the configuration block the configuration handlers write, and the lists of
// boards, recorders, recording servers, HD adapters, HDU schemes and CRI boards.  No lock
// of its own: the session's data lock covers every use.
#ifndef CONTROL_MODEL_MCU_CFG_H
#define CONTROL_MODEL_MCU_CFG_H

#include "control/model/brd_cfg.h"
#include "control/model/mcu_records.h"
#include "control/model/tplarray.h"

#pragma pack(push, 1)

// The addresses of one network port as the configuration handlers derive them.
struct TMultiManuNetCfg {
    TBe32 m_dwDmzUsed;
    TBe32 m_dwDmzIp;
    TManuNetAccess m_atNetAccess[16];
    u8 m_byNetAccessNum;       // entries in use, at most 16
};

// The MCU's telnet login data, kept as sent.
struct TLoginInfo {
    u8 m_abyInfo[66];
};

// The configuration part of CMcuCfg, copied as one piece.
struct TMcuCfgBlock {
    u32 m_dwModeType;
    u32 m_dwNetCfgExParam;
    TBe32 m_dwSipIp;
    TBe32 m_dwSipMask;
    TBe32 m_dwSipGateway;
    u8 m_byDmzNetPort;
    u8 m_byDmzUsed;
    TBe32 m_dwDmzIp;
    TMultiManuNetCfg m_atPortNetCfg[3];
    u8 m_byNetType;
    u32 m_dwInnerGkIp;
    u8 m_byGkMode;             // 0 inner gatekeeper, 1 other, 2 none
    u8 m_bGkUsed;
    u8 m_bySipNetPort;
    u8 m_byDebugMode;
    u8 m_bProxyUsed;
    TMultiManuNetCfg m_atEthNetCfg[3];
    u32 m_dwDmzIpHost;         // host order
    u32 m_bDmzEnable;
    TMcuGeneralCfgImp m_tGeneralCfgImp;
    TLoginInfo m_tLoginInfo;
    TMcuNetCfg m_tNetCfg;
    TMcuGeneralCfg m_tGeneralCfg;
    TMcuEqpCfg m_tEqpCfg;
};

#pragma pack(pop)

static_assert(sizeof(TMultiManuNetCfg) == 713);
static_assert(sizeof(TLoginInfo) == 66);
static_assert(sizeof(TMcuCfgBlock) == 9297);

class CMcuCfg : public tagMcuExt {
public:
    CMcuCfg();

    // The alias, status block and CPU usage; the TMt and the other bytes stay.
    CMcuCfg& operator=(const tagMcuExt& tExt);
    CMcuCfg& operator=(const TMcuNetCfg& tCfg) {
        m_tCfg.m_tNetCfg = tCfg;
        return *this;
    }
    CMcuCfg& operator=(const TMcuGeneralCfg& tCfg) {
        m_tCfg.m_tGeneralCfg = tCfg;
        return *this;
    }
    CMcuCfg& operator=(const TMcuEqpCfg& tCfg) {
        m_tCfg.m_tEqpCfg = tCfg;
        return *this;
    }
    // The inited flag, the configuration block and every list but the recording servers'
    // (the extended part stays too).
    CMcuCfg& operator=(const CMcuCfg& cOther);
    CMcuCfg(const CMcuCfg& cOther) : CMcuCfg() { *this = cOther; }

    void SetBrdCfg(int nNum, const CBrdCfg* ptCfg) { SetList(m_cBrdCfg, nNum, ptCfg); }
    void SetRecCfg(int nNum, const TEqpRecCfgInfo* ptCfg) { SetList(m_cRecCfg, nNum, ptCfg); }
    void SetVrsCfg(int nNum, const TEqpVrsRecCfgInfo* ptCfg) { SetList(m_cVrsCfg, nNum, ptCfg); }
    void SetHDUStyleCfg(int nNum, const THduStyleCfgInfo* ptCfg) { SetList(m_cHduStyleCfg, nNum, ptCfg); }
    void SetHDBasCfg(int nNum, const TEqpBasHDCfgInfo* ptCfg) { SetList(m_cHDBasCfg, nNum, ptCfg); }
    BOOL32 UpdateBrdStatus(const TBoardStatusNotify* ptNotify);

    void PrintInfo() const;
    // The general configuration's section alone ("mcu generalcfg info:" to the equipment
    // record line).
    void PrintGeneralCfg() const;

    u32 m_bGetCfgAck;
    TMcuCfgBlock m_tCfg;
    TplArray<THduStyleCfgInfo> m_cHduStyleCfg;
    TplArray<CBrdCfg> m_cBrdCfg;
    TplArray<TEqpRecCfgInfo> m_cRecCfg;
    TplArray<TEqpVrsRecCfgInfo> m_cVrsCfg;
    TplArray<TEqpBasHDCfgInfo> m_cHDBasCfg;
    TplArray<TCRIBrdExInfo> m_cCriBrdExInfo;

private:
    template <typename T>
    static void SetList(TplArray<T>& cList, int nNum, const T* ptRecords) {
        cList.RemoveAll();
        if (nNum > 0 && ptRecords != nullptr) cList.Add(ptRecords, nNum);
    }
};

#endif
