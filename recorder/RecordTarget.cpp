#include "RecordTarget.h"

#include <cstdio>
#include <mutex>

#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/StateFolder.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace record {

namespace {

constexpr size_t kPathChars = 260;

// The value as UTF-8; empty when it is missing, empty or cut to the buffer.
std::string ReadValue(platform::IRegistry& registry, const char* name, std::string* problem) {
    char16_t buffer[kPathChars] = {};
    const long read = registry.QueryLocalMachineString(kRecordKey, name, buffer, kPathChars);
    if (read == platform::kRegistryOk) return platform::Utf16ToUtf8(std::u16string(buffer));
    if (read != platform::kRegistryNotFound && problem != nullptr)
        *problem = "registry value " + registry.Where(kRecordKey, name) + " cannot be used (error " +
                   std::to_string(read) + ")";
    return {};
}

uint64_t Limit(platform::IRegistry& registry) {
    const std::string text = ReadValue(registry, kLimitValue, nullptr);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
        return kDefaultLimitBytes;
    return std::stoull(text);
}

std::string TraceFolder(platform::IRegistry& registry) {
    std::string folder = ReadValue(registry, kTraceValue, nullptr);
    if (!folder.empty() && platform::IsAbsolutePath(folder)) return folder;
#ifdef _WIN32
    return platform::StateFolder() + "\\traces";
#else
    return platform::StateFolder() + "/traces";
#endif
}

// Why the target may not be used, or empty; module is set when it loaded.
std::string LoadTarget(platform::IRegistry& registry, void** module, std::string* path) {
    std::string problem;
    *path = ReadValue(registry, kTargetValue, &problem);
    if (path->empty())
        return problem.empty() ? "registry value " + registry.Where(kRecordKey, kTargetValue) + " is not set"
                               : problem;
    if (!platform::IsAbsolutePath(*path)) return "\"" + *path + "\" is refused: the path is not absolute";
    platform::SystemLibraryLoader loader;
    int error = platform::kLoadOk;
    void* loaded = loader.Load(*path, &error);
    if (loaded == nullptr) {
        if (error == platform::kLoadRefused) return "\"" + *path + "\" is refused: " + loader.RefusalReason();
        const std::string reason = loader.LastErrorText();
        return "\"" + *path + "\" cannot be loaded" + (reason.empty() ? std::string() : ": " + reason);
    }
    // Forwarding to a recorder (this one or a copy) would record every call into itself.
    if (loader.GetProcAddress(loaded, "VazRecordTracePath") != nullptr) {
        loader.Free(loaded);
        return "\"" + *path + "\" is refused: it names the recorder itself, not the device library";
    }
    *module = loaded;
    return {};
}

void Start(Target& target) {
    platform::SystemRegistry registry;
    std::string path;
    target.problem = LoadTarget(registry, &target.module, &path);
    std::string error;
    if (!target.trace.Open(TraceFolder(registry), Limit(registry), &error)) {
        std::fprintf(stderr, "vaz-record: no trace is written: %s\n", error.c_str());
    } else {
        JsonObject header;
        header.Text("trace", "vaz-record").Number("version", 1).Text("target", path);
        header.Text("started", platform::UtcTimestamp());
        if (!target.problem.empty()) header.Text("problem", target.problem);
        target.trace.Append(header.Done());
    }
    if (!target.problem.empty()) std::fprintf(stderr, "vaz-record: %s\n", target.problem.c_str());
}

}  // namespace

void* Target::Entry(const char* name) const {
    if (module == nullptr) return nullptr;
    platform::SystemLibraryLoader loader;
    return loader.GetProcAddress(module, name);
}

Target& TheTarget() {
    static Target target;
    static std::once_flag once;
    std::call_once(once, [] { Start(target); });
    return target;
}

}  // namespace record
