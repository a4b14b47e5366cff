// Legacy sessions for the fuzz targets: one sending (loop buffer on, a few packets
// stored) and one receiving, both bound to the test data chain.
#ifndef FUZZ_SOURCE_MEDIA_ZAV_IMPL_ZAV_FUZZ_SESSION_H
#define FUZZ_SOURCE_MEDIA_ZAV_IMPL_ZAV_FUZZ_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#define ZAV_SESSION_CHECK(result) \
    do {                          \
        if ((result) != 0) abort(); \
    } while (0)
#include "tests/source/media/zav_impl/zav_session.h"

namespace zavfuzz {

struct Sessions {
    Sessions() : sender(0x1111AAAA, true), receiver(0x2222BBBB, false) {
        sender.rtp.ResetRSFlag(64, TRUE);
        for (int i = 0; i < 40; ++i) sender.Send(static_cast<size_t>(20 + i), 1000u * (i / 4), true, static_cast<u8>(i));
        sender.chain.take();
        receiver.rtcp.SetGetNetRcvCallback(
            [](zav::TNetRcvField* f, uintptr_t) {
                f->m_dwPackRecvd = 1;
                f->m_dwPhyPackLost = 2;
            },
            0);
        sender.rtcp.SetRtcpCallback([](u8* buf, u32 len, uintptr_t) { Touch(buf, len); }, 0);
    }
    static u32 Touch(const u8* p, size_t n) {
        u32 sum = 0;
        for (size_t i = 0; i < n; ++i) sum += p[i];
        return sum;
    }
    zavtest::Session sender;
    zavtest::Session receiver;
};

// The input in a heap buffer of exactly its size, so that an overread shows.
inline std::unique_ptr<u8[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<u8[]> buf(new u8[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) buf[i] = data[i];
    return buf;
}

}  // namespace zavfuzz

#endif
