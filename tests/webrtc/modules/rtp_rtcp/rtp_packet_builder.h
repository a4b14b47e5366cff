// Crafts RTP packets byte by byte for the parser tests.
#ifndef TESTS_WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_BUILDER_H_
#define TESTS_WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_BUILDER_H_

#include <stdint.h>

#include <initializer_list>
#include <vector>

namespace rtptest {

// Raw packet bytes in wire order; every builder returns one, and Concat joins them.
typedef std::vector<uint8_t> Bytes;

// One header extension element: its id and the data bytes that follow its length field.
struct Element {
    uint8_t id;
    Bytes data;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    // Parts are appended in list order, so Concat({a, b}) is a's bytes followed by b's.
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Two-byte form: id, length, data.
inline Bytes TwoByteElements(std::initializer_list<Element> elements) {
    Bytes out;
    for (const Element& e : elements) {
        out.push_back(e.id);
        // The length byte is the data size cast to 8 bits, so 300 data bytes get a length byte of
        // 44, while all 300 bytes are still written.
        out.push_back(static_cast<uint8_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

// One-byte form: id in the high nibble, length - 1 in the low one.
inline Bytes OneByteElements(std::initializer_list<Element> elements) {
    Bytes out;
    for (const Element& e : elements) {
        // For id 1 with 2 data bytes this gives 0x11; for empty data, size() - 1 wraps and the
        // mask turns it into 0x0F, and the cast keeps only the low four bits of the id.
        out.push_back(static_cast<uint8_t>((e.id << 4) | ((e.data.size() - 1) & 0x0F)));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

// An extension block: profile, length in words, the area zero-padded to whole words.
inline Bytes Block(uint16_t profile, Bytes area) {
    while (area.size() % 4 != 0) area.push_back(0);
    // Counted after padding: a 5-byte area becomes 8 bytes, so words is 2 and the block starts
    // with the two profile bytes, then 0x00, 0x02.
    const size_t words = area.size() / 4;
    Bytes out = {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                 static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
    out.reserve(out.size() + area.size());
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

// Fixed-header fields with defaults; cc both fills the low nibble of the first byte and sets how
// many CSRCs Packet writes.
struct Fixed {
    uint8_t version = 2;
    bool padding = false;
    uint8_t cc = 0;
    bool marker = true;
    uint8_t pt = 96;
    uint16_t seq = 0x1234;
    uint32_t ts = 0x11223344;
    uint32_t ssrc = 0xA1B2C3D4;
};

// Fixed header, CSRCs 0x0C000001.., the extension block (X set when not empty), payload.
inline Bytes Packet(const Fixed& f, const Bytes& block, const Bytes& payload) {
    Bytes out;
    // With the defaults and a non-empty block the byte is 0x80 | 0x10 = 0x90; an empty block
    // leaves the extension bit clear, giving 0x80.
    out.push_back(static_cast<uint8_t>((f.version << 6) | (f.padding ? 0x20 : 0) | (block.empty() ? 0 : 0x10) |
                                       (f.cc & 0x0F)));
    // The defaults give 0x80 | 96 = 0xE0.
    out.push_back(static_cast<uint8_t>((f.marker ? 0x80 : 0) | (f.pt & 0x7F)));
    out.push_back(static_cast<uint8_t>(f.seq >> 8));
    out.push_back(static_cast<uint8_t>(f.seq));
    // The timestamp, then the SSRC, each written most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(f.ts >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(f.ssrc >> shift));
    for (uint32_t i = 0; i < f.cc; ++i) {
        // CSRC i is 0x0C000001 + i, so with cc 2 the list is 0x0C000001, 0x0C000002.
        const uint32_t csrc = 0x0C000001 + i;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(csrc >> shift));
    }
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// With the defaults and no block this is 12 header bytes plus four 0xAB bytes, 16 in all.
inline Bytes Packet(const Bytes& block, const Bytes& payload = Bytes(4, 0xAB)) { return Packet(Fixed(), block, payload); }

}  // namespace rtptest

#endif  // TESTS_WEBRTC_MODULES_RTP_RTCP_RTP_PACKET_BUILDER_H_
