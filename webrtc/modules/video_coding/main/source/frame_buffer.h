// One frame slot of the video jitter buffer: an encoded frame plus the frame's packet
// list, a slot state, arrival times and a retransmission count.  The jitter buffer
// owns a pool of them and recycles them; every call is made under its lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_BUFFER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_BUFFER_H_

#include <stdint.h>

#include <set>

#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/modules/video_coding/main/source/session_info.h"

namespace webrtc {

class VCMFrameBuffer : public VCMEncodedFrame {
public:
    explicit VCMFrameBuffer(int receiver_id = -1);
    virtual ~VCMFrameBuffer();

    // Back to kStateFree with no packets; the buffer is kept unless it is large.
    virtual void Reset();
    // Makes this slot an independent copy of rhs: bytes, packets, state and times.
    void CopyFrom(const VCMFrameBuffer& rhs);

    // Stores the packet's bytes at its place in the frame.  A refused packet leaves the
    // frame as it was.  enableDecodableState and rttMS are not used.
    VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t timeInMs, bool enableDecodableState,
                                    uint32_t rttMS, bool isRetransmitted);

    // Allowed transitions only; any other one is a programming error and ends the process.
    void SetState(VCMFrameBufferStateEnum state);
    VCMFrameBufferStateEnum GetState() const { return _state; }
    VCMFrameBufferStateEnum GetState(uint32_t& timeStamp) const {
        timeStamp = TimeStamp();
        return _state;
    }

    // Marks the first packet as the frame's first and/or the last as its marker packet;
    // bufferReturn becomes kCompleteSession when that completes the frame.
    void UpdateSessionStatus(bool HasFirst, bool HasMarkerBit, VCMFrameBufferEnum& bufferReturn);

    int GetLowSeqNum() const { return _sessionInfo.LowSequenceNumber(); }
    int GetHighSeqNum() const { return _sessionInfo.HighSequenceNumber(); }
    void GetSeqNum(std::set<uint16_t>& seqNum) const { _sessionInfo.SequenceNumber(seqNum); }
    int GetSeqNumCount() const { return _sessionInfo.SequenceNumberCount(); }
    int PictureId() const { return _sessionInfo.PictureId(); }
    int TemporalId() const { return _sessionInfo.TemporalId(); }
    bool LayerSync() const { return _sessionInfo.LayerSync(); }
    int Tl0PicId() const { return _sessionInfo.Tl0PicId(); }
    bool NonReference() const { return _sessionInfo.NonReference(); }
    bool IsSessionComplete() const { return _sessionInfo.complete(); }
    bool HaveFirstPacket() const { return _sessionInfo.HaveFirstPacket(); }
    bool HaveLastPacket() const { return _sessionInfo.HaveLastPacket(); }
    // The packet list's frame type (hides the encoded frame's, which is set on delivery).
    webrtc::FrameType FrameType() const { return _sessionInfo.FrameType(); }
    void SetPreviousFrameLoss() { _sessionInfo.SetPreviousFrameLoss(); }
    int NotDecodablePackets() const { return _sessionInfo.packets_not_decodable(); }
    bool CalcRtxRtt(uint16_t& min, uint16_t& max) const { return _sessionInfo.CalcRtxRtt(min, max); }
    bool IsRetransmitted() const { return _sessionInfo.session_nack(); }
    const VCMSessionInfo& SessionInfo() const { return _sessionInfo; }

    // The codec's guess whether the list starts with the frame's first packet.
    bool MightHaveFirstPacket() const;
    // Drops undecodable NAL units of an incomplete frame; the length follows.
    void MakeSessionDecodable();
    // Copies the frame checksum state of the packet list into the frame.
    void VerifyAndSaveCsum();

    int64_t EarliestPacketTimeMs() const { return _earliestPacketTimeMs; }
    int64_t LatestPacketTimeMs() const { return _latestPacketTimeMs; }
    int64_t LatestNotRetransmittedPacketTimeMs() const { return _latestNotRetransmittedPacketTimeMs; }
    uint16_t GetNackCount() const { return _nackCount; }
    void SetCountedFrame(bool frameCounted) { _frameCounted = frameCounted; }
    bool GetCountedFrame() const { return _frameCounted; }
    void PrepareForDecode() {}

private:
    // When needed bytes reach the allocation, grows it once: to kBufferInitSizeBytes, else
    // to twice its size (doubled further for a payload larger than that step), at most to
    // kMaxJBFrameSizeBytes.
    void GrowFor(uint64_t needed);
    // Replaces the buffer and moves the packets' pointers along.
    void RebaseAfter(const uint8_t* old_base);

    int _receiver_id;
    VCMFrameBufferStateEnum _state;
    bool _frameCounted;
    VCMSessionInfo _sessionInfo;
    uint16_t _nackCount;
    int64_t _earliestPacketTimeMs;
    int64_t _latestPacketTimeMs;
    int64_t _latestNotRetransmittedPacketTimeMs;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_BUFFER_H_
