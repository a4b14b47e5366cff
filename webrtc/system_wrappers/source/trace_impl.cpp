/*
 * Formats trace lines and passes them from any calling thread to one writer thread through two
 * fixed queues. Trace::Add filters by id and level, formats the caller's text and hands it to
 * AddImpl. AddImpl prefixes level, time, module, id, process and thread, stores the line in the
 * active queue under the array lock, and signals the writer. The writer's Process waits on that
 * event and calls WriteToFile, which swaps the active queue and sends the taken lines to the
 * callback and the file under the interface lock. The file is truncated, rotated or rewound as
 * rows accumulate, and Shutdown writes out whatever is left.
 */
#include "webrtc/system_wrappers/source/trace_impl.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "webrtc/system_wrappers/source/trace_posix.h"
#include "webrtc/system_wrappers/source/trace_texts.h"

namespace webrtc {
namespace {

// Process-wide settings: single words, read on every Add without a lock.
std::atomic<uint32_t> level_filter(kTraceDefault);
// -1 lets every id through; any other value lets only that id through.
std::atomic<int32_t> id_filter(-1);
// Bit set of destinations tested by WriteToFile; with 0, queued lines are still taken but go to
// neither sink.
std::atomic<uint32_t> trace_dst(0);

// A level passes when its bit is in the filter mask.
bool LevelPasses(TraceLevel level) { return (level_filter.load(std::memory_order_relaxed) & level) != 0; }

bool IdPasses(int32_t id) {
    const int32_t filter = id_filter.load(std::memory_order_relaxed);
    return filter == -1 || filter == id;
}

bool DstHas(uint32_t bit) { return (trace_dst.load(std::memory_order_relaxed) & bit) != 0; }

}  // namespace

// The static operations take it with kAddRefNoCreate, give up when none exists, and release it
// with ReturnTrace.
TraceImpl* TraceImpl::StaticInstance(CountOperation count_operation) {
    return GetStaticInstance<TraceImpl>(count_operation);
}

// The StartThread result is not checked; without a running writer, lines reach the sinks only
// through a direct WriteToFile or Shutdown.
TraceImpl* TraceImpl::CreateInstance() {
    TraceImpl* trace = new TracePosix();
    trace->StartThread();
    return trace;
}

TraceImpl::TraceImpl()
    : critsect_interface_(CriticalSectionWrapper::CreateCriticalSection()), callback_(0), row_count_text_(0),
      file_count_text_(0), trace_file_(FileWrapper::Create()), file_open_(false), thread_(0),
      event_(EventWrapper::Create()), truncate_trace_file_(false), shut_down_(false),
      critsect_array_(CriticalSectionWrapper::CreateCriticalSection()), active_queue_(0) {
    next_free_idx_[0] = 0;
    next_free_idx_[1] = 0;
    // One block of 2 × 8000 × 320 = 5,120,000 bytes; slot i of queue q starts at (q × 8000 + i) ×
    // 320, so queue 1 slot 2 starts at byte 2,560,640.
    message_storage_ = new char[2 * kTraceMaxQueue * kTraceMessageSlot];
    for (int q = 0; q < 2; ++q) {
        for (int i = 0; i < kTraceMaxQueue; ++i) {
            message_queue_[q][i] = message_storage_ + (q * kTraceMaxQueue + i) * kTraceMessageSlot;
            level_[q][i] = kTraceNone;
            length_[q][i] = 0;
        }
    }
}

TraceImpl::~TraceImpl() {
    // Shutdown runs first so the writer thread is joined before the event, file and queues it uses
    // are deleted.
    Shutdown();
    delete thread_;
    delete event_;
    delete trace_file_;
    delete[] message_storage_;
    delete critsect_array_;
    delete critsect_interface_;
}

bool TraceImpl::StartThread() {
    if (thread_) return false;
    // Run returns true from every pass, so the thread's loop ends only when its alive flag is
    // cleared.
    thread_ = ThreadWrapper::CreateThread(&TraceImpl::Run, this, kHighestPriority, "Trace");
    unsigned int id = 0;
    if (!thread_->Start(id)) {
        delete thread_;
        thread_ = 0;
        return false;
    }
    return true;
}

void TraceImpl::Shutdown() {
    // Repeat calls, from TracePosix's destructor and then this one, do nothing.
    if (shut_down_) return;
    shut_down_ = true;
    if (thread_) {
        // Clearing the alive flag before signalling makes the woken thread leave its loop after
        // the current pass, so Stop's join returns.
        thread_->SetNotAlive();
        event_->Set();
        thread_->Stop();
    }
    // Lines queued after the thread's last pass are written here rather than lost.
    WriteToFile();
    CriticalSectionScoped lock(critsect_interface_);
    trace_file_->Flush();
    trace_file_->CloseFile();
    file_open_ = false;
}

bool TraceImpl::Run(void* obj) { return static_cast<TraceImpl*>(obj)->Process(); }

bool TraceImpl::Process() {
    // Every AddImpl sets the event; with no sink, signalled lines stay queued until a sink appears
    // or the queue wraps.
    switch (event_->Wait(kTraceFlushIntervalMs)) {
    case kEventSignaled:
        if (HasSink()) WriteToFile();
        break;
    // A whole interval without a signal is the idle moment to flush buffered file output.
    case kEventTimeout: {
        CriticalSectionScoped lock(critsect_interface_);
        trace_file_->Flush();
        break;
    }
    case kEventError:
        break;
    }
    return true;
}

// Read without the interface lock, which is why both values are atomic.
bool TraceImpl::HasSink() const { return file_open_.load() || callback_.load() != 0; }

// add_file_counter both opens the file in append mode and turns on rotation to an old-file name; a
// null file_name only closes the current file.
int32_t TraceImpl::SetTraceFileImpl(const char* file_name, bool add_file_counter) {
    CriticalSectionScoped lock(critsect_interface_);
    trace_file_->Flush();
    trace_file_->CloseFile();
    file_open_ = false;
    if (file_name) {
        file_count_text_ = add_file_counter ? 1 : 0;
        if (trace_file_->OpenFile(file_name, add_file_counter) == -1) return -1;
        file_open_ = true;
    }
    // Rows are estimated from bytes: a 220,000-byte appended file counts as 2,000 rows; a closed
    // file reports -1 and counts as 0.
    const int64_t size = trace_file_->Size();
    row_count_text_ = size > 0 ? static_cast<uint32_t>(size / kTraceBytesPerRow) : 0;
    truncate_trace_file_ = false;
    return 0;
}

int32_t TraceImpl::TraceFileImpl(char file_name[FileWrapper::kMaxFileNameSize]) {
    CriticalSectionScoped lock(critsect_interface_);
    return trace_file_->FileName(file_name, FileWrapper::kMaxFileNameSize);
}

int32_t TraceImpl::SetTraceCallbackImpl(TraceCallback* callback) {
    CriticalSectionScoped lock(critsect_interface_);
    callback_ = callback;
    return 0;
}

void TraceImpl::TruncateTraceFileImpl() {
    CriticalSectionScoped lock(critsect_interface_);
    truncate_trace_file_ = true;
}

// Unknown levels get the blank label; the returned length leaves out the terminator, which the
// next part overwrites.
int32_t TraceImpl::AddLevel(char* sz_message, TraceLevel level) const {
    const char* label = trace_texts::kBlankLevelLabel;
    for (const trace_texts::LevelLabel& entry : trace_texts::kLevelLabels) {
        if (entry.level == level) {
            label = entry.label;
            break;
        }
    }
    const size_t length = strlen(label);
    memcpy(sz_message, label, length + 1);
    return static_cast<int32_t>(length);
}

// A known module gets its label then the id, split into high and low 16 bits, so 0x00030005 prints
// as 3 and 5; an unknown module gets the blank text and no id.
int32_t TraceImpl::AddModuleAndId(char* trace_message, TraceModule module, int32_t id) const {
    const char* label = 0;
    for (const trace_texts::ModuleLabel& entry : trace_texts::kModuleLabels) {
        if (entry.module == module) {
            label = entry.label;
            break;
        }
    }
    if (!label) {
        const size_t length = strlen(trace_texts::kBlankModuleAndId);
        memcpy(trace_message, trace_texts::kBlankModuleAndId, length + 1);
        return static_cast<int32_t>(length);
    }
    const size_t label_length = strlen(label);
    memcpy(trace_message, label, label_length);
    char* const id_text = trace_message + label_length;
    int written;
    if (id == -1) {
        written = sprintf(id_text, trace_texts::kNoIdFormat, static_cast<long>(id));
    } else {
        written = sprintf(id_text, trace_texts::kIdFormat, static_cast<long>(id >> 16), static_cast<long>(id & 0xFFFF));
    }
    return static_cast<int32_t>(label_length) + written;
}

void TraceImpl::AddImpl(TraceLevel level, TraceModule module, int32_t id, const char* msg) {
    char line[kTraceMessageSlot];
    size_t length;
    // External lines carry no prefix and are cut to 317 characters.
    if (module == kTraceExternalMOdule) {
        length = strnlen(msg, kTraceMaxExternalLength);
        memcpy(line, msg, length);
    } else {
        int32_t prefix = AddLevel(line, level);
        const int32_t time_length = AddTime(line + prefix, level);
        // A failed time lookup drops the line.
        if (time_length == -1) return;
        prefix += time_length;
        prefix += AddModuleAndId(line + prefix, module, id);
        prefix += sprintf(line + prefix, trace_texts::kProcessIdFormat, static_cast<unsigned>(getpid()));
        prefix += sprintf(line + prefix, trace_texts::kThreadIdFormat, ThreadWrapper::GetThreadId());
        // A prefix longer than the formatting buffer drops the line; otherwise the text fills what
        // is left of 318, so a 60-byte prefix leaves 258.
        if (prefix > kTraceMessageLength) return;
        const size_t room = prefix < kTraceMaxLineLength ? kTraceMaxLineLength - prefix : 0;
        const size_t text = strnlen(msg, room);
        memcpy(line + prefix, msg, text);
        length = prefix + text;
    }
    // The length handed on counts this terminator, so it is at most 319 and fits the 320-byte
    // slot.
    line[length] = '\0';
    AddMessageToList(line, static_cast<uint16_t>(length + 1), level);
    event_->Set();
}

void TraceImpl::AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level) {
    CriticalSectionScoped lock(critsect_array_);
    const uint8_t q = active_queue_;
    // A full queue with a sink is waiting for the writer to take it.
    if (next_free_idx_[q] >= kTraceMaxQueue) {
        if (HasSink()) return;  // the writer will drain it; this line is lost
        // Nobody drains this queue: keep its newest quarter and go on after it.
        const uint16_t keep = kTraceMaxQueue / 4;
        // With 8000 slots, keep is 2000 and from is 6000: slots 6000–7999 move to 0–1999 and the
        // new line goes to slot 2000.
        const uint16_t from = kTraceMaxQueue - keep;
        for (uint16_t i = 0; i < keep; ++i) {
            memcpy(message_queue_[q][i], message_queue_[q][from + i], kTraceMessageSlot);
            level_[q][i] = level_[q][from + i];
            length_[q][i] = length_[q][from + i];
        }
        next_free_idx_[q] = keep;
    }
    const uint16_t idx = next_free_idx_[q];
    memcpy(message_queue_[q][idx], trace_message, length);
    level_[q][idx] = level;
    length_[q][idx] = length;
    ++next_free_idx_[q];
    // Once slot 7998 is used the index is 7999, so the last slot gets the missing-messages warning
    // and the queue is full; later lines take the full-queue branch above.
    if (next_free_idx_[q] == kTraceMaxQueue - 1) {
        // Stored with a terminating byte after the newline so the callback can print it.
        const uint16_t warn = static_cast<uint16_t>(strlen(trace_texts::kMissingMessages));
        memcpy(message_queue_[q][kTraceMaxQueue - 1], trace_texts::kMissingMessages, warn + 1);
        level_[q][kTraceMaxQueue - 1] = kTraceWarning;
        // Unlike queued lines, this length leaves out the terminator, so WriteToFile's length − 1
        // writes the warning without its last character and then its own newline.
        length_[q][kTraceMaxQueue - 1] = warn;
        ++next_free_idx_[q];
    }
}

// Counts lines in the queue callers are filling, not the one being written out.
uint16_t TraceImpl::QueuedLines() {
    CriticalSectionScoped lock(critsect_array_);
    return next_free_idx_[active_queue_];
}

bool TraceImpl::QueuedLine(uint16_t index, char line[kTraceMessageSlot], uint16_t* length, TraceLevel* level) {
    CriticalSectionScoped lock(critsect_array_);
    const uint8_t q = active_queue_;
    // False for an index at or past the fill point; otherwise the whole slot is copied, terminator
    // included.
    if (index >= next_free_idx_[q]) return false;
    memcpy(line, message_queue_[q][index], kTraceMessageSlot);
    *length = length_[q][index];
    *level = level_[q][index];
    return true;
}

// Writes the date line, then the build line and a blank line, and counts three rows; a part that
// does not format is skipped but still counted.
bool TraceImpl::WriteHeader() {
    char message[kTraceMessageSlot];
    int32_t length = AddDateTimeInfo(message);
    if (length > 0) {
        message[length++] = '\n';
        trace_file_->Write(message, length);
    }
    length = AddBuildInfo(message);
    if (length > 0) {
        message[length++] = '\n';
        message[length++] = '\n';
        trace_file_->Write(message, length);
    }
    row_count_text_ += 3;
    return true;
}

bool TraceImpl::PrepareFileForLine() {
    char name[FileWrapper::kMaxFileNameSize];
    // Truncation reopens the same name in write mode, emptying it; if the name can't be read or
    // the reopen fails, file_open_ follows the file's state and the pass stops writing.
    if (truncate_trace_file_) {
        trace_file_->Flush();
        if (trace_file_->FileName(name, sizeof(name)) != 0 || trace_file_->OpenFile(name, false) != 0) {
            file_open_ = trace_file_->Open();
            return false;
        }
        row_count_text_ = 0;
        truncate_trace_file_ = false;
    } else if (row_count_text_ > kTraceMaxFileRows) {
        row_count_text_ = 0;
        trace_file_->Flush();
        if (file_count_text_) {
            if (trace_file_->FileName(name, sizeof(name)) != 0) return false;
            char old_name[FileWrapper::kMaxFileNameSize + 8];
            // snprintf keeps the result within this buffer, cutting it if the format adds more
            // than fits.
            snprintf(old_name, sizeof(old_name), trace_texts::kOldFileFormat, name);
            trace_file_->CloseFile();
            remove(old_name);
            rename(name, old_name);
            if (trace_file_->OpenFile(name, true) != 0) {
                file_open_ = false;
                return false;
            }
        } else {
            trace_file_->Rewind();
        }
    }
    // A count of 0 after truncation, rotation or rewind, or on a new file, puts the header first.
    if (row_count_text_ == 0) WriteHeader();
    return true;
}

void TraceImpl::WriteToFile() {
    uint16_t count;
    uint8_t q;
    {
        CriticalSectionScoped lock(critsect_array_);
        // Swapping queues under the array lock lets callers fill the other queue while this pass
        // writes, without holding that lock during file output.
        q = active_queue_;
        count = next_free_idx_[q];
        next_free_idx_[q] = 0;
        active_queue_ = 1 - q;
    }
    if (count == 0) return;

    CriticalSectionScoped lock(critsect_interface_);
    // Read once, so every line of this pass goes to the same callback.
    TraceCallback* const callback = callback_.load();
    for (uint16_t i = 0; i < count; ++i) {
        const char* const line = message_queue_[q][i];
        const uint16_t length = length_[q][i];
        if (callback && DstHas(kTraceDstCallback)) callback->Print(level_[q][i], line, length);
        if (trace_file_->Open() && DstHas(kTraceDstFile)) {
            // A false return ends the pass; the remaining taken lines go to neither sink, since
            // their queue's index is already reset.
            if (!PrepareFileForLine()) return;
            // The line's terminating byte becomes its newline.
            trace_file_->Write(line, length - 1);
            trace_file_->Write("\n", 1);
            ++row_count_text_;
        }
    }
}

// ---- the static operations ----

void Trace::CreateTrace() { TraceImpl::StaticInstance(kAddRef); }

void Trace::ReturnTrace() { TraceImpl::StaticInstance(kRelease); }

int32_t Trace::SetTraceDst(uint32_t dst) {
    trace_dst = dst;
    return 0;
}

int32_t Trace::SetLevelFilter(uint32_t filter) {
    level_filter = filter;
    return 0;
}

int32_t Trace::LevelFilter(uint32_t& filter) {
    filter = level_filter;
    return 0;
}

void Trace::SetIdFilter(int32_t id) {
    // Values below -1 are ignored and the current filter kept.
    if (id >= -1) id_filter = id;
}

bool Trace::TraceCheckFilter(TraceLevel level, int32_t id) { return LevelPasses(level) && IdPasses(id); }

int32_t Trace::SetTraceFile(const char* file_name, bool add_file_counter) {
    // Acts only on an existing facility: -1 when none has been created; the reference taken here
    // is released before returning.
    TraceImpl* trace = TraceImpl::StaticInstance(kAddRefNoCreate);
    if (!trace) return -1;
    const int32_t result = trace->SetTraceFileImpl(file_name, add_file_counter);
    ReturnTrace();
    return result;
}

int32_t Trace::TraceFile(char file_name[FileWrapper::kMaxFileNameSize]) {
    TraceImpl* trace = TraceImpl::StaticInstance(kAddRefNoCreate);
    if (!trace) return -1;
    const int32_t result = trace->TraceFileImpl(file_name);
    ReturnTrace();
    return result;
}

int32_t Trace::TruncateTraceFile() {
    TraceImpl* trace = TraceImpl::StaticInstance(kAddRefNoCreate);
    if (!trace) return -1;
    trace->TruncateTraceFileImpl();
    ReturnTrace();
    return 0;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
    TraceImpl* trace = TraceImpl::StaticInstance(kAddRefNoCreate);
    if (!trace) return -1;
    const int32_t result = trace->SetTraceCallbackImpl(callback);
    ReturnTrace();
    return result;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
    // Both filters run before any reference or formatting; kTraceAll skips this level check but is
    // formatted only when the mask shares a bit with it.
    if (!IdPasses(id)) return;
    if (level != kTraceAll && !LevelPasses(level)) return;
    TraceImpl* trace = TraceImpl::StaticInstance(kAddRefNoCreate);
    if (!trace) return;
    if (LevelPasses(level)) {
        char message[kTraceMessageLength];
        va_list args;
        va_start(args, msg);
        // The text is cut to 318 characters plus the terminator.
        vsnprintf(message, sizeof(message), msg, args);
        va_end(args);
        trace->AddImpl(level, module, id, message);
    }
    ReturnTrace();
}

void Trace::AddNumbers(TraceLevel level, TraceModule module, int32_t id, const std::string& head,
                       const uint16_t* numbers, size_t count) {
    const size_t kNumbersPerLine = 20;
    std::string line = head;
    for (size_t i = 0; i < count; ++i) {
        line += std::to_string(numbers[i]) + " ";
        // With 45 numbers, lines of 20 (after the head), 20 and 5 are added; the head appears only
        // on the first line, and with no numbers a non-empty head is added alone.
        if ((i + 1) % kNumbersPerLine == 0) {
            Add(level, module, id, "%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) Add(level, module, id, "%s", line.c_str());
}

}  // namespace webrtc
