// Text file for the engine trace: open by name (emptying or appending), write, flush,
// rewind, close.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_FILE_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_FILE_WRAPPER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

class FileWrapper {
public:
    // Longest file name kept, terminating byte included.
    static const size_t kMaxFileNameSize = 1024;

    // A closed file object owned by the caller.
    static FileWrapper* Create();

    virtual ~FileWrapper() {}

    // Opens file_name for writing: appended to when append is set, emptied otherwise.
    // A file already open is closed first.  0, or -1 (name too long, open failed).
    virtual int OpenFile(const char* file_name, bool append) = 0;
    // Copies the name of the open file into file_name (at most size bytes, terminated).
    // 0, or -1 when no file is open or the name does not fit.
    virtual int FileName(char* file_name, size_t size) const = 0;
    virtual bool Open() const = 0;
    // Writes len bytes; true when all were written.
    virtual bool Write(const void* buf, size_t len) = 0;
    virtual int Flush() = 0;
    // Moves the write position to the start of the file.
    virtual int Rewind() = 0;
    // Size of the open file in bytes (buffered writes included); -1 when none is open.
    virtual int64_t Size() = 0;
    virtual int CloseFile() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_FILE_WRAPPER_H_
