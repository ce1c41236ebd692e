// How the cvfw commands read their options: CLI11 (--help on standard output with exit 0, errors
// that name the option with exit 2). CLI11 is a large header: only the files that define options
// include this one.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "CommandLine.h"

namespace cli {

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
extern const CLI::Validator kMacAddress;

}  // namespace cli
