// The EEPROM and NvRam engines against the simulated EEPROM: what reaches the memory, what the
// user sees, and the exact register traffic of the protocol.
#include <gtest/gtest.h>

#include <algorithm>

#include "engines/EepromRig.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

// Each test starts one simulated device through EepromRig, prepares an image, a fault or a busy
// time, and passes rig.Ctx() to the engine under test. The outcome is then read from the simulated
// memory, from the texts, boxes and progress in rig.feedback, from rig.abort and from the
// simulator's counters. Those counters, the call log and injected faults belong to the simulator
// and not to the fixture, so a test resets the counters just before the operation it measures and
// clears its faults afterwards. The traffic tests compare the counters with totals added up step
// by step from the protocol.
const std::string kDevice = "02.5C.A7.01.00.10";
constexpr uint16_t kCommand = 0x36;  // library addresses of the ZA-100 .rbt layout
constexpr uint16_t kData = 0x37;
constexpr uint16_t kHigh = 0x38;
constexpr uint16_t kLow = 0x39;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Prefix match for texts that go on with a page number, a page count or a time.
bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// The progress values of the nth display (0-based) of a row.
std::vector<int> Segment(const std::vector<int>& progress, int nth) {
    std::vector<int> out;
    // Each -1 in the list opens a new display, so counting starts one below the first. With {-1,
    // 33, 66, -1, 50}, display 0 gives {33, 66} and display 1 gives {50}; a display that never
    // opened gives an empty list.
    int seen = -1;
    for (int value : progress) {
        if (value == -1) {
            ++seen;
            continue;
        }
        if (seen == nth) out.push_back(value);
    }
    return out;
}

class EepromEngineTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void Start(int pages = 1024, int busyPolls = 1) {
        SimDevice device{kDevice};
        device.pages = pages;
        device.busyPolls = busyPolls;
        ASSERT_NO_FATAL_FAILURE(rig.Start(device));
        // The engines use 0xB6 to 0xB9 for the registers that the simulator counts and logs as
        // 0x36 to 0x39; the tests rely on both forms.
        ASSERT_EQ(rig.session.Registers.EepromCommand, 0xB6);
    }

    // The EEPROM as a successful write of the image would leave it.
    void PutImageIntoEeprom(uint32_t words) {
        // Words are stored low byte first: 0x1234 becomes 0x34, 0x12. The bytes go straight into
        // the simulated memory, without register traffic.
        std::vector<uint8_t> bytes(words * 2);
        for (uint32_t i = 0; i < words; ++i) {
            bytes[2 * i] = cvtest::PatternWord(i) & 0xFF;
            bytes[2 * i + 1] = cvtest::PatternWord(i) >> 8;
        }
        ASSERT_EQ(VazSimWriteMemory(mac.bytes, "eeprom", 0, bytes.data(), words * 2), 0) << VazSimLastError();
    }

    cvtest::EepromRig rig{kDevice};
    Mac mac{kDevice};
};

// One image layout with the results expected from it. The image's own page count and the numbers
// of pages written and verified are separate fields because they can all differ.
struct WriteCase {
    const char* name;
    int devicePages;
    uint32_t nvRamBase;
    uint32_t imageWords;  // pattern words; zeros after them up to wordCount
    uint32_t wordCount;
    uint16_t pageCount;
    uint32_t pagesWritten;
    uint32_t pagesVerified;  // the verify also ends where the word count ends
    // The write display's values, one per page, rounded down: for three pages 100/3 = 33, 200/3 =
    // 66, then 100.
    std::vector<int> progress;
};

class EepromWriteTest : public EepromEngineTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(EepromWriteTest, WritesThePagesKeepsNvRamAndVerifies) {
    const WriteCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.devicePages));
    cvtest::SetImage(rig.image, c.imageWords, c.wordCount, c.pageCount);
    rig.image.NvRamBase = c.nvRamBase;
    const uint32_t size = static_cast<uint32_t>(c.devicePages) * kEepromPageBytes;
    // Taken before the write, as the reference for everything the write must leave alone.
    const std::vector<uint8_t> before = rig.Memory(0, size);
    // The low 24 bits of the base are the byte offset in the EEPROM: 0xAE03FE00 gives 0x03FE00 =
    // 261632 = 1022 * 256, the first of the last two pages of a 1024-page device.
    const uint32_t nvRamOffset = c.nvRamBase & 0xFFFFFF;

    engines::WriteEepromImage(rig.Ctx());

    EXPECT_EQ(rig.abort.load(), 0u);
    EXPECT_TRUE(rig.feedback.boxes.empty());
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);
    const std::vector<uint8_t> after = rig.Memory(0, size);
    const std::vector<uint16_t> words = cvtest::Words(after);
    const uint32_t written = c.pagesWritten * kEepromPageWords;
    for (uint32_t i = 0; i < written; ++i)
        ASSERT_EQ(words[i], i < c.imageWords ? cvtest::PatternWord(i) : 0) << "word " << i;
    // Everything past the written pages, NvRam included, is as it was.
    EXPECT_TRUE(std::equal(after.begin() + written * 2, after.end(), before.begin() + written * 2));
    // The saved copy is the device's NvRam, read from where the layout puts it.
    EXPECT_TRUE(std::equal(before.begin() + nvRamOffset, before.begin() + nvRamOffset + 512,
                           reinterpret_cast<const uint8_t*>(rig.session.NvRamCopy)));

    const auto texts = rig.feedback.texts;
    EXPECT_TRUE(Contains(
        texts, "Writing Target Device Successfull ( " + std::to_string(c.pagesWritten) + " Pages, 0 s )"));
    // Page numbers in the texts start at 0, so after three pages "Page #003" would be a fourth
    // page; its absence shows that the write stopped in time.
    EXPECT_FALSE(AnyStartsWith(
        texts, platform::Format("Writing Target Device %s - Page #%03u", kDevice.c_str(), c.pagesWritten)));
    ASSERT_FALSE(texts.empty());
    // The NvRam restore comes after the image, so its text has to be the last one.
    EXPECT_EQ(texts.back().rfind("Writing Target Device NvRam Successfull (", 0), 0u) << texts.back();
    // Save, write and restore each show their own display; the write's ends at 100.
    const auto progress = rig.feedback.progress;
    EXPECT_EQ(Segment(progress, 1), c.progress);
    EXPECT_EQ(Segment(progress, 0).back(), 99);
    EXPECT_EQ(Segment(progress, 2).back(), 99);
    EXPECT_EQ(rig.feedback.progress.size(), progress.size());
    EXPECT_FALSE(rig.feedback.progressActive);

    // Clears the write's texts so that the last text below can only come from the verify.
    rig.feedback.Clear();
    EXPECT_TRUE(engines::VerifyEepromImage(rig.Ctx(), false));
    EXPECT_EQ(rig.feedback.texts.back(),
              "Verifying Target Device Successfull ( " + std::to_string(c.pagesVerified) + " Pages, 0 s )");
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);
}

// With 300 words in three pages, words 300 to 383 are written as zeros, and the verify ends inside
// the third page and reports the 300 / 128 = 2 full ones. A page count of 0 still writes one page,
// yet its verify compares none and succeeds. The word counts 131072 and 262144 are the whole
// EEPROM, 1024 or 2048 pages of 128 words.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EepromWriteTest,
    ::testing::Values(
        WriteCase{"ThreeFullPages", 1024, 0xAE03FE00, 384, 131072, 3, 3, 3, {33, 66, 100}},
        WriteCase{"PartialLastPageEndsWithZeros", 1024, 0xAE03FE00, 300, 300, 3, 3, 2, {33, 66, 100}},
        WriteCase{"PageCountZeroStillWritesOnePage", 1024, 0xAE03FE00, 128, 131072, 0, 1, 0, {100}},
        WriteCase{"TwoThousandPageEeprom", 2048, 0xAE07FE00, 256, 262144, 2, 2, 2, {50, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

struct VerifyCase {
    const char* name;
    // Changes the closing text only: the page texts begin with "Verifying" in both modes, and the
    // reads are the same.
    bool verifyOnly;
    int differingWord;  // -1: the EEPROM matches
    std::string lastText;
};

class EepromVerifyTest : public EepromEngineTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(EepromVerifyTest, ComparesWordByWordAndStopsAtTheFirstDifference) {
    const VerifyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    // 384 words are exactly three pages of 128, so a full match reads every word of pages 0 to 2.
    cvtest::SetImage(rig.image, 384, 131072, 3);
    PutImageIntoEeprom(384);
    if (c.differingWord >= 0) {
        ASSERT_EQ(VazSimSetEepromCorruptWord(mac.bytes, c.differingWord, 0x0100), 0);
    }
    // Leaves only the verify's own calls in the counts checked below.
    VazSimResetCounters();

    EXPECT_EQ(engines::VerifyEepromImage(rig.Ctx(), c.verifyOnly), c.differingWord < 0);

    const auto texts = rig.feedback.texts;
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.lastText);
    const std::string pageText = "Verifying Target Device " + kDevice + " - Page #";
    EXPECT_TRUE(Contains(texts, pageText + "001"));
    // Word 130 is the third word of page 1 (130 = 128 + 2), so page 1 is announced and page 2 is
    // reached only when everything matches.
    EXPECT_EQ(Contains(texts, pageText + "002"), c.differingWord < 0);
    EXPECT_TRUE(rig.feedback.boxes.empty());
    EXPECT_EQ(rig.abort.load(), 0u);
    // Read up to the differing word (or all pages), then the one closing word.
    const uint32_t wordsRead = c.differingWord < 0 ? 384 : static_cast<uint32_t>(c.differingWord) + 1;
    // A full match takes 384 + 1 = 385 multi-reads; a difference at word 130 takes 131 + 1 = 132,
    // as the closing word is read even after a mismatch.
    EXPECT_EQ(VazSimCallCount("VAZMultiRead"), wordsRead + 1);
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);
    EXPECT_FALSE(rig.feedback.progressActive);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, EepromVerifyTest,
    ::testing::Values(VerifyCase{"AfterProgrammingMatches", false, -1,
                                 "Verifying Target Device Successfull ( 3 Pages, 0 s )"},
                      VerifyCase{"VerifyCommandMatches", true, -1,
                                 "Comparing Target Device And \"RBT\" File Successfully ( 3 Pages, 0 s )"},
                      VerifyCase{"AfterProgrammingWord130Differs", false, 130,
                                 "Verifying Target Device Failure"},
                      VerifyCase{"VerifyCommandWord130Differs", true, 130,
                                 "Comparing Target Device And \"RBT\" File Failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Accesses per library address of one operation, as the protocol prescribes them.
struct Traffic {
    // The functions below fill these by position in braces, so their order must stay command,
    // data, high, low.
    uint32_t command, data, high, low;
};

// Every data word written is followed by one status read, and by busyPolls more while BUSY.
Traffic ExpectedOnePageWrite(uint32_t busyPolls) {
    // One busy poll makes two status reads per word, so a page costs 2 + 1 + 1 + 2 + 128 * 2 = 262
    // command accesses and 128 data accesses.
    const uint32_t statusAfterWord = 1 + busyPolls;
    // idle (write + status read), start, closing command, final idle (write + status read)
    return {2 + 1 + 1 + 2 + kEepromPageWords * statusAfterWord, kEepromPageWords, 1, 1};
}

// One sequential read of the NvRam pages: start, read (write + status + busyPolls), 256 + 1
// paired reads, closing command, idle.
Traffic NvRamRead(uint32_t busyPolls) {
    // A paired read touches the status and the data register together, so the 257 reads count in
    // both. With one busy poll the command total is 1 + 2 + 1 + 257 + 1 + 1 = 263.
    return {1 + 2 + busyPolls + (kNvRamWords + 1) + 1 + 1, kNvRamWords + 1, 1, 1};
}

Traffic ExpectedNvRamSave(uint32_t busyPolls) {
    // idle, then the pages read twice
    const Traffic read = NvRamRead(busyPolls);
    // With one busy poll: 2 + 2 * 263 = 528 command and 2 * 257 = 514 data accesses. Each of the
    // two reads sets the address once, hence 2 for high and low.
    return {2 + 2 * read.command, 2 * read.data, 2, 2};
}

Traffic ExpectedNvRamRestore(uint32_t busyPolls) {
    // idle (write + status), two pages of start, 128 words and closing command, idle; then the
    // read-back: idle and one read
    const Traffic read = NvRamRead(busyPolls);
    // With one busy poll: 2 + 4 + 256 * 2 + 2 + 2 + 263 = 785 command and 256 + 257 = 513 data
    // accesses. The address is set three times, once for each page written and once for the
    // read-back.
    return {2 + 2 * 2 + kNvRamWords * (1 + busyPolls) + 2 + 2 + read.command, kNvRamWords + read.data, 3, 3};
}

// With one busy poll: 2 + 1 + 2 + 1 + 129 + 1 + 1 = 137 command accesses. The busy polls are paid
// once for the whole sequential read, not for each word as in a write.
Traffic ExpectedOnePageVerify(uint32_t busyPolls) {
    // idle, start, read (write + status + busyPolls), 128 + 1 paired reads, closing command, idle
    return {2 + 1 + 2 + busyPolls + (kEepromPageWords + 1) + 1 + 1, kEepromPageWords + 1, 1, 1};
}

// Counts since the last VazSimResetCounters, so that call has to come right before the operation
// being measured.
Traffic Measured(const Mac& mac) {
    return {VazSimRegisterAccessCount(mac.bytes, kCommand), VazSimRegisterAccessCount(mac.bytes, kData),
            VazSimRegisterAccessCount(mac.bytes, kHigh), VazSimRegisterAccessCount(mac.bytes, kLow)};
}

void ExpectTraffic(const Traffic& measured, const Traffic& expected) {
    EXPECT_EQ(measured.command, expected.command);
    EXPECT_EQ(measured.data, expected.data);
    EXPECT_EQ(measured.high, expected.high);
    EXPECT_EQ(measured.low, expected.low);
}

class EepromTrafficTest : public EepromEngineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EepromTrafficTest, OnePageWriteAndVerifyMakeNoExtraAccesses) {
    const uint32_t busyPolls = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(1024, static_cast<int>(busyPolls)));
    cvtest::SetImage(rig.image, 128, 131072, 1);

    VazSimResetCounters();
    // The save is measured alone first, so that a wrong save total shows here and not only inside
    // the sum for the whole write.
    engines::SaveNvRam(rig.Ctx());
    ExpectTraffic(Measured(mac), ExpectedNvRamSave(busyPolls));

    VazSimResetCounters();
    engines::WriteEepromImage(rig.Ctx());
    const Traffic save = ExpectedNvRamSave(busyPolls);
    const Traffic page = ExpectedOnePageWrite(busyPolls);
    const Traffic restore = ExpectedNvRamRestore(busyPolls);
    // A whole write is a save, the page and a restore. With one busy poll that makes 528 + 262 +
    // 785 = 1575 command and 514 + 128 + 513 = 1155 data accesses, and 2 + 1 + 3 = 6 address
    // settings.
    ExpectTraffic(Measured(mac),
                  {save.command + page.command + restore.command, save.data + page.data + restore.data,
                   save.high + page.high + restore.high, save.low + page.low + restore.low});

    VazSimResetCounters();
    EXPECT_TRUE(engines::VerifyEepromImage(rig.Ctx(), true));
    ExpectTraffic(Measured(mac), ExpectedOnePageVerify(busyPolls));
    EXPECT_EQ(VazSimCallCount("VAZMultiRead"), kEepromPageWords + 1);
    EXPECT_EQ(VazSimProtocolErrors(mac.bytes), 0u);
}

INSTANTIATE_TEST_SUITE_P(BusyPolls, EepromTrafficTest, ::testing::Values(0u, 1u, 3u),
                         [](const auto& info) { return "Busy" + std::to_string(info.param) + "Polls"; });

// The interface answers BUSY for `polls` status reads after a data word.
struct BusyCase {
    const char* name;
    int busyPolls;
    bool remainsBusy;
};

class EepromBusyTest : public EepromEngineTest, public ::testing::WithParamInterface<BusyCase> {};

// The two cases lie on either side of the limit and make the same 65536 reads. After 65535 busy
// answers the last read finds the interface idle; with 65536 that read is still busy and the run
// is aborted.
TEST_P(EepromBusyTest, GivesUpAfter65535BusyReads) {
    const BusyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(1024, c.busyPolls));
    // Opens a write by hand with the start command and the two address halves, so that the data
    // word below arrives in a started sequence. The counters are reset afterwards to leave these
    // writes out.
    rig.link->WriteRegister(0xB6, EepromCmdStart);
    rig.link->WriteRegister(0xB8, 0xAE00);
    rig.link->WriteRegister(0xB9, 0x0000);
    VazSimResetCounters();

    engines::WriteEepromRegister(rig.Ctx(), 0xB7, 0x1234);

    // One status read by the register write, then all the reads the wait allows.
    EXPECT_EQ(VazSimCallCount("VAZRead"), 1u + 65535u);
    EXPECT_EQ(rig.abort.load(), c.remainsBusy ? 1u : 0u);
    const auto boxes = rig.feedback.boxes;
    ASSERT_EQ(boxes.size(), c.remainsBusy ? 1u : 0u);
    if (c.remainsBusy) {
        EXPECT_EQ(boxes[0].text, "Target Device EEprom Remains Busy");
        EXPECT_EQ(boxes[0].Icon(), platform::MB_ICONEXCLAMATION);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, EepromBusyTest,
                         ::testing::Values(BusyCase{"ClearsOnTheLastRead", 65535, false},
                                           BusyCase{"NeverClears", 65536, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromEngineTest, WaitReadsNothingOnceAborted) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // With abort already set the wait must return at once; otherwise every later step of an
    // abandoned run could cost another 65535 reads.
    rig.abort = 1;
    VazSimResetCounters();
    engines::WaitEepromIdle(rig.Ctx());
    EXPECT_EQ(VazSimCallCount("VAZRead"), 0u);
}

TEST_F(EepromEngineTest, StuckInterfaceAbandonsTheWriteBeforeAnyPage) {
    ASSERT_NO_FATAL_FAILURE(Start());
    cvtest::SetImage(rig.image, 384, 131072, 3);
    const std::vector<uint8_t> before = rig.Memory(0, 1024 * kEepromPageBytes);
    ASSERT_EQ(VazSimSetEepromStuckBusy(mac.bytes, 1), 0);

    engines::WriteEepromImage(rig.Ctx());

    EXPECT_EQ(rig.abort.load(), 1u);
    const auto boxes = rig.feedback.boxes;
    // Exactly one box: the first wait that gives up sets abort, and whatever follows must neither
    // wait nor report again.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Target Device EEprom Remains Busy");
    // The prefix also covers the page texts, the success text and the NvRam write texts, so none
    // of them may have appeared.
    EXPECT_FALSE(AnyStartsWith(rig.feedback.texts, "Writing Target Device"));
    EXPECT_EQ(rig.Memory(0, 1024 * kEepromPageBytes), before);
    EXPECT_FALSE(rig.feedback.progressActive);
}

TEST_F(EepromEngineTest, FailedWordEndsThePageAndKeepsNvRam) {
    ASSERT_NO_FATAL_FAILURE(Start());
    cvtest::SetImage(rig.image, 384, 131072, 3);
    const std::vector<uint8_t> nvRam = rig.Memory(1022 * kEepromPageBytes, 512);
    // The save only reads the data register, so the fifth write to it is the fifth word of the
    // image, inside page 0.
    ASSERT_GE(VazSimInjectFault("VAZWrite", mac.bytes, kData, 5, VAZ_E_TIMEOUT), 0);
    VazSimResetCounters();

    engines::WriteEepromImage(rig.Ctx());
    // An injected fault stays with the simulator, so it is cleared before it can reach another
    // test.
    VazSimClearFaults();

    EXPECT_EQ(rig.abort.load(), 1u);
    const auto boxes = rig.feedback.boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(" VAZWrite - Error#0x80000017 : ", 0), 0u) << boxes[0].text;
    const auto texts = rig.feedback.texts;
    // Page 0 was begun and is the one abandoned; a text for page 1 would mean that the engine went
    // on after the failure.
    EXPECT_FALSE(AnyStartsWith(texts, "Writing Target Device " + kDevice + " - Page #001"));
    EXPECT_FALSE(AnyStartsWith(texts, "Writing Target Device Successfull"));
    EXPECT_FALSE(AnyStartsWith(texts, "Writing Target Device " + kDevice + " - NvRam"));
    // The save's two reads, then four words (the fifth failed and never reached the device);
    // the page is abandoned, without its closing word.
    EXPECT_EQ(VazSimRegisterAccessCount(mac.bytes, kData), 2 * 257u + 4u);
    // The image never came near these two pages, and the restore is left out after an abort, so
    // the NvRam must be byte for byte the same.
    EXPECT_EQ(rig.Memory(1022 * kEepromPageBytes, 512), nvRam);
}

TEST_F(EepromEngineTest, FailedMultiReadEndsTheVerify) {
    ASSERT_NO_FATAL_FAILURE(Start());
    cvtest::SetImage(rig.image, 384, 131072, 3);
    PutImageIntoEeprom(384);
    // The third multi-read fails, so the verify stops within page 0. It ends with the same failure
    // text as a differing word, and the box is what tells the two apart.
    ASSERT_GE(VazSimInjectFault("VAZMultiRead", mac.bytes, -1, 3, VAZ_E_TIMEOUT), 0);

    EXPECT_FALSE(engines::VerifyEepromImage(rig.Ctx(), false));
    VazSimClearFaults();

    const auto boxes = rig.feedback.boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(" VAZMultiRead - Error#0x80000017 : ", 0), 0u) << boxes[0].text;
    EXPECT_EQ(rig.feedback.texts.back(), "Verifying Target Device Failure");
}

// The call log of one operation with the virtual time of each call.
class TimedLog {
public:
    // The time source is a plain function pointer, so the lambda captures nothing and gets the
    // clock back through the void pointer; nanoseconds divided by 1,000,000 give the log's
    // milliseconds. The old log is cleared before logging starts, so Lines holds only calls made
    // during this object's life. The clock must outlive the object.
    explicit TimedLog(platform::VirtualClock& clock) {
        VazSimSetTimeSource(
            [](void* c) { return static_cast<platform::VirtualClock*>(c)->NowNs() / 1'000'000; }, &clock);
        VazSimClearLog();
        VazSimSetLogging(1);
    }
    // Takes the clock's pointer back out of the simulator, which would otherwise go on using it
    // after the clock is gone.
    ~TimedLog() {
        VazSimSetLogging(0);
        VazSimSetTimeSource(nullptr, nullptr);
    }
    struct Line {
        uint64_t ms;
        std::string text;
    };
    std::vector<Line> Lines() const {
        // The first call, with no buffer, gives the length; the extra byte is for the terminator.
        std::string log(VazSimCallLog(nullptr, 0) + 1, '\0');
        VazSimCallLog(log.data(), log.size());
        std::vector<Line> lines;
        size_t at = 0;
        // The string ends in a zero byte, not in '@', so the loop stops there after the last full
        // line.
        while (at < log.size() && log[at] == '@') {
            const size_t end = log.find('\n', at);
            const size_t blank = log.find(' ', at);
            // A line reads "@500 VAZWrite ...": the digits between '@' and the first blank become
            // ms, and the rest up to the line end becomes text.
            lines.push_back(
                {std::stoull(log.substr(at + 1, blank - at - 1)), log.substr(blank + 1, end - blank - 1)});
            at = end + 1;
        }
        return lines;
    }
};

// The last page is given half a second before the interface is idled; nowhere else does a
// command follow a data word that late.
TEST_F(EepromEngineTest, WritePausesHalfASecondAfterTheLastPage) {
    ASSERT_NO_FATAL_FAILURE(Start());
    cvtest::SetImage(rig.image, 256, 131072, 2);
    std::vector<TimedLog::Line> lines;
    {
        TimedLog log(rig.clock);
        engines::WriteEepromImage(rig.Ctx());
        // Must be read inside the block, before the log object stops the logging.
        lines = log.Lines();
    }
    ASSERT_EQ(rig.abort.load(), 0u);
    const std::string dataWrite = "VAZWrite " + kDevice + " 0x0037 <- ";
    const std::string commandWrite = "VAZWrite " + kDevice + " 0x0036 <- ";
    std::vector<std::string> late;
    // Counts data words in the order written: the image's 256 come first, since the save before
    // them only reads, and the restore's follow.
    int dataWords = 0;
    int lastImageWord = -1;
    uint64_t lastData = 0;
    // Set by a data word and cleared by the next command write, so only the first command after a
    // run of data words is timed.
    bool afterData = false;
    for (const auto& line : lines) {
        if (line.text.rfind(dataWrite, 0) == 0) {
            lastData = line.ms;
            afterData = true;
            // At the last image word this notes how many late commands there have been so far; it
            // stays -1 if that word never comes.
            if (++dataWords == 256) lastImageWord = static_cast<int>(late.size());
        } else if (afterData && line.text.rfind(commandWrite, 0) == 0) {
            afterData = false;
            // The six characters after the arrow are the command's value, such as 0x0000.
            if (line.ms - lastData >= 500) late.push_back(line.text.substr(commandWrite.size(), 6));
        }
    }
    EXPECT_EQ(late, (std::vector<std::string>{"0x0000"}));
    // Zero means that no pause came before the last image word, so the single late command found
    // above must follow it.
    EXPECT_EQ(lastImageWord, 0);
}

}  // namespace
