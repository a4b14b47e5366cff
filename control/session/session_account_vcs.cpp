// Roll call and the dispatching console's schemas, conference requests, TV-wall and
// address-book-entry requests, with the two updaters that belong to them.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "control/model/call_addr.h"
#include "control/model/nms_print.h"
#include "control/session/session_account_req.h"

using namespace pelmo_acct;

namespace {

// Counts and lengths above this are refused with a zero length rather than cut to fit their
// one-byte field.
constexpr u32 kMaxCount = 255;  // counts and text lengths travel as one byte
// Compared with m_dwMcuAppId in GetAllSchemaReq and GetOneSchemaInfoReq to choose how schema data
// is asked for.
constexpr u32 kMcsApp = 75;
constexpr u32 kVcsApp = 83;

// Bundles the fields Run and RunRecord take: event, timeout, wait state, conference id, the event
// name to log, the print switch that gates logging, and whether the request check runs. Callers
// that already ran CheckRequest under the request lock clear m_bCheck so the check is not
// repeated. Callers that pass a null name set m_strLine for the log instead.
TReq ConfReq(u16 wEvent, u16 wTimeOut, int nWait, const CConfId* pcConfId, const char* pszEvent,
             const std::atomic<u8>* pbySwitch = &CMcuSession::s_bPrtConfMsg, bool bCheck = true) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_wTimeOut = wTimeOut;
    r.m_nWaitState = nWait;
    r.m_pcConfId = pcConfId;
    r.m_pszEvent = pszEvent;
    r.m_pbySwitch = pbySwitch;
    r.m_bCheck = bCheck;
    return r;
}

// The standard staging of an updater: conference id, then the body; returns the length.
u32 StageBody(CMcuSession& s, const CServMsg& cMsg, tagMcsParam& tParam) {
    // The conference id goes first and the body right after it in the shared UI buffer. For
    // example, a 10-byte body gives a staged length of the id's size plus 10.
    const u32 dwBody = cMsg.GetMsgBodyLen();
    CConfId cId = cMsg.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    memcpy(g_abyBufToUi + sizeof cId.m_abyConfId, cMsg.GetMsgBody(), dwBody);
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = dwBody + sizeof cId.m_abyConfId;
    // Marks the message as this session's own when its instance matches m_dwMcuSrcId.
    tParam.m_bOwnRequest = cMsg.GetInstance() == s.m_dwMcuSrcId ? 1 : 0;
    return tParam.m_dwBodyLen;
}

// An address-book entry in the MCU's alias form: type, length, alias data, 16-bit value.
// The entry text is read within its 81 bytes.
struct TEntryCode {
    // Two header bytes (type, alias length), up to 81 alias bytes, and the two-byte value.
    u8 m_abyCode[2 + 81 + 2];
    // Bytes of m_abyCode in use; the request builders copy exactly this many.
    u32 m_dwLen = 0;
};
constexpr size_t kEntryTextWidth = 81;

// Reads the record as 81 text bytes, a type byte at 81 and a host-order 16-bit value at 82. It
// writes type, alias length, alias and value. The zero-initialised result means any alias bytes
// not written stay zero.
TEntryCode EncodeEntry(const TVCSEntryInfo& tEntry) {
    TEntryCode t{};
    const u8* pby = tEntry.m_abyInfo;
    char achText[128] = {};  // the text, terminated; also the alias record GetPuInfo reads
    // The 128-byte buffer is zeroed first, so the 81 copied bytes are always followed by a NUL.
    memcpy(achText, pby, kEntryTextWidth);
    const u8 byType = pby[81];
    u8* p = t.m_abyCode;
    p[0] = byType;
    u32 dwAlias = 0;
    if (byType == mtAliasTypeTransportAddress) {
        in_addr_t dwIp = inet_addr(achText);  // not an address: all ones, as the MCU expects
        memcpy(p + 2, &dwIp, 4);
        // The alias is the 4-byte address followed by two bytes left zero. The value then sits at
        // offset 8 and m_dwLen is 10.
        dwAlias = 6;
    } else if (byType == puAliasTypeIPPlusAlias) {
        u32 dwIp = 0;
        char achAlias[128] = {};
        CCallAddr::GetPuInfo(achText, dwIp, achAlias);
        // Capping the alias at 76 keeps 4 + alias + 1 within the 81-byte alias area.
        size_t nAlias = strnlen(achAlias, kEntryTextWidth - 5);
        memcpy(p + 2, pby, 4);
        memcpy(p + 6, achAlias, nAlias);
        // The alias is 4 bytes copied from the head of the record, the alias text, and one zero
        // byte. For example, alias "abc" gives 8, so m_dwLen is 12.
        dwAlias = static_cast<u32>(nAlias) + 5;
    } else {
        // Plain text is the alias as is, without its NUL: "1234" gives 4, so m_dwLen is 2 + 4 + 2
        // = 8.
        dwAlias = static_cast<u32>(strnlen(achText, kEntryTextWidth));
        memcpy(p + 2, achText, dwAlias);
    }
    // dwAlias is at most 81 on every path, so it fits the length byte.
    p[1] = static_cast<u8>(dwAlias);
    u16 wValue = 0;
    memcpy(&wValue, pby + 82, 2);  // host order in the record
    Put16(p + 2 + dwAlias, wValue);
    t.m_dwLen = 2 + dwAlias + 2;
    return t;
}

// Entry text for log lines only, read within the 81-byte field so an unterminated field stays
// bounded.
std::string EntryText(const TVCSEntryInfo& tEntry) {
    return std::string(reinterpret_cast<const char*>(tEntry.m_abyInfo),
                       strnlen(reinterpret_cast<const char*>(tEntry.m_abyInfo), kEntryTextWidth));
}

}  // namespace

// --------------------------------------------------------------- roll call ----

u16 CMcuSession::StartRollCallReq(const CConfId& cConfId, u8 byType) {
    // The body is the single type byte; these conference requests use a 6 s timer and their own
    // wait state.
    return RunRecord(*this, ConfReq(22286, 6, 120, &cConfId, "MCS_MCU_STARTROLLCALL_REQ"), &byType, 1);
}
u16 CMcuSession::StopRollCallReq(const CConfId& cConfId) {
    return RunRecord(*this, ConfReq(22296, 6, 121, &cConfId, "MCS_MCU_STOPROLLCALL_REQ"), nullptr, 0);
}
u16 CMcuSession::ChangeRollCallReq(const CConfId& cConfId, const TMt& tCaller, const TMt& tCalled) {
    // A 12-byte body: the first 6 bytes of the caller terminal, then the first 6 bytes of the
    // called terminal.
    return Run(*this, ConfReq(22306, 6, 122, &cConfId, "MCS_MCU_CHANGEROLLCALL_REQ"), 12, [&](u8* p) {
        memcpy(p, &tCaller, 6);
        memcpy(p + 6, &tCalled, 6);
    });
}

// ----------------------------------------------------------------- schemas ----

u16 CMcuSession::AddSchemaReq(const char* pszName, std::vector<TMtVCSPlanAlias>& vecMt, const CConfId* pcConfId) {
    // The check runs here under the request lock, which is why m_bCheck is cleared below. The
    // mutex is recursive, so nested locking on this thread is allowed.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    Printf("[CMcuSession] VCS_MCU_ADDPLANNAME_REQ\n");
    const size_t nName = pszName != nullptr ? strlen(pszName) : 0;
    // A name or count the one-byte fields cannot hold is refused, not cut.
    const bool bRefuse = pszName == nullptr || nName > kMaxCount || vecMt.size() > kMaxCount;
    // Layout: name length byte, name without NUL, member count byte, then the plan aliases. For
    // example, name "ab" with 3 members gives 2 + 2 + 3 * sizeof(TMtVCSPlanAlias).
    const u32 dwLen = bRefuse ? 0 : static_cast<u32>(nName + 2 + sizeof(TMtVCSPlanAlias) * vecMt.size());
    TReq r = ConfReq(40262, 6, 143, pcConfId, "VCS_MCU_ADDPLANNAME_REQ");
    r.m_bCheck = false;
    return Run(
        *this, r, dwLen,
        [&](u8* p) {
            p[0] = static_cast<u8>(nName);
            memcpy(p + 1, pszName, nName);
            p[1 + nName] = static_cast<u8>(vecMt.size());
            Printf("[CMcuSession::AddSchemaReq] schema name = %s\n", pszName);
            Printf("[CMcuSession::AddSchemaReq] terminal nums = %d\n", static_cast<int>(vecMt.size()));
            // An empty vector's data() may be null, which memcpy must not receive even for zero
            // bytes.
            if (!vecMt.empty()) memcpy(p + 2 + nName, vecMt.data(), sizeof(TMtVCSPlanAlias) * vecMt.size());
        },
        bRefuse);
}

// The body is the bare name bytes, with no length prefix and no NUL. Run performs the request
// check here because m_bCheck keeps its default.
u16 CMcuSession::DeleteSchemaReq(const char* pszName, const CConfId* pcConfId) {
    const size_t nName = pszName != nullptr ? strlen(pszName) : 0;
    const bool bRefuse = pszName == nullptr || nName > kMaxCount;
    return Run(
        *this, ConfReq(40265, 6, 144, pcConfId, "VCS_MCU_DELPLANNAME_REQ"), bRefuse ? 0 : static_cast<u32>(nName),
        [&](u8* p) {
            Printf("[CMcuSession] VCS_MCU_DELPLANNAME_REQ\n");
            Printf("%s", pszName);
            memcpy(p, pszName, nName);
        },
        bRefuse);
}

// Layout matches what VcsUpdateSchemaName parses: old length, old name, new length, new name. For
// example, renaming "a" to "bc" gives the 5 bytes 01 'a' 02 'b' 'c'.
u16 CMcuSession::ModifySchemaNameReq(const char* pszOld, const char* pszNew, const CConfId* pcConfId) {
    const size_t nOld = pszOld != nullptr ? strlen(pszOld) : 0;
    const size_t nNew = pszNew != nullptr ? strlen(pszNew) : 0;
    const bool bRefuse = pszOld == nullptr || pszNew == nullptr || nOld > kMaxCount || nNew > kMaxCount;
    return Run(
        *this, ConfReq(40268, 6, 145, pcConfId, "VCS_MCU_MODIFYPLANNAME_REQ"),
        bRefuse ? 0 : static_cast<u32>(2 + nOld + nNew),
        [&](u8* p) {
            Printf("[CMcuSession] VCS_MCU_MODIFYPLANNAME_REQ\n");
            p[0] = static_cast<u8>(nOld);
            memcpy(p + 1, pszOld, nOld);
            p[1 + nOld] = static_cast<u8>(nNew);
            memcpy(p + 2 + nOld, pszNew, nNew);
        },
        bRefuse);
}

// Under the VCS application, one bodiless request with wait state 146 is sent. Under the MCS
// application, one request is sent per existing conference, with no timer or wait and the
// conference id as body. Under any other application id, nothing is sent and PELMO_OK is returned.
u16 CMcuSession::GetAllSchemaReq() {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(false); wRc != PELMO_OK) return wRc;  // the wait check alone
    if (m_dwMcuAppId == kVcsApp) {
        TReq r = ConfReq(40273, 6, 146, nullptr, "VCS_MCU_GETALLPLANDATA_REQ");
        r.m_bCheck = false;
        return Run(*this, r, 0, [](u8*) { Printf("[CMcuSession] VCS_MCU_GETALLPLANDATA_REQ\n"); });
    }
    if (m_dwMcuAppId != kMcsApp) return PELMO_OK;
    // The ids are taken and the flags set under the data lock; the posts follow after it.
    std::vector<CConfId> vecIds;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConfId acId[CConfTable::kMaxConf];
        int nNum = CConfTable::kMaxConf;
        // nNum goes in as the array capacity and comes back as the number of ids filled; the loop
        // also bounds it by kMaxConf.
        m_cConfTable.GetAllConfId(acId, nNum);
        for (int i = 0; i < nNum && i < CConfTable::kMaxConf; ++i) {
            if (!m_cConfTable.IsExist(acId[i])) continue;
            // Every listed conference is flagged before any post is sent, so a failing post leaves
            // later conferences flagged but unrequested.
            m_cConfTable[acId[i]]->m_dwSchemaRequested = 1;
            vecIds.push_back(acId[i]);
        }
    }
    for (const CConfId& cId : vecIds) {
        TReq r = ConfReq(40273, 0, 0, &cId, "VCS_MCU_GETALLPLANDATA_REQ");
        r.m_bCheck = false;
        u16 wRc = Run(*this, r, sizeof cId, [&](u8* p) {
            Printf("[CMcuSession] VCS_MCU_GETALLPLANDATA_REQ\n");
            memcpy(p, cId.m_abyConfId, sizeof cId.m_abyConfId);
        });
        // The first failed post ends the loop and its code is returned.
        if (wRc != PELMO_OK) return wRc;
    }
    return PELMO_OK;
}

// A null conference id is refused through Run's last argument. Outside the VCS application the
// request runs without timer or wait state.
u16 CMcuSession::GetOneSchemaInfoReq(const CConfId* pcConfId) {
    const bool bVcs = m_dwMcuAppId == kVcsApp;
    TReq r = ConfReq(40273, bVcs ? 6 : 0, bVcs ? 146 : 0, pcConfId, "VCS_MCU_GETALLPLANDATA_REQ");
    return Run(
        *this, r, sizeof(CConfId),
        [&](u8* p) {
            Printf("[CMcuSession] VCS_MCU_GETALLPLANDATA_REQ\n");
            memcpy(p, pcConfId->m_abyConfId, sizeof(CConfId));
        },
        pcConfId == nullptr);
}

// Renames the first schema of the message's conference whose name equals the old name. The body is
// staged for the application in every case, even when it is malformed or the conference is
// unknown, and 0 is returned.
u16 CMcuSession::VcsUpdateSchemaName(CServMsg& cMsg, tagMcsParam& tParam) {
    const u8* pby = cMsg.GetMsgBody();
    const u32 dwBody = cMsg.GetMsgBodyLen();
    // Old and new name, each after its length byte; both must lie inside the body.
    if (dwBody >= 1 && 1u + pby[0] + 1 <= dwBody && 2u + pby[0] + pby[1 + pby[0]] <= dwBody) {
        const u8 byOld = pby[0];
        const u8 byNew = pby[1 + byOld];
        std::string strOld(reinterpret_cast<const char*>(pby + 1), byOld);
        std::string strNew(reinterpret_cast<const char*>(pby + 2 + byOld), byNew);
        // The data lock is taken only after both names are copied out of the message.
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConfId cId = cMsg.GetConfId();
        if (m_cConfTable.IsExist(cId)) {
            CConf* pcConf = m_cConfTable[cId];
            for (size_t i = 0; i < pcConf->GetSchemaNum(); ++i) {
                tagVcsSchema* pt = pcConf->GetSchema(i);
                if (pt == nullptr || FixedText(pt->m_achName) != strOld) continue;
                // The new name stays inside the record's 32 bytes.
                memset(pt->m_achName, 0, sizeof pt->m_achName);
                // A new name longer than 31 characters is cut, and the memset above leaves it
                // NUL-terminated.
                memcpy(pt->m_achName, strNew.data(), std::min(strNew.size(), sizeof pt->m_achName - 1));
                break;
            }
        }
    }
    StageBody(*this, cMsg, tParam);
    return 0;
}

// ------------------------------------------------ dispatching-console conference ----

u16 CMcuSession::VcsChangeModeReq(const CConfId& cConfId, u8 byMode) {
    // The mode travels as one byte.
    return RunRecord(*this, ConfReq(40125, 6, 129, &cConfId, "VCS_MCU_CHGVCMODE_REQ"), &byMode, 1);
}

u16 CMcuSession::VcsSchedulingMtReq(const CConfId& cConfId, const TMt& tMt, u8 byOprMode, u8 byCallMode) {
    // Type byte 1 marks a terminal given by id, as logged under CallType. VcsSchedMtByEntryReq
    // sends the same event with type 2 and an entry encoding.
    return Run(*this, ConfReq(40129, 6, 130, &cConfId, "VCS_MCU_VCMT_REQ"), 9, [&](u8* p) {
        p[0] = 1;
        memcpy(p + 1, &tMt, 6);
        p[7] = byOprMode;
        p[8] = byCallMode;
        CNmsPrint::RegUser("VCS_MCU_VCMT_REQ", "VCS_MCU_VCMT_REQ");
        CNmsPrint::Printf("VCS_MCU_VCMT_REQ", "mcuidx:%d,mtid:%d,CallType:%d,CallMode:%d,OprMode:%d\n", tMt.GetMcuIdx(),
                          tMt.GetMtId(), 1, byCallMode, byOprMode);
    });
}

u16 CMcuSession::VcsEnterConfReq(const CConfId& cConfId) {
    // Event 40112 is also what VcsNotifSlaveMcuOprConf sends to the backup MCU.
    return RunRecord(*this, ConfReq(40112, 6, 131, &cConfId, "VCS_MCU_OPRCONF_REQ"), nullptr, 0);
}
u16 CMcuSession::VcsQuitConfReq(const CConfId& cConfId) {
    // No timer, no wait state, and no request check.
    return RunRecord(*this, ConfReq(40115, 0, 0, &cConfId, "VCS_MCU_QUITCONF_REQ", &s_bPrtConfMsg, false), nullptr,
                     0);
}
u16 CMcuSession::VcsSoundControl(const CConfId& cConfId, u8 by1, u8 by2, u8 by3, u8 by4) {
    // The four bytes travel in argument order.
    const u8 aby[4] = {by1, by2, by3, by4};
    return RunRecord(*this, ConfReq(40142, 6, 133, &cConfId, "VCS_MCU_MUTE_REQ"), aby, 4);
}

namespace {

// Shared by group call and group drop. An empty or null group list returns PELMO_OK without
// posting anything.
u16 CallGroups(CMcuSession& s, const TReq& r, u8 byCount, tagCallGroupInfo* ptGroups) {
    std::lock_guard<std::recursive_mutex> req(s.m_tReqLock);
    if (u16 wRc = s.CheckRequest(); wRc != PELMO_OK) return wRc;
    if (ptGroups == nullptr || byCount == 0) return PELMO_OK;
    // Names are read within their 32 bytes; a member count over one byte is refused.
    bool bRefuse = false;
    // Starts at 1 for the group count byte. Each group adds a length byte, the name, a count byte
    // and its members. For example, one group "A" with 2 members gives 1 + 1 + 1 + 1 + 2 *
    // sizeof(TMt). A 64-bit sum cannot overflow for 255 groups.
    u64 qwLen = 1;
    for (u8 i = 0; i < byCount; ++i) {
        const tagCallGroupInfo& t = ptGroups[i];
        bRefuse = bRefuse || t.m_vecMt.size() > kMaxCount;
        qwLen += 1 + strnlen(t.m_achGroupName, sizeof t.m_achGroupName) + 1 + sizeof(TMt) * t.m_vecMt.size();
    }
    // A body over the message maximum is refused as a whole rather than cut.
    if (qwLen > SERV_MSG_BODY_MAX) bRefuse = true;
    TReq tReq = r;
    tReq.m_bCheck = false;
    return Run(
        s, tReq, bRefuse ? 0 : static_cast<u32>(qwLen),
        [&](u8* p) {
            *p++ = byCount;
            for (u8 i = 0; i < byCount; ++i) {
                const tagCallGroupInfo& t = ptGroups[i];
                std::vector<TMt> vecMt = t.m_vecMt;
                size_t nName = strnlen(t.m_achGroupName, sizeof t.m_achGroupName);
                *p++ = static_cast<u8>(nName);
                memcpy(p, t.m_achGroupName, nName);
                p += nName;
                *p++ = static_cast<u8>(vecMt.size());
                if (!vecMt.empty()) memcpy(p, vecMt.data(), sizeof(TMt) * vecMt.size());
                p += sizeof(TMt) * vecMt.size();
            }
        },
        bRefuse);
}

}  // namespace

u16 CMcuSession::VcsCallGroupReq(const CConfId& cConfId, u8 byCount, tagCallGroupInfo* ptGroups) {
    return CallGroups(*this, ConfReq(40172, 6, 136, &cConfId, "VCS_MCU_GROUPCALLMT_REQ"), byCount, ptGroups);
}
u16 CMcuSession::VcsDropCallGroupMtReq(const CConfId& cConfId, u8 byCount, tagCallGroupInfo* ptGroups) {
    return CallGroups(*this, ConfReq(40177, 6, 137, &cConfId, "VCS_MCU_GROUPDROPMT_REQ"), byCount, ptGroups);
}
u16 CMcuSession::VcsStartChairPollReq(const CConfId& cConfId, u8 byValue) {
    return RunRecord(*this, ConfReq(40192, 6, 138, &cConfId, "VCS_MCU_STARTCHAIRMANPOLL_REQ"), &byValue, 1);
}
u16 CMcuSession::VcsStopChairPollReq(const CConfId& cConfId) {
    return RunRecord(*this, ConfReq(40197, 6, 139, &cConfId, "VCS_MCU_STOPCHAIRMANPOLL_REQ"), nullptr, 0);
}

u16 CMcuSession::VcsAddMtReq(const CConfId& cConfId, std::vector<TAddMtInfo>& vecMt) {
    // 207 records are the most one body holds.
    const size_t nMax = (SERV_MSG_BODY_MAX - 1) / sizeof(TAddMtInfo);
    const bool bRefuse = vecMt.size() > nMax;
    const u32 dwLen = bRefuse ? 0 : static_cast<u32>(1 + sizeof(TAddMtInfo) * vecMt.size());
    return Run(
        *this, ConfReq(40182, 6, 140, &cConfId, "VCS_MCU_ADDMT_REQ"), dwLen,
        [&](u8* p) {
            // Layout: a count byte, then the records back to back.
            p[0] = static_cast<u8>(vecMt.size());
            if (!vecMt.empty()) memcpy(p + 1, vecMt.data(), sizeof(TAddMtInfo) * vecMt.size());
        },
        bRefuse);
}

u16 CMcuSession::VcsDeleteMtReq(const CConfId& cConfId, const TMt& tMt) {
    // The whole terminal record is the body.
    return RunRecord(*this, ConfReq(40187, 6, 141, &cConfId, "VCS_MCU_DELMT_REQ"), &tMt, sizeof tMt);
}

u16 CMcuSession::VcsNotifSlaveMcuOprConf(const CConfId& cConfId) {
    // A header-only message for the backup MCU, built without Run.
    CMsgHeadInfo tHead(40112, 0, 0, &cConfId);
    if (s_bPrtConfMsg.load()) Printf("PostMsgToSlaveMcu VCS_MCU_OPRCONF_REQ!\n");
    // The running header takes the request as every post does; no serial step, no
    // timer, no message log: only the backup MCU hears of it.
    auto pcMsg = std::make_unique<CServMsg>();
    {
        std::lock_guard<std::mutex> guard(m_tPostLock);
        // The running header is advanced before the checks below, so it moves on even when nothing
        // is posted.
        m_tHeadInfo += tHead;
        m_tHeadInfo.WriteHeader(*pcMsg, m_cMcuCfg.m_tMcu.m_byMcuIdLow);
        m_tHeadInfo.m_wBodyLen = 0;
    }
    pcMsg->SetTimeOut(0);
    pcMsg->SetMsgBodyLen(0);
    auto post = HUX_BOUND(HuxPost);
    const u32 dwBak = m_dwBakMcuNode.load();
    // With no post function, no backup node, an idle session or the backup thread running, the
    // post is skipped and PELMO_OK is still returned.
    if (post == nullptr || dwBak == 0 || m_wState.load() == PELMO_STATE_IDLE || m_bBakThreadRunning.load()) {
        Printf("PostMsgToSlaveMcu VCS_MCU_OPRCONF_REQ Failed!\n");
        return PELMO_OK;
    }
    // Only the header bytes are posted. The destination is the backup node's MCU instance and the
    // source is this session's instance.
    post(HUX_MAKEIID(m_dwMcuAppId, m_dwBakMcuSrcId), 40112, pcMsg->GetServMsg(), SERV_MSGHEAD_LEN, dwBak,
         HUX_MAKEIID(PELMO_APP_ID, m_wInsId.load()), 0, kPostTimeOutMs);
    return PELMO_OK;
}

u16 CMcuSession::VcsUserSettingReq(const char* pchData, u32 dwLen) {
    // Zero length with null data is accepted as an empty body; nonzero length needs data.
    const bool bRefuse = dwLen > SERV_MSG_BODY_MAX || (dwLen > 0 && pchData == nullptr);
    return Run(
        *this, ConfReq(40255, 6, 142, nullptr, "VCS_MCU_SETUNPROCFGINFO_REQ"), bRefuse ? 0 : dwLen,
        [&](u8* p) {
            if (dwLen > 0) memcpy(p, pchData, dwLen);
        },
        bRefuse);
}

namespace {
// Ack and nack share one body: the terminal record, then the text without its NUL. Neither arms a
// timer or waits.
u16 ReleaseReply(CMcuSession& s, u16 wEvent, const char* pszEvent, const CConfId& cConfId, const TMt& tMt,
                 const char* pszText) {
    const size_t nText = pszText != nullptr ? strlen(pszText) : 0;
    const bool bRefuse = nText > SERV_MSG_BODY_MAX - sizeof(TMt);
    return Run(
        s, ConfReq(wEvent, 0, 0, &cConfId, pszEvent), bRefuse ? 0 : static_cast<u32>(sizeof(TMt) + nText),
        [&](u8* p) {
            memcpy(p, &tMt, sizeof tMt);
            if (nText > 0) memcpy(p + sizeof tMt, pszText, nText);
        },
        bRefuse);
}
}  // namespace

u16 CMcuSession::VcsReleaseMtAck(const CConfId& cConfId, const TMt& tMt, const char* pszText) {
    return ReleaseReply(*this, 40203, "VCS_MCU_RELEASEMT_ACK", cConfId, tMt, pszText);
}
u16 CMcuSession::VcsReleaseMtNack(const CConfId& cConfId, const TMt& tMt, const char* pszText) {
    return ReleaseReply(*this, 40204, "VCS_MCU_RELEASEMT_NACK", cConfId, tMt, pszText);
}

u16 CMcuSession::VcsSendGrpInfoPktReq(const CConfId& cConfId, const u8* pbyPack, int nLen, u8 byTotal,
                                      u8 byCurrent) {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    // A missing package is an argument error, distinct from the refusal path used for a bad
    // length.
    if (pbyPack == nullptr) {
        if (s_bPrtConfMsg.load()) Printf("ConfCreate param pbyPackInfo is NULL\n");
        return PELMO_ERR_BAD_ARG;
    }
    // A negative length is refused before its cast to unsigned can wrap.
    const bool bRefuse = nLen < 0 || static_cast<u32>(nLen) > SERV_MSG_BODY_MAX;
    TReq r = ConfReq(40106, 6, 151, &cConfId, "VCS_MCU_SENDPACKINFO_REQ");
    r.m_bCheck = false;
    // Total and current package numbers ride in the request's auxiliary fields, not in the body.
    r.m_nAuxA = byTotal;
    r.m_nAuxB = byCurrent;
    return Run(
        *this, r, bRefuse ? 0 : static_cast<u32>(nLen),
        [&](u8* p) {
            memcpy(p, pbyPack, static_cast<size_t>(nLen));
            Printf("[VcsSendGrpInfoPktReq]Confid:%s, total=%d, cur=%d, size=%d\n", ConfIdHex(cConfId).c_str(), byTotal,
                   byCurrent, nLen);
        },
        bRefuse);
}

u16 CMcuSession::VcsChgSpeakerModeReq(const CConfId& cConfId, u8 byMode) {
    // The speaker mode travels as one byte.
    return RunRecord(*this, ConfReq(22129, 6, 152, &cConfId, "MCS_MCU_CHGSPEAKMODE_REQ"), &byMode, 1);
}
u16 CMcuSession::VcsChgDualStatusReq(const CConfId& cConfId, u8 byStatus) {
    // Posted whatever is outstanding; its wait state replaces the current one.
    return RunRecord(*this, ConfReq(40287, 6, 153, &cConfId, "VCS_MCU_CHGDUALSTATUS_REQ", &s_bPrtConfMsg, false),
                     &byStatus, 1);
}
u16 CMcuSession::VcsAssignMtSendDualStream(const CConfId& cConfId, const TMt& tMt, u8 bySend) {
    // A command rather than a request: no timer, no wait, no check. The 7-byte body is the first 6
    // bytes of the terminal followed by the send flag.
    return Run(*this, ConfReq(22118, 0, 0, &cConfId, "MCS_MCU_CHANGEMTSECVIDSEND_CMD", &s_bPrtConfMsg, false), 7,
               [&](u8* p) {
                   memcpy(p, &tMt, 6);
                   p[6] = bySend;
               });
}
u16 CMcuSession::VcsStartMonitorUnionReq(const CConfId& cConfId, TSwitchDstInfo& tDst) {
    // The 24-byte destination record is the whole body.
    return RunRecord(*this,
                     ConfReq(40290, 0, 0, &cConfId, "VCS_MCU_START_MONITOR_UNION_REQ", &s_bPrtConfMsg, false), &tDst,
                     sizeof tDst);
}
u16 CMcuSession::VcsStopMonitorUnionReq(const CConfId& cConfId, TSwitchDstInfo& tDst) {
    return RunRecord(*this, ConfReq(40294, 0, 0, &cConfId, "VCS_MCU_STOP_MONITOR_UNION_REQ", &s_bPrtConfMsg, false),
                     &tDst, sizeof tDst);
}

// Accept selects event 40298 and reject selects 40299. The received join record is sent back as
// the body. The null name and print switch keep it out of the log.
u16 CMcuSession::VcsReplyMtJoinConf(const CConfId& cConfId, int nAccept, tagMtReqJionConfInfo tInfo) {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    // The answer waits for nothing: wait state 0, though its 6 s timer is armed.
    u16 wRc = RunRecord(*this, ConfReq(nAccept != 0 ? 40298 : 40299, 6, 0, &cConfId, nullptr, nullptr), &tInfo,
                        sizeof tInfo);
    // The timer state is reset both on success and when posting failed.
    if (wRc == PELMO_OK || wRc == PELMO_ERR_POST) SetTimerState(TIMER_WAIT_NORMAL);
    return wRc;
}

u16 CMcuSession::VcsLockCallGroupCmd(const CConfId& cConfId) {
    // Lock and unlock share event 40301 and differ only in the flag byte (1 or 0). Logging uses a
    // fixed line gated by the MCU print switch.
    TReq r = ConfReq(40301, 0, 0, &cConfId, nullptr, &s_bPrtMcuMsg, false);
    r.m_strLine = "PostMsgToMcu VCS_MCU_GROUPMODELOCK_CMD!  lock \n";
    const u8 byLock = 1;
    return RunRecord(*this, r, &byLock, 1);
}
u16 CMcuSession::VcsUnLockCallGroupCmd(const CConfId& cConfId) {
    TReq r = ConfReq(40301, 0, 0, &cConfId, nullptr, &s_bPrtMcuMsg, false);
    r.m_strLine = "PostMsgToMcu VCS_MCU_GROUPMODELOCK_CMD!  unlock \n";
    const u8 byLock = 0;
    return RunRecord(*this, r, &byLock, 1);
}
u16 CMcuSession::GetVCSUserSettingReq() {
    // No body. The 6 s timer is armed, but wait state 0 waits for nothing.
    TReq r = ConfReq(40252, 6, 0, nullptr, nullptr, &s_bPrtMcuMsg, false);
    r.m_strLine = "[CConnectMcuMsgDeal] PostMsgToMcu VCS_MCU_GETUNPROCFGINFO_REQ.\n";
    return RunRecord(*this, r, nullptr, 0);
}

u32 CMcuSession::UpdateApplySpeakerList(CServMsg& cMsg, tagMcsParam& tParam) {
    const u8* pby = cMsg.GetMsgBody();
    const u32 dwBody = cMsg.GetMsgBodyLen();
    // The count, then as many whole terminals as the body holds of it.
    u32 dwNum = dwBody >= 1 ? std::min<u32>(pby[0], (dwBody - 1) / sizeof(TMt)) : 0;
    std::vector<TMt> vecMt(dwNum);
    // The terminals are copied out before the data lock is taken; a zero count leaves an empty
    // vector.
    if (dwNum > 0) memcpy(static_cast<void*>(vecMt.data()), pby + 1, dwNum * sizeof(TMt));
    if (s_bPrtMcuMsg.load()) {
        Printf("Set Apply Speak List====Cnt: %d\n", static_cast<int>(dwNum));
        for (u32 i = 0; i < dwNum; ++i) {
            Printf("Set Apply Speak List====No.%d, McuId%d, MtId:%d \n", static_cast<int>(i), vecMt[i].GetMcuIdx(),
                   vecMt[i].GetMtId());
        }
    }
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConfId cId = cMsg.GetConfId();
        // An unknown conference changes nothing: the table's shared empty record stays empty.
        if (dwBody >= 1 && m_cConfTable.IsExist(cId)) m_cConfTable[cId]->SetApplySpeaker(vecMt.data(), dwNum);
    }
    // Returns the staged length, the conference id plus the body.
    return StageBody(*this, cMsg, tParam);
}

// --------------------------------------------- TV wall and address-book entries ----

namespace {

// Online record: 1, the switch.
u8* WriteOnline(u8* p, const TSwitchInfo& t) {
    *p++ = 1;
    // Returns the position just past the record so calls can be chained.
    memcpy(p, &t, sizeof t);
    return p + sizeof t;
}

// Entry record: 2, the entry encoding, the switch.
u8* WriteEntry(u8* p, const TEntryCode& tCode, const TSwitchInfo& t) {
    *p++ = 2;
    // The entry encoding's own length decides how far the switch record sits.
    memcpy(p, tCode.m_abyCode, tCode.m_dwLen);
    p += tCode.m_dwLen;
    memcpy(p, &t, sizeof t);
    return p + sizeof t;
}

TReq TvWallReq(const CConfId& cConfId, const char* pszLine) {
    // Event 40259 without timer, wait or check; logging is gated by the address print switch.
    TReq r = ConfReq(40259, 0, 0, &cConfId, nullptr, &CMcuSession::s_bPrtAddrMsg, false);
    r.m_strLine = pszLine;
    return r;
}

}  // namespace

u16 CMcuSession::VcsSetMtinTvWReq(const CConfId& cConfId, const std::vector<TSwitchInfo>& vecOnline) {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    // An empty list is not sent and returns 1.
    if (vecOnline.empty()) return 1;
    const bool bRefuse = vecOnline.size() > kMaxCount;  // the count is one byte
    // Each record is a tag byte plus a switch record, after one count byte. Two switches give 1 +
    // 2 * (1 + sizeof(TSwitchInfo)).
    const u32 dwLen = bRefuse ? 0 : static_cast<u32>(1 + (1 + sizeof(TSwitchInfo)) * vecOnline.size());
    return Run(
        *this, TvWallReq(cConfId, "PostMsgToMcu VCS_MCU_SETMTINTVWALL_REQ!\n"), dwLen,
        [&](u8* p) {
            *p++ = static_cast<u8>(vecOnline.size());
            for (size_t i = 0; i < vecOnline.size(); ++i) {
                const TSwitchInfo& t = vecOnline[i];
                if (s_bPrtTvwMsgBody.load()) {
                    Printf("[pelmo] SetMtInTvWall [on] ====== idx:%d, mcuid: %d, mtid:%d,  mcuid dst: %d, mtid dst:%d, "
                           "srcChlIdx:%d, dstChlIdx:%d \n",
                           static_cast<int>(i), t.m_tSrcMt.GetMcuIdx(), t.m_tSrcMt.GetMtId(), t.m_tDstMt.GetMcuIdx(),
                           t.m_tDstMt.GetMtId(), t.m_bySrcChlIdx, t.m_byDstChlIdx);
                }
                p = WriteOnline(p, t);
            }
        },
        bRefuse);
}

u16 CMcuSession::VcsPutTwByEntryReq(const CConfId& cConfId, const TVCSEntryInfo& tEntry, const TSwitchInfo& tSwitch) {
    const TEntryCode tCode = EncodeEntry(tEntry);
    // One entry record with count 1: count byte, tag byte, entry encoding and switch.
    return Run(*this, TvWallReq(cConfId, "PostMsgToMcu VCS_MCU_SETMTINTVWALL_REQ! By entry\n"),
               1 + 1 + tCode.m_dwLen + sizeof(TSwitchInfo), [&](u8* p) {
                   *p++ = 1;
                   WriteEntry(p, tCode, tSwitch);
               });
}

u16 CMcuSession::VcsSetMtinTvWReq(const CConfId& cConfId, const std::vector<TSwitchInfo>& vecOnline,
                                  const std::vector<TVCSEntryInfo>& vecEntry,
                                  const std::vector<TSwitchInfo>& vecEntrySwitch) {
    const size_t nOnline = vecOnline.size();
    // Entries pair with switches by index; entries or switches beyond the shorter vector are
    // ignored.
    const size_t nEntry = std::min(vecEntry.size(), vecEntrySwitch.size());
    // The record count is one byte: more records than it holds are refused.
    bool bRefuse = nOnline + nEntry > kMaxCount;
    std::vector<TEntryCode> vecCode;
    u64 qwLen = 1 + (1 + sizeof(TSwitchInfo)) * nOnline;
    // Each entry is encoded once; the writer reuses these encodings so the body matches the length
    // computed here.
    for (size_t k = 0; k < nEntry && !bRefuse; ++k) {
        vecCode.push_back(EncodeEntry(vecEntry[k]));
        qwLen += 1 + vecCode.back().m_dwLen + sizeof(TSwitchInfo);
    }
    // The 64-bit sum is checked against the message maximum before its cast to u32.
    if (qwLen > SERV_MSG_BODY_MAX) bRefuse = true;
    return Run(
        *this, TvWallReq(cConfId, "PostMsgToMcu VCS_MCU_SETMTINTVWALL_REQ!\n"), bRefuse ? 0 : static_cast<u32>(qwLen),
        [&](u8* p) {
            *p++ = static_cast<u8>(nOnline + nEntry);
            const bool bPrint = s_bPrtTvwMsgBody.load();
            for (size_t i = 0; i < nOnline; ++i) {
                const TSwitchInfo& t = vecOnline[i];
                if (bPrint) {
                    Printf("[pelmo] SetMtInTvWall [OnLine] Idx:%d, McuId: %d, MtId:%d, dstEqpId:%d ,dstChlIdx:%d \n",
                           static_cast<int>(i), t.m_tSrcMt.GetMcuIdx(), t.m_tSrcMt.GetMtId(), t.m_tDstMt.GetMtId(),
                           t.m_byDstChlIdx);
                }
                p = WriteOnline(p, t);
            }
            for (size_t k = 0; k < nEntry; ++k) {
                const TSwitchInfo& t = vecEntrySwitch[k];
                if (bPrint) {
                    Printf("[pelmo] SetMtInTvWall [OffLine] Idx:%d, Entry:%s, McuId: %d, MtId:%d, dstEqpId:%d , "
                           "dstChlIdx:%d \n",
                           static_cast<int>(k), EntryText(vecEntry[k]).c_str(), t.m_tSrcMt.GetMcuIdx(),
                           t.m_tSrcMt.GetMtId(), t.m_tDstMt.GetMtId(), t.m_byDstChlIdx);
                }
                p = WriteEntry(p, vecCode[k], t);
            }
        },
        bRefuse);
}

u16 CMcuSession::VcsChgTwModeReq(const CConfId& cConfId, u8 byMode) {
    // The TV-wall mode travels as one byte.
    return RunRecord(*this, ConfReq(40277, 6, 149, &cConfId, "VCS_MCU_CHGTVWALLMODE_REQ"), &byMode, 1);
}
u16 CMcuSession::VcsTwAudioMixCmd(const CConfId& cConfId, u8 byValue) {
    // Logging is gated by the terminal print switch, and the request check still runs.
    return RunRecord(*this, ConfReq(40282, 0, 0, &cConfId, "VCS_MCU_TVWALLSTARMIXING_CMD", &s_bPrtMtMsg), &byValue, 1);
}
u16 CMcuSession::VcsTwClearOneChnlCmd(const CConfId& cConfId, tagChnInfo tChn) {
    // The body is the two-byte equipment-and-channel record.
    return RunRecord(*this, ConfReq(40280, 0, 0, &cConfId, "VCS_MCU_CLEARONETVWALLCHANNEL_CMD", &s_bPrtMtMsg, false),
                     &tChn, sizeof tChn);
}
u16 CMcuSession::VcsTwClearAllCmd(const CConfId& cConfId) {
    return RunRecord(*this, ConfReq(40281, 0, 0, &cConfId, "VCS_MCU_CLEARALLTVWALLCHANNEL_CMD", &s_bPrtMtMsg, false),
                     nullptr, 0);
}

u16 CMcuSession::VcsSchedMtByEntryReq(const CConfId& cConfId, const TVCSEntryInfo& tEntry, u8 byOprMode,
                                      u8 byCallMode) {
    const TEntryCode tCode = EncodeEntry(tEntry);
    // The same event and wait state as VcsSchedulingMtReq, logged with its own line.
    TReq r = ConfReq(40129, 6, 130, &cConfId, nullptr);
    r.m_strLine = "PostMsgToMcu VCS_MCU_VCMT_REQ! by entry\n";
    // Layout: type byte 2, the entry encoding, operation mode, call mode. Plain text "1234"
    // encodes to 8 bytes, giving 11 in all.
    return Run(*this, r, 1 + tCode.m_dwLen + 2, [&](u8* p) {
        p[0] = 2;
        memcpy(p + 1, tCode.m_abyCode, tCode.m_dwLen);
        p[1 + tCode.m_dwLen] = byOprMode;
        p[2 + tCode.m_dwLen] = byCallMode;
    });
}
