// Library loading on Windows: only an absolute path loads, and neither the current folder nor
// PATH can put another DLL in place of the one named or of its dependencies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "firmware/FirmwareTestSupport.h"
#include "platform/win32/Win32Platform.h"
// Last: its macros would rename our own message-box names.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace {

namespace fs = std::filesystem;
using platform::Win32LibraryLoader;

std::wstring Backslashes(std::string path) {
    for (auto& c : path)
        if (c == '/') c = '\\';
    return platform::Widen(path);
}

// The current folder and the front of PATH on a folder for the test's time.
class SearchPathOn {
public:
    explicit SearchPathOn(const std::wstring& folder) {
        wchar_t here[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, here);
        here_ = here;
        DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        path_.resize(length);
        GetEnvironmentVariableW(L"PATH", path_.data(), length);
        path_.resize(length ? length - 1 : 0);
        SetCurrentDirectoryW(folder.c_str());
        SetEnvironmentVariableW(L"PATH", (folder + L";" + path_).c_str());
    }
    ~SearchPathOn() {
        SetCurrentDirectoryW(here_.c_str());
        SetEnvironmentVariableW(L"PATH", path_.c_str());
    }

private:
    std::wstring here_, path_;
};

TEST(Win32LibraryLoader, RefusesEveryPathThatIsNotAbsolute) {
    const char* relative[] = {"vaz-sim.dll",         ".\\vaz-sim.dll",    "bin\\vaz-sim.dll",
                              "\\work\\vaz-sim.dll", "/work/vaz-sim.dll", "C:vaz-sim.dll"};
    Win32LibraryLoader loader;
    for (const char* path : relative) {
        SCOPED_TRACE(path);
        int error = -1;
        EXPECT_EQ(loader.Load(path, &error), nullptr);
        EXPECT_EQ(error, platform::kLoadRefused);
        EXPECT_EQ(loader.RefusalReason(), "the path is not absolute");
    }
}

TEST(Win32LibraryLoader, TellsMissingFilesFromFilesThatAreNoLibrary) {
    fwtest::TempFolder dir;
    const struct {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"no path", "", platform::kLoadModuleNotFound},
        {"no such file", "C:\\cv-no-such-folder\\vaz-sim.dll", platform::kLoadModuleNotFound},
        {"a text file", dir.Write("text.dll", "not a library\r\n"), platform::kLoadFailed},
        {"a folder", fs::path(dir.Write("x", "")).parent_path().string(), platform::kLoadFailed},
    };
    Win32LibraryLoader loader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        EXPECT_EQ(loader.Load(c.path, &error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(loader.RefusalReason().empty());
        EXPECT_FALSE(loader.LastErrorText().empty());
        // The system's text has its inserts filled ("Bad EXE format for %1.").
        EXPECT_EQ(loader.LastErrorText().find('%'), std::string::npos) << loader.LastErrorText();
    }
    loader.Load("C:\\cv-no-such-folder\\vaz-sim.dll", nullptr);
    EXPECT_NE(loader.LastErrorText().find("(error 3)"), std::string::npos) << loader.LastErrorText();
}

// Network shares and device paths are never asked for the file, whatever the rights.
TEST(Win32LibraryLoader, RefusesNetworkAndDevicePaths) {
    const char* paths[] = {"\\\\server\\share\\vaz-sim.dll", "//server/share/vaz-sim.dll",
                           "\\\\?\\C:\\cv\\vaz-sim.dll", "\\\\.\\C:\\cv\\vaz-sim.dll",
                           "\\\\?\\UNC\\server\\share\\vaz-sim.dll"};
    for (bool privileged : {false, true}) {
        Win32LibraryLoader loader(privileged);
        for (const char* path : paths) {
            SCOPED_TRACE(std::string(path) + (privileged ? " (administrator)" : ""));
            int error = -1;
            EXPECT_EQ(loader.Load(path, &error), nullptr);
            EXPECT_EQ(error, platform::kLoadRefused);
            EXPECT_EQ(loader.RefusalReason(), "the path is a network (UNC) or device path");
        }
    }
}

// Sets a protected access list, in SDDL, on a file or folder.
void Protect(const fs::path& at, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    std::wstring path = at.wstring();
    const DWORD set = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << at;
}

// Full control for SYSTEM, Administrators and the owner; Everyone as given.
std::wstring Dacl(const wchar_t* everyone) {
    return std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;") + everyone +
           L";;;WD)";
}

// In an administrator run the DLL and its folders must not let anyone else change them.
TEST(Win32LibraryLoader, AdministratorRunLoadsOnlyFromProtectedFolders) {
    const struct {
        const char* name;
        const wchar_t* folderEveryone;  // what Everyone may do to the DLL's folder
        const wchar_t* fileEveryone;    // and to the DLL
        const char* reason;             // a part of the reason; null: loaded
    } cases[] = {
        {"protected", L"GRGX", L"GRGX", nullptr},
        {"everyone may write the folder", L"GA", L"GRGX",
         "\" grants write, delete or owner change to Everyone"},
        {"everyone may write the DLL", L"GRGX", L"GA",
         "vaz-sim.dll\" grants write, delete or owner change to Everyone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempFolder dir;
        const fs::path folder = fs::path(dir.Write("keep", "")).parent_path() / "lib";
        fs::create_directory(folder);
        const fs::path dll = folder / "vaz-sim.dll";
        fs::copy_file(Backslashes(VAZ_SIM_LIBRARY_PATH), dll);
        ASSERT_NO_FATAL_FAILURE(Protect(dll, Dacl(c.fileEveryone)));
        ASSERT_NO_FATAL_FAILURE(Protect(folder, Dacl(c.folderEveryone)));
        Win32LibraryLoader administrator(true);
        int error = -1;
        void* module = administrator.Load(dll.string(), &error);
        if (c.reason == nullptr) {
            EXPECT_NE(module, nullptr) << administrator.LastErrorText();
            EXPECT_EQ(error, platform::kLoadOk);
        } else {
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(error, platform::kLoadRefused);
            EXPECT_NE(administrator.RefusalReason().find(c.reason), std::string::npos)
                << administrator.RefusalReason();
            // Without administrator rights the folder's rights do not matter.
            Win32LibraryLoader user(false);
            module = user.Load(dll.string(), &error);
            EXPECT_NE(module, nullptr) << user.LastErrorText();
        }
        if (module) {
            EXPECT_TRUE(administrator.Free(module));
        }
        ASSERT_NO_FATAL_FAILURE(Protect(folder, Dacl(L"GRGX")));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

TEST(Win32LibraryLoader, ANameInTheCurrentFolderOrOnPathIsNeverPicked) {
    const std::wstring decoyFolder = fs::path(Backslashes(CV_DECOY_LIBRARY_PATH)).parent_path().wstring();
    SearchPathOn on(decoyFolder);
    Win32LibraryLoader loader;
    int error = -1;
    EXPECT_EQ(loader.Load("vaz-sim.dll", &error), nullptr);
    EXPECT_EQ(error, platform::kLoadRefused);
    EXPECT_EQ(GetModuleHandleW(Backslashes(CV_DECOY_LIBRARY_PATH).c_str()), nullptr);

    void* module = loader.Load(VAZ_SIM_LIBRARY_PATH, &error);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(error, platform::kLoadOk);
    EXPECT_NE(loader.GetProcAddress(module, "VAZRead"), nullptr);
    EXPECT_EQ(loader.GetProcAddress(module, "CvDecoyMarker"), nullptr);
    EXPECT_EQ(loader.GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetModuleHandleW(Backslashes(CV_DECOY_LIBRARY_PATH).c_str()), nullptr);
    EXPECT_TRUE(loader.Free(module));
    EXPECT_FALSE(loader.Free(nullptr));
}

// A library's own dependency comes from the library's folder, not from the current folder or PATH.
TEST(Win32LibraryLoader, DependenciesComeFromTheLibrarysFolder) {
    fwtest::TempFolder dir;
    const fs::path alone = fs::path(dir.Write("keep", "")).parent_path();
    const fs::path probe = alone / "cv-probe-library.dll";
    fs::copy_file(Backslashes(CV_PROBE_LIBRARY_PATH), probe);
    const std::wstring dependencyFolder =
        fs::path(Backslashes(CV_PROBE_DEPENDENCY_PATH)).parent_path().wstring();
    Win32LibraryLoader loader;
    int error = -1;
    {
        SearchPathOn on(dependencyFolder);
        EXPECT_EQ(loader.Load(probe.string(), &error), nullptr);
        EXPECT_EQ(error, platform::kLoadModuleNotFound);
        // The system's own message and code, saying it is a dependency that is missing.
        EXPECT_NE(loader.LastErrorText().find("(error 126): a library it depends on is missing"),
                  std::string::npos)
            << loader.LastErrorText();
        EXPECT_EQ(GetModuleHandleW(L"cv-probe-dependency.dll"), nullptr);
    }
    const fs::path dependency = alone / "cv-probe-dependency.dll";
    fs::copy_file(Backslashes(CV_PROBE_DEPENDENCY_PATH), dependency);
    void* module = loader.Load(probe.string(), &error);
    ASSERT_NE(module, nullptr) << error;
    auto call = reinterpret_cast<int (*)()>(loader.GetProcAddress(module, "CvProbe"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 8);
    EXPECT_TRUE(loader.Free(module));
    EXPECT_EQ(GetModuleHandleW(probe.wstring().c_str()), nullptr);
    // Wine keeps the file of the failed load open for a while: removed when it can be.
    std::error_code ignored;
    fs::remove(probe, ignored);
    fs::remove(dependency, ignored);
}

}  // namespace

// FormatMessage's inserts are the file the call was about, never left as "%1".
TEST(Win32ErrorText, FillsTheInsertsWithTheFile) {
    const std::string text = platform::Win32ErrorText(ERROR_BAD_EXE_FORMAT, "C:\\Velmorin\\VAZ.dll");
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_NE(text.find("(error 193)"), std::string::npos) << text;
    EXPECT_EQ(platform::Win32ErrorText(ERROR_ACCESS_DENIED, "C:\\x.dll").find('%'), std::string::npos);
}
