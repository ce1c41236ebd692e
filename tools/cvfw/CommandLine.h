// What every cvfw command shares: its options read by CLI11 (--help on standard output with exit
// 0, errors that name the option with exit 2), one meaning per exit code, and text from a device
// or a file made safe for one terminal line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "device/DeviceTypes.h"
#include "vaz/vaz.h"

namespace cli {

// The same code means the same for every command.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a device or a file check failed
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;  // library, rights, settings, resident service
constexpr int kExitInterrupted = 130;

// How the platform names what a command needs.
#ifdef _WIN32
constexpr const char* kRightsHint = "run as administrator";
#else
constexpr const char* kRightsHint = "run as root";
#endif

// A command's option set: "cvfw NAME", with the exit codes under its --help.
void SetUp(CLI::App& app, const std::string& synopsis);
// Parses argv[1..] (argv[0] is the command's name): -1 to go on, 0 when help was printed, 2 when
// the arguments were wrong (the reason and the usage line on standard error).
int Parse(CLI::App& app, int argc, char** argv);
// Prints "cvfw COMMAND: message" on standard error and answers 2.
int UsageError(const CLI::App& app, const std::string& message);

// --adapter N, --network N: a place in a list (0, 1, ...).
CLI::Option* AddIndex(CLI::App& app, const std::string& name, int* value, const std::string& help);
// A device address XX.XX.XX.XX.XX.XX (':' or '-' also taken, any case), read by ParseMacAddress.
constexpr std::string_view kMacSeparators = ".:-";
extern const CLI::Validator kMacAddress;

// Control characters as escapes (\t, \n, \r, \\, \x1b, ...), so that a name from a device or a
// file stays one field of one line and sends nothing to the terminal.
std::string Escaped(const std::string& text);

// Writes binary data to output, or to standard output when output is empty; refuses a terminal.
// The exit code: 0 written, 1 not written, 2 refused.
int WriteBinary(const char* command, const std::string& output, const void* data, size_t size);

}  // namespace cli
