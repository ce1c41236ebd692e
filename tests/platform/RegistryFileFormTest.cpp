// The shared registry table over the Linux stand-in: values as files under a private root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware/FirmwareTestSupport.h"
#include "platform/RegistryCases.h"

namespace {

namespace fs = std::filesystem;

// Maps the key to a folder and a value to a file in it. The process id in the root's name keeps
// test programs running at the same time apart.
class FileRegistryStore : public cvtest::RegistryStore {
public:
    FileRegistryStore()
        : root_(fs::path(::testing::TempDir()) / ("cv-registry-cases-" + std::to_string(::getpid()))),
          registry_(root_.string()) {}
    ~FileRegistryStore() override { fs::remove_all(root_); }

    // Drops the whole root, so a case starts without values left by the one before.
    void RemoveKey() override { fs::remove_all(root_); }
    void CreateKey() override { fs::create_directories(Key()); }
    // Needs CreateKey first, since a stream does not create folders. The temporary stream closes
    // at the end of the statement, so the file is complete before it is read.
    void SetString(const std::string& name, const std::u16string& value) override {
        std::ofstream(Key() / name, std::ios::binary) << platform::Utf16ToUtf8(value);
    }
    // A file has no type.
    bool SetDword(const std::string&, uint32_t) override { return false; }
    // False makes Store report the case as not runnable, and the shared checks skip it.
    bool SetExpandableString(const std::string&, const std::u16string&) override { return false; }
    platform::IRegistry& Registry() override { return registry_; }

private:
    fs::path Key() const { return root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV"; }
    // Must stay declared before registry_, which is constructed from it.
    fs::path root_;
    platform::PosixRegistry registry_;
};

TEST(RegistryTable, FileFormReadsEveryCase) {
    FileRegistryStore store;
    cvtest::CheckRegistryReads(store);
}

TEST(RegistryTable, FileFormLibraryPath) {
    FileRegistryStore store;
    cvtest::CheckLibraryPathLoads(store, VAZ_SIM_LIBRARY_PATH);
}

TEST(RegistryTable, FileFormParallelSetting) {
    FileRegistryStore store;
    cvtest::CheckParallelSetting(store);
}

}  // namespace
