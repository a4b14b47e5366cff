// Session notifications to application events: the table from notification id to event
// and translator, and the translators of the small payloads (the conference's number,
// the MCU's error code, the refusal of a conference).
#include <string.h>

#include <mutex>

#include "control/adapter/adp_notify_util.h"

using namespace adpnotify;

namespace {

// How a row builds its payload.
enum class EmRow : u8 {
    kDirect,       // no payload
    kNack,         // OnCommonNack: the MCU's code as the value
    kAck,          // OnCommonAck: the conference's number
    kOpRes,        // OnOperationConfRes
    kByTemplate,   // OnCreateConfByTemplateACK
    kCreateNack,   // OnCreateConfNACK
    kReleaseNack,  // OnReleaseConfNACK
    kConfInfo,     // OnConfInfoNotify
    kApply,        // OnMtApplyNotify
    kOwn,          // a translator of its own, chosen by id
};

// One notification id, the application event it becomes, and how its payload is built. kConfInfo
// rows hand their handler the notification id instead of the event, and most kOwn ids leave the
// event unused.
struct TRow {
    u16 wId;
    u8 byEvent;
    EmRow eKind;
};

// Every id of 1153..1489 with an event; the ids missing here give none.
constexpr TRow kRows[] = {
    {1153, 9, EmRow::kOwn},           {1154, 10, EmRow::kNack},         {1156, 1, EmRow::kOwn},
    {1176, 119, EmRow::kOwn},         {1196, 130, EmRow::kNack},        {1206, 7, EmRow::kOwn},
    {1207, 7, EmRow::kConfInfo},      {1208, 90, EmRow::kOwn},          {1209, 15, EmRow::kOpRes},
    {1210, 16, EmRow::kCreateNack},   {1211, 135, EmRow::kByTemplate},  {1212, 136, EmRow::kNack},
    {1215, 17, EmRow::kOpRes},        {1216, 18, EmRow::kReleaseNack},  {1217, 19, EmRow::kOwn},
    {1238, 74, EmRow::kDirect},       {1239, 75, EmRow::kNack},         {1240, 76, EmRow::kDirect},
    {1241, 139, EmRow::kApply},       {1242, 78, EmRow::kDirect},       {1243, 79, EmRow::kNack},
    {1244, 80, EmRow::kDirect},       {1246, 53, EmRow::kAck},          {1247, 54, EmRow::kNack},
    {1248, 55, EmRow::kDirect},       {1249, 138, EmRow::kApply},       {1250, 69, EmRow::kDirect},
    {1251, 70, EmRow::kNack},         {1252, 71, EmRow::kDirect},       {1253, 20, EmRow::kDirect},
    {1254, 21, EmRow::kNack},         {1255, 22, EmRow::kDirect},       {1256, 23, EmRow::kNack},
    {1257, 105, EmRow::kDirect},      {1258, 106, EmRow::kNack},        {1259, 107, EmRow::kOwn},
    {1260, 108, EmRow::kOwn},         {1261, 109, EmRow::kNack},
    {1264, 7, EmRow::kConfInfo},      {1265, 7, EmRow::kConfInfo},      {1269, 87, EmRow::kOwn},
    {1270, 88, EmRow::kNack},         {1271, 85, EmRow::kOwn},          {1272, 85, EmRow::kOwn},
    {1273, 126, EmRow::kAck},         {1274, 127, EmRow::kNack},        {1275, 102, EmRow::kOwn},
    {1276, 103, EmRow::kNack},        {1277, 104, EmRow::kOwn},         {1281, 60, EmRow::kOwn},
    {1282, 7, EmRow::kConfInfo},      {1283, 93, EmRow::kDirect},       {1284, 94, EmRow::kNack},
    {1285, 95, EmRow::kOwn},          {1286, 99, EmRow::kDirect},       {1287, 100, EmRow::kNack},
    {1288, 101, EmRow::kAck},         {1289, 96, EmRow::kDirect},       {1290, 97, EmRow::kNack},
    {1291, 98, EmRow::kOwn},          {1292, 114, EmRow::kDirect},      {1293, 115, EmRow::kNack},
    {1294, 137, EmRow::kOwn},         {1295, 118, EmRow::kOwn},         {1296, 112, EmRow::kOwn},
    {1297, 113, EmRow::kNack},        {1298, 8, EmRow::kOwn},           {1299, 116, EmRow::kDirect},
    {1300, 117, EmRow::kNack},        {1303, 49, EmRow::kOwn},          {1304, 50, EmRow::kNack},
    {1305, 51, EmRow::kDirect},       {1306, 52, EmRow::kNack},         {1307, 8, EmRow::kOwn},
    {1308, 120, EmRow::kOwn},         {1309, 121, EmRow::kNack},        {1312, 7, EmRow::kConfInfo},
    {1315, 7, EmRow::kConfInfo},      {1318, 141, EmRow::kOwn},         {1319, 56, EmRow::kOwn},
    {1320, 57, EmRow::kOwn},          {1321, 58, EmRow::kDirect},       {1337, 41, EmRow::kDirect},
    {1338, 42, EmRow::kNack},         {1339, 140, EmRow::kOwn},         {1340, 45, EmRow::kDirect},
    {1341, 46, EmRow::kNack},         {1342, 47, EmRow::kDirect},       {1343, 48, EmRow::kNack},
    {1344, 43, EmRow::kDirect},       {1345, 44, EmRow::kNack},         {1357, 129, EmRow::kOwn},
    {1370, 128, EmRow::kOwn},         {1371, 35, EmRow::kDirect},       {1372, 36, EmRow::kNack},
    {1373, 37, EmRow::kDirect},       {1374, 72, EmRow::kOwn},          {1375, 38, EmRow::kDirect},
    {1376, 39, EmRow::kNack},         {1377, 40, EmRow::kDirect},       {1378, 64, EmRow::kApply},
    {1382, 122, EmRow::kAck},         {1383, 123, EmRow::kNack},        {1385, 124, EmRow::kAck},
    {1386, 125, EmRow::kNack},        {1388, 24, EmRow::kDirect},       {1389, 25, EmRow::kNack},
    {1390, 26, EmRow::kDirect},       {1391, 60, EmRow::kOwn},          {1394, 27, EmRow::kDirect},
    {1395, 28, EmRow::kNack},         {1396, 29, EmRow::kAck},          {1397, 30, EmRow::kDirect},
    {1398, 31, EmRow::kNack},         {1399, 32, EmRow::kDirect},       {1400, 131, EmRow::kAck},
    {1401, 132, EmRow::kNack},        {1402, 133, EmRow::kAck},         {1403, 134, EmRow::kNack},
    {1407, 81, EmRow::kDirect},       {1408, 82, EmRow::kNack},         {1409, 83, EmRow::kDirect},
    {1410, 84, EmRow::kNack},         {1429, 6, EmRow::kOwn},           {1489, 59, EmRow::kDirect},
};

// Linear scan returning the first row with that id, or null for an id the table lacks, so the
// rows' order does not matter.
const TRow* FindRow(u32 dwId) {
    for (const TRow& r : kRows) {
        if (r.wId == dwId) return &r;
    }
    return nullptr;
}

// Reports that end a login; while the session is still logging in the application hears
// of them as a refused connection carrying the report's id.
bool IsLoginFailure(u32 dwId, unsigned long dwParam) {
    // These three ids count as login failures whatever their payload; the disconnect id counts
    // only when it carries no parameter or no message body.
    if (dwId == 1155 || dwId == 1157 || dwId == 1159) return true;
    if (dwId != MCS_DISP_HUX_DISCONNECT) return false;
    const auto* p = reinterpret_cast<const tagMcsParam*>(dwParam);
    return p == nullptr || p->m_pbyMsgBody == nullptr;
}

}  // namespace

// Entry point for every session notification: ids outside the dispatch range are dropped, login
// failures are handled first, then the id's row chooses a payload translator or, for kOwn,
// handlers of their own. Always returns 0, whatever the handlers return.
u32 CMcsAdp::McsNotify(u32 dwIndex, u32 dwEventId, unsigned long dwParam, u32 dwReserved) {
    if (dwEventId < MCS_DISP_FIRST_EVENT_ID || dwEventId > MCS_DISP_LAST_EVENT_ID) return 0;
    // The shared lock is held for the whole dispatch, callbacks included, and a null adapter drops
    // the notification.
    std::shared_lock<std::shared_mutex> guard(s_tAdpLock);
    CMcsAdp* a = m_cMcsAdp;
    if (a == nullptr) return 0;
    if (IsLoginFailure(dwEventId, dwParam)) {
        CMcuSession* s = DcSession(static_cast<int>(dwIndex));
        // Only a session that exists and is not yet in PELMO_STATE_NORMAL turns these reports into
        // a refused connection.
        if (s != nullptr && s->GetState() != PELMO_STATE_NORMAL) {
            std::atomic<bool>& bReported = a->m_abLoginFailReported[dwIndex];
            // The flag keeps one login failure from being reported twice: after 1155 sets it and
            // is reported, a following disconnect finds it set, clears it and is dropped; a
            // disconnect arriving with the flag clear is reported with its own id.
            if (dwEventId == MCS_DISP_HUX_DISCONNECT && bReported.exchange(false)) return 0;
            if (dwEventId != MCS_DISP_HUX_DISCONNECT) bReported.store(true);
            // The value is the report's id, with length 4.
            a->CallBack("CMcsAdp::McsNotify", MCS_APP_CONNECT_NACK, dwEventId, 4, dwIndex);
            return 0;
        }
        // Outside login the three fixed ids give no event, while the disconnect goes on to its row
        // in the table.
        if (dwEventId != MCS_DISP_HUX_DISCONNECT) return 0;
    }
    const TRow* r = FindRow(dwEventId);
    if (r == nullptr) return 0;
    const u32 dwEvent = r->byEvent;
    // Every kind but kOwn returns after a single translator; kCreateNack and kReleaseNack use
    // events fixed inside their handlers rather than the row's.
    switch (r->eKind) {
        case EmRow::kDirect:
            a->CallBack("CMcsAdp::McsNotify", dwEvent, 0, 0, dwIndex);
            return 0;
        case EmRow::kNack:
            a->OnCommonNack(dwParam, dwEvent, dwIndex);
            return 0;
        case EmRow::kAck:
            a->OnCommonAck(dwParam, dwEvent, dwIndex);
            return 0;
        case EmRow::kOpRes:
            a->OnOperationConfRes(dwParam, dwEvent, dwIndex);
            return 0;
        case EmRow::kByTemplate:
            a->OnCreateConfByTemplateACK(dwParam, dwEvent, dwIndex);
            return 0;
        case EmRow::kCreateNack:
            a->OnCreateConfNACK(dwParam, dwIndex);
            return 0;
        case EmRow::kReleaseNack:
            a->OnReleaseConfNACK(dwParam, dwIndex);
            return 0;
        case EmRow::kConfInfo:
            a->OnConfInfoNotify(dwParam, dwEventId, dwIndex);
            return 0;
        case EmRow::kApply:
            a->OnMtApplyNotify(dwParam, dwEvent, dwIndex);
            return 0;
        case EmRow::kOwn:
            break;
    }
    // The kOwn ids, some of which call more than one handler, in the order written.
    switch (dwEventId) {
        case 1153: a->OnConnectRes(dwParam, dwEventId, dwIndex); break;
        case 1156: a->OnMcuHuxDisconnect(dwParam, dwIndex); break;
        case 1176: a->OnUpdateRecListNotify(dwParam, dwIndex); break;
        // The status handler runs before the conference-info handler on the same payload.
        case 1206:
            a->OnCpsStatusNotify(dwParam, dwEventId, dwIndex);
            a->OnConfInfoNotify(dwParam, dwEventId, dwIndex);
            break;
        case 1208:
            a->OnCpsStatusNotify(dwParam, dwEventId, dwIndex);
            a->OnConfTemInfoNotify(dwParam, dwIndex);
            break;
        case 1217: {
            // The take mode and the number the handler staged after the conference id.
            const auto* p = reinterpret_cast<const tagMcsParam*>(dwParam);
            const unsigned long dwData =
                p != nullptr && p->m_pbyMsgBody != nullptr ? reinterpret_cast<unsigned long>(p->m_pbyMsgBody + 16) : 0;
            a->CallBack("CMcsAdp::McsNotify", dwEvent, dwData, 0, dwIndex);
            a->OnCpsStatusNotify(dwParam, dwEventId, dwIndex);
            break;
        }
        case 1259: a->OnStartMonitiorNotify(dwParam, dwIndex); break;
        case 1260: a->OnStopMonitorAck(dwParam, dwIndex); break;
        case 1269:
            // The row's event is reported first with no payload, then the poll status and the poll
            // parameters.
            a->CallBack("CMcsAdp::McsNotify", dwEvent, 0, 0, dwIndex);
            a->OnPollStatusNotify(dwParam, dwIndex);
            a->OnPollParamNotify(dwParam, dwIndex);
            break;
        case 1271: a->OnPollStatusNotify(dwParam, dwIndex); break;
        case 1272:
            a->OnPollStatusNotify(dwParam, dwIndex);
            a->OnPollParamNotify(dwParam, dwIndex);
            break;
        case 1275:
        // Both ids share one handler, which is told which of them arrived.
        case 1277: a->OnTwPollParamNotify(dwParam, dwEventId, dwIndex); break;
        case 1281:
        case 1391: a->OnVmpParamNotify(dwParam, dwIndex); break;
        case 1285: a->OnStartRollCallNotify(dwParam, dwIndex); break;
        case 1291: a->OnChangeRollCallNotify(dwParam, dwIndex); break;
        case 1294: a->OnMtOnlineNotify(dwParam, dwIndex); break;
        case 1295: a->OnCallMtFailedNotify(dwParam, dwIndex); break;
        case 1296: a->OnSetMtCallModeAck(dwParam, dwIndex); break;
        case 1298: a->OnMtCallModeNotify(dwParam, dwIndex); break;
        case 1303: a->OnSeeMtAck(dwParam, dwIndex); break;
        // Only this handler receives dwReserved.
        case 1307: a->OnMtStatusNotify(dwParam, dwReserved, dwIndex); break;
        case 1308: a->OnSetHduVolumeAck(dwParam, dwIndex); break;
        case 1318: a->OnMtBitrateNotify(dwParam, dwIndex); break;
        case 1319: a->OnMtAudMuteAck(dwParam, dwIndex); break;
        case 1320: a->OnMtAudMuteNack(dwParam, dwIndex); break;
        case 1339: a->OnRecProgNotify(dwParam, dwIndex); break;
        case 1357:
            // An abnormal recorder is also a stopped recording.
            a->OnCommonNack(dwParam, dwEvent, dwIndex);
            a->CallBack("CMcsAdp::McsNotify", 43, 0, 0, dwIndex);
            break;
        case 1370: a->OnVrsStatusNotify(dwParam, dwIndex); break;
        case 1374: a->OnMixParamNotify(dwParam, dwIndex); break;
        case 1429: a->OnPeriEqpStatusNotify(dwParam, dwIndex); break;
        default: break;
    }
    return 0;
}

// Reports the MCU's error code from the parameter as the event's value, with length 4. A callback
// result whose low 16 bits are zero counts as success, so 0x00010000 returns 0 and 0x00010005
// returns 5.
u32 CMcsAdp::OnCommonNack(unsigned long dwParam, u32 dwEvent, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCommonNack");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcuParam")) return w;
    const u32 dwError = reinterpret_cast<const tagMcsParam*>(dwParam)->m_dwErrorCode;
    const u32 dwRet = CallBack(c.Func(), dwEvent, dwError, 4, dwIndex);
    c.Log("[%s] get errorid: [%u ]\n\n", dwError);
    if ((dwRet & 0xFFFF) != 0) {
        c.Log("[%s]wRet: %u", dwRet & 0xFFFF);
        return dwRet & 0xFFFF;
    }
    c.Log("[%s] send [%u] over\n\n", dwEvent);
    return 0;
}

// Reports the fixed event 42 with the parameter's error code and returns through ReportRet.
u32 CMcsAdp::OnStartRecNACK(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnStartRecNACK");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcuParam")) return w;
    const u32 dwRet =
        CallBack(c.Func(), 42, reinterpret_cast<const tagMcsParam*>(dwParam)->m_dwErrorCode, 4, dwIndex);
    return ReportRet(c, dwRet);
}

// Shared tail of the translators: nonzero low 16 bits of the callback result are logged and
// returned, otherwise c.Over() gives the result.
u32 CMcsAdp::ReportRet(const CAdpCheck& c, u32 dwRet) {
    if ((dwRet & 0xFFFF) != 0) {
        c.Log("[%s]wRet: %u", dwRet & 0xFFFF);
        return dwRet & 0xFFFF;
    }
    return c.Over();
}

// Resolves the conference staged in the notification and passes its number as a 17-byte buffer.
// The buffer lives on this stack frame, so the callback can use the pointer only until it returns.
u32 CMcsAdp::OnCommonAck(unsigned long dwParam, u32 dwEvent, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCommonAck");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    char achE164[17];
    ConfE164(achE164, *CopyConf(Read(dwParam), dwIndex));
    const u32 dwRet = CallBack(c.Func(), dwEvent, reinterpret_cast<unsigned long>(achE164), 17, dwIndex);
    if ((dwRet & 0xFFFF) != 0) {
        c.Log("[%s]wRet: %u", dwRet & 0xFFFF);
        return dwRet & 0xFFFF;
    }
    c.Log("[%s] send [%u] over\n\n", dwEvent);
    return 0;
}

// The same translation as OnCommonAck, with the number logged and the result returned through
// ReportRet.
u32 CMcsAdp::OnCreateConfByTemplateACK(unsigned long dwParam, u32 dwEvent, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCreateConfByTemplateACK");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    char achE164[17];
    ConfE164(achE164, *CopyConf(Read(dwParam), dwIndex));
    c.Log("[%s]pchConfE164ID: %s", achE164);
    return ReportRet(c, CallBack(c.Func(), dwEvent, reinterpret_cast<unsigned long>(achE164), 17, dwIndex));
}

u32 CMcsAdp::OnOperationConfRes(unsigned long dwParam, u32 dwEvent, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnOperationConfRes");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    const Staged s = Read(dwParam);
    // The take mode is the byte right after the conference id; when that byte was not staged the
    // mode counts as 0.
    const u8 byTakeMode = s.Has(kConfIdLen, 1) ? s.Byte(kConfIdLen) : 0;
    c.Log("[%s] byTakeMode = %d", static_cast<int>(byTakeMode));
    // Zeroed so that a failed template lookup sends an empty number, and so a copy of at most 16
    // characters always leaves byte 16 as the terminator.
    char achE164[17] = {};
    // Mode 2 takes the number from the template with the staged conference id; every other mode
    // resolves a conference as OnCommonAck does.
    if (byTakeMode == 2) {
        auto t = std::make_unique<CTemSchConf>();
        if (s.Has(0, kConfIdLen) &&
            CMcsConfHandle::GetConfTempByConfId(static_cast<int>(dwIndex), s.ConfId(), *t) != 0) {
            memcpy(achE164, t->m_tConfInfo.m_achConfE164, strnlen(t->m_tConfInfo.m_achConfE164, 16));
        }
    } else {
        ConfE164(achE164, *CopyConf(s, dwIndex));
    }
    c.Log("[%s]pchConfE164ID: %s", achE164);
    return ReportRet(c, CallBack(c.Func(), dwEvent, reinterpret_cast<unsigned long>(achE164), 17, dwIndex));
}

u32 CMcsAdp::OnCreateConfNACK(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCreateConfNACK");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    const Staged s = Read(dwParam);
    // Zeroed so that the number is terminated, and empty when nothing was staged.
    DCTConfNackInfo t{};
    // The staged number of the refused conference, read within what was staged.
    if (s.pby != nullptr) {
        const char* pch = reinterpret_cast<const char*>(s.pby);
        memcpy(t.achConfE164, pch, strnlen(pch, std::min<u32>(s.dwLen, 16)));
    }
    t.dwErrorCode = s.dwError;
    // The record goes to the application with its full size as the length, alongside the error
    // code from the staged parameter.
    return ReportRet(c, CallBack(c.Func(), 16, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Like OnCreateConfNACK, but the number comes from resolving the staged conference, and the event
// is 18.
u32 CMcsAdp::OnReleaseConfNACK(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnReleaseConfNACK");
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w;
    const Staged s = Read(dwParam);
    DCTConfNackInfo t{};
    ConfE164(t.achConfE164, *CopyConf(s, dwIndex));
    t.dwErrorCode = s.dwError;
    return ReportRet(c, CallBack(c.Func(), 18, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}
