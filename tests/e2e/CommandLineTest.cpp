// cvfw program / verify as a user runs them: separate processes on the real simulator library,
// named through a registry folder, devices kept between processes with VAZ_SIM_STATE. The tool
// runs on virtual time (cvfw-virtual-time), so no fixed pause is waited for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CvfwProcess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kFirst = "02.5C.A7.01.00.10";
constexpr const char* kSecond = "02.5C.A7.01.00.11";

std::string Scenario(const std::string& faults = "[]") {
    return R"({"products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
              {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "CV2900"}],
 "adapters": [{"name": "Ethernet 1", "networks": [{"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
   {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}},
   {"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}}]}]}],
 "faults": )" +
           faults + "}";
}

// The report's table with each run of blanks as one: its columns are as wide as their cells.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

using Result = cvtest::CvfwResult;
using cvtest::ReadFile;
using cvtest::Sha256Of;
using cvtest::WriteFile;

class CommandLine : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-e2e");
        SetRegistryValue(VAZ_SIM_LIBRARY_PATH);
        WriteFile(dir / "scenario.json", Scenario());
        WriteFile(Service(), "running\n");
        // A small image: 8 pages.
        ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "cv3090.rbt").string() +
                               "' --bits 16384 --fireg 899 >/dev/null")
                                  .c_str()),
                  0);
    }
    void TearDown() override { fs::remove_all(dir); }

    void SetRegistryValue(const std::string& value) { cvtest::SetLibrary(dir, value); }
    fs::path Transcript() const { return dir / "xdg/corvalinta/updates.jsonl"; }
    fs::path Service() const { return dir / "service"; }
    cvtest::CvfwEnvironment Environment() const { return cvtest::SiteEnvironment(dir); }

    // Runs the tool as another user without capabilities: the setpriv prefix for Run, or empty
    // with *why set when that user cannot reach what the run needs. The build folder may be in a
    // folder only its owner enters (a root's home, mktemp -d), so the tool and the simulator
    // are linked or copied into the test's own folder first.
    std::string NoRights(std::string* why) {
        const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all";
        if (geteuid() != 0) {
            *why = "the suite runs as user " + std::to_string(geteuid()) +
                   ": only root can run the tool as user 65534";
            return std::string();
        }
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        for (const char* from : {CVFW_VIRTUAL_TIME_PATH, VAZ_SIM_LIBRARY_PATH}) {
            const fs::path to = bin / fs::path(from).filename();
            std::error_code error;
            fs::remove(to, error);
            fs::create_hard_link(from, to, error);
            if (error) fs::copy_file(from, to, error);
            if (error) {
                *why = "cannot copy " + std::string(from) + " for user 65534: " + error.message();
                return std::string();
            }
            fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        }
        // Others may write into the test's folder (as into /tmp: sticky), not where the library
        // is: a privileged run refuses a library below a folder others may change.
        fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
        const std::string probe = prefix + " sh -c 'test -x \"$0\" && test -r \"$1\" && test -w \"$2\"' '" +
                                  (bin / fs::path(CVFW_VIRTUAL_TIME_PATH).filename()).string() + "' '" +
                                  (bin / fs::path(VAZ_SIM_LIBRARY_PATH).filename()).string() + "' '" +
                                  dir.string() + "' 2>/dev/null";
        if (std::system(probe.c_str()) != 0) {
            *why = "user 65534 cannot enter " + dir.string() +
                   " (a folder above it is closed to others, or setpriv is missing)";
            return std::string();
        }
        tool_ = (bin / fs::path(CVFW_VIRTUAL_TIME_PATH).filename()).string();
        SetRegistryValue((bin / fs::path(VAZ_SIM_LIBRARY_PATH).filename()).string());
        return prefix;
    }
    std::string tool_ = CVFW_VIRTUAL_TIME_PATH;
    std::string ServiceCalls() const { return ReadFile(dir / "service.log"); }

    // prefix: a command the tool runs under (setpriv for a run without rights).
    Result Run(const std::string& args, const std::string& prefix = "",
               const std::string& input = "</dev/null") {
        return cvtest::RunCaptured(dir, cvtest::ShellStart(dir, Environment()) + " " + prefix + " '" + tool_ +
                                            "' " + args + " " + input);
    }
    // Calls of one entry point by the last process.
    int Calls(const char* entryPoint) { return cvtest::CallsIn(dir / "counts.json", entryPoint); }
    std::vector<json> Events() {
        std::vector<json> events;
        std::istringstream lines(ReadFile(Transcript()));
        std::string line;
        while (std::getline(lines, line)) events.push_back(json::parse(line));
        return events;
    }
    static json Device(const json& report, const char* mac) { return cvtest::DeviceIn(report, mac); }
};

TEST_F(CommandLine, ProgramThenVerifyInAnotherProcess) {
    Result program = Run("program cv3090.rbt --all --yes --json");
    ASSERT_EQ(program.code, 0) << program.err;
    const json report = json::parse(program.out);
    EXPECT_EQ(report["exitCode"], 0);
    for (const char* mac : {kFirst, kSecond}) {
        EXPECT_EQ(Device(report, mac)["result"], "green") << mac;
        EXPECT_EQ(Device(report, mac)["written"], true);
        EXPECT_NE(Device(report, mac)["plan"].get<std::string>().find("EEPROM: write 8 pages"),
                  std::string::npos);
    }
    // Not on a terminal: one line per phase of a device, not one per page.
    EXPECT_NE(program.err.find("status: Writing Target Device 02.5C.A7.01.00.11 - Page #000"),
              std::string::npos)
        << program.err;
    EXPECT_EQ(program.err.find("Page #001"), std::string::npos);
    EXPECT_EQ(report["schemaVersion"], 3);
    EXPECT_EQ(report["written"], true);
    EXPECT_TRUE(Device(report, kFirst)["nvramCopy"].get<std::string>().find("nvram") != std::string::npos);
    EXPECT_NE(program.err.find("warning: You are about to Update Device(s) -> OK"), std::string::npos)
        << program.err;
    // The summary goes to standard error beside --json.
    EXPECT_NE(program.err.find("02.5C.A7.01.00.10  CV3090"), std::string::npos);

    // A fresh process sees the devices as the first one left them.
    Result verify = Run("verify cv3090.rbt --all --yes");
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_NE(Squeezed(verify.out).find("02.5C.A7.01.00.11 CV3090 green"), std::string::npos) << verify.out;
    EXPECT_EQ(Calls("VAZWrite") > 0, true);

    // Without the kept state the same verify finds the scenario's blank EEPROMs.
    fs::remove_all(dir / "state");
    EXPECT_EQ(Run("verify cv3090.rbt --all --yes").code, 1);

    // The transcript holds every event of the runs, in order, each with its time.
    std::vector<std::string> kinds;
    int green = 0, pageTexts = 0;
    for (const json& event : Events()) {
        EXPECT_TRUE(event.contains("time"));
        kinds.push_back(event["event"]);
        if (event["event"] == "device result" && event["result"] == "green") ++green;
        // The program run names the file that keeps each device's settings.
        if (event["event"] == "device result" && event["program"] == "cvfw program") {
            EXPECT_TRUE(event.contains("nvramCopy") && fs::exists(event["nvramCopy"].get<std::string>()))
                << event;
        }
        // One status event per phase of a device, not one per page.
        if (event["event"] == "status" &&
            event["text"].get<std::string>().find("Writing Target Device 02.5C.A7.01.00.10 - Page #") == 0)
            ++pageTexts;
        // The file as it was: its absolute place, size and SHA-256.
        if (event["event"] == "file loaded") {
            EXPECT_EQ(event["file"], (dir / "cv3090.rbt").string());
            EXPECT_EQ(event["size"], fs::file_size(dir / "cv3090.rbt"));
            EXPECT_EQ(event["sha256"], Sha256Of(dir / "cv3090.rbt"));
        }
    }
    EXPECT_EQ(green, 4);
    EXPECT_EQ(pageTexts, 1);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), "command");
    EXPECT_EQ(kinds.back(), "command end");
    for (const char* kind : {"box", "file loaded", "run start", "device start", "run end"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
}

// A library that takes no batch: the verify falls back to word by word and says so, still green.
TEST_F(CommandLine, AVerifyThatFallsBackSaysSo) {
    ASSERT_EQ(Run("program cv3090.rbt --device " + std::string(kFirst) + " --yes").code, 0);
    std::string scenario = Scenario();
    scenario.insert(1, R"("multiRead": {"order": "pairsOnly"},)");
    WriteFile(dir / "scenario.json", scenario);
    Result verify = Run("verify cv3090.rbt --device " + std::string(kFirst) + " --yes --json");
    ASSERT_EQ(verify.code, 0) << verify.err;
    const json device = Device(json::parse(verify.out), kFirst);
    EXPECT_EQ(device["result"], "green");
    EXPECT_EQ(device["warnings"],
              json::array({"the EEPROM was verified word by word: a batched read of its first page failed"}));
    bool told = false;
    for (const json& event : Events())
        if (event["event"] == "device result" && event["program"] == "cvfw verify")
            told = event.value("warnings", "").find("verified word by word") != std::string::npos;
    EXPECT_TRUE(told);

    Result plain =
        Run("verify cv3090.rbt --device " + std::string(kFirst) + " --yes --json --verify-batch 0");
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(Device(json::parse(plain.out), kFirst)["warnings"], json::array());
    EXPECT_EQ(Run("verify cv3090.rbt --device " + std::string(kFirst) + " --yes --verify-batch 1").code, 2);
}

// --log-detail keeps every status text.
TEST_F(CommandLine, LogDetailKeepsEveryPage) {
    ASSERT_EQ(Run("program cv3090.rbt --device 02.5C.A7.01.00.10 --yes --log-detail").code, 0);
    int pageTexts = 0;
    for (const json& event : Events())
        pageTexts +=
            event["event"] == "status" &&
            event["text"].get<std::string>().find("Writing Target Device 02.5C.A7.01.00.10 - Page #") == 0;
    EXPECT_GE(pageTexts, 8);
}

TEST_F(CommandLine, ParallelProgramGivesEachDeviceItsSerialResult) {
    // The second device fails as in the serial run below; the first, written beside it, stays green.
    WriteFile(
        dir / "scenario.json",
        Scenario(
            R"([{"call": "VAZWrite", "device": "02.5C.A7.01.00.11", "nth": 20, "code": "0x80000017"}])"));
    Result r = Run("program cv3090.rbt --all --yes --json --parallel 2");
    EXPECT_EQ(r.code, 1) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(Device(report, kFirst)["result"], "green");
    EXPECT_EQ(Device(report, kSecond)["result"], "red");
    // Status lines and boxes name their device, in the output and in the transcript.
    EXPECT_NE(r.err.find("status: 02.5C.A7.01.00.10 - Writing Target Device 02.5C.A7.01.00.10 - Page #000"),
              std::string::npos)
        << r.err;
    bool boxNamed = false;
    for (const json& event : Events())
        boxNamed = boxNamed || (event["event"] == "box" && event.value("device", "") == kSecond &&
                                event["text"].get<std::string>().find("VAZWrite") != std::string::npos);
    EXPECT_TRUE(boxNamed);

    WriteFile(dir / "scenario.json", Scenario());
    fs::remove_all(dir / "state");
    EXPECT_EQ(Run("program cv3090.rbt --all --yes --parallel 2").code, 0);
    Result verify = Run("verify cv3090.rbt --all --yes");
    EXPECT_EQ(verify.code, 0) << verify.err;
}

TEST_F(CommandLine, InjectedFaultMakesTheDeviceRed) {
    // The second device's 20th register write fails: its update stops there, the first stays green.
    WriteFile(
        dir / "scenario.json",
        Scenario(
            R"([{"call": "VAZWrite", "device": "02.5C.A7.01.00.11", "nth": 20, "code": "0x80000017"}])"));
    Result r = Run("program cv3090.rbt --all --yes --json");
    EXPECT_EQ(r.code, 1) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(Device(report, kFirst)["result"], "green");
    EXPECT_EQ(Device(report, kSecond)["result"], "red");
    EXPECT_EQ(Device(report, kSecond)["green"], false);
    // The error line names its device; the report says what decided the result.
    EXPECT_NE(r.err.find("error: 02.5C.A7.01.00.11:  VAZWrite - Error#0x80000017"), std::string::npos)
        << r.err;
    EXPECT_NE(Device(report, kSecond)["reason"].get<std::string>().find("VAZWrite"), std::string::npos)
        << Device(report, kSecond);
    EXPECT_EQ(Device(report, kSecond)["reasonCode"], "library-call");
    EXPECT_EQ(Device(report, kFirst)["reasonCode"], "");
    EXPECT_EQ(Device(report, kFirst)["reason"], "");
    EXPECT_NE(Squeezed(r.err).find("02.5C.A7.01.00.11 CV3090 red"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("VAZWrite - Error#0x80000017", r.err.find("REASON")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: At least one device Firmware update has failed."), std::string::npos);
    bool redInTranscript = false;
    for (const json& event : Events())
        redInTranscript =
            redInTranscript ||
            (event["event"] == "device result" && event["device"] == kSecond && event["result"] == "red" &&
             event.value("reasonCode", "") == "library-call" && event.value("call", "") == "VAZWrite" &&
             event.value("libraryCode", 0LL) == 0x80000017LL);
    EXPECT_TRUE(redInTranscript);

    // -q drops the status lines, not the reason of a device that did not end green.
    WriteFile(
        dir / "scenario.json",
        Scenario(
            R"([{"call": "VAZWrite", "device": "02.5C.A7.01.00.11", "nth": 20, "code": "0x80000017"}])"));
    r = Run("program cv3090.rbt --all --yes -q");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find("status:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("02.5C.A7.01.00.11: red: "), std::string::npos) << r.err;
}

TEST_F(CommandLine, DryRunWritesNothing) {
    Result r = Run("program cv3090.rbt --all --yes --dry-run");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("02.5C.A7.01.00.10 CV3090: would do EEPROM: write 8 pages"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("at 0.2 ms per register access"), std::string::npos);
    EXPECT_EQ(Calls("VAZWrite"), 0);
    EXPECT_GT(Calls("VAZRead"), 0);  // identification did reach the devices
    EXPECT_FALSE(fs::exists(dir / "state" / "02-5C-A7-01-00-10"));

    // A device the file does not fit is reported, still without a write.
    WriteFile(dir / "scenario.json", Scenario());
    ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "other.rbt").string() +
                           "' --bits 16384 --pid 44 --fireg 963 >/dev/null")
                              .c_str()),
              0);
    r = Run("verify other.rbt --device 02.5C.A7.01.00.10 --yes --dry-run --json");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Device(json::parse(r.out), kFirst)["result"], "not compatible");
    EXPECT_EQ(Calls("VAZWrite"), 0);
}

// A transcript that cannot be opened is no silent success: the report says the run went unrecorded.
TEST_F(CommandLine, UnrecordedRunIsAWarningInTheReport) {
    fs::create_directories(dir / "xdg");
    WriteFile(dir / "xdg/corvalinta", "a file where the transcript's folder belongs");
    Result r = Run("verify missing.rbt --all --yes --json");
    const json report = json::parse(r.out);
    EXPECT_EQ(report["transcript"], "");
    ASSERT_EQ(report["warnings"].size(), 1u) << r.out;
    EXPECT_EQ(report["warnings"][0].get<std::string>().rfind("no transcript: ", 0), 0u) << r.out;
}

TEST_F(CommandLine, StartupFailuresExit3SayingWhereToLook) {
    const std::string registryFile = cvtest::RegistryValueFile(dir, "CorvalintaAPI3Path").string();
    SetRegistryValue("/nonexistent/libvaz-sim.so");
    Result r = Run("program cv3090.rbt --all --yes --json");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("error:  VAZLoadLibrary  - Error#0x00000003 : CV_E_DLL_NOT_LOADED"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("registry value " + registryFile), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds \"/nonexistent/libvaz-sim.so\""), std::string::npos);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
    EXPECT_NE(json::parse(r.out)["problem"].get<std::string>().find(registryFile), std::string::npos);
    bool inTranscript = false;
    for (const json& event : Events())
        inTranscript =
            inTranscript || (event["event"] == "startup failed" &&
                             event["problem"].get<std::string>().find(registryFile) != std::string::npos);
    EXPECT_TRUE(inTranscript);

    // A scenario the simulator cannot parse fails its initialisation with the parse error.
    SetRegistryValue(VAZ_SIM_LIBRARY_PATH);
    WriteFile(dir / "scenario.json", R"({"adapters": [{"name": "Ethernet 1", "netwroks": []}]})");
    r = Run("verify cv3090.rbt --all --yes");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("VAZInitialize failed - Error#0x80000010"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown key \"netwroks\""), std::string::npos) << r.err;
}

TEST_F(CommandLine, RefusalsAndUsageErrorsWriteNothing) {
    struct Case {
        std::string args;
        int code;
        std::string message;
    } const cases[] = {
        {"program cv3090.rbt --all", 1, "not confirmed: \"WARNING: This operation will disrupt"},
        {"program cv3090.rbt --device 02.5C.A7.01.00.99 --yes", 2,
         "--device 02.5C.A7.01.00.99 is not on network 0"},
        {"program cv3090.rbt --device 02:5c:A7-01.00:99 --yes", 2,
         "--device 02.5C.A7.01.00.99 is not on network 0"},
        {"program cv3090.rbt --device 02-5C-A7-01-00 --yes", 2, "--device: needs a device address"},
        {"program cv3090.rbt --all --device 02.5C.A7.01.00.10", 2, "--all excludes --device"},
        {"program cv3090.rbt", 2, "choose the devices: --all, --all-compatible or --device MAC"},
        {"program --all", 2, "FILE is required"},
        {"program cv3090.rbt --all --bogus", 2, "unknown option --bogus"},
        {"verify cv3090.rbt --all --network", 2, "--network: 1 required N missing"},
        {"verify cv3090.rbt --all --adapter x", 2, "--adapter: needs a number (0, 1, ...), not \"x\""},
        {"verify cv3090.rbt --all --yes --adapter 3", 2, "--adapter 3: there are 1 adapters"},
        {"program missing.rbt --all --yes", 1,
         "the file missing.rbt was not loaded: Error could not open file."},
        {"program cv3090.rbt --all --yes --parallel 0", 2,
         "--parallel: needs a count of devices from 1 to 64, not \"0\""},
        {"program cv3090.rbt --all --yes --parallel=many", 2, "--parallel: needs a count of devices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(dir / "counts.json");
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (fs::exists(dir / "counts.json")) {
            EXPECT_EQ(Calls("VAZWrite"), 0);
        }
    }
    // The version names the library's when the setting names one that loads.
    EXPECT_NE(Run("--version").out.find("device library 3."), std::string::npos);
    for (const char* help : {"program --help", "verify -h"}) {
        Result r = Run(help);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("Exit status: 0 done, 1 a device or file check failed"), std::string::npos);
    }
}

// What the run is told to use is checked before anything is asked or stopped.
TEST_F(CommandLine, SettingsAndTheLogPlaceAreCheckedFirst) {
    const fs::path setting = cvtest::RegistryValueFile(dir, "CorvalintaParallelUpdates");
    WriteFile(setting, "100");
    Result r = Run("program cv3090.rbt --all --yes");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(
        r.err.find("CorvalintaParallelUpdates (beside CorvalintaAPI3Path) holds \"100\": not a count of "
                   "devices from 1 to 64"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "counts.json"));
    // --parallel overrides the setting; a good setting is taken.
    EXPECT_EQ(Run("verify cv3090.rbt --all --yes --parallel 1").code, 1) << "blank EEPROMs";
    WriteFile(setting, "2");
    EXPECT_EQ(Run("program cv3090.rbt --all --yes").code, 0);
    fs::remove(setting);

    // --log names a file whose folder must exist; the global form is the command's.
    r = Run("program cv3090.rbt --all --yes --log no/such/folder/x.jsonl");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--log: cannot open no/such/folder/x.jsonl"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "no"));
    r = Run("--log=mine.jsonl verify cv3090.rbt --all --yes");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadFile(dir / "mine.jsonl").find("\"event\":\"command end\""), std::string::npos);
}

// The NvRam copy a program run saved, and others, written back with cvfw nvram restore; the
// command reads the pages back before it answers 0.
TEST_F(CommandLine, NvRamRestoreFromTheSavedCopy) {
    ASSERT_EQ(Run("program cv3090.rbt --device 02.5C.A7.01.00.10 --yes").code, 0);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir / "xdg/corvalinta/nvram"))
        copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    const std::string saved = ReadFile(copies[0]);

    // Other settings first, so that the saved ones really have to be put back.
    std::string other = saved;
    for (size_t at = other.find('\n', other.find("Registers:")) + 1; at < other.size(); ++at)
        if (other[at] != ' ' && other[at] != '\n') other[at] = 'A';
    WriteFile(dir / "other.nvram", other);
    Result r = Run("nvram restore other.nvram --device 02-5c-a7-01-00-10");
    EXPECT_EQ(r.code, 0) << r.err;
    r = Run("nvram restore --device=02.5C.A7.01.00.10 '" + copies[0].string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("NvRam of 02.5C.A7.01.00.10 restored from"), std::string::npos) << r.out;

    r = Run("nvram restore '" + copies[0].string() + "' --device 02.5C.A7.01.00.11");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("holds the NvRam of device 02.5C.A7.01.00.10, not of 02.5C.A7.01.00.11"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Run("nvram restore").code, 2);

    // An edited copy, and a FIFO in place of one, are refused before anything is written.
    std::string edited = saved;
    edited.replace(edited.find("NvRamBase: 0xAE03FE00"), 21, "NvRamBase: 0xAE000000");
    WriteFile(dir / "edited.nvram", edited);
    r = Run("nvram restore edited.nvram --device 02.5C.A7.01.00.10");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 4: NvRamBase 0xAE000000 is not where the device keeps its NvRam"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(::mkfifo((dir / "fifo.nvram").c_str(), 0600), 0);
    r = Run("nvram restore fifo.nvram --device 02.5C.A7.01.00.10");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("fifo.nvram is a FIFO, not a regular file"), std::string::npos) << r.err;

    // --json reports whatever the exit code; --yes is taken; a firmware file is said to be no copy.
    const struct {
        std::string args;
        int code;
        std::string problem;
    } cases[] = {
        {"nvram restore cv3090.rbt --device 02.5C.A7.01.00.10 --yes --json", 1,
         "cv3090.rbt is not a saved NvRam copy"},
        {"nvram restore '" + copies[0].string() + "' --device 02.5C.A7.01.00.10 --yes --json", 0, ""},
        {"nvram restore x.nvram --device 02.5C.A7.01.00.10 --bogus --json", 2, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        const json report = json::parse(r.out);
        EXPECT_EQ(report["exitCode"], c.code);
        EXPECT_EQ(report["problem"].get<std::string>().find(c.problem), 0u) << report;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("(cvfw nvram restore --help for all options)"), std::string::npos) << r.err;
}

// An interruption in the middle of a step: the tool stops as after a failed call and ends with
// every device's state, the transcript's end and the resident service back. The child holds
// still at its marker until the signal comes, so nothing real is waited for.
class Interrupted : public CommandLine {
protected:
    // Starts the tool, waits for its marker, sends SIGINT and answers its exit code.
    int InterruptAt(const std::string& args, const std::string& text, int percent = -1) {
        cvtest::CvfwEnvironment environment = Environment();
        if (percent >= 0) environment.push_back({"CVFW_TEST_PAUSE_PERCENT", std::to_string(percent)});
        const cvtest::HeldRun held = cvtest::StartHeld(dir, environment, CVFW_VIRTUAL_TIME_PATH, args, text);
        if (held.paused) kill(held.child, SIGINT);
        const int code = held.child > 0 ? cvtest::Wait(held.child) : -1;
        EXPECT_TRUE(held.paused) << ReadFile(dir / "err");
        return code;
    }
    std::vector<std::string> NvRamCopies() { return cvtest::NvRamCopies(dir / "xdg/corvalinta/nvram"); }
    void ExpectEndedCleanly() {
        const std::vector<json> events = Events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back()["event"], "command end");
        EXPECT_EQ(events.back()["exitCode"], 130);
        bool interrupted = false;
        for (const json& e : events)
            interrupted = interrupted || (e["event"] == "device result" && e["result"] == "red");
        EXPECT_TRUE(interrupted) << "the device's result is in the transcript";
        bool reported = false;
        for (const json& e : events)
            reported = reported || (e["event"] == "device report" && e["result"] == "interrupted");
        EXPECT_TRUE(reported) << "the transcript says interrupted as the report does";
        const std::string err = ReadFile(dir / "err");
        EXPECT_NE(err.find("interrupted: stopping as after a failed call"), std::string::npos) << err;
        EXPECT_NE(err.find("DO NOT RESTART IT OR IT MAY BE UNUSABLE."), std::string::npos) << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos);
        EXPECT_EQ(ServiceCalls().substr(ServiceCalls().find("stop")), "stop\nquery\nstart\nquery\n")
            << ServiceCalls();
        EXPECT_EQ(ReadFile(Service()), "running\n");
    }
};

TEST_F(Interrupted, InTheMiddleOfAnEepromWrite) {
    EXPECT_EQ(InterruptAt("program cv3090.rbt --device 02.5C.A7.01.00.10 --yes",
                          "Writing Target Device 02.5C.A7.01.00.10 - Page #003"),
              130);
    ExpectEndedCleanly();
    EXPECT_NE(Squeezed(ReadFile(dir / "out")).find("02.5C.A7.01.00.10 CV3090 interrupted"), std::string::npos)
        << ReadFile(dir / "out");

    // A second run goes through; the NvRam it finds is the one the first saved.
    fs::remove(dir / "service.log");
    Result again = Run("program cv3090.rbt --device 02.5C.A7.01.00.10 --yes");
    EXPECT_EQ(again.code, 0) << again.err;
    const std::vector<std::string> copies = NvRamCopies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], copies[1]);
    EXPECT_EQ(Run("verify cv3090.rbt --device 02.5C.A7.01.00.10 --yes").code, 0);
}

TEST_F(Interrupted, InTheMiddleOfAMicroControllerStep) {
    std::string scenario = Scenario();
    const std::string device = R"("address": "02.5C.A7.01.00.10",)";
    scenario.replace(scenario.find(device), device.size(),
                     device + R"( "lpc": {"part": "LPC2106", "startBytes": "FF80"},)");
    WriteFile(dir / "scenario.json", scenario);
    ASSERT_EQ(
        std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "lpc.rbt").string() +
                     "' --bits 16384 --fireg 899 --lpc srec --chip LPC2106 --lpc-length 20000 >/dev/null")
                        .c_str()),
        0);
    EXPECT_EQ(InterruptAt("program lpc.rbt --device 02.5C.A7.01.00.10 --yes", "Programming LPC Device", 40),
              130);
    ExpectEndedCleanly();
    fs::remove(dir / "service.log");
    Result again = Run("program lpc.rbt --device 02.5C.A7.01.00.10 --yes");
    EXPECT_EQ(again.code, 0) << again.err;
    const std::vector<std::string> copies = NvRamCopies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], copies[1]);
}

// The micro-controller step that an interruption skips is not shown as if it ran.
TEST_F(Interrupted, NoPhaseIsShownThatDoesNotRun) {
    std::string scenario = Scenario();
    const std::string device = R"("address": "02.5C.A7.01.00.10",)";
    scenario.replace(scenario.find(device), device.size(),
                     device + R"( "lpc": {"part": "LPC2106", "startBytes": "FF80"},)");
    WriteFile(dir / "scenario.json", scenario);
    ASSERT_EQ(
        std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "lpc.rbt").string() +
                     "' --bits 16384 --fireg 899 --lpc srec --chip LPC2106 --lpc-length 20000 >/dev/null")
                        .c_str()),
        0);
    EXPECT_EQ(InterruptAt("program lpc.rbt --device 02.5C.A7.01.00.10 --yes",
                          "Writing Target Device 02.5C.A7.01.00.10 - Page #003"),
              130);
    const std::string err = ReadFile(dir / "err");
    EXPECT_EQ(err.find("status: Programming LPC Device"), std::string::npos) << err;
    EXPECT_NE(Squeezed(ReadFile(dir / "out")).find("02.5C.A7.01.00.10 CV3090 interrupted"),
              std::string::npos);
}

TEST_F(CommandLine, DryRunTouchesNothing) {
    std::string why;
    const std::string noRights = NoRights(&why);
    if (noRights.empty()) GTEST_SKIP() << why;
    Result r = Run("program cv3090.rbt --all --dry-run --json", noRights, "<&-");
    EXPECT_EQ(r.code, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["written"], false);
    for (const char* mac : {kFirst, kSecond}) {
        EXPECT_EQ(Device(report, mac)["result"], "compatible");
        EXPECT_EQ(Device(report, mac)["written"], false);
        EXPECT_GT(Device(report, mac)["seconds"].get<double>(), 1.0);
    }
    EXPECT_EQ(Calls("VAZWrite"), 0);
    EXPECT_EQ(ServiceCalls(), "") << "no service call";
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("administrator"), std::string::npos) << r.err;
}

// Mistakes are found before the disruption warning and before the service is touched.
TEST_F(CommandLine, MistakesAreFoundBeforeTheWarning) {
    WriteFile(dir / "notes.rbt", "not a firmware file\n");
    std::string why;
    const std::string noRights = NoRights(&why);
    if (noRights.empty()) GTEST_SKIP() << why;
    const struct {
        std::string args;
        std::string prefix;
        int code;
        std::string message;
    } cases[] = {
        {"program nothere.rbt --all --yes", "", 1, "the file nothere.rbt was not loaded"},
        {"program notes.rbt --all --yes", "", 1, "the file notes.rbt was not loaded"},
        {"program cv3090.rbt --device 02.5C.A7.01.00.99 --yes", "", 2, "is not on network 0"},
        {"program cv3090.rbt --all --yes", noRights, 3,
         "programming needs administrator rights (run as root)"},
        {"program cv3090.rbt --all --yes --bogus", "", 2, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.prefix);
        fs::remove(dir / "service.log");
        Result r = Run(c.args, c.prefix);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("This operation will disrupt"), std::string::npos) << r.err;
        EXPECT_EQ(ServiceCalls().find("stop"), std::string::npos) << ServiceCalls();
    }
}

// A file that fits none of the devices: the plan says so before any question, nothing is asked,
// the service is left alone, and each device names the rule that failed.
TEST_F(CommandLine, NothingFitsSoNothingIsAsked) {
    fs::permissions(dir, fs::perms::all);
    const struct {
        std::string sample;
        std::string reason;
    } cases[] = {
        {"--pid 44 --fireg 963", "product: the device (product 39, firmware id 28) takes files of"},
        {"--fireg 899 --techno ZI-Vuvu", "product: the file fits the device's product only on the same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "other.rbt").string() +
                               "' --force --bits 16384 " + c.sample + " >/dev/null")
                                  .c_str()),
                  0);
        fs::remove(dir / "service.log");
        for (const char* command : {"program", "verify"}) {
            Result r = Run(std::string(command) + " other.rbt --device " + kSecond + " --json");
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("question:"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(kSecond + std::string(" CV3090: not compatible: ") + c.reason),
                      std::string::npos)
                << r.err;
            EXPECT_NE(Squeezed(r.err).find("not compatible 0.0 nothing " + c.reason), std::string::npos)
                << r.err;
            const json device = Device(json::parse(r.out), kSecond);
            EXPECT_EQ(device["result"], "not compatible");
            EXPECT_EQ(device["reason"].get<std::string>().rfind(c.reason, 0), 0u) << device;
            EXPECT_EQ(Calls("VAZWrite"), 0);
        }
        EXPECT_EQ(ServiceCalls(), "") << "no service call";
    }
    // A file that fits but gives the device nothing to verify: nothing is asked either.
    ASSERT_EQ(std::system(("'" CVFW_PATH "' sample xlx '" + (dir / "cv3090.xlx").string() +
                           "' --pid 39 --fireg 899 >/dev/null")
                              .c_str()),
              0);
    Result r = Run(std::string("verify cv3090.xlx --device ") + kSecond + " --json");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find("question:"), std::string::npos) << r.err;
    EXPECT_EQ(Device(json::parse(r.out), kSecond)["result"], "nothing to do") << r.out;
    EXPECT_EQ(Device(json::parse(r.out), kSecond)["reason"], "file kind: an .xlx file is not verified");
    EXPECT_EQ(ServiceCalls(), "") << "no service call";
    // The devices --all-compatible chose all fit: that the file gives them nothing to do is no failure.
    r = Run("verify cv3090.xlx --all-compatible --json");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("question:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: nothing to do: file kind: an .xlx file is not verified"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ServiceCalls(), "") << "no service call";

    bool planned = false;
    for (const json& event : Events())
        planned = planned || (event["event"] == "plan" && event["result"] == "not compatible" &&
                              event["reason"].get<std::string>().rfind("product: ", 0) == 0);
    EXPECT_TRUE(planned) << "the transcript holds the plan and its reason";

    // One device that fits is enough for the question; the other ends not compatible with its reason.
    std::string scenario = Scenario();
    const std::string second = R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39)";
    scenario.replace(scenario.find(second), second.size(),
                     R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 44)");
    WriteFile(dir / "scenario.json", scenario);
    r = Run("program cv3090.rbt --all --json");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not confirmed: \"WARNING: This operation will disrupt the\u2026\" (no terminal"),
              std::string::npos)
        << r.err;
    r = Run("program cv3090.rbt --all --yes --json -q");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Device(json::parse(r.out), kFirst)["result"], "green");
    EXPECT_EQ(Device(json::parse(r.out), kSecond)["reason"].get<std::string>().rfind("product: ", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find(kSecond + std::string(": not compatible: product: ")), std::string::npos) << r.err;
}

// On a terminal (script(1)): a parallel run redraws one line per device and a total with the time
// left; a serial run's one live line has the time left too; a question answered no says so.
TEST_F(CommandLine, OnATerminal) {
    const auto onTerminal = [this](const std::string& args, const std::string& input, int* code) {
        std::string command =
            "cd '" + dir.string() + "' && printf '" + input + "' | ASAN_OPTIONS=detect_leaks=0";
        for (const auto& [name, value] : Environment()) command += " " + name + "='" + value + "'";
        command += " script -qec \"'" CVFW_VIRTUAL_TIME_PATH "' " + args + "\" /dev/null >'" +
                   (dir / "out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ReadFile(dir / "out");
    };
    int code = 0;
    const std::string refused = onTerminal("program cv3090.rbt --all", "no\\n", &code);
    if (code == 127) GTEST_SKIP() << "no script(1) here";
    EXPECT_EQ(code, 1) << refused;
    EXPECT_NE(
        refused.find("not confirmed: \"WARNING: This operation will disrupt the\u2026\" was answered no"),
        std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("--yes"), std::string::npos) << refused;
    EXPECT_EQ(ServiceCalls().find("stop"), std::string::npos);
    for (const char* parallel : {"2", "1"}) {
        SCOPED_TRACE(parallel);
        fs::remove_all(dir / "state");
        const std::string out =
            onTerminal("program cv3090.rbt --all --yes --parallel " + std::string(parallel), "", &code);
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find("left"), std::string::npos) << out;
        if (std::string(parallel) == "2") {
            EXPECT_NE(out.find("devices done"), std::string::npos) << out;
            EXPECT_NE(out.find("\033["), std::string::npos) << "redrawn in place";
            EXPECT_EQ(out.find("status:"), std::string::npos) << out;
        }
    }
}

// A network with another product: --all-compatible takes the devices the file fits and leaves
// the others alone.
TEST_F(CommandLine, AllCompatibleTakesWhatFits) {
    std::string scenario = Scenario();
    const std::string second = R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39)";
    scenario.replace(scenario.find(second), second.size(),
                     R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 44)");
    WriteFile(dir / "scenario.json", scenario);
    EXPECT_EQ(Run("program cv3090.rbt --all --yes").code, 1) << "the other product fails --all";
    fs::remove_all(dir / "state");

    Result r = Run("program cv3090.rbt --all-compatible --yes --json");
    EXPECT_EQ(r.code, 0) << r.err;
    const json report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 1u);
    EXPECT_EQ(Device(report, kFirst)["result"], "green");
    EXPECT_EQ(Run("verify cv3090.rbt --all-compatible --yes").code, 0);
}

// A fleet run repeated: the devices --skip-current finds running the file's firmware (as they
// list themselves after the first run restarted them) are left alone, nothing is asked or
// written, and the run exits 0.
TEST_F(CommandLine, SkipCurrentMakesARepeatedRunANoOp) {
    ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "build13.rbt").string() +
                           "' --bits 16384 --fireg 899 --build 0x13 >/dev/null")
                              .c_str()),
              0);
    std::string scenario = Scenario();
    const std::string second = R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39)";
    scenario.replace(scenario.find(second), second.size(),
                     R"({"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 44)");
    // The simulated devices report build 0x13 once they restart holding the file's bitstream.
    scenario.insert(1, R"("designs": [{"file": "build13.rbt", "build": "0x13"}], )");
    WriteFile(dir / "scenario.json", scenario);
    const std::string fleet = "program build13.rbt --all-compatible --skip-current --yes --json";

    Result r = Run(fleet);
    ASSERT_EQ(r.code, 0) << r.err;
    json report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 1u);
    EXPECT_EQ(Device(report, kFirst)["result"], "green");
    EXPECT_EQ(report["written"], true);

    fs::remove(dir / "service.log");
    r = Run(fleet);
    ASSERT_EQ(r.code, 0) << r.err;
    report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 1u);
    EXPECT_EQ(Device(report, kFirst)["result"], "current");
    EXPECT_EQ(report["written"], false);
    EXPECT_EQ(Calls("VAZWrite"), 0);
    EXPECT_EQ(r.err.find("This operation will disrupt"), std::string::npos) << "nothing to do, nothing asked";
    EXPECT_EQ(ServiceCalls().find("stop"), std::string::npos) << ServiceCalls();
    bool recorded = false;
    for (const json& event : Events())
        recorded = recorded || (event["event"] == "device current" && event["device"] == kFirst);
    EXPECT_TRUE(recorded) << "the transcript says why the device was left alone";

    // Without the option the same run writes the device again; another build is not current.
    r = Run("program build13.rbt --device 02.5C.A7.01.00.10 --yes --dry-run --json");
    EXPECT_EQ(json::parse(r.out)["devices"][0]["result"], "compatible") << r.out;
    r = Run("program cv3090.rbt --all-compatible --skip-current --yes --dry-run --json");
    EXPECT_EQ(json::parse(r.out)["devices"][0]["result"], "compatible") << r.out;
}

// A file with a micro-controller image is current only when the micro-controller runs the
// file's version too: a device whose program the simulator does not know as the file's keeps
// its old version and is written again.
TEST_F(CommandLine, SkipCurrentWeighsTheMicroControllerVersion) {
    ASSERT_EQ(
        std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "lpc13.rbt").string() +
                     "' --bits 16384 --fireg 899 --build 0x13 --lpc srec --chip LPC2106 --lpc-version 1.3"
                     " --lpc-length 3000 >/dev/null")
                        .c_str()),
        0);
    const struct {
        const char* designs;
        const char* second;  // the second run's result
    } cases[] = {
        {R"([{"file": "lpc13.rbt", "build": "0x13", "lpcVersion": "0x0103"}])", "current"},
        {R"([{"file": "lpc13.rbt", "build": "0x13"}])", "green"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.designs);
        std::string scenario = Scenario();
        const std::string device = R"("address": "02.5C.A7.01.00.10",)";
        scenario.replace(scenario.find(device), device.size(),
                         device + R"( "lpcVersion": "0x0102", "lpc": {"part": "LPC2106"},)");
        scenario.insert(1, std::string(R"("designs": )") + c.designs + ", ");
        WriteFile(dir / "scenario.json", scenario);
        fs::remove_all(dir / "state");
        const std::string run = "program lpc13.rbt --device 02.5C.A7.01.00.10 --skip-current --yes --json";
        Result r = Run(run);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Device(json::parse(r.out), kFirst)["result"], "green");
        r = Run(run);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Device(json::parse(r.out), kFirst)["result"], c.second) << r.out;
    }
}

}  // namespace
