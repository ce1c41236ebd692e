// cvfw setup on a registry folder of the test's own: the library checked before it is written,
// the recorder put in front of the library and taken away again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CvfwProcess.h"

namespace {

namespace fs = std::filesystem;

using Result = cvtest::CvfwResult;
using cvtest::ReadFile;

class SetupCommand : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-setup");
        cvtest::WriteFile(dir / "scenario.json",
                          R"({"products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin",
                  "product": "CV3090"}], "adapters": [{"name": "Ethernet 1", "networks": [{"address": "02.5C.A7.00.00.01",
                  "technology": 0, "devices": [{"address": "02.5C.A7.01.00.10", "manufacturerId": 1,
                  "productId": 39, "firmwareId": 28, "kernel": "3.1"}]}]}]})");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Value(const std::string& name) const { return cvtest::RegistryValueFile(dir, name); }
    Result Run(const std::string& args, const std::string& tool = CVFW_PATH) {
        return cvtest::RunCaptured(
            dir, cvtest::ShellStart(dir, cvtest::LibraryEnvironment(dir), cvtest::LeakCheck::kOn) + " '" +
                     tool + "' " + args);
    }
};

TEST_F(SetupCommand, LibraryIsCheckedThenWrittenAndUsed) {
    Result devices = Run("devices");
    ASSERT_EQ(devices.code, 3);
    EXPECT_NE(devices.err.find("the value is missing (cvfw setup --library PATH sets it)"), std::string::npos)
        << devices.err;

    Result r = Run("setup --library '" VAZ_SIM_LIBRARY_PATH "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("library " VAZ_SIM_LIBRARY_PATH ": version 3."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Value("CorvalintaAPI3Path")), VAZ_SIM_LIBRARY_PATH "\n");
    devices = Run("devices");
    EXPECT_EQ(devices.code, 0) << devices.err;
    EXPECT_NE(devices.out.find("02.5C.A7.01.00.10"), std::string::npos) << devices.out;

    r = Run("setup --show");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("CorvalintaAPI3Path: \"" VAZ_SIM_LIBRARY_PATH "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("in " + Value("CorvalintaAPI3Path").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CorvalintaParallelUpdates: not set"), std::string::npos) << r.out;
}

// Nothing is written unless the library would load in a privileged run.
TEST_F(SetupCommand, RefusedLibrariesAreNotWritten) {
    std::ofstream(dir / "notalibrary.so") << std::string(4096, 'x');
    const struct {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"setup --library relative/libvaz.so", 2, "is not absolute"},
        {"setup --library /nonexistent/libvaz.so", 3, "is not set"},
        {"setup --library '" + (dir / "notalibrary.so").string() + "'", 3, "invalid ELF header"},
        {"setup --library", 2, "--library needs a path"},
        {"setup --library= ", 2, "--library= needs a path"},
        {"setup", 2, "give --library PATH"},
        {"setup --show --record", 2, "one at a time"},
        {"setup --bogus", 2, "not expected: --bogus"},
        {"setup --shw", 2, "not expected: --shw (did you mean --show?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Value("CorvalintaAPI3Path")));
    }
    // A registry that cannot be written: the reason, exit 3.
    std::ofstream(dir / "registry") << "a file where the folder should be";
    const Result r = Run("setup --library '" VAZ_SIM_LIBRARY_PATH "'");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("cannot write CorvalintaAPI3Path"), std::string::npos) << r.err;
}

// The recorder is found beside cvfw by its name; a stand-in file serves, as it is not loaded.
TEST_F(SetupCommand, RecordPutsTheRecorderInFrontAndBack) {
    fs::create_directories(dir / "bin");
    const fs::path tool = dir / "bin/cvfw";
    fs::copy_file(CVFW_PATH, tool);
    EXPECT_EQ(Run("setup --record", tool.string()).code, 3) << "no library set yet";
    ASSERT_EQ(Run("setup --library '" VAZ_SIM_LIBRARY_PATH "'", tool.string()).code, 0);
    Result r = Run("setup --record", tool.string());
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no recording library libvaz-record.so"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Value("CorvalintaAPI3Path")), VAZ_SIM_LIBRARY_PATH "\n") << "left alone";

    // Found, but where others may replace it: refused as a privileged run would refuse it.
    std::ofstream(dir / "bin/libvaz-record.so") << "stand-in";
    fs::permissions(dir / "bin", fs::perms::others_write, fs::perm_options::add);
    r = Run("setup --record", tool.string());
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("is refused: folder"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Value("CorvalintaAPI3Path")), VAZ_SIM_LIBRARY_PATH "\n") << "left alone";
    EXPECT_FALSE(fs::exists(Value("CorvalintaRecordTarget")));
    fs::permissions(dir / "bin", fs::perms::others_write, fs::perm_options::remove);

    r = Run("setup --record", tool.string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(Value("CorvalintaAPI3Path")), (dir / "bin/libvaz-record.so").string() + "\n");
    EXPECT_EQ(ReadFile(Value("CorvalintaRecordTarget")), VAZ_SIM_LIBRARY_PATH "\n");
    r = Run("setup --record", tool.string());
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("already recording"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Value("CorvalintaRecordTarget")), VAZ_SIM_LIBRARY_PATH "\n") << "the target is kept";

    r = Run("setup --no-record", tool.string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(Value("CorvalintaAPI3Path")), VAZ_SIM_LIBRARY_PATH "\n");
    EXPECT_FALSE(fs::exists(Value("CorvalintaRecordTarget")));
    r = Run("setup --no-record", tool.string());
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("not recording"), std::string::npos) << r.out;

    // The recorder named but its target lost: nothing to put back, said so.
    ASSERT_EQ(Run("setup --record", tool.string()).code, 0);
    fs::remove(Value("CorvalintaRecordTarget"));
    r = Run("setup --no-record", tool.string());
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no library to put back"), std::string::npos) << r.err;
}

}  // namespace
