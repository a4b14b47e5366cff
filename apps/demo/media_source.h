// The media the main job sends: H.264 access units of a clip made once with ffmpeg
// (testsrc through libx264), and Opus packets encoded with libopus from a tone.
#ifndef APPS_DEMO_MEDIA_SOURCE_H
#define APPS_DEMO_MEDIA_SOURCE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace demo {

struct AccessUnit {
    std::vector<uint8_t> bytes;  // Annex B: start codes and NAL units
    bool key = false;
};

// Makes the clip at `path` with ffmpeg unless it is there: 1280x720 test pattern with
// noise, 30 fps, about
// `bitrate` bit/s, `seconds` long, a key frame every 2 s, no B-frames. An empty string
// on success, else why not.
std::string MakeClip(const std::string& path, int seconds = 4, int bitrate = 2000000);

// The access units of an Annex B file, split at access-unit delimiters (which are left
// out) or, without delimiters, before every parameter set or slice that starts a frame.
std::vector<AccessUnit> ReadClip(const std::string& path);

// `count` Opus packets of 20 ms at 48 kHz, stereo, from a 440 Hz tone; empty when the
// encoder cannot be made.
std::vector<std::vector<uint8_t>> OpusTone(int count, int bitrate = 32000);

}  // namespace demo

#endif
