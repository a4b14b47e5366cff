// TV-wall polling, HD TV-wall volume, the HD TV walls' status list and the choice of a
// recorder with a free channel.  The requests check the equipment in a copy of the
// peripheral table before the session builds the message; the queries answer from the
// copies alone.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"

namespace {

constexpr size_t kE164Field = 17;
constexpr size_t kAliasField = 128;
// Each of these codes is returned to the caller unchanged when its check fails; the messages
// logged beside them are the only extra detail.
constexpr u16 kErrNoTw = 199;
constexpr u16 kErrTwOffline = 261;
constexpr u16 kErrTwState = 262;
constexpr u16 kErrTwMtNum = 176;
constexpr u16 kErrNoUsableRec = 186;
constexpr u8 kPollVideo = 1;
constexpr u8 kPollBoth = 3;
// A poll count above this is lowered to it, and the lowered value is written back into the
// caller's DCTTwPollInfo.
constexpr u32 kPollTimesMax = 999;
// Each terminal's keep time is clamped into [kKeepMin, kKeepMax] after byte-order conversion: 2
// becomes 5 and 4000 becomes 3600.
constexpr u16 kKeepMin = 5;
constexpr u16 kKeepMax = 3600;
// Only the first kMaxPollMt accepted terminals are copied into the poll parameter, even though
// wMtNum can be larger.
constexpr int kMaxPollMt = 192;
constexpr int kRecChnMax = 32;
// The one recorder channel state byte that GetUsefullRec accepts.
constexpr u8 kRecChnReady = 11;
// The index a called terminal of the upper MCU carries: left out of a TV-wall poll.
constexpr u16 kUpperMcuIdx = 4;

// Offsets in a peripheral status record.
constexpr size_t kOnline = 6;
constexpr size_t kChnNum = 7;
// The state byte of an HD wall channel sits 11 bytes after the previous one, so channel 0 is at 23
// and channel 1 at 34. Recorder channels are 81 bytes apart, so channel 1 is at 101 and channel 31
// at 2531.
size_t HduState(int c) { return 23 + 11 * static_cast<size_t>(c); }
size_t RecState(int c) { return 20 + 81 * static_cast<size_t>(c); }

std::string E164(const char* pch) { return DcText(pch, kE164Field); }
// Gives the raw byte view that the fixed offsets above index into.
const u8* Bytes(const TPeriEqpStatus& t) { return reinterpret_cast<const u8*>(&t); }
std::string PeriAlias(const TPeriEqpStatus& t) { return DcText(t.m_achAlias, sizeof t.m_achAlias); }

// An HD TV wall of the local MCU as the peripheral table keys it.
TMt HduMt(u8 byEqpId) {
    // Only byEqpId varies. Every other field is fixed, so a wall's key in the peripheral table
    // depends on its equipment id alone.
    TMt t;
    t.m_byMainType = 0x42;
    t.m_bySubType = 0xBA;
    t.m_byMcuIdLow = 0x00;
    t.m_byMtId = byEqpId;
    t.m_byDirId = 0;
    t.m_byConfIdx = 0;
    return t;
}

enum class EmTwState { kAny, kIdle, kPolling, kNotIdle };

// The conference copy and the TV-wall checks shared by the poll operations and the
// volume: 0, or the code already logged.
u16 TwCheck(const CAdpCheck& c, const char* pchConfE164ID, u8 byEqpId, u8 byChn, EmTwState eState, int nIndex,
            const char* pszConfFail, CConf& cConf) {
    // The order of checks is fixed: conference first, then whether the wall exists, whether it is
    // online, and whether the channel state fits. The first failure is logged and its code is
    // returned, so later checks never run.
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), pszConfFail)) return w;
    auto pcPeri = std::make_unique<CPeriTable>();
    CMcsPeriHandle::GetPeriTable(nIndex, *pcPeri);
    TPeriEqpStatus tHdu;
    if (!pcPeri->GetAt(HduMt(byEqpId), tHdu)) {
        c.Log("[%s] Can't find Tw:%d\n", byEqpId);
        return kErrNoTw;
    }
    if (Bytes(tHdu)[kOnline] == 0) {
        c.Log("[%s] Tw:%d is not online\n", byEqpId);
        return kErrTwOffline;
    }
    // Two channels are kept per wall; a higher channel has no state to allow anything.
    const u8 byState = byChn < 2 ? Bytes(tHdu)[HduState(byChn)] : 0;
    bool bFits = true;
    // With byChn 1 and state 6, kPolling and kNotIdle pass while kIdle fails. With a channel of 2
    // or more, the state is 0, so only kAny passes.
    switch (eState) {
        case EmTwState::kAny: break;
        case EmTwState::kIdle: bFits = byState == 2; break;
        case EmTwState::kPolling: bFits = byState == 6; break;
        case EmTwState::kNotIdle: bFits = byState != 0 && byState != 2; break;
    }
    if (!bFits) {
        c.Log("[%s] Tw:%d Chnnl:%d State:%d is Invalid\n", byEqpId, byChn, byState);
        return kErrTwState;
    }
    return DC_OK;
}

// This shared path serves pause, resume, stop and parameter query. The checks run first, and only
// then is fnBuild called with the session, the conference id and the {wall, channel} pair. Its
// result goes through c.Done with pszFail as the failure format.
template <typename F>
u16 TwChnCmd(const char* pszFunc, const char* pchConfE164ID, u8 byEqpId, u8 byChn, EmTwState eState, int nIndex,
             const char* pszFail, F fnBuild) {
    CAdpCheck c(pszFunc);
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID:%s, TwId:%d, TwChnnlId:%d\n", E164(pchConfE164ID).c_str(), byEqpId, byChn);
    if (u16 w = c.Session(nIndex)) return w;
    auto pcConf = std::make_unique<CConf>();
    if (u16 w = TwCheck(c, pchConfE164ID, byEqpId, byChn, eState, nIndex, "[%s] GetConf() error, wRet: %d", *pcConf)) {
        return w;
    }
    tagChnInfo tChn{byEqpId, byChn};
    return c.Done(fnBuild(c.GetSession(), pcConf->m_tConfInfo.m_cConfId, tChn), pszFail);
}

}  // namespace

u16 CMcsAdp::StartTwPollCmd(const char* pchConfE164ID, DCTTwPollInfo& tPollInfo, DCTMtPollParam* ptList, u16 wMtNum,
                            int nIndex) {
    CAdpCheck c("CMcsAdp::StartTwPollCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID:%s, MtNum:%d\n", E164(pchConfE164ID).c_str(), wMtNum);
    // A count without a list would be read from nowhere.
    if (ptList == nullptr && wMtNum > 0) return c.NullPtr(ptList, "ptList");
    if (u16 w = c.Session(nIndex)) return w;
    auto pcConf = std::make_unique<CConf>();
    if (u16 w = TwCheck(c, pchConfE164ID, tPollInfo.byTwId, tPollInfo.byTwChnnlId, EmTwState::kIdle, nIndex,
                        "[%s][GetConf] wRet: %u", *pcConf)) {
        return w;
    }
    // Any poll type other than 1 or 3 is reset to kPollVideo in the caller's struct, not only in
    // the message.
    if (tPollInfo.byPollType != kPollVideo && tPollInfo.byPollType != kPollBoth) {
        c.Log("[%s] Invalid TwPollType :%d change it to video\n", tPollInfo.byPollType);
        tPollInfo.byPollType = kPollVideo;
    }
    if (tPollInfo.dwPollTimes > kPollTimesMax) {
        c.Log("[%s] your Input PollTimes = %d, we need it less than or equal 999, mod it to default 999",
              tPollInfo.dwPollTimes);
        tPollInfo.dwPollTimes = kPollTimesMax;
    }
    std::vector<TMtPollParam> vecTaken;
    for (u16 i = 0; i < wMtNum; ++i) {
        const DCTMtInfo& tInfo = ptList[i].m_tMtInfo;
        // An entry with an empty alias is skipped. Because every skip leaves vecTaken shorter than
        // wMtNum, the check after the loop then rejects the whole request.
        if (tInfo.m_achMtAlias[0] == '\0') continue;
        c.Log("[%s] Mt[%d]: Alias:%s, SubType:%d, McuIdx:%u\n", i, DcText(tInfo.m_achMtAlias, kAliasField).c_str(),
              tInfo.m_byMtSubType, tInfo.m_wMcuIdx);
        // Only entries of subtype TYPE_MT are accepted, and any entry carrying kUpperMcuIdx is
        // refused.
        if (tInfo.m_byMtSubType != TYPE_MT || tInfo.m_wMcuIdx == kUpperMcuIdx) {
            c.Log("[%s] Only local and smcu mt can start TwPoll\n");
            continue;
        }
        TMtPollParam tParam;
        ZeroRecord(tParam);
        if (u16 w = CMcsConfHandle::GetMtInfo(&tInfo, pcConf.get(), tParam.m_tMt, 0, nIndex, c.Func())) {
            c.Log("[%s][GetMtInfo] wRet: %d", w);
            continue;
        }
        const u16 wKeep = ntohs(ptList[i].m_wKeepTime);
        const u16 wClamped = std::clamp(wKeep, kKeepMin, kKeepMax);
        if (wClamped != wKeep) {
            c.Log("[%s] mod mt:%s KeepTimes from %d to %d", DcText(tInfo.m_achMtAlias, kAliasField).c_str(), wKeep,
                  wClamped);
        }
        tParam.m_wKeepTime.Set(wClamped);
        // Each terminal repeats the poll count that was already clamped for the whole poll.
        tParam.m_dwPollNum.Set(tPollInfo.dwPollTimes);
        vecTaken.push_back(tParam);
    }
    // Every listed entry must resolve. If one of five entries fails its look-up, 4 != 5 and
    // kErrTwMtNum is returned without building anything.
    if (vecTaken.size() != wMtNum) {
        c.Log("[%s] Mt number is not appropriate");
        return kErrTwMtNum;
    }
    auto ptParam = std::make_unique<TTvWallPollParam>();
    ZeroRecord(*ptParam);
    // With 200 resolved terminals, m_byMtNum becomes 192 and the last 8 are silently dropped. The
    // u8 cast cannot overflow because 192 fits.
    const int nNum = std::min<int>(static_cast<int>(vecTaken.size()), kMaxPollMt);
    ptParam->m_byMtNum = static_cast<u8>(nNum);
    std::copy_n(vecTaken.begin(), nNum, ptParam->m_atMtPollParam);
    ptParam->m_byMediaMode = tPollInfo.byPollType;
    ptParam->m_byPollState = 0;
    ptParam->m_dwPollNum.Set(tPollInfo.dwPollTimes);
    ptParam->m_tTvWall = HduMt(tPollInfo.byTwId);
    ptParam->m_byChnIdx = tPollInfo.byTwChnnlId;
    ptParam->m_byStartAsPause = tPollInfo.byIsStartAsPause;
    return c.Done(c.GetSession().BeginTwPollCmd(pcConf->m_tConfInfo.m_cConfId, *ptParam),
                  "[%s][BeginTwPollCmd] wRet: %d");
}

// Pause, like resume, needs the channel state byte to equal 6.
u16 CMcsAdp::PauseTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return TwChnCmd("CMcsAdp::PauseTwPollCmd", pchConfE164ID, byEqpId, byChannel, EmTwState::kPolling, nIndex,
                    "[%s] wRet: %d", [](CMcuSession& s, const CConfId& id, const tagChnInfo& t) {
                        return s.PauseTwPollCmd(id, t);
                    });
}

u16 CMcsAdp::ResumeTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return TwChnCmd("CMcsAdp::ResumeTwPollCmd", pchConfE164ID, byEqpId, byChannel, EmTwState::kPolling, nIndex,
                    "[%s]wRet: %d", [](CMcuSession& s, const CConfId& id, const tagChnInfo& t) {
                        return s.ResumeTwPollCmd(id, t);
                    });
}

// Stop is accepted in any channel state other than 0 and 2.
u16 CMcsAdp::StopTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return TwChnCmd("CMcsAdp::StopTwPollCmd", pchConfE164ID, byEqpId, byChannel, EmTwState::kNotIdle, nIndex,
                    "[%s][StopTwPollCmd] wRet: %d", [](CMcuSession& s, const CConfId& id, const tagChnInfo& t) {
                        return s.StopTwPollCmd(id, t);
                    });
}

// The query checks only that the wall exists and is online, accepting any channel state.
u16 CMcsAdp::GetTwPollParamCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return TwChnCmd("CMcsAdp::GetTwPollParamCmd", pchConfE164ID, byEqpId, byChannel, EmTwState::kAny, nIndex,
                    "[%s][GetOneChnPollParamCmd] wRet: %d", [](CMcuSession& s, const CConfId& id, const tagChnInfo& t) {
                        return s.GetOneChnPollParamCmd(id, t);
                    });
}

u16 CMcsAdp::SetHduVolumeInfoReq(const char* pchConfE164ID, DCTHduChnlVolumeInfo tInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::SetHduVolumeInfoReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    // The mute flag is read once, so the log and the byte sent agree. It is normalised to 0 or 1
    // at offset 8.
    const u32 dwMute = tInfo.IsMute;
    c.Log("[%s] pchConfE164ID:%s, TwId:%d, TwChnnlId:%d, Volume:%d, bIsMute:%d\n", E164(pchConfE164ID).c_str(),
          tInfo.HduId, tInfo.ChnnelId, tInfo.Volume, static_cast<int>(dwMute));
    if (u16 w = c.Session(nIndex)) return w;
    auto pcConf = std::make_unique<CConf>();
    // kAny means the channel value is not limited by state here. A channel of 2 or more still
    // passes and is copied into byte 6.
    if (u16 w = TwCheck(c, pchConfE164ID, tInfo.HduId, tInfo.ChnnelId, EmTwState::kAny, nIndex,
                        "[%s] GetConf() error, wRet: %d", *pcConf)) {
        return w;
    }
    THduVolumeInfo tVol;
    memset(&tVol, 0, sizeof tVol);
    // The volume message is built as raw bytes at fixed offsets, with the rest left zero by the
    // memset.
    tVol.m_abyInfo[0] = 0x02;
    tVol.m_abyInfo[3] = tInfo.HduId;
    tVol.m_abyInfo[6] = tInfo.ChnnelId;
    tVol.m_abyInfo[7] = tInfo.Volume;
    tVol.m_abyInfo[8] = dwMute != 0 ? 1 : 0;
    return c.Done(c.GetSession().SetChannelVolumeReq(pcConf->m_tConfInfo.m_cConfId, tVol));
}

namespace {

// The conference and terminal shown on one channel of an online HD TV wall.
// The conference table is copied once per call, on the first channel that needs it.
void FillHduChannel(const CAdpCheck& c, const TPeriEqpStatus& tRec, int nChn, int nIndex, DCTHduStatusList& tOut,
                    std::unique_ptr<CConfTable>& pcTable) {
    TMt tMt;
    // The channel's terminal is copied from offset 9 + 7 * nChn, that is 9 for channel 0 and 16
    // for channel 1.
    memcpy(&tMt, Bytes(tRec) + 9 + 7 * nChn, sizeof tMt);
    if (pcTable == nullptr) {
        pcTable = std::make_unique<CConfTable>();
        // A failed copy leaves an empty table rather than a null pointer. Later channels in the
        // same call then return at the count check without retrying the copy.
        if (!CMcsConfHandle::GetConfTable(nIndex, *pcTable)) pcTable->ClearContent();
    }
    if (pcTable->GetCount() == 0) return;
    // The first in-use conference whose local conference index matches the terminal's and which
    // has the terminal joined wins. Later matches are never examined.
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        if (pcTable->m_abyInUse[i] == 0) continue;
        CConf* pcConf = &pcTable->m_acConf[i];
        if (pcConf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx != tMt.GetConfIdx()) continue;
        if (!DcMtJoined(*pcConf, tMt)) continue;
        // Only 16 bytes are copied into a record that was zeroed earlier, so the text stays
        // terminated.
        memcpy(tOut.aachConfE164[nChn], pcConf->m_tConfInfo.m_achConfE164, kE164Field - 1);
        DCTMtInfo& tInfo = tOut.atMt[nChn];
        CMcsConfHandle::GetMtAliasStr(pcConf->GetMt(tMt.GetMtKey()), tInfo.m_achMtAlias, kAliasField - 1);
        tInfo.m_byMtSubType = tMt.GetSubType();
        tInfo.m_wMcuIdx = tMt.GetMcuIdx();
        return;
    }
    c.Log("[%s] Mt.%d not in any conf!", tMt.GetMtId());
}

}  // namespace

u16 CMcsAdp::GetHDTVWallList(DCTHduStatusList* ptList, int& nCount, int nIndex) {
    CAdpCheck c("CMcsAdp::GetHDTVWallList");
    if (u16 w = c.Session(nIndex)) return w;
    if (u16 w = c.NullPtr(ptList, "ptHDTVWallStatusList")) return w;
    auto pcPeri = std::make_unique<CPeriTable>();
    CMcsPeriHandle::GetPeriTable(nIndex, *pcPeri);
    const TplArray<TPeriEqpStatus>& cHdu = pcPeri->m_cHdu;
    // The table keeps one record per 8-bit id, so at most DC_MAX_HDU_NUM are written.
    const int nNum = std::min(cHdu.GetCount(), DC_MAX_HDU_NUM);
    c.Log("[%s]nNum = %d", nNum);
    nCount = nNum;
    std::unique_ptr<CConfTable> pcConfTable;
    for (int k = 0; k < nNum; ++k) {
        const TPeriEqpStatus& tRec = cHdu[k];
        const u8* pby = Bytes(tRec);
        DCTHduStatusList& tOut = ptList[k];
        memset(&tOut, 0, sizeof tOut);
        const bool bOnline = pby[kOnline] != 0;
        tOut.IsOnline = pby[kOnline];
        tOut.wEqpId = tRec.m_tEqp.GetEqpId();
        tOut.dwIpAddr = ntohl(pcPeri->GetEqpIP(tRec.m_tEqp));
        memcpy(tOut.achAlias, tRec.m_achAlias, sizeof tOut.achAlias - 1);
        if (!bOnline) continue;
        // The per-channel bytes are read at fixed offsets: volume at 26 + 11 * ch, mute at 27 + 11
        // * ch, and scheme at 15 + 7 * ch.
        for (int ch = 0; ch < 2; ++ch) {
            DCTHduChnnlStatus& t = tOut.atChnnl[ch];
            t.byState = pby[HduState(ch)];
            t.byVolume = pby[26 + 11 * ch];
            t.byIsMute = pby[27 + 11 * ch] != 0 ? 1 : 0;
            t.bySchemeIdx = pby[15 + 7 * ch];
        }
        for (int ch = 0; ch < 2; ++ch) {
            const u8 byState = tOut.atChnnl[ch].byState;
            // The conference and terminal are looked up only for channels whose state is neither 0
            // nor 2, which is the same test as kNotIdle.
            if (byState != 0 && byState != 2) FillHduChannel(c, tRec, ch, nIndex, tOut, pcConfTable);
        }
    }
    return DC_OK;
}

u16 CMcsAdp::GetUsefullRec(DCTRecName* ptRecList, int nCount, DCTRecName& tRecName, int nIndex) {
    CAdpCheck c("CMcsAdp::GetUsefullRec");
    if (u16 w = c.Session(nIndex)) return w;
    if (u16 w = c.NullPtr(ptRecList, "ptRecOnlineName")) return w;
    c.Log("[%s]nRecOnlineNum: %u", nCount);
    // A count of zero or less cannot name a recorder, so the peripheral table is not copied.
    if (nCount <= 0) return kErrNoUsableRec;
    auto pcPeri = std::make_unique<CPeriTable>();
    CMcsPeriHandle::GetPeriTable(nIndex, *pcPeri);
    const TplArray<TPeriEqpStatus>& cRec = pcPeri->m_cRecorder;
    c.Log("[%s]nNum = %d", cRec.GetCount());
    // The caller's names are tried in their order, and every recorder whose alias equals a name is
    // checked. The first ready channel found ends the search.
    for (int n = 0; n < nCount; ++n) {
        const std::string strName = DcText(ptRecList[n].achRecName, sizeof ptRecList[n].achRecName);
        for (int r = 0; r < cRec.GetCount(); ++r) {
            if (PeriAlias(cRec[r]) != strName) continue;
            const u8* pby = Bytes(cRec[r]);
            c.Log("[%s]the rec channel num is %u", pby[kChnNum]);
            // The count byte is the MCU's; the record holds at most 32 channels.
            const int nChn = std::min<int>(pby[kChnNum], kRecChnMax);
            for (int ch = 0; ch < nChn; ++ch) {
                c.Log("[%s]m_byState(%d) is %u", r, pby[RecState(ch)]);
                if (pby[RecState(ch)] != kRecChnReady) continue;
                // The caller's own name bytes are copied out, not the recorder record's alias.
                memcpy(tRecName.achRecName, ptRecList[n].achRecName, sizeof tRecName.achRecName);
                c.Log("[%s]RecName: %s", strName.c_str());
                return c.Over();
            }
        }
    }
    return kErrNoUsableRec;
}
