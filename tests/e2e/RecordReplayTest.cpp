// A session recorded through the recording library over the simulator, then served again by the
// simulator from the trace: the same results, memories and calls; another firmware file leaves
// the recorded path at its first differing call, which the replay names.
#include <gtest/gtest.h>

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

constexpr const char* kDevice = "02.5C.A7.01.00.10";
constexpr const char* kScenario =
    R"({"products": [{"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"}],
 "adapters": [{"name": "Ethernet \"1\"\t\\ caf\u00e9", "networks": [{"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
   {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28, "fiLowBits": 3,
    "kernel": "3.1", "control": "0x1200", "eeprom": {"pages": 1024}}]}]}]})";

using Result = cvtest::CvfwResult;
using cvtest::ReadFile;
using cvtest::WriteFile;

class RecordReplay : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = cvtest::TestFolder("cvfw-record");
        WriteFile(dir / "scenario.json", kScenario);
        WriteFile(dir / "service", "running\n");
        SetValue("CorvalintaRecordTarget", VAZ_SIM_LIBRARY_PATH);
        SetValue("CorvalintaRecordTrace", (dir / "traces").string());
        // Small images: 8 pages.
        for (const char* seed : {"1", "2"})
            ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" +
                                   (dir / ("seed" + std::string(seed) + ".rbt")).string() +
                                   "' --bits 16384 --fireg 899 --seed " + seed + " >/dev/null")
                                      .c_str()),
                      0);
    }
    void TearDown() override { fs::remove_all(dir); }

    void SetValue(const std::string& name, const std::string& value) {
        cvtest::SetRegistryValue(dir, name, value);
    }

    // The shell's start of a cvfw run: the folder, the registry, the state folder, the resident
    // service stand-in and the simulator's variables of this run.
    std::string Prefix(const std::string& environment) const {
        return cvtest::ShellStart(dir, cvtest::HostEnvironment(dir)) + " " + environment;
    }
    // cvfw on virtual time through the library named by CorvalintaAPI3Path.
    Result Run(const std::string& library, const std::string& args, const std::string& environment) {
        cvtest::SetLibrary(dir, library);
        return cvtest::RunCaptured(
            dir, Prefix(environment) + " '" CVFW_VIRTUAL_TIME_PATH "' " + args + " </dev/null");
    }
    std::string Simulated(const std::string& state, const std::string& counts) const {
        return "VAZ_SIM_SCENARIO='" + (dir / "scenario.json").string() + "' VAZ_SIM_STATE='" +
               (dir / state).string() + "' VAZ_SIM_COUNTS='" + (dir / counts).string() + "'";
    }
    // What a run decided for each device, without what differs from run to run (times, the
    // file names of NvRam copies, the test's folder in the firmware file's path).
    static json Outcomes(const std::string& report) {
        json outcomes = json::array();
        const json parsed = json::parse(report);
        for (json device : parsed["devices"]) {
            for (const char* key : {"seconds", "nvramCopy", "started", "ended", "file"}) device.erase(key);
            outcomes.push_back(device);
        }
        return outcomes;
    }
    // The calls of each entry point, without the protocol errors and the replay's own account.
    json CallCounts(const std::string& counts) const {
        json calls = json::parse(ReadFile(dir / counts));
        calls.erase("protocolErrors");
        calls.erase("replay");
        return calls;
    }
    std::vector<json> Trace() const {
        std::vector<json> lines;
        for (const auto& entry : fs::directory_iterator(dir / "traces")) {
            std::istringstream in(ReadFile(entry.path()));
            for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        }
        return lines;
    }
    fs::path TraceFile() const { return fs::directory_iterator(dir / "traces")->path(); }
    // The simulator's own line for where a replay stopped, as it logged it.
    static std::string StopLine(const std::string& err) {
        const size_t at = err.find("libvaz-sim: replay stopped at call");
        if (at == std::string::npos) return "(the simulator logged no stop)";
        return err.substr(at, err.find('\n', at) - at);
    }
};

TEST_F(RecordReplay, ARecordedSessionReplaysToTheSameResults) {
    const std::string program = std::string("program seed1.rbt --device ") + kDevice + " --yes --json";
    const Result plain = Run(VAZ_SIM_LIBRARY_PATH, program, Simulated("plain", "plain.json"));
    ASSERT_EQ(plain.code, 0) << plain.err;

    const Result recorded = Run(VAZ_RECORD_LIBRARY_PATH, program, Simulated("recorded", "recorded.json"));
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    EXPECT_EQ(Outcomes(recorded.out), Outcomes(plain.out));
    EXPECT_EQ(ReadFile(dir / "recorded/02-5C-A7-01-00-10/eeprom.bin"),
              ReadFile(dir / "plain/02-5C-A7-01-00-10/eeprom.bin"));
    EXPECT_EQ(CallCounts("recorded.json"), CallCounts("plain.json"));

    // One record per library call, after the header.
    const std::vector<json> trace = Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front()["trace"], "vaz-record");
    uint64_t total = 0;
    const json calls = CallCounts("recorded.json");
    for (const auto& [name, count] : calls.items()) total += count.get<uint64_t>();
    EXPECT_EQ(trace.size() - 1, total);
    EXPECT_EQ(trace.back()["n"], total);

    const Result replayed = Run(VAZ_SIM_LIBRARY_PATH, program,
                                "VAZ_SIM_REPLAY='" + TraceFile().string() + "' VAZ_SIM_COUNTS='" +
                                    (dir / "replayed.json").string() + "'");
    EXPECT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(Outcomes(replayed.out), Outcomes(plain.out));
    EXPECT_EQ(CallCounts("replayed.json"), CallCounts("recorded.json"));
    const json replay = json::parse(ReadFile(dir / "replayed.json"));
    EXPECT_EQ(replay["protocolErrors"]["replay"], 0);
    EXPECT_EQ(replay["replay"]["unserved"], 0);
    EXPECT_TRUE(replay["replay"]["stopped"].is_null());
}

// Another image makes other writes: the replay stops at the first of them and says what the
// trace holds there.
TEST_F(RecordReplay, AnotherFileStopsAtItsFirstDifferingCall) {
    const std::string device = std::string(" --device ") + kDevice + " --yes --json";
    ASSERT_EQ(
        Run(VAZ_RECORD_LIBRARY_PATH, "program seed1.rbt" + device, Simulated("recorded", "recorded.json"))
            .code,
        0);
    const Result replayed = Run(VAZ_SIM_LIBRARY_PATH, "program seed2.rbt" + device,
                                "VAZ_SIM_REPLAY='" + TraceFile().string() + "' VAZ_SIM_COUNTS='" +
                                    (dir / "replayed.json").string() + "'");
    EXPECT_EQ(replayed.code, 1);
    const json counts = json::parse(ReadFile(dir / "replayed.json"));
    EXPECT_EQ(counts["protocolErrors"]["replay"], 1);
    const json& stopped = counts["replay"]["stopped"];
    ASSERT_TRUE(stopped.is_object()) << counts.dump();
    EXPECT_EQ(stopped["made"]["call"], "VAZWrite");
    EXPECT_EQ(stopped["recorded"]["call"], "VAZWrite");
    EXPECT_EQ(stopped["made"]["args"]["address"], stopped["recorded"]["args"]["address"]);
    EXPECT_NE(stopped["made"]["args"]["value"], stopped["recorded"]["args"]["value"]);
    // The first differing call, not a later one: every call before it was served.
    EXPECT_EQ(counts["replay"]["served"].get<uint64_t>() + 1, stopped["position"].get<uint64_t>());
    EXPECT_NE(replayed.err.find("libvaz-sim: replay stopped at call " + stopped["position"].dump()),
              std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find("CV_E_COMMAND_NOT_AVAILABLE"), std::string::npos) << replayed.err;
}

// A trace whose 100th write differs from what the program writes there: the replay serves every
// call before it and stops exactly there, naming that record.
TEST_F(RecordReplay, TheStopIsAtTheCallThatDiffers) {
    const std::string program = std::string("program seed1.rbt --device ") + kDevice + " --yes --json";
    ASSERT_EQ(Run(VAZ_RECORD_LIBRARY_PATH, program, Simulated("recorded", "recorded.json")).code, 0);
    std::vector<json> trace = Trace();
    size_t writes = 0, line = 0;
    for (size_t i = 0; i < trace.size() && line == 0; ++i)
        if (trace[i].value("call", "") == "VAZWrite" && ++writes == 100) line = i;
    ASSERT_NE(line, 0u);
    trace[line]["args"]["value"] = trace[line]["args"]["value"].get<uint32_t>() ^ 1;
    std::string text;
    for (const json& record : trace) text += record.dump() + "\n";
    WriteFile(dir / "changed.jsonl", text);

    const Result replayed = Run(VAZ_SIM_LIBRARY_PATH, program,
                                "VAZ_SIM_REPLAY='" + (dir / "changed.jsonl").string() + "' VAZ_SIM_COUNTS='" +
                                    (dir / "replayed.json").string() + "'");
    EXPECT_EQ(replayed.code, 1);
    const json stopped = json::parse(ReadFile(dir / "replayed.json"))["replay"]["stopped"];
    EXPECT_EQ(stopped["position"], trace[line]["n"]);
    EXPECT_EQ(stopped["recorded"]["line"], line + 1);
    EXPECT_EQ(stopped["recorded"]["args"], trace[line]["args"]);
}

// The good engine's session, recorded once into the folder CV_GOLDEN_TRACE_DIR names (by
// scripts/broken-engines, on the good build), is the path every later build must keep to: an
// engine that makes a call more, one fewer or another one stops the replay at the first call where
// it leaves that path, and the failure names that call as the simulator does.
TEST_F(RecordReplay, AnEngineKeepsToTheGoodEnginesTrace) {
    const char* folder = std::getenv("CV_GOLDEN_TRACE_DIR");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "CV_GOLDEN_TRACE_DIR is not set: there is no good engine's trace to replay "
                        "(scripts/broken-engines records one and sets it)";
    const fs::path golden(folder);
    const fs::path trace = golden / "session.jsonl";
    const fs::path results = golden / "results.json";
    const std::string program = std::string("program seed1.rbt --device ") + kDevice + " --yes --json";
    if (!fs::exists(trace)) {
        const Result recorded = Run(VAZ_RECORD_LIBRARY_PATH, program, Simulated("recorded", "recorded.json"));
        ASSERT_EQ(recorded.code, 0) << recorded.err;
        fs::create_directories(golden);
        WriteFile(results,
                  json{{"outcomes", Outcomes(recorded.out)}, {"calls", CallCounts("recorded.json")}}.dump());
        // The trace comes last and whole: once it is there, the folder is a golden one.
        fs::copy_file(TraceFile(), golden / "session.jsonl.part", fs::copy_options::overwrite_existing);
        fs::rename(golden / "session.jsonl.part", trace);
        return;
    }
    ASSERT_TRUE(fs::exists(results)) << results << " is missing beside the trace";
    const json expected = json::parse(ReadFile(results));

    const Result replayed = Run(
        VAZ_SIM_LIBRARY_PATH, program,
        "VAZ_SIM_REPLAY='" + trace.string() + "' VAZ_SIM_COUNTS='" + (dir / "replayed.json").string() + "'");
    const json counts = json::parse(ReadFile(dir / "replayed.json"));
    const json& stopped = counts["replay"]["stopped"];
    ASSERT_TRUE(stopped.is_null()) << "the engine left the good engine's calls: " << StopLine(replayed.err)
                                   << "\nVAZ_SIM_COUNTS: " << counts["replay"].dump();
    EXPECT_EQ(counts["replay"]["unserved"], 0) << "the engine made fewer calls than the good one";
    EXPECT_EQ(counts["protocolErrors"]["replay"], 0);
    EXPECT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(Outcomes(replayed.out), expected["outcomes"]);
    EXPECT_EQ(CallCounts("replayed.json"), expected["calls"]);
}

// Names with quotes, control characters and accents come back as they were recorded.
TEST_F(RecordReplay, AListingReplaysAsRecorded) {
    const Result recorded = Run(VAZ_RECORD_LIBRARY_PATH, "devices --json", Simulated("state", "counts.json"));
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    EXPECT_NE(recorded.out.find("Ethernet \\\"1\\\"\\t\\\\ caf\xc3\xa9"), std::string::npos) << recorded.out;
    const Result replayed =
        Run(VAZ_SIM_LIBRARY_PATH, "devices --json", "VAZ_SIM_REPLAY='" + TraceFile().string() + "'");
    EXPECT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out);
}

TEST_F(RecordReplay, TheRecorderRefusesItselfAsItsTarget) {
    SetValue("CorvalintaRecordTarget", VAZ_RECORD_LIBRARY_PATH);
    const Result r = Run(VAZ_RECORD_LIBRARY_PATH, "devices", Simulated("state", "counts.json"));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("it names the recorder itself"), std::string::npos) << r.err;
}

// A process killed while it records leaves whole lines only, each a record the replay can read.
TEST_F(RecordReplay, AKilledRunLeavesWholeRecords) {
    ASSERT_EQ(std::system(("'" CVFW_PATH "' sample rbt '" + (dir / "big.rbt").string() +
                           "' --bits 524288 --fireg 899 >/dev/null")
                              .c_str()),
              0);
    const std::string program = std::string("program big.rbt --device ") + kDevice + " --yes";
    // Killed a little after it started, in the middle of its writes.
    SetValue("CorvalintaAPI3Path", VAZ_RECORD_LIBRARY_PATH);
    const std::string command = Prefix(Simulated("state", "counts.json")) + " '" CVFW_VIRTUAL_TIME_PATH "' " +
                                program +
                                " </dev/null >/dev/null 2>&1 & sleep 0.1; kill -KILL $! 2>/dev/null; wait";
    EXPECT_NE(std::system(command.c_str()), -1);
    const std::string text = ReadFile(TraceFile());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GT(Trace().size(), 2u);  // every line parses
}

// Past its bound the trace takes a note and stops; the run goes on, and every line is whole.
TEST_F(RecordReplay, ATraceAtItsBoundEndsWithANote) {
    SetValue("CorvalintaRecordLimit", "2000");
    const Result plain = Run(VAZ_SIM_LIBRARY_PATH, "devices", Simulated("state", "counts.json"));
    const Result recorded = Run(VAZ_RECORD_LIBRARY_PATH, "devices", Simulated("state", "counts.json"));
    EXPECT_EQ(recorded.code, plain.code);
    EXPECT_EQ(recorded.out, plain.out);
    const std::vector<json> trace = Trace();  // parses every line
    ASSERT_GE(trace.size(), 3u);
    EXPECT_TRUE(trace.back().contains("note")) << trace.back().dump();
    EXPECT_LE(fs::file_size(TraceFile()), 2000u);
}

// A trace that is not one is refused before any call is served, with the reason.
TEST_F(RecordReplay, AnUnreadableTraceFailsTheLibrarysStart) {
    WriteFile(dir / "bad.jsonl", "{\"trace\":\"vaz-record\",\"version\":1}\nnot json\n");
    const Result r =
        Run(VAZ_SIM_LIBRARY_PATH, "devices", "VAZ_SIM_REPLAY='" + (dir / "bad.jsonl").string() + "'");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("line 2 is not a JSON object"), std::string::npos) << r.err;
}

// A trace is outside input: answers longer than the caller's buffers are cut to them.
TEST_F(RecordReplay, ATraceNeverWritesPastTheCallersBuffers) {
    const std::string name(2000, 'x');
    json adapters = json::array();
    for (int i = 0; i < 9; ++i) adapters.push_back({{"name", name}, {"adapterId", 1}});
    const std::vector<json> lines = {
        {{"trace", "vaz-record"}, {"version", 1}},
        {{"call", "VAZInitialize"}, {"args", {{"reserved", "0000000000000000"}}}, {"result", 0}},
        {{"call", "VAZGetVersion"},
         {"args", json::object()},
         {"result", 0},
         {"out", {{"version", "0300000000ff"}}}},
        {{"call", "VAZEnumAdapters"},
         {"args", {{"count", 5}}},
         {"result", 0},
         {"out", {{"count", 9}, {"adapters", adapters}}}},
        {{"call", "VAZOpenAdapter"}, {"args", {{"adapterId", 1}}}, {"result", 0}, {"out", {{"adapter", 7}}}},
        {{"call", "VAZEnumNetworksEx"},
         {"args", {{"adapter", 7}, {"count", 256}, {"flags", 0}}},
         {"result", 0},
         {"out", {{"count", 300}, {"records", std::string(300 * 48, 'f')}}}},
    };
    std::string trace;
    for (const json& line : lines) trace += line.dump() + "\n";
    WriteFile(dir / "hostile.jsonl", trace);
    const Result r = Run(VAZ_SIM_LIBRARY_PATH, "devices --json",
                         "VAZ_SIM_REPLAY='" + (dir / "hostile.jsonl").string() + "' VAZ_SIM_COUNTS='" +
                             (dir / "counts.json").string() + "'");
    // The program's own checks decide; the process ends normally, without an overrun.
    EXPECT_TRUE(r.code == 1 || r.code == 2 || r.code == 3) << r.code << r.err;
    EXPECT_NE(r.err.find("replay stopped at call 6"), std::string::npos) << r.err;
}

}  // namespace
