// Validation of .rbt and .xlx headers, and the load of an .rbt file: bitstream characters packed
// into words as they are read, and the micro-controller image.
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <string_view>

#include "firmware/FirmwareReader.h"
#include "firmware/KeyValues.h"
#include "firmware/LpcImage.h"
#include "platform/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace firmware {

namespace {

constexpr std::string_view kMarker = "Velmorin Corvalinta Firmware code";
constexpr std::string_view kXilinxHeader = "Xilinx ASCII Bitstream";

// One read with its line end removed; false at the end of the file. Only a real line end is
// removed, so the last line of a file without one keeps its last character.
bool ReadLine(platform::TextFile& file, std::string* line) {
    if (!file.ReadLine(line)) return false;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return true;
}

bool IsBitLine(std::string_view line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '0' && c != '1') return false;
    return true;
}

void ResetIdentity(FirmwareIdentity& id) {
    id.DeviceMID = 0xFFFF;
    id.DevicePID = 0xFFFF;
    id.BuildNumber = 255;
    id.FirmwareId = 31;
    id.FirmwareMID = 0;
    id.Technology = 0;
    // Built rather than assigned from literals: g++ 12 -O2 warns falsely (-Wrestrict) on the latter.
    id.TechnologyName = std::string(TechnologyName(0));
    id.DeviceMName = std::string(1, '?');
    id.DevicePName = std::string(1, '?');
    id.BitCount = 0;
}

// Reads the keys "DeviceMID=0x" to "CvTechno=" into id; *eeprom gets the "Eeprom=" value (0
// when the line is absent). False when a line is missing or does not begin with its key.
bool ReadIdentityKeys(platform::TextFile& file, FirmwareIdentity& id, uint64_t* eeprom) {
    std::string line;
    if (!ReadLine(file, &line) || !HasKey(line, "DeviceMID=0x")) return false;
    id.DeviceMID = static_cast<uint16_t>(ParseHex(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DeviceMName=")) return false;
    // The header is 8-bit text in the ANSI code page.
    id.DeviceMName = platform::Windows1252ToUtf8(ParseWord(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DevicePID=0x")) return false;
    id.DevicePID = static_cast<uint16_t>(ParseHex(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "DevicePName=")) return false;
    id.DevicePName = platform::Windows1252ToUtf8(ParseWord(std::string_view(line).substr(12)));
    if (!ReadLine(file, &line) || !HasKey(line, "FirmwareMID=0x")) return false;
    id.FirmwareMID = static_cast<uint32_t>(ParseHex(std::string_view(line).substr(14)));
    if (!ReadLine(file, &line) || !HasKey(line, "FIRegister=0x")) return false;
    {
        const std::string_view value = std::string_view(line).substr(13);
        id.FIRegister = static_cast<uint16_t>(ParseHex(value));
        id.FirmwareId = (id.FIRegister >> 5) & 0x7FF;
        id.BuildNumber = ParseBuildNumber(value);
    }
    if (!ReadLine(file, &line)) return false;
    *eeprom = 0;
    if (HasKey(line, "Eeprom=")) {
        *eeprom = ParseDecimal(std::string_view(line).substr(7));
        if (!ReadLine(file, &line)) return false;
    }
    if (!HasKey(line, "CvTechno=")) return false;
    const std::string_view value = std::string_view(line).substr(9);
    id.Technology = ParseTechnology(ParseWord(value));
    id.TechnologyName = TechnologyName(id.Technology);
    const KernelVersion kernel = ParseKernelVersion(value);
    id.KernelVersion[0] = kernel.major;
    id.KernelVersion[1] = kernel.minor;
    return true;
}

// Reads lines up to the "Bits:" line; false when the file ends first.
bool ReadBitCount(platform::TextFile& file, uint32_t* bitCount) {
    std::string line;
    while (ReadLine(file, &line)) {
        if (HasKey(line, "Bits:")) {
            *bitCount = ParseBitCount(line);
            return true;
        }
    }
    return false;
}

ReadResult Refused(std::string text) {
    return ReadResult::Refused(std::move(text), MessageIcon::Exclamation);
}

// Progress in steps of 9 %, sent only when the step changes.
class StepProgress {
public:
    StepProgress(ILoadProgress* sink, uint64_t total) : sink_(sink), total_(total) {}
    // Called for every read: nothing to work out until the next step is reached.
    void Show(uint64_t done100) {
        if (done100 < next_) return;
        const int step = static_cast<int>(done100 / total_ / 9);
        next_ = 9 * (static_cast<uint64_t>(step) + 1) * total_;
        if (step == shown_) return;
        shown_ = step;
        if (sink_) sink_->Show(step * 9);
    }
    void Restart() {
        shown_ = -1;
        next_ = 0;
    }

private:
    ILoadProgress* sink_;
    uint64_t total_;
    int shown_ = -1;
    uint64_t next_ = 0;  // done100 of the next step
};

// Bit of character k of a word: k itself, or MSB-first within each byte for the flash.
constexpr uint8_t kFlashBit[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

#if defined(__SSE2__)
// Each byte with its bits in reverse order.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned b = 0; b < 8; ++b) table[v] |= static_cast<uint8_t>(((v >> b) & 1u) << (7 - b));
    return table;
}();

// Sixteen "0"/"1" characters as one word; *bad gets bits when a character is neither. The low bit
// of each character ("1" is odd, "0" even) gathered in one step: shifted to the byte's top bit,
// then the byte mask.
uint16_t PackSixteen(const char* c, bool flashOrder, unsigned* bad) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i digit =
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), _mm_set1_epi8('0'));
    *bad |= static_cast<unsigned>(_mm_movemask_epi8(digit)) ^ 0xFFFFu;
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi64(v, 7)));
    return static_cast<uint16_t>(flashOrder ? kReversed[bits & 0xFF] | kReversed[bits >> 8] << 8 : bits);
}
#else
// Sixteen "0"/"1" characters as one word, one at a time where there is no SSE2.
uint16_t PackSixteen(const char* c, bool flashOrder, unsigned* bad) {
    unsigned word = 0;
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned b = static_cast<unsigned char>(c[k]) - unsigned{'0'};
        *bad |= b > 1u;
        word |= (b & 1u) << (flashOrder ? kFlashBit[k] : k);
    }
    return static_cast<uint16_t>(word);
}
#endif

// Characters one by one into the word they belong to; count of them stored.
size_t StoreSome(const char* c, size_t n, uint16_t* words, uint64_t at, bool flashOrder, unsigned* bad) {
    for (size_t i = 0; i < n; ++i) {
        const uint64_t p = at + i;
        const unsigned b = static_cast<unsigned char>(c[i]) - unsigned{'0'};
        *bad |= b > 1u;
        const unsigned slot = static_cast<unsigned>(p % 16);
        uint16_t& word = words[p / 16];
        if (slot == 0) word = 0;
        word = static_cast<uint16_t>(word | (b & 1u) << (flashOrder ? kFlashBit[slot] : slot));
    }
    return n;
}

// Stores "0"/"1" characters as the bits at..at+n-1 of an image's words, each character straight
// into its word; a word is cleared by its first character, so bits past the image stay 0. False
// when a character is neither "0" nor "1" (the words are then of no use).
bool StoreBits(std::string_view bits, uint16_t* words, uint64_t at, bool flashOrder) {
    const char* c = bits.data();
    const size_t n = bits.size();
    unsigned bad = 0;
    size_t k = 0;
    if (at % 16 != 0) k = StoreSome(c, std::min<size_t>(n, 16 - at % 16), words, at, flashOrder, &bad);
    for (; n - k >= 16; k += 16) words[(at + k) / 16] = PackSixteen(c + k, flashOrder, &bad);
    if (k < n) StoreSome(c + k, n - k, words, at + k, flashOrder, &bad);
    return bad == 0;
}

// One load of a validated .rbt file, in one pass: counts checked, buffers allocated, the first
// bit line found, the characters of each image packed into their words as they are read, then the
// records taken line by line, and the image zero-filled to the target memory.
class RbtLoader {
public:
    RbtLoader(platform::TextFile& file, FirmwareImage& fw, ILoadProgress* progress)
        : file_(file),
          fw_(fw),
          sink_(progress),
          twoImages_(fw.Identity[0].FileVersion == 5),
          flashOrder_(fw.EepromKind == 5),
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
        FinishWords();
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
        fw_.Bitstream[0].reset(new (std::nothrow) uint16_t[kBitstreamWords]);
        if (twoImages_ && fw_.Bitstream[0])
            fw_.Bitstream[1].reset(new (std::nothrow) uint16_t[kBitstreamWords]);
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
            progress_.Show(taken_ * 100);
            if (TakeWholeRead()) continue;
            if (ReadResult read = TakeRead(); !read) return read;
        } while (NextRead());
        return ReadResult::Done();
    }

    // The common read: bitstream characters only, all of them due in the image being filled.
    // Such a read cannot hold the extension key, so it is not searched. False when the read is
    // anything else, or a character is wrong: TakeRead then takes it from its start.
    bool TakeWholeRead() {
        const uint64_t n = line_.size();
        if (n == 0) return false;
        if (taken_ + n <= bits1_) {
            if (!StoreBits(line_, fw_.Bitstream[0].get(), taken_, flashOrder_)) return false;
        } else if (taken_ >= bits1_ && image2Begun_ && taken_ + n <= total_) {
            if (!StoreBits(line_, fw_.Bitstream[1].get(), taken_ - bits1_, flashOrder_)) return false;
        } else {
            return false;
        }
        taken_ += n;
        return true;
    }

    // The read at hand from its start: bitstream characters while bits are due, then a part of
    // a record line.
    ReadResult TakeRead() {
        ApplyExtensionLine(line_, &fw_.LpcChip, &fw_.LpcFormat, &fw_.Identity[0].LpcVersion);
        // The line end of a record line that filled whole reads arrives on its own.
        if (line_.empty() && lineEnded_ && !record_.Empty()) return OfferRecord();
        size_t i = 0;
        while (i < line_.size()) {
            if (taken_ >= total_) return TakeRecordPart();
            int image = 0;
            uint64_t end = bits1_;
            if (taken_ >= bits1_) {
                if (!image2Begun_) {
                    if (i != 0 || !IsBitLine(line_)) break;  // the lines between the two images
                    image2Begun_ = true;
                }
                image = 1;
                end = total_;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(line_.size() - i, end - taken_));
            const uint64_t at = image == 0 ? taken_ : taken_ - bits1_;
            if (!StoreBits(std::string_view(line_).substr(i, n), fw_.Bitstream[image].get(), at, flashOrder_))
                return Refused(platform::Format(
                    "Corrupt bitstream: line %u holds a character other than \"0\" and \"1\".", lineNumber_));
            taken_ += n;
            i += n;
        }
        return ReadResult::Done();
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

    // The words are packed already: each image's words past its own data are zero up to the
    // longer image's, and the packing phase of the progress shows the values it always showed.
    void FinishWords() {
        uint16_t* const buffer2 = fw_.Bitstream[1].get();
        const uint32_t groups1 = (bits1_ + 15) / 16;
        const uint32_t groups2 = (bits2_ + 15) / 16;
        const uint32_t groups = std::max(groups1, groups2);
        std::fill(fw_.Bitstream[0].get() + groups1, fw_.Bitstream[0].get() + groups, 0);
        if (buffer2) std::fill(buffer2 + groups2, buffer2 + groups, 0);
        ShowPackingProgress(groups);
        fw_.ImageWordCount = groups;
        fw_.ImagePageCount =
            static_cast<uint16_t>(std::min<uint32_t>((groups + 127) / 128, fw_.ImagePageLimit));
    }

    // The steps a pass over the groups would show: step s first at group ceil(9 s total / 1600).
    void ShowPackingProgress(uint32_t groups) {
        progress_.Restart();
        for (uint64_t s = 0;; ++s) {
            const uint64_t g = (9 * s * total_ + 1599) / 1600;
            if (g >= groups) break;
            progress_.Show(1600 * g);
        }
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
        const uint32_t fillTo = std::min<uint32_t>(target, kBitstreamWords);
        if (fw_.ImageWordCount >= fillTo) return;
        std::fill(buffer1 + fw_.ImageWordCount, buffer1 + fillTo, 0);
        if (buffer2) std::fill(buffer2 + fw_.ImageWordCount, buffer2 + fillTo, 0);
        fw_.ImageWordCount = fillTo;
    }

    platform::TextFile& file_;
    FirmwareImage& fw_;
    ILoadProgress* sink_;
    const bool twoImages_;
    const bool flashOrder_;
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

ReadResult Validate(platform::TextFile& file, FirmwareImage& fw) {
    file.SetTextMode(true);
    if (!file.Seek(0)) return ReadResult::Refused(kOpenErrorText, MessageIcon::Error);
    ResetIdentity(fw.Identity[0]);
    ResetIdentity(fw.Identity[1]);
    fw.Identity[0].FileVersion = 0;

    std::string line;
    ReadLine(file, &line);
    fw.IsXlx = 0;
    if (!HasKey(line, kMarker)) {
        fw.XlxHeaderLength = static_cast<uint16_t>(ParseDecimal(line));
        fw.IsXlx = 1;
        if (!ReadLine(file, &line)) return ReadResult::Invalid();
    }
    if (!HasKey(line, kMarker)) return ReadResult::Invalid();

    if (!ReadLine(file, &line) || !HasKey(line, "FileVersion=")) return ReadResult::Invalid();
    fw.Identity[0].FileVersion = static_cast<uint16_t>(ParseDecimal(std::string_view(line).substr(12)));
    uint64_t eeprom = 0;
    if (!ReadIdentityKeys(file, fw.Identity[0], &eeprom)) return ReadResult::Invalid();

    ReadLine(file, &line);
    if (fw.IsXlx) {
        fw.NvRamBase = 0xA0000000;
        fw.NvRamPages = 2;
        fw.EepromKind = 0;
        return ReadResult::Done();
    }

    fw.EepromKind = 0;
    if (HasKey(line, kXilinxHeader)) fw.ApplyLayout(MemoryLayoutOf(static_cast<int64_t>(eeprom)));

    if (!ReadBitCount(file, &fw.Identity[0].BitCount)) return ReadResult::Invalid();
    if (fw.Identity[0].FileVersion != 5) return ReadResult::Done();

    // Image 1's bit lines are 32 characters plus CR LF: 34 bytes per 32 bits.
    const uint64_t bits = fw.Identity[0].BitCount;
    if (!file.Seek(file.Tell() + bits + bits / 16)) return ReadResult::Invalid();
    uint64_t unused = 0;
    if (!ReadIdentityKeys(file, fw.Identity[1], &unused)) return ReadResult::Invalid();
    if (!ReadBitCount(file, &fw.Identity[1].BitCount)) return ReadResult::Invalid();
    return ReadResult::Done();
}

void ForgetLoadedImage(FirmwareImage& fw) {
    fw.ImageWordCount = 0;
    fw.ImagePageCount = 0;
    fw.XlxStreamLength = 0;
    fw.LpcChip = 0;
    fw.LpcFormat = 0;
    fw.LpcImageLength = 0;
    fw.Identity[0].LpcVersion = 0xFFFF;
}

ReadResult LoadRbt(platform::TextFile& file, FirmwareImage& fw, ILoadProgress* progress) {
    return RbtLoader(file, fw, progress).Load();
}

std::string LoadedText(const FirmwareImage& fw) {
    return fw.FilePath + LpcLabel(fw.LpcChip, fw.LpcFormat) + " Loaded Into Memory";
}

int ImageCount(const FirmwareImage& fw) {
    return !fw.IsXlx && fw.Identity[0].FileVersion == 5 ? 2 : 1;
}

}  // namespace firmware
