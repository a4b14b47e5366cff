/*
 * zav_rsfec.h - the Reed-Solomon P/Q FEC sender and receiver each RTP session embeds.
 * Nothing in the library creates them, so every session step that depends on them
 * being created is skipped; the codec itself comes with the legacy sender.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H

#include "source/common/vorl_types.h"

namespace zav {

class CRsSndFec {
public:
    BOOL32 IsCreated() const { return m_bCreated; }
    void SetPrintFlag(u32 dwFlag) { m_dwPrintFlag = dwFlag; }
    /* The peer's receive rate in bytes per second, from its RTCP TOOL item. */
    void SetPeerRcvRate(u32 dwRate) { m_dwPeerRcvRate = dwRate; }
    u32 GetPeerRcvRate() const { return m_dwPeerRcvRate; }

private:
    BOOL32 m_bCreated = FALSE;
    u32 m_dwPrintFlag = 0;
    u32 m_dwPeerRcvRate = 0;
};

class CRsRcvFec {
public:
    BOOL32 IsCreated() const { return m_bCreated; }
    void SetPrintFlag(u32 dwFlag) { m_dwPrintFlag = dwFlag; }

private:
    BOOL32 m_bCreated = FALSE;
    u32 m_dwPrintFlag = 0;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H */
