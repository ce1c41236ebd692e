// A program run over two ticked devices and one unticked device (the flash run: one of each),
// with library call N failing, for every N of the run and in two ways: an error result, and a
// call that answers success and does nothing (a lying call). After each run: a failure was
// reported or the device is red; no device is green unless its image reads back from its memory
// and its NvRam is what it was; unticked devices and the devices after a reported failure are
// untouched.
//
// Each engine adds its run to Setups(): the scenario, the file, and what "written" means for it.
// The EEPROM runs cover the NvRam save and restore around the EEPROM as well. A flash run makes
// about a million calls per device, too many to fail each: it fails a sample of every kind of
// sequence it makes (write enable, page program, status poll, read, handshake, ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/SimUpdater.h"
#include "engines/LpcProtocol.h"
#include "engines/SampleFile.h"
#include "firmware/JtagSample.h"
#include "vaz_sim_lpc.h"

namespace {

using cvtest::Mac;
using cvtest::SimDevice;

// One kind of run in the sweep.
struct SweepSetup {
    const char* name;
    std::string scenario;
    std::vector<std::string> devices;  // the addresses, in list order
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
    // A sample of the calls instead of every one: the flash run.
    bool sampled = false;
};

std::vector<std::string> Addresses(const std::vector<SimDevice>& devices) {
    std::vector<std::string> addresses;
    for (const auto& d : devices) addresses.push_back(d.address);
    return addresses;
}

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
    const FirmwareImage& image = dlg.File().Image();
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
    const uint32_t at = dlg.File().Image().NvRamBase & 0x00FFFFFF;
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
    const FirmwareImage& image = dlg.File().Image();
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

constexpr uint32_t kFlashWords = 3072 * 128;
constexpr uint32_t kJtagSweepRows = 2;

// The flash holds the image words, zero words after them, up to the end of page 3071.
bool FlashImageWritten(CFirmwareUpdaterDlg& dlg, const Mac& mac, std::string* why) {
    const FirmwareImage& image = dlg.File().Image();
    const auto words = cvtest::Words(Memory(mac, "flash1"));
    for (uint32_t i = 0; i < kFlashWords; ++i) {
        const uint16_t expected = i < image.ImageWordCount ? image.Bitstream[0][i] : 0;
        if (words.at(i) != expected) {
            *why = "flash word " + std::to_string(i) + " differs from the image";
            return false;
        }
    }
    return true;
}

// The part holds the program's rows and every other row erased.
bool JtagRowsWritten(CFirmwareUpdaterDlg&, const Mac& mac, std::string* why) {
    const auto rows = firmware::RandomJtagRows(9, kJtagSweepRows);
    const auto bytes = Memory(mac, "jtag");
    for (uint32_t r = 0; r < 256; ++r) {
        uint64_t value = 0;
        for (int k = 7; k >= 0; --k) value = value << 8 | bytes.at(8 * r + static_cast<uint32_t>(k));
        if (value != (r < rows.size() ? rows[r] : ~uint64_t{0})) {
            *why = "JTAG row " + std::to_string(r) + " differs from the program";
            return false;
        }
    }
    return true;
}

bool NothingToKeep(CFirmwareUpdaterDlg&, const Mac&, const std::map<std::string, std::vector<uint8_t>>&,
                   std::string*) {
    return true;
}

// The devices, all with one part: "part" is the device's scenario key and object.
std::string PartScenario(const std::vector<std::string>& addresses, int productId, const std::string& part) {
    std::string devices;
    for (const auto& address : addresses) {
        devices += (devices.empty() ? "" : ", ") + std::string(R"({"address": ")") + address +
                   R"(", "manufacturerId": 1, "productId": )" + std::to_string(productId) +
                   R"(, "firmwareId": 28, "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", )" + part +
                   "}";
    }
    return R"({"products": [{"manufacturerId": 1, "productId": )" + std::to_string(productId) +
           R"(, "manufacturer": "Velmorin", "product": "MERLOT8"}],
        "adapters": [{"name": "Ethernet 1", "id": 1, "networks": [{"address": "02.5C.A7.00.00.01",
        "technology": 0, "devices": [)" +
           devices + "]}]}]}";
}

std::string EepromFile(const cvtest::SampleFolder& folder, bool lpc) {
    firmware::SampleRbtOptions options;
    options.bitCount[0] = 2048 - 160;  // one page, ending with zero words
    options.identity[0].devicePid = 39;
    options.identity[0].fiRegister = static_cast<uint16_t>(28 << 5 | 3);
    options.identity[1] = options.identity[0];
    if (!lpc) return folder.Write("sweep.rbt", firmware::MakeSampleRbt(options));
    options.lpc = firmware::SampleLpcFormat::SRecords;
    options.lpcChip = "LPC2106";
    options.lpcLength = 40;  // one group of four data lines
    return folder.Write("sweep-lpc.rbt", firmware::MakeSampleRbt(options));
}

std::string FlashFile(const cvtest::SampleFolder& folder) {
    firmware::SampleRbtOptions options;
    options.eepromKind = 5;
    options.bitCount[0] = 4096;
    for (auto& identity : options.identity) {
        identity.devicePid = 44;
        identity.fiRegister = static_cast<uint16_t>(28 << 5 | 3);
    }
    return folder.Write("sweep-flash.rbt", firmware::MakeSampleRbt(options));
}

std::string JtagFile(const cvtest::SampleFolder& folder) {
    firmware::JtagSampleOptions options;
    options.rows = firmware::RandomJtagRows(9, kJtagSweepRows);
    return folder.Write("sweep.xlx", firmware::MakeSampleXlx(firmware::SampleXlxOptions{},
                                                             firmware::MakeJtagSampleXsvf(options)));
}

std::vector<SweepSetup> Setups() {
    SimDevice first{"02.5C.A7.01.00.10"};
    SimDevice unticked{"02.5C.A7.01.00.11"};
    SimDevice last{"02.5C.A7.01.00.12", 44, 30};
    for (SimDevice* d : {&first, &unticked, &last}) {
        d->readBusyPolls = 1;
        d->readBusyEvery = 97;
    }
    const std::vector<SimDevice> eeprom{first, unticked, last};
    const std::vector<SimDevice> lpc{Lpc(first), Lpc(unticked), Lpc(last)};
    const std::vector<std::string> three = Addresses(eeprom);
    return {
        {"Eeprom",
         cvtest::ScenarioJson(eeprom),
         three,
         {true, false, true},
         [](const cvtest::SampleFolder& folder) { return EepromFile(folder, false); },
         {"eeprom"},
         EepromImageWritten,
         EepromNvRamKept},
        {"EepromAndLpc",
         cvtest::ScenarioJson(lpc),
         three,
         {true, false, true},
         [](const cvtest::SampleFolder& folder) { return EepromFile(folder, true); },
         {"eeprom", "lpc"},
         EepromAndLpcImageWritten,
         EepromNvRamKept},
        {"Jtag",
         PartScenario(three, 39, R"("jtag": {"busyReads": 1})"),
         three,
         {true, false, true},
         JtagFile,
         {"jtag"},
         JtagRowsWritten,
         NothingToKeep},
        // One ticked device: a flash run is long, and what follows a failure is the run's part,
        // which the runs above hold.
        {"Flash",
         PartScenario({three[0], three[1]}, 44, R"("flash": {"handshake": "full", "acknowledgeReads": 2})"),
         {three[0], three[1]},
         {true, false},
         FlashFile,
         {"flash1"},
         FlashImageWritten,
         NothingToKeep,
         true},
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
// The flash run's sample is thinned the same way: every kSampleStride-th pick.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr size_t kSampleStride = 3;
#else
constexpr size_t kSampleStride = 1;
#endif

// One call to fail: the nth call of the run (device -1, address -1), or the nth access of one
// device's register.
struct Pick {
    uint32_t nth = 0;
    int device = -1;
    int32_t address = -1;
};

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, int, int>> {
protected:
    struct Outcome {
        bool ok = true;
        std::string failure;
    };

    // One run with the pick failing (nth 0: none); the calls the run made. With logRanges, the
    // calls of the run in those ranges are logged into *log.
    uint32_t Run(const SweepSetup& setup, const std::string& file, const Pick& pick, uint32_t code,
                 Outcome* outcome, const std::vector<uint32_t>& logRanges = {}, std::string* log = nullptr) {
        cvtest::SimUpdater updater;
        cvtest::SimTimeFrom time{updater.clock};
        cvtest::LoadScenario(setup.scenario);
        if (auto up = updater.BringUp(); !up) {
            outcome->ok = false;
            outcome->failure = up.message();
            return 0;
        }
        // The copy on disk is not what the sweep is about; thousands of files would be.
        updater.keepNvRamCopy = [](const DeviceSession&, uint32_t, std::string* where) {
            *where = "(kept in memory)";
            return true;
        };
        updater.dialog.QueueFileOpen(file);
        updater.Dlg().OnLoad();
        if (!updater.Dlg().File().Loaded()) {
            outcome->ok = false;
            outcome->failure = "the file did not load";
            return 0;
        }
        std::vector<Mac> macs;
        std::vector<std::map<std::string, std::vector<uint8_t>>> before;
        for (size_t d = 0; d < setup.devices.size(); ++d) {
            macs.emplace_back(setup.devices[d]);
            updater.Tick(static_cast<int>(d), setup.ticked[d]);
            std::map<std::string, std::vector<uint8_t>> memories;
            for (const auto& name : setup.memories) memories[name] = Memory(macs.back(), name);
            before.push_back(memories);
        }
        updater.dialog.ClearBoxes();
        VazSimResetCounters();
        if (pick.nth != 0)
            VazSimInjectFault("*", pick.device >= 0 ? macs[static_cast<size_t>(pick.device)].bytes : nullptr,
                              pick.address, pick.nth, code);
        if (log) {
            VazSimClearLog();
            VazSimSetLogRanges(logRanges.data(), logRanges.size() / 2);
            VazSimSetLogging(1);
        }

        updater.Dlg().OnProgramDevice();
        updater.Dlg().Runs().WaitForWorkers();
        const uint32_t calls = VazSimCallCount(nullptr);
        VazSimClearFaults();
        if (log) {
            VazSimSetLogging(0);
            VazSimSetLogRanges(nullptr, 0);
            log->assign(VazSimCallLog(nullptr, 0) + 1, '\0');
            log->resize(VazSimCallLog(log->data(), log->size()));
            VazSimClearLog();
        }
        Check(setup, updater.Dlg(), macs, before, outcome);
        return calls;
    }

    void Check(const SweepSetup& setup, CFirmwareUpdaterDlg& dlg, const std::vector<Mac>& macs,
               const std::vector<std::map<std::string, std::vector<uint8_t>>>& before, Outcome* outcome) {
        const bool reported = dlg.Runs().LastResult().Aborted;
        const platform::ListCtrlModel* list = dlg.GetList(kDeviceList);
        auto fail = [&](size_t d, const std::string& why) {
            if (!outcome->ok) return;
            outcome->ok = false;
            outcome->failure = setup.devices[d] + ": " + why;
        };
        auto unchanged = [&](size_t d, const char* when) {
            for (const auto& name : setup.memories)
                if (Memory(macs[d], name) != before[d].at(name))
                    fail(d, std::string(when) + ", but its " + name + " changed");
        };
        int firstRed = -1;
        for (size_t d = 0; d < setup.devices.size(); ++d) {
            const auto color = list->GetCell(static_cast<int>(d), 0)->backColor;
            const bool green = color == platform::MakeRgb(0, 255, 0);
            const bool red = color == platform::MakeRgb(255, 0, 0);
            std::string why;
            if (!setup.ticked[d]) {
                unchanged(d, "unticked");
                if (green || red) fail(d, "unticked, but marked");
                continue;
            }
            if (red && firstRed < 0) firstRed = static_cast<int>(d);
            // A device whose identification failed is left unmarked: the failure was reported.
            if (!green && !red) {
                if (!reported) fail(d, "ticked and unmarked, but no failure reported");
                unchanged(d, "ticked and unmarked");
            }
            if (green && !setup.imageWritten(dlg, macs[d], &why)) fail(d, "green, but " + why);
            if (!setup.settingsKept(dlg, macs[d], before[d], &why)) fail(d, why);
            // After a reported failure nothing more is written.
            if (reported && firstRed >= 0 && static_cast<int>(d) > firstRed) {
                if (!red) fail(d, "after a reported failure, but not red");
                unchanged(d, "after a reported failure");
            }
        }
    }

    std::vector<Pick> FlashPicks(const SweepSetup& setup, const std::string& file, int shard, uint32_t* calls,
                                 std::map<std::string, int>* kinds);
};

// The kind of sequence a flash call belongs to, from the log lines up to it (the last line is
// the call): the control register's handshake, or the command set up last.
std::string FlashCallKind(const std::vector<std::string>& lines) {
    static const std::map<std::string, std::string> kCommands = {
        {"06", "write enable"}, {"02", "page program"}, {"05", "status poll"},
        {"0B", "read"},         {"9F", "id read"},      {"D8", "erase"}};
    const std::string& call = lines.back();
    if (call.find(" 0x0040 ") != std::string::npos) return "handshake";
    if (call.rfind("VAZRead ", 0) != 0 && call.rfind("VAZWrite ", 0) != 0) return "identification";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const size_t at = line->find(" 0x003A <- 0x");
        if (line->rfind("VAZWrite ", 0) == 0 && at != std::string::npos) {
            auto kind = kCommands.find(line->substr(at + 13, 2));
            return kind == kCommands.end() ? "other" : kind->second;
        }
    }
    return "identification";
}

// The flash run's sample. One clean run is logged around every 997th call, and each such call
// is classified by the sequence it falls in (the calls before it give the context); a few of
// each kind on the first ticked device are taken, spread over its run. The handshake's calls and
// the ones that start the bridge are too rare for a stride, so they are failed by register: every
// third access of the control register, the first commands and data words. The shards share the
// picks.
std::vector<Pick> FaultSweep::FlashPicks(const SweepSetup& setup, const std::string& file, int shard,
                                         uint32_t* calls, std::map<std::string, int>* kinds) {
    constexpr uint32_t kStride = 997, kContext = 160, kPerKind = 4, kMaxCalls = 1u << 22;
    std::vector<uint32_t> ranges;
    for (uint32_t n = kContext + 1; n <= kMaxCalls; n += kStride)
        ranges.insert(ranges.end(), {n - kContext, n});
    Outcome clean;
    std::string log;
    *calls = Run(setup, file, Pick{}, 0, &clean, ranges, &log);
    std::vector<std::string> lines;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line[0] == '@' ? line.substr(line.find(' ') + 1) : line);  // without the time
    std::vector<int> ticked;
    for (size_t d = 0; d < setup.devices.size(); ++d)
        if (setup.ticked[d]) ticked.push_back(static_cast<int>(d));
    const Mac first(setup.devices[static_cast<size_t>(ticked.at(0))]);
    // The first ticked device's calls come first, after discovery's few.
    const uint32_t firstDeviceCalls = std::min(*calls, VazSimRegisterAccessCount(first.bytes, -1));
    std::map<std::string, std::vector<uint32_t>> byKind;
    for (size_t c = 0; (c + 1) * (kContext + 1) <= lines.size(); ++c) {
        const uint32_t n = ranges[2 * c + 1];
        const auto at = lines.begin() + static_cast<std::ptrdiff_t>(c * (kContext + 1));
        if (n <= firstDeviceCalls) byKind[FlashCallKind({at, at + kContext + 1})].push_back(n);
    }
    if (!clean.ok || byKind.empty()) {
        ADD_FAILURE() << "the logged clean run: " << clean.failure << ", " << lines.size() << " lines";
        return {};
    }
    std::vector<Pick> all;
    for (const auto& [kind, ns] : byKind) {
        const size_t take = std::min<size_t>(kPerKind, ns.size());
        for (size_t i = 0; i < take; ++i) all.push_back(Pick{ns[i * ns.size() / take]});
        (*kinds)[kind] += static_cast<int>(take);
    }
    struct Targeted {
        size_t device;  // index into the ticked devices
        int32_t address;
        uint32_t count, step;  // count 0: every access the clean run made
        const char* kind;
    };
    static const Targeted kTargeted[] = {{0, 0x40, 0, 3, "handshake (control register)"},
                                         {0, 0x3A, 4, 1, "id read, erase (first commands)"},
                                         {0, 0x38, 2, 1, "id read (first data words)"}};
    for (const Targeted& t : kTargeted) {
        const int device = ticked.at(t.device);
        const Mac mac(setup.devices[static_cast<size_t>(device)]);
        const uint32_t count = t.count ? t.count : VazSimRegisterAccessCount(mac.bytes, t.address);
        for (uint32_t nth = 1; nth <= count; nth += t.step) {
            all.push_back(Pick{nth, device, t.address});
            ++(*kinds)[t.kind];
        }
    }
    std::vector<Pick> mine;
    for (size_t i = static_cast<size_t>(shard) * kSampleStride; i < all.size(); i += kShards * kSampleStride)
        mine.push_back(all[i]);
    return mine;
}

TEST_P(FaultSweep, EveryCallFailingKeepsEveryDeviceSafe) {
    const auto [setupIndex, modeIndex, shard] = GetParam();
    const SweepSetup setup = Setups().at(static_cast<size_t>(setupIndex));
    const Mode mode = kModes[modeIndex];
    cvtest::SampleFolder folder;
    const std::string file = setup.writeFile(folder);

    uint32_t calls = 0;
    std::vector<Pick> picks;
    std::map<std::string, int> kinds;
    if (setup.sampled) {
        picks = FlashPicks(setup, file, shard, &calls, &kinds);
    } else {
        Outcome clean;
        calls = Run(setup, file, Pick{}, 0, &clean);
        ASSERT_TRUE(clean.ok) << clean.failure;
        for (uint32_t n = 1 + static_cast<uint32_t>(shard) * kStride; n <= calls; n += kStride * kShards)
            picks.push_back(Pick{n});
    }
    ASSERT_GT(calls, 0u);
    uint32_t tried = 0, met = 0;
    std::vector<std::string> failures;
    for (const Pick& pick : picks) {
        Outcome outcome;
        Run(setup, file, pick, mode.code, &outcome);
        ++tried;
        if (outcome.ok) {
            ++met;
        } else if (failures.size() < 10) {
            failures.push_back("call " + std::to_string(pick.nth) +
                               (pick.address >= 0 ? " at register " + std::to_string(pick.address) : "") +
                               ": " + outcome.failure);
        }
    }
    std::printf(
        "fault sweep %s %s shard %d/%d: %u calls in the run, %u faults tried, %u runs met every check\n",
        setup.name, mode.name, shard + 1, kShards, calls, tried, met);
    for (const auto& [kind, count] : kinds) std::printf("  sampled %s: %d\n", kind.c_str(), count);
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
