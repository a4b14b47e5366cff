/*
 * Passes the login family's MCU status, extended status and template-and-schedule bodies to the
 * session's updaters, and reassembles group information that arrives in several packets. The two
 * status stores hold the data lock around the updater; StoreTemSchInfo calls its updater without
 * it. CollectGroupInfoPacket keeps its state between calls in the session's buffer, length and
 * size fields. Packet 0 opens the buffer, each packet is copied at its slot, and the last one
 * hands the buffer over and resets all three fields.
 */
#include "control/handlers/connectmcumsg_tables.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "control/handlers/connectmcumsg.h"
#include "control/handlers/handler_frame.h"

void StoreMcuStatus(CMcuSession* s, const CServMsg& m) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->UpdateMcuStatus(m.GetMsgBody(), m.GetMsgBodyLen(), nullptr, 0, 0);
}

void StoreMcuExtStatus(CMcuSession* s, CServMsg& m) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->UpdateMcuStatus(nullptr, 0, m.GetMsgBody(), m.GetMsgBodyLen(), 1);
}

void StoreTemSchInfo(CMcuSession* s, CServMsg& m) {
    tagMcsParam tParam;
    s->UpdateTemSchInfo(m, tParam);
}

namespace {
// The session's collected group information with the last packet's message.
void HandOverGroupInfo(CMcuSession* s, CServMsg& m, tagMcsParam& tParam) {
    tagDataPtr tData;
    tData.m_pbyData = s->m_pbyGrpInfoPkt.get();
    tData.m_dwLen = s->m_dwGrpInfoPktLen;
    s->UpdateVcsGrpInfo(m, tParam, tData);
}
void EndGroupCollection(CMcuSession* s) {
    s->m_pbyGrpInfoPkt.reset();
    s->m_dwGrpInfoPktLen = 0;
    s->m_dwGrpInfoPktSize = 0;
}
}  // namespace

EGroupPacket CollectGroupInfoPacket(CMcuSession* s, CServMsg& m, tagMcsParam& tParam, const char* pszClass) {
    const u32 dwCount = m.GetAuxA();
    const u32 dwIndex = m.GetAuxB();
    const u32 dwLen = m.GetMsgBodyLen();
    // An index at or past the count is dropped without touching a collection that is running.
    if (dwIndex >= dwCount) return EGroupPacket::kDropped;
    if (dwIndex == 0) {
        EndGroupCollection(s);
        // Example: a count of 3 sizes the buffer at 3 x kGrpInfoSlot, while a one-packet transfer
        // takes just its body's length.
        const u32 dwSize = dwCount == 1 ? dwLen : dwCount * kGrpInfoSlot;
        // At least one byte is allocated, so a zero-length single packet still has a buffer; the
        // () zero-fills it.
        s->m_pbyGrpInfoPkt.reset(new u8[std::max<u32>(dwSize, 1)]());
        s->m_dwGrpInfoPktSize = dwSize;
    } else if (!s->m_pbyGrpInfoPkt) {
        handler_frame::PrintAlways("[%s] MCU_VCS_PACKINFO_NOTIFY packet %u of %u without its first: dropped.\n",
                                   pszClass, dwIndex, dwCount);
        return EGroupPacket::kDropped;
    }
    const u32 dwAt = dwIndex * kGrpInfoSlot;
    // Together these bounds keep the memcpy inside the buffer. A body larger than its slot, or one
    // ending past the allocated size, also ends the collection.
    if (dwLen > kGrpInfoSlot || dwAt + dwLen > s->m_dwGrpInfoPktSize) {
        handler_frame::PrintAlways("[%s] MCU_VCS_PACKINFO_NOTIFY packet %u of %u (%u bytes) too long: dropped.\n",
                                   pszClass, dwIndex, dwCount, dwLen);
        EndGroupCollection(s);
        return EGroupPacket::kDropped;
    }
    memcpy(s->m_pbyGrpInfoPkt.get() + dwAt, m.GetMsgBody(), dwLen);
    s->m_dwGrpInfoPktLen += dwLen;
    if (dwIndex + 1 != dwCount) return EGroupPacket::kHeld;
    HandOverGroupInfo(s, m, tParam);
    EndGroupCollection(s);
    return EGroupPacket::kHandedOver;
}
