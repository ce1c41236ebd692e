// cvfw probe: how the library and the network behave, measured with reads only (no write, no
// question, the resident service left as it is): the library version, the latency of a register
// read, whether calls on two connections overlap, and how the multi-read answers batches. Its
// "scenario" fragment makes the simulator behave the same way.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "device/Discovery.h"
#include "device/InterfaceRegisters.h"
#include "device/Technology.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "update/Transcript.h"

namespace {

// A few hundred reads give a steady median and a 99th percentile of more than one sample.
constexpr int kLatencyReads = 200;
constexpr int kOverlapRounds = 5;
constexpr int kReadsPerRound = 10;
constexpr uint32_t kBatchSizes[] = {2, 16, 64, 256};
// Two connections that each keep their own pace get through about twice the reads of one.
constexpr double kOverlapRatio = 1.5;

struct ProbeOptions {
    int adapter = 0;
    std::string network = "0";
    std::string device;
    bool json = false;
};

// Where the probe reads: one device on one network, over its own connection.
struct Place {
    uint32_t adapter = 0;
    NetworkEntry network{};
    MacAddress device{};
    uint32_t connection = 0;
    uint16_t address = 0;  // library address of the device control register
};

struct Latency {
    uint32_t min = 0, median = 0, p99 = 0;
};

struct MultiReadAnswer {
    uint32_t maxRecords = 0;
    std::optional<bool> inOrder;  // empty: the two registers read hold the same value
    bool reversed = false;        // every batch that came back out of order came back reversed
    bool outOfOrder = false;      // some batch did
    bool equal = true;
};

struct Findings {
    std::string version;
    Latency latency;
    bool overlap = false;
    std::optional<bool> overlapAcross;  // reads on two networks of the adapter; empty: it has one
    uint32_t callsPerSecond = 0;
    MultiReadAnswer multiRead;
};

// One thread's reads in a round: a device over one connection.
struct Reads {
    const Place* place;
    uint32_t connection;
};

// The probe's reads, timed with the performance counter.
class Reader {
public:
    explicit Reader(LibrarySession& library) : library_(library), api_(library.Api()) {
        library.Clock().QueryPerformanceFrequency(&frequency_);
        if (frequency_ <= 0) frequency_ = 1;
    }
    int64_t Now() { return library_.Clock().QueryPerformanceCounter(); }
    double Microseconds(int64_t ticks) const { return static_cast<double>(ticks) * 1e6 / frequency_; }
    // One read of the library address; false (reported) when it fails.
    bool Read(const Place& place, uint32_t connection, uint16_t address, uint16_t* value) {
        uint32_t word = 0;
        const VAZRESULT result = api_.VAZRead(connection, &place.device, 2, 0, address, &word, 0, 0);
        if (result != VAZ_OK) {
            library_.ReportError(result, "VAZRead");
            return false;
        }
        *value = static_cast<uint16_t>(word);
        return true;
    }
    CDeviceApi& Api() { return api_; }

private:
    LibrarySession& library_;
    CDeviceApi& api_;
    int64_t frequency_ = 1;
};

int ParseProbeOptions(int argc, char** argv, ProbeOptions* options) {
    CLI::App app{"", "cvfw probe"};
    cli::SetUp(app, "[--adapter N] [--network N|ADDRESS] [--device MAC] [--json]");
    cli::AddIndex(app, "--adapter", &options->adapter, "the adapter, by its place in the list (0)");
    app.add_option("--network", options->network, "the network, by its place in the list (0) or its address")
        ->type_name("N|ADDRESS");
    app.add_option("--device", options->device, "the device read (the network's first)")
        ->type_name("MAC")
        ->check(cli::kMacAddress);
    app.add_flag("--json", options->json, "one JSON document instead of the lines");
    return cli::Parse(app, argc, argv);
}

std::string VersionText(CDeviceApi& api) {
    uint8_t version[4] = {};
    if (api.VAZGetVersion(version) != VAZ_OK) return "";
    return platform::Format("%u.%u.%c", version[0], version[1], static_cast<char>('a' + version[2] % 26));
}

// The network by its place or address; false with the reason printed.
bool ChooseNetwork(const NetworkListing& networks, const std::string& wanted, NetworkEntry* chosen) {
    MacAddress address{};
    const bool byAddress = ParseMacAddress(wanted, &address, cli::kMacSeparators);
    for (size_t n = 0; n < networks.Networks.size(); ++n) {
        const NetworkEntry& network = networks.Networks[n];
        const bool match = byAddress ? std::equal(address.bytes, address.bytes + 6, network.Address.bytes)
                                     : wanted == std::to_string(n);
        if (!match) continue;
        *chosen = network;
        return true;
    }
    std::fprintf(stderr, "cvfw probe: the adapter has no network %s (it has %zu)\n", wanted.c_str(),
                 networks.Networks.size());
    return false;
}

// The library address of the device control register on a network.
uint16_t ControlAddress(const NetworkEntry& network) {
    return static_cast<uint16_t>(DeviceControlRegister(TechnologyOf(network.Technology)) - 0x80);
}

// Another network of the adapter with a device on it, over a connection of its own; none when
// the adapter has no other (other->connection stays 0).
void FindOther(LibrarySession& library, const NetworkListing& networks, const Place& place, Place* other) {
    CDeviceApi& api = library.Api();
    for (const NetworkEntry& network : networks.Networks) {
        if (std::equal(network.Address.bytes, network.Address.bytes + 6, place.network.Address.bytes))
            continue;
        uint32_t connection = 0;
        if (api.VAZCreateConnection(place.adapter, &network.Address, 0, &connection) != VAZ_OK) continue;
        const DeviceListing devices = ListDevices(api, connection);
        if (devices.Result == VAZ_OK && !devices.Devices.empty()) {
            *other =
                Place{place.adapter, network, devices.Devices.front(), connection, ControlAddress(network)};
            return;
        }
        api.VAZCloseConnection(connection);
    }
}

// Opens the adapter and a connection and picks the device; the exit code when it cannot.
int Locate(LibrarySession& library, const ProbeOptions& options, Place* place, Place* other) {
    CDeviceApi& api = library.Api();
    const AdapterListing adapters = ListAdapters(api);
    library.ReportError(adapters.Result, "VAZEnumAdapters");
    if (adapters.Result != VAZ_OK) return cli::kExitSetup;
    if (options.adapter >= static_cast<int>(adapters.Names.size())) {
        std::fprintf(stderr, "cvfw probe: there is no adapter %d (there are %zu)\n", options.adapter,
                     adapters.Names.size());
        return cli::kExitUsage;
    }
    const AdapterEntry& entry = adapters.Entries[static_cast<size_t>(options.adapter)];
    library.ReportError(api.VAZOpenAdapter(entry.adapterId, &place->adapter), "VAZOpenAdapter");
    const NetworkListing networks = ListNetworks(api, place->adapter);
    if (!networks.Succeeded) library.ReportError(networks.Result, networks.Operation);
    if (library.Failed()) return cli::kExitFailed;
    if (!ChooseNetwork(networks, options.network, &place->network)) return cli::kExitUsage;
    library.ReportError(
        api.VAZCreateConnection(place->adapter, &place->network.Address, 0, &place->connection),
        "VAZCreateConnection");
    const DeviceListing devices = ListDevices(api, place->connection);
    library.ReportError(devices.Result, "VAZEnumDevicesEx");
    if (library.Failed()) return cli::kExitFailed;
    MacAddress wanted{};
    const bool named =
        !options.device.empty() && ParseMacAddress(options.device, &wanted, cli::kMacSeparators);
    for (const MacAddress& device : devices.Devices) {
        if (named && !std::equal(wanted.bytes, wanted.bytes + 6, device.bytes)) continue;
        place->device = device;
        place->address = ControlAddress(place->network);
        FindOther(library, networks, *place, other);
        return -1;
    }
    std::fprintf(stderr, "cvfw probe: %s is not on network %s\n",
                 named ? options.device.c_str() : "no device",
                 platform::MacText(place->network.Address.bytes).c_str());
    return cli::kExitUsage;
}

bool MeasureLatency(Reader& reader, const Place& place, Latency* latency) {
    std::vector<double> samples;
    for (int i = 0; i < kLatencyReads; ++i) {
        uint16_t value = 0;
        const int64_t start = reader.Now();
        if (!reader.Read(place, place.connection, place.address, &value)) return false;
        samples.push_back(reader.Microseconds(reader.Now() - start));
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](size_t index) { return static_cast<uint32_t>(samples[index] + 0.5); };
    latency->min = at(0);
    latency->median = at(samples.size() / 2);
    latency->p99 = at(samples.size() * 99 / 100);
    return true;
}

// The ticks kReadsPerRound reads take on each of the connections given, read at once by one
// thread each (each timing its own reads): from the first start to the last end.
bool TimeRound(Reader& reader, const std::vector<Reads>& reads, int64_t* ticks) {
    std::atomic<size_t> ready{0};
    std::atomic<bool> failed{false};
    std::vector<int64_t> starts(reads.size()), ends(reads.size());
    auto body = [&](size_t index) {
        const Reads& mine = reads[index];
        ++ready;
        while (ready.load() < reads.size()) std::this_thread::yield();
        starts[index] = reader.Now();
        for (int i = 0; i < kReadsPerRound && !failed; ++i) {
            uint16_t value = 0;
            if (!reader.Read(*mine.place, mine.connection, mine.place->address, &value)) failed = true;
        }
        ends[index] = reader.Now();
    };
    {
        std::vector<std::unique_ptr<platform::WorkerThread>> threads;
        for (size_t i = 0; i < reads.size(); ++i)
            threads.push_back(std::make_unique<platform::WorkerThread>([&body, i] { body(i); }));
    }
    *ticks = std::max<int64_t>(
        *std::max_element(ends.begin(), ends.end()) - *std::min_element(starts.begin(), starts.end()), 1);
    return !failed;
}

// Rounds of one connection's reads, then two connections' at once: calls that overlap get
// through about twice the reads in the same time, calls carried one at a time about as many.
// Comparing within each round keeps a busy machine from looking like a serialised network.
// *overlap tells which; *pace is the pair's calls per second.
bool Overlaps(Reader& reader, const Reads& first, const Reads& second, bool* overlap, uint32_t* pace) {
    std::vector<double> ratios;
    int64_t pairTicks = 0;
    for (int round = 0; round < kOverlapRounds; ++round) {
        int64_t alone = 0, together = 0;
        if (!TimeRound(reader, {first}, &alone) || !TimeRound(reader, {first, second}, &together))
            return false;
        ratios.push_back(2.0 * static_cast<double>(alone) / static_cast<double>(together));
        pairTicks += together;
    }
    std::sort(ratios.begin(), ratios.end());
    *overlap = ratios[ratios.size() / 2] >= kOverlapRatio;
    *pace = static_cast<uint32_t>(
        2.0 * kReadsPerRound * kOverlapRounds * 1e6 / reader.Microseconds(pairTicks) + 0.5);
    return true;
}

// Two connections to the device's network; then, when the adapter has another network with a
// device, the device's network and that one.
bool MeasureOverlap(Reader& reader, const Place& place, uint32_t second, const Place& other,
                    Findings* found) {
    uint32_t pace = 0;
    if (!Overlaps(reader, {&place, place.connection}, {&place, second}, &found->overlap, &pace)) return false;
    // Calls that overlap showed no ceiling; one at a time, the pace is the medium's.
    found->callsPerSecond = found->overlap ? 0 : pace;
    if (other.connection == 0) return true;
    bool across = false;
    if (!Overlaps(reader, {&place, place.connection}, {&other, other.connection}, &across, &pace))
        return false;
    found->overlapAcross = across;
    return true;
}

// One batch of count records, the first half reading the control register and the rest the
// register after it; false when the library refuses it.
bool ReadBatch(Reader& reader, const Place& place, uint32_t count, const uint16_t single[2],
               MultiReadAnswer* answer) {
    std::vector<uint8_t> records(size_t{count} * VAZ_MULTIREAD_RECORD_SIZE, 0);
    std::vector<uint16_t> addresses(count), expected(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int which = i < count / 2 ? 0 : 1;
        addresses[i] = static_cast<uint16_t>(place.address + which);
        expected[i] = single[which];
        records[i * VAZ_MULTIREAD_RECORD_SIZE] = static_cast<uint8_t>(addresses[i]);
        records[i * VAZ_MULTIREAD_RECORD_SIZE + 1] = static_cast<uint8_t>(addresses[i] >> 8);
    }
    uint32_t answered = count;
    const VAZRESULT result = reader.Api().VAZMultiRead(place.connection, &place.device, 2, 0, &answered,
                                                       records.data(), VAZ_MULTIREAD_RECORD_SIZE, 0);
    if (result != VAZ_OK || answered != count) return false;
    bool inOrder = true, reversed = true;
    std::vector<uint16_t> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = &records[i * VAZ_MULTIREAD_RECORD_SIZE];
        values[i] = static_cast<uint16_t>(record[2] | record[3] << 8);
        inOrder = inOrder && values[i] == expected[i];
        reversed = reversed && values[i] == expected[count - 1 - i];
    }
    std::vector<uint16_t> sortedValues = values, sortedExpected = expected;
    std::sort(sortedValues.begin(), sortedValues.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    answer->equal = answer->equal && sortedValues == sortedExpected;
    if (single[0] != single[1]) {
        answer->inOrder = answer->inOrder.value_or(true) && inOrder;
        // A library may answer small calls in order and reverse larger ones.
        if (!inOrder) {
            answer->reversed = (!answer->outOfOrder || answer->reversed) && reversed;
            answer->outOfOrder = true;
        }
    }
    answer->maxRecords = count;
    return true;
}

bool MeasureMultiRead(Reader& reader, const Place& place, MultiReadAnswer* answer) {
    uint16_t single[2] = {};
    if (!reader.Read(place, place.connection, place.address, &single[0]) ||
        !reader.Read(place, place.connection, static_cast<uint16_t>(place.address + 1), &single[1]))
        return false;
    // Larger batches than the library takes are refused: the largest before the first refusal.
    for (const uint32_t count : kBatchSizes)
        if (!ReadBatch(reader, place, count, single, answer)) break;
    if (answer->maxRecords == 0) answer->equal = false;
    return true;
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

// Which medium carries one call at a time: none when two connections to one network overlap,
// the network when two networks of the adapter do, else the adapter (also when it has only the
// one network, which cannot tell the two apart).
const char* SerialiseOf(const Findings& found) {
    if (found.overlap) return "none";
    return found.overlapAcross.value_or(false) ? "network" : "adapter";
}

// The simulator's scenario keys for what was measured.
std::string ScenarioJson(const Findings& found) {
    const MultiReadAnswer& m = found.multiRead;
    std::string order;
    if (m.maxRecords == 2 && m.inOrder.value_or(true))
        order = "pairsOnly";
    else if (m.reversed)
        order = "reversed";
    else if (m.inOrder.value_or(true))
        order = "inOrder";
    std::string multiRead = platform::Format("{\"maxRecords\":%u", m.maxRecords);
    if (!order.empty()) multiRead += ",\"order\":" + JsonQuote(order);
    return platform::Format("{\"latencyUs\":%u,\"serialise\":", found.latency.median) +
           JsonQuote(SerialiseOf(found)) +
           platform::Format(",\"callsPerSecond\":%u,\"multiRead\":", found.callsPerSecond) + multiRead + "}}";
}

void PrintJson(const Findings& found, const Place& place) {
    const MultiReadAnswer& m = found.multiRead;
    std::string json = "{\"schemaVersion\":1,\"libraryVersion\":" + JsonQuote(found.version) +
                       ",\"network\":" + JsonQuote(platform::MacText(place.network.Address.bytes)) +
                       ",\"device\":" + JsonQuote(platform::MacText(place.device.bytes)) +
                       platform::Format(",\"register\":\"0x%02X\"", place.address + 0x80u);
    json += platform::Format(",\"latencyUs\":{\"min\":%u,\"median\":%u,\"p99\":%u,\"reads\":%d}",
                             found.latency.min, found.latency.median, found.latency.p99, kLatencyReads);
    json += ",\"overlap\":" + Bool(found.overlap) +
            ",\"overlapAcrossNetworks\":" + (found.overlapAcross ? Bool(*found.overlapAcross) : "null") +
            platform::Format(",\"callsPerSecond\":%u", found.callsPerSecond);
    json += platform::Format(",\"multiRead\":{\"maxRecords\":%u,\"inOrder\":", m.maxRecords) +
            (m.inOrder ? Bool(*m.inOrder) : "null") + ",\"equal\":" + Bool(m.equal) + "}";
    std::printf("%s,\"scenario\":%s}\n", json.c_str(), ScenarioJson(found).c_str());
}

void PrintLines(const Findings& found, const Place& place) {
    const MultiReadAnswer& m = found.multiRead;
    std::printf("library       %s\n", found.version.c_str());
    std::printf("device        %s on network %s\n", platform::MacText(place.device.bytes).c_str(),
                platform::MacText(place.network.Address.bytes).c_str());
    std::printf(
        "latency       min %u us, median %u us, 99th percentile %u us (%d reads of register 0x%02X)\n",
        found.latency.min, found.latency.median, found.latency.p99, kLatencyReads, place.address + 0x80u);
    if (found.overlap)
        std::printf("two at once   calls overlap\n");
    else
        std::printf("two at once   one call at a time (%u calls per second)\n", found.callsPerSecond);
    std::printf("two networks  %s\n", !found.overlapAcross
                                          ? "not measured: the adapter has one network with devices"
                                      : *found.overlapAcross ? "calls overlap"
                                                             : "one call at a time");
    // Reads that change nothing cannot show the order the library reads in, only where each
    // answer lands.
    const char* order = !m.inOrder   ? "answers' places not told (both registers hold the same value)"
                        : *m.inOrder ? "each answer in its own record"
                        : m.reversed ? "answers in reverse order"
                                     : "answers moved between records";
    std::printf("multi-read    up to %u records, %s, values %s single reads\n", m.maxRecords, order,
                m.equal ? "equal to" : "differing from");
    std::printf("scenario      %s\n", ScenarioJson(found).c_str());
}

// Measures on the place located; the exit code.
int Probe(LibrarySession& library, const Place& place, const Place& other, const ProbeOptions& options) {
    Reader reader(library);
    Findings found;
    found.version = VersionText(library.Api());
    uint32_t second = 0;
    library.ReportError(library.Api().VAZCreateConnection(place.adapter, &place.network.Address, 0, &second),
                        "VAZCreateConnection");
    const bool measured = !library.Failed() && MeasureLatency(reader, place, &found.latency) &&
                          MeasureOverlap(reader, place, second, other, &found) &&
                          MeasureMultiRead(reader, place, &found.multiRead);
    if (second != 0) library.ReportError(library.Api().VAZCloseConnection(second), "VAZCloseConnection");
    if (!measured) return cli::kExitFailed;
    if (options.json)
        PrintJson(found, place);
    else
        PrintLines(found, place);
    return library.Failed() ? cli::kExitFailed : cli::kExitDone;
}

}  // namespace

int RunProbeCommand(int argc, char** argv) {
    ProbeOptions options;
    if (const int code = ParseProbeOptions(argc, argv, &options); code >= 0) return code;
    LibrarySession library;
    if (!library.Start()) {
        std::fprintf(stderr, "cvfw probe: %s", library.Problem().c_str());
        return cli::kExitSetup;
    }
    Place place, other;
    int code = Locate(library, options, &place, &other);
    if (code < 0) code = Probe(library, place, other, options);
    CDeviceApi& api = library.Api();
    if (other.connection != 0)
        library.ReportError(api.VAZCloseConnection(other.connection), "VAZCloseConnection");
    if (place.connection != 0)
        library.ReportError(api.VAZCloseConnection(place.connection), "VAZCloseConnection");
    if (place.adapter != 0) library.ReportError(api.VAZCloseAdapter(place.adapter), "VAZCloseAdapter");
    return code == cli::kExitDone && library.Failed() ? cli::kExitFailed : code;
}
