// The engine trace: one process-wide facility that every engine class logs through.
// A line is filtered by level and id, prefixed with level, time, module, id, process and
// thread, queued, and written by the writer thread "Trace" to the trace file and the
// installed callback.
//
//   Trace::Add(kTraceWarning, kTraceRtpRtcp, id, "lost %d packets", n);
//
// Ids are (engine id << 16) + channel id (0xFFFF for channel -1), or -1 for none.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "webrtc/common/common_types.h"

namespace webrtc {

class Clock;

// Destination bits of SetTraceDst.
const uint32_t kTraceDstFile = 1;
const uint32_t kTraceDstCallback = 2;

class Trace {
public:
    static const int kBoilerplateLength = 71;
    static const int kTimestampPosition = 13;
    static const int kTimestampLength = 12;

    // Takes a use; the first use creates the facility and starts its writer thread.
    static void CreateTrace();
    // Drops a use; the last one writes out what is queued, stops the thread and closes
    // the file.
    static void ReturnTrace();

    // Destination bit set: kTraceDstFile, kTraceDstCallback.  Starts at 0 (nowhere).
    static int32_t SetTraceDst(uint32_t trace_dst);
    // Level bit set of TraceLevel values; starts at kTraceDefault.
    static int32_t SetLevelFilter(uint32_t filter);
    static int32_t LevelFilter(uint32_t& filter);
    // -1 passes every id, another value only that id; values below -1 are ignored.
    static void SetIdFilter(int32_t id);
    // True when a line of this level and id would pass; callers ask before building
    // costly text.
    static bool TraceCheckFilter(TraceLevel level, int32_t id);

    // Closes the current file and, with a name, opens it: appended to and rotated to
    // "<name>.old" when add_file_counter is set, emptied and rewound otherwise.
    // 0; -1 when the file cannot be opened or there is no facility.
    static int32_t SetTraceFile(const char* file_name, bool add_file_counter = false);
    // Copies the current file name (at most 1024 bytes); -1 without facility or file.
    static int32_t TraceFile(char file_name[1024]);
    // The writer empties the file before its next line.  0, or -1 without a facility.
    static int32_t TruncateTraceFile();
    // Installs the line receiver (null removes it).  0, or -1 without a facility.
    static int32_t SetTraceCallback(TraceCallback* callback);

    // Queues one line; dropped when filtered out or when no facility exists.
    static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
        __attribute__((format(printf, 4, 5)));
    // A list of sequence numbers, 20 to a line, each followed by a space; the first line
    // starts with `head`. Every line goes through Add.
    static void AddNumbers(TraceLevel level, TraceModule module, int32_t id, const std::string& head,
                           const uint16_t* numbers, size_t count);

    // Time source of the line prefixes and the file header; null restores the system
    // clock.  The clock must outlive its use.
    static void SetTimeSource(Clock* clock);

protected:
    Trace() {}
    virtual ~Trace() {}

private:
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_H_
