// cvfw probe against simulated networks that behave in known ways: it must report what each
// scenario sets, make no write, and give a scenario fragment the simulator takes. The latency
// cases measure real time: the simulator sleeps 0.5 ms per call, about 0.35 s a case.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "CvfwProcess.h"
#include "vaz_sim_control.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Registers that hold different values, so that moved answers show.
json Scenario(const json& extra = json::object()) {
    json scenario = json::parse(R"({"adapters": [{"name": "Ethernet 1", "networks": [
      {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
        {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
         "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102"},
        {"address": "02.5C.A7.01.00.11", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
         "kernel": "3.1", "control": "0x1300", "lpcVersion": "0x0103"}]}]}]})");
    if (extra.is_object()) scenario.update(extra);
    return scenario;
}

using Result = cvtest::CvfwResult;

class Probe : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-probe");
        cvtest::SetLibrary(dir, VAZ_SIM_LIBRARY_PATH);
    }
    void TearDown() override { fs::remove_all(dir); }

    Result Run(const json& scenario, const std::string& args) {
        cvtest::WriteFile(dir / "scenario.json", scenario.dump());
        cvtest::CvfwEnvironment environment = cvtest::LibraryEnvironment(dir);
        environment.push_back({"VAZ_SIM_COUNTS", (dir / "counts.json").string()});
        return cvtest::RunCaptured(dir, cvtest::ShellStart(dir, environment, cvtest::LeakCheck::kOn) +
                                            " '" CVFW_PATH "' probe " + args + " </dev/null");
    }
    json Probed(const json& extra, const std::string& args = "") {
        const Result r = Run(Scenario(extra), "--json " + args);
        EXPECT_EQ(r.code, 0) << r.err;
        const json counts = json::parse(cvtest::ReadFile(dir / "counts.json"));
        EXPECT_FALSE(counts.contains("VAZWrite")) << "the probe only reads";
        return json::parse(r.out);
    }
};

// What a medium carrying one call at a time looks like from two connections to one network, and
// from two networks of the adapter, and what one that carries them side by side looks like.
TEST_F(Probe, SerialisationAndLatency) {
    struct Case {
        const char* serialise;
        bool overlap, overlapAcross;
    };
    for (const Case& c :
         {Case{"adapter", false, false}, Case{"network", false, true}, Case{"none", true, true}}) {
        SCOPED_TRACE(c.serialise);
        json scenario = Scenario({{"latencyUs", 500}, {"serialise", c.serialise}});
        scenario["adapters"][0]["networks"].push_back(json::parse(R"({"address": "02.5C.A7.00.00.02",
            "technology": 1, "devices": [{"address": "02.5C.A7.01.00.20", "control": "0x1400"}]})"));
        const Result r = Run(scenario, "--json");
        ASSERT_EQ(r.code, 0) << r.err;
        const json probe = json::parse(r.out);
        // The simulator sleeps 500 us; the sleep's own overshoot is all that may come on top.
        EXPECT_GE(probe["latencyUs"]["median"], 500);
        EXPECT_LE(probe["latencyUs"]["median"], 800);
        EXPECT_LE(probe["latencyUs"]["min"], probe["latencyUs"]["median"]);
        EXPECT_GE(probe["latencyUs"]["p99"], probe["latencyUs"]["median"]);
        EXPECT_EQ(probe["overlap"], c.overlap);
        EXPECT_EQ(probe["overlapAcrossNetworks"], c.overlapAcross);
        EXPECT_EQ(probe["scenario"]["serialise"], c.serialise);
        EXPECT_EQ(probe["scenario"]["latencyUs"], probe["latencyUs"]["median"]);
    }
}

// Batches beyond what the library takes are refused; answers are compared with single reads.
TEST_F(Probe, MultiReadLimits) {
    struct Case {
        json multiRead;
        unsigned maxRecords;
        const char* order;
        bool inOrder = true;
    };
    const Case cases[] = {
        {json::object(), 256, "inOrder"},
        {{{"maxRecords", 16}}, 16, "inOrder"},
        {{{"maxRecords", 100}}, 64, "inOrder"},
        {{{"order", "pairsOnly"}}, 2, "pairsOnly"},
        {{{"order", "reversed"}}, 256, "reversed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multiRead.dump());
        const json probe = Probed({{"multiRead", c.multiRead}});
        EXPECT_EQ(probe["multiRead"]["maxRecords"], c.maxRecords);
        EXPECT_EQ(probe["multiRead"]["inOrder"], c.inOrder);
        EXPECT_EQ(probe["multiRead"]["equal"], true);
        EXPECT_EQ(probe["scenario"]["multiRead"]["maxRecords"], c.maxRecords);
        EXPECT_EQ(probe["scenario"]["multiRead"]["order"], c.order);
        // The fragment is what the simulator takes (the pace goes on the adapter).
        json fragment = probe["scenario"];
        const json pace = fragment["callsPerSecond"];
        fragment.erase("callsPerSecond");
        json scenario = Scenario(fragment);
        scenario["adapters"][0]["callsPerSecond"] = pace;
        EXPECT_EQ(VazSimLoadScenarioText(scenario.dump().c_str()), 0) << VazSimLastError();
    }
    EXPECT_EQ(VazSimLoadScenarioText("{}"), 0);
}

TEST_F(Probe, PlaceAndLines) {
    json probe = Probed(json::object(), "--network 02.5C.A7.00.00.01 --device 02:5c:a7:01:00:11");
    EXPECT_EQ(probe["device"], "02.5C.A7.01.00.11");
    EXPECT_EQ(probe["libraryVersion"], "3.0.a");
    EXPECT_EQ(probe["register"], "0xC0");
    EXPECT_TRUE(probe["overlapAcrossNetworks"].is_null()) << "one network: not measured";

    Result r = Run(Scenario({{"version", {{"major", 2}, {"minor", 7}, {"revision", 1}}}}), "");
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* line :
         {"library       2.7.b\n", "device        02.5C.A7.01.00.10 on network 02.5C.A7.00.00.01\n",
          "multi-read    up to 256 records, each answer in its own record, values equal to "
          "single reads\n",
          "scenario      {\"latencyUs\":"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    struct Case {
        const char* args;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"--network 3", 2, "cvfw probe: the adapter has no network 3 (it has 1)"},
                          Case{"--adapter 1", 2, "cvfw probe: there is no adapter 1 (there are 1)"},
                          Case{"--device 02.5C.A7.01.00.99", 2, "02.5C.A7.01.00.99 is not on network"},
                          Case{"--device 02.5C", 2, "--device: needs a device address"}}) {
        r = Run(Scenario(), c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
