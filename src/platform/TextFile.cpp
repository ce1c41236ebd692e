#include "platform/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace platform {

namespace {
constexpr size_t kBufferSize = 1 << 16;
// Text mode takes Ctrl-Z as the end of the file, as old DOS tools wrote it.
constexpr char kCtrlZ = '\x1a';
}  // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* content, std::string* error) {
    uint64_t size = 0;
    std::string kind;
    errno = 0;
    std::FILE* file = OpenRegularFile(path, &size, &kind);
    if (!file) {
        const int cause = errno != 0 ? errno : ENOENT;
        *error = kind.empty() ? "cannot open " + path + ": " + std::strerror(cause)
                              : path + " is " + kind + ", not a regular file";
        return false;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    if (size > maxBytes) {
        *error = Format("%s is too large (%llu bytes; at most %llu)", path.c_str(),
                        static_cast<unsigned long long>(size), static_cast<unsigned long long>(maxBytes));
        return false;
    }
    content->assign(static_cast<size_t>(size), '\0');
    const size_t got = size == 0 ? 0 : std::fread(content->data(), 1, content->size(), file);
    if (got != content->size()) {
        *error = "cannot read " + path +
                 (std::ferror(file) ? ": " + std::string(std::strerror(errno))
                                    : ": it became shorter while it was read");
        return false;
    }
    return true;
}

TextFile::~TextFile() {
    Close();
}

bool TextFile::Open(const std::string& path, bool text, std::string* notRegular) {
    Close();
    std::string kind;
    file_ = OpenRegularFile(path, &size_, &kind);
    if (notRegular) *notRegular = kind;
    if (!file_) return false;
    text_ = text;
    buffer_ = std::make_unique<char[]>(kBufferSize);
    length_ = pos_ = 0;
    bufferStart_ = 0;
    eof_ = false;
    stopped_ = false;
    return true;
}

void TextFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    length_ = pos_ = 0;
    bufferStart_ = 0;
    size_ = 0;
    eof_ = false;
}

bool TextFile::Fill() {
    if (!file_ || eof_) return false;
    bufferStart_ += length_;
    pos_ = 0;
    // A file that grows while it is read ends where it ended at open.
    const uint64_t left = size_ > bufferStart_ ? size_ - bufferStart_ : 0;
    length_ = std::fread(buffer_.get(), 1, static_cast<size_t>(std::min<uint64_t>(kBufferSize, left)), file_);
    if (length_ == 0) eof_ = true;
    return length_ != 0;
}

int TextFile::Peek() {
    if (pos_ == length_ && !Fill()) return EOF;
    return static_cast<unsigned char>(buffer_[pos_]);
}

bool TextFile::ReadLine(std::string* line) {
    line->clear();
    if (!file_ || stopped_) return false;
    while (line->size() < kLineBuffer - 1) {
        if (pos_ == length_ && !Fill()) break;
        // Copy the plain run up to the next CR or LF (or Ctrl-Z) in one piece.
        const char* start = buffer_.get() + pos_;
        const size_t limit = std::min(length_ - pos_, kLineBuffer - 1 - line->size());
        size_t n = 0;
        while (n < limit && start[n] != '\n' && start[n] != '\r' && (!text_ || start[n] != kCtrlZ)) ++n;
        line->append(start, n);
        pos_ += n;
        if (n == limit) continue;
        if (buffer_[pos_] == kCtrlZ) {
            stopped_ = true;
            break;
        }
        const char c = buffer_[pos_++];
        if (c == '\r') {
            if (!text_ || Peek() != '\n') {
                line->push_back('\r');
                continue;
            }
            ++pos_;
        }
        line->push_back('\n');
        break;
    }
    return !line->empty();
}

bool TextFile::Seek(uint64_t offset) {
    if (!file_) return false;
    stopped_ = false;
    if (offset >= bufferStart_ && offset <= bufferStart_ + length_) {
        pos_ = static_cast<size_t>(offset - bufferStart_);
        return true;
    }
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    bufferStart_ = offset;
    length_ = pos_ = 0;
    eof_ = false;
    return true;
}

bool TextFile::Size(uint64_t* size) const {
    if (!file_) return false;
    *size = size_;
    return true;
}

size_t TextFile::Read(void* data, size_t size) {
    if (!file_) return 0;
    const uint64_t here = Tell();
    size = static_cast<size_t>(std::min<uint64_t>(size, size_ > here ? size_ - here : 0));
    char* out = static_cast<char*>(data);
    size_t done = 0;
    const size_t buffered = std::min(size, length_ - pos_);
    std::memcpy(out, buffer_.get() + pos_, buffered);
    pos_ += buffered;
    done += buffered;
    if (done < size) {
        // Large reads go straight to the destination; the buffer restarts after them.
        const size_t direct = std::fread(out + done, 1, size - done, file_);
        bufferStart_ += length_ + direct;
        length_ = pos_ = 0;
        done += direct;
    }
    return done;
}

}  // namespace platform
