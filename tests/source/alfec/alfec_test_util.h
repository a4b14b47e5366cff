// Packets, a pool and a clock for the FEC sender and receiver tests.
#ifndef TESTS_SOURCE_ALFEC_ALFEC_TEST_UTIL_H
#define TESTS_SOURCE_ALFEC_ALFEC_TEST_UTIL_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_clock.h"

namespace alfectest {

using Bytes = std::vector<u8>;

inline u64 g_now_us = 0;
inline u64 fake_clock() { return g_now_us; }

// An RTP packet of `len` bytes (at least 12): payload type 96, the marker when asked,
// payload bytes derived from the sequence number so that every packet differs.
inline Bytes Rtp(u16 sn, u32 ts, u32 ssrc, s32 len, bool marker = false, u8 pt = 96) {
    Bytes d(static_cast<size_t>(len), 0);
    d[0] = 0x80;
    d[1] = static_cast<u8>(pt | (marker ? 0x80 : 0));
    d[2] = static_cast<u8>(sn >> 8);
    d[3] = static_cast<u8>(sn);
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<u8>(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<u8>(ssrc >> (24 - 8 * i));
    for (s32 i = 12; i < len; ++i) d[i] = static_cast<u8>(sn * 7 + i * 13);
    return d;
}

inline u16 Get16(const Bytes& d, size_t at) { return static_cast<u16>((d[at] << 8) | d[at + 1]); }
inline u32 Get32(const Bytes& d, size_t at) {
    return (static_cast<u32>(d[at]) << 24) | (static_cast<u32>(d[at + 1]) << 16) | (static_cast<u32>(d[at + 2]) << 8) |
           d[at + 3];
}
inline void Put16(Bytes& d, size_t at, u16 v) {
    d[at] = static_cast<u8>(v >> 8);
    d[at + 1] = static_cast<u8>(v);
}
inline void Put32(Bytes& d, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<u8>(v >> (24 - 8 * i));
}

inline Bytes View(const vorl_pkt_t* p) { return Bytes(p->pkt.d, p->pkt.d + p->pkt.len); }

// The packets on a list (through `node`), unlinked and handed to the caller as bytes; each
// packet's reference is dropped.
inline std::vector<vorl_pkt_t*> Drain(vorl_list_t* list) {
    std::vector<vorl_pkt_t*> out;
    vorl_list_t* pos;
    vorl_list_t* tmp;
    vorl_list_for_each_safe(pos, tmp, list) {
        vorl_list_del(pos);
        out.push_back(VORL_LIST_ENTRY(pos, vorl_pkt_t, node));
    }
    return out;
}

// A packet pool, the fake clock, and pool packets made from bytes; at the end every
// packet must be back in the pool.
class PoolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pkt_init_pool(&pool_, 64), VORL_OK);
        saved_clock_ = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
        g_now_us = 1000000000;  // 1000 s
    }
    void TearDown() override {
        for (vorl_pkt_t* p : held_) vorl_pkt_put(p);
        held_.clear();
        vorl_current_ts_us = saved_clock_;
        EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK) << "a packet was not returned";
    }
    // A packet with reference 1 that the fixture releases at the end; its packetizer
    // view holds `bytes`, stamped `ts_us` (the clock's time for 0).
    vorl_pkt_t* Packet(const Bytes& bytes, u64 ts_us = 0) {
        vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        vorl_atomic_set(&p->ref, 1);
        memcpy(p->data, bytes.data(), bytes.size());
        p->pkt.d = p->data;
        p->pkt.len = static_cast<s32>(bytes.size());
        p->pkt.ts = ts_us ? ts_us : g_now_us;
        held_.push_back(p);
        return p;
    }
    // Takes over packets from a list (released at the end) and returns their bytes.
    std::vector<Bytes> Take(vorl_list_t* list) {
        std::vector<Bytes> out;
        for (vorl_pkt_t* p : Drain(list)) {
            out.push_back(View(p));
            held_.push_back(p);
        }
        return out;
    }

    vorl_pkt_pool_t pool_{};
    vorl_ts_func_t saved_clock_ = nullptr;
    std::vector<vorl_pkt_t*> held_;
};

}  // namespace alfectest

#endif
