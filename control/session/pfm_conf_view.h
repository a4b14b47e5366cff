// The fields of a conference record that the performance rules read, at their wire
// offsets, and the rules' log line (module 127).
#ifndef CONTROL_SESSION_PFM_CONF_VIEW_H
#define CONTROL_SESSION_PFM_CONF_VIEW_H

#include "control/model/mcu_records.h"
#include "control/model/model_print.h"

namespace pfm {

constexpr unsigned short kPfmLogModule = 127;
constexpr u8 kMediaH264 = 106;
constexpr u8 kMediaG729 = 18;

template <typename... Args>
void PfmLog(u8 byLevel, const char* pszFormat, Args... args) {
    ModelLogPrint(byLevel, kPfmLogModule, pszFormat, args...);
}
// A line without arguments is text, never read as a format.
inline void PfmLog(u8 byLevel, const char* pszText) {
    ModelLogPrint(byLevel, kPfmLogModule, "%s", pszText);
}

class ConfView {
public:
    explicit ConfView(const TConfInfo& tConf) : m_pby(reinterpret_cast<const u8*>(&tConf)) {}

    u16 BitRate() const { return Be16(25); }
    bool IsHighProfile() const { return (Be16(47) & 0x8000) != 0; }
    u8 VideoType() const { return m_pby[49]; }
    bool IsH264() const { return VideoType() == kMediaH264; }
    u8 Resolution() const { return m_pby[50]; }
    bool IsG729() const { return m_pby[52] == kMediaG729; }
    u8 HdBitRateCaps() const { return m_pby[476]; }
    bool HasBas() const { return m_pby[517] != 0; }
    u8 MixerMode() const { return m_pby[632]; }
    bool IsVacMode() const { return MixerMode() >= 3 && MixerMode() <= 5; }
    bool IsMixing() const { return MixerMode() != 0 && MixerMode() != 3; }
    u8 VmpStyle() const { return m_pby[704]; }
    bool HasVmp() const { return m_pby[706] != 0; }
    bool IsVmpBatchPoll() const { return m_pby[708] != 0; }
    u8 TvWallVmpMode() const { return m_pby[874]; }
    u8 AutoAdapt() const { return m_pby[1068]; }

private:
    u16 Be16(size_t nOffset) const { return static_cast<u16>((m_pby[nOffset] << 8) | m_pby[nOffset + 1]); }
    const u8* m_pby;
};

}  // namespace pfm

#endif
