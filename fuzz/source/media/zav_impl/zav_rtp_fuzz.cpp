// Feeds arbitrary bytes to the legacy RTP session's receive parse (the data path and the
// FEC-callback path) and reads every delivered payload and extension.
#include "fuzz/source/media/zav_impl/zav_fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zavfuzz::Sessions* sessions = new zavfuzz::Sessions;
    zavtest::Session& r = sessions->receiver;
    r.received.clear();
    auto buf = zavfuzz::Copy(data, size);
    r.rtp.DealData(buf.get(), static_cast<s32>(size), zav::TAddr{0x0100007F, 5004}, size % 2 ? TRUE : FALSE);
    buf = zavfuzz::Copy(data, size);
    zav::CZavRtp::RtpCallBackProc(buf.get(), static_cast<s32>(size), reinterpret_cast<uintptr_t>(&r.rtp),
                                  zav::TAddr{0, 0});
    for (const auto& p : r.received) zavfuzz::Sessions::Touch(p.payload.data(), p.payload.size());
    return 0;
}
