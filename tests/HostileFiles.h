// Paths that are not files to read: what every reader of the program and the simulator must
// refuse at once, without waiting and without allocating the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cvtest {

struct HostileFile {
    const char* name;
    std::string path;
    const char* refusal;  // part of the message that refuses it
};

constexpr uint64_t kHostileSparseBytes = uint64_t{1} << 30;

// Made in folder: a FIFO nobody writes, a character device, a folder and a sparse file of 1 GiB.
inline std::vector<HostileFile> HostileFiles(const std::filesystem::path& folder) {
    std::vector<HostileFile> files;
    std::filesystem::create_directories(folder);
#ifdef _WIN32
    files.push_back({"device", "NUL", "is a character device, not a regular file"});
#else
    const std::string fifo = (folder / "fifo").string();
    ::mkfifo(fifo.c_str(), 0600);
    files.push_back({"FIFO", fifo, "is a FIFO, not a regular file"});
    files.push_back({"/dev/zero", "/dev/zero", "is a character device, not a regular file"});
#endif
    std::filesystem::create_directories(folder / "folder");
    files.push_back({"folder", (folder / "folder").string(), "is a folder, not a regular file"});
    const std::filesystem::path sparse = folder / "sparse";
    { std::ofstream(sparse, std::ios::binary).put('x'); }
    std::filesystem::resize_file(sparse, kHostileSparseBytes);
    files.push_back({"1 GiB sparse", sparse.string(), "is too large (1073741824 bytes"});
    return files;
}

}  // namespace cvtest
