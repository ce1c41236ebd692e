// How the simulated library itself behaves: its multi-read rules, the media its calls share, and
// the scenario text it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_network.h"

namespace {

constexpr MacAddress kNetworkA = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
constexpr MacAddress kNetworkB = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x02}};
constexpr MacAddress kDeviceA1 = {{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10}};
constexpr MacAddress kDeviceA2 = {{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x11}};
constexpr MacAddress kDeviceB = {{0x02, 0x5C, 0xA7, 0x01, 0x00, 0x20}};
constexpr uint32_t kCommand = 0x36;  // EEPROM command/status; data, address high, low follow

// Two adapters: A with one network of two EEPROM devices, B with one network of one device.
std::string Scenario(const std::string& top, const std::string& adapterA = "",
                     const std::string& networkA = "") {
    return "{" + top + (top.empty() ? "" : ",") + R"("adapters": [
      {"id": 1)" +
           adapterA + R"(, "networks": [{"address": "02.5C.A7.00.00.01")" + networkA + R"(, "devices": [
        {"address": "02.5C.A7.01.00.10", "eeprom": {"pages": 1024}},
        {"address": "02.5C.A7.01.00.11", "eeprom": {"pages": 1024}}]}]},
      {"id": 2, "networks": [{"address": "02.5C.A7.00.00.02", "devices": [
        {"address": "02.5C.A7.01.00.20", "eeprom": {"pages": 1024}}]}]}]})";
}

class SimLibraryRules : public ::testing::Test {
protected:
    void Load(const std::string& text) {
        ASSERT_EQ(VazSimLoadScenarioText(text.c_str()), 0) << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kNetworkA, 0, &a1), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kNetworkA, 0, &a2), VAZ_OK);
        ASSERT_EQ(VAZOpenAdapter(2, &adapter), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kNetworkB, 0, &b), VAZ_OK);
    }
    void TearDown() override {
        VazSimSetLatencyUs(0);
        VazSimSetCountedLatencyUs(0);
        VazSimResetNetworkTime();
        while (VazSimInitializeCount() > 0) VAZUninitialize();
    }
    VAZRESULT MultiRead(std::vector<uint16_t> addresses, std::vector<uint16_t>* words = nullptr) {
        std::vector<uint8_t> records(addresses.size() * VAZ_MULTIREAD_RECORD_SIZE, 0);
        for (size_t i = 0; i < addresses.size(); ++i)
            std::memcpy(&records[i * VAZ_MULTIREAD_RECORD_SIZE], &addresses[i], 2);
        uint32_t count = static_cast<uint32_t>(addresses.size());
        const VAZRESULT result =
            VAZMultiRead(a1, &kDeviceA1, 2, 0, &count, records.data(), VAZ_MULTIREAD_RECORD_SIZE, 0);
        if (words != nullptr) {
            words->assign(addresses.size(), 0);
            for (size_t i = 0; i < addresses.size(); ++i)
                std::memcpy(&(*words)[i], &records[i * VAZ_MULTIREAD_RECORD_SIZE + 2], 2);
        }
        return result;
    }

    uint32_t a1 = 0, a2 = 0, b = 0;
};

TEST_F(SimLibraryRules, MultiReadTakesAtMostItsRecordsAndPairsOnlyTakesTwo) {
    struct Case {
        const char* rule;
        size_t taken, refused;
    };
    for (const Case& c : {Case{R"("multiRead": {"maxRecords": 16})", 16, 17},
                          Case{R"("multiRead": {"order": "pairsOnly"})", 2, 3}, Case{"", 256, 257}}) {
        SCOPED_TRACE(c.rule);
        Load(Scenario(c.rule));
        EXPECT_EQ(MultiRead(std::vector<uint16_t>(c.taken, 0x50)), VAZ_OK);
        EXPECT_EQ(MultiRead(std::vector<uint16_t>(c.refused, 0x50)), VAZ_E_INVALID_ARG);
        EXPECT_EQ(VazSimProtocolErrors(kDeviceA1.bytes), 0u);
    }
}

TEST_F(SimLibraryRules, ReversedMultiReadAnswersTheLastRecordFirst) {
    Load(Scenario(R"("multiRead": {"order": "reversed"})"));
    const uint8_t words[6] = {1, 0, 2, 0, 3, 0};
    ASSERT_EQ(VazSimWriteMemory(kDeviceA1.bytes, "eeprom", 0, words, sizeof words), 0);
    // A sequential read from byte 0: the status read after the read command shows BUSY once.
    for (auto [reg, value] :
         {std::pair{kCommand, 4u}, {kCommand + 2, 0xAE00u}, {kCommand + 3, 0u}, {kCommand, 6u}})
        ASSERT_EQ(VAZWrite(a1, &kDeviceA1, 0, 2, 0, reg, value, 0), VAZ_OK);
    std::vector<uint16_t> answers;
    ASSERT_EQ(MultiRead({kCommand}, &answers), VAZ_OK);
    ASSERT_EQ(MultiRead({kCommand + 1, kCommand + 1, kCommand + 1}, &answers), VAZ_OK);
    EXPECT_EQ(answers, (std::vector<uint16_t>{3, 2, 1}));
}

TEST_F(SimLibraryRules, BadRulesAndTextAfterTheJsonAreRefused) {
    for (const char* top : {R"("multiRead": {"order": "sideways"})", R"("multiRead": {"maxRecords": 0})",
                            R"("multiRead": {"maxRecords": 257})", R"("multiRead": {"max": 2})",
                            R"("serialise": "bus")", R"("serialise": 1)"}) {
        EXPECT_NE(VazSimLoadScenarioText(Scenario(top).c_str()), 0) << top;
    }
    EXPECT_NE(
        VazSimLoadScenarioText(Scenario(R"("serialise": "adapter")", R"(, "callsPerSecond": -1)").c_str()),
        0);
    EXPECT_NE(VazSimLoadScenarioText(R"({"adapters": []} x)"), 0);

    const std::string file = ::testing::TempDir() + "/sim-nul-scenario.json";
    for (const std::string& text :
         {std::string("{\"adapters\": []}\0garbage", 24), std::string("{\"adapters\": []}\0", 17)}) {
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_NE(VazSimLoadScenarioFile(file.c_str()), 0);
        EXPECT_NE(std::string(VazSimLastError()).find("NUL byte at offset 16"), std::string::npos)
            << VazSimLastError();
    }
    std::ofstream(file, std::ios::binary) << "{\"adapters\": []} \r\n\t ";
    EXPECT_EQ(VazSimLoadScenarioFile(file.c_str()), 0) << VazSimLastError();
    std::remove(file.c_str());
}

// Simulated time of calls from three threads at once: two on devices of adapter A, one on B,
// each making `calls` reads of 200 us counted latency.
uint64_t ThreeThreadsUs(uint32_t a1, uint32_t a2, uint32_t b, int calls) {
    VazSimSetCountedLatencyUs(200);
    VazSimResetNetworkTime();
    auto reads = [calls](uint32_t connection, const MacAddress* device) {
        for (int i = 0; i < calls; ++i) {
            uint32_t value = 0;
            VAZRead(connection, device, 2, 0, 0x50, &value, 0, 0);
        }
    };
    std::thread one(reads, a1, &kDeviceA1), two(reads, a2, &kDeviceA2), three(reads, b, &kDeviceB);
    one.join();
    two.join();
    three.join();
    return VazSimNetworkTimeUs();
}

TEST_F(SimLibraryRules, SerialisedMediaHoldOneCallAtATime) {
    constexpr int kCalls = 200;
    constexpr uint64_t kOne = kCalls * 200;  // one thread's calls end to end
    struct Case {
        const char* name;
        std::string scenario;
        uint64_t expected;
    };
    const Case cases[] = {
        {"none", Scenario(R"("serialise": "none")"), kOne},
        {"adapter", Scenario(R"("serialise": "adapter")"), 2 * kOne},
        {"network", Scenario(R"("serialise": "network")"), 2 * kOne},
        // A pace of 1000 calls a second on adapter A: 1 ms per call, shared by its two threads.
        {"paced adapter", Scenario("", R"(, "callsPerSecond": 1000)"), 2 * kCalls * 1000},
        // A serialised adapter paced slower than its latency holds each call for the pace.
        {"paced network", Scenario(R"("serialise": "network")", "", R"(, "callsPerSecond": 2500)"),
         2 * kCalls * 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.scenario);
        const uint64_t us = ThreeThreadsUs(a1, a2, b, kCalls);
        EXPECT_GE(us, c.expected * 98 / 100);
        EXPECT_LE(us, c.expected * 102 / 100);
        TearDown();
    }
}

// Slept latency: a serialised adapter's calls follow one another. A lower bound only, which a
// loaded machine can only exceed: calls that overlapped would take half of it.
TEST_F(SimLibraryRules, SerialisedAdapterInRealTimeTakesEveryCallsLatencyInTurn) {
    Load(Scenario(R"("serialise": "adapter", "latencyUs": 200)"));
    const auto start = std::chrono::steady_clock::now();
    auto reads = [](uint32_t connection, const MacAddress* device) {
        for (int i = 0; i < 10; ++i) {
            uint32_t value = 0;
            VAZRead(connection, device, 2, 0, 0x50, &value, 0, 0);
        }
    };
    std::thread one(reads, a1, &kDeviceA1), two(reads, a2, &kDeviceA2);
    one.join();
    two.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(20 * 200));
}

}  // namespace
