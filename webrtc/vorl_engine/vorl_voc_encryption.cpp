/*
 * Implements the Encryption callbacks with one transform for RTP and RTCP alike, ignoring the
 * channel argument. Seal writes the bitwise complement of each input byte and appends 'a' then
 * 'b'. Open drops the last two bytes without checking them and complements the rest back. Both set
 * *bytes_out before comparing it with out_capacity, so a refused call still reports how much room
 * was needed.
 */
#include "webrtc/vorl_engine/vorl_voc_encryption.h"

namespace webrtc {

namespace {

const int kTrailerLength = 2;

void Complement(const unsigned char* in, unsigned char* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(~in[i]);
}

void Seal(const unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out, int out_capacity) {
    if (bytes_in < 0) {
        *bytes_out = 0;
        return;
    }
    *bytes_out = bytes_in + kTrailerLength;
    // Example: 10 input bytes give *bytes_out 12, so a capacity of 11 leaves out untouched.
    if (*bytes_out > out_capacity) return;  // refused: nothing written
    Complement(in, out, bytes_in);
    out[bytes_in] = 'a';
    out[bytes_in + 1] = 'b';
}

void Open(const unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out, int out_capacity) {
    // Anything shorter than the trailer opens to zero bytes.
    if (bytes_in < kTrailerLength) {
        *bytes_out = 0;
        return;
    }
    *bytes_out = bytes_in - kTrailerLength;
    if (*bytes_out > out_capacity) return;
    Complement(in, out, *bytes_out);
}

}  // namespace

void VorlVocEncryption::encrypt(int, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                                int out_capacity) {
    Seal(in_data, out_data, bytes_in, bytes_out, out_capacity);
}

void VorlVocEncryption::decrypt(int, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                                int out_capacity) {
    Open(in_data, out_data, bytes_in, bytes_out, out_capacity);
}

void VorlVocEncryption::encrypt_rtcp(int, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                                     int* bytes_out, int out_capacity) {
    Seal(in_data, out_data, bytes_in, bytes_out, out_capacity);
}

void VorlVocEncryption::decrypt_rtcp(int, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                                     int* bytes_out, int out_capacity) {
    Open(in_data, out_data, bytes_in, bytes_out, out_capacity);
}

}  // namespace webrtc
