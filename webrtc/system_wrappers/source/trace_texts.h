// Every fixed text of the engine trace lines and of the trace file header.  The widths
// are part of the file format that operators' tools read: a level label is 12
// characters, the time 29, module and id 25.
#ifndef WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_TEXTS_H_
#define WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_TEXTS_H_

#include "webrtc/common/common_types.h"

namespace webrtc {
namespace trace_texts {

struct LevelLabel {
    TraceLevel level;
    const char* label;
};

// Label of each level; any level not listed gets kBlankLevelLabel.
inline constexpr LevelLabel kLevelLabels[] = {
    {kTraceStateInfo, "STATEINFO ; "},  {kTraceWarning, "WARNING   ; "},  {kTraceError, "ERROR     ; "},
    {kTraceCritical, "CRITICAL  ; "},   {kTraceApiCall, "APICALL   ; "},  {kTraceModuleCall, "MODULECALL; "},
    {kTraceHealthInfo, "HEALTHINFO; "}, {kTraceMemory, "MEMORY    ; "},  {kTraceTimer, "TIMER     ; "},
    {kTraceStream, "STREAM    ; "},     {kTraceDebug, "DEBUG     ; "},  {kTraceInfo, "DEBUGINFO ; "},
};
inline constexpr char kBlankLevelLabel[] = "            ";

struct ModuleLabel {
    TraceModule module;
    const char* label;
};

// Label of each module (13 characters, colon included); any module not listed gets
// kBlankModuleAndId in place of label and id.
inline constexpr ModuleLabel kModuleLabels[] = {
    {kTraceVoice, "       VOICE:"},          {kTraceVideo, "       VIDEO:"},
    {kTraceUtility, "     UTILITY:"},        {kTraceRtpRtcp, "    RTP/RTCP:"},
    {kTraceTransport, "   TRANSPORT:"},      {kTraceSrtp, "        SRTP:"},
    {kTraceAudioCoding, "AUDIO CODING:"},    {kTraceAudioMixerServer, " AUDIO MIX/S:"},
    {kTraceAudioMixerClient, " AUDIO MIX/C:"}, {kTraceFile, "        FILE:"},
    {kTraceAudioProcessing, "  AUDIO PROC:"}, {kTraceVideoCoding, "VIDEO CODING:"},
    {kTraceVideoMixer, "   VIDEO MIX:"},     {kTraceAudioDevice, "AUDIO DEVICE:"},
    {kTraceVideoRenderer, "VIDEO RENDER:"},  {kTraceVideoCapture, "VIDEO CAPTUR:"},
    {kTraceVideoPreocessing, "  VIDEO PROC:"},
};
inline constexpr char kBlankModuleAndId[] = "                         ";

// Id without a channel (-1), and engine id with channel id.
inline constexpr char kNoIdFormat[] = "%11ld;";
inline constexpr char kIdFormat[] = "%5ld %5ld;";

// Month, day, hour, minute, second, millisecond, milliseconds since the previous line.
inline constexpr char kTimeFormat[] = "(%02u/%02u |%02u:%02u:%02u:%03u |%5lu) ";

inline constexpr char kProcessIdFormat[] = "%8u; ";
inline constexpr char kThreadIdFormat[] = "%8u; ";

// Queued as the last line of a full queue.
inline constexpr char kMissingMessages[] = "WARNING MISSING TRACE MESSAGES\n";

// Header of a new, emptied or rotated trace file, with an empty line after it.
inline constexpr char kDateLineFormat[] = "Local Date: %s";
inline constexpr char kBuildLineFormat[] = "Build info: %s";
// The library's build date and time (defined where the header line is written).
extern const char kBuildInfo[];

// Suffix of the rotated trace file.
inline constexpr char kOldFileFormat[] = "%s.old";

}  // namespace trace_texts
}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_TEXTS_H_
