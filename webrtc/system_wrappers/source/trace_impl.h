// The trace facility behind the static Trace operations: two line queues that callers
// fill and the writer thread drains in turn, the trace file and the callback.
#ifndef WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_IMPL_H_
#define WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_IMPL_H_

#include <stdint.h>

#include <atomic>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/file_wrapper.h"
#include "webrtc/system_wrappers/interface/static_instance.h"
#include "webrtc/system_wrappers/interface/thread_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

// Lines each queue holds.
const uint16_t kTraceMaxQueue = 8000;
// Bytes of one queued line, terminating byte included.
const int kTraceMessageSlot = 320;
// Buffer the caller's text is formatted into.
const int kTraceMessageLength = 319;
// Longest queued line without its terminating byte.
const int kTraceMaxLineLength = 318;
// Longest line of the external module.
const int kTraceMaxExternalLength = 317;
// Rows a trace file takes before it is rotated (or rewound).
const uint32_t kTraceMaxFileRows = 1000000;
// Bytes per row assumed when a file is opened that already holds lines.
const uint32_t kTraceBytesPerRow = 110;
// The writer flushes the file after this long without a line.
const unsigned long kTraceFlushIntervalMs = 1000;

class TraceImpl : public Trace {
public:
    ~TraceImpl() override;

    // The process-wide facility (see GetStaticInstance); created as a TracePosix whose
    // writer thread is running.
    static TraceImpl* StaticInstance(CountOperation count_operation);
    static TraceImpl* CreateInstance();

    int32_t SetTraceFileImpl(const char* file_name, bool add_file_counter);
    int32_t TraceFileImpl(char file_name[FileWrapper::kMaxFileNameSize]);
    int32_t SetTraceCallbackImpl(TraceCallback* callback);
    void TruncateTraceFileImpl();

    // Builds the line (prefix and message, or the message alone for the external module)
    // and queues it; msg is the already formatted text.
    void AddImpl(TraceLevel level, TraceModule module, int32_t id, const char* msg);

    // One write-out: takes the active queue and writes its lines to the callback and the
    // file.  The writer thread runs it when woken; tests run it on a facility without
    // a thread.
    void WriteToFile();

    // Lines in the queue that callers fill now, and a copy of one of them.
    uint16_t QueuedLines();
    bool QueuedLine(uint16_t index, char line[kTraceMessageSlot], uint16_t* length, TraceLevel* level);

    // Starts the writer thread "Trace".
    bool StartThread();
    // Stops the writer thread, writes out what is still queued, flushes and closes the
    // file.  Idempotent; every final destructor calls it before its own part goes away.
    void Shutdown();

protected:
    TraceImpl();

    virtual int32_t AddTime(char* trace_message, TraceLevel level) = 0;
    virtual int32_t AddBuildInfo(char* trace_message) const = 0;
    virtual int32_t AddDateTimeInfo(char* trace_message) const = 0;

private:
    static bool Run(void* obj);
    bool Process();

    int32_t AddLevel(char* sz_message, TraceLevel level) const;
    int32_t AddModuleAndId(char* trace_message, TraceModule module, int32_t id) const;
    void AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level);
    bool HasSink() const;
    // Prepares the file for the next line: truncation, rotation, header.  False when the
    // file could not be reopened (nothing more is written this pass).
    bool PrepareFileForLine();
    bool WriteHeader();

    CriticalSectionWrapper* const critsect_interface_;
    std::atomic<TraceCallback*> callback_;
    uint32_t row_count_text_;
    uint32_t file_count_text_;
    FileWrapper* const trace_file_;
    // Mirrors trace_file_->Open() for callers that decide without the interface lock.
    std::atomic<bool> file_open_;
    ThreadWrapper* thread_;
    EventWrapper* const event_;
    bool truncate_trace_file_;
    bool shut_down_;

    CriticalSectionWrapper* const critsect_array_;
    uint16_t next_free_idx_[2];
    TraceLevel level_[2][kTraceMaxQueue];
    uint16_t length_[2][kTraceMaxQueue];
    char* message_queue_[2][kTraceMaxQueue];
    char* message_storage_;  // one block behind all queue slots
    uint8_t active_queue_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_IMPL_H_
