// The micro-controller part of an .rbt file: the extension line and the S-record / Intel HEX
// records, read into a flat image where byte k is address k.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace firmware {

enum LpcChipId : uint32_t { kLpcNone = 0, kLpc2106 = 1, kLpc2366 = 2, kLpc2368 = 3 };
enum LpcFormatId : uint32_t { kLpcNoFormat = 0, kLpcSRecords = 1, kLpcIntelHex = 2 };

// Applies an "Extension_1=" line to chip, format and version; false (nothing changed) when the
// line carries no "Extension_1=".
bool ApplyExtensionLine(std::string_view line, uint32_t* chip, uint32_t* format, uint16_t* version);

// " ( LPC2368-Intel extended ) " and the like; "" for pairs without a label.
const char* LpcLabel(uint32_t chip, uint32_t format);

// Reads the record lines of one image into `image` (capacity bytes, zero-filled by the caller).
class LpcRecordReader {
public:
    enum class Result {
        Skipped,  // not started yet, an empty line, or a record without data
        Stored,   // a data record was stored
        Corrupt,  // error() names what is wrong
        TooLarge  // a byte would lie at or beyond the capacity
    };

    // Longer than any record of either format with trailing blanks: a longer line is no record,
    // and a caller need keep no more of a line than this plus one character.
    static constexpr size_t kMaxLine = 1024;

    LpcRecordReader(uint8_t* image, uint32_t capacity) : image_(image), capacity_(capacity) {}

    // One complete line without its line end, read in the format the extension line named last.
    Result Offer(std::string_view line, uint32_t format);

    bool Started() const { return started_; }
    // One past the highest address stored.
    uint32_t Length() const { return length_; }
    const std::string& Error() const { return error_; }

private:
    bool StartsImage(std::string_view line) const;
    bool LooksLikeRecord(std::string_view line) const;
    Result ReadSRecord(std::string_view line);
    Result ReadIntelRecord(std::string_view line);
    Result Store(uint64_t address, const uint8_t* data, uint32_t count);
    Result Fail(std::string why);

    uint32_t format_ = 0;
    uint8_t* image_;
    uint32_t capacity_;
    bool started_ = false;
    uint64_t base_ = 0;  // Intel extended segment or linear address
    uint32_t length_ = 0;
    std::string error_;
};

// A record line that arrives in several reads. Nothing past what a record can need is kept: a
// longer line is refused (or passed over) all the same, and is never held whole in memory.
class RecordLine {
public:
    void Append(std::string_view part) {
        const size_t room =
            LpcRecordReader::kMaxLine + 1 - std::min(text_.size(), LpcRecordReader::kMaxLine + 1);
        text_.append(part.substr(0, std::min(room, part.size())));
    }
    std::string_view Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    void Clear() { text_.clear(); }

private:
    std::string text_;
};

}  // namespace firmware
