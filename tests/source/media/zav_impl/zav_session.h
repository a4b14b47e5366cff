// A legacy RTP session with its RTCP companion, linked as the sender and receiver link
// theirs, bound to a test data chain.
#ifndef TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_SESSION_H
#define TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_SESSION_H

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_rtp.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

// How a session reports a failed set-up: a test expectation, or (fuzz targets, which
// define it first) whatever the includer chooses.
#ifndef ZAV_SESSION_CHECK
#include <gtest/gtest.h>
#define ZAV_SESSION_CHECK(result) EXPECT_EQ((result), 0)
#endif

namespace zavtest {

struct Session {
    Session(u32 ssrc, bool sending, bool queue = false) {
        ZAV_SESSION_CHECK(rtp.Create(ssrc, queue ? TRUE : FALSE));
        ZAV_SESSION_CHECK(rtcp.Create(ssrc));
        rtp.SetRtcp(&rtcp);
        rtcp.SetRtp(&rtp);
        rtcp.SetSendingStatus(sending);
        rtp.SetTransport(chain.media());
        rtcp.SetTransport(chain.media());
        rtp.SetCallBack(&Session::OnPacket, reinterpret_cast<uintptr_t>(this));
    }
    ~Session() {
        rtp.SetTransport(nullptr);
        rtcp.SetTransport(nullptr);
    }

    // One payload of `size` bytes (byte i = seed + i) sent at once or queued.
    u16 Send(size_t size, u32 ts, bool now = true, u8 seed = 0, u8 pt = 96) {
        std::vector<u8> payload(size);
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<u8>(seed + i);
        zav::TRtpPack pack{};
        pack.m_byPayload = pt;
        pack.m_dwTimeStamp = ts;
        pack.m_pRealData = payload.data();
        pack.m_nRealSize = static_cast<s32>(size);
        return rtp.Write(pack, now ? TRUE : FALSE, FALSE);
    }

    static void OnPacket(zav::TRtpPack* pack, uintptr_t context) {
        auto* self = reinterpret_cast<Session*>(context);
        Received r;
        r.pack = *pack;
        r.payload.assign(pack->m_pRealData, pack->m_pRealData + pack->m_nRealSize);
        if (pack->m_pExData) r.ext.assign(pack->m_pExData, pack->m_pExData + 4 * pack->m_nExSize);
        self->received.push_back(r);
    }

    struct Received {
        zav::TRtpPack pack;
        std::vector<u8> payload;
        std::vector<u8> ext;
    };

    TestChain chain;
    zav::CZavRtp rtp;
    zav::CZavRtcp rtcp;
    std::vector<Received> received;
};

inline u16 SeqOf(const std::vector<u8>& packet) { return static_cast<u16>(packet[2] << 8 | packet[3]); }
inline u32 Be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | p[2] << 8 | p[3]; }

// An RSQ item as a peer sends it (network order).
inline zav::TRtcpSDESRSQ Rsq(u8 type, u8 count, u16 start, u32 ts, u32 mask0, u32 mask1 = 0, u32 mask2 = 0) {
    zav::TRtcpSDESRSQ rsq{};
    rsq.m_byType = 7;
    rsq.m_byLength = 30;
    rsq.m_byRSQType = type;
    rsq.m_byPackNum = count;
    rsq.m_wStartSeqNum = htons(start);
    rsq.m_dwTimeStamp = htonl(ts);
    const u32 masks[3] = {htonl(mask0), htonl(mask1), htonl(mask2)};
    memcpy(rsq.m_byMaskBit, masks, sizeof(masks));
    return rsq;
}

}  // namespace zavtest

#endif
