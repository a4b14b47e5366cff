// Outside bytes through the packing readers: the extended conference information block
// (bounded reader, into a conference and a template) and the address-book entry and
// group unpackers.  The input sits in a buffer of exactly its size, so any read past it
// shows.  The first byte picks the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "control/session/mcu_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFF) return 0;
    const uint8_t kind = data[0] % 4;
    std::unique_ptr<uint8_t[]> body(new uint8_t[size - 1 > 0 ? size - 1 : 1]);
    memcpy(body.get(), data + 1, size - 1);
    const auto len = static_cast<uint32_t>(size - 1);
    switch (kind) {
        case 0: {
            static CConf conf;
            const uint16_t r = CMcuSession::UnPackConfInfoEx(&conf, body.get(), len);
            if (len >= 2 && r != static_cast<uint16_t>(((body[0] << 8) | body[1]) + 2)) abort();
            break;
        }
        case 1: {
            static CTemSchConf tmpl;
            CMcuSession::UnPackConfInfoEx(&tmpl, body.get(), len);
            // What the template holds now must write back within the block's limit.
            std::vector<uint8_t> out(1430);
            if (CMcuSession::PackConfInfoEx(out.data(), &tmpl) > out.size()) abort();
            break;
        }
        case 2: {
            TMcuAddrEntryV1 entry;
            ZeroRecord(entry);
            CMcuSession::UnPackTMcuAddrEntryV1(entry, body.get(), static_cast<uint16_t>(len));
            std::vector<uint8_t> out(400);
            if (CMcuSession::PackTMcuAddrEntryV1(entry, out.data()) > 147 + 49 + 49) abort();
            break;
        }
        default: {
            TMcuAddrGroupV1 group;
            ZeroRecord(group);
            CMcuSession::UnPackTMcuAddrGroupV1(group, body.get(), static_cast<uint16_t>(len));
            if (group.m_dwEntryNum.Get() > 192) abort();
            std::vector<uint8_t> out(900);
            if (CMcuSession::PackTMcuAddrGroupV1(group, out.data()) > 811 + 49) abort();
            break;
        }
    }
    return 0;
}
