// The scheduler over a recording host: the same run one device at a time and four at once gives
// the same device results, boxes and transcript entries, except where running at once changes
// them (status texts interleave; after a failed call the devices already handed out finish).
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "TestSupport.h"
#include "device/DeviceApi.h"
#include "device/Discovery.h"
#include "device/InterfaceRegisters.h"
#include "engines/SampleFile.h"
#include "engines/SimUpdater.h"
#include "firmware/FirmwareReader.h"
#include "update/Identification.h"
#include "update/RunScheduler.h"
#include "update/Transcript.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

// Records what a run showed, by device; answers every question with OK. The run itself tells
// the transcript, so the host forwards nothing.
class RecordingHost final : public IRunHost {
public:
    int MessageBox(const RunTarget* device, const std::string& text, unsigned /*type*/) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes.insert({device ? platform::MacText(device->Address.bytes) : "", text});
        return platform::IDOK;
    }
    void SetStatusText(const RunTarget*, const std::string&) override {}
    void StartProgress(const RunTarget&) override {}
    void UpdateProgress(const RunTarget& device, int percent) override {
        if (onProgress) onProgress(device, percent);
    }
    void EndProgress(const RunTarget&) override {}
    platform::IClock& Clock() override { return clock; }
    int64_t CounterFrequency() const override { return 0; }
    void OnDeviceEnd(const DeviceOutcome& outcome) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended.push_back(platform::MacText(outcome.Target.Address.bytes));
        }
        if (onEnd) onEnd(outcome);
    }

    platform::VirtualClock clock;
    std::set<std::pair<std::string, std::string>> boxes;  // (device, text); the run's own: ""
    std::vector<std::string> ended;
    // The hooks are read without a lock, so they have to be set before the run starts.
    std::function<void(const RunTarget&, int)> onProgress;
    std::function<void(const DeviceOutcome&)> onEnd;

private:
    std::mutex mutex_;
};

// Five CV3090 devices on one network, the library brought up and the devices listed.
class RunSchedulerTest : public ::testing::Test {
public:
    // Lists the devices without touching the library, so that a test can change them before
    // BringUp. Some tests call it again between rounds, hence the clear.
    void SetUp() override {
        devices_.clear();
        for (int i = 0; i < 5; ++i) devices_.push_back(Device(i));
    }
    static SimDevice Device(int i) {
        SimDevice d;
        // The last byte counts up from 0x10: device 0 ends in 10, device 4 in 14 and device 15 in
        // 1F.
        d.address = platform::Format("02.5C.A7.01.00.%02X", 0x10 + i);
        return d;
    }
    // Follows the library's order: load, initialise, open the adapter, list its networks, connect.
    // The library path has to be in the registry before the load.
    void BringUp() {
        cvtest::LoadScenario(cvtest::ScenarioJson(devices_));
        registry_.Set(cvtest::DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        api_ = std::make_unique<CDeviceApi>(registry_, loader_);
        ASSERT_EQ(api_->LoadDeviceApi(true), 0u);
        uint8_t reserved[8] = {};
        ASSERT_EQ(api_->VAZInitialize(reserved), VAZ_OK);
        const AdapterListing adapters = ListAdapters(*api_);
        ASSERT_EQ(api_->VAZOpenAdapter(adapters.Entries[0].adapterId, &network_.Adapter), VAZ_OK);
        const NetworkListing networks = ListNetworks(*api_, network_.Adapter);
        ASSERT_FALSE(networks.Networks.empty());
        network_.Api = api_.get();
        network_.Address = networks.Networks[0].Address;
        ASSERT_EQ(api_->VAZCreateConnection(network_.Adapter, &network_.Address, 0, &network_.Connection),
                  VAZ_OK);
        firmware::SampleRbtOptions options;
        options.bitCount[0] = 40000;  // a few pages
        image_ = std::make_unique<FirmwareImage>();
        ASSERT_TRUE(firmware::LoadFirmwareFile(folder_.Write("cv3090.rbt", firmware::MakeSampleRbt(options)),
                                               *image_));
    }
    // Releases in the reverse order of BringUp and drops injected faults, so that none reaches the
    // next round. Tests that loop call it themselves and the framework calls it once more; the
    // null check makes that last call do nothing.
    void TearDown() override {
        if (!api_) return;
        api_->VAZCloseConnection(network_.Connection);
        api_->VAZCloseAdapter(network_.Adapter);
        api_->VAZUninitialize();
        api_.reset();
        VazSimClearFaults();
    }

    // The targets as a listing identifies them.
    std::vector<RunTarget> Targets() {
        // Errors met while listing are dropped here, as the tests look at what the run itself
        // reports.
        struct Sink : IErrorSink {
            void ReportError(uint32_t, const std::string&) override {}
        } sink;
        std::vector<RunTarget> targets;
        for (size_t i = 0; i < devices_.size(); ++i) {
            RunTarget t;
            t.Address = MacOf(devices_[i]);
            CDeviceLink link(*api_, network_.Connection, t.Address, sink);
            // Uses the library, so a fault must be injected after the targets are made, or this
            // call could use it up.
            const DeviceIdentification found = IdentifyDevice(link, 0, false, {});
            t.Identity = found.Identity;
            t.Registers = found.Registers;
            t.Row = static_cast<int>(i);
            targets.push_back(t);
        }
        return targets;
    }
    static MacAddress MacOf(const SimDevice& d) {
        MacAddress mac{};
        const Mac parsed(d.address);
        std::copy(parsed.bytes, parsed.bytes + 6, mac.bytes);
        return mac;
    }

    struct Ran {
        RunResult result;
        std::set<std::pair<std::string, std::string>> boxes;
        std::map<std::string, std::vector<std::string>> transcript;  // by device
        std::vector<std::string> ended;
    };
    Ran RunWith(bool verifyOnly, uint32_t parallel, const std::vector<RunTarget>& targets,
                const std::atomic<bool>* stop = nullptr,
                std::function<void(RecordingHost&)> hooks = nullptr) {
        const std::string log = folder_.Path("run-" + std::to_string(runs_++) + ".jsonl");
        Ran ran;
        {
            CTranscript transcript(host_clock_, "test");
            std::string error;
            EXPECT_TRUE(transcript.Open(log, &error)) << error;
            RecordingHost host;
            if (hooks) hooks(host);
            RunRequest request;
            request.Targets = targets;
            request.Image = image_.get();
            request.ImageLoaded = true;
            request.VerifyOnly = verifyOnly;
            request.Parallel = parallel;
            request.Administrator = true;
            request.Network = network_;
            request.Observer = &transcript;
            request.Stop = stop;
            request.KeepNvRamCopy = [](const DeviceSession& session, uint32_t, std::string* where) {
                *where = "kept/" + platform::MacText(session.Address.bytes);
                return true;
            };
            ran.result = RunScheduler(request, host).Run();
            ran.boxes = host.boxes;
            ran.ended = host.ended;
        }
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json event = nlohmann::json::parse(line);
            if (!event.contains("device")) continue;
            const std::string device = event["device"];
            std::string entry = event["event"].get<std::string>() + ": ";
            if (event.contains("text")) {
                std::string text = event["text"];
                if (text.rfind(device + " - ", 0) == 0) text = text.substr(device.size() + 3);
                // The durations in the texts: the devices at once share one clock.
                entry += std::regex_replace(text, std::regex("[0-9]+ ?ms|[0-9]+ s "), "#");
            }
            if (event.contains("result"))
                entry += event["result"].get<std::string>() + " " + event["compatible"].get<std::string>();
            ran.transcript[device].push_back(entry);
        }
        return ran;
    }

    static std::vector<DeviceResult> Results(const RunResult& r) {
        std::vector<DeviceResult> results;
        for (const DeviceOutcome& o : r.Devices) results.push_back(o.Result);
        return results;
    }

    std::vector<SimDevice> devices_;
    platform::VirtualClock host_clock_;
    // The registry and the loader are handed to api_, so they are declared before it and destroyed
    // after it.
    platform::FakeRegistry registry_;
    platform::SystemLibraryLoader loader_;
    std::unique_ptr<CDeviceApi> api_;
    RunNetwork network_;
    std::unique_ptr<FirmwareImage> image_;
    cvtest::SampleFolder folder_;
    int runs_ = 0;
};

constexpr DeviceResult G = DeviceResult::Green;
constexpr DeviceResult R = DeviceResult::Red;
constexpr DeviceResult NC = DeviceResult::NotCompatible;

TEST_F(RunSchedulerTest, OneAtATimeAndFourAtOnceAgree) {
    // One scenario run twice, at N = 1 and N = 4. The serial list holds the results at N = 1;
    // those at N = 4 are derived from it through finishAtFour.
    struct Case {
        const char* name;
        bool verifyOnly;
        std::function<void(RunSchedulerTest&)> arrange;  // after the listing, before the run
        std::vector<DeviceResult> serial;
        // Handed out at once with the failing device at N = 4: they finish where, one after the
        // other, they would come after the failure and stay unwritten.
        std::set<size_t> finishAtFour;
        // Index of the device whose call fails, or -1 when the case has no failing call and
        // nothing needs to wait.
        int failing = -1;
    };
    // Builds an arrange step that makes the nth matching call for one device fail. The -1 means
    // any register. The arguments are captured by value because the step runs long after this call
    // has returned.
    auto fault = [](const char* call, int device, uint32_t nth) {
        return [=](RunSchedulerTest& t) {
            ASSERT_GE(VazSimInjectFault(call, Mac(t.devices_[device].address).bytes, -1, nth, 0x80000017), 0);
        };
    };
    const Case cases[] = {
        {"clean program", false, nullptr, {G, G, G, G, G}, {}},
        {"clean verify",
         true,
         [](RunSchedulerTest& t) { t.RunWith(false, 1, t.Targets()); },
         {G, G, G, G, G},
         {}},
        {"verify mismatch on the first device",
         true,
         [](RunSchedulerTest& t) {
             // Programs the other four devices and leaves out the first, so that it alone does not
             // hold the image. The later devices are still green in the expected list: a mismatch
             // does not stop the run, unlike a failed call.
             std::vector<RunTarget> rest = t.Targets();
             rest.erase(rest.begin());
             t.RunWith(false, 1, rest);
         },
         {R, G, G, G, G},
         {}},
        {"write fault on the second device", false, fault("VAZWrite", 1, 1), {G, R, R, R, R}, {2, 3}, 1},
        {"identification fault on the first device",
         false,
         fault("VAZReadDeviceSettings", 0, 1),
         {R, R, R, R, R},
         {1, 2, 3},
         0},
        {"identification fault on the second device",
         false,
         fault("VAZReadDeviceSettings", 1, 1),
         {G, R, R, R, R},
         {2, 3},
         1},
        {"incompatible device in the middle", false, nullptr, {G, G, NC, G, G}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint32_t, Ran> ran;
        for (uint32_t parallel : {1u, 4u}) {
            // Each round starts from a fresh device list and a freshly loaded scenario, so nothing
            // written at N = 1 helps the round at N = 4.
            SetUp();
            if (std::string(c.name) == "incompatible device in the middle") {
                devices_[2].productId = 44;  // a MERLOT8
                devices_[2].firmwareId = 30;
            }
            BringUp();
            const std::vector<RunTarget> targets = Targets();
            // Comes after Targets, so that the first settings call to fail is one of the run's and
            // not of the listing.
            if (c.arrange) c.arrange(*this);
            // At N = 4 the others wait for the failing device's end, so that no slot frees before
            // it and the fifth device is handed out after the failure, whatever the threads' pace.
            std::mutex mutex;
            std::condition_variable failed;
            bool failingEnded = false;
            const std::string failing = c.failing >= 0 ? devices_[c.failing].address : "";
            ran[parallel] = RunWith(c.verifyOnly, parallel, targets, nullptr, [&](RecordingHost& host) {
                // One at a time, the first device would wait for a second one that cannot start
                // until it is done, and the run would hang.
                if (parallel == 1 || failing.empty()) return;
                host.onProgress = [&](const RunTarget& device, int) {
                    std::unique_lock<std::mutex> lock(mutex);
                    // The failing device goes straight through. The others give up the mutex while
                    // they wait, so its end can still be recorded.
                    if (platform::MacText(device.Address.bytes) != failing)
                        failed.wait(lock, [&] { return failingEnded; });
                };
                host.onEnd = [&](const DeviceOutcome& outcome) {
                    // The flag changes under the mutex the waiters check it with, so a wake-up
                    // cannot fall between their check and their wait.
                    std::lock_guard<std::mutex> lock(mutex);
                    if (platform::MacText(outcome.Target.Address.bytes) == failing) failingEnded = true;
                    failed.notify_all();
                };
            });
            TearDown();
        }
        const Ran& serial = ran[1];
        const Ran& four = ran[4];
        EXPECT_EQ(Results(serial.result), c.serial);
        if (std::string(c.name) == "clean program") {
            for (const Ran* r : {&serial, &four})
                for (const DeviceOutcome& o : r->result.Devices) EXPECT_TRUE(o.Restarted);
        }
        std::vector<DeviceResult> expected = c.serial;
        // With the write fault on device 1 the serial results are G R R R R. At N = 4 devices 2
        // and 3 were already handed out and finish, which gives G R G G R.
        for (size_t i : c.finishAtFour) expected[i] = G;
        std::string order;  // the order the devices ended in at N = 4, for a failure's message
        for (const std::string& d : four.ended) order += d + " ";
        for (const DeviceOutcome& o : four.result.Devices) order += "\n" + o.Reason;
        EXPECT_EQ(Results(four.result), expected) << "ended: " << order;
        // Boxes of the devices whose results agree, and the run's own, are the same.
        auto agreeing = [&](const Ran& r) {
            std::set<std::pair<std::string, std::string>> kept;
            for (const auto& box : r.boxes) {
                bool differs = false;
                // Devices listed in finishAtFour are left out, since they were written in one run
                // and not in the other, and so show different boxes.
                for (size_t i : c.finishAtFour) differs = differs || box.first == devices_[i].address;
                if (!differs) kept.insert(box);
            }
            return kept;
        };
        EXPECT_EQ(agreeing(serial), agreeing(four));
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (c.finishAtFour.count(i)) continue;
            const std::string& d = devices_[i].address;
            EXPECT_EQ(serial.transcript.at(d), four.transcript.at(d)) << d;
        }
        // Every device ends exactly once, charged to itself alone.
        for (const Ran* r : {&serial, &four}) {
            // Once sorted, a device that ended twice would give two equal neighbours. The size
            // check then shows that devices that were not started have an end as well.
            std::vector<std::string> ended = r->ended;
            std::sort(ended.begin(), ended.end());
            EXPECT_EQ(std::adjacent_find(ended.begin(), ended.end()), ended.end());
            EXPECT_EQ(ended.size(), devices_.size());
        }
    }
}

TEST_F(RunSchedulerTest, SixteenAtOnceWithAnEarlyFaultEndTheSameEveryTime) {
    // With sixteen devices and sixteen slots, every device is handed out at once and none is left
    // waiting behind the failure. Just device 5 turns red, whatever the timing.
    devices_.clear();
    for (int i = 0; i < 16; ++i) devices_.push_back(Device(i));
    std::vector<DeviceResult> first;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Loads the scenario anew, so the devices are unwritten again at the start of each run.
        BringUp();
        const std::vector<RunTarget> targets = Targets();
        // The third write of device 5 fails, so the fault comes after its writing has begun.
        ASSERT_GE(VazSimInjectFault("VAZWrite", Mac(devices_[5].address).bytes, -1, 3, 0x80000017), 0);
        const Ran ran = RunWith(false, 16, targets);
        const std::vector<DeviceResult> results = Results(ran.result);
        EXPECT_EQ(results[5], R);
        EXPECT_EQ(std::count(results.begin(), results.end(), G), 15);
        if (run == 0) first = results;
        EXPECT_EQ(results, first);
        TearDown();
    }
}

TEST_F(RunSchedulerTest, AStopEndsEveryDeviceInterrupted) {
    for (uint32_t parallel : {1u, 4u}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        BringUp();
        const std::vector<RunTarget> targets = Targets();
        std::atomic<bool> stop{false};
        const MacAddress second = targets[1].Address;
        // The others wait for the stop, so that no slot frees before it.
        std::mutex mutex;
        std::condition_variable stopped;
        const Ran ran = RunWith(false, parallel, targets, &stop, [&](RecordingHost& host) {
            host.onProgress = [&](const RunTarget& device, int percent) {
                std::unique_lock<std::mutex> lock(mutex);
                // The second device raises the stop once it reports 20 percent or more, so it is
                // interrupted in the middle of its work.
                if (device.Address == second) {
                    if (percent < 20) return;
                    stop = true;
                    stopped.notify_all();
                } else if (parallel > 1) {
                    // Used just when devices run at once. One at a time, the first device has to
                    // finish before the second can raise the stop.
                    stopped.wait(lock, [&] { return stop.load(); });
                }
            };
        });
        EXPECT_TRUE(ran.result.Aborted);
        const std::vector<DeviceOutcome>& o = ran.result.Devices;
        EXPECT_EQ(o[1].Result, DeviceResult::Interrupted);
        EXPECT_TRUE(o[1].Started);
        EXPECT_EQ(o[4].Result, DeviceResult::Interrupted);
        EXPECT_FALSE(o[4].Started);  // not handed out after the stop
        // Loops over all outcomes because a device already under way may end either way, depending
        // on when it notices the stop.
        for (const DeviceOutcome& d : o)
            EXPECT_TRUE(d.Result == DeviceResult::Interrupted || d.Result == DeviceResult::Green);
        // One at a time, device 0 had finished before device 1 raised the stop.
        if (parallel == 1) {
            EXPECT_EQ(o[0].Result, DeviceResult::Green);
        }
        // A stopped run restarts nothing, not even a device that ended green.
        for (const DeviceOutcome& d : o) EXPECT_FALSE(d.Restarted);
        TearDown();
    }
}

TEST_F(RunSchedulerTest, AnOutcomeSaysWhatDecidedItAndWhereTheNvRamWent) {
    BringUp();
    std::vector<RunTarget> targets = Targets();
    ASSERT_GE(VazSimInjectFault("VAZWrite", Mac(devices_[1].address).bytes, -1, 1, 0x80000017), 0);
    const Ran ran = RunWith(false, 1, targets);
    const std::vector<DeviceOutcome>& o = ran.result.Devices;
    EXPECT_EQ(o[0].Result, DeviceResult::Green);
    EXPECT_FALSE(o[0].Restarted);  // a run with a failure restarts nothing
    EXPECT_GT(o[0].Seconds, 0.0);
    EXPECT_EQ(o[0].NvRamCopy, "kept/" + devices_[0].address);
    EXPECT_EQ(o[1].Result, DeviceResult::Red);
    EXPECT_NE(o[1].Reason.find("VAZWrite"), std::string::npos) << o[1].Reason;
    EXPECT_EQ(o[2].Reason, "the run had failed before this device");
    // Each says it with a code too; a green device has no reason.
    EXPECT_EQ(o[0].Code, ReasonCode::None);
    EXPECT_EQ(o[0].Reason, "");
    EXPECT_EQ(o[1].Code, ReasonCode::LibraryCall);
    EXPECT_EQ(o[2].Code, ReasonCode::RunFailedBefore);
    EXPECT_FALSE(o[2].Restarted);
}

}  // namespace

namespace {

TEST_F(RunSchedulerTest, AFailedRestartIsSaidInTheOutcomes) {
    BringUp();
    const std::vector<RunTarget> targets = Targets();
    // The restart's write of the first device's control register fails.
    const int32_t control = DeviceControlRegister(Technology::Za100) - 0x80;
    ASSERT_GE(VazSimInjectFault("VAZWrite", Mac(devices_[0].address).bytes, control, 1, 0x80000017), 0);
    const Ran ran = RunWith(false, 1, targets);
    for (const DeviceOutcome& o : ran.result.Devices) {
        EXPECT_EQ(o.Result, DeviceResult::Green);  // written and verified: the restart is apart
        EXPECT_TRUE(o.RestartPending);
        EXPECT_FALSE(o.Restarted);
        // Each names the device and the call that failed.
        ASSERT_EQ(o.Warnings.size(), 1u);
        EXPECT_EQ(o.Warnings[0].rfind(
                      "not restarted: a restart call failed (" + devices_[0].address + ": VAZWrite", 0),
                  0u)
            << o.Warnings[0];
    }
    EXPECT_TRUE(ran.result.Aborted);
}

}  // namespace
