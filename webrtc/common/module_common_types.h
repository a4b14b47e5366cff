// The fragmentation record that comes with an encoded frame: where each fragment
// (NAL unit, VP8 partition, audio block) lies in the frame.
#ifndef WEBRTC_COMMON_MODULE_COMMON_TYPES_H_
#define WEBRTC_COMMON_MODULE_COMMON_TYPES_H_

#include <stdint.h>
#include <string.h>

namespace webrtc {

class RTPFragmentationHeader {
public:
    RTPFragmentationHeader()
        : fragmentationVectorSize(0), fragmentationOffset(0), fragmentationLength(0),
          fragmentationTimeDiff(0), fragmentationPlType(0) {}

    ~RTPFragmentationHeader() { Free(); }

    RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
    RTPFragmentationHeader& operator=(const RTPFragmentationHeader&) = delete;

    // Makes this an independent copy of header.
    void CopyFrom(const RTPFragmentationHeader& header) {
        if (this == &header) return;
        VerifyAndAllocateFragmentationHeader(header.fragmentationVectorSize);
        const uint16_t n = header.fragmentationVectorSize;
        if (n == 0) return;
        memcpy(fragmentationOffset, header.fragmentationOffset, n * sizeof(uint32_t));
        memcpy(fragmentationLength, header.fragmentationLength, n * sizeof(uint32_t));
        memcpy(fragmentationTimeDiff, header.fragmentationTimeDiff, n * sizeof(uint16_t));
        memcpy(fragmentationPlType, header.fragmentationPlType, n * sizeof(uint8_t));
    }

    // Sets the fragment count to size; the entries are all 0 afterwards.
    void VerifyAndAllocateFragmentationHeader(uint16_t size) {
        if (size != fragmentationVectorSize) {
            Free();
            if (size != 0) {
                fragmentationOffset = new uint32_t[size];
                fragmentationLength = new uint32_t[size];
                fragmentationTimeDiff = new uint16_t[size];
                fragmentationPlType = new uint8_t[size];
            }
            fragmentationVectorSize = size;
        }
        if (size != 0) {
            memset(fragmentationOffset, 0, size * sizeof(uint32_t));
            memset(fragmentationLength, 0, size * sizeof(uint32_t));
            memset(fragmentationTimeDiff, 0, size * sizeof(uint16_t));
            memset(fragmentationPlType, 0, size * sizeof(uint8_t));
        }
    }

    uint16_t fragmentationVectorSize;  // number of fragments
    uint32_t* fragmentationOffset;     // offset of each fragment in the frame
    uint32_t* fragmentationLength;     // length of each fragment
    uint16_t* fragmentationTimeDiff;   // timestamp difference to the first fragment
    uint8_t* fragmentationPlType;      // payload type of each fragment

private:
    void Free() {
        delete[] fragmentationOffset;
        delete[] fragmentationLength;
        delete[] fragmentationTimeDiff;
        delete[] fragmentationPlType;
        fragmentationOffset = 0;
        fragmentationLength = 0;
        fragmentationTimeDiff = 0;
        fragmentationPlType = 0;
        fragmentationVectorSize = 0;
    }
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_MODULE_COMMON_TYPES_H_
