// What every cvfw command shares: one meaning per exit code, and text from a device or a file
// made safe for one terminal line. How the commands read their options: CommandOptions.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/DeviceTypes.h"
#include "firmware/FirmwareImage.h"
#include "vaz/vaz.h"

namespace cli {

// The same code means the same for every command (kExitCodesHelp says it for --help).
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a device or a file check failed, a firmware file missing or not valid
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;  // library, rights, settings, resident service
constexpr int kExitInterrupted = 130;
extern const char* const kExitCodesHelp;

// The candidate nearest to a mistyped word (edit distance, or a word it begins), or "".
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

// --json: whether the arguments ask for it, and the report a command prints when it stops
// before its own (a usage error); by default {"schemaVersion", "command", "exitCode", "problem"}.
using JsonReport = std::function<void(int exitCode, const std::string& problem)>;
bool WantsJson(int argc, char** argv);
void SetJsonReport(JsonReport report);
void PrintErrorJson(const std::string& command, int exitCode, const std::string& problem);
// The usage error's JSON when --json was asked for: the command's report, or the default.
void ReportUsageJson(const std::string& command, int exitCode, const std::string& problem);

// How the platform names what a command needs.
#ifdef _WIN32
constexpr const char* kRightsHint = "run as administrator";
#else
constexpr const char* kRightsHint = "run as root";
#endif

// A device address XX.XX.XX.XX.XX.XX (':' or '-' also taken, any case), read by ParseMacAddress.
constexpr std::string_view kMacSeparators = ".:-";

// Control characters as escapes (\t, \n, \r, \\, \x1b, ...), so that a name from a device or a
// file stays one field of one line and sends nothing to the terminal.
std::string Escaped(const std::string& text);

// An identity's numbers as JSON members, named alike in every command's JSON:
// "firmwareId":28,"fiRegister":899,"build":18 (null when the firmware has none).
std::string JsonIdentityNumbers(const FirmwareIdentity& identity);

// Writes binary data to output, or to standard output when output is empty; refuses a terminal.
// The exit code: 0 written, 1 not written, 2 refused.
int WriteBinary(const char* command, const std::string& output, const void* data, size_t size);

}  // namespace cli
