// A run's events in the Application event log: cvfw's own start, device-result and end events, as
// the event log calls receive them. Wine keeps no event log to read back (its ReportEventW only
// traces), so this program's imports of the three calls are pointed at recorders that pass each
// call on and keep its arguments and answer. On Windows itself the report is not passed on: the
// machine's log gets nothing from a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunAudit.h"
#include "engines/SampleFile.h"
#include "platform/win32/Win32Platform.h"
// Last: its macros would rename our own message-box names.
#include <windows.h>

namespace {

namespace fs = std::filesystem;

struct Registered {
    bool localServer;
    std::wstring source;
    HANDLE handle;
};
struct Reported {
    HANDLE handle;
    WORD type, category;
    DWORD id;
    bool sid, data;
    std::vector<std::wstring> strings;
    BOOL answer;
};
struct Deregistered {
    HANDLE handle;
    BOOL answer;
};

struct Calls {
    decltype(&RegisterEventSourceW) registerSource = nullptr;
    decltype(&ReportEventW) report = nullptr;
    decltype(&DeregisterEventSource) deregister = nullptr;
    bool passReportsOn = false;
    std::vector<Registered> registered;
    std::vector<Reported> reported;
    std::vector<Deregistered> deregistered;
};
Calls calls;

HANDLE WINAPI RecordRegister(LPCWSTR server, LPCWSTR source) {
    const HANDLE handle = calls.registerSource(server, source);
    calls.registered.push_back({server == nullptr, source ? source : L"(null)", handle});
    return handle;
}

BOOL WINAPI RecordReport(HANDLE handle, WORD type, WORD category, DWORD id, PSID sid, WORD count,
                         DWORD dataSize, LPCWSTR* strings, LPVOID data) {
    const BOOL answer = calls.passReportsOn
                            ? calls.report(handle, type, category, id, sid, count, dataSize, strings, data)
                            : TRUE;
    Reported call{handle, type, category, id, sid != nullptr, dataSize != 0 || data != nullptr, {}, answer};
    for (WORD i = 0; i < count && strings; ++i)
        call.strings.emplace_back(strings[i] ? strings[i] : L"(null)");
    calls.reported.push_back(std::move(call));
    return answer;
}

BOOL WINAPI RecordDeregister(HANDLE handle) {
    const BOOL answer = calls.deregister(handle);
    calls.deregistered.push_back({handle, answer});
    return answer;
}

// Points this program's import of `name` at `target`: the import's former target, null when the
// program has no such import.
void* SetImport(const char* name, void* target) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name; ++dll) {
        if (!dll->OriginalFirstThunk) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return nullptr;
            void* former = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(target);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return former;
        }
    }
    return nullptr;
}

// The recorders in place for one test, the system log switched on; all as before afterwards.
class Win32SystemLog : public ::testing::Test {
protected:
    void SetUp() override {
        calls = Calls{};
        calls.passReportsOn = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        calls.registerSource = reinterpret_cast<decltype(calls.registerSource)>(
            SetImport("RegisterEventSourceW", reinterpret_cast<void*>(&RecordRegister)));
        calls.report = reinterpret_cast<decltype(calls.report)>(
            SetImport("ReportEventW", reinterpret_cast<void*>(&RecordReport)));
        calls.deregister = reinterpret_cast<decltype(calls.deregister)>(
            SetImport("DeregisterEventSource", reinterpret_cast<void*>(&RecordDeregister)));
        ASSERT_TRUE(calls.registerSource && calls.report && calls.deregister)
            << "the program imports the event log calls";
        if (const char* value = std::getenv("CORVALINTA_SYSTEM_LOG")) switchWas_ = value;
        _putenv_s("CORVALINTA_SYSTEM_LOG", "");
    }
    void TearDown() override {
        if (calls.registerSource)
            SetImport("RegisterEventSourceW", reinterpret_cast<void*>(calls.registerSource));
        if (calls.report) SetImport("ReportEventW", reinterpret_cast<void*>(calls.report));
        if (calls.deregister) SetImport("DeregisterEventSource", reinterpret_cast<void*>(calls.deregister));
        _putenv_s("CORVALINTA_SYSTEM_LOG", switchWas_.c_str());
    }
    std::string switchWas_;
};

// An event's string as lines: the message, then NAME=value per field. The event viewer breaks
// lines at CR LF only.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t at = 0;
    for (size_t end; (end = text.find(L"\r\n", at)) != std::wstring::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    lines.push_back(text.substr(at));
    for (const std::wstring& line : lines) EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos) << line;
    return lines;
}

bool Has(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Win32SystemLog, ARunsEventsReachTheApplicationLogWithTheirFields) {
    cvtest::SampleFolder folder;
    // A user's folder may be named in any script: the path travels as UTF-16.
    const fs::path file = fs::path(folder.Path("")) / fs::path(u8"cv3090-\u00e9t\u00e9.rbt");
    std::ofstream(file, std::ios::binary) << "abc";
    const std::u8string name = file.u8string();
    RunAudit audit;
    audit.AddFile(std::string(name.begin(), name.end()));
    ASSERT_EQ(audit.files.size(), 1u);
    const std::string& path = audit.files[0].first;
    const std::wstring sha256 = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

    DeviceReport green;
    green.mac = "02.5C.A7.01.00.10";
    green.result = "green";
    green.file = path;
    green.network = "02.5C.A7.00.00.01";
    DeviceReport red = green;
    red.mac = "02.5C.A7.01.00.11";
    red.result = "red";
    red.reason = "VAZWrite - Error#0x80000017";
    LogRunStart("cvfw program", audit);
    LogDeviceResult("cvfw program", green, audit);
    LogDeviceResult("cvfw program", red, audit);
    LogRunEnd("cvfw program", 1, "a device failed");

    // Each event on a source of its own, opened on this machine and closed again.
    ASSERT_EQ(calls.registered.size(), 4u);
    ASSERT_EQ(calls.reported.size(), 4u);
    ASSERT_EQ(calls.deregistered.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(calls.registered[i].localServer);
        EXPECT_EQ(calls.registered[i].source, L"Corvalinta Updater");
        EXPECT_NE(calls.registered[i].handle, nullptr);
        const Reported& event = calls.reported[i];
        EXPECT_EQ(event.handle, calls.registered[i].handle);
        EXPECT_TRUE(event.answer) << "ReportEventW failed";
        EXPECT_EQ(event.category, 0);
        EXPECT_FALSE(event.sid);
        EXPECT_FALSE(event.data);
        ASSERT_EQ(event.strings.size(), 1u);
        EXPECT_EQ(calls.deregistered[i].handle, calls.registered[i].handle);
        EXPECT_TRUE(calls.deregistered[i].answer);
    }
    const std::wstring widePath = platform::Widen(path);
    EXPECT_NE(widePath.find(L"cv3090-\u00e9t\u00e9.rbt"), std::wstring::npos) << "UTF-8 taken as UTF-8";

    const Reported& start = calls.reported[0];
    EXPECT_EQ(start.type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(start.id, 1u);
    const std::vector<std::wstring> started = Lines(start.strings[0]);
    EXPECT_EQ(started[0], L"cvfw program started");
    EXPECT_TRUE(Has(started, L"CVFW_COMMAND=cvfw program"));
    EXPECT_TRUE(Has(started, L"CVFW_FILE=" + widePath)) << start.strings[0];
    EXPECT_TRUE(Has(started, L"CVFW_FILE_SHA256=" + sha256)) << start.strings[0];

    for (const Reported* event : {&calls.reported[1], &calls.reported[2]}) {
        const bool isGreen = event == &calls.reported[1];
        SCOPED_TRACE(isGreen ? "green" : "red");
        EXPECT_EQ(event->type, isGreen ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(event->id, 2u);
        const std::vector<std::wstring> lines = Lines(event->strings[0]);
        EXPECT_EQ(lines[0], isGreen
                                ? L"cvfw program: device 02.5C.A7.01.00.10 green"
                                : L"cvfw program: device 02.5C.A7.01.00.11 red: VAZWrite - Error#0x80000017");
        EXPECT_TRUE(
            Has(lines, isGreen ? L"CVFW_DEVICE=02.5C.A7.01.00.10" : L"CVFW_DEVICE=02.5C.A7.01.00.11"));
        EXPECT_TRUE(Has(lines, isGreen ? L"CVFW_RESULT=green" : L"CVFW_RESULT=red"));
        EXPECT_TRUE(Has(lines, L"CVFW_FILE=" + widePath)) << event->strings[0];
        EXPECT_TRUE(Has(lines, L"CVFW_FILE_SHA256=" + sha256)) << event->strings[0];
        EXPECT_TRUE(Has(lines, L"CVFW_NETWORK=02.5C.A7.00.00.01"));
    }

    const Reported& end = calls.reported[3];
    EXPECT_EQ(end.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(end.id, 3u);
    const std::vector<std::wstring> ended = Lines(end.strings[0]);
    EXPECT_EQ(ended[0], L"cvfw program ended with exit code 1: a device failed");
    EXPECT_TRUE(Has(ended, L"CVFW_EXIT_CODE=1"));

    // A run that ends well is information, not an error.
    LogRunEnd("cvfw program", 0, "");
    ASSERT_EQ(calls.reported.size(), 5u);
    EXPECT_EQ(calls.reported[4].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(Lines(calls.reported[4].strings[0])[0], L"cvfw program ended with exit code 0");
}

TEST_F(Win32SystemLog, SwitchedOffNothingIsSent) {
    _putenv_s("CORVALINTA_SYSTEM_LOG", "off");
    LogRunEnd("cvfw program", 0, "");
    EXPECT_TRUE(calls.registered.empty());
    EXPECT_TRUE(calls.reported.empty());
}

}  // namespace
