// Running cvfw as a separate process in a folder of the test's own: the registry value that names
// the library, the environment that keeps the simulator's state, the transcript, the locks and the
// resident service stand-in inside that folder, and the run's output and exit code. POSIX only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cvtest {

struct CvfwResult {
    int code = -1;
    std::string out, err;
};

using CvfwEnvironment = std::vector<std::pair<std::string, std::string>>;

// A fresh folder named from the process and the running test, so that suites and tests run side
// by side never share one. prefix tells the suites apart.
inline std::filesystem::path TestFolder(const std::string& prefix) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      (prefix + "-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file of a value of the library's key below the registry root dir/registry.
inline std::filesystem::path RegistryValueFile(const std::filesystem::path& dir, const std::string& name) {
    return dir / "registry/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV" / name;
}
inline void SetRegistryValue(const std::filesystem::path& dir, const std::string& name,
                             const std::string& value) {
    const std::filesystem::path file = RegistryValueFile(dir, name);
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, value);
}
// The library cvfw loads.
inline void SetLibrary(const std::filesystem::path& dir, const std::string& library) {
    SetRegistryValue(dir, "CorvalintaAPI3Path", library);
}

inline CvfwEnvironment::value_type RegistryRoot(const std::filesystem::path& dir) {
    return {"CORVALINTA_REGISTRY_ROOT", (dir / "registry").string()};
}
// The registry and the simulator's scenario only: enough for runs that keep nothing.
inline CvfwEnvironment LibraryEnvironment(const std::filesystem::path& dir) {
    return {RegistryRoot(dir), {"VAZ_SIM_SCENARIO", (dir / "scenario.json").string()}};
}
// Where a run keeps what outlives it, all in dir: the registry, the transcript and the NvRam copies
// below stateHome, the locks, no system log, and the resident service stand-in.
inline CvfwEnvironment HostEnvironment(const std::filesystem::path& dir,
                                       const std::string& stateHome = "xdg") {
    return {RegistryRoot(dir),
            {"XDG_STATE_HOME", (dir / stateHome).string()},
            {"CORVALINTA_LOCK_DIR", (dir / "locks").string()},
            {"CORVALINTA_SYSTEM_LOG", "off"},
            {"CVFW_TEST_SERVICE", (dir / "service").string()}};
}
// A whole site in dir: the host, and the simulator's devices kept between processes and its
// calls counted.
inline CvfwEnvironment SiteEnvironment(const std::filesystem::path& dir,
                                       const std::string& stateHome = "xdg") {
    CvfwEnvironment environment = HostEnvironment(dir, stateHome);
    environment.insert(environment.end(), {{"VAZ_SIM_SCENARIO", (dir / "scenario.json").string()},
                                           {"VAZ_SIM_STATE", (dir / "state").string()},
                                           {"VAZ_SIM_COUNTS", (dir / "counts.json").string()}});
    return environment;
}

// The shell's start of a run in dir with the environment given. LeakSanitizer's tracer can crash
// at the exit of such a child on the dynamic TLS of the dlopen'ed simulator (a sanitizer fault, not
// a leak), so the runs of the suites that meet it check no leaks; the same code is leak-checked in
// process by the other suites.
enum class LeakCheck { kOn, kOff };
inline std::string ShellStart(const std::filesystem::path& dir, const CvfwEnvironment& environment,
                              LeakCheck leaks = LeakCheck::kOff) {
    std::string command = "cd '" + dir.string() + "' &&";
    if (leaks == LeakCheck::kOff)
        command += " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"";
    for (const auto& [name, value] : environment) command += " " + name + "='" + value + "'";
    return command;
}

// A waited-for child's exit code; -1 when a signal ended it.
inline int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command with its standard output and error in dir's out and err.
inline CvfwResult RunCaptured(const std::filesystem::path& dir, const std::string& command) {
    const int status = std::system(
        (command + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'").c_str());
    return {ExitCode(status), ReadFile(dir / "out"), ReadFile(dir / "err")};
}

// Waits for a child; its exit code.
inline int Wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return ExitCode(status);
}
// Ends a child with the signal; its exit code.
inline int EndWith(pid_t child, int signal) {
    kill(child, signal);
    return Wait(child);
}

// Becomes tool in dir, in a forked child: the environment given, no input, the output and the
// errors into dir's files out and err, args split at blanks.
[[noreturn]] inline void ExecInFolder(const std::filesystem::path& dir, const CvfwEnvironment& environment,
                                      const std::string& tool, const std::string& args,
                                      const std::string& out = "out", const std::string& err = "err") {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
        !std::freopen((dir / out).c_str(), "w", stdout) || !std::freopen((dir / err).c_str(), "w", stderr))
        _exit(99);
    std::vector<std::string> words{tool};
    std::istringstream split(args);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
}

// A run that holds still at a status text until it is signalled; paused: its marker came.
struct HeldRun {
    pid_t child = -1;
    bool paused = false;
};
// The tool shows pauseAt, writes its marker and waits, so nothing real is waited for here.
inline HeldRun StartHeld(const std::filesystem::path& dir, CvfwEnvironment environment,
                         const std::string& tool, const std::string& args, const std::string& pauseAt,
                         const std::string& out = "out", const std::string& err = "err") {
    int marker[2];
    if (pipe(marker) != 0) return HeldRun();
    environment.push_back({"CVFW_TEST_PAUSE_AT", pauseAt});
    environment.push_back({"CVFW_TEST_PAUSE_FD", std::to_string(marker[1])});
    HeldRun held;
    held.child = fork();
    if (held.child == 0) {
        close(marker[0]);
        ExecInFolder(dir, environment, tool, args, out, err);
    }
    close(marker[1]);
    char seen[8] = {};
    held.paused = held.child > 0 && read(marker[0], seen, 7) == 7;
    close(marker[0]);
    return held;
}

// Calls of one entry point by the last process, from the simulator's counts file.
inline int CallsIn(const std::filesystem::path& counts, const char* entryPoint) {
    const nlohmann::json calls = nlohmann::json::parse(ReadFile(counts));
    return calls.contains(entryPoint) ? calls[entryPoint].get<int>() : 0;
}
// One device's entry of a --json report, or null.
inline nlohmann::json DeviceIn(const nlohmann::json& report, const std::string& mac) {
    for (const nlohmann::json& device : report["devices"])
        if (device["device"] == mac) return device;
    return nlohmann::json();
}
// The NvRam words of the copies saved in folder whose names start with prefix, oldest first (the
// time line left out).
inline std::vector<std::string> NvRamCopies(const std::filesystem::path& folder,
                                            const std::string& prefix = "") {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> copies;
    for (const std::filesystem::path& file : files) {
        const std::string text = ReadFile(file);
        copies.push_back(text.substr(text.find("NvRamBase:")));
    }
    return copies;
}
// From coreutils, not from the program's own code.
inline std::string Sha256Of(const std::filesystem::path& path) {
    std::FILE* pipe = popen(("sha256sum '" + path.string() + "'").c_str(), "r");
    char digest[65] = {};
    const bool read = pipe && std::fread(digest, 1, 64, pipe) == 64;
    if (pipe) pclose(pipe);
    return read ? std::string(digest) : "no sha256sum";
}

}  // namespace cvtest
