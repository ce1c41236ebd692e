// File reading as the program's firmware loaders expect it: text mode (CR LF reads as LF, one
// read returns at most 259 characters, positions are byte offsets in the file) or raw bytes.
// Only regular files are read, and only as far as their size when they were opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

// Opens `path` for reading if it is a regular file, without blocking on a FIFO or a device;
// *size gets its length. Null otherwise, with *kind naming what the path is ("a FIFO") when it
// exists but is not a regular file, empty when it could not be opened at all. (TextFilePosix.cpp)
std::FILE* OpenRegularFile(const std::string& path, uint64_t* size, std::string* kind);

// The whole of the regular file `path` in *content. What is not a regular file, or is larger than
// maxBytes, is refused before anything is read; false with the reason, naming the path, in *error.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* content, std::string* error);

// Opens `path` for appending, creating it private to the user, when it is a regular file: a FIFO
// or a device is refused without waiting for it, a final symbolic link is not followed. Null with
// the reason, naming the path, in *error. (TextFilePosix.cpp)
std::FILE* OpenRegularFileForAppend(const std::string& path, std::string* error);

// One record at the end of a file OpenRegularFileForAppend opened, in one write, however many
// processes append to the same file at once; false when it did not go in whole.
bool AppendRecord(std::FILE* file, const std::string& record);

class TextFile {
public:
    static constexpr size_t kLineBuffer = 260;  // one read returns at most kLineBuffer - 1 chars

    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // text: CR LF is translated to LF by ReadLine, and a Ctrl-Z ends the file until the next
    // Seek. False when the file cannot be opened or is not a regular file (FIFOs, devices and
    // sockets are refused without waiting for them); *notRegular then names what it is.
    bool Open(const std::string& path, bool text = true, std::string* notRegular = nullptr);
    // Switches between text and raw reading for the reads that follow.
    void SetTextMode(bool text) { text_ = text; }
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // One text-mode read: characters up to and including the next LF, at most 259 of them.
    // False at the end of the file when nothing was read (or on a read error).
    bool ReadLine(std::string* line);
    // Byte offset of the next byte to be read.
    uint64_t Tell() const { return bufferStart_ + pos_; }
    // Moves to a byte offset from the start; an offset past the end reads as end of file.
    bool Seek(uint64_t offset);
    // Length of the file in bytes when it was opened; nothing beyond it is read.
    bool Size(uint64_t* size) const;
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
    uint64_t size_ = 0;         // at open
    bool eof_ = false;
    bool stopped_ = false;  // a Ctrl-Z was reached in text mode
};

}  // namespace platform
