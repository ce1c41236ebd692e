// The shared registry table over RegGetValueW. The values are written with RegSetValueExW under
// HKEY_LOCAL_MACHINE, in a key of this run's own beside the program's (other suites in the same
// Wine prefix may read the program's key meanwhile), and read through the program's key name.
#include <gtest/gtest.h>

#include <cwchar>

#include "TestSupport.h"
#include "platform/RegistryCases.h"
#include "platform/win32/Win32Platform.h"
// Last: its macros would rename our own message-box names.
#include <windows.h>

namespace {

constexpr const wchar_t* kModules = L"SOFTWARE\\VELMORIN\\MODULES";
constexpr const wchar_t* kTestKeyPrefix = L"cv-test-";

// Keys left by runs that died before their clean-up.
void RemoveLeftoverKeys() {
    HKEY modules = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kModules, 0, KEY_READ, &modules) != ERROR_SUCCESS) return;
    std::vector<std::wstring> stale;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(modules, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (std::wcsncmp(name, kTestKeyPrefix, std::wcslen(kTestKeyPrefix)) == 0) stale.emplace_back(name);
    }
    for (const auto& key : stale) RegDeleteTreeW(modules, key.c_str());
    RegCloseKey(modules);
}

// The program's key name, read from this run's key instead.
class RedirectedRegistry : public platform::IRegistry {
public:
    RedirectedRegistry(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    long QueryLocalMachineString(const std::string& key, const std::string& valueName, char16_t* buffer,
                                 size_t capacity) override {
        return inner_.QueryLocalMachineString(key == from_ ? to_ : key, valueName, buffer, capacity);
    }

private:
    platform::Win32Registry inner_;
    std::string from_, to_;
};

class Win32RegistryStore : public cvtest::RegistryStore {
public:
    Win32RegistryStore()
        : key_(KeyOfThisRun()),
          registry_(platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName),
                    platform::Narrow(key_.c_str())) {
        RemoveLeftoverKeys();
    }
    ~Win32RegistryStore() override { RemoveKey(); }

    void RemoveKey() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str()); }
    void CreateKey() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetString(const std::string& name, const std::u16string& value) override {
        // Stored with its terminator, as regedit and .reg files store it.
        Set(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    }
    bool SetExpandableString(const std::string& name, const std::u16string& value) override {
        Set(name, REG_EXPAND_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
        return true;
    }
    bool SetDword(const std::string& name, uint32_t value) override {
        Set(name, REG_DWORD, &value, sizeof value);
        return true;
    }
    platform::IRegistry& Registry() override { return registry_; }
    const std::wstring& KeyPath() const { return key_; }

private:
    void Set(const std::string& name, DWORD type, const void* data, size_t bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, platform::Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                                 static_cast<DWORD>(bytes)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Appended piece by piece: GCC 12 misjudges wide-string concatenation.
    static std::wstring KeyOfThisRun() {
        std::wstring key = kModules;
        key += L'\\';
        key += kTestKeyPrefix;
        key += std::to_wstring(GetCurrentProcessId());
        return key;
    }
    std::wstring key_;
    RedirectedRegistry registry_;
};

TEST(RegistryTable, Win32ReadsEveryCase) {
    Win32RegistryStore store;
    cvtest::CheckRegistryReads(store);
}

TEST(RegistryTable, Win32LibraryPath) {
    Win32RegistryStore store;
    cvtest::CheckLibraryPathLoads(store, VAZ_SIM_LIBRARY_PATH);
}

TEST(RegistryTable, Win32ParallelSetting) {
    Win32RegistryStore store;
    cvtest::CheckParallelSetting(store);
}

// A string stored without its terminator (as a careless writer may) is still read terminated,
// and one that fills the 260 units without it does not fit.
TEST(Win32Registry, ValueStoredWithoutItsTerminator) {
    Win32RegistryStore store;
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    for (size_t units : {size_t{40}, size_t{259}, size_t{260}}) {
        SCOPED_TRACE(units);
        store.RemoveKey();
        store.CreateKey();
        const std::u16string value = cvtest::AbsolutePathOfLength(units);
        HKEY handle = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, store.KeyPath().c_str(), 0, KEY_SET_VALUE, &handle),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, L"CorvalintaAPI3Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(units * sizeof(char16_t)));
        RegCloseKey(handle);
        std::u16string buffer(268, u'\xBEEF');
        const long result =
            store.Registry().QueryLocalMachineString(key, kDeviceApiValueName, buffer.data(), 260);
        EXPECT_EQ(result, units < 260 ? platform::kRegistryOk : platform::kRegistryMoreData);
        EXPECT_EQ(buffer.substr(0, buffer.find(u'\0')), value.substr(0, 259));
        EXPECT_EQ(buffer.substr(260), std::u16string(8, u'\xBEEF'));
    }
}

// The startup checks over the Windows forms together: registry, loader and access check.
TEST(Win32Platform, StartupChecks) {
    const std::string kLoadFailure = " VAZLoadLibrary  - Error#0x00000004 : CV_E_DLL_NOT_LOADED";
    const struct {
        const char* name;
        cvtest::Stored stored;
        std::u16string value;
        int result;
        std::string lastBox;  // empty: no box
    } cases[] = {
        {"the simulator", cvtest::Stored::String, platform::Utf8ToUtf16(VAZ_SIM_LIBRARY_PATH), 1, ""},
        {"no value", cvtest::Stored::NoValue, u"", 0, kLoadFailure},
        {"a DWORD", cvtest::Stored::Dword, u"", 0, kLoadFailure},
        {"a relative path", cvtest::Stored::String, u"vaz-sim.dll", 0, kLoadFailure},
    };
    Win32RegistryStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cvtest::Store(store, kDeviceApiValueName, c.stored, c.value));
        platform::VirtualClock clock;
        platform::Win32LibraryLoader loader;
        platform::Win32Security security;
        platform::NoServiceManager services;
        cvtest::FakeVersionResource version;
        platform::HeadlessBackend dialog;
        CFirmwareUpdaterDlg dlg(
            UpdaterServices{clock, store.Registry(), loader, security, services, version, dialog});
        EXPECT_EQ(dlg.CheckStartupRequirements(), c.result);
        const auto boxes = dialog.Boxes();
        if (c.lastBox.empty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dlg.AdministratorFlag, 1u);
        } else {
            ASSERT_FALSE(boxes.empty());
            // The call's text, then the registry value and why the library did not load.
            const std::string& text = boxes.back().text;
            EXPECT_EQ(text.substr(0, text.find('\n')), c.lastBox);
            EXPECT_NE(text.find("\n\nregistry value "
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORIN\\MODULES\\CV\\CorvalintaAPI3Path"),
                      std::string::npos)
                << text;
        }
        while (dlg.Api.UnloadDeviceApi() != 0) {
        }
    }
}

}  // namespace
