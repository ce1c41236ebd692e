// What every cvfw sub-command shares: reading options with errors that name the option and what
// it needs, --help, and text from a device or a file made safe for one terminal line.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// Walks argv[1..] of a sub-command; each failure prints "cvfw COMMAND: ..." and answers 2.
class OptionReader {
public:
    OptionReader(const char* command, int argc, char** argv) : command_(command), argc_(argc), argv_(argv) {}
    // The next argument, false at the end.
    bool Next();
    const std::string& Arg() const { return arg_; }
    // The current option's value; false (message printed) when it has none.
    bool Value(const char* what, std::string* value);
    // A whole non-negative decimal number as the current option's value.
    bool Index(int* value);
    int Unknown();
    int Fail(const std::string& message);

private:
    const char* command_;
    int argc_;
    char** argv_;
    int at_ = 0;
    std::string arg_;
};

// True when the sub-command's arguments ask for help (--help, -h).
bool WantsHelp(int argc, char** argv);

// Control characters as escapes (\t, \n, \r, \\, \x1b, ...), so that a name from a device or a
// file stays one field of one line and sends nothing to the terminal.
std::string Escaped(const std::string& text);

// Takes "-o FILE" (or "--output FILE") out of argv, wherever it stands; false, with a message,
// when it has no value or is given twice.
bool TakeOutputOption(const char* command, int* argc, char** argv, std::string* output);
// Writes binary data to output, or to standard output when output is empty; refuses a terminal.
// The exit code: 0 written, 1 not written, 2 refused.
int WriteBinary(const char* command, const std::string& output, const void* data, size_t size);

// Takes "--force" out of argv; true when it was there.
bool TakeFlag(const char* flag, int* argc, char** argv);

}  // namespace cli
