// The 17 entry points: each forwards its call unchanged to the target library, then appends one
// record: the entry point, its arguments by value, the result, what it wrote, the calling thread
// and when it came (microseconds since the recorder's first call) and how long it took.
// Outputs are recorded for successful calls only: after a failure the caller's buffers hold
// what they held before, which is none of the library's answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "RecordTarget.h"
#include "platform/Text.h"
#include "vaz/vaz.h"

namespace record {

namespace {

// Bounds on what one record copies from the caller's buffers.
constexpr size_t kMaxRecordBytes = 256 * 256;
constexpr size_t kMaxSettingsBytes = 4096;
constexpr size_t kMaxTextUnits = 1024;

uint32_t ThreadNumber() {
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t number = ++next;
    return number;
}

bool Succeeded(VAZRESULT result) {
    return (result & 0x80000000u) == 0;
}

JsonObject& Mac(JsonObject& object, const char* key, const MacAddress* mac) {
    if (mac == nullptr) return object.Null(key);
    return object.Text(key, platform::MacText(mac->bytes));
}

JsonObject& Count(JsonObject& object, const uint32_t* count) {
    if (count == nullptr) return object.Null("count");
    return object.Number("count", *count);
}

// One call: the target's entry point, the time it started, and its record.
class Call {
public:
    explicit Call(const char* name) : name_(name), target_(TheTarget()) { started_ = Now(); }

    // The target's function, or null with *result the code the caller gets instead.
    template <typename Fn>
    Fn Entry(void* cached, VAZRESULT* result) const {
        *result = target_.module == nullptr ? VAZ_E_FAIL : CV_E_COMMAND_NOT_AVAILABLE;
        return reinterpret_cast<Fn>(cached);
    }
    void* Find() const { return target_.Entry(name_); }

    void Record(const JsonObject& args, const VAZRESULT* result, const JsonObject& out) {
        const uint64_t ended = Now();
        target_.trace.AppendNumbered([&](uint64_t number) {
            JsonObject line;
            line.Number("n", number).Number("t", started_).Number("us", ended - started_);
            line.Number("thread", ThreadNumber()).Text("call", name_).Raw("args", args.Done());
            if (result != nullptr) line.Number("result", *result);
            if (!out.Empty()) line.Raw("out", out.Done());
            return line.Done();
        });
    }

private:
    uint64_t Now() const {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - target_.start)
                                         .count());
    }

    const char* name_;
    Target& target_;
    uint64_t started_ = 0;
};

// Looks the target's entry point up once, calls it (or gives the recorder's own code) and
// leaves the result in `result`.
#define RECORD_FORWARD(call, type, ...)              \
    static void* const cached_entry = (call).Find(); \
    VAZRESULT result = VAZ_OK;                       \
    if (auto fn = (call).Entry<type>(cached_entry, &result); fn != nullptr) result = fn(__VA_ARGS__)

}  // namespace

}  // namespace record

using record::Call;
using record::JsonObject;

extern "C" {

// Marks this library as the recorder, so that it refuses itself as its own target; the trace's
// path (empty when none is written).
VAZ_EXPORT const char* VazRecordTracePath(void) {
    return record::TheTarget().trace.Path().c_str();
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZInitialize(void* reserved) {
    Call call("VAZInitialize");
    JsonObject args;
    if (reserved == nullptr)
        args.Null("reserved");
    else
        args.Hex("reserved", reserved, 8);
    RECORD_FORWARD(call, PFN_VAZInitialize, reserved);
    call.Record(args, &result, JsonObject());
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZUninitialize(void) {
    Call call("VAZUninitialize");
    static void* const cached_entry = call.Find();
    VAZRESULT result = VAZ_OK;
    if (auto fn = call.Entry<PFN_VAZUninitialize>(cached_entry, &result); fn != nullptr) result = fn();
    call.Record(JsonObject(), &result, JsonObject());
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetVersion(uint8_t* version) {
    Call call("VAZGetVersion");
    RECORD_FORWARD(call, PFN_VAZGetVersion, version);
    JsonObject out;
    if (version != nullptr && record::Succeeded(result)) out.Hex("version", version, 4);
    call.Record(JsonObject(), &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumAdapters(uint32_t* count, AdapterEntry* adapters) {
    Call call("VAZEnumAdapters");
    JsonObject args;
    record::Count(args, count);
    const uint32_t capacity = count != nullptr ? *count : 0;
    RECORD_FORWARD(call, PFN_VAZEnumAdapters, count, adapters);
    JsonObject out;
    if (count != nullptr && record::Succeeded(result)) {
        record::Count(out, count);
        std::string list = "[";
        const uint32_t filled = adapters != nullptr ? std::min(*count, capacity) : 0;
        for (uint32_t i = 0; i < filled; ++i) {
            JsonObject entry;
            if (adapters[i].name == nullptr)
                entry.Null("name");
            else
                entry.Text("name", platform::Utf16ToUtf8(adapters[i].name, record::kMaxTextUnits));
            list += (i ? "," : "") + entry.Number("adapterId", adapters[i].adapterId).Done();
        }
        out.Raw("adapters", list + "]");
    }
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZOpenAdapter(uint32_t adapterId, uint32_t* adapter) {
    Call call("VAZOpenAdapter");
    JsonObject args;
    args.Number("adapterId", adapterId);
    RECORD_FORWARD(call, PFN_VAZOpenAdapter, adapterId, adapter);
    JsonObject out;
    if (adapter != nullptr && record::Succeeded(result)) out.Number("adapter", *adapter);
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseAdapter(uint32_t adapter) {
    Call call("VAZCloseAdapter");
    JsonObject args;
    args.Number("adapter", adapter);
    RECORD_FORWARD(call, PFN_VAZCloseAdapter, adapter);
    call.Record(args, &result, JsonObject());
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records,
                                                uint32_t flags) {
    Call call("VAZEnumNetworksEx");
    JsonObject args;
    record::Count(args.Number("adapter", adapter), count).Number("flags", flags);
    const uint32_t capacity = count != nullptr ? *count : 0;
    RECORD_FORWARD(call, PFN_VAZEnumNetworksEx, adapter, count, records, flags);
    JsonObject out;
    if (count != nullptr && record::Succeeded(result)) {
        record::Count(out, count);
        if (records != nullptr)
            out.Hex("records", records, size_t{std::min(*count, capacity)} * VAZ_NETWORK_RECORD_SIZE);
    }
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks,
                                              uint32_t flags) {
    Call call("VAZEnumNetworks");
    JsonObject args;
    record::Count(args.Number("adapter", adapter), count).Number("flags", flags);
    const uint32_t capacity = count != nullptr ? *count : 0;
    RECORD_FORWARD(call, PFN_VAZEnumNetworks, adapter, count, networks, flags);
    JsonObject out;
    if (count != nullptr && record::Succeeded(result)) {
        record::Count(out, count);
        if (networks != nullptr) out.Hex("networks", networks, size_t{std::min(*count, capacity)} * 6);
    }
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                                                  uint32_t* connection) {
    Call call("VAZCreateConnection");
    JsonObject args;
    record::Mac(args.Number("adapter", adapter), "network", network).Number("flags", flags);
    RECORD_FORWARD(call, PFN_VAZCreateConnection, adapter, network, flags, connection);
    JsonObject out;
    if (connection != nullptr && record::Succeeded(result)) out.Number("connection", *connection);
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseConnection(uint32_t connection) {
    Call call("VAZCloseConnection");
    JsonObject args;
    args.Number("connection", connection);
    RECORD_FORWARD(call, PFN_VAZCloseConnection, connection);
    call.Record(args, &result, JsonObject());
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices,
                                               uint8_t* extra, uint32_t flags) {
    Call call("VAZEnumDevicesEx");
    JsonObject args;
    record::Count(args.Number("connection", connection), count);
    args.Bool("extra", extra != nullptr).Number("flags", flags);
    const uint32_t capacity = count != nullptr ? *count : 0;
    RECORD_FORWARD(call, PFN_VAZEnumDevicesEx, connection, count, devices, extra, flags);
    JsonObject out;
    if (count != nullptr && record::Succeeded(result)) {
        record::Count(out, count);
        const size_t filled = std::min(*count, capacity);
        if (devices != nullptr) out.Hex("devices", devices, filled * 6);
        if (extra != nullptr) out.Hex("extra", extra, filled * VAZ_DEVICE_EXTRA_SIZE);
    }
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                      uint32_t space, uint32_t address, void* value, uint32_t flags,
                                      uint32_t reserved) {
    Call call("VAZRead");
    JsonObject args;
    record::Mac(args.Number("connection", connection), "device", device);
    args.Number("width", width).Number("space", space).Number("address", address);
    args.Number("flags", flags).Number("reserved", reserved);
    RECORD_FORWARD(call, PFN_VAZRead, connection, device, width, space, address, value, flags, reserved);
    JsonObject out;
    if (value != nullptr && record::Succeeded(result)) out.Hex("value", value, std::min<uint32_t>(width, 4));
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZWrite(uint32_t connection, const MacAddress* device, uint32_t flags,
                                       uint32_t width, uint32_t space, uint32_t address, uint32_t value,
                                       uint32_t reserved) {
    Call call("VAZWrite");
    JsonObject args;
    record::Mac(args.Number("connection", connection), "device", device);
    args.Number("flags", flags).Number("width", width).Number("space", space).Number("address", address);
    args.Number("value", value).Number("reserved", reserved);
    RECORD_FORWARD(call, PFN_VAZWrite, connection, device, flags, width, space, address, value, reserved);
    call.Record(args, &result, JsonObject());
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZMultiRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                           uint32_t space, uint32_t* count, void* records,
                                           uint32_t recordSize, uint32_t reserved) {
    Call call("VAZMultiRead");
    JsonObject args;
    record::Mac(args.Number("connection", connection), "device", device);
    record::Count(args.Number("width", width).Number("space", space), count);
    // The records the caller sends, as far as a record may hold them.
    const size_t bytes = count != nullptr && records != nullptr ? size_t{*count} * recordSize : 0;
    const bool kept = bytes <= record::kMaxRecordBytes;
    if (records != nullptr && kept) args.Hex("records", records, bytes);
    args.Number("recordSize", recordSize).Number("reserved", reserved);
    RECORD_FORWARD(call, PFN_VAZMultiRead, connection, device, width, space, count, records, recordSize,
                   reserved);
    JsonObject out;
    if (count != nullptr && record::Succeeded(result)) {
        record::Count(out, count);
        if (records != nullptr && kept) out.Hex("records", records, bytes);
    }
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZReadDeviceSettings(uint32_t connection, const MacAddress* device,
                                                    uint32_t block, uint32_t index, uint32_t flags,
                                                    void* buffer, uint32_t size, uint32_t reserved) {
    Call call("VAZReadDeviceSettings");
    JsonObject args;
    record::Mac(args.Number("connection", connection), "device", device);
    args.Number("block", block).Number("index", index).Number("flags", flags);
    // The request word the caller puts at the record's start; the rest is the library's to fill.
    if (buffer != nullptr) args.Hex("request", buffer, std::min<uint32_t>(size, 4));
    args.Number("size", size).Number("reserved", reserved);
    RECORD_FORWARD(call, PFN_VAZReadDeviceSettings, connection, device, block, index, flags, buffer, size,
                   reserved);
    JsonObject out;
    if (buffer != nullptr && record::Succeeded(result))
        out.Hex("buffer", buffer, std::min<size_t>(size, record::kMaxSettingsBytes));
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId,
                                                      void* record, uint32_t flags) {
    Call call("VAZGetDeviceFeaturesExW");
    JsonObject args;
    args.Number("manufacturerId", manufacturerId).Number("productId", productId).Number("flags", flags);
    RECORD_FORWARD(call, PFN_VAZGetDeviceFeaturesExW, manufacturerId, productId, record, flags);
    JsonObject out;
    if (record != nullptr && record::Succeeded(result)) out.Hex("record", record, VAZ_FEATURES_RECORD_SIZE);
    call.Record(args, &result, out);
    return result;
}

VAZ_EXPORT const VAZWCHAR* VAZ_CALL VAZErrorStringW(VAZRESULT code) {
    Call call("VAZErrorStringW");
    JsonObject args;
    args.Number("result", code);
    static void* const cached_entry = call.Find();
    VAZRESULT unavailable = VAZ_OK;
    const VAZWCHAR* text = nullptr;
    if (auto fn = call.Entry<PFN_VAZErrorStringW>(cached_entry, &unavailable); fn != nullptr) text = fn(code);
    JsonObject out;
    if (text != nullptr) out.Text("text", platform::Utf16ToUtf8(text, record::kMaxTextUnits));
    call.Record(args, nullptr, out);
    if (text != nullptr) return text;
    // Without the target the caller still gets a text: why nothing is forwarded.
    const std::string& problem = record::TheTarget().problem;
    static const std::u16string reason =
        platform::Utf8ToUtf16(problem.empty() ? "CV_E_COMMAND_NOT_AVAILABLE" : "vaz-record: " + problem);
    return reinterpret_cast<const VAZWCHAR*>(reason.c_str());
}

}  // extern "C"
