// The loader that packs as it reads against the character-cell loader it replaced: the same
// words, images, progress and refusals (texts and which one comes first) on sample files and on
// the edge cases of line length, line ends, zero fill, two images, extension lines and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "CellLoader.h"
#include "FirmwareTestSupport.h"

namespace {

using firmware::SampleLpcFormat;
using firmware::SampleRbtOptions;

// Flattens the progress calls into one list of numbers, with -2 for Begin and -1 for End.
// Comparing two such lists checks the percentages, their order and the calls around them in one
// step. The two markers stay distinct as long as no loader shows a negative percentage.
class Recorder : public firmware::ILoadProgress {
public:
    std::vector<int> shown;
    void Begin() override { shown.push_back(-2); }
    void Show(int percent) override { shown.push_back(percent); }
    void End() override { shown.push_back(-1); }
};

struct Outcome {
    firmware::ReadResult result;
    std::vector<int> progress;
    FirmwareImage fw;
};

using Loader =
    std::function<firmware::ReadResult(platform::TextFile&, FirmwareImage&, firmware::ILoadProgress*)>;

// The ASSERT macros need a void function, so the outcome comes back through the pointer. They
// leave only this helper: after a failed open or validation the caller goes on with the outcome as
// it was constructed.
void LoadWith(const std::string& path, const Loader& load, Outcome* out) {
    platform::TextFile file;
    ASSERT_TRUE(firmware::OpenFirmwareFile(path, file));
    ASSERT_TRUE(firmware::Validate(file, out->fw)) << "the case must be a valid header";
    Recorder recorder;
    // Validation has to come first, on the same open file and the same image, because the loader
    // takes both over in the state it leaves them.
    out->result = load(file, out->fw, &recorder);
    out->progress = recorder.shown;
}

// Runs both loaders on one written file, each with its own open file and its own image, so neither
// sees what the other did. Result, progress and LPC header fields are compared for refused files
// too, the image contents just when both loads succeed.
void ExpectSameLoad(const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    fwtest::TempFolder folder;
    const std::string path = folder.Write("case.rbt", text);
    Outcome packed, cells;
    LoadWith(path, firmware::LoadRbt, &packed);
    LoadWith(path, celltest::LoadRbtByCells, &cells);
    EXPECT_EQ(packed.result.ok, cells.result.ok);
    EXPECT_EQ(packed.result.message, cells.result.message);
    EXPECT_EQ(packed.result.icon, cells.result.icon);
    EXPECT_EQ(packed.progress, cells.progress);
    const FirmwareImage& a = packed.fw;
    const FirmwareImage& b = cells.fw;
    EXPECT_EQ(a.LpcChip, b.LpcChip);
    EXPECT_EQ(a.LpcFormat, b.LpcFormat);
    EXPECT_EQ(a.Identity[0].LpcVersion, b.Identity[0].LpcVersion);
    // If only one loader refused, the check of ok above has already failed, so leaving here hides
    // nothing.
    if (!packed.result || !cells.result) return;
    // Has to stop on a mismatch, because the loop below indexes both images with the count of a.
    ASSERT_EQ(a.ImageWordCount, b.ImageWordCount);
    EXPECT_EQ(a.ImagePageCount, b.ImagePageCount);
    for (int image = 0; image < 2; ++image) {
        // An image may be absent, as the second one is in a file with one image. It must then be
        // absent in both results, and the loop passes over it.
        ASSERT_EQ(bool(a.Bitstream[image]), bool(b.Bitstream[image]));
        if (!a.Bitstream[image]) continue;
        for (uint32_t i = 0; i < a.ImageWordCount; ++i)
            ASSERT_EQ(a.Bitstream[image][i], b.Bitstream[image][i]) << "image " << image + 1 << " word " << i;
    }
    // The three-iterator std::equal reads as many elements from b as a has, so the lengths must be
    // known to agree first.
    ASSERT_EQ(a.LpcImageLength, b.LpcImageLength);
    EXPECT_TRUE(std::equal(a.LpcImage.get(), a.LpcImage.get() + a.LpcImageLength, b.LpcImage.get()));
}

// The file's lines, each with its line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Ends one past the line feed, or at the end of the text when the last line has none:
        // "a\r\nb" gives "a\r\n" and "b". Nothing is dropped, so joining the lines gives back the
        // same text.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    // Adds no line ends, so a line put in by an edit has to bring its own.
    for (const auto& line : lines) text += line;
    return text;
}

// Index of the first line after the first "Bits:" line.
size_t FirstBitLine(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Bits:", 0) == 0) return i + 1;
    // With no "Bits:" line the result is one past the last line. The edits index from this value,
    // so they depend on the sample having that line.
    return lines.size();
}

// The sample with its lines changed by edit.
std::string Edited(const SampleRbtOptions& o, const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> lines = Lines(firmware::MakeSampleRbt(o));
    edit(lines);
    return Join(lines);
}

SampleRbtOptions Sample(int kind, uint32_t bits, uint32_t perLine = 32) {
    SampleRbtOptions o;
    o.eepromKind = kind;
    o.bitCount[0] = bits;
    o.bitsPerLine = perLine;
    // The seed follows from the sizes, so a case gets the same one on every run: 4096 bits at 32
    // per line give 4096 ^ 32 = 4128.
    o.seed = bits ^ perLine;
    return o;
}

SampleRbtOptions TwoImages(uint32_t bits1, uint32_t bits2) {
    SampleRbtOptions o = Sample(5, bits1);
    o.images = 2;
    // Set after Sample has picked the seed, so the seed depends on the first image's size alone.
    o.bitCount[1] = bits2;
    return o;
}

// Takes the options by value and returns the changed copy, so calls can be nested around Sample or
// TwoImages.
SampleRbtOptions WithLpc(SampleRbtOptions o, SampleLpcFormat format, const char* chip, uint32_t address = 0) {
    o.lpc = format;
    o.lpcChip = chip;
    o.lpcAddress = address;
    return o;
}

TEST(RbtPackingLoad, SampleFilesOfEveryKind) {
    const std::pair<const char*, SampleRbtOptions> cases[] = {
        {"kind 1", Sample(1, 20000)},
        {"kind 2", Sample(2, 300000)},
        {"kind 5", Sample(5, 4100)},
        {"kind 5, the largest image", Sample(5, kBitstreamCells)},
        {"no Eeprom= line", Sample(0, 4096)},
        {"two images, the second longer", TwoImages(2048, 4096)},
        {"two images, the second shorter", TwoImages(4096, 1000)},
        {"two images, odd lengths", TwoImages(4000, 4003)},
        {"S-records", WithLpc(Sample(1, 4096), SampleLpcFormat::SRecords, "LPC2106")},
        {"Intel HEX", WithLpc(Sample(1, 4096), SampleLpcFormat::IntelHex, "LPC2368")},
        {"Intel HEX with a gap before the data",
         WithLpc(Sample(5, 4096), SampleLpcFormat::IntelHex, "LPC2366", 0x100)},
        {"two images and S-records", WithLpc(TwoImages(4096, 2048), SampleLpcFormat::SRecords, "LPC2368")},
    };
    for (const auto& [name, options] : cases) ExpectSameLoad(name, firmware::MakeSampleRbt(options));
}

TEST(RbtPackingLoad, LineLengthsAndLineEnds) {
    // Lines shorter and longer than a word, across the 259-character reads, and bit counts that
    // end inside a word.
    for (uint32_t perLine : {1u, 7u, 15u, 16u, 17u, 31u, 33u, 64u, 258u, 259u, 260u, 300u, 1000u}) {
        // 4096 is a multiple of 16, while 5003 is 312 * 16 + 11 and leaves 11 bits over.
        for (uint32_t bits : {4096u, 5003u}) {
            // Odd line lengths use kind 5 and even ones kind 1, which spreads both kinds over the
            // lengths without doubling the cases.
            SampleRbtOptions o = Sample(perLine % 2 ? 5 : 1, bits, perLine);
            ExpectSameLoad("CRLF, " + std::to_string(perLine) + " per line, " + std::to_string(bits),
                           firmware::MakeSampleRbt(o));
            o.crlf = false;
            // Leaves out the last line end for lengths divisible by 3 (15, 33, 258 and 300), so
            // files that end straight after their last character are covered as well.
            o.finalLineEnd = perLine % 3 != 0;
            ExpectSameLoad("LF, " + std::to_string(perLine) + " per line, " + std::to_string(bits),
                           firmware::MakeSampleRbt(o));
        }
    }
}

// Each size is either a whole number of 16-bit groups or one bit more: 17 is 16 + 1 and 2049 is
// 2048 + 1. The last group is thus either full or holds a single bit.
TEST(RbtPackingLoad, ZeroFillOfSmallImages) {
    for (int kind : {0, 1, 2, 5})
        for (uint32_t bits : {1u, 16u, 17u, 2048u, 2049u})
            ExpectSameLoad("kind " + std::to_string(kind), firmware::MakeSampleRbt(Sample(kind, bits, 16)));
}

TEST(RbtPackingLoad, ExtensionLinesWhereverTheyStand) {
    const SampleRbtOptions lpc = WithLpc(Sample(1, 4096), SampleLpcFormat::IntelHex, "LPC2368");
    // The offsets rest on 4096 bits at 32 per line, which make 128 bit lines: FirstBitLine + 127
    // is the last one, and position 32 in it lies between its bits and its line end. FirstBitLine
    // - 1 is the "Bits:" line itself, so that insertion lands above it.
    const std::pair<const char*, std::function<void(std::vector<std::string>&)>> cases[] = {
        {"a second extension line after the records",
         [](auto& l) { l.push_back("Extension_1= LPC2106 Version=3.4\r\n"); }},
        {"an extension line before the first bit line",
         [](auto& l) { l.insert(l.begin() + FirstBitLine(l) - 1, "Extension_1= LPC2366 S-Motorola\r\n"); }},
        {"an extension line inside the bitstream",
         [](auto& l) { l.insert(l.begin() + FirstBitLine(l) + 5, "Extension_1= LPC2366 S-Motorola\r\n"); }},
        {"the key after bit characters",
         [](auto& l) { l[FirstBitLine(l) + 3].insert(10, "Extension_1=LPC2106"); }},
        {"the key on the last bit line, after its bits",
         [](auto& l) { l[FirstBitLine(l) + 127].insert(32, " Extension_1= LPC2366 Intel extended"); }},
    };
    for (const auto& [name, edit] : cases) ExpectSameLoad(name, Edited(lpc, edit));
    // After image 2's header: validation skips image 1 by its length and needs that header next.
    ExpectSameLoad("an extension line between two images",
                   Edited(WithLpc(TwoImages(4096, 2048), SampleLpcFormat::SRecords, "LPC2106"), [](auto& l) {
                       // Steps over the 4096 / 32 = 128 bit lines of image 1. FirstBitLine finds
                       // only the first "Bits:" line, so image 2 has to be reached by counting.
                       const size_t second = FirstBitLine(l) + 128;  // image 2's header
                       l.insert(l.begin() + second + 9,
                                "Extension_1= LPC2368 Intel extended Version=2.1\r\n");
                   }));
}

TEST(RbtPackingLoad, RefusalsAndWhichComesFirst) {
    const SampleRbtOptions lpc = WithLpc(Sample(1, 4096), SampleLpcFormat::IntelHex, "LPC2368");
    const SampleRbtOptions two = WithLpc(TwoImages(4096, 4096), SampleLpcFormat::SRecords, "LPC2368");
    // The edits keep the header valid, as LoadWith asserts. In the last case both added records
    // have matching checksums (02 + 04 + 08 = 0E, and F2 brings it to 100 hex). The first sets the
    // upper address half to 0008, so the second places its byte at 0x80000.
    const std::pair<const char*, std::function<void(std::vector<std::string>&)>> cases[] = {
        {"a wrong character in a bit line", [](auto& l) { l[FirstBitLine(l) + 9][20] = '2'; }},
        {"a wrong character in the first and last position",
         [](auto& l) {
             l[FirstBitLine(l)][0] = 'x';
             l[FirstBitLine(l) + 127][31] = 'x';
         }},
        {"a blank line before the first bit line",
         [](auto& l) { l.insert(l.begin() + FirstBitLine(l) - 2, "\r\n"); }},
        {"the file ends inside the bitstream", [](auto& l) { l.resize(FirstBitLine(l) + 50); }},
        {"a corrupt record", [](auto& l) { l[l.size() - 3][5] = 'G'; }},
        {"a corrupt bit line before a corrupt record",
         [](auto& l) {
             // The record stands later in the file than the bit line changed next, so the message
             // shows which of the two errors a loader meets first.
             l[l.size() - 3][5] = 'G';
             l[FirstBitLine(l) + 100][3] = '.';
         }},
        {"a record line longer than any record",
         [](auto& l) { l[l.size() - 4].insert(1, std::string(2000, '0')); }},
        {"records past the image buffer",
         [](auto& l) { l.insert(l.end() - 1, ":020000040008F2\r\n:0100000055AA\r\n"); }},
    };
    for (const auto& [name, edit] : cases) ExpectSameLoad(name, Edited(lpc, edit));
    ExpectSameLoad("a wrong character in image 2", Edited(two, [](auto& l) { l[l.size() - 200][7] = 'Z'; }));
    // Drops the last 150 lines, the records at the end among them. The cut must stay behind image
    // 2's header, or validation would fail before either loader ran.
    ExpectSameLoad("image 2 cut short", Edited(two, [](auto& l) { l.resize(l.size() - 150); }));
}

}  // namespace
