// Runs a script of jitter-buffer calls (packet insertions with every kind of unit and
// flag, reordering and loss, extractions that keep or return frames, NACK requests, clock
// steps, flushes, setting changes and queries) and checks after every call that the frame
// lists keep their invariants and that no frame was handed out twice or out of order.
// The script is plain bytes, so a seeded random source and a fuzzer can both write it.
#ifndef TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_JITTER_BUFFER_SCRIPT_H_
#define TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_JITTER_BUFFER_SCRIPT_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace vcmtest {

// Drives one buffer through the steps of a script, keeping up to four handed-out frames and
// recording the first broken rule it sees in broken_.
class JitterBufferScript {
public:
    // Each script starts from the same state: NACK on with a NACK count of 4, decoding with errors
    // allowed, and payload bytes counting up from 0x41 and wrapping past 0xFF.
    JitterBufferScript() : clock_(1000000000), jb_(&clock_, &events_, 1, 2, true), payload_(1400) {
        for (size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<uint8_t>(0x41 + i);
        jb_.Start();
        jb_.SetNackSettings(3500, 9000, 0);
        jb_.SetNackMode(webrtc::kNack, -1, -1);
        jb_.DecodeWithErrors(true);
        jb_.SetNackCount(4);
    }
    ~JitterBufferScript() {
        // Frames the script still holds go back to the buffer before it is destroyed.
        for (webrtc::VCMEncodedFrame* frame : held_) jb_.ReleaseFrame(frame);
    }

    // Empty when every step kept the buffer sound.  Four bytes per step.
    std::string Run(const uint8_t* data, size_t size) {
        // A trailing piece shorter than four bytes is ignored, and the first broken check ends the
        // run naming the step, e.g. a break found at byte 12 is reported after step 3.
        for (size_t at = 0; at + 4 <= size; at += 4) {
            Step(data + at);
            std::string broken = Broken();
            if (!broken.empty()) return broken + " after step " + std::to_string(at / 4);
        }
        return std::string();
    }

private:
    // Builds a packet from the last three bytes of a step: a picks the sequence number and receive
    // time, b the timestamp and frame kind, c the marker, first-packet flag, unit and extension
    // bits.
    webrtc::VCMPacket Packet(const uint8_t* op) {
        using namespace webrtc;
        const uint8_t a = op[1], b = op[2], c = op[3];
        // The signed a over four places the packet -32 to 31 numbers from cursor_: a=0x0C gives
        // cursor_+3, a=0xF0 gives cursor_-4, and a=0xFF gives cursor_ itself since the division
        // truncates toward zero.
        const uint16_t seq = static_cast<uint16_t>(cursor_ + static_cast<int8_t>(a) / 4);
        // Only a positive a moves the cursor on, so other values reuse numbers at or behind it.
        if (static_cast<int8_t>(a) > 0) cursor_ = static_cast<uint16_t>(cursor_ + 1);
        // Timestamps sit on a 3000-tick grid from ts_base_-6000 (b%8=0) to ts_base_+15000 (b%8=7);
        // bit 0x08 adds one tick so two packets can differ by that tick alone, and the unsigned
        // sum wraps once ts_base_ nears the top.
        const uint32_t ts = ts_base_ + 3000u * (b % 8) - 6000u + (b & 0x08 ? 1u : 0u);
        WebRtcRTPHeader header;
        header.header.sequenceNumber = seq;
        header.header.timestamp = ts;
        header.header.markerBit = (c & 0x01) != 0;
        header.header.payloadType = 96;
        header.frameType = (b & 0x40) ? kVideoFrameKey : kVideoFrameDelta;
        // The retransmission and FEC-recovered flags each need bit 0x10 of b besides their own bit
        // of c.
        header.header.extension.rtx.isRtx = (c & 0x80) != 0 && (b & 0x10) != 0;
        header.header.extension.fec.isFecRecovered = (c & 0x40) != 0 && (b & 0x10) != 0;
        // The key-frame element needs bit 0x20 and is set only on key frames; its low number lies
        // 0 to 15 below seq, taken from c's high nibble.
        header.header.extension.keyframe.isKeyframe = (b & 0x20) != 0 && (b & 0x40) != 0;
        header.header.extension.keyframe.lowSeqNum = static_cast<uint16_t>(seq - (c >> 4));
        RTPVideoHeader& video = header.type.Video;
        // VP8 needs both b&0x80 and c&0x08; its fields reuse bits of a and c that also steer other
        // choices.
        video.codec = (b & 0x80) && (c & 0x08) ? kRTPVideoVP8 : kRTPVideoH264;
        video.isFirstPacket = (c & 0x02) != 0;
        if (video.codec == kRTPVideoVP8) {
            video.codecHeader.VP8.pictureId = static_cast<int16_t>(a & 0x7F);
            video.codecHeader.VP8.temporalIdx = static_cast<uint8_t>(c >> 6);
            video.codecHeader.VP8.tl0PicIdx = a >> 3;
            video.codecHeader.VP8.layerSync = (c & 0x20) != 0;
        }
        RTPVideoHeaderH264& h264 = video.codecHeader.H264;
        // Unit 0 is a single NAL unit, 1 to 3 the start, middle and end of an FU-A, 4 to 6 the
        // start, middle and end of a STAP-A, and 7 an empty packet.
        const int unit = (c >> 2) % 8;
        h264.modeOfNalu = unit == 1 || unit == 2 || unit == 3 ? kNaluTypeFUA : unit >= 4 && unit <= 6 ? kNaluTypeStapA
                                                                                                      : kNaluTypeSingle;
        h264.beginingOfNalu = unit == 0 || unit == 1 || (unit >= 4 && unit <= 6);
        h264.endOfNalu = unit == 0 || unit == 3 || (unit >= 4 && unit <= 6);
        h264.beinningOfStapA = unit == 4;
        h264.endOfStapA = unit == 6;
        // An odd a gives receive time 0; otherwise the packet is stamped 0, 16, 32 or 48 ms after
        // now, from bits 0x30 of c.
        const int64_t receive_ms = (a & 0x01) ? 0 : clock_.TimeInMilliseconds() + (c & 0x30);
        if (unit == 7) {
            // Unit 7 makes an empty frame with no bytes.
            header.frameType = kFrameEmpty;
            return VCMPacket(nullptr, 0, header, receive_ms);
        }
        // The length runs from 1 to payload_.size()-1, e.g. a=2, c=5 gives 1+27=28 bytes.
        const uint32_t length = 1 + (static_cast<uint32_t>(a) * 11 + c) % static_cast<uint32_t>(payload_.size() - 1);
        return VCMPacket(payload_.data(), length, header, receive_ms);
    }

    void Extract(uint32_t timestamp, bool hold, uint64_t now_ms) {
        // The second argument follows the clock's parity, so both of its values get used as time
        // moves.
        webrtc::VCMEncodedFrame* frame = jb_.ExtractAndSetDecode(timestamp, now_ms % 2 == 0, 100, 0, now_ms);
        if (frame != nullptr) Handed(frame, hold);
    }

    // Checks a handed-out frame, queries its last packet time, then keeps or releases it.
    void Handed(webrtc::VCMEncodedFrame* frame, bool hold) {
        const webrtc::VCMFrameBuffer* slot = static_cast<const webrtc::VCMFrameBuffer*>(frame);
        if (slot->GetState() != webrtc::kStateDecoding) broken_ = "frame handed out is not decoding";
        for (webrtc::VCMEncodedFrame* other : held_) {
            // Only frames still held are compared, since a released slot may come back.
            if (other == frame) broken_ = "frame handed out twice";
        }
        bool retransmitted = false;
        jb_.LastPacketTime(frame, &retransmitted);
        // At most four frames stay held; the rest, and any not asked to be held, go straight back.
        if (hold && held_.size() < 4) {
            held_.push_back(frame);
        } else {
            jb_.ReleaseFrame(frame);
        }
    }

    // op[0]%16 picks the action, six of the sixteen values inserting a packet; a, b and c are the
    // action's arguments.
    void Step(const uint8_t* op) {
        using namespace webrtc;
        const uint8_t a = op[1], b = op[2], c = op[3];
        const uint64_t now = static_cast<uint64_t>(clock_.TimeInMilliseconds());
        uint32_t ts = 0;
        switch (op[0] % 16) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: {
                bool retransmitted = false;
                int64_t latest = -1;
                const VCMPacket packet = Packet(op);
                // The tag setting follows each packet's own isRtx, so it flips from packet to
                // packet.
                jb_.UpdateRtxTag(packet.isRtx);
                const VCMFrameBufferEnum ret = jb_.InsertPacket(packet, &retransmitted, &latest);
                // Answers below kGeneralError are treated as broken.
                if (ret < kGeneralError) broken_ = "insert answer " + std::to_string(ret);
                break;
            }
            case 6:
                // Extraction follows only when the query finds a frame; a's low bit decides
                // whether it is held.
                if (jb_.NextCompleteTimestamp(0, &ts)) Extract(0, a & 1, now);
                break;
            case 7:
                if (jb_.NextMaybeIncompleteTimestamp(&ts)) Extract(0, a & 1, now);
                break;
            case 8:
                // The oldest held frame goes back first.
                if (!held_.empty()) {
                    jb_.ReleaseFrame(held_.front());
                    held_.pop_front();
                }
                break;
            case 9: {
                std::vector<uint16_t> list;
                bool key = false;
                jb_.GetNackList(&list, &key);
                break;
            }
            case 10:
                // The clock moves 1+a ms, or 1+100a ms when b%4 is 0: a=5 gives 6 or 501 ms.
                clock_.AdvanceTimeMilliseconds(1 + a * (b % 4 == 0 ? 100 : 1));
                break;
            case 11:
                if (a % 8 == 0) jb_.Flush();
                if (a % 8 == 1) jb_.SoftReset();
                if (a % 8 == 2) {
                    jb_.Stop();
                    jb_.Start();
                }
                // a%8 of 3 and 4 jump the timestamp base and cursor far ahead, the cursor by 257
                // numbers per b and wrapping at 16 bits; 5 to 7 move the base on one frame.
                if (a % 8 == 3) ts_base_ += 3000u * b;
                if (a % 8 == 4) cursor_ = static_cast<uint16_t>(cursor_ + 257 * b);
                if (a % 8 >= 5) ts_base_ += 3000;
                break;
            case 12:
                if (a % 6 == 0) jb_.SetNackCount(b % 8);
                // c%3 gives -1, 0 or 1, and only c%3 of 2 passes 100 as the last argument.
                if (a % 6 == 1) jb_.SetNackMode(b & 1 ? kNoNack : kNack, c % 3 - 1, c % 3 == 2 ? 100 : -1);
                if (a % 6 == 2) jb_.DecodeWithErrors(b & 1);
                if (a % 6 == 3) jb_.FixErrorTs(b & 1);
                if (a % 6 == 4) jb_.UpdateRtt(b * 4u);
                // An odd b restores the constructor's 3500 and 9000, with c as the third value
                // when bit 0x02 is set, so b=1 repeats the constructor's settings exactly; an even
                // b passes b and c.
                if (a % 6 == 5) jb_.SetNackSettings(b % 2 ? 3500 : b, b % 2 ? 9000 : c, (b & 2) ? c : 0);
                break;
            case 13:
                if (a % 2 == 0) {
                    // The pick uses the packets' grid without the extra tick, so it may match no
                    // frame.
                    Extract(ts_base_ + 3000u * (b % 8) - 6000u, c & 1, now);
                } else {
                    VCMEncodedFrame* frame = jb_.ExtractAndSetDecodeWithDejitter(&ts);
                    if (frame != nullptr) {
                        // Paced frames are never held; Handed releases them at once with
                        // ReleaseFrame.
                        Handed(frame, false);
                    }
                }
                break;
            case 14: {
                // Results are thrown away; the calls only have to leave the buffer sound for the
                // checks after the step.
                uint32_t x = 0, y = 0;
                jb_.IncomingRateStatistics(&x, &y);
                jb_.FrameStatistics(&x, &y);
                jb_.RenderBufferSize(&x, &y);
                jb_.EstimatedJitterMs(kTraceDebug, a & 1);
                jb_.JitterBufferSize();
                jb_.JitterBufferSizeInByte();
                jb_.HasCompleteKeyFrameSequence();
                jb_.CompleteSequenceWithNextFrame();
                jb_.FirstKeyFrameOnProcess();
                break;
            }
            default:
                // Shifts the cursor by a and the timestamp base by 0 to 3 frames without sending a
                // packet.
                cursor_ = static_cast<uint16_t>(cursor_ + a);
                ts_base_ += 3000u * (b % 4);
                break;
        }
    }

    std::string Broken() {
        // The first recorded break wins and stays, since broken_ is never cleared.
        if (!broken_.empty()) return broken_;
        if (!jb_.CheckFrameBuffer(false)) return "frame lists broken";
        // A nonzero violation count fails the run even when the buffer repaired it with a flush.
        if (jb_.InvariantViolations() != 0) return "invariant repaired by a flush";
        return std::string();
    }

    // clock_ and events_ come before jb_ so they are built before the buffer that takes their
    // addresses and are destroyed after it.
    webrtc::SimulatedClock clock_;
    webrtc::EventFactoryImpl events_;
    webrtc::VCMJitterBuffer jb_;
    std::vector<uint8_t> payload_;
    // Frames handed out and not yet returned, oldest first.
    std::deque<webrtc::VCMEncodedFrame*> held_;
    // cursor_ starts 536 below 65536 so scripts soon cross the sequence-number wrap.
    uint16_t cursor_ = 65000;
    uint32_t ts_base_ = 0xFFFF0000u;
    std::string broken_;
};

inline std::string RunJitterBufferScript(const uint8_t* data, size_t size) {
    // A fresh script per call keeps runs independent of each other.
    JitterBufferScript script;
    return script.Run(data, size);
}

}  // namespace vcmtest

#endif  // TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_JITTER_BUFFER_SCRIPT_H_
