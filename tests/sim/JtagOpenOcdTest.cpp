// The simulated JTAG part and our XSVF player held against an independent player: Debian's
// OpenOCD plays the same generated programs through the remote_bitbang bridge on 127.0.0.1.
// OpenOCD clocks its run-test waits as TCK cycles ("virt2"); remote_bitbang buffers what it
// sends, so its sleeps would not reach the part in time. The part's times here are short, so
// that the cycles stay few.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engines/JtagFixture.h"
#include "firmware/JtagSample.h"

// Plays generated XSVF programs twice, once with an OpenOCD process connected to a bridge process
// and once with ProgramJtagDevice on a simulated device in this process, and requires the same
// rows and the same verdict. For the first run the bridge must start and report its port before
// OpenOCD is launched, and must have exited before its rows file is read. Both processes are held
// by Child objects, so an early return leaves neither running.
extern char** environ;

namespace {

// The bridge and our player's scenario both get these times, so the two parts behave alike. A
// program that waits less than 1500 us for a row leaves that row erased.
constexpr uint32_t kPartEraseUs = 2000;
constexpr uint32_t kPartProgramUs = 1500;

std::string FindOpenOcd() {
    // secure_getenv gives null when PATH is unset or the process runs with raised privileges; the
    // two usual directories are searched then.
    const char* path = secure_getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/openocd";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // SetUp takes the empty result as not installed and skips the test.
    return {};
}

// A child process that is killed, at the latest, when the test ends.
class Child {
public:
    Child(const std::vector<std::string>& argv, int stdoutFd, bool stderrToo = false) {
        std::vector<char*> args;
        // The pointers borrow from argv, which outlives the spawn call; posix_spawn wants
        // non-const pointers and a null entry at the end.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        if (stdoutFd >= 0 && stderrToo) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDERR_FILENO);
        // posix_spawn does not search PATH, so the first argument has to be a path. On failure
        // pid_ goes back to -1, which Started, Wait and the destructor take as no child.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // A killed child stays a zombie until it is waited for.
            Wait();
        }
    }
    bool Started() const { return pid_ > 0; }
    // Exit status, or -1 when it did not exit normally.
    int Wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Once reaped, the number may be given to another process, so it is forgotten here; a
        // second Wait returns the stored status and the destructor kills nothing.
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The defaults stand for a run that broke off early: its empty rows fail the size check in the
// test.
struct ToolRun {
    int exit = -1;
    std::string log;
    std::vector<uint64_t> rows;
    int configurations = -1;
    int protocolErrors = -1;
};

class JtagOpenOcdTest : public ::testing::Test {
protected:
    void SetUp() override {
        openocd_ = FindOpenOcd();
        // Skipping returns before dir_ is set, but TearDown still runs, which is why it tests for
        // an empty path.
        if (openocd_.empty()) GTEST_SKIP() << "openocd is not installed (scripts/install-deps installs it)";
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = std::filesystem::path(::testing::TempDir()) / ("cv-openocd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    ToolRun RunOpenOcd(const std::string& stream, const std::string& name) {
        ToolRun run;
        const std::string xsvf = (dir_ / (name + ".xsvf")).string();
        const std::string rows = (dir_ / (name + ".rows")).string();
        const std::string log = (dir_ / (name + ".log")).string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // OpenOCD opens it.
        std::ofstream(xsvf, std::ios::binary) << stream;

        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return run;
        // Port 0: the bridge binds a free port and tells it, so parallel runs cannot collide.
        Child bridge({JTAG_BRIDGE_PATH, "--port", "0", "--erase-us", std::to_string(kPartEraseUs),
                      "--program-us", std::to_string(kPartProgramUs), "--rows-out", rows},
                     pipeFds[1]);
        ::close(pipeFds[1]);
        // Our copy of the pipe's write end is closed by now, so a bridge that dies without a line
        // gives end of file rather than a read that blocks forever.
        std::string line;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(pipeFds[0]);
        unsigned port = 0;
        if (!bridge.Started() || std::sscanf(line.c_str(), "PORT %u", &port) != 1) {
            ADD_FAILURE() << "the bridge did not start: " << line;
            return run;
        }

        // The empty configuration file keeps OpenOCD from looking for its default one, so the
        // setup comes from the commands alone.
        FILE* logFile = std::fopen(log.c_str(), "w");
        {
            // timeout ends a hung OpenOCD; the bridge's own watchdog ends a forgotten bridge.
            Child tool({"/usr/bin/timeout",
                        "-k",
                        "5",
                        "60",
                        openocd_,
                        "-f",
                        "/dev/null",
                        "-c",
                        "adapter driver remote_bitbang",
                        "-c",
                        "remote_bitbang host 127.0.0.1",
                        "-c",
                        "remote_bitbang port " + std::to_string(port),
                        "-c",
                        "jtag newtap chip tap -irlen 8 -expected-id 0x0ca5e0b5",
                        "-c",
                        "init",
                        "-c",
                        "xsvf chip.tap " + xsvf + " virt2",
                        "-c",
                        "shutdown",
                        "-l",
                        log},
                       fileno(logFile), true);
            // timeout passes on OpenOCD's own exit status; a run it had to end gives a non-zero
            // one, so a hang counts as a failure.
            run.exit = tool.Wait();
        }
        std::fclose(logFile);
        // This wait has to come before the rows file is opened, as the bridge could still be
        // writing it.
        EXPECT_EQ(bridge.Wait(), 0);

        std::ifstream logIn(log);
        run.log.assign(std::istreambuf_iterator<char>(logIn), std::istreambuf_iterator<char>());
        std::ifstream in(rows);
        std::string text;
        while (std::getline(in, text)) {
            // The two named lines must be tried before the hex conversion: in base 16
            // "configurations" would parse as 0xC, from its first letter, and add a false row.
            if (std::sscanf(text.c_str(), "configurations %d", &run.configurations) == 1) continue;
            if (std::sscanf(text.c_str(), "protocolErrors %d", &run.protocolErrors) == 1) continue;
            run.rows.push_back(std::strtoull(text.c_str(), nullptr, 16));
        }
        return run;
    }

    // Our player on the same stream, into a fresh simulated device.
    bool RunOurPlayer(const std::string& stream, std::vector<uint64_t>* rows, std::string* box) {
        // A new rig for each call, so no rows are left over from an earlier program.
        cvtest::JtagRig rig(cvtest::JtagScenario(R"({"eraseUs": )" + std::to_string(kPartEraseUs) +
                                                 R"(, "programUs": )" + std::to_string(kPartProgramUs) +
                                                 "}"));
        rig.SetStream(stream);
        const bool ok = ProgramJtagDevice(rig.Ctx(), 0);
        // Rows are appended, so the caller must pass an empty vector.
        for (uint32_t r = 0; r < firmware::kJtagSampleRows; ++r) rows->push_back(rig.Row(r));
        *box = rig.feedback.boxes.empty() ? std::string() : rig.feedback.boxes[0].text;
        EXPECT_EQ(rig.ProtocolErrors(), 0u);
        return ok;
    }

    std::string openocd_;
    std::filesystem::path dir_;
};

TEST_F(JtagOpenOcdTest, GeneratedProgramSameRowsAndResultAsOurPlayer) {
    struct Case {
        const char* name;
        int wrongExpectRow;
        uint32_t programUs;  // the program's run-test time of each row
    } cases[] = {
        {"good", -1, kPartProgramUs}, {"wrong-expect", 200, kPartProgramUs}, {"waits-too-short", -1, 900}};
    for (const auto& c : cases) {
        firmware::JtagSampleOptions options;
        options.rows = firmware::RandomJtagRows(21);
        options.wrongExpectRow = c.wrongExpectRow;
        options.eraseUs = kPartEraseUs;
        options.programUs = c.programUs;
        const std::string stream = firmware::MakeJtagSampleXsvf(options);
        // 900 is below 1500, so the third case writes nothing. The second case does write and
        // fails only on its expected value, so shouldPass needs both conditions.
        const bool written = c.programUs >= kPartProgramUs;
        const bool shouldPass = c.wrongExpectRow < 0 && written;

        const ToolRun tool = RunOpenOcd(stream, c.name);
        // Stops here on a broken run, before its rows are compared.
        ASSERT_EQ(tool.rows.size(), firmware::kJtagSampleRows) << c.name << "\n" << tool.log;
        if (written) {
            EXPECT_EQ(tool.rows, options.rows) << c.name;  // verification fails after programming
        } else {
            EXPECT_EQ(tool.rows, std::vector<uint64_t>(firmware::kJtagSampleRows, ~uint64_t{0})) << c.name;
        }
        EXPECT_EQ(tool.protocolErrors, 0) << c.name;
        // The count rises when programming mode is left, which a run stopped by a mismatch does
        // not reach.
        EXPECT_EQ(tool.configurations, shouldPass ? 1 : 0) << c.name;
        EXPECT_EQ(tool.exit == 0, shouldPass) << c.name << "\n" << tool.log;
        if (shouldPass) {
            EXPECT_NE(tool.log.find("XSVF file programmed successfully"), std::string::npos) << tool.log;
        } else {
            EXPECT_NE(tool.log.find("TDO mismatch"), std::string::npos) << tool.log;
        }

        std::vector<uint64_t> ours;
        std::string box;
        EXPECT_EQ(RunOurPlayer(stream, &ours, &box), shouldPass) << c.name << ": " << box;
        // Compared with the tool's rows, not the intended ones, so it holds for the failing cases
        // too.
        EXPECT_EQ(ours, tool.rows) << c.name;
        if (!shouldPass) {
            // rfind from position 0 matches only at the start, so this tests the prefix and leaves
            // the received value open.
            EXPECT_EQ(box.rfind("ERROR:\nTDOReceived = ", 0), 0u) << box;
        }
    }
}

}  // namespace
