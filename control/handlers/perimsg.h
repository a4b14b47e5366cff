// Peripheral handlers.  Recording and playback (perimsg_rec.cpp): record/play control
// replies, progress, the recorder exception and the recorded-file lists and operations.
// Mixing, voice activation, picture composition (VMP), TV walls, equipment status, the
// data-conference server and the DSC board (perimsg_mix.cpp).  Serv-table handlers;
// platform application thread.
#ifndef CONTROL_HANDLERS_PERIMSG_H
#define CONTROL_HANDLERS_PERIMSG_H

#include "cipher/pelmo_export.h"
#include <vector>

#include "control/session/mcu_session.h"

constexpr u32 MCS_DISP_RECORDERABNORMAL_NOTIF = 1357;
constexpr u32 MCS_DISP_RECFILELIST_NOTIF = 1360;

namespace rec_list {
constexpr u32 kVrsEntryLen = 138;
constexpr u32 kVrsEntriesAt = 145;
constexpr u32 kVrsPage = 25;
constexpr u32 kPageEntries = 16;
constexpr u32 kOldNameLen = 129;
constexpr u32 kNewNameLen = 256;
constexpr u32 kOldPageLen = 2086;
constexpr u32 kNewPageLen = 4118;

// A classic recorder's page in the wide form.
struct TPage {
    u16 m_wSize = 0;
    u16 m_wFirst = 0;
    u16 m_wLast = 0;
    char m_aachName[kPageEntries][kNewNameLen] = {};
    u8 m_abyFlag[kPageEntries] = {};
};
// Reads a page of either form from at most dwLen bytes (missing bytes read as zero);
// every name ends up terminated.
PELMO_EXPORT void ReadPage(const u8* pbyPage, u32 dwLen, bool bWide, TPage& tOut);
// The entries a page carries: first..last, at most 16, none when last is below first.
inline u32 PageEntries(const TPage& t) {
    if (t.m_wLast < t.m_wFirst) return 0;
    const u32 n = static_cast<u32>(t.m_wLast - t.m_wFirst) + 1;
    return n < kPageEntries ? n : kPageEntries;
}
}  // namespace rec_list

namespace vmp_parse {
constexpr u32 kParamLen = 208;      // TVMPParam_25Mem
constexpr u32 kOldParamLen = 168;   // its 20-member form
constexpr u32 kRecordLen = 209;     // parameters and the VMP's equipment id
constexpr u8 kPollMemberType = 6;
// Whether the parameters (kParamLen bytes) name a poll member among the members their
// style shows: the 20-member part first, then the members past 20 of a 25-member style.
PELMO_EXPORT bool HasPollMember(const u8* pbyParam);
// Stores one VMP's parameters in the header's conference, when the session holds it:
// the VMP record of equipment byVmpId in the live peripheral table takes them into its
// status and gives its alias; with no such record and an id outside 65..80, the record
// of the VMP serving the conference's index does.  Takes the data lock.  false: no
// such conference.
PELMO_EXPORT bool ApplyVmpParam(CMcuSession* s, const CConfId& cConfId, u8 byVmpId, const u8* pbyParam);
// TV-wall channels of an equipment status (2627 bytes) whose member polls in a
// conference: their numbers.
PELMO_EXPORT std::vector<u8> PollingChannels(const u8* pbyStatus);
}  // namespace vmp_parse

class PELMO_EXPORT CPeriMsgDeal {
public:
    static void BindRows();

#define PERI_HANDLER(name) static void name(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    PERI_HANDLER(OnStartRecAck)
    PERI_HANDLER(OnStartRecNack)
    PERI_HANDLER(OnPauseRecAck)
    PERI_HANDLER(OnPauseRecNack)
    PERI_HANDLER(OnResumeRecAck)
    PERI_HANDLER(OnResumeRecNack)
    PERI_HANDLER(OnStopRecAck)
    PERI_HANDLER(OnStopRecNack)
    PERI_HANDLER(OnStartPlayAck)
    PERI_HANDLER(OnStartPlayNack)
    PERI_HANDLER(OnPausePlayAck)
    PERI_HANDLER(OnPausePlayNack)
    PERI_HANDLER(OnResumePlayAck)
    PERI_HANDLER(OnResumePlayNack)
    PERI_HANDLER(OnStopPlayAck)
    PERI_HANDLER(OnStopPlayNack)
    PERI_HANDLER(OnSeekPlayAck)
    PERI_HANDLER(OnSeekPlayNack)
    PERI_HANDLER(OnRecorerAbnormalNotif)
    PERI_HANDLER(OnGetRecFileListAck)
    PERI_HANDLER(OnGetRecFileListNack)
    PERI_HANDLER(OnRecFileListNotif)
    PERI_HANDLER(OnDelRecFileAck)
    PERI_HANDLER(OnDelRecFileNack)
    PERI_HANDLER(OnPublishRecFileAck)
    PERI_HANDLER(OnPublishRecFileNack)
    PERI_HANDLER(OnCancelRecFilePublishAck)
    PERI_HANDLER(OnCancelRecFilePublishNack)
    PERI_HANDLER(OnModifyRecFileAck)
    PERI_HANDLER(OnModifyRecFileNack)
    PERI_HANDLER(OnRecProgNotif)
    PERI_HANDLER(OnPlayProgNotif)
    // Mixing and voice activation.
    PERI_HANDLER(OnStartMixAck)
    PERI_HANDLER(OnStartMixNack)
    PERI_HANDLER(OnStopMixAck)
    PERI_HANDLER(OnStopMixNack)
    PERI_HANDLER(OnMixParamNotif)
    PERI_HANDLER(OnMtApplyMixNotif)
    PERI_HANDLER(OnModifyMixDelayAck)
    PERI_HANDLER(OnModifyMixDelayNack)
    PERI_HANDLER(OnMixDelayNotif)
    PERI_HANDLER(OnStartVacAck)
    PERI_HANDLER(OnStartVacNack)
    PERI_HANDLER(OnStartVacNotif)
    PERI_HANDLER(OnStopVacAck)
    PERI_HANDLER(OnStopVacNack)
    PERI_HANDLER(OnStopVacNotif)
    // Picture composition.
    PERI_HANDLER(OnStartVmpAck)
    PERI_HANDLER(OnStartVmpNack)
    PERI_HANDLER(OnStartVmpNotif)
    PERI_HANDLER(OnStopVmpAck)
    PERI_HANDLER(OnStopVmpNack)
    PERI_HANDLER(OnStopVmpNotif)
    PERI_HANDLER(OnChangeVmpParamAck)
    PERI_HANDLER(OnChangeVmpParamNack)
    PERI_HANDLER(OnChangeVmpParamNotif)
    PERI_HANDLER(OnVmpParamNotif)
    PERI_HANDLER(OnGetVmpParamAck)
    PERI_HANDLER(OnGetVmpParamNack)
    PERI_HANDLER(OnStartVmpBrdstAck)
    PERI_HANDLER(OnStartVmpBrdstNack)
    PERI_HANDLER(OnStopVmpBrdstAck)
    PERI_HANDLER(OnStopVmpBrdstNack)
    PERI_HANDLER(OnVmpPriseizeReq)
    PERI_HANDLER(OnVmpOverHDChannlLMTNotif)
    // TV walls, HD TV walls and multi-picture TV walls.
    PERI_HANDLER(OnStartTvWallAck)
    PERI_HANDLER(OnStartTvWallNack)
    PERI_HANDLER(OnStopTvWallAck)
    PERI_HANDLER(OnStopTvWallNack)
    PERI_HANDLER(OnStartHDTvWallAck)
    PERI_HANDLER(OnStartHDTvWallNack)
    PERI_HANDLER(OnStopHDTvWallAck)
    PERI_HANDLER(OnStopHDTvWallNack)
    PERI_HANDLER(OnChangeHduModeNotif)
    PERI_HANDLER(OnStartMultiTvWallAck)
    PERI_HANDLER(OnStartMultiTvWallNack)
    PERI_HANDLER(OnStartMultiTvWallNotif)
    PERI_HANDLER(OnStopMultiTvWallAck)
    PERI_HANDLER(OnStopMultiTvWallNack)
    PERI_HANDLER(OnStopMultiTvWallNotif)
    PERI_HANDLER(OnChangeMultiTvWallParamAck)
    PERI_HANDLER(OnChangeMultiTvWallParamNack)
    PERI_HANDLER(OnMultiTvWallParamNotif)
    // Equipment status, the data-conference server, the DSC board.
    PERI_HANDLER(OnGetMcuPeriEqpStatusAck)
    PERI_HANDLER(OnGetMcuPeriEqpStatusNack)
    PERI_HANDLER(OnMcuPeriEqpStatusNotif)
    PERI_HANDLER(OnGetDcsStatusAck)
    PERI_HANDLER(OnGetDcsStatusNack)
    PERI_HANDLER(OnGetDcsStatusNotif)
    PERI_HANDLER(OnMPFluxOverRunNotif)
    PERI_HANDLER(OnNewDscRegReqNotif)
    PERI_HANDLER(OnStartUpdateDscVersionAck)
    PERI_HANDLER(OnStartUpdateDscVersionNack)
    PERI_HANDLER(OnDscUpdateFileAck)
    PERI_HANDLER(OnDscUpdateFileNack)
#undef PERI_HANDLER

private:
    static void BindMixRows();
};

#endif
