// The frame that carries a message between two nodes (every field big-endian):
//   0  u32 frame length (header + content)   4 u32 destination id   8 u32 source id
//   12 u16 event   14 u16 content length (at most 28672)   16 u8 type   17 3 zero bytes
//   20 content
#ifndef HUX_SOURCE_HUX_FRAME_H
#define HUX_SOURCE_HUX_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "hux/include/hux.h"

namespace hux_frame {

constexpr size_t kHeaderSize = 20;
constexpr uint8_t kTypeData = 0;
constexpr uint8_t kTypeLinkCheck = 1;
constexpr uint8_t kTypeLinkAnswer = 2;

struct Header {
    uint32_t frame_length;
    uint32_t dst_id;
    uint32_t src_id;
    uint16_t event;
    uint16_t content_length;
    uint8_t type;
};

inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline void Encode(uint8_t* out, uint32_t dst_id, uint32_t src_id, uint16_t event, uint16_t content_length,
                   uint8_t type) {
    put32(out, static_cast<uint32_t>(kHeaderSize + content_length));
    put32(out + 4, dst_id);
    put32(out + 8, src_id);
    put16(out + 12, event);
    put16(out + 14, content_length);
    out[16] = type;
    out[17] = out[18] = out[19] = 0;
}

// Reads a header from at least kHeaderSize bytes.  False when the frame is malformed: the
// two lengths disagree, the content is over the limit, or the type is unknown.
inline bool Decode(const uint8_t* in, Header* h) {
    h->frame_length = get32(in);
    h->dst_id = get32(in + 4);
    h->src_id = get32(in + 8);
    h->event = get16(in + 12);
    h->content_length = get16(in + 14);
    h->type = in[16];
    if (h->content_length > HUX_MAX_MSG_LEN) return false;
    if (h->frame_length != kHeaderSize + h->content_length) return false;
    return h->type <= kTypeLinkAnswer;
}

}  // namespace hux_frame

#endif
