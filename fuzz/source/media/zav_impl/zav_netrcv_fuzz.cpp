// Feeds arbitrary packet sequences of every legacy payload type (type 107 included) to
// started legacy receivers, a video one and a small one, and reads every delivered frame.
// Input: records of an 8-byte head (type selector, flags, sequence step, timestamp step,
// tick step, extension words, payload length) followed by the payload bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

namespace {

const u8 kTypes[] = {0, 4, 5, 8, 9, 15, 18, 31, 33, 34, 96, 97, 98, 99, 100, 101, 102, 103, 105, 106, 107,
                     107, 107, 110, 112, 118, 120, 2, 13, 127};

volatile u32 g_sink;

void Touch(zav::PFRAMEHDR f, uintptr_t) {
    u32 sum = f->m_dwFrameID;
    for (u32 i = 0; i < f->m_dwDataSize; ++i) sum += f->m_pData[i];
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zavtest::FakeTicks* ticks = new zavtest::FakeTicks;
    // Created once (a receiver's sessions are costly to set up); every input starts from
    // an empty ring and a fresh stream.
    static zav::CZavNetRcv* receivers = [] {
        auto* r = new zav::CZavNetRcv[2];
        if (r[0].Create(16000, Touch, 0, 0x1234) != 0 || r[1].Create(1600, Touch, 0, 0x5678) != 0) abort();
        zav::TRSParam rs{40, 80, 120, 600};
        r[0].ResetRSFlag(rs, TRUE);
        return r;
    }();
    zav::CZavNetRcv& video = receivers[0];
    zav::CZavNetRcv& small = receivers[1];
    zavtest::FakeTicks::Set(1000);
    for (int i = 0; i < 2; ++i) {
        receivers[i].ResetAllPackets();
        receivers[i].SetRcvH264DependInMark(TRUE);
        receivers[i].SetHDFlag(FALSE);
        receivers[i].StartRcv();
    }
    u16 sn = 100;
    u32 ts = 9000;
    size_t at = 0;
    for (int records = 0; records < 512 && at + 8 <= size; ++records) {
        const u8* h = data + at;
        at += 8;
        const u8 type = kTypes[h[0] % sizeof(kTypes)];
        const u8 flags = h[1];
        sn = static_cast<u16>(sn + static_cast<int8_t>(h[2]));
        ts += static_cast<u32>(static_cast<int8_t>(h[3])) * 450;
        zavtest::FakeTicks::Advance(h[4] * 10u);
        const s32 extWords = h[5] & 3;
        size_t len = static_cast<size_t>(h[6] | (h[7] & 0x1F) << 8);
        if (len > size - at) len = size - at;
        // Exact-size heap copies, so that any overread shows.
        std::unique_ptr<u8[]> payload(new u8[len ? len : 1]);
        if (len) memcpy(payload.get(), data + at, len);
        const size_t extLen = 4u * static_cast<u32>(extWords);
        std::unique_ptr<u8[]> ext(new u8[extLen ? extLen : 1]);
        for (size_t i = 0; i < extLen; ++i) ext[i] = len ? payload[i % len] : 0;
        at += len;
        zav::TRtpPack p{};
        p.m_byPayload = type;
        p.m_byMark = flags & 1;
        p.m_dwSSRC = (flags & 0x40) ? 0x99 : 0x42 + static_cast<u32>(data[0]);
        p.m_wSequence = sn;
        p.m_dwTimeStamp = ts;
        p.m_pRealData = len ? payload.get() : nullptr;
        p.m_nRealSize = static_cast<s32>(len);
        p.m_pExData = extWords ? ext.get() : nullptr;
        p.m_nExSize = extWords;
        zav::CZavNetRcv& rcv = (flags & 0x80) ? small : video;
        if (flags & 0x20) rcv.SetRcvH264DependInMark(FALSE);
        if (flags & 0x10) rcv.SetHDFlag(TRUE);
        zav::CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    }
    (void)ticks;
    return 0;
}
