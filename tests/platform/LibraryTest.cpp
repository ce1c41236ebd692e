#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Library.h"

using namespace platform;

TEST(PosixLibraryLoader, TellsMissingFilesFromFilesThatAreNoLibrary) {
    PosixLibraryLoader loader;
    int error = -1;
    EXPECT_EQ(loader.Load("/nonexistent/libvaz.so", &error), nullptr);
    EXPECT_EQ(error, kLoadModuleNotFound);
    EXPECT_EQ(loader.Load("", &error), nullptr);
    EXPECT_EQ(error, kLoadModuleNotFound);

    std::string text =
        (std::filesystem::temp_directory_path() / ("cv-notalib-" + std::to_string(::getpid()))).string();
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
    EXPECT_EQ(loader.GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(loader.GetProcAddress(nullptr, "VAZRead"), nullptr);
    EXPECT_TRUE(loader.Free(module));
    EXPECT_FALSE(loader.Free(nullptr));
}
