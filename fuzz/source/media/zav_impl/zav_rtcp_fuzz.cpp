// Feeds arbitrary bytes to the legacy RTCP session's compound walk, on a sending session
// (reports, retransmission requests, TOOL items) and on a receiving one (sender reports,
// private statistics requests), and drains what they send back.
#include "fuzz/source/media/zav_impl/zav_fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zavfuzz::Sessions* sessions = new zavfuzz::Sessions;
    const zav::TAddr from{0x0100007F, 5005};
    auto buf = zavfuzz::Copy(data, size);
    sessions->sender.rtcp.DealData(buf.get(), static_cast<s32>(size), from);
    buf = zavfuzz::Copy(data, size);
    sessions->receiver.rtcp.DealData(buf.get(), static_cast<s32>(size), from);
    for (auto* s : {&sessions->sender, &sessions->receiver})
        for (const auto& p : s->chain.take()) zavfuzz::Sessions::Touch(p.bytes.data(), p.bytes.size());
    return 0;
}
