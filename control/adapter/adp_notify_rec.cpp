// The recorders' and HD TV walls' status: classic recorders from the peripheral table,
// recording servers from the recorder registry, the list of all recorders, and the events
// that carry them.  The records are large, so they live on the heap.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "control/adapter/adp_notify_util.h"
#include "control/adapter/pelmodllapi.h"
#include "control/model/peri_table.h"

using namespace adpnotify;

namespace {

// The subtype values OnPeriEqpStatusNotify dispatches on: one selects the recorder path, the other
// the HD wall path.
constexpr u8 kEqpRecorder = 3;
constexpr u8 kEqpHdu = 10;
// Each entry staged for OnVrsStatusNotify takes this many bytes and begins with a TMtAlias.
constexpr u32 kVrsRecordLen = 216;
// Fixed by the static_assert on TBlock's size in OnHduStatusListNotify.
constexpr int kHduSlots = 70;
// The MCU index under which classic recorders are kept in the peripheral table.
constexpr u16 kPeriMcuIdx = 192;

// A record with every channel's terminal empty.
void EmptyRecStatus(DCTRecStatus& t) {
    // The memset comes first; then every channel's MCU index is set to invalid, so an unused
    // channel reads as no terminal.
    memset(&t, 0, sizeof t);
    for (DCTRecChnnlStatus& ch : t.atChnnlStatus) ch.tMt.m_wMcuIdx = INVALID_MCUIDX;
}

// Record channels and play channels share the record's DC_MAX_REC_CHNNL slots. A sum equal to the
// limit fits; one more does not.
bool CountsFit(u32 dwRec, u32 dwPlay) { return dwRec + dwPlay <= DC_MAX_REC_CHNNL; }

// bTotal false zeroes TotalTime, which the recording server's record units use. The name copy
// stops one byte short and terminates, so a full-length source name loses its last byte.
void BuildChannel(DCTRecChnnlStatus& d, const TRecChnnlStatus& s, bool bTotal) {
    d.Type = s.m_byType;
    d.State = s.m_byState;
    d.RecMode = s.m_byRecMode;
    d.CurProg = s.m_tProg.m_dwCurProg.Get();
    d.TotalTime = bTotal ? s.m_tProg.m_dwTotalTime.Get() : 0;
    memcpy(d.RecordName, s.m_achRecordName, sizeof d.RecordName - 1);
    d.RecordName[sizeof d.RecordName - 1] = '\0';
}

// Names only the listed states; any other value prints the default text.
const char* StateName(u8 by) {
    switch (by) {
        case 0: return "IDLE";
        case 11: return "REC Ready";
        case 12: return "Recording";
        case 13: return "REC Pause";
        case 21: return "PLAY Ready";
        case 23: return "Playing";
        case 24: return "Play Pause";
        case 25: return "Play FF";
        case 26: return "Play FB";
        default: return "UNKOWN";
    }
}

// Prints at most DC_MAX_REC_NUM recorders, and at most DC_MAX_REC_CHNNL channels each, whatever
// the counts say.
void PrintRecList(const DCTRecStatusList& t) {
    Sdk_Printf("\241\252\241\252\241\252\241\252\241\252\241\252\241\252RecStatusList<%d>\241\252\241\252\241\252\241\252\241\252\241\252\241\252\n", static_cast<int>(t.dwRecNum));
    for (u32 i = 0; i < t.dwRecNum && i < DC_MAX_REC_NUM; ++i) {
        const DCTRecStatus& r = t.atRecStatus[i];
        const u32 ip = r.dwIpAddr;
        char achIp[16];
        // dwIpAddr is in host order, printed high byte first, so 0xC0A80001 prints as 192.168.0.1.
        snprintf(achIp, sizeof achIp, "%d.%d.%d.%d", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
        Sdk_Printf(
            "%s<%d><%s>, IsOnline:%s, Type:%d, IsSupportPulic:%s, Space<%dMB / %dMB>, RecChnnlNum:%d, "
            "PlayChnnlNum:%d\n",
            r.achAlias, r.wEqpId, achIp, r.IsOnline != 0 ? "\241\314" : "\241\301", static_cast<int>(r.Type),
            r.IsSupportPulic != 0 ? "\241\314" : "\241\301", static_cast<int>(ntohl(r.dwFreeSpace)),
            static_cast<int>(ntohl(r.dwTotalSpace)), r.RecChnnlNum, r.PlayChnnlNum);
        Sdk_Printf("__________________________________________________________________________\n");
        for (int k = 0; k < r.RecChnnlNum + r.PlayChnnlNum && k < DC_MAX_REC_CHNNL; ++k) {
            const DCTRecChnnlStatus& ch = r.atChnnlStatus[k];
            Sdk_Printf("Ch.%d", k);
            Sdk_Printf(
                "Type:%d\t State:%-10s\t RecMode:%d\t CurProg:%d(s)\t TotalTime:%d(s)\t MtE164Num:%-10s\t "
                "ConfE164Num:%-10s\t RecordName:%s\n",
                ch.Type, StateName(ch.State), ch.RecMode, static_cast<int>(ch.CurProg), static_cast<int>(ch.TotalTime),
                ch.tMt.m_achMtAlias, ch.ConfE164Num, ch.RecordName);
        }
    }
}

// Ids run from 1 to 192. Id n is bit (n-1)%8 of byte (n-1)/8, low bit first, so id 10 is bit 1 of
// byte 1. Id 0 and ids above 192 are never members.
bool HasBit(const u8 (&map)[24], u8 byId) { return byId >= 1 && byId <= 192 && ((map[(byId - 1) / 8] >> ((byId - 1) % 8)) & 1); }

u8 ConfIdxOf(const CConf& c) { return c.m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx; }

}  // namespace

// Finds the first in-use conference whose index matches the source TMt and writes its number into
// the channel. The terminal's alias is filled only if the TMt belongs to that conference. Returns
// 0 whether or not a conference matches.
u32 CMcsAdp::GetRecConfandMt(const TMt* ptMt, DCTRecChnnlStatus& tChnnl, CConfTable& cTable) {
    CAdpCheck c("CMcsAdp::GetRecConfandMt");
    if (u16 w = c.NullPtr(ptMt, "pMt")) return w;
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        if (cTable.m_abyInUse[i] == 0) continue;
        CConf& conf = cTable.m_acConf[i];
        if (ConfIdxOf(conf) != ptMt->GetConfIdx()) continue;
        ConfE164(tChnnl.ConfE164Num, conf);
        const TConfAllMtInfo& all = conf.m_tConfAllMtInfo;
        const u16 wMcu = ptMt->GetMcuIdx();
        bool bMember = false;
        // A terminal of the local MCU is tested in the local bitmap. Other MCUs index
        // m_atOtherMcMtInfo by MCU index, and an index at or above MAXNUM_SUB_MCU is never a
        // member.
        if (wMcu == all.m_tLocalMtInfo.m_wMcuIdx.Get()) {
            bMember = HasBit(all.m_tLocalMtInfo.m_abyMt, ptMt->GetMtId());
        } else if (wMcu < MAXNUM_SUB_MCU) {
            const TConfMtInfo& other = all.m_atOtherMcMtInfo[wMcu];
            // A slot with an invalid MCU index and conference index 0 counts as unused.
            const bool bEmpty = other.m_wMcuIdx.Get() == INVALID_MCUIDX && other.m_byConfIdx == 0;
            bMember = !bEmpty && HasBit(other.m_abyMt, ptMt->GetMtId());
        }
        if (bMember) {
            CMcsConfHandle::GetMtAliasStr(conf.GetMt(ptMt->GetMtKey()), tChnnl.tMt.m_achMtAlias,
                                          sizeof tChnnl.tMt.m_achMtAlias - 1);
            tChnnl.tMt.m_byMtSubType = ptMt->GetSubType();
            tChnnl.tMt.m_wMcuIdx = wMcu;
        }
        // Only the first matching conference is used, member or not.
        return 0;
    }
    return 0;
}

// Fills a classic recorder's record from its peripheral status. An offline recorder gets only its
// identity and IP. Channel counts that exceed the record are reported as 0 channels, with a
// printed warning.
u32 CMcsAdp::OnTransRecStatusForDLL(const TPeriEqpStatus* ptPES, DCTRecStatus& t, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnTransRecStatusForDLL");
    if (u16 w = c.NullPtr(ptPES, "ptPES")) return w;
    EmptyRecStatus(t);
    t.Type = 0;
    t.IsOnline = ptPES->m_byOnline;
    t.wEqpId = ptPES->m_tEqp.GetEqpId();
    // The last alias byte keeps the zero from EmptyRecStatus.
    memcpy(t.achAlias, ptPES->m_achAlias, sizeof t.achAlias - 1);
    const int nIndex = static_cast<int>(dwIndex);
    auto peri = std::make_unique<CPeriTable>();
    if (!CMcsPeriHandle::GetPeriTable(nIndex, *peri)) {
        c.Log("[%s]cPeriTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    // Converted to host order, the order PrintRecList expects.
    t.dwIpAddr = ntohl(peri->GetEqpIP(ptPES->m_tEqp));
    // An offline recorder returns success with no space and no channels.
    if (t.IsOnline == 0) return 0;
    const TRecStatus& rs = ptPES->RecStatus();
    const bool bFit = CountsFit(rs.m_byRecChnnlNum, rs.m_byPlayChnnlNum);
    if (!bFit) {
        Sdk_Printf("TRecStatus: Exception - Wrong recorder and play channel number: %u and %u!\n", rs.m_byRecChnnlNum,
                   rs.m_byPlayChnnlNum);
    }
    const u8 byRec = bFit ? rs.m_byRecChnnlNum : 0;
    const u8 byPlay = bFit ? rs.m_byPlayChnnlNum : 0;
    t.IsSupportPulic = rs.m_bySupportPublic;
    // The space fields are copied byte for byte, as stored.
    memcpy(&t.dwFreeSpace, &rs.m_dwFreeSpace, 4);
    memcpy(&t.dwTotalSpace, &rs.m_dwTotalSpace, 4);
    auto table = std::make_unique<CConfTable>();
    if (!CMcsConfHandle::GetConfTable(nIndex, *table)) {
        c.Log("[%s]cConfTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    // Record channels fill slots from 0 and play channels the slots after them, in the status's
    // order.
    for (int k = 0; k < byRec + byPlay; ++k) {
        const TRecChnnlStatus& s = rs.m_atChnnlStatus[k];
        DCTRecChnnlStatus& d = t.atChnnlStatus[k];
        BuildChannel(d, s, true);
        // With no conferences the look-up is skipped, so ConfE164Num and the terminal stay empty.
        if (table->GetCount() > 0) GetRecConfandMt(&s.m_tSrc, d, *table);
    }
    t.RecChnnlNum = byRec;
    t.PlayChnnlNum = byPlay;
    return 0;
}

// Fills a recording server's record. The record is not emptied here; the callers shown empty it
// first.
u32 CMcsAdp::OnTransRecStatusForDLL(CVrs* pcVrs, DCTRecStatus& t, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnTransRecStatusForDLL_Vrs");
    if (u16 w = c.NullPtr(pcVrs, "pVrs")) return w;
    t.Type = 1;
    t.IsOnline = static_cast<u32>(pcVrs->IsOnline());
    // Only the low 8 bits of the server id are kept.
    t.wEqpId = pcVrs->GetVrsId() & 0xFF;
    memset(t.achAlias, 0, sizeof t.achAlias);
    const char* pchAlias = pcVrs->GetAlias();
    if (pchAlias != nullptr) memcpy(t.achAlias, pchAlias, strnlen(pchAlias, sizeof t.achAlias - 1));
    // An offline server keeps only its type, id and alias.
    if (t.IsOnline == 0) return 0;
    t.IsSupportPulic = pcVrs->IsSupportPublic() != 0 ? 1 : 0;
    const u32 dwRecUnits = pcVrs->GetRecUnitNum();
    const u32 dwPlayUnits = pcVrs->GetPlayUnitNum();
    // If the unit counts exceed the record, no unit is placed in it, but every unit is still read
    // and counted.
    const bool bFit = CountsFit(dwRecUnits, dwPlayUnits);
    const u32 dwRecSlots = bFit ? dwRecUnits : 0;
    const u32 dwPlaySlots = bFit ? dwPlayUnits : 0;
    t.dwFreeSpace = htonl(pcVrs->GetFreeSpaceSize());
    t.dwTotalSpace = htonl(pcVrs->GetTotalSpaceSize());
    auto table = std::make_unique<CConfTable>();
    if (!CMcsConfHandle::GetConfTable(static_cast<int>(dwIndex), *table)) {
        c.Log("[%s]cConfTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    const bool bConfs = table->GetCount() > 0;
    u32 dwRec = 0;
    for (u32 i = 0; i < dwRecUnits; ++i) {
        const TRecChnnlStatus s = pcVrs->GetRecUnit(static_cast<u8>(i), REC_UNIT_RECORD);
        if (s.m_byType == 0) continue;
        ++dwRec;
        if (i >= dwRecSlots) continue;
        // A record unit's slot follows its unit index, so a skipped unit of type 0 leaves its slot
        // empty.
        DCTRecChnnlStatus& d = t.atChnnlStatus[i];
        BuildChannel(d, s, false);
        if (bConfs) GetRecConfandMt(&s.m_tSrc, d, *table);
    }
    // Counted units land after the record units; the sum never passes the 32 slots.
    const u32 dwRecNum = bFit ? dwRec : 0;
    u32 dwPlay = 0;
    for (u32 j = 0; j < dwPlayUnits; ++j) {
        const TRecChnnlStatus s = pcVrs->GetRecUnit(static_cast<u8>(j), REC_UNIT_PLAY);
        if (s.m_byType == 0) continue;
        ++dwPlay;
        if (j >= dwPlaySlots) continue;
        DCTRecChnnlStatus& d = t.atChnnlStatus[dwRecNum + j];
        BuildChannel(d, s, true);
        if (bConfs) GetRecConfandMt(&s.m_tSrc, d, *table);
    }
    // The counts of nonempty units are reported only if their total also fits; otherwise both
    // counts are 0.
    const bool bCountFit = bFit && CountsFit(dwRec, dwPlay);
    t.RecChnnlNum = static_cast<u8>(bCountFit ? dwRec : 0);
    t.PlayChnnlNum = static_cast<u8>(bCountFit ? dwPlay : 0);
    return 0;
}

// Reads two channels from fixed byte offsets in the raw peripheral status. For each active channel
// it names the conference and terminal shown.
u32 CMcsAdp::OnTransHduStatusForDLL(const TPeriEqpStatus* ptPES, DCTHduStatusList& t, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnTransHduStatusForDLL");
    if (u16 w = c.NullPtr(ptPES, "ptPES")) return w;
    const int nIndex = static_cast<int>(dwIndex);
    t.IsOnline = ptPES->m_byOnline;
    t.wEqpId = ptPES->m_tEqp.GetEqpId();
    auto peri = std::make_unique<CPeriTable>();
    // A failed peripheral look-up leaves the IP as the caller set it.
    if (CMcsPeriHandle::GetPeriTable(nIndex, *peri)) t.dwIpAddr = ntohl(peri->GetEqpIP(ptPES->m_tEqp));
    memcpy(t.achAlias, ptPES->m_achAlias, sizeof t.achAlias - 1);
    t.achAlias[sizeof t.achAlias - 1] = '\0';
    if (t.IsOnline == 0) return 0;
    // Per channel: state at 23 + 11*ch, volume at 26 + 11*ch, mute at 27 + 11*ch, scheme at 15 +
    // 7*ch, and the TMt at 9 + 7*ch. So channel 1's state is at byte 34.
    const u8* pby = reinterpret_cast<const u8*>(ptPES);
    // The conference table is fetched at most once, and only when an active channel needs it.
    std::unique_ptr<CConfTable> table;
    for (int ch = 0; ch < 2; ++ch) {
        DCTHduChnnlStatus& st = t.atChnnl[ch];
        st.byState = pby[23 + 11 * ch];
        st.byVolume = pby[26 + 11 * ch];
        st.byIsMute = pby[27 + 11 * ch] != 0 ? 1 : 0;
        st.bySchemeIdx = pby[15 + 7 * ch];
        if (st.byState == 0) continue;
        if (table == nullptr) {
            table = std::make_unique<CConfTable>();
            // Whether the fetch succeeded is not tested; only the table's count decides below.
            CMcsConfHandle::GetConfTable(nIndex, *table);
        }
        if (table->GetCount() == 0) {
            c.Log("[%s] empty ConfTable");
            continue;
        }
        TMt tMt;
        memcpy(&tMt, pby + 9 + 7 * ch, sizeof tMt);
        bool bFound = false;
        // The first in-use conference with the TMt's conference index supplies both the number and
        // the terminal.
        for (int i = 0; i < CConfTable::kMaxConf && !bFound; ++i) {
            if (table->m_abyInUse[i] == 0 || ConfIdxOf(table->m_acConf[i]) != tMt.GetConfIdx()) continue;
            bFound = true;
            CConf& conf = table->m_acConf[i];
            ConfE164(t.aachConfE164[ch], conf);
            FillMtInfo(t.atMt[ch], conf, tMt, true);
        }
        if (!bFound) c.Log("[%s] Mt.%d not in any conf!", static_cast<int>(tMt.GetMtId()));
    }
    return 0;
}

// Copies the staged body into a zeroed heap status, then dispatches on the equipment subtype.
// Recorders go to callback 6 and HD walls to 91; any other subtype returns 0 with no callback.
u32 CMcsAdp::OnPeriEqpStatusNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnPeriEqpStatusNotify");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    const Staged s = Read(dwParam);
    if (u16 w = c.NullPtr(s.pby, "ptPES")) return w;
    // A short body is copied into a zeroed record, so no read passes what was staged.
    auto pes = std::make_unique<TPeriEqpStatus>();
    ZeroRecord(*pes);
    memcpy(pes.get(), s.pby, std::min<size_t>(s.dwLen, sizeof *pes));
    const u8 byType = pes->m_tEqp.GetSubType();
    if (byType == kEqpRecorder) {
        auto t = std::make_unique<DCTRecStatus>();
        EmptyRecStatus(*t);
        // The return is ignored, so a failed look-up still sends the partly filled record.
        OnTransRecStatusForDLL(pes.get(), *t, dwIndex);
        c.Log("[%s] SendMsg MCS_RECSTATUS_NOTIF to UI\n");
        return ReportRet(c, CallBack(c.Func(), 6, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
    }
    if (byType == kEqpHdu) {
        DCTHduStatusList t{};
        EmptyMtInfo(t.atMt[0]);
        EmptyMtInfo(t.atMt[1]);
        OnTransHduStatusForDLL(pes.get(), t, dwIndex);
        c.Log("[%s] SendMsg MCS_HDUSTATUS_NOTIF to UI\n");
        return ReportRet(c, CallBack(c.Func(), 91, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
    }
    c.Log("[%s] byEqpType = %d, ignore it!\n", static_cast<int>(byType));
    return 0;
}

// Lists every device the session's recorder manager holds, one slot per device index. Classic
// recorders are read from the peripheral table and the others as recording servers.
u16 CMcsAdp::GetRecList(DCTRecStatusList* ptList, int nIndex) {
    CAdpCheck c("CMcsAdp::GetRecList");
    if (u16 w = c.NullPtr(ptList, "ptRecStatusList")) return w;
    // Every index outside 0..63 is refused, negative ones too.
    if (u16 w = c.Index(nIndex)) return w;
    if (u16 w = c.Usable(nIndex, CAdpCheck::kSessionPlain)) return w;
    CMcuSession& s = c.GetSession();
    auto peri = std::make_unique<CPeriTable>();
    // Fetched before the data lock is taken; its result is not tested.
    CMcsPeriHandle::GetPeriTable(nIndex, *peri);
    CDataLock guard(s);
    CRecorderMgr* mgr = s.GetRecorderMgr();
    const u32 dwNum = mgr->GetNum();
    // The count is capped, but the loop still walks every device and skips those past
    // DC_MAX_REC_NUM.
    ptList->dwRecNum = std::min<u32>(dwNum, DC_MAX_REC_NUM);
    for (u32 i = 0; i < dwNum; ++i) {
        IRecDvc* dvc = mgr->GetRecDvc(static_cast<u8>(i));
        if (i >= DC_MAX_REC_NUM || dvc == nullptr) continue;
        DCTRecStatus& t = ptList->atRecStatus[i];
        EmptyRecStatus(t);
        // A nonzero type is treated as a recording server and looked up again by its alias. A
        // failed cast gives null, which the overload refuses, leaving the emptied record.
        if (dvc->GetType() != 0) {
            auto* vrs = dynamic_cast<CVrs*>(mgr->GetRecDvc(dvc->GetDvcTag().m_tAlias));
            OnTransRecStatusForDLL(vrs, t, static_cast<u32>(nIndex));
            continue;
        }
        // A classic recorder is found by its peripheral key: the peripheral main type, the
        // recorder subtype, MCU index 192, and the device's equipment id.
        TMt tEqp;
        tEqp.SetMainType(TYPE_MCUPERI);
        tEqp.SetSubType(kEqpRecorder);
        tEqp.SetMcuIdx(kPeriMcuIdx);
        tEqp.SetEqpId(dvc->GetDvcTag().m_tMt.GetEqpId());
        auto pes = std::make_unique<TPeriEqpStatus>();
        // A recorder missing from the peripheral table keeps the emptied record.
        if (peri->GetAt(tEqp, *pes)) OnTransRecStatusForDLL(pes.get(), t, static_cast<u32>(nIndex));
    }
    return 0;
}

u32 CMcsAdp::OnVrsStatusNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnVrsStatusNotify");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    if (u16 w = c.Usable(static_cast<int>(dwIndex))) return w;
    const Staged s = Read(dwParam);
    // Only whole entries count, so 500 bytes give 2.
    const u32 dwStaged = s.dwLen / kVrsRecordLen;
    auto t = std::make_unique<DCTRecStatusList>();
    memset(t.get(), 0, sizeof *t);
    t->dwRecNum = std::min<u32>(dwStaged, DC_MAX_REC_NUM);
    if (dwStaged > t->dwRecNum) c.Log("[%s] %u recorders staged, the first %u delivered\n", dwStaged, t->dwRecNum);
    {
        CMcuSession& ses = c.GetSession();
        CDataLock guard(ses);
        for (u32 i = 0; i < t->dwRecNum; ++i) {
            TMtAlias tAlias;
            // Only the alias at the start of each entry is read; the rest of its 216 bytes is not
            // used.
            memcpy(&tAlias, s.pby + kVrsRecordLen * i, sizeof tAlias);
            EmptyRecStatus(t->atRecStatus[i]);
            // A server that is not found, or is not a recording server, leaves its slot empty,
            // because the overload refuses a null pointer.
            OnTransRecStatusForDLL(dynamic_cast<CVrs*>(ses.GetRecorderMgr()->GetRecDvc(tAlias)), t->atRecStatus[i],
                                   dwIndex);
        }
    }
    // Printed after the lock's scope has ended.
    PrintRecList(*t);
    c.Log("[%s] SendMsg MCS_VRS_STATUS_NOTIF to UI\n");
    const u32 dwRet = CallBack(c.Func(), 128, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex);
    if ((dwRet & 0xFFFF) != 0) c.Log("[%s]wRet: %u\n", dwRet & 0xFFFF);
    return dwRet & 0xFFFF;
}

// For each in-use conference, asks the session for recording-server status with arguments (0, 1)
// and then (1, 0), passing a null TMt that carries the conference index. It then sends the current
// recorder list as event 119.
u32 CMcsAdp::OnUpdateRecListNotify(unsigned long dwParam, u32 dwIndex) {
    (void)dwParam;
    CAdpCheck c("CMcsAdp::OnUpdateRecListNotify");
    const int nIndex = static_cast<int>(dwIndex);
    if (u16 w = c.Index(nIndex)) return w;
    if (u16 w = c.Usable(nIndex)) return w;
    auto table = std::make_unique<CConfTable>();
    if (!CMcsConfHandle::GetConfTable(nIndex, *table)) {
        c.Log("[%s]cConfTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        if (table->m_abyInUse[i] == 0) continue;
        const CConf& conf = table->m_acConf[i];
        TMt tNull;
        tNull.SetNull();
        tNull.SetConfIdx(ConfIdxOf(conf));
        c.GetSession().GetVrsStatusCmd(0, 1, conf.m_tConfInfo.m_cConfId, tNull);
        c.GetSession().GetVrsStatusCmd(1, 0, conf.m_tConfInfo.m_cConfId, tNull);
    }
    auto t = std::make_unique<DCTRecStatusList>();
    memset(t.get(), 0, sizeof *t);
    // GetRecList's result is not tested; the list is sent as built.
    GetRecList(t.get(), nIndex);
    return ReportRet(c, CallBack(c.Func(), 119, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Sends up to 70 HD wall statuses, with their count, in one packed block of fixed length.
u32 CMcsAdp::OnHduStatusListNotify(unsigned long dwParam, u32 dwIndex) {
    (void)dwParam;
    CAdpCheck c("CMcsAdp::OnHduStatusListNotify");
    struct TBlock {
        DCTHduStatusList at[kHduSlots];
        u32 dwNum;
        u8 abyReserved[4];  // the block's length is fixed at 23248
    } __attribute__((packed));
    // Pins the block length the callback receives.
    static_assert(sizeof(TBlock) == 23248, "70 slots and a count");
    auto t = std::make_unique<TBlock>();
    memset(t.get(), 0, sizeof *t);
    auto peri = std::make_unique<CPeriTable>();
    if (!CMcsPeriHandle::GetPeriTable(static_cast<int>(dwIndex), *peri)) {
        c.Log("[%s]cPeriTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    const int nAll = peri->m_cHdu.GetCount();
    // The block holds 70 walls; more are left out.
    const int nNum = std::min(nAll, kHduSlots);
    c.Log("[%s]nNum = %d", nNum);
    t->dwNum = static_cast<u32>(nNum);
    for (int i = 0; i < nNum; ++i) {
        EmptyMtInfo(t->at[i].atMt[0]);
        EmptyMtInfo(t->at[i].atMt[1]);
        // Each wall's two terminals are emptied before its status is translated.
        OnTransHduStatusForDLL(&peri->m_cHdu[i], t->at[i], dwIndex);
    }
    return ReportRet(c, CallBack(c.Func(), 92, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}
