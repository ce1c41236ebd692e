// The scenario named by VAZ_SIM_SCENARIO is loaded when the library is: checked in a child
// process of this test program, which loads the library afresh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"

namespace {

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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VAZ_SIM_SCENARIO", path.c_str(), 1);
        setenv("CV_SIM_CHILD", "1", 1);
        execl("/proc/self/exe", "test_sim", "--gtest_filter=SimEnvironment.ScenarioNamedAtLoadTime",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::remove(path.c_str());
}

}  // namespace
