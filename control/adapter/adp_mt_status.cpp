// A terminal's status and the joined terminals of a conference, answered from copies of
// the session's data model; and the invitation of one more terminal into a conference.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/adapter/pelmodlladp.h"
#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"

namespace {

// Widths of the fixed text fields: an E164 number is read within 17 bytes and an alias within 128,
// and CopyText keeps the last byte of each for the terminating zero.
constexpr size_t kE164Field = 17;
constexpr size_t kAliasField = 128;
// Codes returned to the caller: kErrNoMtInConf when the resolved terminal is absent from its MCU's
// list, kErrMtAlreadyOnline when an invitation names a terminal that is online, kErrInvalidAlias
// when the invited alias cannot be parsed.
constexpr u16 kLocalMcu = LOCAL_MCUIDX;
constexpr u16 kErrNoMtInConf = 175;
constexpr u16 kErrMtAlreadyOnline = 171;
constexpr u16 kErrInvalidAlias = 265;
// Only when the session's test port equals this value does AddMtReq compare aliases; kEqpMixer and
// kEqpVmp choose which peripheral list EqpName searches.
constexpr u16 kH323Port = 1720;
constexpr u8 kEqpMixer = 1;
constexpr u8 kEqpVmp = 2;

std::string E164(const char* pch) { return DcText(pch, kE164Field); }
std::string Alias(const DCTMtInfo* pt) { return DcText(pt->m_achMtAlias, kAliasField); }

// Collapses any nonzero byte to 1, so a flag stored as 0x20 still reaches the status as 1.
u8 Flag(u8 by) { return by != 0 ? 1 : 0; }

// A terminal has an E164 alias when that slot's type is nonzero; E164Text reads the slot's text
// within the slot's own buffer size.
bool HasE164(const CMt& cMt) { return cMt.GetMtAlias(mtAliasTypeE164).m_AliasType != 0; }
std::string E164Text(const CMt& cMt) {
    const TMtAlias t = cMt.GetMtAlias(mtAliasTypeE164);
    return DcText(t.m_achAlias, sizeof t.m_achAlias);
}
u32 IpOf(const CMt& cMt) { return cMt.GetMtAlias(mtAliasTypeTransportAddress).m_dwIpAddr.Get(); }
// The name a terminal goes by in the status: its E164 alias, else its dotted address.
std::string E164OrIp(const CMt& cMt) {
    if (HasE164(cMt)) return E164Text(cMt);
    // IpOf returns the address as Get() yields it, and it goes through htonl before GetIpStr
    // formats it.
    return CCallAddr::GetIpStr(htonl(IpOf(cMt)));
}
// Zeroes the whole field, then copies at most nField - 1 bytes, so the result is always
// terminated: a 200-character name in a 128-byte field keeps its first 127. nField must be at
// least 1.
void CopyText(char* pchOut, size_t nField, const std::string& str) {
    memset(pchOut, 0, nField);
    memcpy(pchOut, str.data(), std::min(str.size(), nField - 1));
}

// The name of an equipment source: the alias of the first online record of that kind and
// id in the peripheral table, or empty.
std::string EqpName(const CPeriTable& cPeri, u8 byKind, u8 byId) {
    // Every kind other than kEqpVmp searches the mixer list; offline records are passed over even
    // when their id matches.
    const TplArray<TPeriEqpStatus>& cList = byKind == kEqpVmp ? cPeri.m_cVmp : cPeri.m_cMixer;
    for (int i = 0; i < cList.GetCount(); ++i) {
        if (cList[i].m_tEqp.GetEqpId() == byId && cList[i].m_byOnline != 0) {
            return DcText(cList[i].m_achAlias, sizeof cList[i].m_achAlias);
        }
    }
    return {};
}

// The selected terminal (video or audio) named in the status record.
void FillSelected(CConf& cConf, const TMt& tSrc, const TMt& tSel, DCTMtInfo& tOut) {
    // When the source is absent or the selection is not a terminal, tOut keeps what the caller
    // left in it, which in GetMtStatus is the zeroed record.
    if (DcMtAbsent(tSrc) || tSel.GetMainType() != TYPE_MT) return;
    CopyText(tOut.m_achMtAlias, kAliasField, E164OrIp(cConf.GetMt(tSel.GetMtKey())));
    tOut.m_byMtSubType = tSel.GetSubType();
    tOut.m_wMcuIdx = tSel.GetMcuIdx();
}

// The source's name: a terminal's name, or an equipment's alias (which then stands
// instead of the selected terminal's text).
void FillSourceName(const CAdpCheck& c, CConf& cConf, const TMt& tSrc, u8 byKind, int nIndex, char* pchName,
                    DCTMtInfo& tSel, u8& byIsEqp, std::unique_ptr<CPeriTable>& pcPeri) {
    if (DcMtAbsent(tSrc)) return;
    if (tSrc.GetMainType() == TYPE_MT) {
        CopyText(pchName, kAliasField, E164OrIp(cConf.GetMt(tSrc.GetMtKey())));
        return;
    }
    // The peripheral table is fetched only when an equipment source first needs it and is then
    // kept in pcPeri, so the video and audio calls of one GetMtStatus share a single fetch.
    if (pcPeri == nullptr) {
        pcPeri = std::make_unique<CPeriTable>();
        CMcsPeriHandle::GetPeriTable(nIndex, *pcPeri);
    }
    (void)c;
    const std::string strName = EqpName(*pcPeri, byKind, tSrc.GetMtId());
    // With no online equipment of that kind and id, the name and the selected terminal's text stay
    // as they were and byIsEqp stays 0.
    if (strName.empty()) return;
    CopyText(pchName, kAliasField, strName);
    // This clears what FillSelected wrote, so FillSelected must run before this call for the
    // equipment's alias to stand alone.
    memset(tSel.m_achMtAlias, 0, sizeof tSel.m_achMtAlias);
    byIsEqp = 1;
}

}  // namespace

// Fills tStatus for one terminal, named by alias, subtype and MCU index, in the conference whose
// number is pchConfE164ID, working on a private copy of that conference taken from session nIndex.
// Returns 0 through c.Over() on success, otherwise the first failing check's code, the lookup's
// code, or kErrNoMtInConf.
u16 CMcsAdp::GetMtStatus(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus, int nIndex) {
    CAdpCheck c("CMcsAdp::GetMtStatus");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    if (u16 w = c.Session(nIndex)) return w;
    c.Log("[%s]pchConfE164ID:%s, MtAlias:%s, SubType:%d, McuIdx:%u\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx);
    // tStatus is zeroed before any lookup, so on every error return after this point the caller
    // gets a record holding only the alias, subtype and MCU index echoed from the request.
    memset(&tStatus, 0, sizeof tStatus);
    CopyText(tStatus.MtInfo.m_achMtAlias, kAliasField, Alias(pchMtInfo));
    tStatus.MtInfo.m_byMtSubType = pchMtInfo->m_byMtSubType;
    tStatus.MtInfo.m_wMcuIdx = pchMtInfo->m_wMcuIdx;

    auto pcConf = std::make_unique<CConf>();
    TMt tMt;
    // GetMtInfo runs only when the conference was found; the code of whichever call fails is
    // returned unchanged.
    u16 w = CMcsConfHandle::GetConf(pchConfE164ID, *pcConf, nIndex);
    if (w == 0) w = CMcsConfHandle::GetMtInfo(pchMtInfo, pcConf.get(), tMt, 0, nIndex, c.Func());
    if (w != 0) {
        c.Log("[%s] wRet: %d", w);
        return w;
    }
    const CMt cTarget = pcConf->GetMt(tMt.GetMtKey());
    std::vector<CMt> vecMt;
    // The list searched is the one for the MCU index given in the request, and the entry reported
    // is the first whose E164 text, or else nonzero address, matches the resolved terminal.
    pcConf->GetMtList(pchMtInfo->m_wMcuIdx, vecMt);
    const CMt* pcFound = nullptr;
    for (const CMt& cMt : vecMt) {
        // An entry with neither alias must not match a target with neither: two zero
        // addresses name no terminal.
        const bool bMatch = HasE164(cMt) ? E164Text(cMt) == E164Text(cTarget)
                                         : IpOf(cMt) != 0 && IpOf(cMt) == IpOf(cTarget);
        if (bMatch) {
            pcFound = &cMt;
            break;
        }
    }
    // A terminal that GetMtInfo resolved but that no entry of its MCU's list matches is reported
    // as not in the conference.
    if (pcFound == nullptr) {
        c.Log("[%s] Mt: %u is not in Conf", tMt.GetMtId());
        return kErrNoMtInConf;
    }
    const CMt& cMt = *pcFound;
    const TMtStatus& s = cMt.m_tStatus;
    // For board types 0 and 255 both decoder volumes are divided by 8 (a stored 200 is reported as
    // 25); every other board type reports them unchanged.
    const bool bEighths = s.m_byMtBoardType == 0 || s.m_byMtBoardType == 255;
    tStatus.mtStatus = static_cast<u8>(cMt.IsOnline());
    tStatus.isQuiet = static_cast<u8>(cMt.IsStatusQuiet());
    tStatus.isDumb = static_cast<u8>(cMt.IsStatusDumb());
    tStatus.curVideo = s.m_byCurVideo;
    tStatus.curAudio = s.m_byCurAudio;
    tStatus.secondVolume = bEighths ? static_cast<u8>(s.m_byDecoderVolume2 >> 3) : s.m_byDecoderVolume2;
    tStatus.decoderVolume = bEighths ? static_cast<u8>(s.m_byDecoderVolume >> 3) : s.m_byDecoderVolume;
    tStatus.hasMatrix = Flag(s.m_byHasMatrix);
    tStatus.isFECC = Flag(s.m_byIsEnableFECC);
    tStatus.isMix = Flag(s.m_byInMixing);
    tStatus.isInHdu = Flag(s.m_byInHdu);
    // Recording means bit 3 set and bit 4 clear: 0x09 gives 1, while 0x18 and 0x10 give 0.
    tStatus.isRec = (s.m_byRecState & 0x18) == 0x08 ? 1 : 0;
    tStatus.sendAudio = Flag(s.m_bySendAudio);
    tStatus.sendVideo = Flag(s.m_bySendVideo);
    tStatus.recvVideo = Flag(s.m_byRecvVideo);
    tStatus.recvAudio = Flag(s.m_byRecvAudio);
    tStatus.recvVideo2 = Flag(s.m_byRecvVideo2);
    tStatus.sendVideo2 = Flag(s.m_bySendVideo2);
    tStatus.callMode = cMt.m_tExt.m_byCallMode;
    tStatus.sendBitRate = s.m_wSendBitRate.Get();
    tStatus.recvBitRate = s.m_wRecvBitRate.Get();
    tStatus.callBitRate = cMt.m_tExt.m_wCallBitRate.Get();
    tStatus.mtType = s.m_byMtBoardType;

    // When the conference's VMP status cannot be read, isVmp stays 0 from the earlier memset.
    auto ptVmp = std::make_unique<DCTConfVmpStatus>();
    memset(ptVmp.get(), 0, sizeof *ptVmp);
    if (GetConfVmpStatus(pchConfE164ID, *ptVmp, nIndex) == 0) {
        const std::string strSelf = E164OrIp(cMt);
        for (const DCTVmpMember& m : ptVmp->m_atVmpMember) {
            // Empty member slots are skipped, so they can never match the terminal's name.
            if (m.m_tMtInfo.m_achMtAlias[0] == '\0') continue;
            if (DcText(m.m_tMtInfo.m_achMtAlias, kAliasField) == strSelf) {
                tStatus.isVmp = 1;
                break;
            }
        }
    }
    CopyText(tStatus.confE164, sizeof tStatus.confE164, E164(pchConfE164ID));
    // Each selected terminal is filled only while its source is present; an equipment source may
    // then clear it in FillSourceName below.
    FillSelected(*pcConf, s.m_tVideoMt, s.m_tSelVideoMt, tStatus.MainVideo);
    FillSelected(*pcConf, s.m_tAudioMt, s.m_tSelAudioMt, tStatus.AudioMt);
    // Shared by both FillSourceName calls, the first of which may load it.
    std::unique_ptr<CPeriTable> pcPeri;
    FillSourceName(c, *pcConf, s.m_tVideoMt, kEqpVmp, nIndex, tStatus.videoSrcName, tStatus.MainVideo,
                   tStatus.isVideoEqp, pcPeri);
    FillSourceName(c, *pcConf, s.m_tAudioMt, kEqpMixer, nIndex, tStatus.audioSrcName, tStatus.AudioMt,
                   tStatus.isAudioEqp, pcPeri);
    c.Log("[%s]\nMtInfo: %s, MainVideo: %s, SecVideo: %s,\n AudioMt: %s, confE164: %s, isMix: %u,\n isVmp: %u, "
          "isRec: %u, isRecSec: %u,\n mtStatus: %u",
          DcText(tStatus.MtInfo.m_achMtAlias, kAliasField).c_str(),
          DcText(tStatus.MainVideo.m_achMtAlias, kAliasField).c_str(),
          DcText(tStatus.SecVideo.m_achMtAlias, kAliasField).c_str(),
          DcText(tStatus.AudioMt.m_achMtAlias, kAliasField).c_str(), tStatus.confE164, tStatus.isMix, tStatus.isVmp,
          tStatus.isRec, tStatus.isRecSec, tStatus.mtStatus);
    return c.Over();
}

// Tells whether terminal id byId under MCU wMcu is marked joined. The local MCU's record is used
// when the index equals its own; another MCU's record only when the index is below MAXNUM_SUB_MCU
// and that slot carries the same index. Ids outside 1..MAXNUM_CONF_MT, and any other MCU, give
// false.
bool DcMtJoined(const CConf& cConf, const TMt& tMt) {
    const u16 wMcu = tMt.GetMcuIdx();
    const u8 byId = tMt.GetMtId();
    if (byId < 1 || byId > MAXNUM_CONF_MT) return false;
    const TConfAllMtInfo& tAll = cConf.m_tConfAllMtInfo;
    const TConfMtInfo* pt = nullptr;
    if (wMcu == tAll.m_tLocalMtInfo.m_wMcuIdx.Get()) {
        pt = &tAll.m_tLocalMtInfo;
    } else if (wMcu < MAXNUM_SUB_MCU && tAll.m_atOtherMcMtInfo[wMcu].m_wMcuIdx.Get() == wMcu) {
        pt = &tAll.m_atOtherMcMtInfo[wMcu];
    }
    // One bit per terminal, lowest bit first: id 10 reads byte 1, bit 1.
    return pt != nullptr && ((pt->m_abyJoinedMt[(byId - 1) / 8] >> ((byId - 1) % 8)) & 1) != 0;
}

// Lists the joined terminals of the local MCU, or of the sub MCU named by ptMcuInfo when its
// subtype is MT_SUBTYPE_SMCU, into tTable. A null ptMcuInfo, or one of another subtype, selects
// the local MCU.
u16 CMcsAdp::GetJoinedMt(const char* pchConfE164ID, DCTJoinedMtTable& tTable, int nIndex, DCTMtInfo* ptMcuInfo) {
    CAdpCheck c("CMcsAdp::GetJoinedMtbyMCS");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    if (ptMcuInfo != nullptr) {
        c.Log("[%s] ptMcuInfo:%s, SubType: %d, McuIdx: %u\n", Alias(ptMcuInfo).c_str(), ptMcuInfo->m_byMtSubType,
              ptMcuInfo->m_wMcuIdx);
    }
    if (u16 w = c.Session(nIndex)) return w;
    auto pcConf = std::make_unique<CConf>();
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, *pcConf, nIndex), "[%s] wRet: %d")) return w;
    u16 wMcu = kLocalMcu;
    if (ptMcuInfo != nullptr && ptMcuInfo->m_byMtSubType == MT_SUBTYPE_SMCU) {
        TMt tMcu;
        if (u16 w = CMcsConfHandle::GetMtInfo(ptMcuInfo, pcConf.get(), tMcu, 1, nIndex, c.Func())) {
            c.Log("[%s] GetMtInfo error");
            return w;
        }
        wMcu = pcConf->GetMcuIdx(tMcu);
    }
    std::vector<CMt> vecMt;
    pcConf->GetMtList(wMcu, vecMt);
    std::vector<DCTMtInfo> vecJoined;
    vecJoined.reserve(vecMt.size());
    for (const CMt& cMt : vecMt) {
        const TMt& t = cMt.m_tMt;
        const u16 wR = t.GetMcuIdx();
        // Terminals present in the list but not marked joined are left out, as are those whose
        // alias string cannot be produced.
        if (!DcMtJoined(*pcConf, t)) continue;
        DCTMtInfo tInfo{};
        // Writing at most kAliasField - 1 bytes into the zeroed record keeps its last byte as the
        // terminator.
        if (!CMcsConfHandle::GetMtAliasStr(cMt, tInfo.m_achMtAlias, kAliasField - 1)) continue;
        tInfo.m_byMtSubType = t.GetSubType();
        tInfo.m_wMcuIdx = wR;
        vecJoined.push_back(tInfo);
    }
    tTable.dwMtNum = static_cast<u32>(vecJoined.size());
    // No more than DC_MAX_JOINED_MT records are copied into the table's array.
    const size_t nCopy = std::min<size_t>(vecJoined.size(), DC_MAX_JOINED_MT);
    std::copy_n(vecJoined.begin(), nCopy, tTable.atMtInfo);
    for (size_t i = 0; i < vecJoined.size(); ++i) {
        DCLog("JoinedMtTable[%d] Alias: %s, SubType: %d, McuIdx: %u\n", static_cast<int>(i),
              DcText(vecJoined[i].m_achMtAlias, kAliasField).c_str(), vecJoined[i].m_byMtSubType,
              vecJoined[i].m_wMcuIdx);
    }
    return c.Over();
}

namespace {

// The parent of an added terminal: an MCU index in bytes 0 to 2, the rest zero.
TMt ParentMt(u16 wIdx) {
    TMt t;
    ZeroRecord(t);
    t.SetMcuIdx(wIdx);
    return t;
}

// Matches two aliases of the same nonzero type. Transport addresses compare by IP and need the
// held IP to be nonzero; other types compare the whole text buffer and need the held text to be
// non-empty, so two empty slots never count as one terminal.
bool SameAlias(const TMtAlias& tNew, const TMtAlias& tHeld) {
    if (tNew.m_AliasType == 0 || tNew.m_AliasType != tHeld.m_AliasType) return false;
    if (tNew.m_AliasType == mtAliasTypeTransportAddress) {
        return tNew.m_dwIpAddr.Get() == tHeld.m_dwIpAddr.Get() && tHeld.m_dwIpAddr.Get() != 0;
    }
    return memcmp(tNew.m_achAlias, tHeld.m_achAlias, sizeof tNew.m_achAlias) == 0 && tHeld.m_achAlias[0] != '\0';
}

}  // namespace

// Asks session nIndex to invite the terminal named by pchMtInfo's alias into the conference, under
// the local MCU or under the sub MCU given by ptMcuInfo. Returns a check or lookup code,
// kErrInvalidAlias, kErrMtAlreadyOnline, or the session request's result through c.Done.
u16 CMcsAdp::AddMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u16 wCallRate, u8 byCallMode, int nIndex,
                      DCTMtInfo* ptMcuInfo) {
    CAdpCheck c("CMcsAdp::AddMtReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    if (u16 w = c.Session(nIndex)) return w;
    c.Log("[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubtype: %d, McuIndx: %u, wCallRate: %u, byCallMode: %u\n",
          E164(pchConfE164ID).c_str(), Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx,
          wCallRate, byCallMode);
    auto pcConf = std::make_unique<CConf>();
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, *pcConf, nIndex), "[%s]dwRet: %d")) return w;
    TMt tParent = ParentMt(kLocalMcu);
    if (ptMcuInfo != nullptr && ptMcuInfo->m_byMtSubType == MT_SUBTYPE_SMCU) {
        TMt tMcu;
        if (u16 w = CMcsConfHandle::GetMtInfo(ptMcuInfo, pcConf.get(), tMcu, 1, nIndex, c.Func())) {
            c.Log("[%s] GetMtInfo error");
            return w;
        }
        tParent = ParentMt(pcConf->GetMcuIdx(tMcu));
    }
    TAddMtInfo tAdd;
    memset(&tAdd, 0, sizeof tAdd);
    // tAdd was zeroed first, so every field the parsed alias leaves unset stays zero.
    if (!CMcsConfHandle::GetConfMtAlias(tAdd.m_tAlias, pchMtInfo->m_achMtAlias, kAliasField)) {
        c.Log("[%s]Invalid mtalias : %s!", Alias(pchMtInfo).c_str());
        return kErrInvalidAlias;
    }
    tAdd.m_byCallMode = byCallMode;
    const u16 wConfRate = pcConf->m_tConfInfo.m_wBitRate.Get();
    // A requested rate of 0, or one above the conference's, falls back to the conference rate:
    // with a conference at 2048, a request of 768 dials 768 and a request of 4096 dials 2048.
    const u16 wRate = (wCallRate != 0 && wCallRate <= wConfRate) ? wCallRate : wConfRate;
    c.Log("[%s] add mt call = %u\n", wRate);
    tAdd.m_wDialBitRate.Set(wRate);
    tAdd.m_tAlias.m_wPort.Set(CMcuSession::s_wMtTestIpPort);
    // Only a real H.323 port marks aliases as comparable: a test port lets the same
    // terminal be invited again.
    if (CMcuSession::s_wMtTestIpPort == kH323Port) {
        std::vector<CMt> vecMt;
        pcConf->GetMtList(kLocalMcu, vecMt);
        // Only the local MCU's terminals are compared, even when the parent is a sub MCU; a
        // matching terminal that is offline does not stop the invitation.
        for (const CMt& cMt : vecMt) {
            if (!SameAlias(tAdd.m_tAlias, cMt.GetMtAlias(static_cast<mtAliasType>(tAdd.m_tAlias.m_AliasType)))) {
                continue;
            }
            if (cMt.IsOnline()) {
                c.Log("[%s]This MT is already in Conference, and it is online!");
                return kErrMtAlreadyOnline;
            }
        }
    }
    // One terminal is sent, with the parent built above and the id of the copied conference.
    return c.Done(c.GetSession().AddMtReq(pcConf->m_tConfInfo.m_cConfId, tParent, &tAdd, 1), "[%s]wRet: %u");
}
