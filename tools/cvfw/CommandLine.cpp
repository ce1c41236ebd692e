#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "CommandOptions.h"
#include "update/Transcript.h"

namespace cli {

const char* const kExitCodesHelp =
    "Exit status: 0 done, 1 a device or file check failed (a device red or not compatible, a\n"
    "firmware file missing, unreadable or not valid), 2 usage error, 3 setup failed (library,\n"
    "rights, settings, resident service), 130 interrupted.";

namespace {

bool jsonWanted = false;
JsonReport jsonReport;

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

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

// The innermost command the arguments chose: its options are the ones a mistake is weighed against.
const CLI::App* Chosen(const CLI::App& app) {
    const CLI::App* chosen = &app;
    for (auto subs = chosen->get_subcommands(); !subs.empty(); subs = chosen->get_subcommands())
        chosen = subs.front();
    return chosen;
}

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// An option the command does not know, with the one it may have meant; empty when all are known.
std::string UnknownOption(const CLI::App& app, int argc, char** argv) {
    const CLI::App* chosen = Chosen(app);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) continue;
        const std::string name = arg.substr(0, arg.find('='));
        if (chosen->get_option_no_throw(name) || app.get_option_no_throw(name)) continue;
        const std::string nearest = Nearest(name, OptionNames(*chosen));
        return "unknown option " + name + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
    }
    return std::string();
}

// "--opt=" gives no value: refused rather than reading the next argument as one.
std::string EmptyValue(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=' &&
            arg.find('=') == arg.size() - 1) {
            const std::string name = arg.substr(0, arg.size() - 1);
            return name + "= has no value (give " + name + " VALUE or " + name + "=VALUE)";
        }
    }
    return std::string();
}

}  // namespace

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        const bool begins = word.size() >= 3 && candidate.compare(0, word.size(), word) == 0;
        const size_t distance = begins ? 1 : EditDistance(word, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--json") return true;
    }
    return false;
}

void SetJsonReport(JsonReport report) {
    jsonReport = std::move(report);
}

void PrintErrorJson(const std::string& command, int exitCode, const std::string& problem) {
    const std::string out = "{\"schemaVersion\":1,\"command\":" + JsonQuote(command) +
                            ",\"exitCode\":" + std::to_string(exitCode) +
                            ",\"problem\":" + JsonQuote(problem) + "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

void ReportUsageJson(const std::string& command, int exitCode, const std::string& problem) {
    if (jsonReport)
        jsonReport(exitCode, problem);
    else
        PrintErrorJson(command, exitCode, problem);
}

// The command name is built into the usage text here, so the app needs its name and parent before
// this call.
void SetUp(CLI::App& app, const std::string& synopsis) {
    app.formatter(std::make_shared<SynopsisFormatter>("usage: " + CommandName(app) + " " + synopsis));
    app.footer(kExitCodesHelp);
    app.set_help_flag("-h,--help", "this text");
    // Options the command does not know are errors, never files.
    app.allow_extras(false);
}

int Parse(CLI::App& app, int argc, char** argv) {
    jsonWanted = WantsJson(argc, argv);
    if (const std::string empty = EmptyValue(argc, argv); !empty.empty()) return UsageError(app, empty);
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp&) {
        // The help of the command asked for: a subcommand's when its --help was given.
        const CLI::App* asked = &app;
        for (const CLI::App* sub = &app; sub;) {
            asked = sub;
            const auto chosen = sub->get_subcommands();
            sub = chosen.empty() ? nullptr : chosen.front();
        }
        std::fputs(asked->help().c_str(), stdout);
        std::fflush(stdout);
        return kExitDone;
    } catch (const CLI::ExtrasError& e) {
        const std::string unknown = UnknownOption(app, argc, argv);
        return UsageError(*Chosen(app), unknown.empty() ? e.what() : unknown);
    } catch (const CLI::ParseError& e) {
        return UsageError(*Chosen(app), e.what());
    }
}

int UsageError(const CLI::App& app, const std::string& message) {
    // The help of the command the mistake was made in: "cvfw nvram restore --help".
    std::fprintf(stderr, "%s: %s\n%s\n(%s --help for all options)\n", CommandName(app).c_str(),
                 message.c_str(), UsageLine(app).c_str(), CommandName(app).c_str());
    if (jsonWanted) {
        std::string command = CommandName(app);
        if (command.compare(0, 5, "cvfw ") == 0) command.erase(0, 5);
        ReportUsageJson(command, kExitUsage, message);
    }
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

std::string JsonIdentityNumbers(const FirmwareIdentity& id) {
    constexpr uint16_t kNoBuild = 255;
    return "\"firmwareId\":" + std::to_string(id.FirmwareId) +
           ",\"fiRegister\":" + std::to_string(id.FIRegister) + ",\"build\":" +
           (id.BuildNumber == kNoBuild ? std::string("null") : std::to_string(id.BuildNumber));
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
