// The window's transcript: every event of a run, through the window's own commands, lands in the
// file as one JSON object per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HostileFiles.h"
#include "engines/SampleFile.h"
#include "engines/SimUpdater.h"
#include "update/DeviceListing.h"
#include "update/RunScheduler.h"
#include "update/Transcript.h"

namespace {

using nlohmann::json;

// Runs updates on a simulated network and checks what an observer of the run records. The
// transcript tests open a CTranscript on a file in a sample folder, drive the window or write
// events directly, then parse the file back with ReadEvents, where a cut or malformed line makes
// json::parse throw and so fails the test. The last test needs no file: it collects events in
// memory from the window and from a bare RunScheduler and compares the two. An observer is handed
// over by pointer, so it is declared before the updater that uses it and outlives it.
std::vector<json> ReadEvents(const std::string& path) {
    std::vector<json> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
    return events;
}

// Adds the comparison's 0 or 1 for each event. Every line must have an "event" key, because
// operator[] on a const json object cannot add a missing one.
int Count(const std::vector<json>& events, const std::string& kind) {
    int n = 0;
    for (const json& e : events) n += e["event"] == kind;
    return n;
}

// One run yields both outcomes: the file is for product 39 (0x27) with firmware 28, which the
// first device matches, while the second is product 44 with firmware 30 and ends red.
TEST(WindowTranscript, HoldsEveryEventOfARun) {
    cvtest::SampleFolder folder;
    const std::string path = folder.Path("updates.jsonl");
    platform::VirtualClock clock;
    CTranscript transcript(clock, "corvalinta-updater");
    std::string error;
    ASSERT_TRUE(transcript.Open(path, &error)) << error;

    cvtest::SimUpdater updater(&transcript);
    cvtest::LoadScenario(cvtest::ScenarioJson(
        {cvtest::SimDevice{"02.5C.A7.01.00.10"}, cvtest::SimDevice{"02.5C.A7.01.00.11", 44, 30}}));
    ASSERT_TRUE(updater.BringUp());
    firmware::SampleRbtOptions options;
    // 8192 bits are 512 words of 16 bits, which is four EEPROM pages of 128 words.
    options.bitCount[0] = 4 * 2048;
    updater.dialog.QueueFileOpen(folder.Write("cv3090.rbt", firmware::MakeSampleRbt(options)));
    updater.Dlg().OnLoad();
    updater.Tick(0);
    updater.Tick(1);  // not compatible with the file
    updater.Dlg().OnProgramDevice();
    // The run goes on in workers after OnProgramDevice; reading the file before they finish could
    // miss the last events.
    updater.Dlg().WaitForWorkers();

    // The transcript is still open here, so the counts hold only if events reach the file without
    // waiting for it to be closed.
    const std::vector<json> events = ReadEvents(path);
    EXPECT_EQ(Count(events, "file loaded"), 1);
    EXPECT_EQ(Count(events, "run start"), 1);
    EXPECT_EQ(Count(events, "run end"), 1);
    EXPECT_GT(Count(events, "status"), 8);
    EXPECT_EQ(Count(events, "device start"), 2);
    // Each flag is set only when a single event has all the listed fields, so a device cannot pass
    // with its address in one event and its result in another.
    bool confirmed = false, failureWarning = false, green = false, red = false;
    for (const json& e : events) {
        EXPECT_EQ(e["program"], "corvalinta-updater");
        if (e["event"] == "file loaded") {
            EXPECT_EQ(e["name"], "cv3090.rbt");
            EXPECT_NE(e["identity"].get<std::string>().find("PID 0x0027 FI 28"), std::string::npos);
        }
        if (e["event"] == "box") {
            confirmed |= e["text"] == "You are about to Update Device(s)" && e["answer"] == "OK" &&
                         e["icon"] == "warning";
            // rfind with start 0 matches only at the beginning of the text, so this is a prefix
            // test; the rest of the warning is free to vary.
            failureWarning |= e["text"].get<std::string>().rfind("WARNING: At least one device", 0) == 0;
        }
        if (e["event"] == "device result") {
            green |= e["device"] == "02.5C.A7.01.00.10" && e["result"] == "green" && e["compatible"] == "yes";
            red |= e["device"] == "02.5C.A7.01.00.11" && e["result"] == "red" && e["compatible"] == "no";
        }
    }
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(failureWarning);
    EXPECT_TRUE(green);
    EXPECT_TRUE(red);
}

TEST(WindowTranscript, StartupProblemIsRecorded) {
    cvtest::SampleFolder folder;
    const std::string path = folder.Path("updates.jsonl");
    platform::VirtualClock clock;
    CTranscript transcript(clock, "corvalinta-updater");
    std::string error;
    ASSERT_TRUE(transcript.Open(path, &error)) << error;
    cvtest::SimUpdater updater(&transcript);
    // The value is removed before the check runs, and neither BringUp nor a load comes first, so
    // the two events below are all the file may hold.
    updater.registry.Remove(cvtest::DeviceApiKey(), kDeviceApiValueName);
    EXPECT_EQ(updater.Dlg().CheckStartupRequirements(), 0);
    const std::vector<json> events = ReadEvents(path);
    // Must be an ASSERT, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u);  // the box, then the problem
    EXPECT_EQ(events[0]["event"], "box");
    EXPECT_EQ(events[1]["event"], "startup failed");
    EXPECT_NE(events[1]["problem"].get<std::string>().find("the value is missing"), std::string::npos);
}

TEST(WindowTranscript, UnwritablePlaceIsAnError) {
    platform::VirtualClock clock;
    CTranscript transcript(clock, "cvfw program");
    std::string error;
    // One transcript and one error string serve all three calls, so a refused Open must leave the
    // object usable and put its own message in the string.
    EXPECT_FALSE(transcript.Open("", &error));
    EXPECT_NE(error.find("--log FILE"), std::string::npos);
    EXPECT_FALSE(transcript.Open("/proc/no-such-folder/updates.jsonl", &error));
    EXPECT_NE(error.find("/proc/no-such-folder"), std::string::npos) << error;
    // A place the user names is used as it is: no folder is made for it.
    cvtest::SampleFolder folder;
    EXPECT_FALSE(transcript.Open(folder.Path("no/such/updates.jsonl"), &error));
    // Looks for the topmost missing folder, so even a partly created path would show.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("no")));
}

// Past its bound the file moves to updates.1.jsonl, the older ones up; the oldest kept goes.
TEST(WindowTranscript, RotatesPastItsBound) {
    cvtest::SampleFolder folder;
    const std::string path = folder.Path("updates.jsonl");
    platform::VirtualClock clock;
    std::string error;
    {
        CTranscript transcript(clock, "cvfw program");
        // The first number is the bound in bytes, the second how many older files are kept beside
        // the current one.
        transcript.SetRotation(1000, 2);
        ASSERT_TRUE(transcript.Open(path, &error)) << error;
        // The text alone makes 40 * 90 = 3600 bytes, more than three files of 1000 bytes can hold,
        // so the oldest events have to be dropped. The counter n shows afterwards which events
        // each file holds.
        for (int i = 0; i < 40; ++i) transcript.Event("note", {{"text", std::string(90, 'x')}}, {{"n", i}});
    }  // closed: Windows opens no file twice for writing
    for (const std::string& name : {path, folder.Path("updates.1.jsonl"), folder.Path("updates.2.jsonl")}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(name));
        // A file may reach the bound but not pass it, so the move must come before the line that
        // would cross it.
        EXPECT_LE(std::filesystem::file_size(name), 1000u);
        for (const json& e : ReadEvents(name)) EXPECT_EQ(e["event"], "note");  // whole lines only
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("updates.3.jsonl")));
    // The newest event is in the current file, and the last event of updates.1.jsonl is older than
    // the current file's first, so order runs across the files.
    EXPECT_EQ(ReadEvents(path).back()["n"], 39);
    EXPECT_LT(ReadEvents(folder.Path("updates.1.jsonl")).back()["n"], ReadEvents(path).front()["n"]);

    // A file already past the bound is rotated when it is opened.
    CTranscript again(clock, "cvfw program");
    // The bound must be set before Open, which compares the existing file with it. One event has
    // 90 characters of text plus its keys, so any file left by the loop is past 100 bytes.
    again.SetRotation(100, 2);
    ASSERT_TRUE(again.Open(path, &error));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A log that is not a file (a FIFO nobody reads would hold the run before it starts) is refused.
TEST(WindowTranscript, OnlyARegularFileIsALog) {
    cvtest::SampleFolder folder;
    platform::VirtualClock clock;
    for (const cvtest::HostileFile& f : cvtest::HostileFiles(folder.Path(""))) {
        if (f.path.find("sparse") != std::string::npos) continue;  // a large log is still a log
        SCOPED_TRACE(f.name);
        // A new transcript for each file keeps one refusal from influencing the next.
        CTranscript transcript(clock, "cvfw program");
        std::string error;
        EXPECT_FALSE(transcript.Open(f.path, &error));
        EXPECT_NE(error.find(f.refusal), std::string::npos) << error;
    }
}

}  // namespace

namespace {

// What an observer heard, by device ("" for the run's own): status texts, boxes and progress.
class EventsByDevice final : public IRunObserver {
public:
    void OnStatus(const RunTarget* device, const std::string& text) override {
        Add(device, "status: " + text);
    }
    void OnBox(const RunTarget* device, const std::string& text, unsigned, int answer) override {
        // The answer is part of the entry, so two hosts match only if they also answer each box
        // alike. The box's flags are left out of the comparison.
        Add(device, "box: " + text + " -> " + BoxAnswerWord(answer));
    }
    void OnProgress(const RunTarget& device, int percent) override {
        Add(&device, "progress: " + std::to_string(percent));
    }
    // Read and cleared by the test without the lock, so only while no run is going on.
    std::map<std::string, std::vector<std::string>> events;

private:
    // A null device files the event under the empty key. The lock is needed because a run's
    // workers may report while others do.
    void Add(const RunTarget* device, const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events[device ? platform::MacText(device->Address.bytes) : std::string()].push_back(event);
    }
    std::mutex mutex_;
};

// A host that shows nothing and forwards nothing, as a command line without output would be.
class QuietHost final : public IRunHost {
public:
    QuietHost(platform::IClock& clock, int64_t frequency) : clock_(clock), frequency_(frequency) {}
    // Every box is answered with OK, so a run that asks for confirmation goes ahead with nobody
    // there.
    int MessageBox(const RunTarget*, const std::string&, unsigned) override { return platform::IDOK; }
    void SetStatusText(const RunTarget*, const std::string&) override {}
    void StartProgress(const RunTarget&) override {}
    void UpdateProgress(const RunTarget&, int) override {}
    void EndProgress(const RunTarget&) override {}
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return frequency_; }
    void OnDeviceEnd(const DeviceOutcome&) override {}

private:
    platform::IClock& clock_;
    int64_t frequency_;
};

}  // namespace

// The run tells the observer of every status text, box and progress step with its device, so
// the window and another host give it the same events.
TEST(RunObserver, HearsTheSameRunWhicheverHostShowsIt) {
    cvtest::SampleFolder folder;
    firmware::SampleRbtOptions options;
    options.bitCount[0] = 4 * 2048;
    const std::string file = folder.Write("cv3090.rbt", firmware::MakeSampleRbt(options));
    const std::string scenario = cvtest::ScenarioJson(
        {cvtest::SimDevice{"02.5C.A7.01.00.10"}, cvtest::SimDevice{"02.5C.A7.01.00.11", 44, 30}});
    // Loads the scenario anew for each side, so both runs begin from the same description of the
    // network and the same file.
    auto bringUp = [&](cvtest::SimUpdater& updater) {
        cvtest::LoadScenario(scenario);
        EXPECT_TRUE(updater.BringUp());
        updater.dialog.QueueFileOpen(file);
        updater.Dlg().OnLoad();
    };

    EventsByDevice window;
    {
        cvtest::SimUpdater updater(&window);
        bringUp(updater);
        window.events.clear();  // the load's own
        updater.Tick(0);
        updater.Tick(1);
        updater.Dlg().OnProgramDevice();
        updater.Dlg().WaitForWorkers();
    }

    EventsByDevice other;
    {
        // No observer is passed here, so the load's events reach nobody; this matches the window's
        // side, which clears them.
        cvtest::SimUpdater updater;
        bringUp(updater);
        CFirmwareUpdaterDlg& d = updater.Dlg();
        DeviceIdentification carried;
        RunRequest request;
        // Takes every listed device, as the window's side ticks both rows.
        for (const ListedDevice& listed :
             ListNetworkDevices(d.Api, d.Discovery.ConnectionHandle, d.Discovery.CurrentNetwork.Technology,
                                d.Feedback, carried))
            request.Targets.push_back(listed.Target);
        // The request holds pointers into the dialog, so the updater must live until the run is
        // over.
        request.Image = &d.Firmware;
        request.ImageLoaded = true;
        request.Administrator = true;
        request.Network = RunNetwork{&d.Api, d.Discovery.AdapterHandle, d.Discovery.CurrentNetwork.Address,
                                     d.Discovery.ConnectionHandle};
        request.KeepNvRamCopy = d.KeepNvRamCopy;
        request.Observer = &other;
        QuietHost host(updater.clock, d.CounterFrequency);
        // No wait follows, so the run must be complete when this statement ends: the host, the
        // request and the updater go at the closing brace.
        RunScheduler(request, host).Run();
    }

    ASSERT_EQ(window.events.size(), 2u);  // the run's own and the written device's (the other does not fit)
    EXPECT_EQ(window.events, other.events);
    // operator[] would add an empty list for a missing key, so it is used only after the maps have
    // been compared.
    const std::vector<std::string>& first = window.events["02.5C.A7.01.00.10"];
    // Equal maps alone would also fit two runs that stopped early in the same way; reaching 100
    // shows that the write got to its end.
    EXPECT_NE(std::find(first.begin(), first.end(), "progress: 100"), first.end());
}
