#include "SimReplay.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "SimFile.h"
#include "SimPortable.h"
#include "SimWorld.h"

namespace vazsim::replay {

namespace {

using Json = nlohmann::json;

// Above the recorder's default bound, so that any trace it writes can be served.
constexpr uint64_t kMaxTraceBytes = (1ull << 30) + (1ull << 28);
// How far ahead a call on no connection may find its record: threads interleave such calls
// (opening their connections) in another order than the recorded one.
constexpr size_t kLibraryLookAhead = 64;

struct Recorded {
    std::string call;
    std::string args;  // as dumped: keys in order, so that equal arguments give equal texts
    Json out;
    std::optional<uint32_t> result;
    size_t line = 0;
    bool served = false;
};

struct Stream {
    std::vector<size_t> records;  // into Trace::records, in file order
    size_t next = 0;              // the first not yet served
    uint32_t calls = 0;           // calls made on it
};

struct Trace {
    std::string path;
    std::string problem;  // the trace cannot be used: every call fails with this reason
    std::vector<Recorded> records;
    std::map<std::string, Stream> streams;
    size_t served = 0;
    bool stopped = false;
    Json stop;  // where and why it stopped
};

std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string StreamOf(const Json& args) {
    auto connection = args.find("connection");
    if (connection == args.end()) return "library";
    return "connection " + Dump(*connection);
}

void Parse(const std::string& text, Trace* trace) {
    size_t at = 0;
    size_t line = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        ++line;
        // A last line without its end is a record the recorder never finished: not served.
        if (end == std::string::npos) break;
        Json record = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        at = end + 1;
        if (!record.is_object())
            throw std::runtime_error("line " + std::to_string(line) + " is not a JSON object");
        if (line == 1) {
            if (record.value("trace", "") != "vaz-record")
                throw std::runtime_error("line 1 is not the header of a vaz-record trace");
            continue;
        }
        if (record.contains("note")) continue;
        Recorded entry;
        entry.line = line;
        entry.call = record.value("call", "");
        if (EntryPointIndex(entry.call) < 0 || !record.contains("args") || !record["args"].is_object())
            throw std::runtime_error("line " + std::to_string(line) + " is not a call record");
        entry.args = Dump(record["args"]);
        if (auto out = record.find("out"); out != record.end() && out->is_object())
            entry.out = std::move(*out);
        if (auto result = record.find("result"); result != record.end()) {
            if (!result->is_number_unsigned() || result->get<uint64_t>() > UINT32_MAX)
                throw std::runtime_error("line " + std::to_string(line) + ": result is not a 32-bit code");
            entry.result = result->get<uint32_t>();
        }
        trace->streams[StreamOf(record["args"])].records.push_back(trace->records.size());
        trace->records.push_back(std::move(entry));
    }
}

// Never destroyed: VAZ_SIM_COUNTS reads it when the process ends, after static destructors.
Trace& TheTrace() {
    static Trace* const trace = [] {
        auto* loaded = new Trace;
        loaded->path = secure_getenv("VAZ_SIM_REPLAY");
        std::string text;
        std::string error;
        if (!ReadRegularFile(loaded->path, kMaxTraceBytes, &text, &error)) {
            loaded->problem = "VAZ_SIM_REPLAY: " + error;
        } else {
            try {
                Parse(text, loaded);
            } catch (const std::exception& e) {
                loaded->problem = "VAZ_SIM_REPLAY " + loaded->path + ": " + e.what();
                loaded->records.clear();
                loaded->streams.clear();
            }
        }
        if (!loaded->problem.empty()) std::fprintf(stderr, "libvaz-sim: %s\n", loaded->problem.c_str());
        return loaded;
    }();
    return *trace;
}

// The call's record, or null when the replay is over or the call differs (which ends it).
const Recorded* Serve(const char* call, const Json& args) {
    Trace& trace = TheTrace();
    if (!trace.problem.empty() || trace.stopped) return nullptr;
    const std::string name = StreamOf(args);
    const std::string argsText = Dump(args);
    Stream& stream = trace.streams[name];
    ++stream.calls;
    // Calls on one connection keep their order; the library's own may come in another.
    const size_t reach = name == "library" ? kLibraryLookAhead : 1;
    size_t looked = 0;
    for (size_t i = stream.next; i < stream.records.size() && looked < reach; ++i) {
        Recorded& candidate = trace.records[stream.records[i]];
        if (candidate.served) continue;
        ++looked;
        if (candidate.call != call || candidate.args != argsText) continue;
        candidate.served = true;
        ++trace.served;
        while (stream.next < stream.records.size() && trace.records[stream.records[stream.next]].served)
            ++stream.next;
        return &candidate;
    }
    World& world = TheWorld();
    trace.stopped = true;
    Json made = {{"call", call}, {"args", args}};
    Json recorded = nullptr;
    if (stream.next < stream.records.size()) {
        const Recorded& expected = trace.records[stream.records[stream.next]];
        recorded = {{"call", expected.call}, {"args", Json::parse(expected.args)}, {"line", expected.line}};
    }
    trace.stop = {{"position", world.callTotal},
                  {"stream", name},
                  {"streamPosition", stream.calls},
                  {"made", made},
                  {"recorded", recorded}};
    const std::string text = "replay stopped at call " + std::to_string(world.callTotal) + " (call " +
                             std::to_string(stream.calls) + " on " + name + "): made " + Dump(made) +
                             ", recorded " + (recorded.is_null() ? "nothing more" : Dump(recorded));
    std::fprintf(stderr, "libvaz-sim: %s\n", text.c_str());
    world.log += text + "\n";
    return nullptr;
}

// The code a call gets when it is not served.
VAZRESULT Unserved() {
    return TheTrace().problem.empty() ? CV_E_COMMAND_NOT_AVAILABLE : VAZ_E_FAIL;
}

VAZRESULT ResultOf(const Recorded& record) {
    return record.result.value_or(VAZ_OK);
}

Json MacJson(const MacAddress* mac) {
    if (mac == nullptr) return nullptr;
    vazsim::Mac bytes{};
    std::memcpy(bytes.data(), mac->bytes, 6);
    return MacToText(bytes);
}

Json Count(const uint32_t* count) {
    return count == nullptr ? Json(nullptr) : Json(*count);
}

std::string Hex(const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const auto* at = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[at[i] >> 4];
        text += kDigits[at[i] & 15];
    }
    return text;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The recorded bytes of out[key] into the caller's buffer, never more than capacity.
void PutHex(const Json& out, const char* key, void* buffer, size_t capacity) {
    auto found = out.find(key);
    if (buffer == nullptr || found == out.end() || !found->is_string()) return;
    const std::string& text = found->get_ref<const std::string&>();
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < capacity && 2 * i + 1 < text.size(); ++i) {
        const int high = Nibble(text[2 * i]);
        const int low = Nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
}

void PutNumber(const Json& out, const char* key, uint32_t* value) {
    auto found = out.find(key);
    if (value != nullptr && found != out.end() && found->is_number_unsigned() &&
        found->get<uint64_t>() <= UINT32_MAX)
        *value = found->get<uint32_t>();
}

// Served with only a result and numbers out.
VAZRESULT Simple(const char* call, const Json& args, const char* outKey = nullptr, uint32_t* out = nullptr) {
    const Recorded* record = Serve(call, args);
    if (record == nullptr) return Unserved();
    if (outKey != nullptr) PutNumber(record->out, outKey, out);
    return ResultOf(*record);
}

const VAZWCHAR* Intern(const std::string& text) {
    static std::set<std::u16string> texts;
    return reinterpret_cast<const VAZWCHAR*>(texts.insert(Utf8ToUtf16(text)).first->c_str());
}

// The multi-read's records as the recording library keeps them: up to 256 of 256 bytes.
constexpr size_t kMaxRecordBytes = 256 * 256;

}  // namespace

bool Active() {
    static const bool active = [] {
        const char* path = secure_getenv("VAZ_SIM_REPLAY");
        return path != nullptr && *path != '\0';
    }();
    return active;
}

VAZRESULT Initialize(void* reserved) {
    Json args = {{"reserved", reserved == nullptr ? Json(nullptr) : Json(Hex(reserved, 8))}};
    return Simple("VAZInitialize", args);
}

VAZRESULT Uninitialize() {
    return Simple("VAZUninitialize", Json::object());
}

VAZRESULT GetVersion(uint8_t* version) {
    const Recorded* record = Serve("VAZGetVersion", Json::object());
    if (record == nullptr) return Unserved();
    PutHex(record->out, "version", version, 4);
    return ResultOf(*record);
}

VAZRESULT EnumAdapters(uint32_t* count, AdapterEntry* adapters) {
    const uint32_t capacity = count != nullptr ? *count : 0;
    const Recorded* record = Serve("VAZEnumAdapters", {{"count", Count(count)}});
    if (record == nullptr) return Unserved();
    PutNumber(record->out, "count", count);
    auto list = record->out.find("adapters");
    if (adapters != nullptr && list != record->out.end() && list->is_array()) {
        for (size_t i = 0; i < list->size() && i < capacity; ++i) {
            const Json& entry = (*list)[i];
            if (!entry.is_object()) break;
            const Json name = entry.value("name", Json(nullptr));
            adapters[i].name = name.is_string() ? Intern(name.get<std::string>()) : nullptr;
            adapters[i].adapterId = 0;
            PutNumber(entry, "adapterId", &adapters[i].adapterId);
        }
    }
    return ResultOf(*record);
}

VAZRESULT OpenAdapter(uint32_t adapterId, uint32_t* adapter) {
    return Simple("VAZOpenAdapter", {{"adapterId", adapterId}}, "adapter", adapter);
}

VAZRESULT CloseAdapter(uint32_t adapter) {
    return Simple("VAZCloseAdapter", {{"adapter", adapter}});
}

VAZRESULT EnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records, uint32_t flags) {
    const uint32_t capacity = count != nullptr ? *count : 0;
    const Recorded* record =
        Serve("VAZEnumNetworksEx", {{"adapter", adapter}, {"count", Count(count)}, {"flags", flags}});
    if (record == nullptr) return Unserved();
    PutNumber(record->out, "count", count);
    PutHex(record->out, "records", records, size_t{capacity} * VAZ_NETWORK_RECORD_SIZE);
    return ResultOf(*record);
}

VAZRESULT EnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks, uint32_t flags) {
    const uint32_t capacity = count != nullptr ? *count : 0;
    const Recorded* record =
        Serve("VAZEnumNetworks", {{"adapter", adapter}, {"count", Count(count)}, {"flags", flags}});
    if (record == nullptr) return Unserved();
    PutNumber(record->out, "count", count);
    PutHex(record->out, "networks", networks, size_t{capacity} * 6);
    return ResultOf(*record);
}

VAZRESULT CreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                           uint32_t* connection) {
    return Simple("VAZCreateConnection",
                  {{"adapter", adapter}, {"network", MacJson(network)}, {"flags", flags}}, "connection",
                  connection);
}

VAZRESULT CloseConnection(uint32_t connection) {
    return Simple("VAZCloseConnection", {{"connection", connection}});
}

VAZRESULT EnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices, uint8_t* extra,
                        uint32_t flags) {
    const uint32_t capacity = count != nullptr ? *count : 0;
    const Recorded* record = Serve(
        "VAZEnumDevicesEx",
        {{"connection", connection}, {"count", Count(count)}, {"extra", extra != nullptr}, {"flags", flags}});
    if (record == nullptr) return Unserved();
    PutNumber(record->out, "count", count);
    PutHex(record->out, "devices", devices, size_t{capacity} * 6);
    PutHex(record->out, "extra", extra, size_t{capacity} * VAZ_DEVICE_EXTRA_SIZE);
    return ResultOf(*record);
}

VAZRESULT Read(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
               uint32_t address, void* value, uint32_t flags, uint32_t reserved) {
    const Recorded* record = Serve("VAZRead", {{"connection", connection},
                                               {"device", MacJson(device)},
                                               {"width", width},
                                               {"space", space},
                                               {"address", address},
                                               {"flags", flags},
                                               {"reserved", reserved}});
    if (record == nullptr) return Unserved();
    PutHex(record->out, "value", value, std::min<uint32_t>(width, 4));
    return ResultOf(*record);
}

VAZRESULT Write(uint32_t connection, const MacAddress* device, uint32_t flags, uint32_t width, uint32_t space,
                uint32_t address, uint32_t value, uint32_t reserved) {
    return Simple("VAZWrite", {{"connection", connection},
                               {"device", MacJson(device)},
                               {"flags", flags},
                               {"width", width},
                               {"space", space},
                               {"address", address},
                               {"value", value},
                               {"reserved", reserved}});
}

VAZRESULT MultiRead(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
                    uint32_t* count, void* records, uint32_t recordSize, uint32_t reserved) {
    Json args = {{"connection", connection}, {"device", MacJson(device)}, {"width", width},
                 {"space", space},           {"count", Count(count)},     {"recordSize", recordSize},
                 {"reserved", reserved}};
    const size_t bytes = count != nullptr && records != nullptr ? size_t{*count} * recordSize : 0;
    const bool kept = bytes <= kMaxRecordBytes;
    if (records != nullptr && kept) args["records"] = Hex(records, bytes);
    const Recorded* record = Serve("VAZMultiRead", args);
    if (record == nullptr) return Unserved();
    PutNumber(record->out, "count", count);
    if (kept) PutHex(record->out, "records", records, bytes);
    return ResultOf(*record);
}

VAZRESULT ReadDeviceSettings(uint32_t connection, const MacAddress* device, uint32_t block, uint32_t index,
                             uint32_t flags, void* buffer, uint32_t size, uint32_t reserved) {
    Json args = {{"connection", connection}, {"device", MacJson(device)},
                 {"block", block},           {"index", index},
                 {"flags", flags},           {"size", size},
                 {"reserved", reserved}};
    if (buffer != nullptr) args["request"] = Hex(buffer, std::min<uint32_t>(size, 4));
    const Recorded* record = Serve("VAZReadDeviceSettings", args);
    if (record == nullptr) return Unserved();
    PutHex(record->out, "buffer", buffer, size);
    return ResultOf(*record);
}

VAZRESULT GetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId, void* record, uint32_t flags) {
    const Recorded* served =
        Serve("VAZGetDeviceFeaturesExW",
              {{"manufacturerId", manufacturerId}, {"productId", productId}, {"flags", flags}});
    if (served == nullptr) return Unserved();
    PutHex(served->out, "record", record, VAZ_FEATURES_RECORD_SIZE);
    return ResultOf(*served);
}

const VAZWCHAR* ErrorStringW(VAZRESULT result) {
    Trace& trace = TheTrace();
    if (!trace.problem.empty()) return Intern(trace.problem);
    // Once the replay is over the caller still needs a text for the failure it was given.
    if (trace.stopped) return ErrorText(result);
    const Recorded* record = Serve("VAZErrorStringW", {{"result", result}});
    if (record == nullptr) return ErrorText(result);
    return Intern(record->out.value("text", ""));
}

uint32_t ProtocolErrors() {
    if (!Active()) return 0;
    const Trace& trace = TheTrace();
    return trace.stopped || trace.served < trace.records.size() ? 1 : 0;
}

std::string CountsJson() {
    if (!Active()) return {};
    const Trace& trace = TheTrace();
    Json replay = {{"trace", trace.path},
                   {"records", trace.records.size()},
                   {"served", trace.served},
                   {"unserved", trace.records.size() - trace.served},
                   {"stopped", trace.stopped ? trace.stop : Json(nullptr)}};
    if (!trace.problem.empty()) replay["problem"] = trace.problem;
    return "\"replay\": " + Dump(replay);
}

}  // namespace vazsim::replay
