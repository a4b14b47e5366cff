// Templates and scheduled conferences.
#include "control/model/temsch_table.h"

#include <algorithm>

#include "control/model/conf_record.h"
#include "control/model/model_print.h"

namespace {

// Passed as the second constructor argument of both terminal lists; SetNull empties the lists but
// keeps it.
constexpr int kMtListGrowStep = 32;
// Level and module of the picture-composition lines that PrintInfo sends to the log rather than
// the console.
constexpr u8 kVmpLogLevel = 4;
constexpr u16 kVmpLogModule = 106;

// The half of the table a type addresses: first slot, or -1.
int HalfStart(u8 byType) {
    // Maps type 2 to slot 0 and type 0 to slot 64. Any other type, for example 1, gives -1, and
    // every caller then returns without touching the table.
    if (byType == CConfTemSchTable::TYPE_TEMPLATE) return 0;
    if (byType == CConfTemSchTable::TYPE_SCHEDULE) return CConfTemSchTable::kHalf;
    return -1;
}

}  // namespace

// A fresh slot differs from one freed by SetNull: here the dispatching-console entries are 0
// rather than 255, and the group trailer's value is 6 with a null terminal, where SetNull writes
// 0.
CTemSchConf::CTemSchConf()
    : m_dwReserved(0), m_dwInUse(0), m_cMtList(0, kMtListGrowStep), m_cMtList2(0, kMtListGrowStep),
      m_byAutoGroupCallStatus(0) {
    ZeroRecord(m_tAlias);
    ZeroRecord(m_tMultiTvWallModule);
    ZeroRecord(m_tVmpModule);
    m_tHduVmpTotalEx.Clear();
    // Left open until SetNull or an updater fills it; zero so a copy never reads garbage.
    ZeroRecord(m_tVcsData);
    ZeroRecord(m_tGroupTrailer);
    m_tGroupTrailer.m_wValue = 6;
    m_tGroupTrailer.m_tMt.SetNullAll();
}

// Starts from a default-constructed slot, so m_dwReserved is 0 in the copy because CopyFrom leaves
// it alone.
CTemSchConf::CTemSchConf(const CTemSchConf& cOther) : CTemSchConf() {
    m_dwInUse = cOther.m_dwInUse;
    if (this != &cOther) CopyFrom(cOther);
}

// Assignment keeps this slot's own m_dwReserved.
CTemSchConf& CTemSchConf::operator=(const CTemSchConf& cOther) {
    if (this != &cOther) CopyFrom(cOther);
    return *this;
}

// Copies every field except m_dwReserved; the vectors and terminal lists are copied element by
// element through their own assignments.
void CTemSchConf::CopyFrom(const CTemSchConf& cOther) {
    m_tConfInfo = cOther.m_tConfInfo;
    m_dwInUse = cOther.m_dwInUse;
    m_cMtList = cOther.m_cMtList;
    m_tMultiTvWallModule = cOther.m_tMultiTvWallModule;
    m_tVmpModule = cOther.m_tVmpModule;
    m_cMtList2 = cOther.m_cMtList2;
    // An empty source leaves the groups as they were: the groups arrive in a transfer of
    // their own, after the template they belong to.
    if (!cOther.m_vecVcsGroup.empty()) m_vecVcsGroup = cOther.m_vecVcsGroup;
    m_tVcsData = cOther.m_tVcsData;
    m_vecHduChnl = cOther.m_vecHduChnl;
    m_tAlias = cOther.m_tAlias;
    m_tGroupTrailer = cOther.m_tGroupTrailer;
    m_tConfInfoEx = cOther.m_tConfInfoEx;
    m_tHduVmpTotalEx = cOther.m_tHduVmpTotalEx;
    m_byAutoGroupCallStatus = cOther.m_byAutoGroupCallStatus;
}

// Swapping with empty vectors releases their capacity, which clear would keep; the trailer keeps
// everything but m_wValue.
void CTemSchConf::SetNull() {
    m_tConfInfo = TConfInfo();
    m_dwReserved = 0;
    m_dwInUse = 0;
    m_cMtList.RemoveAll();
    ZeroRecord(m_tAlias);
    ZeroRecord(m_tMultiTvWallModule);
    ZeroRecord(m_tVmpModule);
    m_tHduVmpTotalEx.Clear();
    m_cMtList2.RemoveAll();
    std::vector<CVcsGroup>().swap(m_vecVcsGroup);
    ZeroRecord(m_tVcsData);
    // Runs after the zeroing, so the record is 0 everywhere except the 100 entries, which read
    // 255.
    memset(m_tVcsData.m_abyEntry, 255, sizeof m_tVcsData.m_abyEntry);
    std::vector<THduModChnlInfo>().swap(m_vecHduChnl);
    m_tGroupTrailer.m_wValue = 0;
    m_tConfInfoEx = TConfInfoEx();
}

// Prints the conference record, then its picture-composition and TV-wall modules only when the
// record's attributes flag them, then each terminal of m_cMtList with its dial bitrate.
void CTemSchConf::PrintInfo() const {
    m_tConfInfo.Print();

    if (m_tConfInfo.m_tConfAttrb.m_byHasVmpModule != 0) {
        ModelConsolePrintf("VmpModule\n");
        const TVMPParam_25Mem& p = m_tVmpModule.m_tVMPParam;
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "\nVMPParam:\n");
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPAuto: %d\n", p.m_byVMPAuto);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPBrdst: %d\n", p.m_byVMPBrdst);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPStyle: %d\n", p.m_byVMPStyle);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVmpSchemeId: %d\n", p.m_byVmpSchemeId);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byRimEnabled: %d\n", p.m_byRimEnabled);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPMode: %d\n", p.m_byVMPMode);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPBatchPoll :%d\n", p.m_byVMPBatchPoll);
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPSeeByChairman : %d\n", p.m_byVMPSeeByChairman);
        const u8 byNum20 = VmpStyleMemberNum(p.m_byVMPStyle, 20);
        const u8 byNum25 = VmpStyleMemberNum(p.m_byVMPStyle, 25);
        // Uses the 25-member count when it is above 20, otherwise the 20-member count. For
        // example, a count of 25 prints 25 members, while a count of 16 falls back to the
        // 20-member form.
        const u8 byLast = byNum25 > 20 ? byNum25 : byNum20;
        for (u8 i = 0; i < byLast; ++i) {
            const TVMPMember& m = p.m_atVMPMember[i];
            ModelLogPrint(kVmpLogLevel, kVmpLogModule, "VMP member %d: (%d,%d), Type-%d\n", i, m.m_tMt.GetMcuIdx(),
                          m.m_tMt.GetMtId(), m.m_byMemberType);
        }
        for (int i = 0; i < 25; ++i) {
            if (m_tVmpModule.m_abyMember[i] != 0) ModelConsolePrintf("Channel = %d, Mt = %d", i, m_tVmpModule.m_abyMember[i]);
        }
    }

    if (m_tConfInfo.m_tConfAttrb.m_byHasTvWallModule != 0) {
        const TMultiTvWallModule& w = m_tMultiTvWallModule;
        ModelConsolePrintf("TvWallModule Count = %d\n", w.m_byTvModuleNum);
        // The count comes from the MCU: never past the 16 modules the record holds.
        const int nNum = std::min<int>(w.m_byTvModuleNum, 16);
        for (int i = 0; i < nNum; ++i) {
            const TMultiTvWallEntry& e = w.m_atTvWallModule[i];
            ModelConsolePrintf("TvWallModule(%d) EqpId = %d\n", i, e.m_tTvWall.GetEqpId());
            for (int c = 0; c < 16; ++c) {
                if (e.m_abyEntry[c] != 0) ModelConsolePrintf("Channel = %d, Mt = %d", c, e.m_abyEntry[c]);
            }
            ModelConsolePrintf("\n");
        }
    }

    for (int i = 0; i < m_cMtList.GetCount(); ++i) {
        const TAddMtInfo& t = m_cMtList[i];
        StaticLogMtAlias(t.m_tAlias);
        StaticLog(" \n");
        ModelConsolePrintf("bitrate = %d\n", t.m_wDialBitRate.Get());
    }
}

// The 128 slots are default-constructed first and then assigned one by one, so each copy's
// m_dwReserved is 0.
CConfTemSchTable::CConfTemSchTable(const CConfTemSchTable& cOther) {
    if (this == &cOther) return;
    for (int i = 0; i < 2 * kHalf; ++i) m_atTemSchConf[i] = cOther.m_atTemSchConf[i];
}

CConfTemSchTable& CConfTemSchTable::operator=(const CConfTemSchTable& cOther) {
    if (this == &cOther) return *this;
    for (int i = 0; i < 2 * kHalf; ++i) m_atTemSchConf[i] = cOther.m_atTemSchConf[i];
    return *this;
}

// Frees only the first in-use match. For example, type 0 searches slots 64 to 127 and returns 1 as
// soon as one slot is freed.
int CConfTemSchTable::ReleaseConf(const CConfId& cId, u8 byType) {
    const int nStart = HalfStart(byType);
    if (nStart < 0) return 0;
    for (int i = nStart; i < nStart + kHalf; ++i) {
        CTemSchConf& t = m_atTemSchConf[i];
        if (t.m_dwInUse != 0 && t.m_tConfInfo.m_cConfId == cId) {
            t.SetNull();
            return 1;
        }
    }
    return 0;
}

void CConfTemSchTable::Clear() {
    // Nulls all 128 slots, whether in use or not.
    for (CTemSchConf& t : m_atTemSchConf) t.SetNull();
}

// Prints only the in-use slots of the addressed half, each followed by a blank line; an unknown
// type prints nothing.
void CConfTemSchTable::PrintInfo(u8 byType) const {
    const int nStart = HalfStart(byType);
    if (nStart < 0) return;
    for (int i = nStart; i < nStart + kHalf; ++i) {
        if (m_atTemSchConf[i].m_dwInUse == 0) continue;
        m_atTemSchConf[i].PrintInfo();
        ModelConsolePrintf("\n\n");
    }
}
