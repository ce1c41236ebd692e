// VAZ_SIM_STATE and VAZ_SIM_SCENARIO act when the library loads, so each case runs its steps in
// child processes of this test program, each loading the library afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostileFiles.h"
#include "platform/Text.h"
#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"

namespace {

namespace fs = std::filesystem;

constexpr MacAddress kDevice = {{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10}};
constexpr MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
constexpr uint32_t kCommand = 0x36;  // EEPROM command/status; data, address high, low follow

const char* const kScenario = R"({"adapters": [{"id": 1, "networks": [{"address": "02.5C.A7.00.00.01",
  "devices": [{"address": "02.5C.A7.01.00.10", "control": "0x1200", "eeprom": {"pages": 1024}}]}]}]})";

const char* Step() {
    return secure_getenv("CV_SIM_STATE_STEP");
}

// Runs this program again on one step, with the given environment added.
int RunStep(const std::string& step, const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("CV_SIM_STATE_STEP", step.c_str(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl("/proc/self/exe", "test_sim", "--gtest_filter=SimState.Steps", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Link {
    uint32_t connection = 0;
    bool Open() {
        uint32_t adapter = 0;
        return VAZInitialize(nullptr) == VAZ_OK && VAZOpenAdapter(1, &adapter) == VAZ_OK &&
               VAZCreateConnection(adapter, &kNetwork, 0, &connection) == VAZ_OK;
    }
    uint16_t Read(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(VAZRead(connection, &kDevice, 2, 0, address, &value, 0, 0), VAZ_OK);
        return static_cast<uint16_t>(value);
    }
    void Write(uint32_t address, uint16_t value) {
        EXPECT_EQ(VAZWrite(connection, &kDevice, 0, 2, 0, address, value, 0), VAZ_OK);
    }
    void WaitIdle() {
        for (int polls = 0; polls < 100 && (Read(kCommand) & 1) != 0; ++polls) {
        }
    }
    // One page of 128 words through the EEPROM protocol.
    void WritePage(uint16_t page, uint16_t seed) {
        WaitIdle();
        Write(kCommand, 4);
        WaitIdle();
        Write(kCommand + 2, static_cast<uint16_t>(0xAE00 | (page >> 8)));
        WaitIdle();
        Write(kCommand + 3, static_cast<uint16_t>((page & 0xFF) << 8));
        for (int word = 0; word < 128; ++word) {
            WaitIdle();
            if (word == 127) {
                Write(kCommand, 5);
                WaitIdle();
            }
            Write(kCommand + 1, static_cast<uint16_t>(seed + word));
        }
        WaitIdle();
        Write(kCommand, 0);
    }
};

// A flash device beside it, and one page programmed through its bridge (ZA-100 addresses).
const char* const kFlashScenario = R"({"adapters": [{"id": 1, "networks": [{"address": "02.5C.A7.00.00.01",
  "devices": [{"address": "02.5C.A7.01.00.70", "productId": 44, "flash": {"busyReads": 0}}]}]}]})";
constexpr MacAddress kFlashDevice = {{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x70}};

bool ProgramFlashPage(const Link& link, uint16_t address, uint16_t first, uint16_t second) {
    constexpr uint16_t kCtl = 0x37, kData = 0x38, kAddr = 0x39, kCmd = 0x3A;
    bool ok = true;
    auto w = [&](uint16_t address, uint16_t value) {
        ok = ok && VAZWrite(link.connection, &kFlashDevice, 0, 2, 0, address, value, 0) == VAZ_OK;
    };
    w(kCtl, 0xE000), w(kCmd, 0x0600), w(kData, 0);  // write enable
    w(kCmd, 0x0200), w(kAddr, address), w(kCtl, 0xE000);
    w(kData, first), w(kCtl, 0xE001), w(kData, second), w(kCtl, 0xE000);
    return ok;
}

uint16_t MemoryWord(uint32_t byteOffset) {
    uint8_t bytes[2] = {};
    EXPECT_EQ(VazSimReadMemory(kDevice.bytes, "eeprom", byteOffset, bytes, 2), 0) << VazSimLastError();
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The child side of every case.
int RunChildStep(const std::string& step) {
    Link link;
    if (step == "write") {
        if (!link.Open()) return 10;
        link.WritePage(3, 0x1000);
        link.Write(0x40, 0x1204);  // the device control register, a plain register
        // Killed right after the page: no exit handler runs, the page must be on disk already.
        _exit(::testing::Test::HasFailure() ? 11 : 0);
    }
    if (step == "read") {
        if (!link.Open()) return 20;
        if (MemoryWord(3 * 256) != 0x1000 || MemoryWord(3 * 256 + 254) != 0x1000 + 127) return 21;
        if (MemoryWord(4 * 256) != 0xFFFF) return 22;
        if (link.Read(0x40) != 0x1204) return 23;
        return 0;
    }
    if (step == "flash page") {
        // Killed right after the page programs: the flash must be on disk already, the first page
        // with the whole memory, the second written into it.
        _exit(link.Open() && ProgramFlashPage(link, 0x0100, 0x1234, 0x5678) &&
                      ProgramFlashPage(link, 0x0300, 0x9ABC, 0xDEF0)
                  ? 0
                  : 50);
    }
    if (step == "untouched") {
        // Loaded but never initialised: must not write the scenario's memories over the kept ones.
        return MemoryWord(3 * 256) == 0xFFFF ? 0 : 30;
    }
    if (step == "refused") {
        if (VAZInitialize(nullptr) != VAZ_E_FAIL) return 40;
        const std::string text =
            platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(VAZErrorStringW(VAZ_E_FAIL)));
        const char* expected = secure_getenv("CV_SIM_EXPECTED");
        std::fprintf(stderr, "error text: %s\n", text.c_str());
        return expected && text.find(expected) != std::string::npos ? 0 : 41;
    }
    return 99;
}

class SimState : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("sim_state_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        scenario = (dir / "scenario.json").string();
        std::ofstream(scenario) << kScenario;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::pair<std::string, std::string>> Env(const std::string& expected = "") const {
        std::vector<std::pair<std::string, std::string>> env{{"VAZ_SIM_SCENARIO", scenario},
                                                             {"VAZ_SIM_STATE", (dir / "state").string()}};
        if (!expected.empty()) env.emplace_back("CV_SIM_EXPECTED", expected);
        return env;
    }

    fs::path dir;
    std::string scenario;
};

TEST_F(SimState, Steps) {
    if (Step() == nullptr) GTEST_SKIP() << "runs only as a child step of the other cases";
    std::exit(RunChildStep(Step()));
}

TEST_F(SimState, MemoriesAndRegistersSurviveTheProcess) {
    ASSERT_EQ(RunStep("write", Env()), 0);
    EXPECT_TRUE(fs::exists(dir / "state" / "02-5C-A7-01-00-10" / "eeprom.bin"));
    ASSERT_EQ(RunStep("untouched", {{"VAZ_SIM_SCENARIO", scenario}}), 0);  // no state: fresh
    EXPECT_EQ(RunStep("untouched", Env()), 0) << "the kept page shows only after the initialisation";
    EXPECT_EQ(RunStep("read", Env()), 0);
    // A second process that only read kept everything.
    EXPECT_EQ(RunStep("read", Env()), 0);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir / "state" / "02-5C-A7-01-00-10"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(SimState, AFlashPageIsKeptAsItCompletes) {
    const std::string flashScenario = (dir / "flash.json").string();
    std::ofstream(flashScenario) << kFlashScenario;
    ASSERT_EQ(RunStep("flash page",
                      {{"VAZ_SIM_SCENARIO", flashScenario}, {"VAZ_SIM_STATE", (dir / "state").string()}}),
              0);
    std::ifstream kept(dir / "state" / "02-5C-A7-01-00-70" / "flash1.bin", std::ios::binary);
    std::vector<char> bytes(0x304);
    ASSERT_TRUE(kept.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    EXPECT_EQ(std::string(bytes.data() + 0xFC, 8), std::string("\xFF\xFF\xFF\xFF\x34\x12\x78\x56", 8));
    EXPECT_EQ(std::string(bytes.data() + 0x2FC, 8), std::string("\xFF\xFF\xFF\xFF\xBC\x9A\xF0\xDE", 8));
    kept.seekg(0, std::ios::end);
    EXPECT_EQ(kept.tellg(), 2 * 1024 * 1024);
}

TEST_F(SimState, UnusableFilesFailTheInitialisation) {
    struct Case {
        const char* name;
        std::string scenarioText;  // empty: no file at all
        std::string expected;
    } const cases[] = {
        {"unparsable JSON", "{\"adapters\": [", "parse error"},
        {"unknown key", R"({"adaptors": []})", "unknown key \"adaptors\""},
        {"missing file", "", "cannot read scenario file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "bad.json").string();
        fs::remove(path);
        if (!c.scenarioText.empty()) std::ofstream(path) << c.scenarioText;
        EXPECT_EQ(RunStep("refused", {{"VAZ_SIM_SCENARIO", path}, {"CV_SIM_EXPECTED", c.expected}}), 0);
    }
    // A kept memory whose size no longer fits the scenario's.
    const fs::path device = dir / "state" / "02-5C-A7-01-00-10";
    fs::create_directories(device);
    std::ofstream(device / "eeprom.bin") << "short";
    EXPECT_EQ(RunStep("refused", Env("eeprom.bin holds 5 bytes")), 0);
    EXPECT_EQ(fs::file_size(device / "eeprom.bin"), 5u) << "the refused state was written over";
}

// A scenario or a kept file that is not a file to read fails at once, without waiting for a FIFO or
// allocating what a size claims.
TEST_F(SimState, FilesThatAreNoFilesAreRefused) {
    const fs::path device = dir / "state" / "02-5C-A7-01-00-10";
    fs::create_directories(device);
    for (const cvtest::HostileFile& f : cvtest::HostileFiles(dir / "hostile")) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(RunStep("refused", {{"VAZ_SIM_SCENARIO", f.path}, {"CV_SIM_EXPECTED", f.refusal}}), 0);
        for (const char* kept : {"eeprom.bin", "registers"}) {
            SCOPED_TRACE(kept);
            fs::create_symlink(f.path, device / kept);
            EXPECT_EQ(RunStep("refused", Env(f.refusal)), 0);
            EXPECT_TRUE(fs::is_symlink(device / kept)) << "a refused kept file was written over";
            fs::remove(device / kept);
        }
    }
}

}  // namespace
