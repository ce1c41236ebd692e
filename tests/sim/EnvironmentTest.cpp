// The scenario named by VAZ_SIM_SCENARIO is loaded when the library is, and VAZ_SIM_COUNTS is
// written when the process ends: checked in child processes of this test program, which load
// the library afresh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"

namespace {

// Runs this test program's test `name` in a child with the environment given.
void RunChild(const char* name, const std::vector<std::pair<std::string, std::string>>& environment) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
        setenv("CV_SIM_CHILD", "1", 1);
        const std::string filter = std::string("--gtest_filter=") + name;
        execl("/proc/self/exe", "test_sim", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SimEnvironment, ScenarioNamedAtLoadTime) {
    if (std::getenv("CV_SIM_CHILD") != nullptr) {
        // In the child: the world came from the file before any test code ran.
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint8_t version[4] = {};
        ASSERT_EQ(VAZGetVersion(version), VAZ_OK);
        EXPECT_EQ(version[0], 2);
        EXPECT_EQ(version[1], 9);
        AdapterEntry adapters[5];
        uint32_t count = 5;
        ASSERT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
        EXPECT_EQ(count, 1u);
        return;
    }
    const std::string path = ::testing::TempDir() + "vaz_sim_environment.json";
    std::ofstream(path) << R"({"version": {"major": 2, "minor": 9}, "adapters": [{"name": "from file"}]})";
    RunChild("SimEnvironment.ScenarioNamedAtLoadTime", {{"VAZ_SIM_SCENARIO", path}});
    std::remove(path.c_str());
}

TEST(SimEnvironment, CountsFileHoldsCallsAndEachDevicesProtocolErrors) {
    if (std::getenv("CV_SIM_CHILD") != nullptr) {
        // An unknown control word to the flash bridge of the first device: one error.
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0, connection = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network{{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
        const MacAddress device{{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x70}};
        ASSERT_EQ(VAZWrite(connection, &device, 0, 2, 0, 0x37, 0xE007, 0), VAZ_OK);
        return;
    }
    const std::string scenario = ::testing::TempDir() + "vaz_sim_counts.json";
    const std::string counts = ::testing::TempDir() + "vaz_sim_counts.out";
    std::ofstream(scenario) << R"({"adapters": [{"name": "a", "networks": [{"address": "02.5C.A7.00.00.01",
        "devices": [{"address": "02.5C.A7.01.00.70", "flash": {}}, {"address": "02.5C.A7.01.00.71"}]}]}]})";
    RunChild("SimEnvironment.CountsFileHoldsCallsAndEachDevicesProtocolErrors",
             {{"VAZ_SIM_SCENARIO", scenario}, {"VAZ_SIM_COUNTS", counts}});
    std::ifstream in(counts);
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text.str();
    EXPECT_EQ(json.value("VAZWrite", 0), 1);
    EXPECT_EQ(json["protocolErrors"],
              nlohmann::json::parse(R"({"02.5C.A7.01.00.70": 1, "02.5C.A7.01.00.71": 0})"));
    std::remove(scenario.c_str());
    std::remove(counts.c_str());
}

}  // namespace
