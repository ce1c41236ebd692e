// cvfw history [--device MAC] [--since DATE] [--json]: what was done to which device, from the
// transcript and its rotations (oldest first): per device and run, the time, the file and its
// SHA-256, the build before and after, and the result. Each file is read whole within a bound
// and a line that is not a JSON object is passed over.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "update/Transcript.h"

namespace {

using nlohmann::json;

// Rotations are looked for by number from this one down to 1; a gap in the numbers does no harm.
constexpr int kMaxRotations = 16;
// 64 MiB for each file, not for all of them together.
constexpr uint64_t kMaxTranscriptBytes = 64ull << 20;

struct HistoryOptions {
    std::string device;
    std::string since;
    std::string log;
    bool json = false;
};

// ReadEvents fills this by position, so the order of the fields must match its initialiser. A
// build of -1 means that the event gave none.
struct HistoryEntry {
    std::string time, program, device, product, network, file, sha256, result, reason;
    long long pid = 0;
    long long before = -1, after = -1;
};

// YYYY-MM-DD, optionally followed by THH:MM[:SS] (UTC, as the transcript writes its times).
bool IsDate(const std::string& text) {
    // The three lengths accepted below are prefixes of this shape: 10 characters end after the
    // day, 16 after the minutes, 19 after the seconds. Only the form is checked, not the calendar.
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i]) return false;
    return true;
}

int ParseHistoryOptions(int argc, char** argv, HistoryOptions* options) {
    CLI::App app{"", "cvfw history"};
    cli::SetUp(app, "[--device MAC] [--since DATE] [--json] [--log FILE]");
    app.add_option("--device", options->device, "this device only")
        ->type_name("MAC")
        ->check(cli::kMacAddress);
    app.add_option("--since", options->since, "from this time on: YYYY-MM-DD[THH:MM[:SS]] (UTC)")
        ->type_name("DATE")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // For CLI11 an empty string accepts the value; any other text is the error shown.
                return IsDate(text) ? std::string()
                                    : "needs YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not \"" + text + "\"";
            },
            "", "date"));
    app.add_option("--log", options->log, "the transcript file (default: the runs' own)")->type_name("FILE");
    app.add_flag("--json", options->json, "the entries in JSON on standard output");
    const int code = cli::Parse(app, argc, argv);
    // A negative code means go on. The address is rewritten in the form MacText gives, because the
    // entries are later compared with it as plain text, whatever separators were typed.
    if (code < 0 && !options->device.empty()) {
        MacAddress mac{};
        ParseMacAddress(options->device, &mac, cli::kMacSeparators);
        options->device = platform::MacText(mac.bytes);
    }
    return code;
}

// A field that is missing or of another type gives an empty string instead of an exception, so one
// odd event does not end the listing.
std::string Text(const json& event, const char* name) {
    const auto found = event.find(name);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}
// As Text, with -1 for a missing field or one that is not an integer.
long long Number(const json& event, const char* name) {
    const auto found = event.find(name);
    return found != event.end() && found->is_number_integer() ? found->get<long long>() : -1;
}

// The entries of one file's events. A window run's device results take the file its process
// loaded last; cvfw writes one "device report" per device with everything.
void ReadEvents(const std::string& text, std::map<long long, std::pair<std::string, std::string>>* loaded,
                std::vector<HistoryEntry>* entries) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        // The last argument turns exceptions off: a broken line, such as one cut short, gives a
        // discarded value, which is not an object and is skipped below.
        const json event = json::parse(text.begin() + static_cast<long>(start),
                                       text.begin() + static_cast<long>(end), nullptr, false);
        start = end + 1;
        if (!event.is_object()) continue;
        const std::string kind = Text(event, "event"), program = Text(event, "program");
        const long long pid = Number(event, "pid");
        // A later load by the same process replaces the earlier one, so a result takes the file
        // loaded last before it.
        if (kind == "file loaded") (*loaded)[pid] = {Text(event, "file"), Text(event, "sha256")};
        // rfind from position 0 tests whether the program's name begins with "cvfw"; such a
        // program's device results are left out here, since its device reports are the ones
        // listed.
        const bool window = kind == "device result" && program.rfind("cvfw", 0) != 0;
        // Only a dryRun of exactly "yes" drops a report; one without the field counts as a real
        // run.
        if (!(kind == "device report" && Text(event, "dryRun") != "yes") && !window) continue;
        HistoryEntry e{Text(event, "time"),          program,
                       Text(event, "device"),        Text(event, "product"),
                       Text(event, "network"),       Text(event, "file"),
                       Text(event, "sha256"),        Text(event, "result"),
                       Text(event, "reason"),        pid,
                       Number(event, "buildBefore"), Number(event, "buildAfter")};
        // A process with no load seen so far gets two empty strings from the map, so its result is
        // still listed, without file or hash.
        if (window) std::tie(e.file, e.sha256) = (*loaded)[pid];
        entries->push_back(e);
    }
}

// Build 0 is a real number and is printed; only a negative one counts as unknown.
std::string BuildText(long long build) {
    return build < 0 ? std::string("-") : std::to_string(build);
}
std::string BuildJson(long long build) {
    return build < 0 ? std::string("null") : std::to_string(build);
}

void PrintHistory(const HistoryOptions& options, const std::vector<HistoryEntry>& entries) {
    if (!options.json) {
        std::printf("%-24s  %-17s  %-14s  %6s  %6s  %-16s  %s\n", "TIME", "DEVICE", "RESULT", "BEFORE",
                    "AFTER", "SHA256", "FILE");
        // The table cuts the hash to its first 16 characters to keep the columns narrow; the JSON
        // below carries it whole.
        for (const HistoryEntry& e : entries)
            std::printf("%-24s  %-17s  %-14s  %6s  %6s  %-16s  %s\n", e.time.c_str(), e.device.c_str(),
                        e.result.c_str(), BuildText(e.before).c_str(), BuildText(e.after).c_str(),
                        e.sha256.substr(0, 16).c_str(), cli::Escaped(e.file).c_str());
        return;
    }
    std::string list;
    for (const HistoryEntry& e : entries)
        list += std::string(list.empty() ? "" : ",") + "{\"time\":" + JsonQuote(e.time) +
                ",\"program\":" + JsonQuote(e.program) + ",\"pid\":" + std::to_string(e.pid) +
                ",\"device\":" + JsonQuote(e.device) + ",\"product\":" + JsonQuote(e.product) +
                ",\"network\":" + JsonQuote(e.network) + ",\"file\":" + JsonQuote(e.file) +
                ",\"sha256\":" + JsonQuote(e.sha256) + ",\"before\":{\"build\":" + BuildJson(e.before) +
                "},\"after\":{\"build\":" + BuildJson(e.after) + "},\"result\":" + JsonQuote(e.result) +
                ",\"reason\":" + JsonQuote(e.reason) + "}";
    // With no entries the list is empty and this is still a complete document, with "entries":[].
    std::printf("{\"schemaVersion\":1,\"command\":\"history\",\"entries\":[%s]}\n", list.c_str());
}

}  // namespace

// Reads every file first and filters afterwards, so that a file load is known to the results that
// follow it even when --since or --device hides other events of that run.
int RunHistoryCommand(int argc, char** argv) {
    HistoryOptions options;
    if (const int code = ParseHistoryOptions(argc, argv, &options); code >= 0) return code;
    const std::string path = options.log.empty() ? CTranscript::DefaultPath() : options.log;
    if (path.empty()) {
        const std::string problem = "no transcript: set XDG_STATE_HOME or HOME, or give --log FILE";
        std::fprintf(stderr, "cvfw history: %s\n", problem.c_str());
        if (options.json) cli::PrintErrorJson("history", cli::kExitSetup, problem);
        return cli::kExitSetup;
    }
    std::vector<std::string> files;
    // From the highest number down, then the current file: results must come after the loads they
    // refer to, and the entries are printed in the order they are read.
    for (int n = kMaxRotations; n >= 1; --n) files.push_back(CTranscript::RotatedPath(path, n));
    files.push_back(path);
    // Shared by all the files, as a process may have loaded its file before a rotation and
    // reported its result after it.
    std::map<long long, std::pair<std::string, std::string>> loaded;
    std::vector<HistoryEntry> entries;
    bool any = false;
    for (const std::string& file : files) {
        std::string text, error;
        // A file that cannot be read, whether absent or over the bound, is passed over without a
        // message.
        if (!platform::ReadRegularFile(file, kMaxTranscriptBytes, &text, &error)) continue;
        any = true;
        ReadEvents(text, &loaded, &entries);
    }
    // Having no transcript is not a failure: the empty list is still printed and the exit code is
    // that of success.
    if (!any) std::fprintf(stderr, "cvfw history: no transcript at %s yet\n", path.c_str());
    std::vector<HistoryEntry> shown;
    // Times are compared as text, which works because their fields run from year to second at
    // fixed widths. A bare date takes in its whole day: "2024-05-01T08:00:00" is longer than
    // "2024-05-01" and so sorts after it. An entry without a time is dropped once --since is
    // given.
    for (const HistoryEntry& e : entries)
        if ((options.device.empty() || e.device == options.device) &&
            (options.since.empty() || e.time >= options.since))
            shown.push_back(e);
    PrintHistory(options, shown);
    return cli::kExitDone;
}
