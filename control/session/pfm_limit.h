// MCU performance limits: whether the MCU's media processing can carry a mixing, voice
// activation, adaptation, picture composition (VMP) or terminal operation on a
// conference, which VMP device and styles a conference may use, and a few fixed
// feature answers.  Static rules over the caller's records and one process-wide filter
// of numeric limits, which a login may replace whole.
#ifndef CONTROL_SESSION_PFM_LIMIT_H
#define CONTROL_SESSION_PFM_LIMIT_H

#include <atomic>

#include "cipher/pelmo_export.h"
#include "control/model/mcu_records.h"

#pragma pack(push, 1)
struct TMcuVelqbPfmFilter {
    u8 m_byMaxMixNumMp3 = 32;
    u8 m_byMaxMixNumWithVmpMp3 = 8;
    u8 m_byMaxMixNumG729 = 10;
    u8 m_byMaxMixNumWithVmpG729 = 4;
    u8 m_byMaxVacNumMp3 = 32;
    u8 m_byMaxVacNumWithBasMp3 = 16;
    u8 m_byMaxVacNumG729 = 16;
    u8 m_byMaxVacNumWithBasG729 = 4;
    u8 m_byIsFilterOn = 1;  // 0: no limit applies
};
#pragma pack(pop)
static_assert(sizeof(TMcuVelqbPfmFilter) == 9);

// Error codes of the refusals.
constexpr u16 ERR_PFM_VMP_WITH_VAC = 20303;
constexpr u16 ERR_PFM_VAC_WITH_VMP = 20304;
constexpr u16 ERR_PFM_VMP_BR = 20305;
constexpr u16 ERR_PFM_VMP = 20306;
constexpr u16 ERR_PFM_MIX_WITH_BAS = 20307;
constexpr u16 ERR_PFM_MIX_WITH_VMP = 20308;
constexpr u16 ERR_PFM_MIX = 20309;
constexpr u16 ERR_PFM_VAC = 20310;
constexpr u16 ERR_PFM_VAC_WITH_BAS = 20311;
constexpr u16 ERR_PFM_BAS_WITH_VAC = 20312;
constexpr u16 ERR_PFM_BAS_WITH_MIX = 20313;

class PELMO_EXPORT CMcuPfmLmt {
public:
    // Replaces the filter whole (the login of an MCU of sub type 2 or 4 does).
    static void SetFilter(const TMcuVelqbPfmFilter& tFilter);
    // A consistent copy: all nine bytes of one filter, never a mix of two.
    static TMcuVelqbPfmFilter GetFilter();

    // With the filter off every rule allows at once and writes no code.
    static u8 GetMaxOprVmpStyle(const TConfInfo& tConf, u8 byUnused, u8 byMixNum, u16& wErr);
    static u8 GetMaxDynVmpStyle(const TConfInfo& tConf, u8 byUnused1, u8 byUnused2, u16& wErr);
    static bool IsVmpOprSupported(const TConfInfo& tConf, u8 byStyle, u8 byUnused, u8 byMixNum, u16& wErr);
    static u8 GetMaxOprMixNum(const TConfInfo& tConf, u16& wErr);
    static bool IsMixOprSupported(const TConfInfo& tConf, u8 byCurNum, u8 byAddNum, u16& wErr);
    static bool IsVacOprSupported(const TConfInfo& tConf, u8 byMtNum, u16& wErr);
    static bool IsBasOprSupported(const TConfInfo& tConf, u8 byNum, u16& wErr);
    static bool IsMtOprSupported(const TConfInfo& tConf, u8 byMtNum, u8 byMixNum, u16& wErr);

    static bool IsConfFormatHD(const TConfInfo& tConf);
    static bool IsConfFormatOverCif(const TConfInfo& tConf);
    static bool IsConfPermitVmp(const TConfInfo& tConf);
    static bool IsVmpSupported(const TConfInfo& tConf);
    static bool IsRollCallSupported(const TConfInfo& tConf);
    static bool IsMPWSupported(const TConfInfo& tConf);
    static bool IsTVWallSupported(const TConfInfo& tConf);
    static bool IsMultiStreamSupported(const TConfInfo& tConf, u8 byUnused);

    // VMP capability and style selection.  The status arrays and positions are taken by
    // plain pointers, as hosts declare and link them; nothing is written through them.
    static u8 GetMaxChlNumByStyle(u8 byStyle);
    static u8 GetMaxCapVMPByConfInfo(const TConfInfo& tConf);
    static bool GetSelVmpCap(u8* pbyPos, TPeriEqpStatus* ptStatus, u8 byNum, u8 byNeed, u8& byCap, u8& byId);
    static bool GetMaxCapVMP(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus, u16 wLen, u8& byCap,
                             u8& byId, u8 byStyle);
    static bool IsVmpStyleSupport(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus, u16 wLen,
                                  u8 byStyle, u8& byId);
    // byCount: places in pbyStyles on entry, the list's length on return; the list is
    // copied only when it fits.
    static void GetSupportedVmpStyles(const TConfInfo& tConf, u8 byKind, u8 byVmpType, u8 byCap, u8 byChannels,
                                      u8* pbyStyles, u8& byCount);
    static void GetSupportedVmpStyles(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus, u16 wLen,
                                      u8* pbyStyles, u8& byCount);
    static void GetSupportedVmpStylesForVELQE(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus,
                                              u16 wLen, u8* pbyStyles, u8& byCount);
};

// Switch of pfmlog; the debug functions set it to 1 and 0.
PELMO_EXPORT extern std::atomic<u32> g_bPrintPfmMsg;
// One "[PFMLimit]:" line on the console while the switch is on; cut to 255 characters.
PELMO_EXPORT void pfmlog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

#endif
