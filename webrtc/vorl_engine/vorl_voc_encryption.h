// The channel's built-in cipher: the bitwise complement of every byte, with the two
// bytes 'a' 'b' appended.  It hides nothing; nothing in the library switches it on.
#ifndef WEBRTC_VORL_ENGINE_VORL_VOC_ENCRYPTION_H_
#define WEBRTC_VORL_ENGINE_VORL_VOC_ENCRYPTION_H_

#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

namespace webrtc {

class VorlVocEncryption : public Encryption {
public:
    void encrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                 int out_capacity) override;
    void decrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                 int out_capacity) override;
    void encrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                      int out_capacity) override;
    void decrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                      int out_capacity) override;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VOC_ENCRYPTION_H_
