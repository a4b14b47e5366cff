// Conference state updaters: the conference record, its status block, lock owner, the
// lock state and media source of cascaded MCUs, mix parameters, multi-channel cascade
// MCUs and the multi-TV-wall flags.  They run on the platform application thread, change
// the session's conference table under the data lock and stage what the calling
// handler reports in g_abyBufToUi.
#include <arpa/inet.h>
#include <string.h>

#include <memory>

#include "control/session/mcu_session.h"
#include "control/session/session_updaters.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using session_updaters::FindConf;
using session_updaters::IsOwnRequest;
using session_updaters::Live;
using session_updaters::StageBody;

namespace {

constexpr u32 kConfInfoLen = sizeof(TConfInfo);  // 1123
// Application ids that, with byte 14 of the conference id, decide which conferences UpdateConfInfo
// keeps; any other id makes it drop every conference.
constexpr u32 kMcsAppId = 75;                    // console
constexpr u32 kVcsAppId = 83;                    // dispatching console
// Only a conference status with this take mode is merged; UpdateConfInfo returns 0 for every other
// mode.
constexpr u8 kConfTakeOngoing = 1;
// Compared with body byte 511 when the conference is newly created; a match marks the stored
// conference locked.
constexpr u8 kLockByConsole = 2;
// The lock record: 4 bytes of console IP in network order, then a 32-byte user name that need not
// end in a zero.
constexpr u32 kLockInfoLen = 4 + 32;             // console IP, user name
// A media source record: the cascaded MCU's TMt followed by the TMt of its new source; bytes after
// the last whole record are ignored.
constexpr u32 kMediaSrcRecordLen = 2 * sizeof(TMt);
// An MCU lock record: the MCU's TMt followed by one lock byte.
constexpr u32 kMcuLockRecordLen = sizeof(TMt) + 1;

}  // namespace

// Returns 0, changing and staging nothing, for a body shorter than the fixed record, a status with
// another take mode, a conference of the other console kind or an unknown application id;
// otherwise it merges the record into the stored conference, stages it and returns 1.
BOOL32 CMcuSession::UpdateConfInfo(CServMsg& cMsg, tagMcsParam& tParam, int nCreated) {
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen < kConfInfoLen) return 0;
    TConfInfo tInfo;
    memcpy(static_cast<void*>(&tInfo), cMsg.GetMsgBody(), kConfInfoLen);
    if (tInfo.m_tStatus.GetTakeMode() != kConfTakeOngoing) return 0;
    // The console accepts any value here but 1, the dispatching console any value but 0.
    const u8 byDispatching = tInfo.m_cConfId.m_abyConfId[14];
    if (m_dwMcuAppId == kMcsAppId) {
        if (byDispatching == 1) return 0;
    } else if (m_dwMcuAppId == kVcsAppId) {
        if (byDispatching == 0) return 0;
    } else {
        if (auto print = HUX_BOUND(HuxPrintf)) {
            print(1, 0, "[CMcuSession::UpdateConfInfo]Error: pelmo is neither used for mcs nor vcs.");
        }
        return 0;
    }

    // The stored conference is read into this object, merged with the incoming record and written
    // back by SetAt, all within one hold of the data lock.
    auto pcConf = std::make_unique<CConf>();
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        m_cConfTable.GetAt(tInfo.m_cConfId, *pcConf);
        // The hook runs before the merge, so whatever it changes in tInfo reaches both the stored
        // conference and the staged copy below.
        CheatConfInfo(tInfo, 0);
        *pcConf += tInfo;
        // Bytes beyond the fixed record are extension data; a body of exactly the fixed length
        // unpacks nothing more.
        if (dwLen > kConfInfoLen) UnPackConfInfoEx(pcConf.get(), cMsg.GetMsgBody() + kConfInfoLen, dwLen - kConfInfoLen);
        // Only on creation: an update with nCreated zero leaves the stored lock flag as it was.
        if (nCreated != 0 && cMsg.GetMsgBody()[511] == kLockByConsole) pcConf->m_byLocked = 1;
        m_cConfTable.SetAt(*pcConf);
    }

    // Staging: the id from the message header, then the record as the hook left it rather than the
    // merged conference; the length is the two sizes added.
    const CConfId cId = cMsg.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    memcpy(g_abyBufToUi + sizeof cId.m_abyConfId, &tInfo, kConfInfoLen);
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = sizeof cId.m_abyConfId + kConfInfoLen;
    tParam.m_bOwnRequest = IsOwnRequest(*this, cMsg);
    return 1;
}

// With no hook installed the record passes unchanged.
void CMcuSession::CheatConfInfo(TConfInfo& tInfo, int nSend) {
    if (s_lpFuncCheatConfInfo != nullptr) s_lpFuncCheatConfInfo(tInfo, nSend);
}

// An unknown conference id changes nothing.
void CMcuSession::UpdateConfStatus(CConfId& cId, TConfStatus& tStatus) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    if (CConf* pcConf = FindConf(m_cConfTable, cId)) pcConf->m_tConfInfo.m_tStatus = tStatus;
}

// Sets or clears the console IP and user name of the conference's lock owner; an unknown
// conference changes nothing, and nothing is staged for the handler.
void CMcuSession::UpdateLockInfo(CServMsg& cMsg) {
    const u32 dwLen = cMsg.GetMsgBodyLen();
    // Nothing (the lock is released) or the whole record; anything between is not one.
    if (dwLen != 0 && dwLen != kLockInfoLen) return;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId());
    if (pcConf == nullptr) return;
    if (dwLen == 0) {
        pcConf->SetLockMcsIp(0);
        pcConf->SetLockUsername(nullptr);
        return;
    }
    const u8* pbyBody = cMsg.GetMsgBody();
    u32 dwIp = 0;
    memcpy(&dwIp, pbyBody, sizeof dwIp);
    // The IP arrives in network byte order and is stored in host order.
    pcConf->SetLockMcsIp(ntohl(dwIp));
    // One byte more than the field and zero-filled, so a name that fills all 32 bytes still ends
    // in a terminator.
    u8 abyName[33] = {};
    memcpy(abyName, pbyBody + 4, 32);
    pcConf->SetLockUsername(abyName);
}

// Sets each listed cascaded MCU's lock byte; records whose MCU the conference does not hold are
// skipped, and the body is staged even when the conference is unknown.
void CMcuSession::UpdateSMcuLockStatus(CServMsg& cMsg, tagMcsParam& tParam) {
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            const u8* pbyBody = cMsg.GetMsgBody();
            const u32 dwNum = cMsg.GetMsgBodyLen() / kMcuLockRecordLen;
            for (u32 i = 0; i < dwNum; ++i) {
                const u8* pbyRecord = pbyBody + i * kMcuLockRecordLen;
                TMt tMcu;
                memcpy(static_cast<void*>(&tMcu), pbyRecord, sizeof tMcu);
                IMtItem* pcNode = pcConf->GetIMcu(tMcu.GetMcuIdx());
                CMt* pcMcu = pcNode != nullptr ? pcNode->GetItemData() : nullptr;
                if (pcMcu != nullptr) pcMcu->m_byLocked = pbyRecord[sizeof(TMt)];
            }
        }
    }
    StageBody(*this, cMsg, tParam);
}

// Only the mode byte is taken; every other mix parameter is zeroed and the result is set for the
// local MCU index.
u32 CMcuSession::UpdateMixParam(CServMsg& cMsg, tagMcsParam& tParam) {
    if (cMsg.GetMsgBodyLen() >= 1) {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            TMixParam tMix;
            ZeroRecord(tMix);
            tMix.m_byMixMode = cMsg.GetMsgBody()[0];
            pcConf->SetMixParam(LOCAL_MCUIDX, &tMix);
        }
    }
    StageBody(*this, cMsg, tParam);
    // The body is staged whatever happened, and the return is the body length plus 16.
    return cMsg.GetMsgBodyLen() + 16u;
}

// The record is the MCU's TMt then one status byte; shorter bodies or an unknown conference change
// nothing, and nothing is staged.
void CMcuSession::UpdateConfExtInfo(CServMsg& cMsg, tagMcsParam& /*tParam*/) {
    if (cMsg.GetMsgBodyLen() < sizeof(TMt) + 1) return;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId());
    if (pcConf == nullptr) return;
    TMt tMcu;
    memcpy(static_cast<void*>(&tMcu), cMsg.GetMsgBody(), sizeof tMcu);
    pcConf->SetMcuMutilChannelStatus(tMcu, cMsg.GetMsgBody()[sizeof(TMt)]);
}

// For each record, sets the MCU's media source and moves VMP membership from the old source to the
// new; returns 1 when any record's new source differs from the previous one, and stages the body
// in all cases.
BOOL32 CMcuSession::UpdateMcuMediaSrc(CServMsg& cMsg, tagMcsParam& tParam) {
    BOOL32 bChanged = 0;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (CConf* pcConf = FindConf(m_cConfTable, cMsg.GetConfId())) {
            const u32 dwNum = cMsg.GetMsgBodyLen() / kMediaSrcRecordLen;
            for (u32 i = 0; i < dwNum; ++i) {
                TMt tMcu, tNewSrc;
                const u8* pbyRecord = cMsg.GetMsgBody() + i * kMediaSrcRecordLen;
                memcpy(static_cast<void*>(&tMcu), pbyRecord, sizeof tMcu);
                memcpy(static_cast<void*>(&tNewSrc), pbyRecord + sizeof(TMt), sizeof tNewSrc);
                // The previous source, taken before this record is applied.
                const TMt tOldSrc = pcConf->GetMcuMediaSrc(tMcu.GetMcuIdx()).m_tMt;

                IMtItem* pcNode = pcConf->GetIMcu(tMcu.GetMcuIdx());
                if (CMt* pcMcu = pcNode != nullptr ? pcNode->GetItemData() : nullptr) pcMcu->m_tMediaSrc = tNewSrc;

                // The VMP membership moves from the old source to the new one; missing
                // terminals stand in as scratch records, never as the shared null one.
                CMt cNoNew, cNoOld;
                CMt* pcNew = Live(pcConf->GetMt(tNewSrc));
                CMt* pcOld = Live(pcConf->GetMt(tOldSrc));
                CMt& rNew = pcNew != nullptr ? *pcNew : cNoNew;
                CMt& rOld = pcOld != nullptr ? *pcOld : cNoOld;
                // The VMP status belongs to the new source's MCU; when that lookup gives a null
                // terminal and an old source exists, the old source's MCU is used instead.
                CMt cMcuOfSrc = pcConf->GetMcu(rNew.m_tMt.GetMcuIdx());
                if (cMcuOfSrc.m_tMt.IsNull() && !rOld.m_tMt.IsNull()) cMcuOfSrc = pcConf->GetMcu(rOld.m_tMt.GetMcuIdx());
                pcConf->ReplaceMediaSrcMtVmpStatus(cMcuOfSrc, rOld, rNew);

                // Same main type and the same MCU (and id, sub type or conference index
                // as the type asks): no change.  The direction byte does not count.
                if (!(tNewSrc == tOldSrc)) bChanged = 1;
            }
        }
    }
    StageBody(*this, cMsg, tParam);
    return bChanged;
}

// For each non-null member within the style's member count, the first in-use conference whose
// local conference index equals the member's is searched; the flag becomes 1 when nStop is 0 and 0
// otherwise. The search ends at that conference even when the terminal is not in it.
void CMcuSession::UpdateMtMultiTvWallStatus(TVMPParam* ptParam, int nStop) {
    if (ptParam == nullptr) return;
    // Queries copy these records under the data lock, so the change is made under it too.
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    // The loop reads no more members than this count gives for the style.
    const u8 byNum = VmpStyleMemberNum(ptParam->m_byVMPStyle, 20);
    for (u8 i = 0; i < byNum; ++i) {
        const TMt& tMt = ptParam->m_atVMPMember[i].m_tMt;
        if (tMt.IsNull()) continue;
        for (int nSlot = 0; nSlot < CConfTable::kMaxConf; ++nSlot) {
            if (m_cConfTable.m_abyInUse[nSlot] == 0) continue;
            CConf& cConf = m_cConfTable.m_acConf[nSlot];
            if (cConf.m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx != tMt.GetConfIdx()) continue;
            if (CMt* pcMt = Live(cConf.GetMt(tMt))) pcMt->SetStatusMultiTvWall(nStop == 0 ? 1 : 0);
            break;
        }
    }
}

// Copies the parameters out of the status and hands them to the other overload; a null status
// changes nothing.
void CMcuSession::UpdateMtMultiTvWallStatus(const TVmpStatus* ptStatus, int nStop) {
    if (ptStatus == nullptr) return;
    // The compositor status carries its parameters from its byte 2.
    TVMPParam tParam;
    memcpy(static_cast<void*>(&tParam), reinterpret_cast<const u8*>(ptStatus) + 2, sizeof tParam);
    UpdateMtMultiTvWallStatus(&tParam, nStop);
}
