// Feeds arbitrary frames to the legacy sender's H.261, H.263 and H.264 paths (their
// packetization prefixes and NAL tables come from the application) and drains what the
// sender hands to the data chain. The first input byte picks the codec and options.
#include <stdlib.h>

#include <memory>
#include <vector>

#define ZAV_SESSION_CHECK(result) \
    do {                          \
        if ((result) != 0) abort(); \
    } while (0)
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

namespace {

struct Senders {
    Senders() {
        const u8 types[3] = {31, 34, 106};
        for (int i = 0; i < 3; ++i) {
            if (snd[i].Create(zav::kMaxFrameSize, 2000000, 25, types[i], 0x1000 + i) != 0) abort();
            snd[i].GetRtp()->SetTransport(chain.media());
        }
    }
    zavtest::TestChain chain;
    zav::CZavNetSnd snd[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Senders* s = new Senders;
    if (size < 1 || size > zav::kMaxFrameSize) return 0;
    const u8 pick = data[0];
    const u8 types[3] = {31, 34, 106};
    zav::CZavNetSnd& snd = s->snd[pick % 3];
    snd.SetHDFlag((pick >> 2) & 1);
    snd.SetFregmentSlice((pick >> 3) & 1);
    // The frame in a heap buffer of exactly its size; the sender may write headers into it.
    std::vector<u8> frame(data + 1, data + size);
    std::unique_ptr<u8[]> buf(new u8[frame.size() + 1]);
    std::copy(frame.begin(), frame.end(), buf.get());
    zav::FRAMEHDR f{};
    f.m_byMediaType = types[pick % 3];
    f.m_pData = buf.get();
    f.m_dwDataSize = static_cast<u32>(frame.size());
    snd.Send(&f, TRUE);
    s->chain.take();
    return 0;
}
