/*
 * Makes and loads test media for the demo. MakeClip runs ffmpeg once to encode a noisy test
 * pattern into a raw H.264 file. ReadClip reads such an Annex B file back and groups its NAL units
 * into access units. OpusTone encodes a sine tone into Opus packets in memory. The functions share
 * no state; ReadClip gets units only once MakeClip has written the file, and on a missing file it
 * returns an empty list.
 */
#include "apps/demo/media_source.h"

#include <fcntl.h>
#include <math.h>
#include <opus/opus.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace demo {

std::string MakeClip(const std::string& path, int seconds, int bitrate) {
    struct stat st {};
    // An existing non-empty file counts as made, so later runs reuse it; an empty leftover file is
    // made again.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return "";
    // With no slash, find_last_of gives npos and substr returns the whole path, which the check
    // below treats as having no directory.
    const std::string dir = path.substr(0, path.find_last_of('/'));
    if (!dir.empty() && dir != path) {
        // Creates each ancestor in turn, e.g. for "a/b/c.h264" mkdir("a") then mkdir("a/b");
        // starting at 1 skips the empty prefix of an absolute path, and errors such as an existing
        // directory are ignored.
        for (size_t i = 1; i <= dir.size(); ++i) {
            if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
        }
    }
    // Written beside the target and renamed, so that a run stopped half way leaves no clip.
    // Its own name per process: two runs may make the clip at once.
    const std::string tmp = path + ".part" + std::to_string(getpid()) + ".h264";
    const std::string rate = std::to_string(bitrate);
    // The rate-control buffer holds half a second of bits: 2000000 bit/s gives 1000000.
    const std::string buf = std::to_string(bitrate / 2);
    // Noise keeps the picture hard enough to code that the encoder reaches the bitrate.
    const std::string src =
        "testsrc=size=1280x720:rate=30:duration=" + std::to_string(seconds) + ",noise=alls=12:allf=t+u";
    // -g 60 at 30 fps gives a key frame every 2 s, and -bf 0 keeps B-frames out. aud=1 puts an
    // access-unit delimiter before each frame, which is where ReadClip splits. repeat-headers=1
    // repeats the parameter sets with each key frame.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", src, "-c:v", "libx264", "-preset", "veryfast",
                                     "-tune", "zerolatency", "-profile:v", "high", "-pix_fmt", "yuv420p",
                                     "-b:v", rate, "-maxrate", rate, "-bufsize", buf, "-g", "60", "-bf", "0",
                                     "-x264-params", "aud=1:repeat-headers=1", "-f", "h264", tmp};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ffmpeg reads its stdin from /dev/null, so it never waits on the parent's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for ffmpeg; a nonzero result means the process could not be
    // started at all.
    const int err = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return "cannot run ffmpeg (scripts/setup.sh installs it)";
    int status = 0;
    // A signal, a nonzero exit or a failed waitpid all count as failure, and the partial output is
    // deleted.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        unlink(tmp.c_str());
        return "ffmpeg could not make the clip (its libx264 encoder is needed)";
    }
    // rename swaps the finished file in one step, so the target is either absent or complete.
    if (rename(tmp.c_str(), path.c_str()) != 0) return "cannot write " + path;
    return "";
}

namespace {

// Offsets of the NAL units (just past each start code) and their ends.
struct Nal {
    size_t start;  // first byte of the start code
    size_t body;   // NAL header
    size_t end;
};

// Scans for 00 00 01 start codes and counts a zero byte just before one as part of a four-byte
// code. Each NAL runs from its header to the first byte of the next code, or to the buffer's end.
// Example: 00 00 00 01 67 AA 00 00 01 68 BB gives {0,4,6} and {6,9,11}. Bytes before the first
// code belong to no NAL.
std::vector<Nal> SplitNals(const std::vector<uint8_t>& b) {
    std::vector<Nal> out;
    size_t i = 0;
    auto find = [&b](size_t from, size_t* code) {
        for (size_t k = from; k + 3 <= b.size(); ++k) {
            if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1) {
                *code = (k > 0 && b[k - 1] == 0) ? k - 1 : k;
                return k + 3;
            }
        }
        *code = b.size();
        // With no further start code, the current NAL reaches the end of the buffer and the
        // caller's loop stops.
        return b.size();
    };
    size_t code = 0;
    size_t body = find(i, &code);
    while (body < b.size()) {
        size_t next_code = 0;
        size_t next = find(body, &next_code);
        out.push_back({code, body, next_code});
        code = next_code;
        body = next;
    }
    return out;
}

}  // namespace

// Collects NALs into the current unit until a new frame begins. A unit is kept only if it holds a
// slice, so parameter sets and SEI that come before a frame's slices travel with that frame.
std::vector<AccessUnit> ReadClip(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<AccessUnit> out;
    AccessUnit cur;
    bool has_slice = false;
    auto flush = [&] {
        if (has_slice) out.push_back(std::move(cur));
        cur = AccessUnit{};
        has_slice = false;
    };
    for (const Nal& n : SplitNals(b)) {
        // Two start codes back to back, or a code at the very end, give a NAL with no header byte
        // to read.
        if (n.body >= n.end) continue;
        // The low five bits are nal_unit_type: 1 is a non-IDR slice, 5 an IDR slice, 6 SEI, 7 SPS,
        // 8 PPS and 9 an access-unit delimiter.
        const int type = b[n.body] & 0x1f;
        const bool slice = type == 1 || type == 5;
        // A delimiter, a parameter set or SEI after a slice, or a slice whose first
        // macroblock is 0 (first_mb_in_slice coded as the single bit "1") starts a frame.
        const bool first_mb = slice && n.body + 1 < n.end && (b[n.body + 1] & 0x80);
        if (type == 9 || (has_slice && (type == 6 || type == 7 || type == 8 || first_mb))) flush();
        if (type == 9) continue;
        // Each NAL keeps its own start code, so every unit's bytes form Annex B data by
        // themselves.
        cur.bytes.insert(cur.bytes.end(), b.begin() + long(n.start), b.begin() + long(n.end));
        // A unit is a key frame when any of its slices is IDR.
        if (type == 5) cur.key = true;
        has_slice = has_slice || slice;
    }
    // The last frame has no delimiter after it, so it is flushed here.
    flush();
    return out;
}

// Fills each 20 ms frame with a 440 Hz sine of amplitude 8000, the same on both channels. The
// sample counter n carries across frames, so the wave has no jump at frame edges. It stops early,
// returning fewer than count packets, if an encode returns an error or an empty packet.
std::vector<std::vector<uint8_t>> OpusTone(int count, int bitrate) {
    std::vector<std::vector<uint8_t>> out;
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    if (!enc || err != OPUS_OK) return out;
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    const int samples = 960;  // 20 ms
    std::vector<opus_int16> pcm(samples * 2);
    uint8_t packet[1500];
    long n = 0;
    for (int f = 0; f < count; ++f) {
        for (int s = 0; s < samples; ++s, ++n) {
            const auto v = static_cast<opus_int16>(8000 * sin(2 * M_PI * 440.0 * double(n) / 48000.0));
            // Interleaved stereo: the left sample goes at the even index and the right at the
            // following odd index.
            pcm[2 * s] = pcm[2 * s + 1] = v;
        }
        const int len = opus_encode(enc, pcm.data(), samples, packet, sizeof packet);
        if (len <= 0) break;
        out.emplace_back(packet, packet + len);
    }
    opus_encoder_destroy(enc);
    return out;
}

}  // namespace demo
