// Trace file on stdio.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "props/zsafe_file.h"
#include "webrtc/system_wrappers/interface/file_wrapper.h"

namespace webrtc {
namespace {

// Keeps one stdio stream and the name it was opened under, so the name can be reported and reused
// for reopening; an empty name_ means nothing is open.
class FilePosix : public FileWrapper {
public:
    FilePosix() : file_(0) { name_[0] = '\0'; }
    ~FilePosix() override { CloseFile(); }

    int OpenFile(const char* file_name, bool append) override {
        if (!file_name) return -1;
        const size_t length = strlen(file_name);
        // The name and its terminator must fit name_, so the longest accepted name is
        // kMaxFileNameSize − 1 characters.
        if (length == 0 || length >= kMaxFileNameSize) return -1;
        // The old file is closed first, so a failed open leaves nothing open and the old name
        // cleared.
        CloseFile();
        // The trace file lives in the log directory: a link planted at its name is not
        // followed, and a new file is 0644 whatever the umask.
        file_ = ZSafeFopen(file_name, append ? "a" : "w", 0644);
        if (!file_) return -1;
        memcpy(name_, file_name, length + 1);
        return 0;
    }

    int FileName(char* file_name, size_t size) const override {
        if (!file_ || !file_name) return -1;
        const size_t length = strlen(name_);
        // size must hold the terminator too: a 10-character name needs size 11.
        if (length >= size) return -1;
        memcpy(file_name, name_, length + 1);
        return 0;
    }

    bool Open() const override { return file_ != 0; }

    bool Write(const void* buf, size_t len) override {
        if (!file_) return false;
        // A short write returns false.
        return fwrite(buf, 1, len, file_) == len;
    }

    int Flush() override { return file_ ? fflush(file_) : -1; }

    int Rewind() override {
        if (!file_) return -1;
        rewind(file_);
        return 0;
    }

    int64_t Size() override {
        if (!file_) return -1;
        // Flushed first so bytes still in the stdio buffer count in the reported size.
        fflush(file_);
        struct stat st;
        if (fstat(fileno(file_), &st) != 0) return -1;
        return static_cast<int64_t>(st.st_size);
    }

    int CloseFile() override {
        // Closing with nothing open counts as success.
        if (!file_) return 0;
        const int result = fclose(file_);
        file_ = 0;
        name_[0] = '\0';
        return result == 0 ? 0 : -1;
    }

private:
    FILE* file_;
    char name_[kMaxFileNameSize];
};

}  // namespace

FileWrapper* FileWrapper::Create() { return new FilePosix(); }

}  // namespace webrtc
