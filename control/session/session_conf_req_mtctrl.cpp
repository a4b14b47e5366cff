// Terminal control requests: bit rate and version queries, muting, camera, matrix and
// video sources, volume, key frames and the lock of a lower MCU.
#include "control/session/session_conf_req.h"

using namespace confreq;

namespace {

// Quiet and dumb share this one event; the per-terminal kind byte (kMuteQuiet 1, kMuteDumb 2)
// tells them apart.
constexpr u16 MCS_MCU_MTAUDMUTE_REQ = 22452;
constexpr u8 kMuteQuiet = 1;
constexpr u8 kMuteDumb = 2;

// The body is byNum triplets of terminal, on flag and kind. For example, two terminals made dumb
// with bOn set give T1,1,2,T2,1,2.
u16 Mute(CMcuSession& s, const CConfId& cId, u8 byNum, const TMt* ptMt, int bOn, u8 byKind) {
    return RunFill(s, Req(MCS_MCU_MTAUDMUTE_REQ, 62, CMcuSession::s_bPrtMtMsg, &cId), [&](TReq& q) -> u16 {
        // A null array is refused only when the count is non-zero; byNum 0 sends an empty body.
        if (byNum != 0 && ptMt == nullptr) return PELMO_ERR_BAD_ARG;
        for (u8 i = 0; i < byNum; ++i) {
            q.Put(ptMt[i]);
            q.PutU8(bOn != 0 ? 1 : 0);
            q.PutU8(byKind);
        }
        return PELMO_OK;
    });
}

// This builds a command with the terminal print flag. No wait value is set, which most methods
// below rely on.
TReq MtCmd(u16 wEvent, const CConfId& cId) { return Cmd(wEvent, CMcuSession::s_bPrtMtMsg, &cId); }

}  // namespace

u16 CMcuSession::GetMtBitrateReq(const CConfId& cId, const TMt& tMt) {
    // Although named a request, this goes out as an unchecked command with no wait value.
    return Run(*this, Unchecked(MtCmd(22424, cId)), tMt);
}

u16 CMcuSession::GetMtVersionReq(const CConfId& cId, const TMt& tMt) {
    // This is one of the few terminal-control calls that waits for a reply, using wait value 67.
    return Run(*this, Req(22441, 67, s_bPrtMtMsg, &cId), tMt);
}

u16 CMcuSession::SetMtVideoSrcCmd(const CConfId& cId, const TMt& tMt, u8 bySrc) {
    return Run(*this, MtCmd(22432, cId), tMt, bySrc);
}

u16 CMcuSession::MtQuietReq(const CConfId& cId, u8 byNum, const TMt* ptMt, int bOn) {
    return Mute(*this, cId, byNum, ptMt, bOn, kMuteQuiet);
}

u16 CMcuSession::MtDumbReq(const CConfId& cId, u8 byNum, const TMt* ptMt, int bOn) {
    return Mute(*this, cId, byNum, ptMt, bOn, kMuteDumb);
}

u16 CMcuSession::CameraCtrlStartCmd(const CConfId& cId, const TMt& tMt, u8 byType) {
    return Run(*this, MtCmd(22462, cId), tMt, byType);
}

u16 CMcuSession::CameraCtrlStopCmd(const CConfId& cId, const TMt& tMt, u8 byType) {
    return Run(*this, MtCmd(22463, cId), tMt, byType);
}

u16 CMcuSession::CameraMoveToPosCmd(const CConfId& cId, const TMt& tMt, u8 byPos) {
    // Moving to a preset uses 22466; saving to one (below) uses 22465. The body shape is the same:
    // terminal then position byte.
    return Run(*this, MtCmd(22466, cId), tMt, byPos);
}

u16 CMcuSession::CameraSaveToPosCmd(const CConfId& cId, const TMt& tMt, u8 byPos) {
    return Run(*this, MtCmd(22465, cId), tMt, byPos);
}

u16 CMcuSession::MatrixGetAllScheCmd(const CConfId& cId, const TMt& tMt) { return Run(*this, MtCmd(22471, cId), tMt); }

u16 CMcuSession::MatrixGetOneScheCmd(const CConfId& cId, const TMt& tMt, u8 byIndex) {
    return Run(*this, MtCmd(22475, cId), tMt, byIndex);
}

u16 CMcuSession::MatriSaveScheCmd(const CConfId& cId, const TMt& tMt, const tagITInnerMatrixScheme& tScheme) {
    return Run(*this, MtCmd(22479, cId), tMt, tScheme);
}

u16 CMcuSession::MatrixSetCurScheCmd(const CConfId& cId, const TMt& tMt, u8 byIndex) {
    return Run(*this, MtCmd(22483, cId), tMt, byIndex);
}

u16 CMcuSession::MatrixGetCurScheCmd(const CConfId& cId, const TMt& tMt) { return Run(*this, MtCmd(22487, cId), tMt); }

u16 CMcuSession::SetMtVolumeCmd(const CConfId& cId, const TMt& tMt, u8 byType, u8 byVolume) {
    // The type byte goes before the volume byte.
    return Run(*this, MtCmd(22491, cId), tMt, byType, byVolume);
}

u16 CMcuSession::VideoExGetAllInfoCmd(const CConfId& cId, const TMt& tMt) {
    return Run(*this, MtCmd(22811, cId), tMt);
}

u16 CMcuSession::ViedeoExSetInfoCmd(const CConfId& cId, const TMt& tMt, const tagITVideoSourceInfo& tInfo) {
    return Run(*this, MtCmd(22815, cId), tMt, tInfo);
}

u16 CMcuSession::ViedeoExSelectSrcCmd(const CConfId& cId, const TMt& tMt, u8 byIndex) {
    return Run(*this, MtCmd(22821, cId), tMt, byIndex);
}

u16 CMcuSession::LockSMcuReq(const CConfId& cId, const TMt& tMt, int bLock) {
    // Any non-zero bLock is sent as 1, and zero as 0.
    return Run(*this, Req(22711, 66, s_bPrtMtMsg, &cId), tMt, static_cast<u8>(bLock != 0 ? 1 : 0));
}

u16 CMcuSession::ReqMtIKeyCmd(const CConfId& cId, const TMt& tMt, u8 byArg) {
    return Run(*this, MtCmd(22981, cId), tMt, byArg);
}
