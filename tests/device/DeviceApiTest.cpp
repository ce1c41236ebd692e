/*
 * Tests how CDeviceApi finds the device library through the registry, loads and counts it, looks
 * up its entry points and turns failures into result codes. Binding joins a fake registry to a
 * real loader that can hide entry points and counts look-ups and frees, so a test sees what
 * reached the loader as well as what the caller got. A load must come before wrapper calls, and an
 * unload must match each successful load. The scenario is the simulator's own state and stays in
 * force from one test to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "TestSupport.h"

using cvtest::DeviceApiKey;

namespace {

// The real loader, hiding the entry points named and counting the look-ups.
class HidingLoader : public platform::ILibraryLoader {
public:
    // Names that GetProcAddress answers with null. Adding one later has no effect on a pointer
    // already cached by CDeviceApi.
    std::set<std::string> hidden;
    int lookups = 0, frees = 0;
    void* Load(const std::string& path, int* error) override { return real_.Load(path, error); }
    void* GetProcAddress(void* module, const char* name) override {
        // Counted before the hidden names are consulted, so look-ups that find nothing are
        // included.
        ++lookups;
        return hidden.count(name) ? nullptr : real_.GetProcAddress(module, name);
    }
    bool Free(void* module) override {
        ++frees;
        return real_.Free(module);
    }

private:
    platform::SystemLibraryLoader real_;
};

const char* const kVersion3 = R"({"version": {"major": 3, "minor": 0, "revision": 0}})";

// The registry and loader are declared before the api because members are built in that order and
// the api is constructed from both.
struct Binding {
    platform::FakeRegistry registry;
    HidingLoader loader;
    CDeviceApi api{registry, loader};
    // Writes the path but loads nothing; the test chooses when to load and whether to resolve at
    // once.
    explicit Binding(const std::string& path = VAZ_SIM_LIBRARY_PATH) {
        registry.Set(DeviceApiKey(), kDeviceApiValueName, path);
    }
};

// One call of every wrapper with harmless arguments.
std::vector<std::pair<const char*, std::function<VAZRESULT(CDeviceApi&)>>> EveryWrapper() {
    // Static storage lets the lambdas use these without capturing them and keeps them alive after
    // the function returns. The wrappers share them, so their contents mean nothing between calls.
    // The list follows the order of CDeviceApi's entry point indexes, which the name test relies
    // on.
    static uint8_t buffer[2048];
    static uint32_t count, handle;
    static MacAddress mac;
    static AdapterEntry adapters[kMaxAdapters];
    return {
        {"VAZInitialize", [](CDeviceApi& a) { return a.VAZInitialize(buffer); }},
        {"VAZUninitialize", [](CDeviceApi& a) { return a.VAZUninitialize(); }},
        {"VAZGetVersion", [](CDeviceApi& a) { return a.VAZGetVersion(buffer); }},
        {"VAZEnumAdapters",
         [](CDeviceApi& a) {
             // Set again before the call because count is shared with the other listing wrappers;
             // here it matches the size of the adapters array.
             count = kMaxAdapters;
             return a.VAZEnumAdapters(&count, adapters);
         }},
        {"VAZOpenAdapter", [](CDeviceApi& a) { return a.VAZOpenAdapter(1, &handle); }},
        {"VAZCloseAdapter", [](CDeviceApi& a) { return a.VAZCloseAdapter(1); }},
        {"VAZEnumNetworksEx",
         [](CDeviceApi& a) {
             count = 1;
             return a.VAZEnumNetworksEx(1, &count, buffer, 0);
         }},
        {"VAZEnumNetworks",
         [](CDeviceApi& a) {
             count = 1;
             return a.VAZEnumNetworks(1, &count, &mac, 0);
         }},
        {"VAZCreateConnection", [](CDeviceApi& a) { return a.VAZCreateConnection(1, &mac, 0, &handle); }},
        {"VAZCloseConnection", [](CDeviceApi& a) { return a.VAZCloseConnection(1); }},
        {"VAZEnumDevicesEx",
         [](CDeviceApi& a) {
             count = 1;
             return a.VAZEnumDevicesEx(1, &count, &mac, buffer, 1);
         }},
        {"VAZRead", [](CDeviceApi& a) { return a.VAZRead(1, &mac, 2, 0, 0x36, buffer, 0, 0); }},
        {"VAZWrite", [](CDeviceApi& a) { return a.VAZWrite(1, &mac, 0, 2, 0, 0x36, 0, 0); }},
        {"VAZMultiRead",
         [](CDeviceApi& a) {
             count = 1;
             return a.VAZMultiRead(1, &mac, 2, 0, &count, buffer, 16, 0);
         }},
        {"VAZReadDeviceSettings",
         [](CDeviceApi& a) { return a.VAZReadDeviceSettings(1, &mac, 0, 0, 0, buffer, 52, 0); }},
        {"VAZGetDeviceFeaturesExW",
         [](CDeviceApi& a) { return a.VAZGetDeviceFeaturesExW(1, 39, buffer, 0); }},
    };
}

}  // namespace

// The list leaves out VAZErrorStringW, which returns text and not a result code; the + 1 accounts
// for it. With no library that function names the missing library whatever code it is given, and
// no look-up is tried.
TEST(DeviceApi, EveryWrapperBeforeLoadingGivesDllNotLoaded) {
    Binding b;
    auto wrappers = EveryWrapper();
    ASSERT_EQ(wrappers.size() + 1, size_t(CDeviceApi::kEntryPointCount));
    for (auto& [name, call] : wrappers) EXPECT_EQ(call(b.api), CV_E_DLL_NOT_LOADED) << name;
    EXPECT_EQ(b.api.VAZErrorStringW(VAZ_E_FAIL), "CV_E_DLL_NOT_LOADED");
    EXPECT_EQ(b.loader.lookups, 0);
}

// Fails if the names and the index order drift apart. An index just past the end gives an empty
// string and not a null pointer.
TEST(DeviceApi, EntryPointNamesAreTheLibrarysExports) {
    auto wrappers = EveryWrapper();
    for (size_t i = 0; i < wrappers.size(); ++i)
        EXPECT_STREQ(CDeviceApi::EntryPointName(int(i)), wrappers[i].first);
    EXPECT_STREQ(CDeviceApi::EntryPointName(CDeviceApi::kErrorStringW), "VAZErrorStringW");
    EXPECT_STREQ(CDeviceApi::EntryPointName(CDeviceApi::kEntryPointCount), "");
}

TEST(DeviceApi, BadRegistryValuesFailWithoutLoading) {
    // The process id in the name keeps test runs going on at the same time from sharing the file.
    std::string notALibrary =
        (std::filesystem::temp_directory_path() / ("cv-notalib-" + std::to_string(::getpid()) + ".so"))
            .string();
    std::ofstream(notALibrary) << "MZ this is not a library\n";
    struct Case {
        const char* what;
        bool present;
        std::string value;
        uint32_t result;
    };
    // In the cut case, with N the length of the simulator's path, 259 - N slashes and the path
    // fill 259 characters, and "x.so" makes 263. Leading slashes do not change which file is
    // meant, so the first 259 would load the simulator. A folder exists but cannot be loaded,
    // hence the general failure and not "module not found".
    const Case cases[] = {
        {"missing", false, "", kLoadResultFailed},
        {"empty", true, "", kLoadResultFailed},
        {"too long", true, "/" + std::string(400, 'a'), kLoadResultFailed},
        // Cut to 259 units this would name the simulator itself; a cut path is never loaded.
        {"too long, naming the library when cut", true,
         std::string(kDeviceApiPathChars - 1 - std::string(VAZ_SIM_LIBRARY_PATH).size(), '/') +
             VAZ_SIM_LIBRARY_PATH + "x.so",
         kLoadResultFailed},
        {"not a library", true, notALibrary, kLoadResultFailed},
        {"a folder", true, std::filesystem::temp_directory_path().string(), kLoadResultFailed},
        {"no such file", true, cvtest::kMissingLibraryPath, kLoadResultModuleNotFound},
    };
    for (const Case& c : cases) {
        Binding b;
        // Binding has already stored a valid path, so the missing case must remove it.
        if (c.present)
            b.registry.Set(DeviceApiKey(), kDeviceApiValueName, c.value);
        else
            b.registry.Remove(DeviceApiKey(), kDeviceApiValueName);
        EXPECT_EQ(b.api.LoadDeviceApi(true), c.result) << c.what;
        EXPECT_FALSE(b.api.IsLoaded()) << c.what;
        EXPECT_EQ(b.api.LoadCount(), 0) << c.what;
        // A null argument will do, because the wrapper returns before reaching any library.
        EXPECT_EQ(b.api.VAZInitialize(nullptr), CV_E_DLL_NOT_LOADED) << c.what;
        // A failed load is not counted, so there is nothing to undo.
        EXPECT_EQ(b.api.UnloadDeviceApi(), 0) << c.what;
    }
    std::filesystem::remove(notALibrary);
}

// UnloadDeviceApi tells whether it released a load, not how many remain: after two loads it
// returns 1, 1 and then 0.
TEST(DeviceApi, LoadsAreCountedAndUnloadedInTurn) {
    Binding b;
    ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
    ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
    EXPECT_EQ(b.api.LoadCount(), 2);
    EXPECT_EQ(b.api.UnloadDeviceApi(), 1);
    EXPECT_EQ(b.api.LoadCount(), 1);
    EXPECT_TRUE(b.api.IsLoaded());
    // Unloading forgets the cached pointers; the next call looks its entry point up again.
    int lookups = b.loader.lookups;
    uint8_t version[4] = {};
    EXPECT_EQ(b.api.VAZGetVersion(version), 0u);
    EXPECT_EQ(b.loader.lookups, lookups + 1);
    EXPECT_EQ(b.api.UnloadDeviceApi(), 1);
    EXPECT_EQ(b.api.LoadCount(), 0);
    EXPECT_FALSE(b.api.IsLoaded());
    EXPECT_EQ(b.api.VAZGetVersion(version), CV_E_DLL_NOT_LOADED);
    EXPECT_EQ(b.api.UnloadDeviceApi(), 0);
    // The third unload did not reach the loader.
    EXPECT_EQ(b.loader.frees, 2);
}

// A failed load leaves the earlier library in use and its count at 1, so one unload is still
// enough.
TEST(DeviceApi, FailedReloadKeepsTheLoadedLibrary) {
    Binding b;
    ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
    b.registry.Set(DeviceApiKey(), kDeviceApiValueName, cvtest::kMissingLibraryPath);
    EXPECT_EQ(b.api.LoadDeviceApi(true), kLoadResultModuleNotFound);
    EXPECT_EQ(b.api.LoadCount(), 1);
    uint8_t version[4] = {};
    EXPECT_EQ(b.api.VAZGetVersion(version), 0u);
    EXPECT_EQ(b.api.UnloadDeviceApi(), 1);
    EXPECT_FALSE(b.api.IsLoaded());
}

// Loading with true looks up the full set of entry points at once, and later calls add no
// look-ups. Loading with false looks up none until a wrapper is called, then one for that entry
// point, so two VAZGetVersion calls cost a single look-up.
TEST(DeviceApi, ResolvesAllAtOnceOrLazilyOncePerEntryPoint) {
    cvtest::LoadScenario(kVersion3);
    {
        Binding b;
        ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
        EXPECT_EQ(b.loader.lookups, CDeviceApi::kEntryPointCount);
        uint8_t version[4] = {};
        EXPECT_EQ(b.api.VAZGetVersion(version), 0u);
        EXPECT_EQ(b.loader.lookups, CDeviceApi::kEntryPointCount);
        b.api.UnloadDeviceApi();
    }
    {
        Binding b;
        ASSERT_EQ(b.api.LoadDeviceApi(false), 0u);
        EXPECT_EQ(b.loader.lookups, 0);
        uint8_t version[4] = {};
        EXPECT_EQ(b.api.VAZGetVersion(version), 0u);
        EXPECT_EQ(b.api.VAZGetVersion(version), 0u);
        EXPECT_EQ(b.loader.lookups, 1);
        // The first byte is the major version from kVersion3, which shows that the lazily found
        // pointer reached the library.
        EXPECT_EQ(version[0], 3);
        b.api.UnloadDeviceApi();
    }
}

TEST(DeviceApi, MissingEntryPointGivesCommandNotAvailable) {
    Binding b;
    // Must be set before loading, since LoadDeviceApi(true) looks up the entry points straight
    // away. Their absence does not make the load fail; it shows when the wrapper is called.
    b.loader.hidden = {"VAZRead", "VAZGetVersion"};
    ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
    MacAddress mac{};
    uint32_t word = 0;
    EXPECT_EQ(b.api.VAZRead(1, &mac, 2, 0, 0x36, &word, 0, 0), CV_E_COMMAND_NOT_AVAILABLE);
    uint8_t version[4] = {};
    EXPECT_EQ(b.api.VAZGetVersion(version), CV_E_COMMAND_NOT_AVAILABLE);
    EXPECT_EQ(b.api.VAZErrorStringW(CV_E_COMMAND_NOT_AVAILABLE), "CV_E_COMMAND_NOT_AVAILABLE");
    // Without the library's own text entry point every code reads as missing.
    b.loader.hidden.insert("VAZErrorStringW");
    // Drops the cached pointers. Without this the VAZErrorStringW pointer found at load time would
    // still be used, and hiding the name would change nothing.
    b.api.ResolveDeviceApi(false);
    EXPECT_EQ(b.api.VAZErrorStringW(VAZ_E_TIMEOUT), "CV_E_COMMAND_NOT_AVAILABLE");
    b.api.UnloadDeviceApi();
}

// Here the simulator leaves out the entry point, not the loader. The error travels from the
// wrapper through CDeviceLink to the window's feedback and ends as a message box.
TEST(DeviceApi, MissingEntryPointReportedThroughTheWindow) {
    cvtest::UpdaterHarness h;
    cvtest::LoadScenario(R"({"version": {"major": 3, "minor": 0, "revision": 0}, "missing": ["VAZRead"]})");
    ASSERT_EQ(h.Dlg().Library().Api().LoadDeviceApi(true), 0u);
    uint8_t reserved[8] = {};
    ASSERT_EQ(h.Dlg().Library().Api().VAZInitialize(reserved), 0u);
    CDeviceLink link(h.Dlg().Library().Api(), 0, MacAddress{}, h.Dlg().Feedback());
    // A failed read returns 0, which a register could also hold, so the box is what tells the
    // failure.
    EXPECT_EQ(link.ReadRegister(0xB6), 0);
    auto boxes = h.dialog.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, " VAZRead - Error#0x80000002 : CV_E_COMMAND_NOT_AVAILABLE");
    h.Dlg().Library().Api().UnloadDeviceApi();
    // Brings VAZRead back for later tests that load no scenario of their own.
    cvtest::LoadScenario(kVersion3);
}

TEST(DeviceApi, LibraryTextsAreUtf8) {
    cvtest::LoadScenario(kVersion3);
    Binding b;
    ASSERT_EQ(b.api.LoadDeviceApi(true), 0u);
    std::string text = b.api.VAZErrorStringW(VAZ_E_TIMEOUT);
    EXPECT_FALSE(text.empty());
    // Malformed UTF-8 would not be expected to survive the trip to UTF-16 and back unchanged.
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(text)), text);
    b.api.UnloadDeviceApi();
}

#ifndef _WIN32  // file modes and the privileged-run checks are the POSIX loader's
// A privileged run refuses a library anyone may replace, and says which file and why.
TEST(DeviceApiRefusal, WorldWritableLibraryIsNamedWithTheReason) {
    namespace fs = std::filesystem;
    // The path is made absolute because a relative one would be refused for that reason instead.
    const fs::path folder = fs::absolute(fs::path(VAZ_SIM_LIBRARY_PATH).parent_path() / "libcheck-api");
    // Clears what an interrupted run may have left, since copy_file fails if the target exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Set explicitly so that the umask cannot leave the folder group-writable and give another
    // cause for refusal.
    fs::permissions(folder, fs::perms(0755));
    const fs::path copy = folder / "libvaz-sim.so";
    fs::copy_file(VAZ_SIM_LIBRARY_PATH, copy);
    fs::permissions(copy, fs::perms(0666));
    platform::FakeRegistry registry;
    // Passing true asks for the privileged-run checks, whichever user runs the test.
    platform::PosixLibraryLoader loader(true);
    CDeviceApi api(registry, loader);
    registry.Set(DeviceApiKey(), kDeviceApiValueName, copy.string());

    EXPECT_EQ(api.LoadDeviceApi(true), kLoadResultFailed);
    EXPECT_FALSE(api.IsLoaded());
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(api.LoadRefusal().rfind("The device library \"" + copy.string() + "\" is refused: ", 0), 0u)
        << api.LoadRefusal();
    EXPECT_NE(api.LoadRefusal().find("writable by group or others."), std::string::npos) << api.LoadRefusal();

    // Takes write access from group and others. If the load now succeeds, the earlier refusal text
    // must be gone too.
    fs::permissions(copy, fs::perms(0644));
    if (api.LoadDeviceApi(true) == 0) {  // safe now, unless the checkout itself is not
        EXPECT_EQ(api.LoadRefusal(), "");
        api.UnloadDeviceApi();
    }
    fs::remove_all(folder);
}
#endif
