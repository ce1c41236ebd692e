// cvfw as service engineers run it: exit codes, the info lines, and the bytes of words, lpc and
// xsvf, on hand-written files (micro-controller records made by objcopy) and on samples.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostileFiles.h"
#include "firmware/SampleFiles.h"

namespace {

// CV_TEST_SOURCE_DIR is a string that the build must define. The trailing slash lets the tests
// append a bare file name.
const std::string kFixtures = std::string(CV_TEST_SOURCE_DIR) + "/tools/fixtures/";

// The exit code stays -1 when the process could not be started or did not end by a normal exit, so
// it can't be confused with the 0, 1 and 2 the cases expect.
struct Output {
    int exit = -1;
    std::string out, err;
};

// Reads in binary mode, so zero bytes and CR LF pairs come back unchanged. A file that can't be
// opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes one shell word of any argument. Inside single quotes only the quote itself is special, so
// each one closes the word, adds an escaped quote and opens the word again: a'b becomes 'a'\''b'.
// An empty argument becomes '' and still counts as an argument.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives each test its own temporary directory and runs the real cvfw program through the shell,
// keeping exit code, standard output and standard error apart. Write and Path place input files in
// the directory, Run executes the tool, and Fields turns the text of "info" into a map to compare
// with.
class Cvfw : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string. dir_ is set only once the directory exists; if that fails, the test body is
        // skipped and TearDown runs with an empty name.
        std::string pattern = ::testing::TempDir() + "cvfw-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }

    // popen gives a pipe for standard output only, so standard error goes to a file in the test's
    // directory and is read back afterwards. Each run overwrites that file, so err holds the
    // messages of this run alone. A test must not name a file of its own "stderr".
    Output Run(const std::vector<std::string>& args) {
        std::string command = Quote(CVFW_PATH);
        for (const auto& a : args) command += " " + Quote(a);
        const std::string err = dir_ + "/stderr";
        command += " 2>" + Quote(err);
        Output o;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return o;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) o.out.append(buffer, n);
        // pclose waits for the command to end, so it has to come before the error file is read;
        // otherwise the last messages could be missing.
        const int status = pclose(p);
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.err = Slurp(err);
        return o;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The stream is a temporary that ends with its statement, so the content is flushed and closed
    // before the path is handed to a tool. An existing file of that name is replaced.
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    // Splits each line at its first ": ", so a value may itself contain that pair. Lines without
    // it are skipped, and a name that occurs twice keeps its last value. "DevicePID: 0x0016" gives
    // the key DevicePID and the value 0x0016.
    static std::map<std::string, std::string> Fields(const std::string& out) {
        std::map<std::string, std::string> fields;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
        return fields;
    }

    std::string dir_;
};

// The bytes objcopy was given for the fixtures' records.
std::string Blob() {
    // Byte i is (7 * i + 3) modulo 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i
    // = 37. Neighbouring bytes differ, so a shifted or swapped record shows up in the comparison.
    std::string blob;
    for (int i = 0; i < 300; ++i) blob += static_cast<char>((i * 7 + 3) & 0xFF);
    return blob;
}

TEST_F(Cvfw, InfoOfAHandWrittenFile) {
    const Output o = Run({"info", kFixtures + "handmade-ihex.rbt"});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The map isn't const because operator[] adds an empty value for a missing name, so a field
    // that "info" doesn't print fails the comparison instead of throwing.
    auto f = Fields(o.out);
    // LpcImageLength counts from address 0, not from the first record: the records start at
    // 0x1FFF0, which is 131056, and hold 300 bytes, so the image ends at 131356.
    const std::map<std::string, std::string> expected = {
        {"Kind", "rbt"},
        {"FileVersion", "1"},
        {"EepromKind", "2"},
        {"DeviceMID", "0x0001"},
        {"DevicePID", "0x0016"},
        {"DeviceMName", "Velmorin"},
        {"DevicePName", "CV2200"},
        {"FirmwareMID", "0x025CA7"},
        {"FIRegister", "0x03A1"},
        {"FirmwareId", "29"},
        {"BuildNumber", "12"},
        {"Technology", "1"},
        {"KernelVersion", "2.16"},
        {"BitCount", "72"},
        {"ImageWordCount", "262144"},
        {"ImagePageCount", "1"},
        {"LpcChip", "3"},
        {"LpcFormat", "2"},
        {"LpcVersion", "0x0102"},
        {"LpcImageLength", "131356"},
        {"XlxHeaderLength", "0"},
        {"XlxStreamLength", "0"},
    };
    // Just the listed fields are compared; a further line in the output of "info" doesn't fail the
    // test.
    for (const auto& [name, value] : expected) EXPECT_EQ(f[name], value) << name;
}

TEST_F(Cvfw, RecordsMadeByObjcopyLandAtTheirAddresses) {
    // Intel HEX with segment records at 0x1FFF0, S-records at 0x100.
    const struct {
        const char* file;
        // Where the first record's data must land. From 0x1FFF0 the 300 bytes cross 0x20000 after
        // 16 bytes, so the Intel HEX case also covers a block that runs over a 64 KiB boundary.
        size_t address;
    } cases[] = {{"handmade-ihex.rbt", 0x1FFF0}, {"handmade-srec.rbt", 0x100}};
    for (const auto& c : cases) {
        const Output o = Run({"lpc", kFixtures + c.file});
        ASSERT_EQ(o.exit, 0) << c.file << o.err;
        // The size is asserted first because substr throws when its start lies past the end. It
        // also shows that nothing follows the data: 0x100 + 300 = 556 bytes for the S-records. The
        // gap below the first address must read as zeros.
        ASSERT_EQ(o.out.size(), c.address + 300) << c.file;
        EXPECT_EQ(o.out.substr(0, c.address), std::string(c.address, '\0')) << c.file;
        EXPECT_EQ(o.out.substr(c.address), Blob()) << c.file;
    }
}

TEST_F(Cvfw, WordsAreLittleEndian) {
    const Output o = Run({"words", kFixtures + "handmade-ihex.rbt"});
    ASSERT_EQ(o.exit, 0) << o.err;
    // The output is the whole image of 262144 words at two bytes each, not just the words the
    // bitstream fills. The 72 bits fill four words and half of the fifth, which is why that one is
    // 0x0055 with an empty upper byte.
    ASSERT_EQ(o.out.size(), 2u * 262144);
    // EEPROM order, c0 as bit 0: 0x8003 0x0080 0x0000 0xFFFF 0x0055, then zeros.
    EXPECT_EQ(o.out.substr(0, 10), std::string("\x03\x80\x80\x00\x00\x00\xFF\xFF\x55\x00", 10));
    EXPECT_EQ(o.out.find_first_not_of('\0', 10), std::string::npos);
    // Without --image the first image is written, so both calls must give identical bytes.
    EXPECT_EQ(Run({"words", kFixtures + "handmade-ihex.rbt", "--image", "1"}).out, o.out);
}

TEST_F(Cvfw, WordsOfTheSecondImage) {
    // The two images get different lengths, 0x800 = 2048 bits and 4096 bits, so output taken from
    // the wrong image doesn't match the expected words.
    ASSERT_EQ(Run({"sample", "rbt", Path("two.rbt"), "--images", "2", "--kind", "5", "--bits", "0x800",
                   "--bits2", "4096", "--seed", "9"})
                  .exit,
              0);
    const Output o = Run({"words", Path("two.rbt"), "--image", "2"});
    ASSERT_EQ(o.exit, 0) << o.err;
    ASSERT_EQ(o.out.size(), 2u * 393216);  // the whole flash
    // 4096 bits at 16 to a word are the 256 words that the second image's bitstream fills; the
    // rest of the flash is not compared.
    for (uint32_t g = 0; g < 256; ++g) {
        // The casts to uint8_t matter where char is signed: a byte such as 0x80 would otherwise
        // widen to a negative number and set the upper bits of the word.
        const uint16_t word = static_cast<uint8_t>(o.out[2 * g]) | static_cast<uint8_t>(o.out[2 * g + 1])
                                                                       << 8;
        ASSERT_EQ(word, firmware::SampleWord(9, 1, 4096, g, true)) << g;
    }
    // The second image's fields carry the prefix "Image2.", while the first image's fields have
    // none.
    EXPECT_EQ(Fields(Run({"info", Path("two.rbt")}).out)["Image2.BitCount"], "4096");
}

TEST_F(Cvfw, XsvfStream) {
    // The expected string is built with its length of 9, because it contains zero bytes that would
    // end a plain literal early. The same 9 must appear as XlxStreamLength in the output of
    // "info".
    const Output o = Run({"xsvf", kFixtures + "handmade.xlx"});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.out, std::string("\x07\x00\x13\x00\x14\x40\x02\x0c\x00", 9));
    auto f = Fields(Run({"info", kFixtures + "handmade.xlx"}).out);
    EXPECT_EQ(f["Kind"], "xlx");
    EXPECT_EQ(f["XlxHeaderLength"], "300");
    EXPECT_EQ(f["XlxStreamLength"], "9");
    EXPECT_EQ(f["DevicePID"], "0x002D");
}

// Code 1 means that the command was understood but its file could not be used or lacks the part
// asked for; code 2 means that the command line itself is wrong. Scripts can tell the two apart by
// this, so a new case has to keep to it.
TEST_F(Cvfw, ExitCodesAndReasons) {
    const std::string rbt = kFixtures + "handmade-ihex.rbt";
    const std::string xlx = kFixtures + "handmade.xlx";
    const std::string invalid =
        Write("invalid.rbt", "Velmorin Corvalinta Firmware code\r\nFileVersion=1\r\n");
    std::string truncated = Slurp(rbt);
    // Cuts the file just before the last eight bits of its bitstream, leaving 64 of 72. If the
    // fixture no longer held this text, find would return npos and resize would throw, so the test
    // can't pass on an uncut file.
    truncated.resize(truncated.find("10101010"));
    const std::string cut = Write("cut.rbt", truncated);
    // The err text is looked for anywhere in standard error. An empty one matches everything, so
    // the first row checks the exit code only.
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* err;  // part of standard error
    } cases[] = {
        {{"info", rbt}, 0, ""},
        {{"info", Path("missing.rbt")}, 1, "Error could not open file."},
        {{"info", invalid}, 1, "This Is Not a Valid \"RBT or XLX\" File"},
        {{"info", cut}, 1, "The file ends before its bitstream is complete: 64 of 72 bits."},
        {{"words", rbt, "--image", "2"}, 1, "no image 2"},
        {{"words", xlx}, 1, "no bitstream"},
        {{"xsvf", rbt}, 1, "no XSVF stream"},
        {{"lpc", xlx}, 1, "no micro-controller image"},
        {{}, 2, "usage"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"info"}, 2, "usage"},
        {{"info", rbt, "extra"}, 2, "usage"},
        {{"words", rbt, "--image", "3"}, 2, "usage"},
        {{"words", rbt, "--image"}, 2, "usage"},
        {{"words", rbt, "-i", "1"}, 2, "usage"},
        {{"lpc"}, 2, "usage"},
        {{"xsvf", xlx, xlx}, 2, "usage"},
        {{"sample", "rbt", Path("x.rbt"), "--kind", "zero"}, 2, "bad value for --kind"},
        {{"sample", "rbt", Path("x.rbt"), "--bits"}, 2, "needs a value"},
        {{"sample", "rbt", Path("x.rbt"), "--lpc", "ihex", "--chip", "LPC2106"},
         2,
         "--chip LPC2106 takes --lpc srec"},
        {{"sample", "xlx"}, 2, "usage"},  // without a stream, OUT alone makes a JTAG program
        {{"sample", "xlx", Path("x.xlx"), Path("missing.bin")}, 1, "cannot open"},
        // A record's count byte would wrap past 255.
        {{"sample", "rbt", Path("x.rbt"), "--lpc", "srec", "--record-bytes", "253"},
         2,
         "an S1 record holds at most 252 data bytes"},
        {{"sample", "rbt", Path("x.rbt"), "--lpc", "srec", "--lpc-address", "0x1000000", "--record-bytes",
          "251"},
         2,
         "an S3 record holds at most 250 data bytes"},
        {{"info", "/dev/null"},
         1,
         "Error could not open file. /dev/null is a character device, not a regular file."},
    };
    for (const auto& c : cases) {
        const Output o = Run(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(o.exit, c.exit) << joined << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << joined << o.err;
    }
}

TEST_F(Cvfw, SampleArguments) {
    // Three bytes, among them no zero; both .xlx cases below expect them back as XlxStreamLength
    // 3, with the default header and with a header of 400.
    Write("stream.bin", std::string("\x01\x02\x03", 3));
    // The second argument of each case must be the output file, since the loop passes args[1] to
    // "info". Some values are derived: 100000 bits are 6250 words, which take 49 pages of 128
    // words, and 16 bytes at 0x10000 make an image length of 65552.
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {{"rbt", Path("k1.rbt")}, {{"EepromKind", "1"}, {"BitCount", "4096"}, {"LpcChip", "0"}}},
        {{"rbt", Path("none.rbt"), "--kind", "none"}, {{"EepromKind", "1"}}},
        {{"rbt", Path("k2.rbt"), "--kind", "2", "--bits", "100000"},
         {{"EepromKind", "2"}, {"ImagePageCount", "49"}}},
        {{"rbt", Path("k0.rbt"), "--no-xilinx"}, {{"EepromKind", "0"}}},
        {{"rbt", Path("srec.rbt"), "--lpc", "srec", "--chip", "LPC2106", "--lpc-version", "2.A",
          "--lpc-length", "0x100"},
         {{"LpcChip", "1"}, {"LpcFormat", "1"}, {"LpcVersion", "0x020A"}, {"LpcImageLength", "256"}}},
        {{"rbt", Path("ihex.rbt"), "--lpc", "ihex", "--lpc-address", "0x10000", "--lpc-length", "16",
          "--record-bytes", "32"},
         {{"LpcChip", "3"}, {"LpcFormat", "2"}, {"LpcImageLength", "65552"}}},
        {{"rbt", Path("id.rbt"), "--mid", "2", "--pid", "0x2d", "--pname", "CV3095", "--fireg", "0x03A0",
          "--build", "none", "--techno", "ZI-Vuvu", "--kernel", "none", "--fmid", "0x123456"},
         {{"DeviceMID", "0x0002"},
          {"DevicePID", "0x002D"},
          {"DevicePName", "CV3095"},
          {"FirmwareId", "29"},
          {"BuildNumber", "255"},
          {"Technology", "1"},
          {"KernelVersion", "255.255"},
          {"FirmwareMID", "0x123456"}}},
        {{"rbt", Path("lf.rbt"), "--lf", "--no-final-eol", "--bits", "40"},
         {{"BitCount", "40"}, {"ImageWordCount", "131072"}}},
        {{"xlx", Path("s.xlx"), Path("stream.bin"), "--pid", "44"},
         {{"Kind", "xlx"}, {"XlxStreamLength", "3"}, {"DevicePID", "0x002C"}}},
        {{"xlx", Path("p.xlx"), Path("stream.bin"), "--header-length", "400", "--kind", "5"},
         {{"XlxHeaderLength", "400"}, {"XlxStreamLength", "3"}, {"EepromKind", "0"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"sample"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Output made = Run(args);
        ASSERT_EQ(made.exit, 0) << c.args[1] << made.err;
        const Output info = Run({"info", c.args[1]});
        ASSERT_EQ(info.exit, 0) << c.args[1] << info.err;
        auto f = Fields(info.out);
        for (const auto& [name, value] : c.fields) EXPECT_EQ(f[name], value) << c.args[1] << " " << name;
    }
    // The largest records each type holds.
    for (const char* bytes : {"252", "255"}) {
        // The record size also names the file, so the second round doesn't meet the first one's
        // output, which "sample" would refuse to overwrite without --force.
        const std::string file = Path(std::string("max") + bytes + ".rbt");
        // An S1 record's count byte covers two address bytes and a checksum besides the data, so
        // 252 + 3 = 255 is the most it can express. An Intel HEX count covers the data alone and
        // may reach 255. One byte more in an S1 record is refused in ExitCodesAndReasons.
        const bool srec = std::string(bytes) == "252";
        ASSERT_EQ(Run({"sample", "rbt", file, "--lpc", srec ? "srec" : "ihex", "--lpc-length", "1000",
                       "--record-bytes", bytes})
                      .exit,
                  0);
        EXPECT_EQ(Fields(Run({"info", file}).out)["LpcImageLength"], "1000") << bytes;
    }
    // An .xlx file has one image, whatever its "FileVersion=".
    std::string xlx = firmware::MakeSampleXlx({}, "stream");
    // Replaces the 13 characters of "FileVersion=1" with text of the same length, so nothing after
    // it moves. If the text were absent, replace would throw on npos.
    xlx.replace(xlx.find("FileVersion=1"), 13, "FileVersion=5");
    // This map is const, so a missing field makes at() throw and fails the test.
    const auto fields = Fields(Run({"info", Write("five.xlx", xlx)}).out);
    EXPECT_EQ(fields.at("FileVersion"), "5");
    EXPECT_EQ(fields.at("Images"), "1");
    EXPECT_EQ(fields.count("Image2.DevicePID"), 0u);

    // "-" writes to standard output.
    const Output out = Run({"sample", "rbt", "-", "--bits", "32"});
    EXPECT_EQ(out.exit, 0);
    // rfind with position 0 can match at the very start only, so this checks that the file's first
    // line leads the output, with no message before it.
    EXPECT_EQ(out.out.rfind("Velmorin Corvalinta Firmware code\r\n", 0), 0u);
}

}  // namespace

namespace {

// What users of command-line tools take for granted.
TEST_F(Cvfw, HelpVersionAndUnknownCommands) {
    // Each text is searched for in its own stream, and an empty one matches anything: it leaves
    // that stream unchecked rather than requiring it to be empty. Rows that name x.rbt expect exit
    // code 2, though a file that isn't there gives 1, so wrong options have to be reported before
    // any file is opened.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out, err;  // parts expected in each stream
    } const cases[] = {
        {{"--help"}, 0, "usage: cvfw [--log FILE] COMMAND", ""},
        {{"-h"}, 0, "program FILE (--all | --all-compatible | --device MAC...)", ""},
        {{"help"}, 0, "devices [--adapter N] [--network N] [--json]", ""},
        {{"--version"}, 0, "cvfw 1.", ""},
        {{"version"}, 0, "cvfw 1.", ""},
        {{}, 2, "", "usage: cvfw [--log FILE] COMMAND"},
        {{"frob"}, 2, "", "cvfw: unknown command \"frob\""},
        {{"--frob", "info"}, 2, "", "cvfw: "},
        {{"devices", "--bogus"}, 2, "", "cvfw devices: unknown option --bogus"},
        {{"help", "program"}, 0, "usage: cvfw program (FILE | --catalog DIR)", ""},
        {{"help", "nvram", "restore"}, 0, "usage: cvfw nvram restore FILE", ""},
        {{"help", "restart"}, 0, "usage: cvfw restart (--device MAC... | --all)", ""},
        {{"help", "service"}, 0, "usage: cvfw service start | status", ""},
        {{"histroy", "--json"}, 2, "\"exitCode\":2", "(did you mean history?)"},
        {{"help", "prgram"}, 2, "", "cvfw: unknown command \"prgram\" (did you mean program?)"},
        {{"prgram"}, 2, "", "cvfw: unknown command \"prgram\" (did you mean program?)"},
        {{"devics", "--json"}, 2, "\"exitCode\":2", "(did you mean devices?)"},
        {{"program", "x.rbt", "--all", "--paralel", "4"},
         2,
         "",
         "unknown option --paralel (did you mean --parallel?)"},
        {{"verify", "x.rbt", "--all", "--dry"}, 2, "", "unknown option --dry (did you mean --dry-run?)"},
        {{"program", "x.rbt", "--all", "--parallel=", "4"}, 2, "", "--parallel= has no value"},
        {{"--log=", "program", "x", "--all"}, 2, "", "cvfw: --log= has no value"},
        {{"program", "--bogus", "x", "--json"}, 2, "\"exitCode\":2", "unknown option --bogus"},
        {{"verify", "--bogus", "x", "--json"}, 2, "\"startedAt\":\"", "unknown option --bogus"},
        {{"info", "x.rbt", "--jsn"}, 2, "", "unknown option --jsn (did you mean --json?)"},
        {{"nvram", "restore", "x", "--device", "02.5C.A7.01.00.10", "--devise"},
         2,
         "",
         "(did you mean --device?)\nusage: cvfw nvram restore FILE"},
        {{"devices", "--adapter"}, 2, "", "cvfw devices: --adapter: 1 required N missing"},
        {{"devices", "--adapter=x"}, 2, "", "--adapter: needs a number (0, 1, ...), not \"x\""},
        {{"words", "x.rbt", "-o"}, 2, "", "cvfw words: --output: 1 required OUT missing"},
        {{"words", "x.rbt", "-o", "a", "--output=b"}, 2, "", "cvfw words: "},
        {{"nvram"}, 2, "", "usage: cvfw nvram restore FILE --device MAC"},
        {{"nvram", "restore", "x.nvram"}, 2, "", "--device is required"},
        {{"nvram", "restore", "--device", "02.5C"}, 2, "", "needs a device address XX.XX.XX.XX.XX.XX"},
        {{"sample", "rbt", "never-written.rbt", "--bogus", "1"},
         2,
         "",
         "cvfw sample: unknown option --bogus"},
        {{"sample", "rbt", "never-written.rbt", "--bits"}, 2, "", "cvfw sample: --bits needs a value"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Output o = Run(c.args);
        EXPECT_EQ(o.exit, c.exit) << o.err;
        EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

// cvfw help CMD is CMD --help; a file that is not there gives one exit code, whatever the command;
// --json gives a report whatever the exit code.
TEST_F(Cvfw, OneAnswerPerMistake) {
    // Compares the two ways of asking with each other; the wording itself is checked in
    // HelpVersionAndUnknownCommands.
    EXPECT_EQ(Run({"help", "program"}).out, Run({"program", "--help"}).out);
    EXPECT_EQ(Run({"help", "nvram", "restore"}).out, Run({"nvram", "restore", "--help"}).out);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", Path("missing.rbt")},
          std::vector<std::string>{"program", Path("missing.rbt"), "--all", "--yes"},
          std::vector<std::string>{"verify", Path("missing.rbt"), "--all", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        Output o = Run(args);
        EXPECT_EQ(o.exit, 1);
        // The message names the command that was run, so its beginning differs per round while the
        // reason stays the same.
        EXPECT_NE(o.err.find("cvfw " + args[0] + ": the file " + Path("missing.rbt") +
                             " was not loaded: Error could not open file."),
                  std::string::npos)
            << o.err;
        // Repeats the same failing call with --json added at the end. The problem must then appear
        // in the report on standard output, with the exit code unchanged.
        std::vector<std::string> json = args;
        json.push_back("--json");
        o = Run(json);
        EXPECT_EQ(o.exit, 1);
        // The searched text fixes the report's format as well: "problem" follows "exitCode"
        // directly, without spaces. A change in key order or spacing breaks this check.
        EXPECT_NE(o.out.find("\"exitCode\":1,\"problem\":\"the file "), std::string::npos) << o.out;
    }
}

// Every command and subcommand: --help anywhere among its arguments, on standard output, exit 0;
// and every option of a command is in the top-level usage.
TEST_F(Cvfw, EveryCommandTakesHelp) {
    const std::string usage = Run({"--help"}).out;
    const std::vector<std::vector<std::string>> commands = {
        {"program"}, {"verify"}, {"devices"}, {"nvram"}, {"nvram", "restore"},
        {"info"},    {"words"},  {"lpc"},     {"xsvf"},  {"sample"}};
    for (const std::vector<std::string>& command : commands) {
        // The second tail puts a file that need not exist and an unknown option ahead of -h. Help
        // has to win over both: exit code 0 and nothing on standard error.
        for (const std::vector<std::string>& tail :
             std::vector<std::vector<std::string>>{{"--help"}, {"x.rbt", "--bogus", "-h"}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), tail.begin(), tail.end());
            const Output o = Run(args);
            EXPECT_EQ(o.exit, 0) << command[0] << " " << o.err;
            EXPECT_NE(o.out.find("usage: cvfw " + command[0]), std::string::npos) << o.out;
            EXPECT_EQ(o.err, "");
        }
        if (command[0] == "sample") continue;  // its options are its own page (cvfw sample --help)
        // A subcommand such as "nvram restore" has a help page of its own, so both words go before
        // --help.
        std::istringstream lines(Run(command.size() == 1
                                         ? std::vector<std::string>{command[0], "--help"}
                                         : std::vector<std::string>{command[0], command[1], "--help"})
                                     .out);
        // Picks the option lines out of a help page: those indented by two spaces that contain
        // "--", apart from the line for --help itself.
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("--");
            if (line.rfind("  ", 0) != 0 || at == std::string::npos ||
                line.find("--help") != std::string::npos)
                continue;
            // Cuts the option's name at the first space or equals sign, so "  --image N" yields
            // "--image". If neither follows, the count becomes huge and substr takes the rest of
            // the line.
            const std::string option = line.substr(at, line.find_first_of(" =", at) - at);
            EXPECT_NE(usage.find(option), std::string::npos) << command[0] << ": " << option;
        }
    }
}

// Options in any order, "--opt value" and "--opt=value".
TEST_F(Cvfw, OptionsInAnyOrderAndWithEquals) {
    const std::string two = Path("two.rbt");
    ASSERT_EQ(Run({"sample", "rbt", two, "--images=2", "--kind", "5", "--bits=2048", "--bits2", "4096"}).exit,
              0);
    // The reference output; the runs below change only the order and form of the arguments and
    // must reproduce it byte for byte.
    const Output first = Run({"words", two, "--image", "2"});
    EXPECT_EQ(first.exit, 0) << first.err;
    EXPECT_EQ(Run({"words", "--image=2", two}).out, first.out);
    EXPECT_EQ(Run({"words", "--output", Path("w.bin"), "--image=2", two}).exit, 0);
    EXPECT_EQ(Slurp(Path("w.bin")), first.out);
}

TEST_F(Cvfw, BinaryGoesToAFileOrAPipeNeverToATerminal) {
    const std::string rbt = Path("s.rbt");
    ASSERT_EQ(Run({"sample", "rbt", rbt, "--bits", "256"}).exit, 0);
    const Output piped = Run({"words", rbt});
    ASSERT_EQ(piped.exit, 0);
    EXPECT_EQ(Run({"words", rbt, "-o", Path("w.bin")}).exit, 0);
    EXPECT_EQ(Slurp(Path("w.bin")), piped.out);
    // Without this, two empty results would also pass the comparison above.
    EXPECT_FALSE(piped.out.empty());

    // A terminal as standard output, through script(1).
    const std::string command =
        "script -qec " + Quote(Quote(CVFW_PATH) + " words " + Quote(rbt)) + " /dev/null";
    // Run can't be used here because its standard output is a pipe. The command is quoted twice,
    // as two shells read it: the one popen starts and the one script(1) starts for -c. With -e,
    // script returns the command's own exit code, and its transcript goes to /dev/null.
    const Output terminal = [&] {
        Output o;
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        size_t n;
        while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) o.out.append(buffer, n);
        const int status = p ? pclose(p) : -1;
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return o;
    }();
    // 127 is the shell's code for a command it can't find. The test is skipped only when the
    // refusal is missing too, so a real answer from cvfw is still judged.
    if (terminal.out.find("will not write") == std::string::npos && terminal.exit == 127)
        GTEST_SKIP() << "no script(1) here";
    EXPECT_EQ(terminal.exit, 2);
    EXPECT_NE(terminal.out.find("cvfw words: will not write binary data to a terminal (use -o FILE"),
              std::string::npos)
        << terminal.out;
}

TEST_F(Cvfw, SampleKeepsAnExistingFileWithoutForce) {
    const std::string rbt = Path("s.rbt");
    // The seeds 1 and 2 give files with different content, which is what lets the comparisons
    // below tell a kept file from an overwritten one.
    ASSERT_EQ(Run({"sample", "rbt", rbt, "--bits", "256", "--seed", "1"}).exit, 0);
    const std::string first = Slurp(rbt);
    const Output again = Run({"sample", "rbt", rbt, "--bits", "256", "--seed", "2"});
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.err.find("exists (--force overwrites it)"), std::string::npos) << again.err;
    // The refusal must leave the old file as it was, not emptied by opening it for writing first.
    EXPECT_EQ(Slurp(rbt), first);
    EXPECT_EQ(Run({"sample", "rbt", rbt, "--bits", "256", "--seed", "2", "--force"}).exit, 0);
    EXPECT_NE(Slurp(rbt), first);
}

// The files a sample is made from are refused when they are no files to read, at once.
TEST_F(Cvfw, SampleInputsMustBeRegularFiles) {
    for (const cvtest::HostileFile& f : cvtest::HostileFiles(Path("hostile"))) {
        SCOPED_TRACE(f.name);
        // Covers both ways to name an input: the value of --rows and the stream given as the last
        // argument. Run has no time limit, so a tool that waited on such a file would hang the
        // test.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"sample", "xlx", Path("out.xlx"), "--rows", f.path},
              std::vector<std::string>{"sample", "xlx", Path("out.xlx"), f.path}}) {
            const Output o = Run(args);
            EXPECT_EQ(o.exit, 1);
            EXPECT_NE(o.err.find(f.refusal), std::string::npos) << o.err;
            // A refused input must leave no output behind. It also keeps the rounds independent,
            // since an out.xlx left by one would make the next fail for another reason.
            EXPECT_FALSE(std::filesystem::exists(Path("out.xlx")));
        }
    }
}

}  // namespace
