// Conference record: construction, copies, clearing, the record of empty values.
#include "control/model/conf_record.h"

#include <algorithm>

// The tree pointer starts null so that SetNull, called last, allocates a fresh group node instead
// of clearing one; m_dwReserved1 starts at 1, the value SetNull also gives it.
CConf::CConf()
    : m_pcMtTree(nullptr),
      m_nMcuNum(0),
      m_cMtArray(10, 10),
      m_dwInitValue(0),
      m_byLocked(0),
      m_dwLockMcsIp(0),
      m_dwPwdEntered(0),
      m_dwSchemaRequested(0),
      m_dwReserved1(1),
      m_dwSerial(0),
      m_dwReserved2(0) {
    // These records are zeroed only here, because SetNull does not reset them; SetNull resets the
    // rest below.
    ZeroRecord(m_tConfAllMtInfo.m_tMMCU);
    ZeroRecord(m_tConfAllMcuInfo);
    ZeroRecord(m_tVmpModule);
    memset(m_achLockUserName, 0, sizeof m_achLockUserName);
    ZeroRecord(m_tRecEqp);
    ZeroRecord(m_tPlayEqp);
    ZeroRecord(m_tRecProg);
    ZeroRecord(m_tHduPollScheme);
    memset(static_cast<void*>(m_atMultiChnMcu), 0, sizeof m_atMultiChnMcu);
    ZeroRecord(m_tVmpPollParam);
    // SetNull must run after the initialiser list because it tests m_pcMtTree for null to decide
    // between creating and emptying the tree.
    SetNull();
}

// Delegating first leaves a valid record with its own empty tree, which the assignment then
// deletes and replaces with a clone of the source's tree.
CConf::CConf(const CConf& cOther) : CConf() {
    if (this != &cOther) *this = cOther;
}

CConf::~CConf() { delete m_pcMtTree; }

CConf& CConf::operator=(const CConf& cOther) {
    // The self check matters here, because the steps below delete the tree before cloning the
    // source's tree.
    if (this == &cOther) return *this;
    m_tConfInfo = cOther.m_tConfInfo;
    m_dwInitValue = cOther.m_dwInitValue;
    m_byLocked = cOther.m_byLocked;
    m_dwLockMcsIp = cOther.m_dwLockMcsIp;
    memcpy(m_achLockUserName, cOther.m_achLockUserName, sizeof m_achLockUserName);
    m_dwSerial = cOther.m_dwSerial;
    m_tRecEqp = cOther.m_tRecEqp;
    m_tPlayEqp = cOther.m_tPlayEqp;
    m_tRecProg = cOther.m_tRecProg;
    m_dwReserved2 = cOther.m_dwReserved2;
    m_dwPwdEntered = cOther.m_dwPwdEntered;
    m_dwSchemaRequested = cOther.m_dwSchemaRequested;
    m_dwReserved1 = cOther.m_dwReserved1;
    m_tBasicVCCStatus = cOther.m_tBasicVCCStatus;
    // Schemas are copied, never shared.
    std::vector<std::unique_ptr<tagVcsSchema>> vecSchema;
    vecSchema.reserve(cOther.m_vecSchema.size());
    for (const auto& ptSchema : cOther.m_vecSchema) vecSchema.push_back(std::make_unique<tagVcsSchema>(*ptSchema));
    // The swap happens only after every copy exists, so an allocation failure part way leaves
    // m_vecSchema as it was; the old schemas are freed when vecSchema leaves scope.
    m_vecSchema.swap(vecSchema);

    // The pointer is nulled right after the delete, so a source without a tree leaves this record
    // with none rather than with a freed pointer.
    delete m_pcMtTree;
    m_pcMtTree = nullptr;
    m_tConfAllMtInfo = cOther.m_tConfAllMtInfo;
    // Clone gives this record a tree of its own, which its destructor deletes.
    if (cOther.m_pcMtTree != nullptr) m_pcMtTree = cOther.m_pcMtTree->Clone();
    m_tConfAllMcuInfo = cOther.m_tConfAllMcuInfo;
    m_nMcuNum = cOther.m_nMcuNum;
    m_vecApplySpeaker = cOther.m_vecApplySpeaker;
    m_tHduPollScheme = cOther.m_tHduPollScheme;
    m_tConfInfoEx = cOther.m_tConfInfoEx;
    m_tVmpPollParam = cOther.m_tVmpPollParam;
    m_tVmpModule = cOther.m_tVmpModule;
    memcpy(static_cast<void*>(m_atMultiChnMcu), cOther.m_atMultiChnMcu, sizeof m_atMultiChnMcu);
    m_mapVmpInfo.clear();
    m_mapVmpInfo = cOther.m_mapVmpInfo;
    return *this;
}

// The schemas and the per-compositor VMP parameters are not touched here, so they outlive a reset.
void CConf::SetNull() {
    m_tConfInfo = TConfInfo();
    memset(m_achLockUserName, 0, sizeof m_achLockUserName);
    ZeroRecord(m_tRecEqp);
    ZeroRecord(m_tPlayEqp);
    ZeroRecord(m_tRecProg);
    memset(static_cast<void*>(m_atMultiChnMcu), 0, sizeof m_atMultiChnMcu);
    m_dwInitValue = 0;
    m_byLocked = 0;
    m_dwLockMcsIp = 0;
    m_dwPwdEntered = 0;
    m_dwSchemaRequested = 0;
    m_dwSerial = 0;
    m_dwReserved2 = 0;
    m_dwReserved1 = 1;

    // The dispatching-console status keeps its mode, mute types, terminal list and
    // TV-wall mixing flag.
    CBasicVCCStatus& s = m_tBasicVCCStatus;
    s.m_tCurVCMT.SetNullAll();
    memset(static_cast<void*>(s.m_atNewAddMt), 0, sizeof s.m_atNewAddMt);
    s.m_tMtPolling.SetNullAll();
    s.m_byPollIntval = 0;
    s.m_byPollState = 3;
    s.m_byTvWallManageMode = 1;
    s.m_bySpeakMode = 0;
    s.m_byDualEnable = 0;
    s.m_byMask |= 0x01;

    // After this step m_pcMtTree is never null: an existing tree is emptied in place, and the
    // constructor's first call allocates it.
    if (m_pcMtTree != nullptr) {
        m_pcMtTree->DeleteAllItem(1);
    } else {
        m_pcMtTree = new CMtItemGroup;
    }

    // The local MCU: main type 3, sub type 10, MCU index 19200, terminal id 0.
    TMtExtU tExt;
    // Zeroing first leaves every field past the copied identity bytes at zero.
    ZeroRecord(tExt);
    static constexpr u8 kLocalMcuId[6] = {0x43, 0xBA, 0x00, 0x00, 0x00, 0x00};
    memcpy(&tExt.m_tMt, kLocalMcuId, sizeof kLocalMcuId);
    m_cLocalMcu.m_tExt = tExt;
    // The identity and alias are both taken from the stored extension record, so they agree with
    // m_tExt.
    m_cLocalMcu.SetMt(tExt.m_tMt);
    m_cLocalMcu.SyncAliasFromExt();
    m_cLocalMcu.SetOnline(1);

    m_nMcuNum = 0;
    m_vecApplySpeaker.clear();
}

tagVcsSchema* CConf::GetSchema(size_t nPos) {
    // A position past the end gives null. The pointer stays valid until its position is replaced
    // or deleted, the schemas are cleared, or the record is assigned over.
    return nPos < m_vecSchema.size() ? m_vecSchema[nPos].get() : nullptr;
}

const tagVcsSchema* CConf::GetSchema(size_t nPos) const {
    return nPos < m_vecSchema.size() ? m_vecSchema[nPos].get() : nullptr;
}

tagVcsSchema* CConf::AddSchema(const tagVcsSchema& tSchema) {
    m_vecSchema.push_back(std::make_unique<tagVcsSchema>(tSchema));
    // The returned schema is owned by the record and is freed when it is deleted, replaced or
    // cleared.
    return m_vecSchema.back().get();
}

int CConf::SetSchema(size_t nPos, const tagVcsSchema& tSchema) {
    if (nPos >= m_vecSchema.size()) return 0;
    // The old schema is freed here, so any pointer taken earlier for this position no longer
    // points at it.
    m_vecSchema[nPos] = std::make_unique<tagVcsSchema>(tSchema);
    return 1;
}

int CConf::DeleteSchema(size_t nPos) {
    if (nPos >= m_vecSchema.size()) return 0;
    // Later schemas shift down one place: deleting position 1 of 3 moves the former position 2 to
    // 1.
    m_vecSchema.erase(m_vecSchema.begin() + static_cast<std::ptrdiff_t>(nPos));
    return 1;
}

tagNull::tagNull() {
    m_cMt.SetNull();
    ZeroRecord(m_cVcsUsrInfo);
    // After the zeroing, the inner user record gets CExUsrInfo's default values rather than all
    // zeros.
    m_cVcsUsrInfo.m_tUsrInfo = CExUsrInfo();
    ZeroRecord(m_tUsrGrpInfo);
    // The empty user group record carries m_byBanned 1, not 0.
    m_tUsrGrpInfo.m_byBanned = 1;
    ZeroRecord(m_tMtAlias);
    ZeroRecord(m_tMixParam);
}

// Its construction reaches no other file's statics, so load order does not matter.
tagNull g_tNull;
