// Terminal updaters: terminal lists per MCU (fixed and self-describing forms), the
// all-terminal bitmaps, terminal status, version and alias records and the shown flag.
// Platform application thread; the session's data lock around every change; what the
// calling handler reports is staged in g_abyBufToUi.
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "control/diagnostics/event_names.h"
#include "control/diagnostics/msg_print.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/mcu_session.h"
#include "control/session/session_updaters.h"
#include "control/session/session_updaters_gbk.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using session_updaters::FindConf;
using session_updaters::IsOwnRequest;
using session_updaters::Live;
using session_updaters::StageBody;

namespace {

constexpr u16 kMtListLogModule = 141;
constexpr u16 MCU_MCS_MTLIST_NOTIF = 22195;
constexpr u16 MCU_MCS_GETMTLIST_NOTIF = 22200;
constexpr u16 MCS_MCU_GETALLMTSTATUS_REQ = 22396;
// Reported to the application once the all-terminal bitmaps reach the last cascaded MCU index.
constexpr u32 MCS_DISP_CONFALLMTINFO_NOTIF = 1265;

// Staging of a terminal list: conference id, the MCU's TMt, count, records.
constexpr u32 kListOffMcu = 16;
// The MCU's TMt fills bytes 16..21, so the count sits at 22 and the records start at 23.
constexpr u32 kListOffNum = 22;
constexpr u32 kListOffRecords = 23;
// Width of each alias text in the counted fixed form.
constexpr u32 kFixedAliasLen = 80;
constexpr u32 kMtExtUFieldNum = 13;
// Byte width of each TMtExtU field in order; the self-describing parser copies message field f
// into field f cut to this width. Example: a 6-byte message field 9 keeps its first 4 bytes.
constexpr u8 kMtExtUWidth[kMtExtUFieldNum] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50};
// The record must be exactly these packed fields, and 255 records after the header must fit the
// staging buffer, since both parsers write straight into it.
static_assert(sizeof(TMtExtU) == 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 2 + 4 + 4 + 1 + 50);
static_assert(kListOffRecords + 255 * sizeof(TMtExtU) <= kBufToUiSize);

// The first all-terminal message: form byte 0, the all-MCU info, the local bitmap and the upper
// MCU's TMt.
constexpr u32 kAllMtInfoFirstLen = 1 + sizeof(TConfAllMcuInfo) + sizeof(TConfMtInfo) + sizeof(TMt);  // 1260
// Longest alias text kept, leaving the field's last byte for the terminator.
constexpr size_t kAliasTextMax = sizeof(TMtAlias::m_achAlias) - 1;                                    // 127

template <typename... A>
void MtListLog(u8 byLevel, const char* pszFormat, A... args) {
    ModelLogPrint(byLevel, kMtListLogModule, pszFormat, args...);
}
void MtListLog(u8 byLevel, const char* pszText) { ModelLogPrint(byLevel, kMtListLogModule, "%s", pszText); }

template <typename... A>
void ConsolePrintf(const char* pszFormat, A... args) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

// Big-endian reads, independent of host order: Be16 of bytes 0x01 0x2C is 300.
u16 Be16(const u8* pby) { return static_cast<u16>((pby[0] << 8) | pby[1]); }
u32 Be32(const u8* pby) { return (u32{pby[0]} << 24) | (u32{pby[1]} << 16) | (u32{pby[2]} << 8) | pby[3]; }

// The text of at most nMax characters from a field of nWidth bytes, into a zeroed field.
void CopyAlias(char* pchOut, size_t nOutWidth, const u8* pbySrc, size_t nWidth, size_t nMax) {
    memset(pchOut, 0, nOutWidth);
    // Copies the text up to its first zero, looked for within nWidth bytes, and no more than nMax
    // characters; with nMax below the output width the result stays terminated.
    memcpy(pchOut, pbySrc, std::min(strnlen(reinterpret_cast<const char*>(pbySrc), nWidth), nMax));
}

// The fixed form: the MCU's TMt (byte 3 the count or 0), n 35-byte records, then, when
// byte 3 gave the count, n 80-byte alias texts.  False (logged) when the body does not
// hold them.
bool ParseFixedList(const u8* pbyBody, u32 dwLen, TMt& tMcu, TMtExtU* ptOut, u32& dwNum) {
    if (dwLen < sizeof(TMt)) {
        MtListLog(1, "[HandleMtListNtf]msg len <  sizeof TMcu\n");
        return false;
    }
    memcpy(static_cast<void*>(&tMcu), pbyBody, sizeof tMcu);
    // Byte 3 of the MCU's TMt doubles as the record count; zero means the count comes from the
    // body length. Example: a body of sizeof(TMt), three records and 10 stray bytes gives 3.
    const bool bCounted = pbyBody[3] != 0;
    dwNum = bCounted ? pbyBody[3] : (dwLen - sizeof(TMt)) / sizeof(TMtExt);
    if (dwNum == 0) MtListLog(1, "[HandleMtListNtf] byMtNum == 0\n");
    // The computed count: at most 255 records fit the staging.
    dwNum = std::min<u32>(dwNum, 255);
    // The counted form also needs n alias texts after the records. Example: count 2 needs
    // sizeof(TMt) + 2 * (sizeof(TMtExt) + 80) bytes.
    const u32 dwNeed = sizeof(TMt) + dwNum * (sizeof(TMtExt) + (bCounted ? kFixedAliasLen : 0));
    if (dwLen < dwNeed) {
        MtListLog(1, "[HandleMtListNtf]msg len %u less than %u\n", dwLen, dwNeed);
        return false;
    }
    const u8* pbyAliases = pbyBody + sizeof(TMt) + dwNum * sizeof(TMtExt);
    for (u32 i = 0; i < dwNum; ++i) {
        const u8* pbyExt = pbyBody + sizeof(TMt) + i * sizeof(TMtExt);
        TMtExtU& tOut = ptOut[i];
        ZeroRecord(tOut);
        // The first 18 bytes are the ten leading fields of the widths table, eight of 1 byte, one
        // of 2 and two of 4, laid out alike in both records.
        memcpy(static_cast<void*>(&tOut), pbyExt, 18);
        tOut.m_byProtocolType = pbyExt[offsetof(TMtExt, m_byProtocolType)];
        if (bCounted) {
            // At most 49 characters, so the 50-byte alias field keeps a terminator; the counted
            // form takes the text from the alias block, the other from the record's own alias
            // field.
            CopyAlias(tOut.m_achAlias, sizeof tOut.m_achAlias, pbyAliases + i * kFixedAliasLen, kFixedAliasLen, 49);
        } else {
            CopyAlias(tOut.m_achAlias, sizeof tOut.m_achAlias, pbyExt + offsetof(TMtExt, m_achAlias),
                      sizeof(TMtExt::m_achAlias), 49);
        }
    }
    return true;
}

// The self-describing form: u8 n, u16 MCU index, u8 head flag, u32 head length H, u8
// field count M, M u16 field lengths, then n terminals of M fields.
bool ParseSelfDescribingList(const u8* pbyBody, u32 dwLen, TMt& tMcu, TMtExtU* ptOut, u32& dwNum) {
    // Each length check comes before the bytes it guards: byte 3 needs 4 bytes, the head length at
    // bytes 4..7 needs 8, the field count at byte 8 needs 9.
    if (dwLen <= 3) {
        MtListLog(1, "[HandleMtListNtfUtf8]msg len < 4\n");
        return false;
    }
    dwNum = pbyBody[0];
    if (dwNum == 0) {
        MtListLog(1, "[HandleMtListNtfUtf8]byMtNum==0\n");
        return false;
    }
    if (pbyBody[3] == 0) {
        MtListLog(1, "[HandleMtListNtfUtf8] no head info\n");
        return false;
    }
    if (dwLen <= 7) {
        MtListLog(1, "[HandleMtListNtfUtf8] MsgLen get invalid HeadLen\n");
        return false;
    }
    const u32 dwHeadLen = Be32(pbyBody + 4);
    if (dwHeadLen == 0) {
        MtListLog(1, "[HandleMtListNtfUtf8] head len is wrong:%d\n", static_cast<int>(dwHeadLen));
        return false;
    }
    if (dwLen <= 8) {
        MtListLog(1, "[HandleMtListNtfUtf8] MsgLen get invalid MemNum \n");
        return false;
    }
    const u32 dwFields = pbyBody[8];
    // The head length is checked only against the field table; the records are located right after
    // the table, not by it.
    if (dwHeadLen < 2 * dwFields + 1) {
        MtListLog(1, "[HandleMtListNtfUtf8] head len is wrong:%d byMemNum:%d\n", static_cast<int>(dwHeadLen),
                  static_cast<int>(dwFields));
        return false;
    }
    if (dwLen < 9 + 2 * dwFields) {
        MtListLog(1, "[HandleMtListNtfUtf8] MsgLen get invalid MemLen\n");
        return false;
    }
    u32 dwStructLen = 0;
    for (u32 f = 0; f < dwFields; ++f) dwStructLen += Be16(pbyBody + 9 + 2 * f);
    // Computed in 64 bits, since 255 terminals of up to 255 fields of 65535 bytes overflow 32.
    // Example: n 2 and three fields of 1, 1 and 4 bytes need at least 9 + 6 + 12 = 27 bytes.
    if (u64{dwLen} < 9 + 2 * u64{dwFields} + u64{dwNum} * dwStructLen) {
        MtListLog(1, "[HandleMtListNtfUtf8] MsgLen get invalid MemStruct\n");
        return false;
    }

    // Main and sub type 0; byte 5 zero too.
    ZeroRecord(tMcu);
    // The MCU index is big-endian at bytes 1..2.
    tMcu.SetMcuIdx(Be16(pbyBody + 1));
    MtListLog(2, "[HandleMtListNtfUtf8] wMsgStructLen :%d sizeof(TMtExtU):%d\n", static_cast<int>(dwStructLen),
              static_cast<int>(sizeof(TMtExtU)));

    const u8* pbyCur = pbyBody + 9 + 2 * dwFields;
    for (u32 i = 0; i < dwNum; ++i) {
        TMtExtU& tOut = ptOut[i];
        ZeroRecord(tOut);  // fields the message does not carry stay zero
        u8* pbyField = reinterpret_cast<u8*>(&tOut);
        // Fields past the thirteenth are skipped but still consumed, and a field shorter than its
        // width leaves the rest of it zero, so senders with more or fewer fields still parse.
        for (u32 f = 0; f < dwFields; ++f) {
            const u32 dwFieldLen = Be16(pbyBody + 9 + 2 * f);
            if (f < kMtExtUFieldNum) {
                memcpy(pbyField, pbyCur, std::min<u32>(dwFieldLen, kMtExtUWidth[f]));
                pbyField += kMtExtUWidth[f];
            }
            pbyCur += dwFieldLen;
        }
    }
    return true;
}

// The in-conference test of a terminal: its MCU's bitmap has its bit.
bool IsMtInConf(const CConf& cConf, const TMt& tMt) {
    const u16 wMcuIdx = tMt.GetMcuIdx();
    // Only the local index or a cascaded index below MAXNUM_SUB_MCU has a bitmap.
    if (wMcuIdx != LOCAL_MCUIDX && wMcuIdx >= MAXNUM_SUB_MCU) return false;
    const TConfMtInfo tInfo = cConf.m_tConfAllMtInfo.GetMtInfo(wMcuIdx);
    const u8 byId = tMt.GetMtId();
    if (tInfo.IsNull() || byId == 0 || byId > MAXNUM_CONF_MT) return false;
    // Terminal id n is bit (n-1)%8 of byte (n-1)/8; id 10 is bit 1 of byte 1.
    return (tInfo.m_abyMt[(byId - 1) / 8] >> ((byId - 1) % 8)) & 1;
}

std::string AliasOf(const CMt& cMt) {
    const TMtAlias tAlias = cMt.GetMtAlias();
    return std::string(FixedText(tAlias.m_achAlias));
}

// The status topics of the console's print users.
void PrintStatusTopics(const CMt& cMt, const TMtStatus& tStatus) {
    const int nMcu = cMt.m_tMt.GetMcuIdx(), nMt = cMt.m_tMt.GetMtId();
    const std::string sAlias = AliasOf(cMt);
    const char* psz = sAlias.c_str();
    CNmsPrint::Printf("mt_mute", "[UpdateMtStatus] mt(%d,%d) %s quiet=%d dumb=%d\n", nMcu, nMt, psz,
                      tStatus.m_byDecoderMute, tStatus.m_byCaptureMute);
    CNmsPrint::Printf("mt_sndv", "[UpdateMtStatus] mt(%d,%d) %s sendvideo2=%d\n", nMcu, nMt, psz,
                      tStatus.m_bySendVideo2);
    CNmsPrint::Printf("mt_mix", "[UpdateMtStatus] mt(%d,%d) %s inmixing=%d\n", nMcu, nMt, psz, tStatus.m_byInMixing);
    CNmsPrint::Printf("mt_tvwall", "[UpdateMtStatus] mt(%d,%d) %s inhdu=%d intvwall=%d\n", nMcu, nMt, psz,
                      tStatus.m_byInHdu, tStatus.m_byInTvWall);
    CNmsPrint::Printf("mt_rcv&snd", "[UpdateMtStatus] mt(%d,%d) %s sendaudio=%d sendvideo=%d recvvideo=%d recvaudio=%d\n",
                      nMcu, nMt, psz, tStatus.m_bySendAudio, tStatus.m_bySendVideo, tStatus.m_byRecvVideo,
                      tStatus.m_byRecvAudio);
    CNmsPrint::Printf("mt_src", "[UpdateMtStatus] mt(%d,%d) %s audiosrc(%d,%d) videosrc(%d,%d)\n", nMcu, nMt, psz,
                      tStatus.m_tAudioMt.GetMcuIdx(), tStatus.m_tAudioMt.GetMtId(), tStatus.m_tVideoMt.GetMcuIdx(),
                      tStatus.m_tVideoMt.GetMtId());
}

// Stores the whole status; when not recording, the recorder records are cleared, and the mix, TV
// wall and HDU flags follow the status bytes.
void StoreStatus(CMt& cMt, const TMtStatus& tStatus) {
    cMt.m_tStatus = tStatus;
    if (!tStatus.IsRecording()) {
        ZeroRecord(cMt.m_tRecEqp);
        ZeroRecord(cMt.m_tRecProg);
    }
    cMt.SetStatusMix(tStatus.m_byInMixing != 0);
    cMt.SetStatusTvWall(tStatus.m_byInTvWall != 0);
    cMt.SetStatusHdu(tStatus.m_byInHdu != 0);
}

}  // namespace

// Parses a terminal list by its event straight into the staging buffer and stages id, MCU and
// records. Returns 0 when the list did not parse, else 1, even for an unknown conference. With
// nRequest set and no status yet received from that MCU, it asks the MCU for all terminal
// statuses.
BOOL32 CMcuSession::UpdateMtList(CServMsg& cMsg, tagMcsParam& tParam, int nRequest) {
    const CConfId cId = cMsg.GetConfId();
    const u8* pbyBody = cMsg.GetMsgBody();
    const u32 dwLen = cMsg.GetMsgBodyLen();
    TMt tMcu;
    u32 dwNum = 0;
    // Records are parsed into place after the header area, so the header written below never
    // overlaps them.
    auto* ptRecords = reinterpret_cast<TMtExtU*>(g_abyBufToUi + kListOffRecords);
    bool bParsed = false;
    switch (cMsg.GetEventId()) {
        case MCU_MCS_MTLIST_NOTIF: bParsed = ParseFixedList(pbyBody, dwLen, tMcu, ptRecords, dwNum); break;
        case MCU_MCS_GETMTLIST_NOTIF: bParsed = ParseSelfDescribingList(pbyBody, dwLen, tMcu, ptRecords, dwNum); break;
        default:
            StaticLog("[UnPackMsg]unknow msg.%d(%s) recv\n", cMsg.GetEventId(), GetEventContent(cMsg.GetEventId()));
            break;
    }
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    // tMcu is unset when the event is unknown or a parser failed before copying it.
    if (!bParsed) {
        // Nothing is applied, and nothing of an earlier list stays staged.
        tMcu.SetNullAll();
        dwNum = 0;
    }
    memcpy(g_abyBufToUi + kListOffMcu, &tMcu, sizeof tMcu);
    g_abyBufToUi[kListOffNum] = static_cast<u8>(dwNum);
    tParam.m_pbyMsgBody = g_abyBufToUi;
    // Example: 3 records stage 23 + 3 * sizeof(TMtExtU) bytes.
    tParam.m_dwBodyLen = kListOffRecords + dwNum * sizeof(TMtExtU);
    tParam.m_bOwnRequest = IsOwnRequest(*this, cMsg);
    if (!bParsed) return 0;

    bool bAskStatus = false;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConf* pcConf = FindConf(m_cConfTable, cId);
        if (pcConf == nullptr) return 1;
        pcConf->UpdateMtList(tMcu, ptRecords, static_cast<int>(dwNum));
        pcConf->ResetOnlineStatus(tMcu.GetMcuIdx());
        if (nRequest != 0) {
            IMtItem* pcNode = pcConf->GetIMcu(tMcu.GetMcuIdx());
            const CMt* pcMcu = pcNode != nullptr ? pcNode->GetItemData() : nullptr;
            // UpdateMtStatus sets this flag, so the request is posted only until the first status
            // reply from that MCU.
            bAskStatus = pcMcu != nullptr && pcMcu->m_dwStatusReceived == 0;
        }
    }
    // Posted once the data lock is released.
    if (bAskStatus) {
        if (s_bPrtConfMsg.load()) {
            ConsolePrintf("PostMsgToMcu MCS_MCU_GETALLMTSTATUS_REQ! after GETMTLIST_NOTIF mcuidx=%d\n",
                          tMcu.GetMcuIdx());
        }
        // The body is the MCU's TMt alone.
        CMsgHeadInfo tHead(MCS_MCU_GETALLMTSTATUS_REQ, 0, sizeof(TMt), &cId);
        PostMsgToMcu(tHead, reinterpret_cast<u8*>(&tMcu));
    }
    return 1;
}

// Two forms by byte 0: 0 carries the all-MCU info, the local bitmap and the upper MCU; any other
// value a big-endian first index at bytes 1..2 and bitmap records from byte 3. Too-short bodies or
// an unknown conference change nothing; tParam is not used.
void CMcuSession::UpdateConfAllMtInfo(CServMsg& cMsg, tagMcsParam& /*tParam*/) {
    const CConfId cId = cMsg.GetConfId();
    // Staged first, because the completion report below sends the id as its whole body.
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    const u8* pbyBody = cMsg.GetMsgBody();
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen < 1) return;
    const bool bPrint = s_bPrtConfMsgBody.load() != 0;
    if (pbyBody[0] == 0) {
        if (dwLen < kAllMtInfoFirstLen) return;
        {
            std::lock_guard<std::recursive_mutex> data(m_tDataLock);
            CConf* pcConf = FindConf(m_cConfTable, cId);
            if (pcConf == nullptr) return;
            TConfAllMcuInfo tAllMcu;
            memcpy(static_cast<void*>(&tAllMcu), pbyBody + 1, sizeof tAllMcu);
            CDataProxy::TransData(pcConf, tAllMcu);
            memcpy(static_cast<void*>(&pcConf->m_tConfAllMtInfo.m_tLocalMtInfo), pbyBody + 1 + sizeof tAllMcu,
                   sizeof(TConfMtInfo));
            TMt tUpper;
            memcpy(static_cast<void*>(&tUpper), pbyBody + 1 + sizeof tAllMcu + sizeof(TConfMtInfo), sizeof tUpper);
            // The upper MCU is stored as a terminal of sub type 0, whatever types it arrived with.
            tUpper.SetMainType(TYPE_MT);
            tUpper.SetSubType(0);
            pcConf->m_tConfAllMtInfo.m_tMMCU = tUpper;
        }
        if (bPrint) {
            CPrint::SetCurrentEvent("MCU_MCS_CONFALLMTINFO_NOTIF");
            CPrint::Print("\n[CConnectMcuMsgDeal] Message body of MCU_MCS_CONFALLMTINFO_NOTIF:\n");
            CPrint::Print("TConfAllMcuInfo+TConfMtInfo+TMt(TMt)", pbyBody + 1, static_cast<int>(dwLen - 1));
        }
        return;
    }

    if (dwLen < 3) return;
    const u32 dwFirst = Be16(pbyBody + 1);
    const u32 dwRecords = (dwLen - 3) / sizeof(TConfMtInfo);
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConf* pcConf = FindConf(m_cConfTable, cId);
        if (pcConf == nullptr) return;
        // Bitmap records belong to the cascaded MCUs' indexes 0..599 only.
        if (dwFirst < MAXNUM_SUB_MCU) pcConf->SetAllMtInfoData(static_cast<u16>(dwFirst), pbyBody + 3, dwLen - 3);
    }
    if (bPrint) {
        char achDesc[32];
        snprintf(achDesc, sizeof achDesc, "TConfMtInfo[%u]", dwRecords);
        CPrint::Print(achDesc, pbyBody + 3, static_cast<int>(dwLen - 3));
    }
    // Completion once the records reach the last index. With indexes 0..599, first 590 and 10
    // records gives 600 > 599 and is reported; first 580 and 10 records is not.
    if (dwFirst + dwRecords > MAXNUM_SUB_MCU - 1) {
        CNmsPrint::Printf("AllMtInfo", "%s", pelmo_gbk::kGbkAllMtInfoDone);
        tagMcsParam tDone;
        tDone.m_pbyMsgBody = g_abyBufToUi;
        tDone.m_dwBodyLen = sizeof cId.m_abyConfId;
        // Reported at once: every report reaches the application before the handler goes on.
        NotifUI(MCS_DISP_CONFALLMTINFO_NOTIF, tDone);
    }
}

// Marks the MCU's statuses as received even for a null list, then stores each status whose
// terminal is non-null, carries this conference's index and is found; each drop is printed.
void CMcuSession::UpdateMtStatus(const CConfId& cId, const TMtStatus* ptList, int nNum, TMt tMcu) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cId);
    if (pcConf == nullptr) return;
    if (IMtItem* pcNode = pcConf->GetIMcu(tMcu.GetMcuIdx())) {
        if (s_bPrtConfMsg.load()) ConsolePrintf(" SetIniMtStatus idx=%d\n", tMcu.GetMcuIdx());
        if (CMt* pcMcu = pcNode->GetItemData()) pcMcu->m_dwStatusReceived = 1;
    }
    if (ptList == nullptr) return;
    const u8 byConfIdx = pcConf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx;
    for (int i = 0; i < nNum; ++i) {
        const TMtStatus& tStatus = ptList[i];
        if (tStatus.m_tMt.IsNull() || tStatus.m_tMt.GetConfIdx() != byConfIdx) {
            CNmsPrint::Printf("UpdateMtStatus", "%s", pelmo_gbk::kGbkDropConfIdx);
            continue;
        }
        CMt* pcMt = Live(pcConf->GetMt(tStatus.m_tMt));
        if (pcMt == nullptr) {
            CNmsPrint::Printf("UpdateMtStatus", "%s", pelmo_gbk::kGbkDropNoMt);
            continue;
        }
        PrintStatusTopics(*pcMt, tStatus);
        StoreStatus(*pcMt, tStatus);
    }
}

// Like the other overload but silent on drops: stores only statuses that differ bytewise from the
// stored one, copies those back to back into pbyChanged, which needs room for nNum records, and
// returns their count.
u16 CMcuSession::UpdateMtStatus(const CConfId& cId, const TMtStatus* ptList, int nNum, u8* pbyChanged, TMt tMcu) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cId);
    if (pcConf == nullptr) return 0;
    if (IMtItem* pcNode = pcConf->GetIMcu(tMcu.GetMcuIdx())) {
        if (s_bPrtConfMsg.load()) ConsolePrintf(" SetIniMtStatus idx=%d\n", tMcu.GetMcuIdx());
        if (CMt* pcMcu = pcNode->GetItemData()) pcMcu->m_dwStatusReceived = 1;
    }
    if (ptList == nullptr) return 0;
    const u8 byConfIdx = pcConf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx;
    u16 wChanged = 0;
    for (int i = 0; i < nNum; ++i) {
        const TMtStatus& tStatus = ptList[i];
        if (tStatus.m_tMt.IsNull() || tStatus.m_tMt.GetConfIdx() != byConfIdx) continue;
        CMt* pcMt = Live(pcConf->GetMt(tStatus.m_tMt));
        if (pcMt == nullptr) continue;
        PrintStatusTopics(*pcMt, tStatus);
        if (memcmp(&pcMt->m_tStatus, &tStatus, sizeof tStatus) != 0) {
            StoreStatus(*pcMt, tStatus);
            if (pbyChanged != nullptr) memcpy(pbyChanged + wChanged * sizeof(TMtStatus), &tStatus, sizeof tStatus);
            ++wChanged;
        }
        // An offline lower MCU has no media source, whether its status changed or not.
        if (pcMt->IsSMcu() && !pcMt->IsOnline()) pcMt->m_tMediaSrc.SetNullAll();
    }
    return wChanged;
}

// Only terminals whose bit is set in their MCU's bitmap get the version record; a null list or an
// unknown conference changes nothing.
void CMcuSession::UpdateMtVersion(const CConfId& cId, const TMtExt2* ptList, int nNum) {
    if (ptList == nullptr) return;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cId);
    if (pcConf == nullptr) return;
    for (int i = 0; i < nNum; ++i) {
        const TMt& tMt = ptList[i].m_tMt;
        if (tMt.IsNull() || !IsMtInConf(*pcConf, tMt)) continue;
        if (CMt* pcMt = Live(pcConf->GetMt(tMt))) pcMt->m_tVersion = ptList[i];
    }
}

// Stores each alias of non-zero type for a terminal set in the conference's bitmap; a body shorter
// than a TMt, an unknown conference or an absent terminal stores nothing. The body is staged
// either way and the return is its length plus 16.
u32 CMcuSession::UpdateMtAlias(CServMsg& cMsg, tagMcsParam& tParam) {
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen >= sizeof(TMt)) {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId());
        TMt tMt;
        memcpy(static_cast<void*>(&tMt), cMsg.GetMsgBody(), sizeof tMt);
        CMt* pcMt = pcConf != nullptr && !tMt.IsNull() && IsMtInConf(*pcConf, tMt) ? Live(pcConf->GetMt(tMt)) : nullptr;
        const u32 dwAliases = (dwLen - sizeof(TMt)) / sizeof(TMtAlias);
        for (u32 i = 0; pcMt != nullptr && i < dwAliases; ++i) {
            TMtAlias tAlias;
            memcpy(static_cast<void*>(&tAlias), cMsg.GetMsgBody() + sizeof(TMt) + i * sizeof(TMtAlias), sizeof tAlias);
            if (tAlias.m_AliasType != 0) pcMt->SetMtAlias(tAlias);
        }
    }
    StageBody(*this, cMsg, tParam);
    return dwLen + 16;
}

// Body: big-endian MCU index, block count, then per block a terminal id, an alias count and
// aliases of type byte, length byte and text. Example: 00 05 01 03 01 01 02 'ab' is MCU 5, one
// block, terminal 3, one alias of type 1 and 2 bytes.
void CMcuSession::UpdateAllMtAlias(CServMsg& cMsg) {
    const u8* pbyBody = cMsg.GetMsgBody();
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen < 3) return;
    const u16 wMcuIdx = Be16(pbyBody);
    const u32 dwBlocks = pbyBody[2];
    std::string sLayout = "u16(McuId)+u8(MtNum)+\n";
    bool bStopped = false;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId());
        IMtItem* pcNode = pcConf != nullptr ? pcConf->GetIMcu(wMcuIdx) : nullptr;
        // An unknown conference or MCU, or zero blocks, changes nothing and prints nothing.
        if (pcNode == nullptr || dwBlocks == 0) return;
        u32 dwPos = 3;
        for (u32 b = 0; b < dwBlocks && !bStopped; ++b) {
            if (dwPos + 2 > dwLen) {
                bStopped = true;
                break;
            }
            const u8 byMtId = pbyBody[dwPos];
            const u32 dwAliases = pbyBody[dwPos + 1];
            dwPos += 2;
            sLayout += "+u8(EqpId)+u8(AliasNum)+\n";
            IMtItem* pcItem = pcNode->GetItemByKey(byMtId);
            CMt* pcStored = pcItem != nullptr ? pcItem->GetItemData() : nullptr;
            // Aliases go into a copy that is set on the item only when its whole block was read,
            // so a truncated block leaves its terminal as it was while earlier blocks stay
            // applied.
            std::unique_ptr<CMt> pcCopy = pcStored != nullptr ? std::make_unique<CMt>(*pcStored) : nullptr;
            for (u32 a = 0; a < dwAliases; ++a) {
                if (dwPos + 2 > dwLen) {
                    bStopped = true;
                    break;
                }
                const u8 byType = pbyBody[dwPos];
                const u32 dwTextLen = pbyBody[dwPos + 1];
                dwPos += 2;
                if (dwPos + dwTextLen > dwLen) {
                    bStopped = true;
                    break;
                }
                sLayout += "+u8(AliasType)+u8(Aliaslen)";
                // Types outside E164..H320Alias, and every alias of a terminal the MCU does not
                // hold, are skipped.
                const bool bStore = pcCopy != nullptr && byType >= mtAliasTypeE164 && byType <= mtAliasTypeH320Alias;
                char achDesc[40];
                // Texts passed over are consumed silently, so the print stays aligned.
                snprintf(achDesc, sizeof achDesc, bStore ? "+u8[%u](Alias)+\n" : "+u8[%u](not)", dwTextLen);
                sLayout += achDesc;
                if (bStore) {
                    TMtAlias tAlias;
                    ZeroRecord(tAlias);
                    tAlias.m_AliasType = byType;
                    // At most 127 characters: the text field keeps its terminator.
                    memcpy(tAlias.m_achAlias, pbyBody + dwPos, std::min<size_t>(dwTextLen, kAliasTextMax));
                    pcCopy->SetMtAlias(tAlias);
                }
                dwPos += dwTextLen;
            }
            if (!bStopped && pcCopy != nullptr) pcItem->SetItemData(pcCopy.get());
        }
    }
    // The layout is printed only for a body read to its end.
    if (!bStopped && s_bPrtmtMsgBody.load()) CPrint::Print(sLayout.c_str(), pbyBody, static_cast<int>(dwLen));
}

// Sets the shown flag of a terminal the conference holds; otherwise nothing changes.
void CMcuSession::SetMtHasShow(const CConfId& cId, const TMt& tMt, int nShown) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cId);
    if (pcConf == nullptr) return;
    if (CMt* pcMt = Live(pcConf->GetMt(tMt))) pcMt->SetShown(nShown);
}
