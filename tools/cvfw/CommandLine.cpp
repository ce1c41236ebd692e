/*
 * Sets up CLI11 commands with their own usage line and turns the outcome of parsing into an exit
 * code. SetUp stores a formatter in the app, and UsageError later reads the synopsis back from it,
 * so help and error output show the same line. Parse sends help to standard output and errors to
 * standard error. The remaining helpers check option values, make text printable and write binary
 * results to a file or standard output.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "CommandOptions.h"

namespace cli {

namespace {

constexpr const char* kExitCodesHelp =
    "Exit status: 0 done, 1 a device or file check failed, 2 usage error, 3 setup failed (library,\n"
    "rights, settings, resident service), 130 interrupted.";

// The usage line of --help and of a usage error: the command's own synopsis.
class SynopsisFormatter final : public CLI::Formatter {
public:
    explicit SynopsisFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }
    const std::string& Usage() const { return usage_; }

private:
    std::string usage_;
};

// Empty when the app carries another formatter, that is, when SetUp has not given it a synopsis.
std::string UsageLine(const CLI::App& app) {
    const auto formatter = std::dynamic_pointer_cast<SynopsisFormatter>(app.get_formatter());
    return formatter ? formatter->Usage() : std::string();
}

// "cvfw nvram restore": the command's name under its parents.
std::string CommandName(const CLI::App& app) {
    std::string name = app.get_name();
    // Walks up to the root, putting each parent's name in front.
    for (const CLI::App* parent = app.get_parent(); parent; parent = parent->get_parent())
        name = parent->get_name() + " " + name;
    return name;
}

}  // namespace

// The command name is built into the usage text here, so the app needs its name and parent before
// this call.
void SetUp(CLI::App& app, const std::string& synopsis) {
    app.formatter(std::make_shared<SynopsisFormatter>("usage: " + CommandName(app) + " " + synopsis));
    app.footer(kExitCodesHelp);
    app.set_help_flag("-h,--help", "this text");
    // Options the command does not know are errors, never files.
    app.allow_extras(false);
}

// Returns -1 when the command should go on; any other value is the exit code to end with.
// CallForHelp derives from ParseError, so its handler must come first or --help would be reported
// as a usage error.
int Parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp&) {
        // The help of the command asked for: a subcommand's when its --help was given.
        const CLI::App* asked = &app;
        // Follows the first chosen subcommand at each level down to the deepest one.
        for (const CLI::App* sub = &app; sub;) {
            asked = sub;
            const auto chosen = sub->get_subcommands();
            sub = chosen.empty() ? nullptr : chosen.front();
        }
        std::fputs(asked->help().c_str(), stdout);
        std::fflush(stdout);
        return kExitDone;
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e.what());
    }
}

int UsageError(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s\n(%s --help for all options)\n", CommandName(app).c_str(),
                 message.c_str(), UsageLine(app).c_str(), CommandName(app).c_str());
    return kExitUsage;
}

// The option writes through value, which must be non-null and outlive the parse.
CLI::Option* AddIndex(CLI::App& app, const std::string& name, int* value, const std::string& help) {
    return app.add_option(name, *value, help)
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // The five-character limit keeps std::stoul from overflowing. "65535" passes,
                // "65536" fails the range check below, and "-1" or "0x10" fails the digit check.
                const bool digits = !text.empty() && text.size() <= 5 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                if (digits && std::stoul(text) <= 0xFFFF) return std::string();
                return "needs a number (0, 1, ...), not \"" + text + "\"";
            },
            "", "index"));
}

// Only checks the text: the parsed address is dropped, and an empty result means accepted.
const CLI::Validator kMacAddress(
    [](std::string& text) -> std::string {
        MacAddress mac{};
        return ParseMacAddress(text, &mac, kMacSeparators)
                   ? std::string()
                   : "needs a device address XX.XX.XX.XX.XX.XX, not \"" + text + "\"";
    },
    "", "MAC");

// Doubling the backslash keeps a real tab (\t) distinct from a typed backslash and t (\\t).
std::string Escaped(const std::string& text) {
    std::string out;
    // Unsigned, so bytes from 0x80 up are not taken for control characters and UTF-8 text passes
    // unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// With size 0 nothing is read from data, and a named file is still created empty.
int WriteBinary(const char* command, const std::string& output, const void* data, size_t size) {
    if (output.empty() || output == "-") {
        if (isatty(STDOUT_FILENO) == 1) {
            std::fprintf(stderr,
                         "cvfw %s: will not write binary data to a terminal (use -o FILE, or a pipe)\n",
                         command);
            return kExitUsage;
        }
        // Output is buffered, so a write error may show only at the flush.
        if ((size != 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "cvfw %s: could not write to standard output\n", command);
            return kExitFailed;
        }
        return kExitDone;
    }
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "cvfw %s: cannot write %s: %s\n", command, output.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so the file is closed even after a short write; it can also report errors
    // from flushing the last data.
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "cvfw %s: could not write %s\n", command, output.c_str());
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace cli
