// File reading as the program's firmware loaders expect it: text mode (CR LF reads as LF, one
// read returns at most 259 characters, positions are byte offsets in the file) or raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

class TextFile {
public:
    static constexpr size_t kLineBuffer = 260;  // one read returns at most kLineBuffer - 1 chars

    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // text: CR LF is translated to LF by ReadLine, and a Ctrl-Z ends the file until the next
    // Seek. False when the file cannot be opened.
    bool Open(const std::string& path, bool text = true);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // One text-mode read: characters up to and including the next LF, at most 259 of them.
    // False at the end of the file when nothing was read (or on a read error).
    bool ReadLine(std::string* line);
    // Byte offset of the next byte to be read.
    uint64_t Tell() const { return bufferStart_ + pos_; }
    // Moves to a byte offset from the start; an offset past the end reads as end of file.
    bool Seek(uint64_t offset);
    // Length of the file in bytes.
    bool Size(uint64_t* size);
    // Raw read of up to `size` bytes; returns the number read.
    size_t Read(void* data, size_t size);

private:
    bool Fill();
    int Peek();

    std::FILE* file_ = nullptr;
    bool text_ = true;
    std::unique_ptr<char[]> buffer_;
    size_t length_ = 0;         // bytes in buffer_
    size_t pos_ = 0;            // next byte in buffer_
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    bool stopped_ = false;  // a Ctrl-Z was reached in text mode
};

}  // namespace platform
