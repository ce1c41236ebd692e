// The loader as it was before it packed as it read: every character into a 16-bit cell of a
// 12 MiB buffer, packed in place afterwards. Kept as the reference the packing loader must match.
#include "CellLoader.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "firmware/LpcImage.h"
#include "platform/Text.h"

namespace celltest {

using namespace firmware;

namespace {

bool IsBitLine(std::string_view line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '0' && c != '1') return false;
    return true;
}

ReadResult Refused(std::string text) {
    return ReadResult::Refused(std::move(text), MessageIcon::Exclamation);
}

// Progress in steps of 9 %, sent only when the step changes.
class StepProgress {
public:
    StepProgress(ILoadProgress* sink, uint64_t total) : sink_(sink), total_(total) {}
    void Show(uint64_t done100) {
        const int step = static_cast<int>(done100 / total_ / 9);
        if (step == shown_) return;
        shown_ = step;
        if (sink_) sink_->Show(step * 9);
    }
    void Restart() { shown_ = -1; }

private:
    ILoadProgress* sink_;
    uint64_t total_;
    int shown_ = -1;
};

// Packs group g of 16 characters into cell g; cells past `count` count as 0.
void PackWord(uint16_t* cells, uint32_t count, uint32_t g, bool flashOrder) {
    // Bit of character k: k itself, or MSB-first within each byte for the flash.
    static constexpr uint8_t kFlashBit[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
    const uint16_t* c = cells + 16 * static_cast<size_t>(g);
    const uint32_t n = std::min<uint32_t>(16, count - 16 * g);
    unsigned word = 0;
    if (flashOrder) {
        for (uint32_t k = 0; k < n; ++k) word |= static_cast<unsigned>(c[k] == '1') << kFlashBit[k];
    } else {
        for (uint32_t k = 0; k < n; ++k) word |= static_cast<unsigned>(c[k] == '1') << k;
    }
    cells[g] = static_cast<uint16_t>(word);
}

class CellLoader {
public:
    CellLoader(platform::TextFile& file, FirmwareImage& fw, ILoadProgress* progress)
        : file_(file),
          fw_(fw),
          sink_(progress),
          twoImages_(fw.Identity[0].FileVersion == 5),
          bits1_(fw.Identity[0].BitCount),
          bits2_(twoImages_ ? fw.Identity[1].BitCount : 0),
          total_(static_cast<uint64_t>(bits1_) + bits2_),
          progress_(progress, total_ == 0 ? 1 : total_) {}

    ReadResult Load() {
        ForgetLoadedImage(fw_);
        if (!file_.IsOpen()) return ReadResult::Refused(kOpenErrorText, MessageIcon::Error);
        if (ReadResult counts = CheckBitCounts(); !counts) return counts;
        if (ReadResult buffers = AllocateBuffers(); !buffers) return buffers;
        file_.SetTextMode(true);
        if (!file_.Seek(0)) return ReadResult::Refused(kOpenErrorText, MessageIcon::Error);
        const bool atHand = FindFirstBitLine();

        fw_.Identity[0].LpcVersion = 0xFFFF;
        if (sink_) sink_->Begin();
        ReadResult taken = atHand ? TakeLines() : ReadResult::Done();
        if (taken) taken = TakeLastRecord();
        if (taken) taken = CheckComplete();
        if (!taken) {
            if (sink_) sink_->End();
            return taken;
        }
        fw_.LpcImageLength = records_.Length();
        PackWords();
        ZeroFill();
        if (sink_) sink_->End();
        return ReadResult::Done();
    }

private:
    // Counts the buffers cannot hold, or nothing to program, are refused before anything is read.
    ReadResult CheckBitCounts() const {
        for (int i = 0; i < (twoImages_ ? 2 : 1); ++i) {
            if (fw_.Identity[i].BitCount > kBitstreamCells)
                return Refused(
                    platform::Format("The bitstream of image %d is too large: %u bits, at most %u.", i + 1,
                                     fw_.Identity[i].BitCount, kBitstreamCells));
        }
        if (total_ == 0) return Refused("The file holds no bitstream: its bit count is 0.");
        // An EEPROM image larger than the pages before the NvRam would be programmed short and
        // still verify.
        const uint32_t pagesNeeded = (bits1_ + 2047) / 2048;
        if (fw_.EepromKind != 5 && pagesNeeded > fw_.ImagePageLimit)
            return Refused(platform::Format(
                "The bitstream of image 1 needs %u EEPROM pages; the target EEPROM holds %u.", pagesNeeded,
                static_cast<unsigned>(fw_.ImagePageLimit)));
        return ReadResult::Done();
    }

    ReadResult AllocateBuffers() {
        fw_.Bitstream[0].reset(new (std::nothrow) uint16_t[kBitstreamCells]);
        if (twoImages_ && fw_.Bitstream[0])
            fw_.Bitstream[1].reset(new (std::nothrow) uint16_t[kBitstreamCells]);
        if (!fw_.Bitstream[0] || (twoImages_ && !fw_.Bitstream[1]))
            return Refused("Can't allocate the input buffer ( word ) ");
        fw_.LpcImage.reset(new (std::nothrow) uint8_t[kLpcImageSize]());
        if (!fw_.LpcImage) return Refused("Can't allocate the extended input buffer ( byte ) ");
        records_ = LpcRecordReader(fw_.LpcImage.get(), kLpcImageSize);
        return ReadResult::Done();
    }

    // One read, its line end removed; counts the lines of the file for the messages.
    bool NextRead() {
        if (!file_.ReadLine(&line_)) return false;
        lineNumber_ = nextLineNumber_;
        lineEnded_ = line_.back() == '\n';
        if (lineEnded_) {
            ++nextLineNumber_;
            line_.pop_back();
        }
        return true;
    }

    // The first bit line; an empty line ends the search too.
    bool FindFirstBitLine() {
        while (NextRead())
            if (line_.empty() || IsBitLine(line_)) return true;
        return false;
    }

    ReadResult TakeLines() {
        do {
            if (ReadResult read = TakeRead(); !read) return read;
        } while (NextRead());
        return ReadResult::Done();
    }

    // The read at hand: bitstream characters while bits are due, then a part of a record line.
    ReadResult TakeRead() {
        progress_.Show(taken_ * 100);
        ApplyExtensionLine(line_, &fw_.LpcChip, &fw_.LpcFormat, &fw_.Identity[0].LpcVersion);
        // The line end of a record line that filled whole reads arrives on its own.
        if (line_.empty() && lineEnded_ && !record_.Empty()) return OfferRecord();
        size_t i = 0;
        while (i < line_.size()) {
            if (taken_ >= total_) return TakeRecordPart();
            uint16_t* cells = nullptr;
            uint64_t end = 0;
            if (taken_ < bits1_) {
                cells = fw_.Bitstream[0].get() + taken_;
                end = bits1_;
            } else {
                if (!image2Begun_) {
                    if (i != 0 || !IsBitLine(line_)) break;  // the lines between the two images
                    image2Begun_ = true;
                }
                cells = fw_.Bitstream[1].get() + (taken_ - bits1_);
                end = total_;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(line_.size() - i, end - taken_));
            if (!StoreBits(std::string_view(line_).substr(i, n), cells))
                return Refused(platform::Format(
                    "Corrupt bitstream: line %u holds a character other than \"0\" and \"1\".", lineNumber_));
            taken_ += n;
            i += n;
        }
        return ReadResult::Done();
    }

    // One 16-bit cell per character; false when one is neither "0" nor "1".
    static bool StoreBits(std::string_view bits, uint16_t* cells) {
        unsigned bad = 0;
        for (size_t k = 0; k < bits.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(bits[k]);
            bad |= static_cast<unsigned>(c - '0') > 1u;
            cells[k] = c;
        }
        return bad == 0;
    }

    // Every bit taken: the rest of the file is the micro-controller image, offered line by line
    // from the line's first character. No more of a line is kept than a record can need.
    ReadResult TakeRecordPart() {
        record_.Append(line_);
        if (!lineEnded_) return ReadResult::Done();
        return OfferRecord();
    }

    // Offers the gathered record line; refused when the record is corrupt or does not fit.
    ReadResult OfferRecord() {
        const auto result = records_.Offer(record_.Text(), fw_.LpcFormat);
        record_.Clear();
        if (result == LpcRecordReader::Result::Corrupt)
            return Refused(platform::Format("Corrupt micro-controller record in line %u: %s.", lineNumber_,
                                            records_.Error().c_str()));
        if (result == LpcRecordReader::Result::TooLarge) return Refused("Extended input buffer is to small");
        return ReadResult::Done();
    }

    // A record line cut by the end of the file.
    ReadResult TakeLastRecord() { return record_.Empty() ? ReadResult::Done() : OfferRecord(); }

    ReadResult CheckComplete() const {
        if (taken_ < total_)
            return Refused(platform::Format(
                "The file ends before its bitstream is complete: %llu of %llu bits.",
                static_cast<unsigned long long>(taken_), static_cast<unsigned long long>(total_)));
        return ReadResult::Done();
    }

    // Each image is packed with its own group count; words past an image's own data are zero.
    void PackWords() {
        uint16_t* const buffer1 = fw_.Bitstream[0].get();
        uint16_t* const buffer2 = fw_.Bitstream[1].get();
        const bool flashOrder = fw_.EepromKind == 5;
        const uint32_t groups1 = (bits1_ + 15) / 16;
        const uint32_t groups2 = (bits2_ + 15) / 16;
        const uint32_t groups = std::max(groups1, groups2);
        progress_.Restart();
        for (uint32_t g = 0; g < groups; ++g) {
            progress_.Show(1600ull * g);
            if (g < groups1) PackWord(buffer1, bits1_, g, flashOrder);
            if (buffer2 && g < groups2) PackWord(buffer2, bits2_, g, flashOrder);
        }
        std::fill(buffer1 + groups1, buffer1 + groups, 0);
        if (buffer2) std::fill(buffer2 + groups2, buffer2 + groups, 0);
        fw_.ImageWordCount = groups;
        fw_.ImagePageCount =
            static_cast<uint16_t>(std::min<uint32_t>((groups + 127) / 128, fw_.ImagePageLimit));
    }

    // Zero words up to the end of the target memory's image and NvRam pages.
    void ZeroFill() {
        uint16_t* const buffer1 = fw_.Bitstream[0].get();
        uint16_t* const buffer2 = fw_.Bitstream[1].get();
        // A flash is written and verified whole, every page from the image words.
        const uint32_t target =
            fw_.EepromKind == 5
                ? static_cast<uint32_t>(fw_.FlashSectors) * fw_.FlashPagesPerSector * fw_.FlashWordsPerPage
                : (static_cast<uint32_t>(fw_.ImagePageLimit) + fw_.NvRamPages) * 128;
        const uint32_t fillTo = std::min<uint32_t>(target, kBitstreamCells);
        if (fw_.ImageWordCount >= fillTo) return;
        std::fill(buffer1 + fw_.ImageWordCount, buffer1 + fillTo, 0);
        if (buffer2) std::fill(buffer2 + fw_.ImageWordCount, buffer2 + fillTo, 0);
        fw_.ImageWordCount = fillTo;
    }

    platform::TextFile& file_;
    FirmwareImage& fw_;
    ILoadProgress* sink_;
    const bool twoImages_;
    const uint32_t bits1_;
    const uint32_t bits2_;
    const uint64_t total_;
    StepProgress progress_;
    LpcRecordReader records_{nullptr, 0};

    std::string line_;  // the read at hand
    bool lineEnded_ = false;
    uint32_t lineNumber_ = 0;  // of the read at hand
    uint32_t nextLineNumber_ = 1;
    uint64_t taken_ = 0;
    bool image2Begun_ = false;
    RecordLine record_;
};

}  // namespace

ReadResult LoadRbtByCells(platform::TextFile& file, FirmwareImage& fw, ILoadProgress* progress) {
    return CellLoader(file, fw, progress).Load();
}

}  // namespace celltest
