// The recorder's trace: one JSON object per line, appended by one write each, so that a process
// killed at any moment leaves whole lines only. Past its size bound the trace takes a last note
// and nothing more; the calls go on unrecorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace record {

// One JSON object built field by field; values are numbers, texts, bytes as lower-case hex,
// null, or nested objects and lists written by the caller.
class JsonObject {
public:
    JsonObject& Number(const char* key, uint64_t value);
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& Hex(const char* key, const void* bytes, size_t size);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Null(const char* key);
    JsonObject& Raw(const char* key, const std::string& json);
    std::string Done() const { return text_ + "}"; }
    bool Empty() const { return text_.size() == 1; }

private:
    void Key(const char* key);
    std::string text_ = "{";
};

// A JSON string literal of UTF-8 text (control characters escaped).
std::string Quoted(const std::string& text);

class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Creates a new file in folder (made where missing); false with the reason.
    bool Open(const std::string& folder, uint64_t limitBytes, std::string* error);
    bool IsOpen() const;
    const std::string& Path() const { return path_; }
    // One line (without its line end). The first line that would pass the bound is replaced by
    // a note saying so, and nothing is written after it.
    void Append(const std::string& line);
    // The next record's number (from 1); taken under the same lock as the write, so that the
    // numbers follow the file's order.
    template <typename Build>
    void AppendNumbered(Build build) {
        std::lock_guard<std::mutex> lock(mutex_);
        AppendLocked(build(++sequence_));
    }

private:
    void AppendLocked(const std::string& line);
    bool WriteAll(const std::string& bytes);

    std::mutex mutex_;
    std::string path_;
    uint64_t limit_ = 0;
    uint64_t written_ = 0;
    uint64_t sequence_ = 0;
    bool stopped_ = false;
#ifdef _WIN32
    void* file_ = nullptr;  // HANDLE
#else
    int file_ = -1;
#endif
};

}  // namespace record
