// cvfw setup: the registry values the program reads, set the way the program will use them.
//   --library PATH   the device library: checked as a privileged run checks it, loaded, its
//                    version printed, then written to CorvalintaAPI3Path
//   --show           where each value lives and what it holds
//   --record         the recording library in front of the device library (CorvalintaAPI3Path
//                    names the recorder, CorvalintaRecordTarget the library it forwards to)
//   --no-record      the device library back in CorvalintaAPI3Path, the target removed
// Hand-read options: four flags do not need the option library's compile time.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "device/DeviceApi.h"
#include "device/DeviceLink.h"
#include "device/ParallelSetting.h"
#include "platform/BuiltinVersionResource.h"
#include "platform/Library.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "update/Startup.h"

#ifdef _WIN32
#include "platform/win32/Win32Platform.h"
#else
#include <unistd.h>
#endif

namespace {

// Record writes this value and StopRecording reads it back, then deletes it. It is the only place
// the device library's path is kept while the recorder stands in CorvalintaAPI3Path.
constexpr const char* kRecordTargetValueName = "CorvalintaRecordTarget";
// Only shown by this command; none of its actions sets or removes it.
constexpr const char* kRecordTraceValueName = "CorvalintaRecordTrace";
#ifdef _WIN32
constexpr const char* kRecorderFileName = "vaz-record.dll";
#else
constexpr const char* kRecorderFileName = "libvaz-record.so";
#endif

constexpr const char* kSetupUsage =
    "usage: cvfw setup --library PATH | --show | --record | --no-record\n"
    "  --library PATH  check the device library as a privileged run does, load it, print its\n"
    "                  version and write its path to the registry value CorvalintaAPI3Path\n"
    "  --show          where each setting lives and the value it holds\n"
    "  --record        put the recording library in front of the device library: a trace of\n"
    "                  every library call is written (CorvalintaRecordTarget keeps the library)\n"
    "  --no-record     put the device library back\n"
    "Writing needs administrator rights. Exit status: 0 done, 2 usage error, 3 not set (library\n"
    "refused or not loadable, no rights to write).\n";

// Every read and write of this command goes through this one key, so the recorder's values sit
// beside the device library's path.
std::string Key() {
    return platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
}

// The outcome of one registry read. The text is filled only for kRegistryOk and kRegistryMoreData;
// for other results it stays empty, and Shown explains the result code instead.
struct ReadValue {
    long result = platform::kRegistryNotFound;
    std::string text;
};

ReadValue Read(platform::IRegistry& registry, const char* name) {
    char16_t buffer[kDeviceApiPathChars] = {};
    ReadValue value;
    value.result = registry.QueryLocalMachineString(Key(), name, buffer, kDeviceApiPathChars);
    // A value too long for the buffer keeps its beginning, for display only. Code that acts on a
    // value must insist on kRegistryOk, or it would work with a path that was cut short.
    if (value.result == platform::kRegistryOk || value.result == platform::kRegistryMoreData)
        value.text = platform::Utf16ToUtf8(std::u16string(buffer));
    return value;
}

// Compares the file name alone, exactly and with case, so a recorder in any folder counts:
// /opt/a/libvaz-record.so is one where the recorder has that name. Record and StopRecording both
// decide by this test whether recording is on.
bool IsRecorder(const std::string& path) {
    return std::filesystem::path(path).filename().string() == kRecorderFileName;
}

// The errors of the library check, on standard error as the other commands print them.
class SetupSink final : public IErrorSink {
public:
    // Keeps only a reference, so the api must outlive the sink; CheckLibrary declares the api
    // first for that reason.
    explicit SetupSink(CDeviceApi& api) : api_(api) {}
    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result != 0) std::fprintf(stderr, "%s\n", ErrorBoxText(api_, result, operationName).c_str());
    }

private:
    CDeviceApi& api_;
};

// Loads the library as the program will: the path rule of a privileged run, the entry points,
// the version check. True with the version text; false with the problem printed.
bool CheckLibrary(const std::string& path, std::string* version) {
    // The candidate path goes into an in-memory registry, so the normal startup check can run on
    // it while the real value stays as it was. A refused library therefore changes nothing.
    platform::FakeRegistry candidate;
    candidate.Set(Key(), kDeviceApiValueName, path);
    platform::SystemLibraryLoader loader(true);
    CDeviceApi api(candidate, loader);
    SetupSink sink(api);
    // The box callback prints its text and answers OK at once, so the check never waits for a
    // user. The last callback, where program and verify test for administrator rights, is empty:
    // here missing rights show up when the value is written.
    const StartupOutcome outcome = CheckStartup(
        api, sink,
        [](const std::string& text, unsigned) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return platform::IDOK;
        },
        [] {});
    // The library is released before the outcome is looked at, so both the passing and the failing
    // path leave it unloaded. VAZUninitialize has to come first, because it is a call into the
    // library that UnloadDeviceApi takes away.
    if (api.IsLoaded()) {
        api.VAZUninitialize();
        api.UnloadDeviceApi();
    }
    // The line naming the registry value is cut out together with its newline. If it starts at 40
    // and its newline is at 75, then 75 - 40 + 1 = 36 characters go and the next line moves up
    // into its place.
    if (!outcome.Passed) {
        std::string problem = outcome.Problem;
        // The report names the candidate's stand-in registry; the path is what matters here.
        if (const size_t line = problem.find("registry value "); line != std::string::npos)
            problem.erase(line, problem.find('\n', line) - line + 1);
        std::fprintf(stderr, "cvfw setup: %s is not set: %s", path.c_str(), problem.c_str());
        return false;
    }
    *version = platform::Format("%u.%u.%u", outcome.Version[0], outcome.Version[1], outcome.Version[2]);
    return true;
}

// Shared by the failed writes and the failed delete at the end of StopRecording. The hint about
// rights is added only for kRegistryDenied, and the exit code is returned so that callers can pass
// it straight on.
int WriteFailed(platform::IRegistry& registry, const char* name, long result, const std::string& error) {
    std::fprintf(
        stderr, "cvfw setup: cannot write %s (%s): %s%s\n", name, registry.Where(Key(), name).c_str(),
        error.c_str(),
        result == platform::kRegistryDenied ? platform::Format(" (%s)", cli::kRightsHint).c_str() : "");
    return cli::kExitSetup;
}

// The checks run from cheap to costly: a path that is not absolute is a usage error and loads
// nothing, then the library is really loaded, and only a library that passed is written to the
// registry.
int SetLibrary(platform::IRegistry& registry, const std::string& path) {
    if (!platform::IsAbsolutePath(path)) {
        std::fprintf(stderr, "cvfw setup: the library path \"%s\" is not absolute\n",
                     cli::Escaped(path).c_str());
        return cli::kExitUsage;
    }
    std::string version;
    if (!CheckLibrary(path, &version)) return cli::kExitSetup;
    // Printed before the write, so someone without the rights to write still learns that the
    // library passed and which version it has.
    std::printf("library %s: version %s\n", path.c_str(), version.c_str());
    std::string error;
    if (const long r = registry.SetLocalMachineString(Key(), kDeviceApiValueName, path, &error);
        r != platform::kRegistryOk)
        return WriteFailed(registry, kDeviceApiValueName, r, error);
    std::printf("%s = %s  (%s)\n", kDeviceApiValueName, path.c_str(),
                registry.Where(Key(), kDeviceApiValueName).c_str());
    return cli::kExitDone;
}

// Turns a read into words for Show and for the messages of Record and StopRecording. Text from the
// registry is escaped before it is printed, and a result without a case of its own shows its
// number.
std::string Shown(const ReadValue& value) {
    switch (value.result) {
        case platform::kRegistryOk:
            return "\"" + cli::Escaped(value.text) + "\"";
        case platform::kRegistryNotFound:
            return "not set";
        case platform::kRegistryMoreData:
            return "\"" + cli::Escaped(value.text) + "...\" (too long)";
        case platform::kRegistryBadValue:
            return "unreadable: not one line of text";
        case platform::kRegistryNotAString:
            return "unreadable: not a plain string (REG_SZ)";
        default:
            return platform::Format("unreadable (error %ld)", value.result);
    }
}

// Values that are missing or unreadable are part of the answer, not a failure, so the exit code is
// kExitDone in every case. A setting added to the table is read and printed by the loop without
// further code.
int Show(platform::IRegistry& registry) {
    const struct {
        const char* name;
        const char* meaning;
    } settings[] = {
        {kDeviceApiValueName, "the device library (cvfw setup --library PATH)"},
        {kParallelUpdatesValueName, "devices updated at once when --parallel is not given (default 1)"},
        {kRecordTargetValueName, "the library the recorder forwards to (cvfw setup --record)"},
        {kRecordTraceValueName, "the recorder's trace folder (default: the state folder's traces/)"},
    };
    for (const auto& s : settings) {
        std::printf("%s: %s\n  %s\n  in %s\n", s.name, Shown(Read(registry, s.name)).c_str(), s.meaning,
                    registry.Where(Key(), s.name).c_str());
    }
    return cli::kExitDone;
}

// The recorder beside cvfw, or in the package's library folder.
std::string FindRecorder(std::vector<std::string>* looked) {
    std::string program;
    // Without the program's own path there is no place to search, so looked stays empty and
    // Record's message lists no places.
    if (!platform::BuiltinVersionResource("").GetModuleFileName(&program)) return std::string();
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    // With the program at /opt/cv/bin/cvfw, the first place is /opt/cv/bin and the second
    // /opt/cv/lib/corvalinta. The first regular file found wins.
    for (const std::filesystem::path& candidate :
         {folder / kRecorderFileName, folder.parent_path() / "lib" / "corvalinta" / kRecorderFileName}) {
        looked->push_back(candidate.string());
        // The overload with an error code does not throw, so a folder that cannot be read counts
        // as a place without the recorder and the search goes on.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    return std::string();
}

// Why a privileged run would not load the recorder; empty when it would. The recorder itself is
// not loaded here: it would load its target, and a site's run shows whether it works.
std::string RecorderRefusal(const std::string& recorder) {
    // The check also hands back a resolved path, which is dropped here: Record writes the path
    // FindRecorder returned.
    std::string resolved;
#ifdef _WIN32
    return platform::Win32LibraryPathRefusal(recorder, true, &resolved);
#else
    bool missing = false;
    return platform::LibraryPathRefusal(recorder, true, geteuid(), &resolved, &missing);
#endif
}

int Record(platform::IRegistry& registry) {
    const ReadValue current = Read(registry, kDeviceApiValueName);
    // The current path is about to be saved as the recorder's target, so a missing, empty,
    // unreadable or cut-off value stops here, before anything is written.
    if (current.result != platform::kRegistryOk || current.text.empty()) {
        std::fprintf(stderr,
                     "cvfw setup: %s is %s: set the device library first (cvfw setup --library PATH)\n",
                     kDeviceApiValueName, Shown(current).c_str());
        return cli::kExitSetup;
    }
    // A second --record must end here. Going on would save the recorder's own path as its target,
    // and the device library's path would be lost.
    if (IsRecorder(current.text)) {
        std::printf("already recording: %s = %s\n", kDeviceApiValueName, current.text.c_str());
        return cli::kExitDone;
    }
    std::vector<std::string> looked;
    const std::string recorder = FindRecorder(&looked);
    if (recorder.empty()) {
        std::fprintf(stderr, "cvfw setup: no recording library %s (looked for", kRecorderFileName);
        for (const std::string& place : looked) std::fprintf(stderr, " %s", place.c_str());
        std::fprintf(stderr, ")\n");
        return cli::kExitSetup;
    }
    // Checked before either value is written, so a refusal leaves the registry as it was.
    if (const std::string refusal = RecorderRefusal(recorder); !refusal.empty()) {
        std::fprintf(stderr, "cvfw setup: the recording library %s is refused: %s\n", recorder.c_str(),
                     refusal.c_str());
        return cli::kExitSetup;
    }
    std::string error;
    // The target first: the recorder is never named without the library it forwards to.
    if (const long r = registry.SetLocalMachineString(Key(), kRecordTargetValueName, current.text, &error);
        r != platform::kRegistryOk)
        return WriteFailed(registry, kRecordTargetValueName, r, error);
    if (const long r = registry.SetLocalMachineString(Key(), kDeviceApiValueName, recorder, &error);
        r != platform::kRegistryOk) {
        // The recorder could not be named, so the target just written is removed again. The delete
        // gets its own error string, which keeps the text of the failed write for the message
        // below.
        std::string ignored;
        registry.DeleteLocalMachineValue(Key(), kRecordTargetValueName, &ignored);
        return WriteFailed(registry, kDeviceApiValueName, r, error);
    }
    std::printf(
        "%s = %s\n%s = %s\nrecording: every library call goes to a trace (cvfw setup --no-record ends it)\n",
        kDeviceApiValueName, recorder.c_str(), kRecordTargetValueName, current.text.c_str());
    return cli::kExitDone;
}

int StopRecording(platform::IRegistry& registry) {
    const ReadValue current = Read(registry, kDeviceApiValueName);
    // Not recording is already the wanted state, so this is kExitDone. A path that cannot be read
    // in full also ends here, with its state in the message and nothing changed.
    if (current.result != platform::kRegistryOk || !IsRecorder(current.text)) {
        std::printf("not recording: %s is %s\n", kDeviceApiValueName, Shown(current).c_str());
        return cli::kExitDone;
    }
    const ReadValue target = Read(registry, kRecordTargetValueName);
    // Without a usable target there is no path to restore, so the recorder stays named and the
    // user is sent to --library.
    if (target.result != platform::kRegistryOk || target.text.empty()) {
        std::fprintf(stderr,
                     "cvfw setup: %s is %s: no library to put back (cvfw setup --library PATH sets one)\n",
                     kRecordTargetValueName, Shown(target).c_str());
        return cli::kExitSetup;
    }
    std::string error;
    // The reverse of Record's order: the device library goes back first and the target is deleted
    // after it. If the delete fails, the recorder is already out of the way and only a leftover
    // target remains.
    if (const long r = registry.SetLocalMachineString(Key(), kDeviceApiValueName, target.text, &error);
        r != platform::kRegistryOk)
        return WriteFailed(registry, kDeviceApiValueName, r, error);
    if (const long r = registry.DeleteLocalMachineValue(Key(), kRecordTargetValueName, &error);
        r != platform::kRegistryOk)
        return WriteFailed(registry, kRecordTargetValueName, r, error);
    std::printf("%s = %s\nnot recording\n", kDeviceApiValueName, target.text.c_str());
    return cli::kExitDone;
}

int SetupUsage(const std::string& problem) {
    std::fprintf(stderr, "cvfw setup: %s\n%s", problem.c_str(), kSetupUsage);
    return cli::kExitUsage;
}

}  // namespace

// The whole command line is read before the registry is touched. Help returns as soon as it is
// met, so arguments after it are not examined, while a bad argument before it still gives the
// usage error.
int RunSetupCommand(int argc, char** argv) {
    std::string action, library;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kSetupUsage, stdout);
            return cli::kExitDone;
        }
        // Brought to the same form as the two-word option: --library=/opt/a.so gives the path
        // /opt/a.so, after the 10 characters of the prefix, and the action --library.
        if (arg.rfind("--library=", 0) == 0) {
            library = arg.substr(10);
            arg = "--library";
            if (library.empty()) return SetupUsage("--library= needs a path");
        } else if (arg == "--library") {
            // The next argument is taken as the path whatever it looks like. In --library --show
            // the path is --show, which SetLibrary then refuses as not absolute.
            if (i + 1 >= argc) return SetupUsage("--library needs a path");
            library = argv[++i];
        } else if (arg != "--show" && arg != "--record" && arg != "--no-record") {
            return SetupUsage("not expected: " + cli::Escaped(arg));
        }
        // Repeating one action is accepted, and for --library the last path counts. Two different
        // ones, such as --show --record, are a usage error.
        if (!action.empty() && action != arg) return SetupUsage(action + " and " + arg + " go one at a time");
        action = arg;
    }
    if (action.empty()) return SetupUsage("give --library PATH, --show, --record or --no-record");
    platform::SystemRegistry registry;
    if (action == "--library") return SetLibrary(registry, library);
    if (action == "--show") return Show(registry);
    if (action == "--record") return Record(registry);
    // The loop lets only four actions through, so what is left here is --no-record. A new action
    // needs both a branch in the loop and a line above this one.
    return StopRecording(registry);
}
