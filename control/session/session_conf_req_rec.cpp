// Recording and playback requests, recording file lists and file operations, and the
// session's recorder registry.
#include <string>

#include "control/model/call_addr.h"
#include "control/model/nms_print.h"
#include "control/session/session_conf_req.h"
#include "control/session/session_conf_req_texts.h"

using namespace confreq;

namespace {

constexpr u16 MCS_MCU_STARTREC_REQ = 22502;
constexpr u16 MCS_MCU_LISTALLRECORD_REQ = 22576;
constexpr u8 kMediaH264 = 106;
constexpr u8 kHighFrameRateFlag = 128;
constexpr u32 kRecNameField = 128;     // 129 on the recording-server layout
// At most this many name bytes are copied into StartPlayReq's fixed field; no NUL is copied.
constexpr u32 kPlayNameChars = 127;
constexpr u32 kRenamePathMax = 254;    // a one-byte length holds the path and its NUL

// This is shorthand for a request printed under the peripheral flag, with the default reply
// time-out unless one is given.
TReq PeriReq(u16 wEvent, int nWait, const CConfId& cId, u16 wTimeOut = kDefaultReplyTimeOut) {
    return Req(wEvent, nWait, CMcuSession::s_bPrtPeriMsg, &cId, wTimeOut);
}

// H.264 frame rates above 128 carry a flag in their top bit.
int ShownFrameRate(u8 byMediaType, u8 byFrameRate) {
    // For example, H.264 at 158 shows as 30. Exactly 128, or any other media type, is shown
    // unchanged.
    return (byMediaType == kMediaH264 && byFrameRate > kHighFrameRateFlag) ? byFrameRate - kHighFrameRateFlag
                                                                         : byFrameRate;
}

void PrintRecStart(const tagRecParam& tParam, const TVideoStreamCap& tDsCap, const TAudioTypeDesc& tAudio) {
    const u8 byPublish = tParam.m_tRecStartPara.m_byPublishMode;
    // Bit 0 of the publish mode is printed as live and bit 1 as publish; a value of 3 prints both
    // as 1.
    CNmsPrint::Printf("recstart", "IsVrsLive = %d, IsVrsPublish = %d\n", byPublish & 1, (byPublish >> 1) & 1);
    const TVideoStreamCap& v = tParam.m_tMainVideoCap;
    // The value printed after the resolution is bit 15 of the main video bit rate.
    CNmsPrint::Printf("recstart", kGbkRecVideoLine, v.m_byMediaType, v.m_byResolution, (v.m_wBitRate.Get() >> 15) & 1,
                      ShownFrameRate(v.m_byMediaType, v.m_byFrameRate));
    CNmsPrint::Printf("recstart", kGbkRecAudioLine, tAudio.m_byAudioMediaType, tAudio.m_byAudioTrackNum);
    CNmsPrint::Printf("recstart", kGbkRecDStreamLine, tDsCap.m_byMediaType, tDsCap.m_byResolution,
                      ShownFrameRate(tDsCap.m_byMediaType, tDsCap.m_byFrameRate));
}

// Delete, publish and cancel: recorder, [mode], [directory '\'], name with its NUL.
u16 FilePathReq(CMcuSession& s, TReq r, const TMt& tRecorder, const char* pszName, const u8* pbyMode,
                const char* pszDir, const char* pszError) {
    // For example, directory "rec" and name "a" put the recorder, then "rec\a" with its NUL. The
    // directory's own NUL is not sent.
    return RunFill(s, r, [&](TReq& q) -> u16 {
        if (pszName == nullptr || pszName[0] == '\0') {
            ConsoleLine(pszError);
            return PELMO_ERR_BAD_ARG;
        }
        const u32 dwName = static_cast<u32>(strnlen(pszName, SERV_MSG_BODY_MAX)) + 1;
        const u32 dwDir = pszDir != nullptr ? static_cast<u32>(strnlen(pszDir, SERV_MSG_BODY_MAX)) : 0;
        const u8 bySeparator = '\\';
        // The mode byte is present only when pbyMode is given, which is the publish case. A Put
        // that does not fit fails the request with PELMO_ERR_BAD_ARG.
        if (!q.Put(tRecorder) || (pbyMode != nullptr && !q.Put(pbyMode, 1))) return PELMO_ERR_BAD_ARG;
        if (pszDir != nullptr && (!q.Put(pszDir, dwDir) || !q.Put(&bySeparator, 1))) return PELMO_ERR_BAD_ARG;
        return q.Put(pszName, dwName) ? PELMO_OK : PELMO_ERR_BAD_ARG;
    });
}

// The 153-byte file-list request.
u16 FileListCmd(CMcuSession& s, const CConfId* pcId, const TMtAlias& tVrs, u32 dwStart, u32 dwCount, u32 dwGrpId) {
    // A missing conference id sends a default CConfId. The group-list and file-list calls both go
    // through here.
    const CConfId cId = pcId != nullptr ? *pcId : CConfId();
    return RunFill(s, Unchecked(Cmd(MCS_MCU_LISTALLRECORD_REQ, CMcuSession::s_bPrtPeriMsg, &cId)),
                   [&](TReq& q) -> u16 {
                       // A default-constructed TMt fills the terminal slot ahead of the alias and
                       // the three big-endian 32-bit fields.
                       q.Put(TMt());
                       q.Put(tVrs);
                       q.PutBe32(dwStart);
                       q.PutBe32(dwCount);
                       q.PutBe32(dwGrpId);
                       return PELMO_OK;
                   });
}

}  // namespace

// ------------------------------------------------------------ recording, playback ----

u16 CMcuSession::StartRecReq(const CConfId& cId, const TMt& tMt, const TMt& tRecorder, const tagRecParam& tParam,
                             const TVideoStreamCap& tDsCap, const TAudioTypeDesc& tAudio, const char* pszName,
                             TMtAlias tVrs) {
    return RunFill(*this, PeriReq(MCS_MCU_STARTREC_REQ, 68, cId), [&](TReq& q) -> u16 {
        // A non-zero alias type marks a recording-server target, whose address is printed.
        if (tVrs.m_AliasType != 0) {
            CNmsPrint::Printf("recstart", "Vrs rec, ip = %s\n", CCallAddr::GetIpStr(tVrs.m_dwIpAddr.Get()));
        }
        if (pszName == nullptr || pszName[0] == '\0') {
            ConsoleLine("StartRecReq param error!\n");
            return PELMO_ERR_BAD_ARG;
        }
        // A null recorder selects the server layout: a 129-byte name field and the alias appended
        // at the end.
        const bool bServer = tRecorder.IsNull();
        const u32 dwField = kRecNameField + (bServer ? 1 : 0);
        const size_t nName = strnlen(pszName, dwField);
        // For example, a 128-character name is refused for a device recorder but fits the server
        // layout.
        if (nName >= dwField) return PELMO_ERR_BAD_ARG;  // no room for the NUL
        const u8* pbyParam = reinterpret_cast<const u8*>(&tParam);
        q.Put(tMt);
        q.Put(tRecorder);
        // The raw parameter bytes are split around the name field: the first 11 go before it and
        // the next 6 after it.
        q.Put(pbyParam, 11);
        memcpy(q.m_pbyBody + q.m_dwLen, pszName, nName);  // the rest of the field stays zero
        q.m_dwLen += dwField;
        q.Put(pbyParam + 11, 6);
        q.Put(tDsCap);
        q.Put(tAudio);
        if (bServer) q.Put(tVrs);
        // The start is printed only once the body is complete.
        PrintRecStart(tParam, tDsCap, tAudio);
        return PELMO_OK;
    });
}

u16 CMcuSession::StartRecReq(const CConfId& cId, const TMt& tMt, const TMt& tRecorder, const TRecStartPara& tParam,
                             const char* pszName) {
    return RunFill(*this, PeriReq(MCS_MCU_STARTREC_REQ, 68, cId), [&](TReq& q) -> u16 {
        if (pszName == nullptr || pszName[0] == '\0') {
            ConsoleLine("StartRecReq param error!\n");
            return PELMO_ERR_BAD_ARG;
        }
        const u32 dwName = static_cast<u32>(strnlen(pszName, SERV_MSG_BODY_MAX));
        if (dwName + 30 > SERV_MSG_BODY_MAX) return PELMO_ERR_BAD_ARG;
        q.Put(tMt);
        q.Put(tRecorder);
        q.Put(tParam);
        // The name is put with its NUL, followed by 6 more bytes, all within the checked limit.
        q.Put(pszName, dwName + 1);
        q.m_dwLen += 6;  // declared after the name; zero
        return PELMO_OK;
    });
}

u16 CMcuSession::PauseRecReq(const CConfId& cId, const TMt& tRecorder) {
    // Pause, resume and stop recording send only the recorder, waiting on values 69, 70 and 71.
    return Run(*this, PeriReq(22507, 69, cId), tRecorder);
}

u16 CMcuSession::ResumeRecReq(const CConfId& cId, const TMt& tRecorder) {
    return Run(*this, PeriReq(22512, 70, cId), tRecorder);
}

u16 CMcuSession::StopRecReq(const CConfId& cId, const TMt& tRecorder) {
    return Run(*this, PeriReq(22516, 71, cId), tRecorder);
}

u16 CMcuSession::GetRecProgCmd(const CConfId& cId, const TMt& tRecorder) {
    return Run(*this, Cmd(22505, s_bPrtPeriMsg, &cId), tRecorder);
}

u16 CMcuSession::StartPlayReq(const CConfId& cId, const TMt& tPlayer, int bFlag, const char* pszName,
                              const TMtAlias& tVrs, u32 dwArg) {
    return RunFill(*this, PeriReq(22531, 72, cId, 10), [&](TReq& q) -> u16 {
        const bool bServer = tPlayer.IsNull();
        // A server player (null TMt) needs a non-zero alias type. A null name is refused, but an
        // empty one is accepted.
        if ((bServer && tVrs.m_AliasType == 0) || pszName == nullptr) {
            ConsoleLine("StartPlayReq param error!\n");
            return PELMO_ERR_BAD_ARG;
        }
        q.Put(tPlayer);
        q.PutU8(bFlag != 0 ? 1 : 0);
        // The name goes after the terminal and the flag byte. The length is then set to a fixed
        // value, so the body size does not depend on the name's length.
        memcpy(q.m_pbyBody + q.m_dwLen, pszName, strnlen(pszName, kPlayNameChars));
        q.m_dwLen = 135;  // byte 134 and the name's padding stay zero
        // The server layout goes on from byte 136 with the alias and the big-endian argument.
        if (bServer) {
            q.m_dwLen = 136;
            q.Put(tVrs);
            q.PutBe32(dwArg);
            q.m_dwLen = 404;  // 275..403 zero
        }
        return PELMO_OK;
    });
}

u16 CMcuSession::PausePlayReq(const CConfId& cId, const TMt& tPlayer) {
    return Run(*this, PeriReq(22536, 73, cId), tPlayer);
}

u16 CMcuSession::ResumePlayReq(const CConfId& cId, const TMt& tPlayer) {
    return Run(*this, PeriReq(22541, 74, cId), tPlayer);
}

u16 CMcuSession::StopPlayReq(const CConfId& cId, const TMt& tPlayer) {
    return Run(*this, PeriReq(22546, 75, cId), tPlayer);
}

u16 CMcuSession::SeekPlayReq(const CConfId& cId, const TMt& tPlayer, const TRecProg& tProg) {
    // Seeking uses a reply time-out of 20 and sends the player followed by the progress record.
    return RunFill(*this, PeriReq(22561, 76, cId, 20), [&](TReq& q) -> u16 {
        q.Put(tPlayer);
        q.Put(tProg);
        CNmsPrint::Printf("recplay", "seek prog %d/%d\n", tProg.m_dwCurProg.Get(), tProg.m_dwTotalTime.Get());
        return PELMO_OK;
    });
}

// The play progress request carries only the conference id.
u16 CMcuSession::GetPlayProgCmd(const CConfId& cId) { return RunEmpty(*this, Cmd(22534, s_bPrtPeriMsg, &cId)); }

// ------------------------------------------------------------ file lists ----

u16 CMcuSession::GetGrpRecFileCmd(const TMtAlias& tVrs, u32 dwGrpId, CConfId* pcId, u32 dwStart, u32 dwCount) {
    CNmsPrint::Printf("recfile", "[GetGrpRecFileCmd] grpid = %d, start = %d, count = %d\n", dwGrpId, dwStart, dwCount);
    // Unlike GetVrsGrpCmd, this never clears the stored file list before asking.
    return FileListCmd(*this, pcId, tVrs, dwStart, dwCount, dwGrpId);
}

u16 CMcuSession::GetVrsGrpCmd(const CConfId* pcId, const TMtAlias& tVrs, u32 dwStart, u32 dwCount) {
    if (dwStart == 0) {
        // A list from its start fills afresh from the MCU's notifications.
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        // If no device matches the alias, nothing is cleared and the list request is still sent.
        if (IRecDvc* pcDvc = m_cRecorderMgr.GetRecDvc(tVrs)) pcDvc->GetRecFileMgr()->Clear();
    }
    // Group id 0 is sent for the group listing.
    const u16 wRc = FileListCmd(*this, pcId, tVrs, dwStart, dwCount, 0);
    CNmsPrint::Printf("recfile", "GetVrsGrpCmd startidx = %d, count = %d\n", dwStart, dwCount);
    return wRc;
}

u16 CMcuSession::GetAllRecFileCmd(const TMt& tRecorder, const CConfId* pcId) {
    // A null recorder skips the clear. The body is the recorder alone, on the same event
    // FileListCmd uses.
    if (!tRecorder.IsNull()) {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (IRecDvc* pcDvc = m_cRecorderMgr.GetRecDvc(tRecorder)) pcDvc->GetRecFileMgr()->Clear();
    }
    const CConfId cId = pcId != nullptr ? *pcId : CConfId();
    return Run(*this, Unchecked(Cmd(MCS_MCU_LISTALLRECORD_REQ, s_bPrtPeriMsg, &cId)), tRecorder);
}

u16 CMcuSession::CloseListRecordCmd(const TMtAlias& tVrs, const CConfId& cId) {
    // A default TMt is followed by the alias, with no wait value.
    return Run(*this, Unchecked(Cmd(22587, s_bPrtPeriMsg, &cId)), TMt(), tVrs);
}

u16 CMcuSession::GetVrsStatusCmd(u8 byFirst, u8 bySecond, CConfId cId, const TMt& tMt) {
    // The two bytes are sent first, in the order given, then the terminal.
    return Run(*this, Unchecked(Cmd(22565, s_bPrtPeriMsg, &cId)), byFirst, bySecond, tMt);
}

// ------------------------------------------------------------ file operations ----

u16 CMcuSession::DeleteRecFileReq(const TMt& tRecorder, const char* pszName, const char* pszDir) {
    // Deleting sends no mode byte and no conference id, and waits on value 77.
    return FilePathReq(*this, Req(22581, 77, s_bPrtPeriMsg, nullptr), tRecorder, pszName, nullptr, pszDir,
                       "DeleteRecFileReq param error!\n");
}

u16 CMcuSession::PublishRecFileReq(const TMt& tRecorder, const char* pszName, u8 byMode, const char* pszDir) {
    return FilePathReq(*this, Req(22591, 79, s_bPrtPeriMsg, nullptr), tRecorder, pszName, &byMode, pszDir,
                       "PublishRecFileReq param error!\n");
}

u16 CMcuSession::CancelRecFilePublishReq(const TMt& tRecorder, const char* pszName, const char* pszDir) {
    // 79 as the publication itself: replies and time-outs are matched on that value.
    return FilePathReq(*this, Req(22596, 79, s_bPrtPeriMsg, nullptr), tRecorder, pszName, nullptr, pszDir,
                       "CancelRecFilePublishReq param error!\n");
}

// The paths here join the directory with '/', while FilePathReq uses '\'.
u16 CMcuSession::ModifyRecFileReq(const TMt& tRecorder, const char* pszOld, const char* pszNew, const char* pszDir) {
    return RunFill(*this, Req(22584, 81, s_bPrtPeriMsg, nullptr), [&](TReq& q) -> u16 {
        if (pszOld == nullptr || pszOld[0] == '\0' || pszNew == nullptr || pszNew[0] == '\0') {
            ConsoleLine("ModifyRecFileReq param error!\n");
            return PELMO_ERR_BAD_ARG;
        }
        auto path = [&](const char* pszName) {
            std::string str;
            if (pszDir != nullptr) str.append(pszDir).append("/");
            // Reading at most 255 name bytes is enough to tell whether a path exceeds
            // kRenamePathMax without scanning further.
            return str.append(pszName, strnlen(pszName, kRenamePathMax + 1));
        };
        const std::string strOld = path(pszOld);
        const std::string strNew = path(pszNew);
        // Each path and its NUL must fit its one-byte length.
        if (strOld.size() > kRenamePathMax || strNew.size() > kRenamePathMax) return PELMO_ERR_BAD_ARG;
        q.Put(tRecorder);
        // Each path goes out as its length byte, counting the NUL, followed by that many bytes.
        // For example, "d/a.mp4" sends 8 and then 8 bytes.
        q.PutU8(static_cast<u8>(strOld.size() + 1));
        q.Put(strOld.c_str(), static_cast<u32>(strOld.size()) + 1);
        q.PutU8(static_cast<u8>(strNew.size() + 1));
        q.Put(strNew.c_str(), static_cast<u32>(strNew.size()) + 1);
        return PELMO_OK;
    });
}

u16 CMcuSession::GetRecorderMgr(IRecorderMgr* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    // The registry is copied into the caller's object while the data lock is held, so the copy
    // cannot interleave with the clears above.
    m_cRecorderMgr.CopyTo(pcOut);
    return PELMO_OK;
}
