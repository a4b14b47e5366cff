// Peripheral handlers, recording and playback: record/play control replies, the
// recorder exception and the recorded-file lists and operations.  Serv-table
// handlers; platform application thread.
#ifndef CONTROL_HANDLERS_PERIMSG_H
#define CONTROL_HANDLERS_PERIMSG_H

#include "cipher/pelmo_export.h"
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
#undef PERI_HANDLER
};

#endif
