// The erasure decoder over arbitrary statuses and lengths: a block is encoded from the input,
// then symbols are marked lost or cut as the input says and the decoder is run. It must never
// read or write past a symbol; when every lost source is handed over zero-filled at its own
// length and the decode succeeds, the bytes must be the original ones.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "source/alfec/zav_fec.h"

namespace {

constexpr int kMaxLen = 96;

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const s32 k = 1 + in.next() % 40;
    const s32 m = 1 + in.next() % 24;
    std::vector<std::vector<u8>> sources(k), repairs(m);
    std::vector<zavfec_source_sym_t> src(k), rep(m);
    for (s32 j = 0; j < k; ++j) {
        int len = 1 + in.next() % kMaxLen;
        sources[j].assign(kMaxLen, 0);
        for (int i = 0; i < len; ++i) sources[j][i] = in.next();
        // A buffer exactly as long as the symbol: anything past it is caught.
        sources[j].resize(len);
        src[j] = {sources[j].data(), len, ZAVFEC_SYM_AVAIL};
    }
    int longest = 0;
    for (auto& s : src) longest = s.data_len > longest ? s.data_len : longest;
    for (s32 i = 0; i < m; ++i) {
        repairs[i].assign(longest, 0);
        rep[i] = {repairs[i].data(), longest, ZAVFEC_SYM_AVAIL};
    }
    zavfec_t encoder = zavfec_create(ZAVFEC_VRS, ZAVFEC_ENCODE);
    zavfec_param_t param = {k, m};
    if (zavfec_set_parameter(encoder, &param) != VORL_OK || zavfec_encode(encoder, src.data(), k, rep.data(), m) != VORL_OK) abort();
    zavfec_destroy(encoder);

    std::vector<std::vector<u8>> original = sources;
    bool faithful = true;  // every lost source handed over zeroed at its own length
    for (s32 j = 0; j < k; ++j) {
        uint8_t how = in.next();
        if (how % 3 != 0) continue;
        src[j].status = ZAVFEC_SYM_LOST;
        memset(sources[j].data(), 0, sources[j].size());
        if (how & 0x80) {  // a wrong length: shorter, zero or negative (never past the buffer)
            src[j].data_len = static_cast<s32>(in.next() % (sources[j].size() + 1)) - (how & 0x40 ? 3 : 0);
            faithful = faithful && src[j].data_len == static_cast<s32>(sources[j].size());
        }
    }
    for (s32 i = 0; i < m; ++i) {
        uint8_t how = in.next();
        if (how % 4 == 0) rep[i].status = ZAVFEC_SYM_LOST;
        if (how % 4 == 1) rep[i].status = ZAVFEC_SYM_RECOVERED;
        if (how & 0x80) rep[i].data_len = static_cast<s32>(in.next() % (longest + 1));  // cut repairs
        faithful = faithful && rep[i].data_len == longest;
    }
    zavfec_t decoder = zavfec_create(ZAVFEC_VRS, ZAVFEC_DECODE);
    if (zavfec_set_parameter(decoder, &param) != VORL_OK) abort();
    s32 result = zavfec_decode(decoder, src.data(), k, rep.data(), m);
    if (result == VORL_OK && faithful) {
        for (s32 j = 0; j < k; ++j) {
            if (sources[j] != original[j]) abort();
        }
    }
    if (result != VORL_OK && result != VORL_EUNDEF) abort();
    zavfec_destroy(decoder);
    return 0;
}
