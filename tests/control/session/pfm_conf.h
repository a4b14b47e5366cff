// Conference records for the performance-rule tests, built from the fields the rules read.
#ifndef TESTS_CONTROL_SESSION_PFM_CONF_H
#define TESTS_CONTROL_SESSION_PFM_CONF_H

#include <memory>

#include "control/model/mcu_records.h"

namespace pfmtest {

constexpr u8 H264 = 106;
constexpr u8 MP4 = 97;
constexpr u8 G729 = 18;
constexpr u8 MP3 = 4;

// The defaults describe a 1024 H264 conference with MP3 audio and every mixing, VMP, adapter and
// polling field at 0. Tests change only what a row needs.
struct ConfFields {
    u16 wBr = 1024;
    u8 byVideo = H264;
    u8 byRes = 3;
    u8 byAudio = MP3;
    u8 byMixMode = 0;
    u8 byVmpMode = 0;
    u8 byVmpStyle = 0;
    u8 byBas = 0;
    u8 byAutoAdapt = 0;
    u8 byHdCaps = 0;
    bool bHighProfile = false;
    u8 byBatchPoll = 0;
    u8 byTvWallVmp = 0;
};

// Writes each field at a fixed byte offset of a fresh TConfInfo, so these offsets must follow that
// record's layout; unwritten bytes keep what the constructor put there. The bit rate goes high
// byte first, so 1024 becomes 0x04 then 0x00, and high profile sets only bit 0x80 of its byte.
inline std::unique_ptr<TConfInfo> MakeConf(const ConfFields& f) {
    auto conf = std::make_unique<TConfInfo>();
    u8* p = reinterpret_cast<u8*>(conf.get());
    p[25] = static_cast<u8>(f.wBr >> 8);
    p[26] = static_cast<u8>(f.wBr);
    p[47] = f.bHighProfile ? 0x80 : 0;
    p[48] = 0;
    p[49] = f.byVideo;
    p[50] = f.byRes;
    p[52] = f.byAudio;
    p[476] = f.byHdCaps;
    p[517] = f.byBas;
    p[632] = f.byMixMode;
    p[704] = f.byVmpStyle;
    p[706] = f.byVmpMode;
    p[708] = f.byBatchPoll;
    p[874] = f.byTvWallVmp;
    p[1068] = f.byAutoAdapt;
    return conf;
}

}  // namespace pfmtest

#endif
