// Sample firmware files written into a fresh temporary folder for one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "firmware/SampleFiles.h"

namespace cvtest {

// Gives each instance its own directory under the test temp folder, named from the process id and
// a counter shared by all instances, and deletes it with its contents on destruction. Paths from
// Write and Path are therefore useful only while the object lives.
class SampleFolder {
public:
    SampleFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("cv-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~SampleFolder() {
        // With an error_code, a failed removal is reported there instead of thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = (path_ / name).string();
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file;
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace cvtest
