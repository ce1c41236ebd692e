/*
 * Checks the loader for shared libraries and the path check that a privileged run makes before it
 * loads one. The loader tests compare error codes for missing, unusable and refused files and load
 * the simulator library for real. The path tests build small folder trees with chosen modes,
 * owners and links and look at the reason LibraryPathRefusal returns, where an empty reason means
 * accepted. SafeFolder comes first in those tests: if the build folder itself would be refused,
 * they are skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Library.h"

using namespace platform;

// An empty path counts as a missing file. A file or folder that exists but cannot be loaded gives
// kLoadFailed, so the two situations can be reported differently.
TEST(PosixLibraryLoader, TellsMissingFilesFromFilesThatAreNoLibrary) {
    PosixLibraryLoader loader(false);  // the text file sits in the shared temporary folder
    int error = -1;
    EXPECT_EQ(loader.Load("/nonexistent/libvaz.so", &error), nullptr);
    EXPECT_EQ(error, kLoadModuleNotFound);
    EXPECT_EQ(loader.Load("", &error), nullptr);
    EXPECT_EQ(error, kLoadModuleNotFound);

    // The process id in the name keeps test runs going on at the same time from using each other's
    // file.
    std::string text =
        (std::filesystem::temp_directory_path() / ("cv-notalib-" + std::to_string(::getpid()))).string();
    // The stream is a temporary and is closed here, so the text is on disk before the load.
    std::ofstream(text) << "not a library\n";
    EXPECT_EQ(loader.Load(text, &error), nullptr);
    EXPECT_EQ(error, kLoadFailed);
    std::filesystem::remove(text);

    EXPECT_EQ(loader.Load(std::filesystem::temp_directory_path().string(), &error), nullptr);
    EXPECT_EQ(error, kLoadFailed);
}

TEST(PosixLibraryLoader, LoadsLooksUpAndFrees) {
    PosixLibraryLoader loader;
    int error = -1;
    void* module = loader.Load(VAZ_SIM_LIBRARY_PATH, &error);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(error, kLoadOk);
    // An unknown name gives null and leaves the module usable; it is still freed below.
    EXPECT_EQ(loader.GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
    // A null module is answered with null here and with false by Free, so a caller may pass on the
    // result of a failed load.
    EXPECT_EQ(loader.GetProcAddress(nullptr, "VAZRead"), nullptr);
    EXPECT_TRUE(loader.Free(module));
    EXPECT_FALSE(loader.Free(nullptr));
}

namespace {

namespace fs = std::filesystem;

// A folder for library files whose every parent is safe for a privileged run, or empty when the
// checkout lies under a folder others may write to.
fs::path SafeFolder(const std::string& name) {
    // Made absolute because the check refuses relative paths. Each case passes its own name, so
    // cases do not share a folder.
    const fs::path folder = fs::absolute(fs::path(VAZ_SIM_LIBRARY_PATH).parent_path() / ("libcheck-" + name));
    // Removes what an interrupted run may have left, such as a link that would make create_symlink
    // fail.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The mode is set outright because the one given at creation depends on the umask: with 002
    // the folder would stay writable by the group and every case would be refused.
    fs::permissions(folder, fs::perms(0755));
    std::string resolved;
    bool missing = false;
    std::ofstream(folder / "probe") << "x";
    fs::permissions(folder / "probe", fs::perms(0644));
    // The check under test judges the parents itself, using a probe file that has nothing wrong of
    // its own. Any refusal must then come from a folder above, and the empty path tells the caller
    // to skip.
    if (!LibraryPathRefusal((folder / "probe").string(), true, ::geteuid(), &resolved, &missing).empty())
        return {};
    return folder;
}

// A case describes one file and the expected verdict. name also becomes the folder's and the
// test's name, so it must be unique and hold only characters allowed in a test name.
struct RefusalCase {
    const char* name;
    bool privileged;
    // Makes the file to load under folder; returns the path given to the check.
    std::function<std::string(const fs::path& folder)> make;
    // Only a part is compared, because the full message contains the path of the build folder.
    const char* reason;  // a part of the reason; null: accepted
};

class LibraryPathRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// An accepted path must also come back resolved, with links followed; for the link case that is
// the target's path. A refused one is judged by its reason alone.
TEST_P(LibraryPathRefusalTest, NamesWhatIsWrong) {
    const RefusalCase& c = GetParam();
    const fs::path folder = SafeFolder(c.name);
    // Under such a folder the cases expected to pass would fail for a reason that has nothing to
    // do with them.
    if (folder.empty()) GTEST_SKIP() << "the build folder lies under a folder others may write to";
    const std::string path = c.make(folder);
    std::string resolved;
    bool missing = false;
    const std::string reason = LibraryPathRefusal(path, c.privileged, ::geteuid(), &resolved, &missing);
    if (c.reason == nullptr) {
        EXPECT_EQ(reason, "");
        EXPECT_EQ(resolved, fs::canonical(path).string());
    } else {
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    fs::remove_all(folder);
}

// The mode is set after the file is written because creation is subject to the umask: asking for
// 0666 under a umask of 022 would give 0644, and the world-writable cases would test nothing.
std::string File(const fs::path& at, int mode) {
    std::ofstream(at) << "x";
    fs::permissions(at, fs::perms(mode));
    return at.string();
}

// The cases come in contrasts. A 0666 file is refused in a privileged run and accepted otherwise,
// while a relative path is refused even in an unprivileged one. Each refused case has one thing
// wrong, so the reason can be tied to it.
INSTANTIATE_TEST_SUITE_P(
    Paths, LibraryPathRefusalTest,
    ::testing::Values(
        RefusalCase{"Safe", true, [](const fs::path& f) { return File(f / "libvaz.so", 0644); }, nullptr},
        RefusalCase{"Relative", false,
                    [](const fs::path& f) {
                        // The file exists and has a good mode, but only its bare name is returned,
                        // so the form of the path is what gets refused.
                        File(f / "libvaz.so", 0644);
                        return std::string("libvaz.so");
                    },
                    "the path is not absolute"},
        RefusalCase{"WorldWritableFile", true, [](const fs::path& f) { return File(f / "libvaz.so", 0666); },
                    "libvaz.so\" is writable by group or others"},
        RefusalCase{"GroupWritableFolder", true,
                    [](const fs::path& f) {
                        fs::create_directory(f / "lib");
                        const std::string path = File(f / "lib" / "libvaz.so", 0644);
                        // The file itself is 0644 and would pass; the reason must name the folder.
                        fs::permissions(f / "lib", fs::perms(0775));
                        return path;
                    },
                    "/lib\" is writable by group or others"},
        RefusalCase{"WorldWritableFileUnprivileged", false,
                    [](const fs::path& f) { return File(f / "libvaz.so", 0666); }, nullptr},
        // The link's own folder does not matter: what gets loaded is the resolved file.
        RefusalCase{"LinkFromAnUnsafeFolder", true,
                    [](const fs::path& f) {
                        const std::string target = File(f / "libvaz.so", 0644);
                        fs::create_directory(f / "open");
                        fs::create_symlink(target, f / "open" / "libvaz.so");
                        // Opened to others last, once the link is in place.
                        fs::permissions(f / "open", fs::perms(0777));
                        return (f / "open" / "libvaz.so").string();
                    },
                    nullptr},
        RefusalCase{"LinkToAnUnsafeFile", true,
                    [](const fs::path& f) {
                        // The reason must name planted.so, the file the link leads to, and not the
                        // link that was asked for.
                        const std::string target = File(f / "planted.so", 0666);
                        fs::create_symlink(target, f / "libvaz.so");
                        return (f / "libvaz.so").string();
                    },
                    "planted.so\" is writable by group or others"},
        RefusalCase{"NotARegularFile", true,
                    [](const fs::path& f) {
                        fs::create_directory(f / "libvaz.so");
                        // 0755 is an accepted mode, so the refusal can only come from the path
                        // being a folder.
                        fs::permissions(f / "libvaz.so", fs::perms(0755));
                        return (f / "libvaz.so").string();
                    },
                    "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryPathRefusalTest, FileOfAnotherUserIsRefusedInAPrivilegedRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const fs::path folder = SafeFolder("OtherUser");
    if (folder.empty()) GTEST_SKIP() << "the build folder lies under a folder others may write to";
    const std::string path = File(folder / "libvaz.so", 0644);
    // chown takes any number, so no account with id 12345 has to exist. The check below is made
    // for user 0, which leaves this owner neither root nor the user.
    ASSERT_EQ(::chown(path.c_str(), 12345, 0), 0);
    std::string resolved;
    bool missing = false;
    EXPECT_NE(LibraryPathRefusal(path, true, 0, &resolved, &missing).find("is owned by user 12345"),
              std::string::npos);
    fs::remove_all(folder);
}

// A folder others may write to (as /tmp), with the library below it. Who owns what: root, or
// "the user" the check is made for, which is the test's own user, or another one when the test
// runs as root and can give files away.
enum class Owner { kRoot, kUser };

// folderMode is octal with the sticky bit in front, so 01777 is a folder like /tmp. The owners are
// roles, which the test turns into user ids when it runs.
struct OpenFolderCase {
    const char* name;
    int folderMode;
    Owner folderOwner;
    bool subfolder;  // the library one folder further down, owned as the library is
    Owner fileOwner;
    const char* reason;  // a part of the reason; null: accepted
};

class OpenFolderTest : public ::testing::TestWithParam<OpenFolderCase> {};

TEST_P(OpenFolderTest, OnlyASafeStickyFolderOfRootsIsAccepted) {
    const OpenFolderCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    // A case with only kUser in it needs no chown and runs for an ordinary user too.
    const bool needsRoot = c.folderOwner == Owner::kRoot || c.fileOwner == Owner::kRoot;
    if (needsRoot && !root) GTEST_SKIP() << "needs root to make a folder or file of root's";
    const fs::path folder = SafeFolder(std::string("Open") + c.name);
    if (folder.empty()) GTEST_SKIP() << "the build folder lies under a folder others may write to";
    // When run as root, the check is made for user 12345, so that "root" and "the user" are
    // different owners. Otherwise the user is the one running the test.
    const uid_t user = root ? 12345 : ::geteuid();
    // Without root there is nothing to do: the files already belong to the test's user. An ASSERT
    // inside a lambda returns from the lambda alone, so the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    auto own = [&](const fs::path& at, Owner owner) {
        if (!root) return;
        ASSERT_EQ(::chown(at.c_str(), owner == Owner::kRoot ? 0 : user, 0), 0) << at;
    };
    const fs::path open = folder / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), static_cast<mode_t>(c.folderMode));
    ASSERT_NO_FATAL_FAILURE(own(open, c.folderOwner));
    fs::path at = open;
    if (c.subfolder) {
        at /= "lib";
        fs::create_directory(at);
        fs::permissions(at, fs::perms(0755));
        // The subfolder has the library's owner and a plain 0755, so the open folder above it
        // remains the one questionable step of the path.
        ASSERT_NO_FATAL_FAILURE(own(at, c.fileOwner));
    }
    const std::string path = File(at / "libvaz.so", 0644);
    ASSERT_NO_FATAL_FAILURE(own(path, c.fileOwner));
    std::string resolved;
    bool missing = false;
    // Checked as a privileged run for user, which need not be the process's own id.
    const std::string reason = LibraryPathRefusal(path, true, user, &resolved, &missing);
    if (c.reason == nullptr)
        EXPECT_EQ(reason, "");
    else
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    fs::remove_all(folder);
}

// Of the folders others may write to, those that are both sticky and root's are accepted, whether
// root or the user owns what lies below. Dropping either property brings the refusal: root's
// folder without the sticky bit fails, and so does a sticky one that belongs to the user.
INSTANTIATE_TEST_SUITE_P(
    Folders, OpenFolderTest,
    ::testing::Values(
        OpenFolderCase{"StickyOfRoots", 01777, Owner::kRoot, false, Owner::kRoot, nullptr},
        OpenFolderCase{"StickyOfRootsGroupWritable", 01775, Owner::kRoot, false, Owner::kRoot, nullptr},
        OpenFolderCase{"StickyOfRootsFileOfTheUser", 01777, Owner::kRoot, false, Owner::kUser, nullptr},
        OpenFolderCase{"StickyOfRootsFolderOfTheUser", 01777, Owner::kRoot, true, Owner::kUser, nullptr},
        OpenFolderCase{"NotSticky", 0777, Owner::kUser, false, Owner::kUser,
                       "/open\" is writable by group or others and is not a sticky folder of root's"},
        OpenFolderCase{"NotStickyOfRoots", 0777, Owner::kRoot, false, Owner::kRoot,
                       "/open\" is writable by group or others and is not a sticky folder of root's"},
        OpenFolderCase{"StickyOfTheUser", 01777, Owner::kUser, false, Owner::kUser,
                       "/open\" is writable by group or others and is not a sticky folder of root's"}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator itself, loaded from below a sticky folder of root's by a privileged run.
TEST(PosixLibraryLoader, PrivilegedRunLoadsFromBelowAStickyFolderOfRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of root's";
    const fs::path folder = SafeFolder("Sticky");
    if (folder.empty()) GTEST_SKIP() << "the build folder lies under a folder others may write to";
    const fs::path open = folder / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    const fs::path copy = open / "libvaz-sim.so";
    fs::copy_file(VAZ_SIM_LIBRARY_PATH, copy);
    // copy_file takes over the mode of the built library, which depends on the build; 0755 makes
    // it one the check accepts.
    fs::permissions(copy, fs::perms(0755));
    PosixLibraryLoader privileged(true);
    int error = -1;
    void* module = privileged.Load(copy.string(), &error);
    // Shows that an accepted path is also really loaded, which the tests of the check alone do
    // not.
    ASSERT_NE(module, nullptr) << privileged.LastErrorText();
    EXPECT_EQ(error, kLoadOk);
    EXPECT_NE(privileged.GetProcAddress(module, "VAZRead"), nullptr);
    EXPECT_TRUE(privileged.Free(module));
    fs::remove_all(folder);
}

TEST(PosixLibraryLoader, PrivilegedRunRefusesAWorldWritableLibrary) {
    const fs::path folder = SafeFolder("Loader");
    if (folder.empty()) GTEST_SKIP() << "the build folder lies under a folder others may write to";
    const fs::path copy = folder / "libvaz-sim.so";
    fs::copy_file(VAZ_SIM_LIBRARY_PATH, copy);
    // The copy is the working simulator library, so its mode is the only thing that can stop the
    // load, and the result is kLoadRefused rather than kLoadFailed.
    fs::permissions(copy, fs::perms(0777));
    PosixLibraryLoader privileged(true);
    int error = -1;
    EXPECT_EQ(privileged.Load(copy.string(), &error), nullptr);
    EXPECT_EQ(error, kLoadRefused);
    EXPECT_NE(privileged.RefusalReason().find("writable by group or others"), std::string::npos);
    // A missing file stays "not found", whatever the rights.
    EXPECT_EQ(privileged.Load((folder / "none.so").string(), &error), nullptr);
    EXPECT_EQ(error, kLoadModuleNotFound);
    fs::remove_all(folder);
}

}  // namespace
