// MCU operation handlers: status, load, clock, boards, alarms, network capture, debug
// mode, HDU schemes, CRI boards, the operation replies and the backup MCU's login
// replies, with the rows of the whole family.
#include "control/handlers/mcuoperate.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "control/handlers/connectmcumsg.h"
#include "control/handlers/handler_frame.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using namespace handler_frame;

namespace {

// Class name used in every trace line of this family.
constexpr const char* kClass = "CMcuOperateMsgDeal";
// Shared by the AckShape, NackShape and NotifShape calls here: lines under s_bPrtMcuMsg, ending
// without a point.
const TFamily kFamily{kClass, CMcuSession::s_bPrtMcuMsg, kNoPoint};

constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);  // 16
constexpr int kTimeLen = sizeof(TZavTime);             // 7
constexpr int kBrdStatusLen = sizeof(TBoardStatusNotify);  // 5
constexpr int kLoginInfoLen = sizeof(TLoginInfo);      // 66
constexpr int kHduStyleLen = sizeof(THduStyleCfgInfo);  // 1329
// How many HDU schemes the session and configuration stores keep from one notification.
constexpr u8 kHduStyleKept = 16;
constexpr u32 kStatusBlockLen = sizeof(TMcuStatus) + 2;  // the status and the two bytes behind it
constexpr u32 kCriRecordLen = sizeof(TCRIBrdExInfo);    // 13
// Backup login acknowledgement: the other MCU's address, the master byte, the connect flag.
constexpr u32 kOtherMcuIp = 141;
// Offsets into the backup login acknowledgement body; each 32-bit field is read big-endian.
constexpr u32 kMasterByte = 145;
constexpr u32 kConnectFlag = 148;
// Bytes read from the acknowledgement: up to the end of the four-byte connect flag, 148 + 4 = 152.
constexpr u32 kConnectAckRead = kConnectFlag + 4;

// \n上报的cri总数:%d\n
constexpr const char kGbkCriCount[] = "\n\311\317\261\250\265\304cri\327\334\312\375:%d\n";
// The record line ends with a full-width comma before the MAC address.
constexpr const char kGbkCriRecord[] =
    "\n------ BRDindex: %d, TotalNum:%d, HDNum:%d, AudioNum: %d\243\254%02x-%02x-%02x-%02x-%02x-%02x----\n";
constexpr const char* kCriUser = "crinum";

// Fails the build when any of these layouts changes size, since the offsets and fixed lengths in
// this file depend on them.
static_assert(kStatusBlockLen == 2172 && kHduStyleLen == 1329 && kCriRecordLen == 13);

// Big-endian read; for example, bytes 0x0A 0x00 0x00 0x01 give 0x0A000001.
u32 Be32(const u8* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]; }

// The body's first bytes, zero past what was received.
template <size_t N>
void BodyPrefix(const CServMsg& m, u8 (&abyOut)[N]) {
    // Zeroed first, so a body shorter than N leaves zeros in the rest of the output.
    memset(abyOut, 0, N);
    memcpy(abyOut, m.GetMsgBody(), std::min<size_t>(N, m.GetMsgBodyLen()));
}

// A reply without a body: trace, serial check, end of wait, own-request flag, then the report.
void OwnReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    AckShape(s, i, p, m, kFamily, dwReport, NoBody, true);
}
// An acknowledgement (or refusal) whose fixed body is handed on.
void FixedBodyReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, int nLen) {
    // Accepts only a body of exactly nLen bytes and stages it; any other length makes AckShape
    // stop before reporting.
    AckShape(s, i, p, m, kFamily, dwReport, [s, nLen](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, nLen)) return false;
        Stage(pp, mm.GetMsgBody(), static_cast<u32>(nLen));
        return true;
    }, true);
}

// Status body into the kept status block; the staged data is the zero-padded record (the
// acknowledgement) or the block itself (the notifications).
bool TakeStatus(CMcuSession* s, CServMsg& m, tagMcsParam& p, bool bStageBlock) {
    // Accepts any body up to kMcuStatusLen. The update and the staging both run under the data
    // lock, so the staged block matches the update just made.
    if (!s->CheckMsgLen(m, CMcuSession::kMcuStatusLen, 0)) return false;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->UpdateMcuStatus(m.GetMsgBody(), m.GetMsgBodyLen(), nullptr, 0, 0);
    if (bStageBlock) {
        Stage(p, &s->GetMcuCfg()->m_tStatus, kStatusBlockLen);
    } else {
        // The acknowledgement stages the received body, zero-padded to the full status length,
        // rather than the kept block.
        u8 abyStatus[CMcuSession::kMcuStatusLen];
        BodyPrefix(m, abyStatus);
        Stage(p, abyStatus, sizeof abyStatus);
    }
    return true;
}

// The time replies: the MCU's clock, handed on and kept as the offset to the local one.
void TimeReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // Requires exactly a TZavTime body. The clock is staged, logged, then stored as a time span
    // under the data lock.
    AckShape(s, i, p, m, kFamily, dwReport, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, kTimeLen)) return false;
        TZavTime t;
        memcpy(static_cast<void*>(&t), mm.GetMsgBody(), sizeof t);
        Stage(pp, mm.GetMsgBody(), kTimeLen);
        StaticLog("%d-%d-%d %d:%d:%d", t.m_wYear.Get(), t.m_byMonth, t.m_byDay, t.m_byHour, t.m_byMinute, t.m_bySecond);
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->SetTimeSpan(&t);
        return true;
    }, true);
}

// No serial check and no timer handling. The one-byte status is stored and reported with an empty
// parameter block rather than the caller's.
void NetCapReply(CMcuSession* s, CServMsg& m, u32 dwReport) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    if (!CheckFixed(s, m, 1)) return;
    s->m_byNetCapStatus = m.GetMsgBody()[0];
    tagMcsParam tOwn;
    s->NotifUI(dwReport, tOwn);
}

// An empty body still reports; the debug mode then stays as it was.
void DebugMode(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    if (m.GetMsgBodyLen() >= 1) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetMcuCfg()->m_tCfg.m_byDebugMode = m.GetMsgBody()[0];
    }
    s->NotifUI(dwReport, p);
}

void PrintHduStyle(const THduStyleCfgInfo& t) {
    PrintAlways("==========THduStyleCfgInfo==========");
    StaticLog("[THduStyleCfgInfo]: StyleIdx:%d, TotalChnlNum:%d, Width:%d, Height:%d, Volumn:%d, IsBeQuiet:%d\n",
              t.m_byStyleIdx, t.m_byTotalChnlNum, t.m_byWidth, t.m_byHeight, t.m_byVolumn,
              static_cast<int>(t.m_dwIsBeQuiet.Get()));
    // One byte longer than the field and zero-initialized, so the alias prints terminated even
    // when it fills the field.
    char achAlias[sizeof t.m_achSchemeAlias + 1] = {};
    memcpy(achAlias, t.m_achSchemeAlias, sizeof t.m_achSchemeAlias);
    StaticLog("[THduStyleCfgInfo]: Hdu Scheme Alias is:%s \n", achAlias);
    StaticLog("[THduStyleCfgInfo]:\n");
    // The channel count from the record is capped at the array size.
    const int nChnl = std::min<int>(t.m_byTotalChnlNum, static_cast<int>(std::size(t.m_atChnl)));
    for (int i = 0; i < nChnl; ++i) {
        const THduStyleChnl& c = t.m_atChnl[i];
        StaticLog("[%d]:  ChnlIdx:%d, EqpId:%d, ChnlVolumn:%d, IsChnlBeQuiet:%d\n", i, c.m_byChnlIdx, c.m_byEqpId,
                  c.m_byChnlVolumn, static_cast<int>(c.m_dwIsChnlBeQuiet.Get()));
    }
}

}  // namespace

// ---------------------------------------------------------------- status ----

void CMcuOperateMsgDeal::OnGetMcuStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETMCUSTATUS_ACK,
             [s](CServMsg& mm, tagMcsParam& pp) { return TakeStatus(s, mm, pp, false); }, true);
}
void CMcuOperateMsgDeal::OnGetMcuStatusNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_GETMCUSTATUS_NACK);
}
void CMcuOperateMsgDeal::OnMcuStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MCUSTATUS_NOTIF,
               [s](CServMsg& mm, tagMcsParam& pp) { return TakeStatus(s, mm, pp, true); }, true);
}
void CMcuOperateMsgDeal::OnMcuExtStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MCUSTATUS_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The updater bounds the extension by its length and by the kept lists.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->UpdateMcuStatus(nullptr, 0, mm.GetMsgBody(), mm.GetMsgBodyLen(), 1);
        Stage(pp, &s->GetMcuCfg()->m_tStatus, kStatusBlockLen);
        return true;
    }, true);
}
// No serial check. Both the master-slave wait and the normal wait are cleared before the length
// check, so a wrong-length reply still ends the wait. A status byte other than 1 frees the
// session; nothing is reported.
void CMcuOperateMsgDeal::OnGetMcuMsStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    if (i != nullptr) i->PelmoKillTimer(TIMER_WAIT_REPLY);
    s->SetMsTimerState(TIMER_WAIT_NORMAL);
    s->SetTimerState(TIMER_WAIT_NORMAL);
    if (!CheckFixed(s, m, 1)) return;
    if (m.GetMsgBody()[0] != 1) s->Free(0);
}

// ---------------------------------------------------------------- load and clock ----

void CMcuOperateMsgDeal::OnGetMcuCpuStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_GETMCUCPUUSAGE_ACK);
}
void CMcuOperateMsgDeal::OnGetMcuCpuStatusNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_GETMCUCPUUSAGE_NACK);
}
void CMcuOperateMsgDeal::OnMcuCpuStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MCUCPUUSAGE_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, 1)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // The CPU percentage is stored under the lock; the lock is released before staging the
            // same byte.
            s->GetMcuCfg()->m_byCpuPercentage = mm.GetMsgBody()[0];
        }
        Stage(pp, mm.GetMsgBody(), 1);
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnGetMcuTimeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    TimeReply(s, i, p, m, MCS_DISP_GETMCUTIME_ACK);
}
void CMcuOperateMsgDeal::OnGetMcuTimeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_GETMCUTIME_NACK);
}
void CMcuOperateMsgDeal::OnModifyMcuTimeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    TimeReply(s, i, p, m, MCS_DISP_MODIFYMCUTIME_ACK);
}
void CMcuOperateMsgDeal::OnModifyMcuTimeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_MODIFYMCUTIME_NACK);
}

// ---------------------------------------------------------------- network capture ----

void CMcuOperateMsgDeal::OnNetCapStatusAck(CMcuSession* s, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    // The acknowledgement and the refusal are handled alike, differing only in the report.
    NetCapReply(s, m, MCS_DISP_MCUNETCAPSTATUS_ACK);
}
void CMcuOperateMsgDeal::OnNetCapStatusNack(CMcuSession* s, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    NetCapReply(s, m, MCS_DISP_MCUNETCAPSTATUS_NACK);
}
void CMcuOperateMsgDeal::OnNetCapStatusNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    // The wait ends before the length check, so a wrong-length notification still ends it.
    EndWait(s, i);
    if (!CheckFixed(s, m, 1)) return;
    const u8 byStatus = m.GetMsgBody()[0];
    s->m_byNetCapStatus = byStatus;
    {
        // The capture flag is set by the application's start and stop requests.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // Only while a capture is requested: status 1 records the start time, and any other status
        // clears the request.
        if (s->m_dwNetCapParam != 0) {
            if (byStatus == 1) {
                s->m_tNetCapStartTime = static_cast<s64>(time(nullptr));
            } else {
                s->m_dwNetCapParam = 0;
            }
        }
    }
    tagMcsParam tOwn;
    s->NotifUI(MCS_DISP_MCUNETCAPSTATUS_NOTIF, tOwn);
}

// ---------------------------------------------------------------- HDU schemes ----

void CMcuOperateMsgDeal::OnMcuHduSchemmeInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MCU_HDUSCHEMEINFO_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // nNum counts whole records. The vector has at least one element, so data() is usable when
        // nNum is 0; for example, a body of 2658 bytes gives 2.
        const int nNum = mm.GetMsgBodyLen() / kHduStyleLen;
        std::vector<THduStyleCfgInfo> vecStyle(static_cast<size_t>(std::max(nNum, 1)));
        if (nNum > 0) memcpy(static_cast<void*>(vecStyle.data()), mm.GetMsgBody(), static_cast<size_t>(nNum) * kHduStyleLen);
        // The first scheme is printed before the length check, so even a refused body's first
        // scheme is printed.
        if (CMcuSession::s_bPrtMcuMsgBody.load() && nNum > 0) PrintHduStyle(vecStyle[0]);
        // With a head of 0, the body must be an exact multiple of the record size. For example,
        // 2700 bytes cut to 2658 do not match, so the body is refused.
        if (!CheckWhole(s, mm, 0, kHduStyleLen)) return false;
        // Both stores keep sixteen schemes; the report still hands on the whole body.
        const u8 byKept = static_cast<u8>(std::min<int>(nNum, kHduStyleKept));
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            s->SetHduStyle(vecStyle.data(), byKept);
            s->GetMcuCfg()->SetHDUStyleCfg(byKept, vecStyle.data());
        }
        Stage(pp, mm.GetMsgBody(), static_cast<u32>(nNum * kHduStyleLen));
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnChangeHduSchemmeInfoAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_CHANGEHDUSCHEMEINFO_ACK);
}
void CMcuOperateMsgDeal::OnChangeHduSchemmeInfoNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    CConfId cId = m.GetConfId();  // valid during the report
    AckShape(s, i, p, m, kFamily, MCS_DISP_CHANGEHDUSCHEMEINFO_NACK, [&cId](CServMsg& mm, tagMcsParam& pp) {
        pp.m_dwErrorCode = mm.GetErrorCode();
        // The report points at the request's conference id copied above, along with the MCU's
        // error code.
        pp.m_pbyMsgBody = cId.m_abyConfId;
        return true;
    }, true);
}

// ---------------------------------------------------------------- boards ----

void CMcuOperateMsgDeal::OnRebootBrdAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The reboot replies carry a one-byte body, handed on as received.
    FixedBodyReply(s, i, p, m, MCS_DISP_REBOOTBRD_ACK, 1);
}
void CMcuOperateMsgDeal::OnRebootBrdNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    FixedBodyReply(s, i, p, m, MCS_DISP_REBOOTBRD_NACK, 1);
}
void CMcuOperateMsgDeal::OnBrdStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_BRDSTATUS_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        if (!CheckFixed(s, mm, kBrdStatusLen)) return false;
        TBoardStatusNotify t;
        memcpy(&t, mm.GetMsgBody(), sizeof t);
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            CMcuCfg* pcCfg = s->GetMcuCfg();
            // Board status reaches the configuration only after its configuration acknowledgement
            // has arrived; the body is staged either way.
            if (pcCfg->m_bGetCfgAck != 0) pcCfg->UpdateBrdStatus(&t);
        }
        Stage(pp, mm.GetMsgBody(), kBrdStatusLen);
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnUpdateBrdFileNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    u8 abyVersion[kBoardVersionBuf];  // valid during the report
    NotifShape(s, p, m, kFamily, MCS_DISP_UPDATEBRDFILE_NOTIF, [s, &abyVersion](CServMsg& mm, tagMcsParam& pp) {
        const u8 bySecond = mm.GetMsgBodyLen() >= 2 ? mm.GetMsgBody()[1] : 0;
        // The second byte, read as an ASCII digit, sets the body length as digit + 2; for example,
        // '3' requires exactly 5 bytes. A byte below '0' wraps through the u8 cast to a large
        // length.
        const int nLen = static_cast<u8>(bySecond - '0') + 2;
        if (!CheckFixed(s, mm, nLen)) return false;
        // The digits go into a 64-byte buffer: a longer text would not fit.
        if (nLen > static_cast<int>(kBoardVersionBuf)) {
            PrintAlways("[%s] board version of %d digits refused\n", kClass, nLen);
            tagMcsParam tEmpty;
            // This refusal reports the length error itself before returning false.
            s->NotifUI(MCS_DISP_SERVMSGLENERROR, tEmpty);
            return false;
        }
        memset(abyVersion, 0, sizeof abyVersion);
        // Every byte, the first two included, is turned from an ASCII digit into its value.
        for (int k = 0; k < nLen; ++k) abyVersion[k] = static_cast<u8>(mm.GetMsgBody()[k] - '0');
        pp.m_pbyMsgBody = abyVersion;
        pp.m_dwBodyLen = static_cast<u32>(nLen);
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnGetCRIMACAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
}
void CMcuOperateMsgDeal::OnGetCRIMACNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), ", received\n");
}
void CMcuOperateMsgDeal::OnGetCRIMACNotif(CMcuSession* s, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    const u32 dwLen = m.GetMsgBodyLen();
    // The first byte is the record count; an empty body counts 0.
    const u8 byNum = dwLen >= 1 ? m.GetMsgBody()[0] : 0;
    CNmsPrint::Printf(kCriUser, kGbkCriCount, byNum);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // The table is cleared before the count is checked, so a count of 0 leaves it empty.
        s->GetMcuCfg()->m_cCriBrdExInfo.RemoveAll();
    }
    if (byNum == 0) return;
    // b records of equal size within the body; the size wraps as the MCU's byte does.
    const u8 bySize = static_cast<u8>((dwLen - 1) / byNum);
    std::vector<TCRIBrdExInfo> vecCri(byNum);
    for (u32 k = 0; k < byNum; ++k) {
        memset(static_cast<void*>(&vecCri[k]), 0, sizeof(TCRIBrdExInfo));
        memcpy(static_cast<void*>(&vecCri[k]), m.GetMsgBody() + 1 + k * bySize, std::min<u32>(bySize, kCriRecordLen));
    }
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // The records are built outside the lock and added in one step under it.
        s->GetMcuCfg()->m_cCriBrdExInfo.Add(vecCri.data(), byNum);
    }
    for (const TCRIBrdExInfo& c : vecCri) {
        CNmsPrint::Printf(kCriUser, kGbkCriRecord, c.m_byBrdIdx, c.m_wTotalNum.Get(), c.m_wHDNum.Get(), c.m_wAudioNum.Get(),
                          c.m_abyMac[0], c.m_abyMac[1], c.m_abyMac[2], c.m_abyMac[3], c.m_abyMac[4], c.m_abyMac[5]);
    }
}

// ---------------------------------------------------------------- configuration files ----

void CMcuOperateMsgDeal::OnDownLoadCfgAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The whole body is staged, cut to the staging buffer's size.
    AckShape(s, i, p, m, kFamily, MCS_DISP_DOWNLOADCFG_ACK, [](CServMsg& mm, tagMcsParam& pp) {
        Stage(pp, mm.GetMsgBody(), mm.GetMsgBodyLen());
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnDownLoadCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackShape(s, i, p, m, kFamily, MCS_DISP_DOWNLOADCFG_NACK);
}
void CMcuOperateMsgDeal::OnUpLoadCfgAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Bodiless, and unlike most replies here it leaves the own-request flag unset.
    AckShape(s, i, p, m, kFamily, MCS_DISP_UPLOADCFG_ACK, NoBody, false);
}
void CMcuOperateMsgDeal::OnUpLoadCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackShape(s, i, p, m, kFamily, MCS_DISP_UPLOADCFG_NACK);
}
void CMcuOperateMsgDeal::OnNPlusRollBackAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_NPLUSROLLBACK_ACK, NoBody, false);
}
void CMcuOperateMsgDeal::OnNPlusRollBackNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackShape(s, i, p, m, kFamily, MCS_DISP_NPLUSROLLBACK_NACK);
}
void CMcuOperateMsgDeal::OnUpdateTelnetLoginInfoAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_UPDATETELNETLOGININFO_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // The body is the user name followed by the password, each kNameLen bytes, copied into the
        // general configuration under the lock.
        if (!CheckFixed(s, mm, kLoginInfoLen)) return false;
        {
            // The password stays as the MCU scrambled it.
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            TMcuGeneralCfg& g = s->GetMcuCfg()->m_tCfg.m_tGeneralCfg;
            memcpy(g.GetUsername(), mm.GetMsgBody(), TMcuGeneralCfg::kNameLen);
            memcpy(g.GetPassword(), mm.GetMsgBody() + TMcuGeneralCfg::kNameLen, TMcuGeneralCfg::kNameLen);
        }
        Stage(pp, mm.GetMsgBody(), kLoginInfoLen);
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnUpdateTelnetLoginInfoNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackShape(s, i, p, m, kFamily, MCS_DISP_UPDATETELNETLOGININFO_NACK);
}

// ---------------------------------------------------------------- alarms and debug mode ----

void CMcuOperateMsgDeal::OnAlarmInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_ALARMINFO_NOTIF, [](CServMsg& mm, tagMcsParam& pp) {
        // The report carries the MCU's error code and stages the header's 16-byte conference id.
        pp.m_dwErrorCode = mm.GetErrorCode();
        const CConfId cId = mm.GetConfId();
        Stage(pp, cId.m_abyConfId, kIdLen);
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnOpenDebugMode(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    DebugMode(s, p, m, MCS_DISP_OPENDEBUGMOED_NOTIF);
}
void CMcuOperateMsgDeal::OnGetDebugModeAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    DebugMode(s, p, m, MCS_DISP_GETDEBUGMODE_ACK);
}
void CMcuOperateMsgDeal::OnGetDebugModeNack(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Traced and reported without a serial check or any timer or wait handling.
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    s->NotifUI(MCS_DISP_GETDEBUGMODE_NACK, p);
}

// ---------------------------------------------------------------- backup MCU ----

void CMcuOperateMsgDeal::OnSlaveMcuConnectAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[PelMo][Normal] Connect Slave MCU Acked\n");
    // Stops the backup registration timer before the body is read.
    if (i != nullptr) i->PelmoKillTimer(TIMER_REG_BAKMCU);
    // The backup is logged in: the connect thread leaves at its next check.
    s->m_bBakThreadStop.store(true);
    u8 abyAck[kConnectAckRead];
    // Reads the first 152 bytes, zero past a short body, so every offset below is inside the
    // array.
    BodyPrefix(m, abyAck);
    const u32 dwOtherIp = Be32(abyAck + kOtherMcuIp);
    const u32 dwFlag = Be32(abyAck + kConnectFlag);
    s->m_bBakMcuDropped = 0;
    // The MCU answered as backup when its master byte is 0 and it names the other MCU's address.
    const bool bAnsweredAsBackup = abyAck[kMasterByte] == 0 && dwOtherIp != 0;
    // A connect flag that differs from the one kept means the pair changed. With the other address
    // set, the session is freed. Otherwise the kept flag is cleared, and the backup node, if any,
    // is marked dropped and disconnected.
    if (!bAnsweredAsBackup && s->m_dwConnectFlag != 0 && s->m_dwConnectFlag != dwFlag) {
        if (dwOtherIp != 0) {
            PrintAlways("[PelMo][CMcuSession::OnNormal]The Master Mcu and Slave Mcu reboot at the same time. MCS "
                        "Disconnect auto.\n");
            PrintAlways("m_dwConnectFlag = 0x%X,\tReceive Value = 0x%X\n", s->m_dwConnectFlag, dwFlag);
            s->Free(0);
            return;
        }
        s->m_dwConnectFlag = 0;
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (u32 dwBak = s->m_dwBakMcuNode.load()) {
            s->m_bBakMcuDropped = 1;
            if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwBak);
        }
        return;
    }
    // The first acknowledgement not answered as backup sets the flag that later ones are compared
    // with.
    if (!bAnsweredAsBackup && s->m_dwConnectFlag == 0) s->m_dwConnectFlag = dwFlag;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // The backup's instance id is kept under the data lock before the lock status is refreshed
        // and the application is told.
        s->m_dwBakMcuSrcId = m.GetInstance();
    }
    s->RefreshLockConfStatus();
    s->NotifUI(MCU_DISP_CONNECT_SLAVE_MCU_ACK, p);
}

void CMcuOperateMsgDeal::OnSlaveMcuConnectNack(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg&) {
    if (i != nullptr) i->PelmoKillTimer(TIMER_REG_BAKMCU);
    // The connect thread tries again while the backup node is 0.
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    // exchange(0) clears the node and takes the old value in one step, so only a non-zero node is
    // disconnected.
    if (u32 dwBak = s->m_dwBakMcuNode.exchange(0)) {
        if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwBak);
    }
}

// ---------------------------------------------------------------- rows ----

void CMcuOperateMsgDeal::BindRows() {
    // One row: a handler name and the function bound under it.
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    static const TRow s_atRows[] = {
        {"OnGetMcuEqpCfgAck", OnGetMcuEqpCfgAck},
        {"OnGetMcuEqpCfgNack", OnGetMcuEqpCfgNack},
        {"OnMcuEqpCfgNotif", OnMcuEqpCfgNotif},
        {"OnModifyMcuEqpCfgAck", OnModifyMcuEqpCfgAck},
        {"OnModifyMcuEqpCfgNack", OnModifyMcuEqpCfgNack},
        {"OnGetHDUStyleCfgAck", OnGetHDUStyleCfgAck},
        {"OnGetHDUStyleCfgNack", OnGetHDUStyleCfgNack},
        {"OnGetMcuGeneralCfgAck", OnGetMcuGeneralCfgAck},
        {"OnGetMcuGeneralCfgNack", OnGetMcuGeneralCfgNack},
        {"OnMcuGeneralCfgNotif", OnMcuGeneralCfgNotif},
        {"OnModifyMcuGeneralCfgAck", OnModifyMcuGeneralCfgAck},
        {"OnModifyMcuGeneralCfgNack", OnModifyMcuGeneralCfgNack},
        {"OnGetMcuBrdCfgAck", OnGetMcuBrdCfgAck},
        {"OnGetMcuBrdCfgNack", OnGetMcuBrdCfgNack},
        {"OnMcuBrdCfgNotif", OnMcuBrdCfgNotif},
        {"OnModifyMcuBrdCfgAck", OnModifyMcuBrdCfgAck},
        {"OnModifyMcuBrdCfgNack", OnModifyMcuBrdCfgNack},
        {"OnGetMcuStatusAck", OnGetMcuStatusAck},
        {"OnGetMcuStatusNack", OnGetMcuStatusNack},
        {"OnMcuStatusNotif", OnMcuStatusNotif},
        {"OnMcuExtStatusNotif", OnMcuExtStatusNotif},
        {"OnGetMcuMsStatusAck", OnGetMcuMsStatusAck},
        {"OnGetMcuCpuStatusAck", OnGetMcuCpuStatusAck},
        {"OnGetMcuCpuStatusNack", OnGetMcuCpuStatusNack},
        {"OnMcuCpuStatusNotif", OnMcuCpuStatusNotif},
        {"OnNetCapStatusAck", OnNetCapStatusAck},
        {"OnNetCapStatusNack", OnNetCapStatusNack},
        {"OnNetCapStatusNotif", OnNetCapStatusNotif},
        {"OnMcuHduSchemmeInfoNotif", OnMcuHduSchemmeInfoNotif},
        {"OnChangeHduSchemmeInfoAck", OnChangeHduSchemmeInfoAck},
        {"OnChangeHduSchemmeInfoNack", OnChangeHduSchemmeInfoNack},
        {"OnGetMcuTimeAck", OnGetMcuTimeAck},
        {"OnGetMcuTimeNack", OnGetMcuTimeNack},
        {"OnModifyMcuTimeAck", OnModifyMcuTimeAck},
        {"OnModifyMcuTimeNack", OnModifyMcuTimeNack},
        {"OnRebootBrdAck", OnRebootBrdAck},
        {"OnRebootBrdNack", OnRebootBrdNack},
        {"OnBrdStatusNotif", OnBrdStatusNotif},
        {"OnDownLoadCfgAck", OnDownLoadCfgAck},
        {"OnDownLoadCfgNack", OnDownLoadCfgNack},
        {"OnUpLoadCfgAck", OnUpLoadCfgAck},
        {"OnUpLoadCfgNack", OnUpLoadCfgNack},
        {"OnUpdateBrdFileNotif", OnUpdateBrdFileNotif},
        {"OnNPlusRollBackAck", OnNPlusRollBackAck},
        {"OnNPlusRollBackNack", OnNPlusRollBackNack},
        {"OnUpdateTelnetLoginInfoAck", OnUpdateTelnetLoginInfoAck},
        {"OnUpdateTelnetLoginInfoNack", OnUpdateTelnetLoginInfoNack},
        {"OnAlarmInfoNotif", OnAlarmInfoNotif},
        {"OnOpenDebugMode", OnOpenDebugMode},
        {"OnGetDebugModeAck", OnGetDebugModeAck},
        {"OnGetDebugModeNack", OnGetDebugModeNack},
        {"OnGetCRIMACAck", OnGetCRIMACAck},
        {"OnGetCRIMACNack", OnGetCRIMACNack},
        {"OnGetCRIMACNotif", OnGetCRIMACNotif},
        {"OnSlaveMcuConnectAck", OnSlaveMcuConnectAck},
        {"OnSlaveMcuConnectNack", OnSlaveMcuConnectNack},
    };
    // Each row binds only where nothing is bound yet; the counts returned are not used.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
    // One handler of this file is bound in the connect family under that family's class name.
    BindConnectRow("CConnectMcuMsgDeal", "OnGetMcuGeneralCfgNotif", CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif);
}
