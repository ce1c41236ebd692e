/*
 * Checks the file-backed registry, the copy routine that cuts a value to the caller's buffer, and
 * the in-memory fake. The fixture writes a value as a file under its own root, and Query reads it
 * back through a PosixRegistry on that root. A capacity counts UTF-16 units including the
 * terminator, so a value has room for one unit less.
 */
#include <gtest/gtest.h>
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
