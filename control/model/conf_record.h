// CConf: one conference as a session mirrors it from its MCU: the conference record, the
// tree of terminals and cascaded MCUs, the per-MCU terminal bitmaps, the cascade paths,
// the dispatching-console status, the VMP parameters per compositor and the flags the
// session keeps itself.  No lock of its own: the session's data lock covers every use.
//
// Also here: the record of empty values (tagNull, g_tNull) that look-ups hand out when
// they find nothing, and CDataProxy, which rebuilds a conference's MCU levels.
#ifndef CONTROL_MODEL_CONF_RECORD_H
#define CONTROL_MODEL_CONF_RECORD_H

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "control/model/mcu_records.h"
#include "control/model/mt_record.h"
#include "control/model/tplarray.h"

// Number of members a VMP style shows; every style the table does not name shows one.
// The 20-member form of the parameters passes 20 as its ceiling.
u8 VmpStyleMemberNum(u8 byStyle, u8 byMaxMember = 25);

// VMP parameters of one compositor used by a conference.
struct tagVmpParamInfo {
    TVMPParam_25Mem m_tVmpParam;
    std::set<u32> m_setMemberKey;  // MCU index in bits 0..15, terminal id in bits 16..23
    u32 m_dwReplaced;              // 1: moved here from another compositor
    char m_achAlias[16];           // not terminated when all 16 bytes are used

    tagVmpParamInfo() : m_dwReplaced(0) {
        ZeroRecord(m_tVmpParam);
        memset(m_achAlias, 0, sizeof m_achAlias);
    }
    // Clears the alias and copies at most its 16 bytes of the text (no terminator added).
    void SetVmpAlias(const char* pszAlias);
};

// A named plan of terminals of a dispatching-console conference.
struct tagVcsSchema {
    char m_achName[32];
    std::vector<TMtVCSPlanAlias> m_vecMt;
    std::vector<TMtVCSPlanAlias> m_vecOther;  // no updater fills it

    tagVcsSchema() { memset(m_achName, 0, sizeof m_achName); }
};

// The conference record's print, shared with the template and schedule dump of the
// handlers, whose text differs in places (through StaticLog).
namespace conf_print {
enum class EmDump { kRecord, kTemSch };
// From "ConfInfo:" to the lock mode; the record's own print is all of this.
void LogConfInfo(const TConfInfo& t, EmDump eDump);
// The capability table and its support line.
void LogCapTable(const TConfInfo& t, EmDump eDump);
// "m_tCapSupportEx:" and its lines.
void LogCapSupportEx(const TConfInfo& t, EmDump eDump);
// The extended attributes, from "m_bySatDCastChnl:" on.
void LogAttrbEx(const TConfInfo& t, EmDump eDump);
}  // namespace conf_print

class CConf {
public:
    CConf();
    CConf(const CConf& cOther);
    CConf& operator=(const CConf& cOther);
    ~CConf();

    void SetNull();

    // ---- finding nodes and records (misses: null node, or g_tNull's empty record,
    // which callers test with m_tMt.IsNull() and never change)
    IMtItem* GetIMcu(u16 wMcuIdx) const;
    CMt& GetMcu(u16 wMcuIdx);
    CMt& GetMt(const TMt& tMt);
    CMt& GetMt(u16 wMcuIdx, u8 byMtId);
    CMt& GetMt(u32 dwMtKey);
    CMt& GetMcuMediaSrc(u16 wMcuIdx);
    IMtItem* GetMMcu() const;
    IMtItem* GetVisableIMcuByIndex(u16 wIndex) const;
    IMtItem* GetVisableIMcuByIndex(u16 wIndex, u16& wMcuIdx) const;
    u16 GetMcuIdx(const TMt& tMt) const;

    // ---- updating the tree
    int SetMt(const CMt& cMt);
    int SetMt(const TMtExtU& tExt);
    int SetMt(const TMtStatus& tStatus);
    void UpdateMtList(IMtItem* pcNode, const TMtExtU* ptExt, int nNum);
    void UpdateMtList(const TMt& tMcu, const TMtExtU* ptExt, int nNum);
    void UpdateMtList(IMtItem* pcNode, const TMtStatus* ptStatus, int nNum);
    void UpdateMtList(const TMt& tMcu, const TMtStatus* ptStatus, int nNum);
    void UpdateMtList(u16 wMcuIdx, TplArray<CMt>& cMts);
    void UpdateMtList(const tagMcsMtVideoSrcAliasParam* ptParam, int nNum);
    int ResetOnlineStatus(u16 wMcuIdx);
    void ResetAllMtInConf(IMtItem* pcNode);
    int SetAllMtInfoData(u16 wMcuIdx, const void* pvData, u32 dwLen);

    // ---- cascade queries
    int GetConfCascadeType() const;
    int IsMtInSMcu(const TMt& tMt, TMt& tMcu, int nDefault) const;
    int IsMtInMMcu(const TMt& tMt, TMt& tMcu) const;
    int HasSameRoot(TMt tFirst, TMt tSecond, u16& wRootIdx) const;
    int GetMtLevel(u16 wMcuIdx, u16& wLevel) const;
    int GetMtLevel(TMt tMt, u16& wLevel) const;
    int IsMtAvaliable(const TMt& tMt, int nDefault) const;
    int GetMtNum() const;
    int GetVideoToMMcuMt(TMt& tOut);
    int GetMMcuSpeaker(CMt& cOut);
    int GetMMcuSpeaker(TMt& tOut);

    // ---- speaker, chairman, dual stream
    CMt GetSpeaker(int bViaMcu);
    CMt GetChairman(int bViaMcu);
    CMt GetDualStreamMt();

    // ---- multi-channel cascading
    void SetMcuMutilChannelStatus(const TMt& tMcu, int bOn);
    int GetMcuMutilChannelStatus(const TMt& tMcu) const;
    int GetMcuMutilChannelStatus(u16 wMcuIdx) const;

    // ---- VMP membership of terminals
    void UpdateVmpStatus(const TVMPParam_25Mem* ptParam, u8 byEqpId);
    void UpdateVmpStatus(CMt& cMt, u8 byEqpId);
    int CheckSMcuAndAddMtStatus(CMt& cMt, u8 byEqpId);
    void RemoveVmpStatus(const TVMPParam_25Mem* ptParam, u8 byEqpId);
    void RemoveVmpStatus(CMt& cMt, u8 byEqpId);
    int CheckSMcuAndClearMtStatus(CMt& cMt, u8 byEqpId);

    // ---- terminal lists, mix and online counts (copies of the tree's records)
    int GetMtList(const TMt& tMcu, TplArray<CMt>& cOut) const;
    int GetMtList(u16 wMcuIdx, TplArray<CMt>& cOut) const;
    int GetMtList(u16 wMcuIdx, std::vector<CMt>& vecOut) const;
    // Depth first: each MCU's record (the root's excepted) before its terminals.
    int GetMtListIncludeMcu(IMtItem* pcNode, TplArray<CMt>& cOut) const;
    int GetMtListIncludeMcu(IMtItem* pcNode, std::vector<CMt>& vecOut) const;
    int GetAllMtList(TplArray<CMt>& cOut) const;
    int GetAllMtList(std::vector<CMt>& vecOut) const;
    // Terminals in the mix, at most nNum; nNum becomes the number written.
    void GetMixMember(TMt* ptOut, int& nNum);
    int GetLocalMixNum() const;
    // -1 for the upper MCU and the local MCU.
    int GetSMcuMixNum(u16 wMcuIdx) const;
    int GetOnlineMtNum() const;
    int GetOfflineMtNum() const;
    void AddApplySpeaker(TMt* ptMt, u32 dwReserved);
    void SetApplySpeaker(TMt* ptList, u32 dwNum);

    // ---- VMP parameters per compositor (prints under the print user "vmpparam")
    u8 GetBrdstVmpEqpId();
    int RemoveVmpParam(u8 byEqpId);
    int UpdateVmpParam(u8 byEqpId, TVMPParam_25Mem* ptParam, const char* pszAlias, u8 byReplaceEqpId);
    void UpdateVmpEqpAlias(const char* pszAlias, u8 byEqpId, TplArray<TPeriEqpStatus>& cVmpStatus);
    void ReplaceMediaSrcMtVmpStatus(CMt& cMcu, CMt& cOldSrc, CMt& cNewSrc);

    // ---- other members
    CConf& operator+=(const TConfInfo& tInfo);
    int HasGetInitValue(int nKind) const;
    void SetGetInitValue(int nKind);
    void SetMixParam(u16 wMcuIdx, const TMixParam* ptParam);
    int IsMcuLocked(u16 wMcuIdx);
    void SetLockMcsIp(u32 dwIp) { m_dwLockMcsIp = dwIp; }
    u32 GetLockMcsIp() const { return m_dwLockMcsIp; }
    void SetLockUsername(const u8* pbyName);
    const char* GetLockUserName() const { return m_achLockUserName; }
    void SetBasicVCCStatus(const CBasicVCCStatus& tStatus) { m_tBasicVCCStatus = tStatus; }
    CBasicVCCStatus& GetBasicVCCStatus() { return m_tBasicVCCStatus; }
    std::vector<TMt>& GetVecApplySpeaker() { return m_vecApplySpeaker; }
    // The null TMt for a position beyond the list.
    const TMt& GetMtApplySpeaker(u8 byIndex) const;
    std::map<u8, tagVmpParamInfo>& GetVmpList() { return m_mapVmpInfo; }
    const std::map<u8, tagVmpParamInfo>& GetVmpList() const { return m_mapVmpInfo; }

    // ---- dispatching-console schemas: each record owns its own, so a copy handed to
    // the application never reads a schema the session later replaces or deletes.
    size_t GetSchemaNum() const { return m_vecSchema.size(); }
    // The schema at a position, or null.
    tagVcsSchema* GetSchema(size_t nPos);
    const tagVcsSchema* GetSchema(size_t nPos) const;
    // Appends a copy; returns the stored schema.
    tagVcsSchema* AddSchema(const tagVcsSchema& tSchema);
    // Replaces the schema at a position with a copy; 0 when there is none.
    int SetSchema(size_t nPos, const tagVcsSchema& tSchema);
    // Deletes the schema at a position; 0 when there is none.
    int DeleteSchema(size_t nPos);
    void ClearSchema() { m_vecSchema.clear(); }

    // ---- console prints
    void PrintAllMtInfo() const;
    void PrintBasicVcsStatus() const;

    // Members in record order.
    TConfInfo m_tConfInfo;
    IMtItem* m_pcMtTree;                      // owned; the local MCU's group node
    TConfAllMtInfo m_tConfAllMtInfo;
    TConfAllMcuInfo m_tConfAllMcuInfo;
    s32 m_nMcuNum;                            // MCU groups present, counted by TransData
    TConfInfoEx m_tConfInfoEx;
    tagMcsVmpModule m_tVmpModule;
    TplArray<CMt> m_cMtArray;                 // spare, always empty
    std::map<u8, tagVmpParamInfo> m_mapVmpInfo;
    CMt m_cLocalMcu;
    u32 m_dwInitValue;                        // bits 0..5: initial data sets answered
    u8 m_byLocked;
    u32 m_dwLockMcsIp;
    char m_achLockUserName[33];
    u32 m_dwPwdEntered;
    u32 m_dwSchemaRequested;
    u32 m_dwReserved1;
    u32 m_dwSerial;
    CBasicVCCStatus m_tBasicVCCStatus;
    std::vector<TMt> m_vecApplySpeaker;
    TMt m_tRecEqp;                            // the recorder of the conference's recording
    TMt m_tPlayEqp;                           // the player of its playback
    TRecProg m_tRecProg;                      // conference recording progress, as received
    TRecProg m_tPlayProg;                     // play progress, as received
    u32 m_dwReserved2;
    THduPollSchemeInfo m_tHduPollScheme;
    std::vector<std::unique_ptr<tagVcsSchema>> m_vecSchema;
    TMt m_atMultiChnMcu[MAXNUM_CONF_MT];
    TVmpPollParam m_tVmpPollParam;
    u16 m_wMixDelay;                          // as received
    TVMPParam m_tMultiTvWallParam;            // the multi-picture TV wall's parameters

private:
    // The live record of a terminal, or null (never g_tNull's).
    CMt* FindMt(const TMt& tMt);
    // The bitmaps of an MCU index (the local record for 19200), or null above 599.
    const TConfMtInfo* MtInfoOf(u16 wMcuIdx, TConfMtInfo& tScratch) const;
    void MergeMtList(IMtItem* pcNode, const TMtExtU* ptExt, int nNum);
    void StoreStatus(CMt& cMt, const TMtStatus& tStatus, int& nChanged);
    int AddVmpDown(CMt& cMt, u8 byEqpId, int nDepth);
    int ClearVmpDown(CMt& cMt, u8 byEqpId, int nDepth);
    CMt GetChairmanOrSpeaker(const TMt& tMt, int bViaMcu);
};

// The record of empty values.
struct tagNull {
    TMt m_tMt;
    CMt m_cMt;
    CConfId m_cConfId;
    CConf m_cConf;
    CExUsrInfo m_cUsrInfo;
    CVCSUsrInfo m_cVcsUsrInfo;
    TUsrGrpInfo m_tUsrGrpInfo;
    TMtAlias m_tMtAlias;
    TMixParam m_tMixParam;

    tagNull();
};

// Built when the library is loaded; callers compare against its parts and never change them.
extern tagNull g_tNull;

// A console user's full record: zero, right 2.
struct CUserFullInfo : CExUsrInfo {
    CUserFullInfo() = default;
};
static_assert(sizeof(CUserFullInfo) == 273);

class CDataProxy {
public:
    // Rebuilds the conference's MCU levels from a new all-MCU table; returns 1.
    static int TransData(CConf* pcConf, TConfAllMcuInfo& tInfo);
    static int OnDataComing(void*, void*) { return 0; }
};

#endif
