// A program run over two ticked devices and one unticked device, with library call N failing,
// for every N of the run and in two ways: an error result, and a call that answers success and
// does nothing. After each run: a failure was reported or the device is red; no device is green
// unless its image reads back from its memory and its NvRam is what it was; unticked devices and
// the devices after a reported failure are untouched.
//
// Each engine adds its run to kSetups: the scenario, the file, and what "written" means for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engines/LpcProtocol.h"
#include "engines/SampleFile.h"
#include "engines/SimUpdater.h"
#include "vaz_sim_lpc.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

// One kind of run in the sweep.
struct SweepSetup {
    const char* name;
    std::vector<SimDevice> devices;
    std::vector<bool> ticked;
    std::function<std::string(const cvtest::SampleFolder&)> writeFile;  // the firmware file's path
    // The device's memories whose whole content a run may change ("eeprom", "flash1", ...).
    std::vector<std::string> memories;
    // True when the device's memories hold the loaded image; *why says what differs.
    std::function<bool(CFirmwareUpdaterDlg&, const Mac&, std::string* why)> imageWritten;
    // True when the part of the memories the update must keep is as it was.
    std::function<bool(CFirmwareUpdaterDlg&, const Mac&,
                       const std::map<std::string, std::vector<uint8_t>>& before, std::string* why)>
        settingsKept;
};

std::vector<uint8_t> Memory(const Mac& mac, const std::string& name) {
    std::vector<uint8_t> bytes;
    uint8_t probe = 0;
    // The size is not published: grow until a read fails.
    uint32_t size = 0;
    for (uint32_t step = 1u << 24; step != 0; step >>= 1)
        if (VazSimReadMemory(mac.bytes, name.c_str(), size + step - 1, &probe, 1) == 0) size += step;
    bytes.resize(size);
    if (size) VazSimReadMemory(mac.bytes, name.c_str(), 0, bytes.data(), size);
    return bytes;
}

bool EepromImageWritten(CFirmwareUpdaterDlg& dlg, const Mac& mac, std::string* why) {
    const FirmwareImage& image = dlg.Firmware;
    const auto words = cvtest::Words(Memory(mac, "eeprom"));
    for (uint32_t i = 0; i < image.ImagePageCount * kEepromPageWords; ++i) {
        const uint16_t expected = i < image.ImageWordCount ? image.Bitstream[0][i] : 0;
        if (words.at(i) != expected) {
            *why = "EEPROM word " + std::to_string(i) + " differs from the image";
            return false;
        }
    }
    return true;
}

bool EepromNvRamKept(CFirmwareUpdaterDlg& dlg, const Mac& mac,
                     const std::map<std::string, std::vector<uint8_t>>& before, std::string* why) {
    const uint32_t at = dlg.Firmware.NvRamBase & 0x00FFFFFF;
    const auto now = Memory(mac, "eeprom");
    const auto& old = before.at("eeprom");
    for (uint32_t k = at; k < at + 512; ++k) {
        if (now[k] != old[k]) {
            *why = "NvRam byte " + std::to_string(k - at) + " changed";
            return false;
        }
    }
    return true;
}

// The EEPROM image, and the micro-controller's flash holding the file's image with its vector
// checksum while the part runs it.
bool EepromAndLpcImageWritten(CFirmwareUpdaterDlg& dlg, const Mac& mac, std::string* why) {
    if (!EepromImageWritten(dlg, mac, why)) return false;
    const FirmwareImage& image = dlg.Firmware;
    std::vector<uint8_t> expected(image.LpcImage.get(),
                                  image.LpcImage.get() + std::max(image.LpcImageLength, 32u));
    ApplyVectorChecksum(expected.data());
    expected.resize(image.LpcImageLength);
    auto flash = Memory(mac, "lpc");
    flash.resize(expected.size());
    if (flash != expected) {
        *why = "the micro-controller's flash differs from the image";
        return false;
    }
    if (VazSimLpcState(mac.bytes) != VAZ_SIM_LPC_PROGRAM) {
        *why = "the micro-controller does not run its program";
        return false;
    }
    return true;
}

SimDevice Lpc(SimDevice device) {
    device.lpc = R"({"part": "LPC2106"})";
    return device;
}

std::vector<SweepSetup> Setups() {
    SimDevice first{"02.5C.A7.01.00.10"};
    SimDevice unticked{"02.5C.A7.01.00.11"};
    SimDevice last{"02.5C.A7.01.00.12", 44, 30};
    for (SimDevice* d : {&first, &unticked, &last}) {
        d->readBusyPolls = 1;
        d->readBusyEvery = 97;
    }
    return {
        {"Eeprom",
         {first, unticked, last},
         {true, false, true},
         [](const cvtest::SampleFolder& folder) {
             firmware::SampleRbtOptions options;
             options.bitCount[0] = 2048 - 160;  // one page, ending with zero words
             options.identity[0].devicePid = 39;
             options.identity[0].fiRegister = static_cast<uint16_t>(28 << 5 | 3);
             options.identity[1] = options.identity[0];
             return folder.Write("sweep.rbt", firmware::MakeSampleRbt(options));
         },
         {"eeprom"},
         EepromImageWritten,
         EepromNvRamKept},
        {"EepromAndLpc",
         {Lpc(first), Lpc(unticked), Lpc(last)},
         {true, false, true},
         [](const cvtest::SampleFolder& folder) {
             firmware::SampleRbtOptions options;
             options.bitCount[0] = 2048 - 160;
             options.identity[0].devicePid = 39;
             options.identity[0].fiRegister = static_cast<uint16_t>(28 << 5 | 3);
             options.identity[1] = options.identity[0];
             options.lpc = firmware::SampleLpcFormat::SRecords;
             options.lpcChip = "LPC2106";
             options.lpcLength = 40;  // one group of four data lines
             return folder.Write("sweep-lpc.rbt", firmware::MakeSampleRbt(options));
         },
         {"eeprom", "lpc"},
         EepromAndLpcImageWritten,
         EepromNvRamKept},
    };
}

struct Mode {
    const char* name;
    uint32_t code;
};
constexpr Mode kModes[] = {{"ErrorResult", VAZ_E_TIMEOUT}, {"SuccessDoingNothing", VAZ_OK}};

// The sweep runs in shards so that ctest can spread it over the cores; a sanitizer build takes
// every stride-th call only, and so does the Windows build, whose suites run as one Wine
// process each (the Linux build sweeps every call).
constexpr int kShards = 4;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kStride = 11;
#elif defined(_WIN32)
constexpr uint32_t kStride = 5;
#else
constexpr uint32_t kStride = 1;
#endif

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, int, int>> {
protected:
    struct Outcome {
        bool ok = true;
        std::string failure;
    };

    // One run with call n failing (0: none); the calls the run made.
    uint32_t Run(const SweepSetup& setup, const std::string& file, uint32_t n, uint32_t code,
                 Outcome* outcome) {
        cvtest::SimUpdater updater;
        cvtest::LoadScenario(cvtest::ScenarioJson(setup.devices));
        if (auto up = updater.BringUp(); !up) {
            outcome->ok = false;
            outcome->failure = up.message();
            return 0;
        }
        // The copy on disk is not what the sweep is about; thousands of files would be.
        updater.Dlg().KeepNvRamCopy = [](const DeviceSession&, uint32_t, std::string* where) {
            *where = "(kept in memory)";
            return true;
        };
        updater.dialog.QueueFileOpen(file);
        updater.Dlg().OnLoad();
        if (!updater.Dlg().Run.ImageLoaded) {
            outcome->ok = false;
            outcome->failure = "the file did not load";
            return 0;
        }
        std::vector<Mac> macs;
        std::vector<std::map<std::string, std::vector<uint8_t>>> before;
        for (size_t d = 0; d < setup.devices.size(); ++d) {
            macs.emplace_back(setup.devices[d].address);
            updater.Tick(static_cast<int>(d), setup.ticked[d]);
            std::map<std::string, std::vector<uint8_t>> memories;
            for (const auto& name : setup.memories) memories[name] = Memory(macs.back(), name);
            before.push_back(memories);
        }
        updater.dialog.ClearBoxes();
        VazSimResetCounters();
        if (n != 0) VazSimInjectFault("*", nullptr, -1, n, code);

        updater.Dlg().OnProgramDevice();
        updater.Dlg().WaitForWorkers();
        const uint32_t calls = VazSimCallCount(nullptr);
        VazSimClearFaults();

        CFirmwareUpdaterDlg& dlg = updater.Dlg();
        const bool reported = dlg.AbortFlag != 0;
        const platform::ListCtrlModel* list = dlg.GetList(kDeviceList);
        auto fail = [&](size_t d, const std::string& why) {
            if (!outcome->ok) return;
            outcome->ok = false;
            outcome->failure = setup.devices[d].address + ": " + why;
        };
        int firstRed = -1;
        for (size_t d = 0; d < setup.devices.size(); ++d) {
            const auto color = list->GetCell(static_cast<int>(d), 0)->backColor;
            const bool green = color == platform::MakeRgb(0, 255, 0);
            const bool red = color == platform::MakeRgb(255, 0, 0);
            std::string why;
            if (!setup.ticked[d]) {
                for (const auto& name : setup.memories)
                    if (Memory(macs[d], name) != before[d].at(name))
                        fail(d, "unticked, but its " + name + " changed");
                if (green || red) fail(d, "unticked, but marked");
                continue;
            }
            if (red && firstRed < 0) firstRed = static_cast<int>(d);
            if (!green && !red) fail(d, "ticked, but neither green nor red");
            if (green && !setup.imageWritten(dlg, macs[d], &why)) fail(d, "green, but " + why);
            if (!setup.settingsKept(dlg, macs[d], before[d], &why)) fail(d, why);
            // After a reported failure nothing more is written.
            if (reported && firstRed >= 0 && static_cast<int>(d) > firstRed) {
                if (!red) fail(d, "after a reported failure, but not red");
                for (const auto& name : setup.memories)
                    if (Memory(macs[d], name) != before[d].at(name))
                        fail(d, "after a reported failure, but its " + name + " changed");
            }
        }
        return calls;
    }
};

TEST_P(FaultSweep, EveryCallFailingKeepsEveryDeviceSafe) {
    const auto [setupIndex, modeIndex, shard] = GetParam();
    const SweepSetup setup = Setups().at(static_cast<size_t>(setupIndex));
    const Mode mode = kModes[modeIndex];
    cvtest::SampleFolder folder;
    const std::string file = setup.writeFile(folder);

    Outcome clean;
    const uint32_t calls = Run(setup, file, 0, 0, &clean);
    ASSERT_TRUE(clean.ok) << clean.failure;
    ASSERT_GT(calls, 0u);

    uint32_t tried = 0, met = 0;
    std::vector<std::string> failures;
    for (uint32_t n = 1 + static_cast<uint32_t>(shard) * kStride; n <= calls; n += kStride * kShards) {
        Outcome outcome;
        Run(setup, file, n, mode.code, &outcome);
        ++tried;
        if (outcome.ok) {
            ++met;
        } else if (failures.size() < 10) {
            failures.push_back("call " + std::to_string(n) + ": " + outcome.failure);
        }
    }
    std::printf(
        "fault sweep %s %s shard %d/%d: %u calls in the run, %u faults tried, %u runs met every check\n",
        setup.name, mode.name, shard + 1, kShards, calls, tried, met);
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(met, tried);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Setups().size())),
                                            ::testing::Range(0, 2), ::testing::Range(0, kShards)),
                         [](const auto& info) {
                             return std::string(Setups()[static_cast<size_t>(std::get<0>(info.param))].name) +
                                    kModes[std::get<1>(info.param)].name + "Shard" +
                                    std::to_string(std::get<2>(info.param));
                         });

}  // namespace
