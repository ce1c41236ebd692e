// cvfw sample: writes sample .rbt and .xlx files for tests and the demo.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "firmware/JtagSample.h"
#include "firmware/SampleFiles.h"
#include "platform/TextFile.h"

namespace {

// Far above what a sample needs (256 rows; an XSVF stream of a small part), far below memory.
constexpr uint64_t kMaxRowsFileBytes = 1 << 20;
// The shift is done in int: 67,108,864 bytes fit, but a factor of 2048 or more would overflow
// before the value is widened.
constexpr uint64_t kMaxStreamFileBytes = 64 << 20;

constexpr const char* kSampleUsage =
    "usage: cvfw sample rbt OUT [options]\n"
    "       cvfw sample xlx OUT STREAM [options]   (STREAM: file holding the XSVF stream)\n"
    "       cvfw sample xlx OUT [--rows FILE] [options]   (an XSVF program for the simulated JTAG part)\n"
    "OUT may be - for standard output; an existing OUT is kept unless --force is given.\n"
    "Numbers: decimal, or hexadecimal with 0x.\n"
    "rbt options:\n"
    "  --kind 1|2|5|N|none     value of the Eeprom= line, none for no line (default 1)\n"
    "  --images 1|2            one or two images (default 1)\n"
    "  --file-version N        FileVersion= value (default 5 for two images, else 1)\n"
    "  --bits N, --bits2 N     bit count of image 1 and 2 (default 4096)\n"
    "  --bits-per-line N       characters per bit line (default 32)\n"
    "  --no-xilinx             no \"Xilinx ASCII Bitstream\" line (memory kind 0)\n"
    "  --lpc none|srec|ihex    micro-controller image format (default none)\n"
    "  --chip NAME             LPC2106, LPC2366 or LPC2368 (default LPC2368)\n"
    "  --lpc-version X.Y       version, hexadecimal parts (default 1.2)\n"
    "  --lpc-address N         address of the first byte (default 0)\n"
    "  --lpc-length N          number of bytes (default 2048)\n"
    "  --record-bytes N        data bytes per record (default 16): up to 255 for ihex; for srec\n"
    "                          252 (S1), 251 (S2, from 64 KiB) or 250 (S3, from 16 MiB)\n"
    "  --seed N                seed of the bit and byte pattern (default 1)\n"
    "  --lf                    LF line ends instead of CR LF\n"
    "  --no-final-eol          no line end after the last line\n"
    "identity options (add 2 for image 2, e.g. --pid2):\n"
    "  --mid N --mname NAME --pid N --pname NAME --fmid N --fireg N\n"
    "  --build N|none --techno ZA-100|ZI-Vuvu --kernel X.Y|none\n"
    "xlx options: the identity options, --kind N|none (default none), --header-length N, --lf\n"
    "JTAG program options (without STREAM):\n"
    "  --rows FILE             one 64-bit hexadecimal row per line, up to 256 (default: 256 random rows)\n"
    "  --seed N                seed of the random rows (default 1)\n"
    "  --idcode N              IDCODE checked under mask 0x0FFFFFFF (default 0x0CA5E0B5)\n"
    "  --erase-us N            run-test time of the erase, microseconds (default 100000)\n"
    "  --program-us N          run-test time of each row program, microseconds (default 10000)\n"
    "  --wrong-expect ROW      the verification of ROW expects one bit flipped\n";

// Takes the whole text as one unsigned 32-bit number or refuses it, leaving *value alone on
// failure. The base is set by the prefix and not left to strtoull, so a leading zero does not mean
// octal: 010 is 10 and 0x10 is 16.
bool ParseNumber(const char* text, uint32_t* value) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // strtoull would take a sign and turn -1 into a huge unsigned value, and would give 0 for no
    // digits at all. The test comes after the prefix is skipped, so a bare 0x is refused too.
    if (*text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, base);
    // errno, cleared above because strtoull does not clear it, catches a value past 64 bits; *end
    // catches trailing characters, as in 12k. The last test keeps 32 bits: 4294967295 passes and
    // 4294967296 does not.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// "X.Y" with hexadecimal parts of one byte each.
bool ParseVersionPair(const char* text, uint8_t* major, uint8_t* minor) {
    unsigned a = 0, b = 0;
    char tail = 0;
    // The extra %c counts as a third conversion when something follows the second part, so 1.2.3
    // gives 3 and is refused, and a lone 1 gives 1. 1.1F is taken as major 1, minor 31.
    if (std::sscanf(text, "%x.%x%c", &a, &b, &tail) != 2 || a > 0xFF || b > 0xFF) return false;
    *major = static_cast<uint8_t>(a);
    *minor = static_cast<uint8_t>(b);
    return true;
}

// A cursor over the argument array that the option parsers share: Next takes an option, Value
// takes what follows it, and IdentityOption moves the same cursor. It borrows argv, so the array
// must outlive it, and Next relies on the caller having asked More.
class Args {
public:
    Args(int argc, char** argv, int first) : argc_(argc), argv_(argv), i_(first) {}
    bool More() const { return i_ < argc_; }
    const char* Next() { return argv_[i_++]; }
    // The value of the option just taken; null (and an error) when it is missing.
    const char* Value(const char* option) {
        // The name is tested before a value is looked for, so a mistyped last option is reported
        // as unknown and not as lacking a value.
        if (!Known(option)) {
            std::fprintf(stderr, "cvfw sample: unknown option %s (cvfw sample --help)\n", option);
            return nullptr;
        }
        if (i_ >= argc_) {
            std::fprintf(stderr, "cvfw sample: %s needs a value\n", option);
            return nullptr;
        }
        return argv_[i_++];
    }

    // The options that take a value, image 2's included.
    static bool Known(const std::string& option) {
        static const char* const names[] = {
            "--kind",         "--lpc",          "--chip",       "--lpc-version",   "--images",
            "--file-version", "--bits",         "--bits2",      "--bits-per-line", "--lpc-address",
            "--lpc-length",   "--record-bytes", "--seed",       "--header-length", "--rows",
            "--idcode",       "--erase-us",     "--program-us", "--wrong-expect",  "--mid",
            "--mname",        "--pid",          "--pname",      "--fmid",          "--fireg",
            "--build",        "--techno",       "--kernel"};
        std::string base = option;
        // --pid2 is looked up as --pid, while --bits2 has its own entry and keeps its digit.
        // --seed2 also passes here, by losing its 2, and is refused later by the parser, where no
        // branch takes the full name.
        if (base.size() > 2 && base.back() == '2' && base != "--bits2") base.pop_back();
        for (const char* name : names)
            if (base == name) return true;
        return false;
    }

private:
    int argc_;
    char** argv_;
    int i_;
};

// Returns false in every case, so a parser can print the message and fail in one return statement.
bool Bad(const char* option, const char* value) {
    std::fprintf(stderr, "cvfw sample: bad value for %s: %s\n", option, value ? value : "(none)");
    return false;
}

// Identity options; *handled false when the option is not one of them.
bool IdentityOption(const std::string& option, Args& args, firmware::SampleIdentity* ids, int count,
                    bool* handled) {
    *handled = false;
    std::string name = option;
    int image = 0;
    // A trailing 2 selects image 2 only when the caller has two identities. With count 1, as for
    // xlx, --pid2 keeps its digit, matches no name below and is left to the caller, which refuses
    // it.
    if (count > 1 && !name.empty() && name.back() == '2') {
        image = 1;
        name.pop_back();
    }
    static const char* const kNames[] = {"--mid",   "--mname", "--pid",    "--pname", "--fmid",
                                         "--fireg", "--build", "--techno", "--kernel"};
    bool known = false;
    for (const char* n : kNames) known |= name == n;
    // True with *handled false means the option is still the caller's to judge and its value has
    // not been consumed; false means an error has been printed and parsing must stop.
    if (!known) return true;
    *handled = true;
    const char* v = args.Value(option.c_str());
    if (!v) return false;
    firmware::SampleIdentity& id = ids[image];
    uint32_t n = 0;
    if (name == "--mname") {
        id.deviceMName = v;
    } else if (name == "--pname") {
        id.devicePName = v;
    } else if (name == "--techno") {
        id.technology = v;
    } else if (name == "--kernel") {
        uint8_t a = 0, b = 0;
        if (std::strcmp(v, "none") == 0) {
            id.kernel.clear();
        } else {
            if (!ParseVersionPair(v, &a, &b)) return Bad(option.c_str(), v);
            id.kernel = v;
        }
    } else if (name == "--build" && std::strcmp(v, "none") == 0) {
        // -1 marks the missing build number. Numbers are masked to 16 bits further down, so a
        // typed one cannot collide with it.
        id.buildNumber = -1;
    } else {
        if (!ParseNumber(v, &n)) return Bad(option.c_str(), v);
        if (name == "--mid") id.deviceMid = static_cast<uint16_t>(n);
        if (name == "--pid") id.devicePid = static_cast<uint16_t>(n);
        if (name == "--fmid") id.firmwareMid = n;
        if (name == "--fireg") id.fiRegister = static_cast<uint16_t>(n);
        if (name == "--build") id.buildNumber = static_cast<int>(n & 0xFFFF);
    }
    return true;
}

bool KindOption(const char* v, int* kind) {
    uint32_t n = 0;
    if (std::strcmp(v, "none") == 0) {
        *kind = 0;
        return true;
    }
    // 0 already stands for no kind, so a typed 0 is refused and none is the way to ask for that.
    // The upper bound keeps the cast to int in range.
    if (!ParseNumber(v, &n) || n == 0 || n > 0x7FFFFFFF) return false;
    *kind = static_cast<int>(n);
    return true;
}

// Works through the arguments in stages: identity options, then flags without a value, then
// options with one. The order matters, since a flag that reached Value would be refused as
// unknown.
bool ParseRbtOptions(Args& args, firmware::SampleRbtOptions* o) {
    while (args.More()) {
        const std::string option = args.Next();
        bool handled = false;
        if (!IdentityOption(option, args, o->identity, 2, &handled)) return false;
        if (handled) continue;
        if (option == "--no-xilinx") {
            o->xilinxHeader = false;
            continue;
        }
        if (option == "--lf") {
            o->crlf = false;
            continue;
        }
        if (option == "--no-final-eol") {
            o->finalLineEnd = false;
            continue;
        }
        const char* v = args.Value(option.c_str());
        if (!v) return false;
        uint32_t n = 0;
        if (option == "--kind") {
            if (!KindOption(v, &o->eepromKind)) return Bad("--kind", v);
        } else if (option == "--lpc") {
            if (std::strcmp(v, "none") == 0)
                o->lpc = firmware::SampleLpcFormat::None;
            else if (std::strcmp(v, "srec") == 0)
                o->lpc = firmware::SampleLpcFormat::SRecords;
            else if (std::strcmp(v, "ihex") == 0)
                o->lpc = firmware::SampleLpcFormat::IntelHex;
            else
                return Bad("--lpc", v);
        } else if (option == "--chip") {
            o->lpcChip = v;
        } else if (option == "--lpc-version") {
            if (!ParseVersionPair(v, &o->lpcMajor, &o->lpcMinor)) return Bad("--lpc-version", v);
        } else if (!ParseNumber(v, &n)) {
            // Options with text values are dealt with above; from here on n holds the number, and
            // each branch tests name and range together. With --images 3 no branch matches, so it
            // ends in the last one, whose message covers both an unknown option and a bad range.
            return Bad(option.c_str(), v);
        } else if (option == "--images" && (n == 1 || n == 2)) {
            o->images = static_cast<int>(n);
        } else if (option == "--file-version" && n <= 0xFFFF) {
            o->fileVersion = static_cast<int>(n);
        } else if (option == "--bits" && n <= 50'000'000) {
            o->bitCount[0] = n;
        } else if (option == "--bits2" && n <= 50'000'000) {
            o->bitCount[1] = n;
        } else if (option == "--bits-per-line" && n >= 1 && n <= 100000) {
            o->bitsPerLine = n;
        } else if (option == "--lpc-address" && n <= 0x1000000) {
            o->lpcAddress = n;
        } else if (option == "--lpc-length" && n <= 0x1000000) {
            o->lpcLength = n;
        } else if (option == "--record-bytes" && n >= 1 && n <= 255) {
            o->lpcRecordBytes = n;
        } else if (option == "--seed") {
            o->seed = n;
        } else {
            std::fprintf(stderr, "cvfw sample: unknown option or value out of range: %s %s\n", option.c_str(),
                         v);
            return false;
        }
    }
    return true;
}

// program null: the form that wraps a given stream, without the JTAG program options.
bool ParseXlxOptions(Args& args, firmware::SampleXlxOptions* o,
                     firmware::JtagSampleOptions* program = nullptr, std::string* rowsPath = nullptr,
                     uint32_t* seed = nullptr) {
    // rowsPath and seed are dereferenced behind the test of program, so a caller passes all three
    // or none. Without them --rows still takes its value and then ends in the error branch.
    while (args.More()) {
        const std::string option = args.Next();
        bool handled = false;
        if (!IdentityOption(option, args, &o->identity, 1, &handled)) return false;
        if (handled) continue;
        if (option == "--lf") {
            o->crlf = false;
            continue;
        }
        const char* v = args.Value(option.c_str());
        if (!v) return false;
        uint32_t n = 0;
        if (option == "--kind") {
            if (!KindOption(v, &o->eepromKind)) return Bad("--kind", v);
        } else if (option == "--header-length" && ParseNumber(v, &n) && n <= 0xFFFFFFF) {
            o->headerLength = n;
        } else if (program && option == "--rows") {
            *rowsPath = v;
        } else if (program && option == "--seed" && ParseNumber(v, &n)) {
            *seed = n;
        } else if (program && option == "--idcode" && ParseNumber(v, &n) && (n & 1) != 0) {
            // Even values were refused by the condition: IEEE 1149.1 fixes bit 0 of a JTAG IDCODE
            // at 1, as in the default 0x0CA5E0B5.
            program->idcode = n;
        } else if (program && option == "--erase-us" && ParseNumber(v, &n)) {
            program->eraseUs = n;
        } else if (program && option == "--program-us" && ParseNumber(v, &n)) {
            program->programUs = n;
        } else if (program && option == "--wrong-expect" && ParseNumber(v, &n) &&
                   n < firmware::kJtagSampleRows) {
            program->wrongExpectRow = static_cast<int>(n);
        } else {
            std::fprintf(stderr, "cvfw sample: unknown option or bad value: %s %s\n", option.c_str(), v);
            return false;
        }
    }
    return true;
}

// Set by NormaliseSampleArguments while it strips --force from the arguments, so that has to run
// before Write reads it; the option parsers do not know the name.
bool overwrite = false;  // --force

// Returns the command's exit code: 0 when all of content went out, 1 otherwise. For standard
// output the flush is tested as well, because fwrite may do no more than fill a buffer.
int Write(const char* out, const std::string& content) {
    if (std::strcmp(out, "-") == 0) {
        if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "cvfw sample: could not write to standard output\n");
            return 1;
        }
        return 0;
    }
    // A dangling link counts as existing too: it is not followed.
    std::error_code error;
    if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(out, error))) {
        std::fprintf(stderr, "cvfw sample: %s exists (--force overwrites it)\n", out);
        return 1;
    }
    // Binary mode keeps the line ends in content as they are; text mode on Windows would turn each
    // LF into CR LF.
    std::ofstream file(out, std::ios::binary);
    file << content;
    // Closing writes out what is still buffered, so the one test after it covers a failed open, a
    // failed write and a disk found full at the last moment.
    file.close();
    if (!file) {
        std::fprintf(stderr, "cvfw sample: could not write %s\n", out);
        return 1;
    }
    return 0;
}

// The sample options as every command takes them: --help anywhere, --force anywhere, and
// "--opt=value" as "--opt value". Returns the exit code of --help, or -1 to go on.
int NormaliseSampleArguments(int argc, char** argv, std::vector<std::string>* args) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 0 && (arg == "--help" || arg == "-h")) {
            std::fputs(kSampleUsage, stdout);
            return 0;
        }
        // The first equals sign splits, so --pname=a=b gives --pname and a=b. A flag written
        // --lf=1 leaves 1 as an argument of its own, which the parser then refuses as an unknown
        // option.
        const size_t equals = arg.find('=');
        if (arg == "--force") {
            overwrite = true;
        } else if (i > 0 && arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            args->push_back(arg.substr(0, equals));
            args->push_back(arg.substr(equals + 1));
        } else {
            args->push_back(arg);
        }
    }
    return -1;
}

// cvfw sample rbt OUT [options]
int RunSampleRbt(int argc, char** argv) {
    firmware::SampleRbtOptions options;
    Args args(argc, argv, 3);
    // The tests that combine options wait until everything is parsed, as the options may come in
    // any order. A bad option or combination ends with 2; 1 is left to Write's failures.
    if (!ParseRbtOptions(args, &options)) return 2;
    // The file reader takes an LPC2106 image as S-records whatever the line says.
    if (options.lpc == firmware::SampleLpcFormat::IntelHex && options.lpcChip == "LPC2106") {
        std::fputs("cvfw sample: --chip LPC2106 takes --lpc srec: its image is read as S-records\n", stderr);
        return 2;
    }
    // A record's count byte cannot pass 255: refuse rather than write records that wrap it.
    const uint32_t limit = firmware::SampleRecordLimit(options);
    if (options.lpc != firmware::SampleLpcFormat::None && options.lpcRecordBytes > limit) {
        // The S-record type is worked out from the limit. The count byte covers address, data and
        // checksum: S1 with 2 address bytes leaves 255 - 2 - 1 = 252, and 253 - 252 gives 1;
        // limits of 251 and 250 give S2 and S3.
        if (options.lpc == firmware::SampleLpcFormat::SRecords)
            std::fprintf(stderr,
                         "cvfw sample: --record-bytes %u: an S%u record holds at most %u data bytes\n",
                         options.lpcRecordBytes, 253 - limit, limit);
        else
            std::fprintf(stderr, "cvfw sample: --record-bytes %u: a record holds at most %u data bytes\n",
                         options.lpcRecordBytes, limit);
        return 2;
    }
    return Write(argv[2], firmware::MakeSampleRbt(options));
}

}  // namespace

// Picks one of three forms from the normalised arguments: rbt, xlx with a generated JTAG program,
// and xlx around a given stream. The last two are told apart by argument 3, so xlx OUT --rows FILE
// builds a program and xlx OUT STREAM --lf wraps a file.
int RunSampleCommand(int argcGiven, char** argvGiven) {
    std::vector<std::string> strings;
    if (const int code = NormaliseSampleArguments(argcGiven, argvGiven, &strings); code >= 0) return code;
    std::vector<char*> pointers;
    // The pointers lead into the strings, so strings must not be changed or resized from here on.
    // The null added after them keeps the argv convention and is not counted in argc.
    for (std::string& arg : strings) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const int argc = static_cast<int>(strings.size());
    char** argv = pointers.data();
    if (argc >= 3 && std::strcmp(argv[1], "rbt") == 0) return RunSampleRbt(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "xlx") == 0 && (argc == 3 || std::strncmp(argv[3], "--", 2) == 0)) {
        firmware::SampleXlxOptions options;
        firmware::JtagSampleOptions program;
        std::string rowsPath;
        uint32_t seed = 1;
        Args args(argc, argv, 3);
        if (!ParseXlxOptions(args, &options, &program, &rowsPath, &seed)) return 2;
        if (rowsPath.empty()) {
            program.rows = firmware::RandomJtagRows(seed);
        } else {
            std::string text;
            std::string error;
            if (!platform::ReadRegularFile(rowsPath, kMaxRowsFileBytes, &text, &error)) {
                std::fprintf(stderr, "cvfw sample: %s\n", error.c_str());
                return 1;
            }
            if (!firmware::ParseJtagRows(text, &program.rows, &error)) {
                std::fprintf(stderr, "cvfw sample: %s: %s\n", rowsPath.c_str(), error.c_str());
                return 1;
            }
        }
        // ParseXlxOptions could test the row only against kJtagSampleRows. With a --rows file of
        // 10 rows, --wrong-expect 12 gets past it and stops here. The size is cast to int so that
        // the comparison stays signed.
        if (program.wrongExpectRow >= static_cast<int>(program.rows.size())) {
            std::fprintf(stderr, "cvfw sample: --wrong-expect %d: the program has %zu rows\n",
                         program.wrongExpectRow, program.rows.size());
            return 2;
        }
        return Write(argv[2], firmware::MakeSampleXlx(options, firmware::MakeJtagSampleXsvf(program)));
    }
    if (argc >= 4 && std::strcmp(argv[1], "xlx") == 0) {
        firmware::SampleXlxOptions options;
        Args args(argc, argv, 4);
        if (!ParseXlxOptions(args, &options)) return 2;
        std::string stream;
        std::string error;
        if (!platform::ReadRegularFile(argv[3], kMaxStreamFileBytes, &stream, &error)) {
            std::fprintf(stderr, "cvfw sample: %s\n", error.c_str());
            return 1;
        }
        return Write(argv[2], firmware::MakeSampleXlx(options, stream));
    }
    std::fputs(kSampleUsage, stderr);
    return 2;
}
