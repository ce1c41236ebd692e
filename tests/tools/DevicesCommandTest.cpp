#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "CvfwProcess.h"

namespace {

namespace fs = std::filesystem;

// The last device's product 40 is absent from products, which makes a full run exit with 1.
// Adapter 0 has known products alone, so a run limited to it exits with 0.
const char* kScenario = R"({
 "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"}],
 "adapters": [
  {"name": "Ethernet 1", "networks": [
   {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
     {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
      "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102"},
     {"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "2.9"}]},
   {"address": "02.5C.A7.00.00.02", "technology": 1, "devices": [
     {"address": "02.5C.A7.01.00.20", "manufacturerId": 1, "productId": 39, "firmwareId": 27, "kernel": "2.9"}]}]},
  {"name": "Wi-Fi", "networks": [
   {"address": "02.5C.A7.00.00.03", "technology": 1, "devices": [
     {"address": "02.5C.A7.01.00.30", "manufacturerId": 1, "productId": 40, "firmwareId": 27, "kernel": "1.0"}]}]}]
})";

const char* kHeader =
    "# device\ttechnology\tmanufacturer\tproduct\tdesigner\tfirmwareId\tbuild\tmicroController\tkernel\t"
    "state\n";
// firmwareId 28 with fiLowBits 3 prints as 28 * 32 + 3 = 899 = 0x383, and 27 without low bits as
// 864 = 0x360. The high byte of control 0x1200 is 0x12, shown in decimal as build 18; lpcVersion
// 0x0102 becomes V01.02 and kernel 3.1 becomes V03-01. The designer 025ca7 is the first three
// bytes of the device address. The firmware 27 devices show NA twice, and are disabled on the
// ZA-100 network but enabled on ZI-Vuvu.
const char* kAdapter0 =
    "# adapter 0 Ethernet 1\n"
    "# network 0 02.5C.A7.00.00.01 ZA-100\n"
    "02.5C.A7.01.00.10\tZA-100\tVelmorin\tCV3090\t025ca7\t0x383\t18\tV01.02\tV03-01\tenabled\n"
    "02.5C.A7.01.00.11\tZA-100\tVelmorin\tCV3090\t025ca7\t0x360\tNA\tNA\tV02-09\tdisabled\n"
    "# network 1 02.5C.A7.00.00.02 ZI-Vuvu\n"
    "02.5C.A7.01.00.20\tZI-Vuvu\tVelmorin\tCV3090\t025ca7\t0x360\tNA\tNA\tV02-09\tenabled\n";
// Product 40 is unknown to the library: its names stay empty and the failure is reported.
const char* kAdapter1 =
    "# adapter 1 Wi-Fi\n"
    "# network 0 02.5C.A7.00.00.03 ZI-Vuvu\n"
    "02.5C.A7.01.00.30\tZI-Vuvu\t\t\t025ca7\t0x360\tNA\tNA\tV01-00\tenabled\n";

using Result = cvtest::CvfwResult;

class DevicesCommandTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-devices");
        cvtest::SetLibrary(dir, VAZ_SIM_LIBRARY_PATH);
        cvtest::WriteFile(dir / "scenario.json", kScenario);
    }
    void TearDown() override { fs::remove_all(dir); }

    Result Run(const std::string& args) {
        return cvtest::RunCaptured(
            dir, cvtest::ShellStart(dir, cvtest::LibraryEnvironment(dir), cvtest::LeakCheck::kOn) +
                     " '" CVFW_PATH "' devices " + args);
    }
};

TEST_F(DevicesCommandTest, EveryAdapterAndNetwork) {
    Result r = Run("");
    EXPECT_EQ(r.out, std::string(kHeader) + kAdapter0 + kAdapter1);
    EXPECT_NE(r.err.find(" VAZGetDeviceFeaturesEx - Error#0x80000019 : "), std::string::npos) << r.err;
    EXPECT_EQ(r.code, 1) << "a reported library failure";
}

TEST_F(DevicesCommandTest, ChosenAdapterAndNetwork) {
    Result r = Run("--adapter 0");
    EXPECT_EQ(r.out, std::string(kHeader) + kAdapter0);
    // Without administrator rights a warning may be shown; no failure is.
    EXPECT_EQ(r.err.find("Error#"), std::string::npos) << r.err;
    EXPECT_EQ(r.code, 0);

    // Options work in either order, with = or a space. The chosen network keeps its index 1 in the
    // heading instead of being renumbered to 0.
    r = Run("--network=1 --adapter 0");
    EXPECT_EQ(r.out,
              std::string(kHeader) +
                  "# adapter 0 Ethernet 1\n"
                  "# network 1 02.5C.A7.00.00.02 ZI-Vuvu\n"
                  "02.5C.A7.01.00.20\tZI-Vuvu\tVelmorin\tCV3090\t025ca7\t0x360\tNA\tNA\tV02-09\tenabled\n");
    EXPECT_EQ(r.code, 0);

    r = Run("--adapter 1");
    EXPECT_EQ(r.out, std::string(kHeader) + kAdapter1);
}

// The same codes as cvfw program: a place that does not exist is a usage error.
TEST_F(DevicesCommandTest, MissingAdapterOrNetwork) {
    Result r = Run("--adapter 2");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no adapter 2"), std::string::npos) << r.err;

    // This adapter exists, so the header and its line are already printed when the network turns
    // out to be missing.
    r = Run("--adapter 1 --network 1");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, std::string(kHeader) + "# adapter 1 Wi-Fi\n");
    EXPECT_NE(r.err.find("no network 1"), std::string::npos) << r.err;
}

// In order: a missing value, a negative one, a non-number, trailing characters, a repeated option,
// an unknown option, a stray argument and a number beyond 32 bits. Each is refused before even the
// header is printed.
TEST_F(DevicesCommandTest, UsageErrors) {
    for (const char* args : {"--adapter", "--adapter -1", "--adapter x", "--network 1x",
                             "--adapter 0 --adapter 1", "--verbose", "0", "--adapter 99999999999"}) {
        Result r = Run(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: cvfw devices [--adapter N] [--network N] [--json]"), std::string::npos)
            << args;
    }
}

TEST_F(DevicesCommandTest, LibraryNotFound) {
    fs::remove_all(dir / "registry");
    Result r = Run("");
    EXPECT_EQ(r.code, 3) << "a setup problem, as for cvfw program";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" VAZLoadLibrary  - Error#0x00000004 : CV_E_DLL_NOT_LOADED"), std::string::npos)
        << r.err;
    // --json: a document whatever the exit code, usage errors included.
    for (const auto& [args, code] : {std::pair<const char*, int>{"--json", 3}, {"--json --adapter x", 2}}) {
        r = Run(args);
        EXPECT_EQ(r.code, code) << args;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["exitCode"], code) << args;
        EXPECT_NE(doc["problem"], "") << args;
    }
}

// Names from the library are outside input: a tab, a line break or an escape sequence in them
// must neither forge fields, rows or headers nor reach the terminal.
TEST_F(DevicesCommandTest, ControlCharactersInNamesAreEscaped) {
    cvtest::WriteFile(dir / "scenario.json", R"({
 "products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Vel\tmorin",
               "product": "CV\u001b[31m3090\n# network 9"}],
 "adapters": [{"name": "Ether\nnet\\1", "networks": [{"address": "02.5C.A7.00.00.01", "devices": [
   {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "kernel": "3.1"}]}]}]})");
    Result r = Run("");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kHeader) +
                         "# adapter 0 Ether\\nnet\\\\1\n"
                         "# network 0 02.5C.A7.00.00.01 ZA-100\n"
                         "02.5C.A7.01.00.10\tZA-100\tVel\\tmorin\tCV\\x1b[31m3090\\n# network "
                         "9\t025ca7\t0x380\t00\tV00.00\t"
                         "V03-01\tenabled\n");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line[0] != '#') {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 9) << line;
        }
    // JSON keeps the names as they are, quoted.
    r = Run("--json");
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["adapters"][0]["name"], "Ether\nnet\\1");
    EXPECT_EQ(doc["adapters"][0]["networks"][0]["devices"][0]["manufacturer"], "Vel\tmorin");
}

TEST_F(DevicesCommandTest, JsonHoldsWhatTheLinesHold) {
    Result r = Run("--json");
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["schemaVersion"], 2);
    EXPECT_EQ(doc["exitCode"], 1);
    EXPECT_NE(doc["problem"], "");
    ASSERT_EQ(doc["adapters"].size(), 2u);
    const nlohmann::json& first = doc["adapters"][0];
    EXPECT_EQ(first["name"], "Ethernet 1");
    ASSERT_EQ(first["networks"].size(), 2u);
    EXPECT_EQ(first["networks"][1]["address"], "02.5C.A7.00.00.02");
    EXPECT_EQ(first["networks"][1]["technology"], "ZI-Vuvu");
    const nlohmann::json& devices = first["networks"][0]["devices"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["device"], "02.5C.A7.01.00.10");
    // The numbers as numbers, named as cvfw info --json names them.
    EXPECT_EQ(devices[0]["build"], 18);
    EXPECT_EQ(devices[0]["firmwareId"], 28);
    EXPECT_EQ(devices[0]["fiRegister"], 899);
    EXPECT_EQ(devices[1]["build"], nullptr);
    EXPECT_EQ(devices[0]["microController"], "V01.02");
    EXPECT_EQ(devices[0]["enabled"], true);
    EXPECT_EQ(devices[1]["enabled"], false);
    EXPECT_EQ(doc["adapters"][1]["networks"][0]["devices"][0]["device"], "02.5C.A7.01.00.30");

    r = Run("--adapter 0 --network 1 --json");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)["adapters"][0]["networks"][0]["index"], 1);
}

}  // namespace
