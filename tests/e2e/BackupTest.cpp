// cvfw backup and program --backup as a user runs them: separate processes on the simulator
// library with the devices kept between them, on virtual time. A backup is what rolls a device
// back: program A, back it up, program B, program the backup, and the device holds A again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CvfwProcess.h"
#include "platform/NetworkLock.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kScenario = R"({"products": [
  {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
  {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "MERLOT8"},
  {"manufacturerId": 1, "productId": 50, "manufacturer": "Velmorin", "product": "CV5000"}],
 "adapters": [{"name": "Ethernet 1", "networks": [{"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
   {"address": "02.5C.A7.01.00.20", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}},
   {"address": "02.5C.A7.01.00.21", "manufacturerId": 1, "productId": 44, "firmwareId": 30, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 2048}},
   {"address": "02.5C.A7.01.00.22", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "flash": {"handshake": "requestOnly"}},
   {"address": "02.5C.A7.01.00.23", "manufacturerId": 1, "productId": 44, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "flash": {"flashes": 2, "handshake": "full"}},
   {"address": "02.5C.A7.01.00.24", "manufacturerId": 1, "productId": 50, "firmwareId": 3, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200"},
   {"address": "02.5C.A7.01.00.25", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}}]}]}]})";

using Result = cvtest::CvfwResult;
using cvtest::ReadFile;
using cvtest::Sha256Of;
using cvtest::WriteFile;

class Backup : public ::testing::Test {
protected:
    fs::path dir;
    std::string stateHome = "xdg";

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-backup");
        cvtest::SetLibrary(dir, VAZ_SIM_LIBRARY_PATH);
        WriteFile(dir / "scenario.json", kScenario);
        WriteFile(dir / "service", "running\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    cvtest::CvfwEnvironment Environment() const { return cvtest::SiteEnvironment(dir, stateHome); }
    Result Run(const std::string& args) {
        return cvtest::RunCaptured(dir, cvtest::ShellStart(dir, Environment()) +
                                            " '" CVFW_VIRTUAL_TIME_PATH "' " + args + " </dev/null");
    }
    int Calls(const char* entryPoint) { return cvtest::CallsIn(dir / "counts.json", entryPoint); }
    static json Device(const json& report, const std::string& mac) { return cvtest::DeviceIn(report, mac); }
    // The NvRam words of the device's saved copies, oldest first.
    std::vector<std::string> NvRamCopies(std::string mac) {
        std::replace(mac.begin(), mac.end(), '.', '-');
        return cvtest::NvRamCopies(dir / "xdg/corvalinta/nvram", mac);
    }
};

struct MemoryCase {
    const char* name;
    const char* mac;
    const char* sample;  // the cvfw sample options of files A and B (B: another seed)
    const char* memory;  // the backup's --memory; empty: the product's
    bool nvram;          // an EEPROM device: its NvRam is kept by every write
};

const MemoryCase kMemoryCases[] = {
    {"Eeprom1024Pages", "02.5C.A7.01.00.20", "--bits 16384 --fireg 899", "", true},
    {"Eeprom2048Pages", "02.5C.A7.01.00.21", "--kind 2 --pid 44 --pname MERLOT8 --fireg 963 --bits 16384", "",
     true},
    {"OneFlash", "02.5C.A7.01.00.22", "--kind 5 --bits 8192", "--memory flash", false},
    {"TwoFlashes", "02.5C.A7.01.00.23",
     "--kind 5 --images 2 --pid 44 --pname MERLOT8 --pid2 44 --pname2 MERLOT8 --bits 8192 --bits2 4096",
     "--memory flash", false},
};

TEST_F(Backup, RollsEveryMemoryKindBack) {
    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(c.name);
        const std::string device = std::string(" --device ") + c.mac + " --yes";
        ASSERT_EQ(Run(std::string("sample rbt a.rbt --force --seed 1 ") + c.sample).code, 0);
        ASSERT_EQ(Run(std::string("sample rbt b.rbt --force --seed 2 ") + c.sample).code, 0);
        ASSERT_EQ(Run("program a.rbt" + device).code, 0) << ReadFile(dir / "err");

        const std::string name = std::string(c.name) + ".rbt";
        Result backup = Run("backup --out " + name + " " + c.memory + device + " --json");
        ASSERT_EQ(backup.code, 0) << backup.err;
        const json report = json::parse(backup.out);
        EXPECT_EQ(report["file"], (dir / name).string());
        EXPECT_EQ(report["sha256"], Sha256Of(dir / name));
        // The transcript keeps what was read where.
        std::istringstream lines(ReadFile(dir / "xdg/corvalinta/updates.jsonl"));
        json last;
        for (std::string line; std::getline(lines, line);) last = json::parse(line);
        EXPECT_EQ(last["event"], "command end");
        EXPECT_EQ(last["sha256"], report["sha256"]);
        // cvfw info accepts what it wrote.
        EXPECT_EQ(Run("info " + name).code, 0) << ReadFile(dir / "err");

        ASSERT_EQ(Run("program b.rbt" + device).code, 0);
        EXPECT_EQ(Run("verify a.rbt" + device).code, 1) << "B replaced A";
        ASSERT_EQ(Run("program " + name + device).code, 0) << ReadFile(dir / "err");
        EXPECT_EQ(Run("verify a.rbt" + device).code, 0) << ReadFile(dir / "out");
        // Read back again, the device holds what the first backup read, every page of it.
        ASSERT_EQ(Run("backup --out again-" + name + " " + c.memory + device).code, 0);
        EXPECT_TRUE(ReadFile(dir / name) == ReadFile(dir / ("again-" + name)));

        // The device runs the backup's firmware: nothing to write.
        Result current = Run("program " + name + device + " --skip-current --json");
        EXPECT_EQ(current.code, 0) << current.err;
        EXPECT_EQ(Device(json::parse(current.out), c.mac)["result"], "current");
        EXPECT_EQ(Calls("VAZWrite"), 0);

        if (c.nvram) {
            const std::vector<std::string> copies = NvRamCopies(c.mac);
            ASSERT_EQ(copies.size(), 3u);
            EXPECT_EQ(copies[0], copies[1]);
            EXPECT_EQ(copies[0], copies[2]);
        }
    }
}

TEST_F(Backup, ProgramBackupNamesTheBackupOfEachDevice) {
    ASSERT_EQ(Run("sample rbt a.rbt --bits 16384").code, 0);
    ASSERT_EQ(Run("sample rbt b.rbt --seed 2 --bits 16384").code, 0);
    ASSERT_EQ(Run("program a.rbt --device 02.5C.A7.01.00.20 --yes").code, 0);
    // Two devices at once: each its own backup.
    Result program =
        Run("program b.rbt --device 02.5C.A7.01.00.20 --device 02.5C.A7.01.00.25 --parallel 2 --yes --backup "
            "--json");
    ASSERT_EQ(program.code, 0) << program.err;
    const std::string kept = Device(json::parse(program.out), "02.5C.A7.01.00.20")["backup"];
    const std::string other = Device(json::parse(program.out), "02.5C.A7.01.00.25")["backup"];
    EXPECT_TRUE(fs::exists(other) && other != kept) << other;
    ASSERT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(fs::path(kept).parent_path(), dir / "xdg/corvalinta/backups");
    EXPECT_EQ(fs::path(kept).filename().string().rfind("02-5C-A7-01-00-20-", 0), 0u) << kept;
    bool named = false;
    std::istringstream events(ReadFile(dir / "xdg/corvalinta/updates.jsonl"));
    for (std::string line; std::getline(events, line);) {
        const json event = json::parse(line);
        if (event["event"] == "device result" && event.contains("backup"))
            named = named || event["backup"] == kept;
    }
    EXPECT_TRUE(named) << "the transcript names the backup";
    // The backup holds A: written back, A verifies.
    ASSERT_EQ(Run("program '" + kept + "' --device 02.5C.A7.01.00.20 --yes").code, 0);
    EXPECT_EQ(Run("verify a.rbt --device 02.5C.A7.01.00.20 --yes").code, 0);
    // A backup that cannot be kept leaves the device unwritten and red, with the reason.
    WriteFile(dir / "not-a-folder", "");
    stateHome = "not-a-folder";
    Result failed = Run("program b.rbt --device 02.5C.A7.01.00.20 --yes --backup --json");
    stateHome = "xdg";
    EXPECT_EQ(failed.code, 1);
    const json red = Device(json::parse(failed.out), "02.5C.A7.01.00.20");
    EXPECT_EQ(red["result"], "red");
    EXPECT_NE(red["reason"].get<std::string>().find("could not be backed up"), std::string::npos) << red;
    EXPECT_EQ(Run("verify a.rbt --device 02.5C.A7.01.00.20 --yes").code, 0);
    // An .xlx file cannot be backed up: refused before anything is asked.
    ASSERT_EQ(Run("sample xlx j.xlx --pid 50").code, 0);
    EXPECT_EQ(Run("program j.xlx --device 02.5C.A7.01.00.24 --yes --backup").code, 2);
}

// A network another run holds is not read: that run may be writing the device, and would find
// its service started again under it when the backup ends.
TEST_F(Backup, ANetworkAnotherRunHoldsIsNotRead) {
    setenv("CORVALINTA_LOCK_DIR", (dir / "locks").c_str(), 1);
    platform::NetworkLock other;
    platform::LockHolder holder{4242, "cvfw program", "2027-01-03T02:00:00.000Z"}, seen;
    std::string error;
    ASSERT_EQ(
        other.TryTake(platform::NetworkLockName("Ethernet 1", "02.5C.A7.00.00.01"), holder, &seen, &error),
        platform::LockOutcome::Taken)
        << error;
    Result r = Run("backup --device 02.5C.A7.01.00.20 --out held.rbt --yes --json");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("is in use by pid 4242 (cvfw program, since 2027-01-03T02:00:00.000Z)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"exitCode\":3"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "held.rbt"));
    EXPECT_EQ(ReadFile(dir / "service"), "running\n");
    other.Release();
    EXPECT_EQ(Run("backup --device 02.5C.A7.01.00.20 --out held.rbt --yes").code, 0);
    unsetenv("CORVALINTA_LOCK_DIR");
}

TEST_F(Backup, RefusesWhatItCannotReadAndNeverLeavesAPartialFile) {
    // A JTAG device: refused with the reason, nothing written.
    Result jtag = Run("backup --device 02.5C.A7.01.00.24 --out j.rbt --yes");
    EXPECT_EQ(jtag.code, 1);
    EXPECT_NE(jtag.err.find("JTAG"), std::string::npos) << jtag.err;
    EXPECT_FALSE(fs::exists(dir / "j.rbt"));
    // The micro-controller's flash cannot be read back whole: refused before the device is touched.
    Result lpc = Run("backup --device 02.5C.A7.01.00.20 --out l.rbt --with-lpc --yes --json");
    EXPECT_EQ(lpc.code, 1);
    EXPECT_NE(lpc.out.find("\"exitCode\":1"), std::string::npos) << lpc.out;
    EXPECT_NE(lpc.out.find("first 64 bytes"), std::string::npos) << lpc.out;
    EXPECT_FALSE(fs::exists(dir / "l.rbt"));
    EXPECT_EQ(ReadFile(dir / "service"), "running\n");
    // An existing file is never overwritten.
    WriteFile(dir / "kept.rbt", "mine");
    EXPECT_EQ(Run("backup --device 02.5C.A7.01.00.20 --out kept.rbt --yes").code, 2);
    EXPECT_EQ(ReadFile(dir / "kept.rbt"), "mine");
    // Without --yes and without a terminal the question is refused: nothing is read.
    EXPECT_EQ(Run("backup --device 02.5C.A7.01.00.20 --out q.rbt").code, 1);
    EXPECT_FALSE(fs::exists(dir / "q.rbt"));

    // Interrupted while it reads: no file under the name, nor a part of one.
    const cvtest::HeldRun held =
        cvtest::StartHeld(dir, Environment(), CVFW_VIRTUAL_TIME_PATH,
                          "backup --device 02.5C.A7.01.00.20 --out cut.rbt --yes", "Page #100");
    ASSERT_GT(held.child, 0);
    if (held.paused) kill(held.child, SIGINT);
    const int code = cvtest::Wait(held.child);
    ASSERT_TRUE(held.paused) << ReadFile(dir / "err");
    EXPECT_EQ(code, 130) << ReadFile(dir / "err");
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("cut.rbt", 0), std::string::npos) << entry.path();
    // The resident service runs again.
    EXPECT_EQ(ReadFile(dir / "service"), "running\n");
}

}  // namespace
