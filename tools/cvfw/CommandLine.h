// What every cvfw command shares: one meaning per exit code, and text from a device or a file
// made safe for one terminal line. How the commands read their options: CommandOptions.h.
#pragma once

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

// A device address XX.XX.XX.XX.XX.XX (':' or '-' also taken, any case), read by ParseMacAddress.
constexpr std::string_view kMacSeparators = ".:-";

// Control characters as escapes (\t, \n, \r, \\, \x1b, ...), so that a name from a device or a
// file stays one field of one line and sends nothing to the terminal.
std::string Escaped(const std::string& text);

// Writes binary data to output, or to standard output when output is empty; refuses a terminal.
// The exit code: 0 written, 1 not written, 2 refused.
int WriteBinary(const char* command, const std::string& output, const void* data, size_t size);

}  // namespace cli
