#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "platform/Text.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A registry root in a fresh temporary folder.
class PosixRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together give tests running in parallel separate folders;
        // whatever an earlier run left there is removed first.
        root_ = fs::temp_directory_path() / ("cv-registry-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV");
    }
    void TearDown() override { fs::remove_all(root_); }
    void WriteValue(const std::string& text) {
        std::ofstream(root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV/CorvalintaAPI3Path",
                      std::ios::binary)
            << text;
    }
    long Query(const std::string& key, const std::string& value, std::string* text, size_t capacity = 260) {
        // Filled with '?' so that a missing terminator would show up as extra characters in the
        // text.
        std::u16string buffer(capacity, u'?');
        PosixRegistry registry(root_.string());
        long result = registry.QueryLocalMachineString(key, value, buffer.data(), capacity);
        *text = Utf16ToUtf8(reinterpret_cast<const uint16_t*>(buffer.data()), capacity);
        return result;
    }
    fs::path root_;
};

}  // namespace

TEST_F(PosixRegistryTest, ReadsTheValueWithoutItsLineEnd) {
    // One LF or CR LF at the end of the file is not part of the value.
    for (const char* stored : {"/opt/cv/libvaz.so", "/opt/cv/libvaz.so\n", "/opt/cv/libvaz.so\r\n"}) {
        WriteValue(stored);
        std::string text;
        EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\CV", "CorvalintaAPI3Path", &text), kRegistryOk);
        EXPECT_EQ(text, "/opt/cv/libvaz.so");
    }
}

TEST_F(PosixRegistryTest, LongValueIsCutAndTerminatedWithinTheBuffer) {
    // Of the 300 characters, 259 and the terminator fill the default capacity of 260.
    WriteValue(std::string(300, 'a'));
    std::string text;
    EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\CV", "CorvalintaAPI3Path", &text), kRegistryMoreData);
    EXPECT_EQ(text, std::string(259, 'a'));
}

TEST_F(PosixRegistryTest, MissingOrEscapingNamesAreNotFound) {
    WriteValue("x");
    std::string text;
    EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\XX", "CorvalintaAPI3Path", &text), kRegistryNotFound);
    EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\CV", "Other", &text), kRegistryNotFound);
    // On disk these steps lead back to the value written above: two levels up from SOFTWARE is the
    // root. The query must therefore fail because of the ".." itself, not because the file is
    // absent. The value name "../CV/..." below works the same way.
    EXPECT_EQ(Query("SOFTWARE\\..\\..\\HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORIN\\MODULES\\CV",
                    "CorvalintaAPI3Path", &text),
              kRegistryNotFound);
    EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\CV", "../CV/CorvalintaAPI3Path", &text), kRegistryNotFound);
    EXPECT_EQ(Query("SOFTWARE\\VELMORIN\\MODULES\\CV", "..", &text), kRegistryNotFound);
}

// Only one line and its line end is a value; whatever else a file holds is refused, not cut.
TEST_F(PosixRegistryTest, AnythingButOneLineIsRefused) {
    const std::string key = "SOFTWARE\\VELMORIN\\MODULES\\CV";
    for (const std::string& stored :
         {std::string("/opt/cv/libvaz.so\0/tmp/evil.so", 30), std::string("/opt/cv/libvaz.so\0", 18),
          std::string("/opt/cv/libvaz.so\n\n"), std::string("/opt/cv/libvaz.so\n/tmp/evil.so\n"),
          std::string("/opt/cv/libvaz.so\r/tmp/evil.so")}) {
        SCOPED_TRACE(stored);
        WriteValue(stored);
        std::string text;
        EXPECT_EQ(Query(key, "CorvalintaAPI3Path", &text), kRegistryBadValue);
    }
    // A folder or a pipe in the value's place: never read, never waited on.
    const fs::path value = root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV/CorvalintaAPI3Path";
    fs::remove(value);
    fs::create_directory(value);
    std::string text;
    EXPECT_EQ(Query(key, "CorvalintaAPI3Path", &text), kRegistryBadValue);
    fs::remove(value);
    ASSERT_EQ(::mkfifo(value.c_str(), 0600), 0);
    EXPECT_EQ(Query(key, "CorvalintaAPI3Path", &text), kRegistryBadValue);
}

TEST_F(PosixRegistryTest, WritesAndDeletesAValue) {
    PosixRegistry registry((root_ / "fresh").string());
    const std::string key = "SOFTWARE\\VELMORIN\\MODULES\\CV";
    std::string error;
    ASSERT_EQ(registry.SetLocalMachineString(key, "CorvalintaAPI3Path", "/opt/cv/libvaz.so", &error),
              kRegistryOk)
        << error;
    const fs::path file = root_ / "fresh/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV/CorvalintaAPI3Path";
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/opt/cv/libvaz.so\n");
    EXPECT_EQ(
        fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    char16_t buffer[64];
    EXPECT_EQ(registry.QueryLocalMachineString(key, "CorvalintaAPI3Path", buffer, 64), kRegistryOk);
    EXPECT_EQ(std::u16string(buffer), u"/opt/cv/libvaz.so");
    // A value that could not be read back as written is refused, and the old one stays.
    for (const char* bad : {"/a\n/b", "/a\r"}) {
        EXPECT_EQ(registry.SetLocalMachineString(key, "CorvalintaAPI3Path", bad, &error), kRegistryBadValue);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(registry.SetLocalMachineString(key, "CorvalintaAPI3Path", std::string("/a\0b", 4), &error),
              kRegistryBadValue);
    EXPECT_EQ(registry.QueryLocalMachineString(key, "CorvalintaAPI3Path", buffer, 64), kRegistryOk);
    EXPECT_EQ(registry.SetLocalMachineString(key, "../x", "/a", &error), kRegistryNotFound);
    EXPECT_EQ(registry.DeleteLocalMachineValue(key, "CorvalintaAPI3Path", &error), kRegistryOk);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(registry.DeleteLocalMachineValue(key, "CorvalintaAPI3Path", &error), kRegistryOk)
        << "already gone";
    EXPECT_EQ(registry.QueryLocalMachineString(key, "CorvalintaAPI3Path", buffer, 64), kRegistryNotFound);
}

TEST(PosixRegistry, EnvironmentNamesTheRoot) {
    ::setenv("CORVALINTA_REGISTRY_ROOT", "/tmp/cv-elsewhere", 1);
    // The variable is read when the object is constructed, so the second object, made after it is
    // unset, gets the default root.
    EXPECT_EQ(PosixRegistry().Root(), "/tmp/cv-elsewhere");
    ::unsetenv("CORVALINTA_REGISTRY_ROOT");
    EXPECT_EQ(PosixRegistry().Root(), "/etc/corvalinta/registry");
}

TEST(CopyRegistryString, CutsToCapacityMinusOne) {
    char16_t buffer[4] = {u'?', u'?', u'?', u'?'};
    // Three units and the terminator fill the four exactly; a fourth unit is cut and reported as
    // more data.
    EXPECT_EQ(CopyRegistryString(u"abc", buffer, 4), kRegistryOk);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(CopyRegistryString(u"abcd", buffer, 4), kRegistryMoreData);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // An empty string needs room for its terminator alone. With capacity 0 not even that fits, so
    // the last call reports more data.
    EXPECT_EQ(CopyRegistryString(u"", buffer, 1), kRegistryOk);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(CopyRegistryString(u"a", buffer, 0), kRegistryMoreData);
}

TEST(FakeRegistry, SetRemoveAndQuery) {
    FakeRegistry registry;
    char16_t buffer[16];
    EXPECT_EQ(registry.QueryLocalMachineString("K", "V", buffer, 16), kRegistryNotFound);
    // The two bytes are the UTF-8 form of U+00B5, which comes back as a single UTF-16 unit.
    registry.Set("K", "V", "\xc2\xb5");
    EXPECT_EQ(registry.QueryLocalMachineString("K", "V", buffer, 16), kRegistryOk);
    EXPECT_EQ(std::u16string(buffer), u"\u00b5");
    registry.Remove("K", "V");
    EXPECT_EQ(registry.QueryLocalMachineString("K", "V", buffer, 16), kRegistryNotFound);
}
