// cvfw beside other runs on one site: one run per network at a time (a second run on a network
// that is being written stops at once naming the holder), and the resident service a killed run
// left stopped is started by the next run or by cvfw service start. Whole processes on the
// simulator and virtual time; the first run holds still at a status text until it is signalled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "CvfwProcess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Velmorin's CV3090 and CV2900 (product 45 is unknown), whose restarted devices list the
// file's build.
std::string ScenarioOf(const std::string& adapters, const std::string& faults = "[]") {
    return R"({"products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
  {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "CV2900"}],
 "designs": [{"file": "cv3090.rbt", "build": "0x13"}], "adapters": )" +
           adapters + R"(, "faults": )" + faults + "}";
}

// A CV3090 at each address given, of the product given (39: CV3090, 44: CV2900, 45: unknown).
std::string Scenario(const std::vector<std::pair<std::string, int>>& devices,
                     const std::string& faults = "[]") {
    std::string list;
    for (const auto& [address, product] : devices)
        list +=
            std::string(list.empty() ? "" : ",") + R"({"address": ")" + address +
            R"(", "manufacturerId": 1, "productId": )" + std::to_string(product) +
            R"(, "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}})";
    return ScenarioOf(
        R"([{"name": "Ethernet 1", "networks": [{"address": "02.5C.A7.00.00.01", "technology": 0,
                                 "devices": [)" +
            list + "]}]}]",
        faults);
}
const std::string kScenario = Scenario({{"02.5C.A7.01.00.10", 39}});
constexpr const char* kProgram = "program cv3090.rbt --all --yes";
constexpr const char* kPauseAt = "Writing Target Device 02.5C.A7.01.00.10 - Page #003";

using Result = cvtest::CvfwResult;
using cvtest::ReadFile;
using cvtest::WriteFile;

class SiteRun : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-site");
        cvtest::SetLibrary(dir, VAZ_SIM_LIBRARY_PATH);
        WriteFile(dir / "scenario.json", kScenario);
        WriteFile(Service(), "running\n");
        ASSERT_EQ(Run("sample rbt cv3090.rbt --bits 16384 --fireg 899 --build 0x13").code, 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Service() const { return dir / "service"; }
    fs::path Marker() const { return dir / "xdg/corvalinta/resident-service-stopped"; }
    // The site's environment; the journal's test keeps the system log.
    cvtest::CvfwEnvironment Environment() const {
        cvtest::CvfwEnvironment environment;
        for (const auto& variable : cvtest::SiteEnvironment(dir))
            if (!journal_ || variable.first != "CORVALINTA_SYSTEM_LOG") environment.push_back(variable);
        return environment;
    }
    [[noreturn]] void Exec(const std::string& args, const std::string& out, const std::string& err) const {
        cvtest::ExecInFolder(dir, Environment(), CVFW_VIRTUAL_TIME_PATH, args, out, err);
    }
    Result Run(const std::string& args) {
        const pid_t child = fork();
        if (child == 0) Exec(args, "out", "err");
        const int code = cvtest::Wait(child);
        return {code, ReadFile(dir / "out"), ReadFile(dir / "err")};
    }
    // A first run that holds still, lock taken and service stopped, in the middle of its write.
    pid_t StartHeld() {
        const cvtest::HeldRun held = cvtest::StartHeld(dir, Environment(), CVFW_VIRTUAL_TIME_PATH, kProgram,
                                                       kPauseAt, "held.out", "held.err");
        EXPECT_TRUE(held.paused) << ReadFile(dir / "held.err");
        return held.child;
    }
    static int End(pid_t child, int signal) { return cvtest::EndWith(child, signal); }
    static json Device(const json& report, const char* mac) { return cvtest::DeviceIn(report, mac); }
    // A device that did not end green has a reason and its code; a green one neither.
    static void ExpectReasonsOfTheNotGreen(const json& report) {
        for (const json& device : report["devices"]) {
            if (device["green"] == true) continue;
            EXPECT_NE(device["reason"], "") << device;
            EXPECT_NE(device["reasonCode"], "") << device;
        }
    }
    bool journal_ = false;  // the run's system log goes to the test's own journal socket

    int Writes() { return cvtest::CallsIn(dir / "counts.json", "VAZWrite"); }
};

TEST_F(SiteRun, ASecondRunOnAHeldNetworkStopsAtOnceNamingTheHolder) {
    const pid_t holder = StartHeld();
    ASSERT_GT(holder, 0);
    const std::string serviceCalls = ReadFile(dir / "service.log");

    const auto start = std::chrono::steady_clock::now();
    Result second = Run(std::string(kProgram) + " --json");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(second.code, 3) << second.err;
    EXPECT_LT(seconds, 1.0);
    const std::string named = "is in use by pid " + std::to_string(holder) + " (cvfw program, since ";
    EXPECT_NE(second.err.find(named), std::string::npos) << second.err;
    const json report = json::parse(second.out);
    EXPECT_NE(report["problem"].get<std::string>().find(named), std::string::npos);
    EXPECT_EQ(report["written"], false);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(ReadFile(dir / "service.log"), serviceCalls) << "the service was left to the holder";

    // Waiting gives up the same way once its time is up (virtual time: nothing real is waited).
    Result waited = Run(std::string(kProgram) + " --wait-lock 30");
    EXPECT_EQ(waited.code, 3);
    EXPECT_NE(waited.err.find("waited 30 s"), std::string::npos) << waited.err;
    // A dry run takes no lock.
    EXPECT_EQ(Run("program cv3090.rbt --all --dry-run").code, 0);

    EXPECT_EQ(End(holder, SIGINT), 130);
    Result after = Run(kProgram);
    EXPECT_EQ(after.code, 0) << after.err;
}

TEST_F(SiteRun, TheServiceAKilledRunLeftStoppedIsStartedAgain) {
    const pid_t killed = StartHeld();
    ASSERT_GT(killed, 0);
    EXPECT_NE(ReadFile(Marker()).find(std::to_string(killed) + "\t"), std::string::npos)
        << ReadFile(Marker());
    // While the run that stopped it lives, cvfw service start leaves the service to it.
    Result refused = Run("service start");
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("is kept stopped by pid " + std::to_string(killed)), std::string::npos)
        << refused.err;
    End(killed, SIGKILL);
    ASSERT_EQ(ReadFile(Service()), "stopped\n");
    EXPECT_NE(Run("service status").out.find("which no longer runs"), std::string::npos);

    const std::string told =
        "The resident service VORiruvu was left stopped by pid " + std::to_string(killed);
    Result next = Run(kProgram);
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_NE(next.err.find("warning: " + told), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("which no longer runs: it has been started again"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "xdg/corvalinta/updates.jsonl").find(told), std::string::npos)
        << "in the transcript";
    EXPECT_EQ(ReadFile(Service()), "running\n");
    EXPECT_FALSE(fs::exists(Marker())) << "the run started the service again at its end";

    // The same mark mended by cvfw service start.
    WriteFile(Marker(), std::to_string(killed) + "\t2027-01-03T02:00:00.000Z\tcvfw program\n");
    WriteFile(Service(), "stopped\n");
    Result start = Run("service start");
    EXPECT_EQ(start.code, 0) << start.err;
    EXPECT_NE(start.err.find(told + " (cvfw program, since 2027-01-03T02:00:00.000Z)"), std::string::npos)
        << start.err;
    EXPECT_EQ(ReadFile(Service()), "running\n");
    EXPECT_FALSE(fs::exists(Marker()));
}

// Every device selected is in the report; one that cannot be identified, when listed or in
// the run, is red with the failed call as its reason, never "not compatible".
TEST_F(SiteRun, DevicesThatCannotBeIdentifiedAreRed) {
    WriteFile(
        dir / "scenario.json",
        Scenario(
            {{"02.5C.A7.01.00.10", 39},
             {"02.5C.A7.01.00.12", 45},
             {"02.5C.A7.01.00.13", 44},
             {"02.5C.A7.01.00.14", 39}},
            // .10's kernel record fails in the run, .14's when the network is listed.
            R"([{"call": "VAZReadDeviceSettings", "device": "02.5C.A7.01.00.10", "nth": 3, "code": "0x80000017"},
                       {"call": "VAZReadDeviceSettings", "device": "02.5C.A7.01.00.14", "nth": 1, "code": "0x80000017"}])"));
    for (const char* selection : {"--all", "--all-compatible", "--device 02.5C.A7.01.00.12"}) {
        SCOPED_TRACE(selection);
        fs::remove_all(dir / "state");
        Result r = Run(std::string("program cv3090.rbt --yes --json ") + selection);
        EXPECT_EQ(r.code, 1) << r.err;
        const json report = json::parse(r.out);
        const json unknown = Device(report, "02.5C.A7.01.00.12");
        EXPECT_EQ(unknown["result"], "red") << report;
        EXPECT_NE(unknown["reason"].get<std::string>().find("VAZGetDeviceFeaturesEx - Error#0x80000019"),
                  std::string::npos)
            << unknown;
        EXPECT_EQ(unknown["written"], false);
        EXPECT_EQ(unknown["reasonCode"], "library-call") << unknown;
        ExpectReasonsOfTheNotGreen(report);
        if (std::string(selection) == "--all") {
            const json failedInRun = Device(report, "02.5C.A7.01.00.10");
            EXPECT_EQ(failedInRun["result"], "red") << failedInRun;
            EXPECT_NE(failedInRun["reason"].get<std::string>().find(" - Error#0x"), std::string::npos);
            const json failedListed = Device(report, "02.5C.A7.01.00.14");
            EXPECT_EQ(failedListed["result"], "red") << report;
            EXPECT_NE(failedListed["reason"].get<std::string>().find(
                          "VAZReadDeviceSettings Kernel - Error#0x80000017"),
                      std::string::npos)
                << failedListed;
        }
    }
    EXPECT_EQ(Run("program cv3090.rbt --all --dry-run").code, 1);
}

// --all-compatible where nothing fits: nothing to do is done.
TEST_F(SiteRun, NothingToDoExitsZeroSayingWhy) {
    WriteFile(dir / "scenario.json", Scenario({{"02.5C.A7.01.00.13", 44}}));
    Result r = Run("program cv3090.rbt --all-compatible --yes --json");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: nothing to do: no device of the network fits the file"), std::string::npos)
        << r.err;
    EXPECT_EQ(json::parse(r.out)["written"], false);
    EXPECT_EQ(r.err.find("This operation will disrupt"), std::string::npos);
}

// The report an auditor reads: when, where, with what, and each device's firmware before and as
// it lists itself after its restart.
TEST_F(SiteRun, TheReportCanBeAudited) {
    Result r = Run("program cv3090.rbt --all --yes --json");
    ASSERT_EQ(r.code, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["schemaVersion"], 3);
    const std::string iso = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)";
    for (const char* field : {"startedAt", "endedAt"})
        EXPECT_TRUE(std::regex_match(report[field].get<std::string>(), std::regex(iso))) << report[field];
    EXPECT_LE(report["startedAt"].get<std::string>(), report["endedAt"].get<std::string>());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(report["host"], host);
    EXPECT_FALSE(report["cvfwVersion"].get<std::string>().empty());
    EXPECT_TRUE(report["libraryVersion"].is_string()) << report["libraryVersion"];
    ASSERT_EQ(report["files"].size(), 1u);
    EXPECT_EQ(report["files"][0]["path"], (dir / "cv3090.rbt").string());
    std::FILE* pipe = popen(("sha256sum '" + (dir / "cv3090.rbt").string() + "'").c_str(), "r");
    char digest[65] = {};
    ASSERT_TRUE(pipe && std::fread(digest, 1, 64, pipe) == 64);
    pclose(pipe);
    EXPECT_EQ(report["files"][0]["sha256"], digest);

    const json device = Device(report, "02.5C.A7.01.00.10");
    EXPECT_EQ(device["adapter"], 0);
    EXPECT_EQ(device["network"], "02.5C.A7.00.00.01");
    EXPECT_EQ(device["file"], (dir / "cv3090.rbt").string());
    ASSERT_TRUE(device["before"].is_object()) << device;
    EXPECT_TRUE(device["before"].contains("lpcVersion"));
    // The simulator lists the file's build (0x13) once the device restarts holding its bitstream.
    ASSERT_TRUE(device["after"].is_object()) << device;
    EXPECT_EQ(device["after"]["build"], 0x13);
    EXPECT_NE(device["before"]["build"], 0x13);

    // A dry run restarts nothing: no after.
    r = Run("program cv3090.rbt --all --dry-run --json");
    EXPECT_TRUE(Device(json::parse(r.out), "02.5C.A7.01.00.10")["after"].is_null()) << r.out;

    // cvfw history lists the run just made (not the dry run), also by device and time.
    Result history = Run("history --json");
    ASSERT_EQ(history.code, 0) << history.err;
    const json entries = json::parse(history.out)["entries"];
    ASSERT_EQ(entries.size(), 1u) << entries;
    EXPECT_EQ(entries[0]["device"], "02.5C.A7.01.00.10");
    EXPECT_EQ(entries[0]["result"], "green");
    EXPECT_EQ(entries[0]["file"], (dir / "cv3090.rbt").string());
    EXPECT_EQ(entries[0]["sha256"], digest);
    EXPECT_EQ(entries[0]["before"]["build"], device["before"]["build"]);
    EXPECT_EQ(entries[0]["after"]["build"], 0x13);
    EXPECT_EQ(entries[0]["time"].get<std::string>().substr(0, 10),
              report["startedAt"].get<std::string>().substr(0, 10));
    EXPECT_EQ(json::parse(Run("history --json --device 02.5C.A7.01.00.99").out)["entries"].size(), 0u);
    EXPECT_EQ(json::parse(Run("history --json --since 2999-01-01").out)["entries"].size(), 0u);
    EXPECT_EQ(Run("history --since yesterday").code, 2);
    // The rotated transcript's runs come first; a line that is no JSON object is passed over.
    WriteFile(dir / "xdg/corvalinta/updates.1.jsonl",
              "{\"time\":\"2026-12-01T10:00:00.000Z\",\"program\":\"cvfw program\",\"pid\":7,"
              "\"event\":\"device report\",\"device\":\"02.5C.A7.01.00.10\",\"result\":\"red\","
              "\"reason\":\"VAZWrite - Error#0x80000017\",\"dryRun\":\"no\",\"buildBefore\":17}\nnot json\n");
    const json both = json::parse(Run("history --json --device 02.5C.A7.01.00.10").out)["entries"];
    ASSERT_EQ(both.size(), 2u) << both;
    EXPECT_EQ(both[0]["result"], "red");
    EXPECT_EQ(both[0]["reason"], "VAZWrite - Error#0x80000017");
    EXPECT_EQ(both[0]["before"]["build"], 17);
    EXPECT_TRUE(both[0]["after"]["build"].is_null());
    EXPECT_EQ(json::parse(Run("history --json --since 2026-12-02").out)["entries"].size(), 1u);
}

// Two adapters with two networks each, a CV3090 on each network (a CV2900 beside one): one
// command takes them all, each network its own run, every device named with its network.
TEST_F(SiteRun, EveryNetworkInOneCommand) {
    std::string adapters;
    for (int a = 1; a <= 2; ++a) {
        std::string networks;
        for (int n = 1; n <= 2; ++n) {
            const std::string id = std::to_string(a) + std::to_string(n);
            networks += std::string(networks.empty() ? "" : ",") + R"({"address": "02.5C.A7.00.00.)" + id +
                        R"(", "technology": 0, "devices": [{"address": "02.5C.A7.01.00.)" + id +
                        R"(", "manufacturerId": 1, "productId": )" + (id == "22" ? "44" : "39") +
                        R"(, "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200",
                            "eeprom": {"pages": 1024}}]})";
        }
        adapters += std::string(adapters.empty() ? "" : ",") + R"({"name": "Ethernet )" + std::to_string(a) +
                    R"(", "networks": [)" + networks + "]}";
    }
    WriteFile(dir / "scenario.json", ScenarioOf("[" + adapters + "]"));

    Result r = Run("program cv3090.rbt --all-networks --all-compatible --yes --json");
    ASSERT_EQ(r.code, 0) << r.err;
    json report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 3u) << report;
    const struct {
        const char* device;
        int adapter;
        const char* network;
    } expected[] = {{"02.5C.A7.01.00.11", 0, "02.5C.A7.00.00.11"},
                    {"02.5C.A7.01.00.12", 0, "02.5C.A7.00.00.12"},
                    {"02.5C.A7.01.00.21", 1, "02.5C.A7.00.00.21"}};
    for (const auto& e : expected) {
        const json device = Device(report, e.device);
        EXPECT_EQ(device["result"], "green") << device;
        EXPECT_EQ(device["adapter"], e.adapter) << e.device;
        EXPECT_EQ(device["network"], e.network) << e.device;
        // The table names them too, before the device.
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("\n *" + std::to_string(e.adapter) + "  +" + std::string(e.network) + "  +" +
                              e.device + "  +CV3090  +green")))
            << r.err;
    }
    // The same once more with --skip-current: every network is current, nothing is written.
    r = Run("program cv3090.rbt --all-networks --all-compatible --skip-current --yes --json");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["written"], false);

    // The plan comes first on every network: a file that fits none of the devices named asks
    // nothing, wherever they are, and says why.
    const std::string serviceCalls = ReadFile(dir / "service.log");
    r = Run("program cv3090.rbt --all-networks --device 02.5C.A7.01.00.22 --json");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find("This operation will disrupt"), std::string::npos) << r.err;
    const json misfit = Device(json::parse(r.out), "02.5C.A7.01.00.22");
    EXPECT_EQ(misfit["result"], "not compatible") << misfit;
    EXPECT_EQ(misfit["network"], "02.5C.A7.00.00.22");
    EXPECT_EQ(misfit["reason"].get<std::string>().rfind("product: ", 0), 0u) << misfit;
    EXPECT_EQ(misfit["reasonCode"], "file-does-not-fit") << misfit;
    EXPECT_EQ(ReadFile(dir / "service.log"), serviceCalls) << "the service was left alone";

    // --network by its address, on the adapter given.
    fs::remove_all(dir / "state");
    r = Run("program cv3090.rbt --adapter 1 --network 02.5C.A7.00.00.21 --all-compatible --yes --json");
    ASSERT_EQ(r.code, 0) << r.err;
    report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 1u) << report;
    EXPECT_EQ(report["devices"][0]["device"], "02.5C.A7.01.00.21");
    r = Run("program cv3090.rbt --network 02.5C.A7.00.00.21 --all --yes");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--network 02.5C.A7.00.00.21: adapter 0 has no such network"), std::string::npos)
        << r.err;
}

// A catalogue over two adapters with two networks each: every device gets the file of its product
// with the highest build, a device two files of one build fit is refused naming both, one that no
// file fits is "no file", and a second run with --skip-current writes nothing.
TEST_F(SiteRun, ACatalogueGivesEachDeviceItsFile) {
    fs::create_directories(dir / "catalog/old");
    const struct {
        const char* file;
        const char* options;
    } files[] = {
        {"catalog/cv3090.rbt", "--build 0x13 --seed 1"},
        {"catalog/old/cv3090.rbt", "--build 0x12 --seed 2"},
        {"catalog/cv2900.rbt", "--pid 44 --pname CV2900 --build 0x07 --seed 3"},
        {"catalog/cv2500-a.rbt", "--pid 46 --pname CV2500 --build 0x03 --seed 4"},
        {"catalog/cv2500-b.rbt", "--pid 46 --pname CV2500 --build 0x03 --seed 5"},
    };
    for (const auto& f : files)
        ASSERT_EQ(Run(std::string("sample rbt ") + f.file + " --bits 16384 --fireg 899 " + f.options).code, 0)
            << f.file << ReadFile(dir / "err");
    WriteFile(dir / "catalog/broken.rbt", "not a firmware file\n");
    // Network address 02.5C.A7.00.00.AN holds device 02.5C.A7.01.00.AN of the product given.
    const std::pair<const char*, int> devices[] = {{"11", 39}, {"12", 44}, {"21", 46}, {"22", 47}};
    std::string adapters;
    for (int a = 1; a <= 2; ++a) {
        std::string networks;
        for (const auto& [id, product] : devices) {
            if (id[0] != '0' + a) continue;
            networks += std::string(networks.empty() ? "" : ",") + R"({"address": "02.5C.A7.00.00.)" + id +
                        R"(", "technology": 0, "devices": [{"address": "02.5C.A7.01.00.)" + id +
                        R"(", "manufacturerId": 1, "productId": )" + std::to_string(product) +
                        R"(, "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200",
                            "eeprom": {"pages": 1024}}]})";
        }
        adapters += std::string(adapters.empty() ? "" : ",") + R"({"name": "Ethernet )" + std::to_string(a) +
                    R"(", "networks": [)" + networks + "]}";
    }
    std::string products;
    for (const auto& [pid, name] : std::vector<std::pair<int, const char*>>{
             {39, "CV3090"}, {44, "CV2900"}, {46, "CV2500"}, {47, "CV1000"}})
        products += std::string(products.empty() ? "" : ",") + R"({"manufacturerId": 1, "productId": )" +
                    std::to_string(pid) + R"(, "manufacturer": "Velmorin", "product": ")" + name + R"("})";
    WriteFile(dir / "scenario.json", R"({"products": [)" + products + R"(], "designs": [
        {"file": "catalog/cv3090.rbt", "build": "0x13"}, {"file": "catalog/cv2900.rbt", "build": "0x07"}],
        "adapters": [)" + adapters + "]}");

    // A catalogue folder that is not there is a file check that failed, as a missing file is.
    EXPECT_EQ(Run("program --catalog no-such-folder --all --yes").code, 1);
    const std::string run = "program --catalog catalog --all-networks --all --yes --json";
    Result r = Run(run);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("warning: left out of the catalogue: " + (dir / "catalog/broken.rbt").string()),
              std::string::npos)
        << r.err;
    json report = json::parse(r.out);
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.11")["result"], "green");
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.11")["file"], (dir / "catalog/cv3090.rbt").string());
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.12")["result"], "green");
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.12")["file"], (dir / "catalog/cv2900.rbt").string());
    const json ambiguous = Device(report, "02.5C.A7.01.00.21");
    EXPECT_EQ(ambiguous["result"], "red");
    EXPECT_EQ(ambiguous["written"], false);
    for (const char* named : {"catalog/cv2500-a.rbt", "catalog/cv2500-b.rbt"})
        EXPECT_NE(ambiguous["reason"].get<std::string>().find((dir / named).string()), std::string::npos)
            << ambiguous;
    EXPECT_EQ(ambiguous["reasonCode"], "file-ambiguous") << ambiguous;
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.22")["result"], "no file");
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.22")["reasonCode"], "file-does-not-fit");
    ExpectReasonsOfTheNotGreen(report);
    EXPECT_EQ(report["files"].size(), 2u) << report["files"];
    // A dry run's plan names each device's file.
    r = Run("program --catalog catalog --all-networks --all --dry-run");
    EXPECT_NE(r.err.find("02.5C.A7.01.00.12 CV2900: would do "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" with " + (dir / "catalog/cv2900.rbt").string() + ", about "), std::string::npos)
        << r.err;

    // Each device's memory holds its own file's words.
    for (const auto& [device, file, adapter] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"02.5C.A7.01.00.11", "catalog/cv3090.rbt", "0"},
             {"02.5C.A7.01.00.12", "catalog/cv2900.rbt", "0"}}) {
        Result verify = Run("verify " + file + " --adapter " + adapter + " --network 02.5C.A7.00.00." +
                            device.substr(15) + " --device " + device + " --yes");
        EXPECT_EQ(verify.code, 0) << device << verify.err;
    }

    // Again with --skip-current: nothing is written (the ambiguous device still fails).
    r = Run(run + " --skip-current");
    EXPECT_EQ(r.code, 1) << r.err;
    report = json::parse(r.out);
    EXPECT_EQ(report["written"], false);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.11")["result"], "current");
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.12")["result"], "current");
}

// Stopped while the catalogue's first file is written: the devices of the file whose turn had
// not come are in the report too, untouched and interrupted.
TEST_F(SiteRun, AStoppedCatalogueRunReportsTheDevicesNotReached) {
    WriteFile(dir / "scenario.json", Scenario({{"02.5C.A7.01.00.10", 39}, {"02.5C.A7.01.00.12", 44}}));
    fs::create_directories(dir / "catalog");
    ASSERT_EQ(Run("sample rbt catalog/cv3090.rbt --bits 16384 --fireg 899 --build 0x13").code, 0);
    ASSERT_EQ(
        Run("sample rbt catalog/cv2900.rbt --bits 16384 --fireg 899 --pid 44 --pname CV2900 --build 0x07")
            .code,
        0);
    const cvtest::HeldRun held =
        cvtest::StartHeld(dir, Environment(), CVFW_VIRTUAL_TIME_PATH,
                          "program --catalog catalog --all --yes --json", kPauseAt, "held.out", "held.err");
    ASSERT_TRUE(held.paused) << ReadFile(dir / "held.err");
    EXPECT_EQ(End(held.child, SIGINT), 130) << ReadFile(dir / "held.err");
    const json report = json::parse(ReadFile(dir / "held.out"));
    EXPECT_EQ(Device(report, "02.5C.A7.01.00.10")["result"], "interrupted") << report;
    const json notReached = Device(report, "02.5C.A7.01.00.12");
    EXPECT_EQ(notReached["result"], "interrupted") << report;
    EXPECT_EQ(notReached["reasonCode"], "interrupted") << notReached;
    EXPECT_EQ(notReached["written"], false) << notReached;
    EXPECT_EQ(notReached["file"], (dir / "catalog/cv2900.rbt").string()) << notReached;
    ExpectReasonsOfTheNotGreen(report);
}

// A site's whole run with the safety nets on: a catalogue over every network, each device backed
// up before its write and read back in batches.
TEST_F(SiteRun, ACatalogueOnEveryNetworkWithBackupsAndBatchedVerify) {
    fs::create_directories(dir / "catalog");
    ASSERT_EQ(Run("sample rbt catalog/cv3090.rbt --bits 16384 --fireg 899 --build 0x13").code, 0);
    std::string adapters;
    for (const char* id : {"1", "2"})
        adapters += std::string(adapters.empty() ? "" : ",") + R"({"name": "Ethernet )" + id +
                    R"(", "networks": [{"address": "02.5C.A7.00.00.0)" + id +
                    R"(", "technology": 0, "devices": [{"address": "02.5C.A7.01.00.0)" + id +
                    R"(", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
                        "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}}]}]})";
    WriteFile(dir / "scenario.json", ScenarioOf("[" + adapters + "]"));

    Result r = Run(
        "program --catalog catalog --all-networks --all-compatible --backup --verify-batch 16 --yes --json");
    ASSERT_EQ(r.code, 0) << r.err;
    const json report = json::parse(r.out);
    ASSERT_EQ(report["devices"].size(), 2u) << report;
    for (const char* mac : {"02.5C.A7.01.00.01", "02.5C.A7.01.00.02"}) {
        const json device = Device(report, mac);
        EXPECT_EQ(device["result"], "green") << device;
        EXPECT_EQ(device["reasonCode"], "") << device;
        EXPECT_EQ(device["file"], (dir / "catalog/cv3090.rbt").string());
        const std::string backup = device["backup"].get<std::string>();
        EXPECT_TRUE(!backup.empty() && fs::exists(backup)) << device;
    }
    EXPECT_TRUE(report["warnings"].empty()) << report;
    // The files of the run are audited as any one file given.
    ASSERT_EQ(report["files"].size(), 1u) << report;
    EXPECT_EQ(report["files"][0]["path"], (dir / "catalog/cv3090.rbt").string());
}

// A failed restart call names its device and call in the warning of each device it left, and
// cvfw restart restarts such a device later.
TEST_F(SiteRun, ADeviceAFailedRestartLeftIsRestartedLater) {
    // The restart's write of the first device's control register (0xC0) fails.
    WriteFile(dir / "scenario.json",
              Scenario({{"02.5C.A7.01.00.10", 39}, {"02.5C.A7.01.00.11", 39}},
                       R"([{"call": "VAZWrite", "device": "02.5C.A7.01.00.10", "address": 64, "nth": 1,
                        "code": "0x80000017"}])"));
    Result r = Run("program cv3090.rbt --all --yes --json");
    EXPECT_EQ(r.code, 1) << r.err;
    const json left = Device(json::parse(r.out), "02.5C.A7.01.00.11");
    ASSERT_EQ(left["warnings"].size(), 1u) << left;
    EXPECT_EQ(left["warnings"][0].get<std::string>().rfind(
                  "not restarted: a restart call failed (02.5C.A7.01.00.10: VAZWrite - Error#0x80000017", 0),
              0u)
        << left;
    EXPECT_TRUE(left["after"].is_null());

    Result restart = Run("restart --device 02.5C.A7.01.00.11 --json");
    EXPECT_EQ(restart.code, 0) << restart.err;
    const json restarted = json::parse(restart.out);
    ASSERT_EQ(restarted["devices"].size(), 1u) << restarted;
    EXPECT_EQ(restarted["devices"][0]["result"], "restarted");
    // Restarted, it lists the file's build: the file is current there now.
    Result again = Run("program cv3090.rbt --device 02.5C.A7.01.00.11 --skip-current --dry-run --json");
    EXPECT_EQ(Device(json::parse(again.out), "02.5C.A7.01.00.11")["result"], "current") << again.out;
    EXPECT_EQ(Run("restart --device 02.5C.A7.01.00.99").code, 2);
    // A setup failure still gives --json its report.
    cvtest::SetLibrary(dir, (dir / "no-library.so").string());
    Result broken = Run("restart --all --json");
    EXPECT_EQ(broken.code, 3) << broken.err;
    EXPECT_EQ(json::parse(broken.out)["exitCode"], 3) << broken.out;
}

// The journal's fields of a run, on a listener at the journal's socket in a mount namespace of
// the test's own (a tmpfs over /run), so that the machine's journal hears nothing.
TEST_F(SiteRun, TheRunGoesToTheJournal) {
    journal_ = true;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t listener = fork();
    if (listener == 0) {
        close(ready[0]);
        auto fail = [&](char why) {
            [[maybe_unused]] const ssize_t n = write(ready[1], &why, 1);
            _exit(77);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            fail('n');
        mkdir("/run/systemd", 0755);
        mkdir("/run/systemd/journal", 0755);
        const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail('s');
        const pid_t run = fork();
        if (run == 0) Exec("program cv3090.rbt --all --yes", "out", "err");
        waitpid(run, nullptr, 0);
        fcntl(socket, F_SETFL, O_NONBLOCK);
        std::ofstream datagrams(dir / "journal");
        char buffer[65536];
        for (ssize_t n; (n = recv(socket, buffer, sizeof buffer, 0)) > 0;)
            datagrams << std::string(buffer, static_cast<size_t>(n)) << "\n--\n";
        datagrams.close();
        fail('k');
    }
    close(ready[1]);
    char why = 0;
    [[maybe_unused]] const ssize_t n = read(ready[0], &why, 1);
    close(ready[0]);
    int status = 0;
    waitpid(listener, &status, 0);
    if (why == 'n')
        GTEST_SKIP() << "no mount namespace of the test's own (needs root): the journal is not listened to";
    ASSERT_EQ(why, 'k') << "the journal's socket could not be made";
    const std::string journal = ReadFile(dir / "journal");
    std::vector<std::string> messages;
    for (size_t at = 0, end; (end = journal.find("\n--\n", at)) != std::string::npos; at = end + 4)
        messages.push_back(journal.substr(at, end - at));
    ASSERT_EQ(messages.size(), 3u) << journal;
    EXPECT_NE(messages[0].find("MESSAGE_ID=5c1f0e8a3b7d4c2e9a6f1b0d8e7c3a21\n"), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[1].find("MESSAGE_ID=8d2b6e4f1a9c4e7b8f3d2a1c0b9e8f72\n"), std::string::npos)
        << messages[1];
    for (const char* field : {"CVFW_DEVICE=02.5C.A7.01.00.10\n", "CVFW_RESULT=green\n", "CVFW_FILE_SHA256="})
        EXPECT_NE(messages[1].find(field), std::string::npos) << field << messages[1];
    EXPECT_EQ(messages[1].find("CVFW_FILE_SHA256=\n"), std::string::npos) << "the digest is there";
    EXPECT_NE(messages[2].find("MESSAGE_ID=e3a7c9b1d5f24e6a8c0b7d9f1e3a5c43\n"), std::string::npos)
        << messages[2];
    EXPECT_NE(messages[2].find("CVFW_EXIT_CODE=0"), std::string::npos) << messages[2];
}

}  // namespace
