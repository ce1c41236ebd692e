// The simulated boot loader against an independent ISP client: Debian's lpc21isp programs and
// verifies an Intel HEX file through the pseudo-terminal bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Has a separate client program write a simulated part's flash and then compares the result. For
// each part name the test saves a byte pattern as Intel HEX and starts the bridge process, whose
// first output line names the pseudo-terminal handed to the client. The client runs to its end
// through the shell. The bridge must be stopped before its last line and the flash dump are
// examined, as both count as final results.
extern char** environ;

namespace {

constexpr const char* kLpc21isp = "/usr/bin/lpc21isp";

std::vector<uint8_t> Program(size_t length) {
    std::vector<uint8_t> bytes(length);
    // The i >> 8 term keeps 256-byte blocks apart, since i * 7 alone repeats after 256 bytes. Byte
    // 0 is 1 and byte 256 is 2, so a block copied to the wrong place shows up.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1 + (i >> 8));
    return bytes;
}

void WriteIntelHex(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path);
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - at);
        // The address field has 16 bits and no extended address record is written, so the input
        // must not exceed 65536 bytes.
        std::vector<uint8_t> record = {static_cast<uint8_t>(n), static_cast<uint8_t>(at >> 8),
                                       static_cast<uint8_t>(at), 0};
        record.insert(record.end(), bytes.begin() + at, bytes.begin() + at + n);
        uint8_t sum = 0;
        char text[4];
        out << ':';
        for (uint8_t b : record) {
            sum = static_cast<uint8_t>(sum + b);
            std::snprintf(text, sizeof text, "%02X", b);
            out << text;
        }
        // The checksum makes the record's bytes sum to zero modulo 256. The first record of
        // Program's pattern adds up to 872, which is 0x68 in a byte, so it ends in 98.
        std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(-sum));
        out << text << "\n";
    }
    out << ":00000001FF\n";
}

struct Bridge {
    pid_t pid = -1;
    FILE* output = nullptr;

    bool Start(const std::string& part, const std::string& dump, std::string* pty) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> args = {CV_LPC_BRIDGE, "--part", part, "--dump", dump};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, CV_LPC_BRIDGE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own copy of the write end, or Stop would never reach the end
        // of the output.
        close(pipeFds[1]);
        output = fdopen(pipeFds[0], "r");
        if (spawned != 0 || !output) return false;
        char line[256] = {};
        if (!std::fgets(line, sizeof line, output)) return false;
        std::string text(line);
        // With "PTY /dev/pts/3" the newline is at index 14, which leaves 10 characters after the
        // prefix.
        if (text.rfind("PTY ", 0) != 0) return false;
        *pty = text.substr(4, text.find('\n') - 4);
        return true;
    }
    // Stops the bridge; returns its last line.
    std::string Stop() {
        // The signal comes first so that the output ends. Reading to that end before waiting keeps
        // a child with a full pipe from blocking for good. Resetting pid and output lets the
        // destructor call this again without effect.
        if (pid > 0) kill(pid, SIGTERM);
        std::string last;
        char line[256];
        while (output && std::fgets(line, sizeof line, output)) last = line;
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        if (output) std::fclose(output);
        output = nullptr;
        return last;
    }
    ~Bridge() { Stop(); }
};

class LpcBridge : public ::testing::TestWithParam<const char*> {};

TEST_P(LpcBridge, Lpc21ispProgramsAndVerifiesTheSimulatedPart) {
    if (access(kLpc21isp, X_OK) != 0)
        GTEST_SKIP() << "lpc21isp is not installed (scripts/install-deps installs it)";
    const std::string part = GetParam();
    const std::string dir = testing::TempDir() + "lpc-bridge-" + part + "-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const auto program = Program(10000);  // three sectors of the LPC23xx parts, two of the LPC2106
    WriteIntelHex(dir + "/program.hex", program);

    Bridge bridge;
    std::string pty;
    ASSERT_TRUE(bridge.Start(part, dir + "/flash.bin", &pty));
    const std::string command = std::string("timeout 60 ") + kLpc21isp + " -verify -hex '" + dir +
                                "/program.hex' " + pty + " 115200 14746 > '" + dir + "/lpc21isp.log' 2>&1";
    const int result = system(command.c_str());
    // Stop returns after the process has exited, so the dump opened below is no longer being
    // written.
    const std::string last = bridge.Stop();
    std::ifstream log(dir + "/lpc21isp.log");
    const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_EQ(result, 0) << logText;
    EXPECT_NE(logText.find("Download Finished and Verified correct"), std::string::npos) << logText;

    // The part runs the program, and the boot loader saw nothing the protocol forbids.
    EXPECT_EQ(last, "STATE 2 ERRORS 0\n");
    std::ifstream dump(dir + "/flash.bin", std::ios::binary);
    const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(dump)),
                                     std::istreambuf_iterator<char>());
    ASSERT_GE(flash.size(), program.size());
    uint32_t sum = 0;
    // Little-endian words are added modulo 2^32. The top byte is cast before its shift to keep it
    // out of a signed int's sign bit.
    for (int w = 0; w < 8; ++w)
        sum += flash[4 * w] | (flash[4 * w + 1] << 8) | (flash[4 * w + 2] << 16) |
               (static_cast<uint32_t>(flash[4 * w + 3]) << 24);
    EXPECT_EQ(sum, 0u) << "vector checksum";
    for (size_t i = 0; i < program.size(); ++i) {
        if (i >= 20 && i < 24) continue;  // the client's vector checksum
        ASSERT_EQ(flash[i], program[i]) << "flash byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, LpcBridge, ::testing::Values("LPC2106", "LPC2366", "LPC2368"));

}  // namespace
