// Registry values as the program reads them, one table for every backend: the library path into
// 260 units, the parallel setting into 16. Each backend's test stores the values its own way
// (files on Linux, RegSetValueExW on Windows) and runs the same checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceApi.h"
#include "device/ParallelSetting.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace cvtest {

// How a backend keeps the values of the library's key.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    virtual void RemoveKey() = 0;  // neither key nor values
    virtual void CreateKey() = 0;  // the key, empty
    virtual void SetString(const std::string& name, const std::u16string& value) = 0;
    // False when the backend has no value types (then the case is not run).
    virtual bool SetDword(const std::string& name, uint32_t value) = 0;
    virtual bool SetExpandableString(const std::string& name, const std::u16string& value) = 0;
    // Reads the key under the name the program uses.
    virtual platform::IRegistry& Registry() = 0;
};

enum class Stored { NoKey, NoValue, String, Dword, ExpandableString };

// Absolute paths of a given length in UTF-16 units, in folders that do not exist.
inline std::u16string AbsolutePathOfLength(size_t units) {
#ifdef _WIN32
    std::string path = "C:\\cv-no-such-folder";
    const char slash = '\\';
#else
    std::string path = "/cv-no-such-folder";
    const char slash = '/';
#endif
    while (path.size() + 9 < units) path += std::string(1, slash) + "abcdefgh";
    path += slash;
    path += std::string(units - path.size(), 'v');
    return platform::Utf8ToUtf16(path);
}

struct RegistryReadCase {
    const char* name;
    Stored stored;
    std::u16string value;  // for String
    size_t capacity;
    long result;                         // kRegistryOk, kRegistryMoreData, kRegistryNotFound;
                                         // anything else: "some other failure"
    std::optional<std::u16string> read;  // the buffer's text when it is defined
};

constexpr long kOtherFailure = -1;

inline std::vector<RegistryReadCase> RegistryReadCases() {
    using platform::kRegistryMoreData;
    using platform::kRegistryNotFound;
    using platform::kRegistryOk;
    const std::u16string path259 = AbsolutePathOfLength(259);
    return {
        {"no key", Stored::NoKey, u"", 260, kRegistryNotFound, std::nullopt},
        {"no value", Stored::NoValue, u"", 260, kRegistryNotFound, std::nullopt},
        {"empty value", Stored::String, u"", 260, kRegistryOk, u""},
        {"a path", Stored::String, u"C:\\Velmorin\\vaz.dll", 260, kRegistryOk, u"C:\\Velmorin\\vaz.dll"},
        {"not ASCII", Stored::String, u"C:\\M\u00fcller\\\u00e9t\u00e9\\vaz.dll", 260, kRegistryOk,
         u"C:\\M\u00fcller\\\u00e9t\u00e9\\vaz.dll"},
        // 259 units and the terminator fill the 260 exactly; one more does not fit.
        {"259 units", Stored::String, path259, 260, kRegistryOk, path259},
        {"260 units", Stored::String, AbsolutePathOfLength(260), 260, kRegistryMoreData,
         AbsolutePathOfLength(260).substr(0, 259)},
        {"261 units", Stored::String, AbsolutePathOfLength(261), 260, kRegistryMoreData,
         AbsolutePathOfLength(261).substr(0, 259)},
        {"a DWORD", Stored::Dword, u"", 260, kOtherFailure, std::nullopt},
        // Never expanded: what it names would depend on the environment of whoever starts us.
        {"an expandable string", Stored::ExpandableString, u"%SystemRoot%\\vaz.dll", 260, kOtherFailure,
         std::nullopt},
        {"capacity 1", Stored::String, u"x", 1, kRegistryMoreData, u""},
        {"15 units into 16", Stored::String, u"123456789012345", 16, kRegistryOk, u"123456789012345"},
        {"16 units into 16", Stored::String, u"1234567890123456", 16, kRegistryMoreData, u"123456789012345"},
    };
}

inline bool Store(RegistryStore& store, const std::string& valueName, Stored stored,
                  const std::u16string& value) {
    store.RemoveKey();
    if (stored == Stored::NoKey) return true;
    store.CreateKey();
    if (stored == Stored::String) store.SetString(valueName, value);
    if (stored == Stored::Dword) return store.SetDword(valueName, 8);
    if (stored == Stored::ExpandableString) return store.SetExpandableString(valueName, value);
    return true;
}

// The backend's reads: result, text and not a unit written past the capacity.
inline void CheckRegistryReads(RegistryStore& store) {
    constexpr size_t kGuard = 8;
    constexpr char16_t kUnwritten = u'\xBEEF';
    const std::string key = platform::Format(kDeviceApiKeyFormat, kDeviceApiKeyName);
    for (const RegistryReadCase& c : RegistryReadCases()) {
        SCOPED_TRACE(c.name);
        if (!Store(store, kDeviceApiValueName, c.stored, c.value)) continue;
        std::u16string buffer(c.capacity + kGuard, kUnwritten);
        const long result =
            store.Registry().QueryLocalMachineString(key, kDeviceApiValueName, buffer.data(), c.capacity);
        if (c.result == kOtherFailure) {
            EXPECT_NE(result, platform::kRegistryOk);
            EXPECT_NE(result, platform::kRegistryMoreData);
            EXPECT_NE(result, platform::kRegistryNotFound);
        } else {
            EXPECT_EQ(result, c.result);
        }
        if (c.read) {
            const size_t end = buffer.find(u'\0');
            ASSERT_LT(end, c.capacity) << "no terminator within the capacity";
            EXPECT_EQ(buffer.substr(0, end), *c.read);
        }
        EXPECT_EQ(buffer.substr(c.capacity), std::u16string(kGuard, kUnwritten))
            << "written past the capacity";
    }
    store.RemoveKey();
}

// The library path as the startup checks load it: 0, 3 (no such file) or 4 (value unreadable),
// with the reason the failure report gives.
struct LibraryPathCase {
    const char* name;
    Stored stored;
    std::u16string value;
    uint32_t result;
    std::string reason;  // a part of the report's reason; empty: not checked
};

inline void CheckLibraryPathLoads(RegistryStore& store, const std::string& simulatorPath) {
    const std::vector<LibraryPathCase> cases = {
        {"no key", Stored::NoKey, u"", kLoadResultFailed, "the value is missing"},
        {"no value", Stored::NoValue, u"", kLoadResultFailed, "the value is missing"},
        {"empty value", Stored::String, u"", kLoadResultFailed, "the value is empty"},
        {"a DWORD", Stored::Dword, u"", kLoadResultFailed, "the value is not a plain string"},
        {"an expandable string", Stored::ExpandableString, u"%SystemRoot%\\vaz.dll", kLoadResultFailed,
         "the value is not a plain string"},
        {"259 units, no such file", Stored::String, AbsolutePathOfLength(259), kLoadResultModuleNotFound, ""},
        {"260 units", Stored::String, AbsolutePathOfLength(260), kLoadResultFailed,
         "the value is longer than 259 characters"},
        {"a relative path", Stored::String, u"vaz-sim.dll", kLoadResultFailed, "not absolute"},
        {"the simulator", Stored::String, platform::Utf8ToUtf16(simulatorPath), 0, ""},
    };
    for (const LibraryPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Store(store, kDeviceApiValueName, c.stored, c.value)) continue;
        platform::SystemLibraryLoader loader;
        CDeviceApi api(store.Registry(), loader);
        EXPECT_EQ(api.LoadDeviceApi(true), c.result);
        EXPECT_NE(api.LastLoad().reason.find(c.reason), std::string::npos) << api.LastLoad().reason;
        if (c.result == 0) {
            EXPECT_TRUE(api.LastLoad().missing.empty());
            EXPECT_EQ(api.UnloadDeviceApi(), 1);
        }
    }
    store.RemoveKey();
}

inline void CheckParallelSetting(RegistryStore& store) {
    const struct {
        const char* name;
        Stored stored;
        std::u16string value;
        uint32_t count;
    } cases[] = {
        {"no key", Stored::NoKey, u"", 1},
        {"no value", Stored::NoValue, u"", 1},
        {"empty", Stored::String, u"", 1},
        {"8", Stored::String, u"8", 8},
        {"64", Stored::String, u"64", 64},
        {"65", Stored::String, u"65", 1},
        {"16 units", Stored::String, u"0000000000000008", 1},
        {"a DWORD", Stored::Dword, u"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Store(store, kParallelUpdatesValueName, c.stored, c.value)) continue;
        EXPECT_EQ(ReadParallelSetting(store.Registry()), c.count);
    }
    store.RemoveKey();
}

}  // namespace cvtest
