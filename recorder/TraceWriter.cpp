#include "TraceWriter.h"

#include <cstdio>

#include "platform/StateFolder.h"
#include "platform/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace record {

namespace {

// What the note at the bound needs, so that it always fits.
constexpr uint64_t kNoteRoom = 256;

uint32_t ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

}  // namespace

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += platform::Format("\\u%04x", u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonObject::Key(const char* key) {
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_ += key;
    text_ += "\":";
}

JsonObject& JsonObject::Number(const char* key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
    Key(key);
    text_ += Quoted(value);
    return *this;
}

JsonObject& JsonObject::Hex(const char* key, const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    Key(key);
    text_ += '"';
    const auto* at = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        text_ += kDigits[at[i] >> 4];
        text_ += kDigits[at[i] & 15];
    }
    text_ += '"';
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(const char* key) {
    Key(key);
    text_ += "null";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    text_ += json;
    return *this;
}

TraceWriter::~TraceWriter() {
#ifdef _WIN32
    if (file_ != nullptr) CloseHandle(file_);
#else
    if (file_ >= 0) close(file_);
#endif
}

bool TraceWriter::IsOpen() const {
#ifdef _WIN32
    return file_ != nullptr;
#else
    return file_ >= 0;
#endif
}

bool TraceWriter::Open(const std::string& folder, uint64_t limitBytes, std::string* error) {
    if (!platform::MakeFolders(folder, error)) return false;
    limit_ = limitBytes < kNoteRoom * 2 ? kNoteRoom * 2 : limitBytes;
    // One file per process; a name already there is never written into.
    path_ = folder + "/vaz-" + platform::UtcTimestamp() + platform::Format("-%u.jsonl", ProcessId());
#ifdef _WIN32
    const std::u16string wide = platform::Utf8ToUtf16(path_);
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), FILE_APPEND_DATA,
                              FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create \"" + path_ + "\" (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    file_ = file;
#else
    file_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0) {
        *error = "cannot create \"" + path_ + "\": " + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

bool TraceWriter::WriteAll(const std::string& bytes) {
#ifdef _WIN32
    DWORD done = 0;
    return WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
           done == bytes.size();
#else
    // One write of the whole line: an appending write of a regular file is not split by a signal.
    ssize_t done = 0;
    do {
        done = write(file_, bytes.data(), bytes.size());
    } while (done < 0 && errno == EINTR);
    return done == static_cast<ssize_t>(bytes.size());
#endif
}

void TraceWriter::Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    AppendLocked(line);
}

void TraceWriter::AppendLocked(const std::string& line) {
    if (!IsOpen() || stopped_) return;
    if (written_ + line.size() + 1 + kNoteRoom > limit_) {
        stopped_ = true;
        const std::string note =
            JsonObject()
                .Text("note", "the trace reached its bound; later calls are not recorded")
                .Number("limitBytes", limit_)
                .Number("records", sequence_ > 0 ? sequence_ - 1 : 0)
                .Done();
        WriteAll(note + "\n");
        return;
    }
    // A failed write (a full disk) ends the trace; the call it records has happened all the same.
    if (!WriteAll(line + "\n")) stopped_ = true;
    written_ += line.size() + 1;
}

}  // namespace record
