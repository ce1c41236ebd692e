#include "platform/TextFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {
constexpr size_t kBufferSize = 1 << 16;
// Text mode takes Ctrl-Z as the end of the file, as old DOS tools wrote it.
constexpr char kCtrlZ = '\x1a';

// The length of the run before the first LF, CR or (in text mode) Ctrl-Z, at most n; sixteen
// bytes at a time where the processor has SSE2 (every x86-64 one).
size_t PlainRun(const char* p, size_t n, bool text) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i third = _mm_set1_epi8(text ? kCtrlZ : '\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                         _mm_cmpeq_epi8(v, third));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
    }
#endif
    while (i < n && p[i] != '\n' && p[i] != '\r' && (!text || p[i] != kCtrlZ)) ++i;
    return i;
}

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
    // The common read: a whole line and its LF or CR LF already in the buffer, taken in one copy.
    // Anything else (a run to the buffer's end, a full read, a lone CR, Ctrl-Z) takes the loop.
    if (const size_t avail = length_ - pos_; avail != 0) {
        const char* start = buffer_.get() + pos_;
        const size_t limit = std::min(avail, kLineBuffer - 1);
        const size_t n = PlainRun(start, limit, text_);
        const bool lf = n < limit && start[n] == '\n';
        const bool crlf = n < limit && text_ && start[n] == '\r' && n + 1 < avail && start[n + 1] == '\n';
        if (lf || crlf) {
            line->assign(start, n + 1);
            (*line)[n] = '\n';
            pos_ += lf ? n + 1 : n + 2;
            return true;
        }
    }
    while (line->size() < kLineBuffer - 1) {
        if (pos_ == length_ && !Fill()) break;
        // Copy the plain run up to the next CR or LF (or Ctrl-Z) in one piece.
        const char* start = buffer_.get() + pos_;
        const size_t limit = std::min(length_ - pos_, kLineBuffer - 1 - line->size());
        const size_t n = PlainRun(start, limit, text_);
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
