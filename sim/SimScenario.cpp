// Scenario loading: JSON text into a fresh world. Unknown keys are refused so that a typo in a
// test's scenario shows up as an error instead of a silently different device.
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "SimFile.h"
#include "SimJson.h"
#include "SimModel.h"
#include "SimWorld.h"

namespace vazsim {

namespace scenario {

using nlohmann::json;

// Throws instead of returning a result, so callers may rely on the code after a Fail never
// running. The path names the place in the JSON, as in "products[2].result: value too large".
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw ScenarioError(path + ": " + what);
}

// Also the check that the value is an object at all, so builders call it before looking anything
// up. Keys that start with an underscore, and "comment", pass at every level and are then never
// read, which leaves room for notes in a scenario.
void OnlyKeys(const json& object, const std::string& path, const std::vector<std::string>& allowed) {
    if (!object.is_object()) Fail(path, "must be an object");
    for (const auto& item : object.items()) {
        bool known = item.key().starts_with("_") || item.key() == "comment";
        for (const std::string& name : allowed) known = known || item.key() == name;
        if (!known) Fail(path, "unknown key \"" + item.key() + "\"");
    }
}

// A JSON number or a "0x.." (or decimal) string, within [0, max].
uint64_t Number(const json& value, const std::string& path, uint64_t max) {
    uint64_t result = 0;
    if (value.is_number_unsigned()) {
        result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so an integer that gets here is
        // below zero. A fraction such as 1.5 is not an integer and ends in the last branch.
        Fail(path, "must not be negative");
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // The prefix counts only with something after it. A bare "0x" is parsed as decimal, stops
        // at the 'x' and is refused below.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* digits = text.c_str() + (hex ? 2 : 0);
        char* end = nullptr;
        // strtoull would skip a leading space and accept a sign, turning "-1" into the largest
        // 64-bit value, and it would read an empty text as 0. These cases have to be refused
        // before the call.
        if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ')
            Fail(path, "bad number \"" + text + "\"");
        // The base is given outright instead of letting strtoull detect it, so "010" is ten and
        // not octal eight.
        result = std::strtoull(digits, &end, hex ? 16 : 10);
        if (*end != '\0') Fail(path, "bad number \"" + text + "\"");
    } else {
        Fail(path, "must be a number or a \"0x..\" string");
    }
    // A string beyond 64 bits comes back from strtoull as the largest uint64_t, so this check
    // refuses it too whenever max is smaller than that.
    if (result > max) Fail(path, "value too large");
    return result;
}

// A key that is absent or null yields the fallback, which is not checked against max. Where a key
// is mandatory, the caller has to test for it first, because the result alone does not tell a
// given value from the fallback.
uint64_t Field(const json& object, const char* key, const std::string& path, uint64_t max,
               uint64_t fallback) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    return Number(*found, path + "." + key, max);
}

// Absent means false. Unlike Field, an explicit null is refused here, as is a number such as 1.
bool Flag(const json& object, const char* key, const std::string& path) {
    auto found = object.find(key);
    if (found == object.end()) return false;
    if (!found->is_boolean()) Fail(path + "." + key, "must be true or false");
    return found->get<bool>();
}

// An absent key and an empty string both give an empty result. BuildDesigns uses this to refuse
// both with one test.
std::string Text(const json& object, const char* key, const std::string& path) {
    auto found = object.find(key);
    if (found == object.end()) return {};
    if (!found->is_string()) Fail(path + "." + key, "must be a string");
    return found->get<std::string>();
}

// Returns a reference into the document, so the caller must keep the parsed JSON alive while it
// uses the list. The static empty array exists so that an absent key has something lasting to
// refer to, and loops over it simply do not run.
const json& List(const json& object, const char* key, const std::string& path) {
    static const json empty = json::array();
    auto found = object.find(key);
    if (found == object.end()) return empty;
    if (!found->is_array()) Fail(path + "." + key, "must be a list");
    return *found;
}

// An address has no fallback: an absent key, a null and a value that is not a string all end the
// load with the expected format in the message.
Mac Address(const json& object, const char* key, const std::string& path) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        Fail(path + "." + key, "an address \"XX.XX.XX.XX.XX.XX\" is needed");
    Mac mac{};
    if (!ParseMac(found->get<std::string>(), &mac))
        Fail(path + "." + key, "bad address \"" + found->get<std::string>() + "\"");
    return mac;
}

// Packs a version into one byte, major in the high four bits and minor in the low four: "4.2"
// gives 0x42 and "4.10" gives 0x4A. Without a dot the value is the finished byte, so "0x42" and 66
// mean the same. The dotted form must be a string, because Number refuses the JSON fraction 4.2.
uint8_t KernelByte(const json& value, const std::string& path) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const size_t dot = text.find('.');
        if (dot != std::string::npos) {
            // Each half goes through Number with a limit of 15, so neither can spill into the
            // other's four bits, and an empty half as in "4." is refused.
            const uint64_t major = Number(json(text.substr(0, dot)), path, 15);
            const uint64_t minor = Number(json(text.substr(dot + 1)), path, 15);
            return static_cast<uint8_t>(major << 4 | minor);
        }
    }
    return static_cast<uint8_t>(Number(value, path, 0xFF));
}

std::vector<uint8_t> HexBytes(const std::string& text, const std::string& path) {
    std::vector<uint8_t> bytes;
    // Holds the first digit of a pair until the second arrives; -1 means that no digit is waiting.
    int high = -1;
    for (char c : text) {
        // Blanks are skipped wherever they stand, even inside a pair: "5A 0F" and "5 A0F" give the
        // same two bytes.
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) Fail(path, "hex digits expected");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A digit still waiting at the end means that the last byte is incomplete.
    if (high >= 0) Fail(path, "odd number of hex digits");
    return bytes;
}

}  // namespace scenario

namespace {

using nlohmann::json;

using namespace scenario;

// Called while an EEPROM is built and again by BuildFault for a finished one. It therefore changes
// only what its keys name: earlier corrupt words stay, and an entry for the same index replaces
// the older mask.
void EepromFaults(const json& object, const std::string& path, EepromModel& eeprom) {
    // Flag returns false for an absent key, so without this test a later fault that only names a
    // corrupt word would clear stuckBusy.
    if (object.contains("stuckBusy")) eeprom.stuckBusy = Flag(object, "stuckBusy", path);
    auto corrupt = object.find("corruptWord");
    if (corrupt == object.end()) return;
    // A single object is wrapped into a list of one so that both forms share the loop. The error
    // path carries an "[i]" only if the scenario really wrote a list.
    const json list = corrupt->is_array() ? *corrupt : json::array({*corrupt});
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string itemPath =
            path + ".corruptWord" + (corrupt->is_array() ? "[" + std::to_string(i) + "]" : "");
        OnlyKeys(list[i], itemPath, {"index", "xor"});
        if (!list[i].contains("index")) Fail(itemPath, "\"index\" is needed");
        const uint32_t index = static_cast<uint32_t>(Field(list[i], "index", itemPath, 0xFFFFFFFFu, 0));
        // Without "xor" the mask is 1, so naming an index is enough to differ from the true word
        // in its lowest bit.
        eeprom.corruptWords[index] = static_cast<uint16_t>(Field(list[i], "xor", itemPath, 0xFFFF, 1));
    }
}

// A pattern that differs from device to device and from the usual fills.
std::vector<uint8_t> DefaultNvRam(const Mac& mac) {
    std::vector<uint8_t> bytes(512);
    for (size_t k = 0; k < bytes.size(); ++k) {
        // The term k * 7 repeats its low byte after 256 steps, so k >> 8 is mixed in to set the
        // second half apart. Byte 0 is mac[0] ^ 0x5A, while byte 256 is mac[4] ^ 0x5B.
        bytes[k] = static_cast<uint8_t>(mac[k % 6] ^ (k * 7 + 0x5A) ^ (k >> 8));
    }
    return bytes;
}

// Collects the configuration first, because the model is constructed from it, then lays the 512
// NVRAM bytes over the model's memory and applies faults last. The address is needed only for the
// default NVRAM pattern.
std::unique_ptr<EepromModel> BuildEeprom(const json& object, const std::string& path, const Mac& mac) {
    OnlyKeys(object, path,
             {"pages", "commandRegister", "busyPolls", "readBusyPolls", "readBusyEvery", "fill", "nvram",
              "stuckBusy", "corruptWord"});
    EepromModel::Config config;
    config.pages = static_cast<uint32_t>(Field(object, "pages", path, 0xFFFF, 1024));
    // Field only bounds the value from above, so the two permitted sizes are checked separately.
    if (config.pages != 1024 && config.pages != 2048) Fail(path + ".pages", "must be 1024 or 2048");
    config.commandRegister = static_cast<uint16_t>(Field(object, "commandRegister", path, 0xFFFC, 0x36));
    config.busyPolls = static_cast<uint32_t>(Field(object, "busyPolls", path, 0xFFFFFFFFu, 1));
    config.readBusyPolls = static_cast<uint32_t>(Field(object, "readBusyPolls", path, 0xFFFFFFFFu, 0));
    config.readBusyEvery = static_cast<uint32_t>(Field(object, "readBusyEvery", path, 0xFFFFFFFFu, 1));
    // Zero passes Field, which has no lower limit, and is refused here. The default of 1 applies
    // when the key is absent.
    if (config.readBusyEvery == 0) Fail(path + ".readBusyEvery", "must be 1 or more");
    config.fill = static_cast<uint8_t>(Field(object, "fill", path, 0xFF, 0xFF));
    auto eeprom = std::make_unique<EepromModel>(config);
    std::vector<uint8_t> nvram = DefaultNvRam(mac);
    if (object.contains("nvram")) {
        // A given "nvram" replaces the default pattern as a whole. There is no padding: the text
        // must decode to exactly 512 bytes, which is also what makes the copy below fill its
        // target precisely.
        nvram = HexBytes(Text(object, "nvram", path), path + ".nvram");
        if (nvram.size() != 512) Fail(path + ".nvram", "must hold 512 bytes");
    }
    auto& memory = eeprom->Memory();
    // The NVRAM bytes occupy the last 512 bytes of the EEPROM's memory, whichever of the two sizes
    // was chosen.
    std::copy(nvram.begin(), nvram.end(), memory.end() - 512);
    EepromFaults(object, path, *eeprom);
    return eeprom;
}

// Fills a device in dependency order: plain fields, then the registers, then the EEPROM, which
// needs the address, and the models at the end. The technology comes from the surrounding network,
// since it decides which control register the device has.
std::unique_ptr<Device> BuildDevice(const json& object, const std::string& path, uint8_t technology) {
    std::vector<std::string> keys{"address",   "manufacturerId", "productId",   "firmwareId", "fiLowBits",
                                  "kernel",    "settingsResult", "audioResult", "control",    "lpcVersion",
                                  "registers", "eeprom",         "rescue"};
    // The keys of the models are taken from the builder table, so a model added there is accepted
    // here without a change to the fixed list.
    for (const auto& model : ModelBuilders()) keys.push_back(model.first);
    OnlyKeys(object, path, keys);
    auto device = std::make_unique<Device>();
    device->mac = Address(object, "address", path);
    device->manufacturerId = static_cast<uint16_t>(Field(object, "manufacturerId", path, 0xFFFF, 0));
    device->productId = static_cast<uint16_t>(Field(object, "productId", path, 0xFFFF, 0));
    device->firmwareId = static_cast<uint16_t>(Field(object, "firmwareId", path, 0xFFFF, 0));
    device->fiLowBits = static_cast<uint8_t>(Field(object, "fiLowBits", path, 0xFF, 0));
    // The test for the key keeps the kernel value that Device starts with when the scenario gives
    // none.
    if (object.contains("kernel")) device->kernel = KernelByte(object["kernel"], path + ".kernel");
    device->settingsResult = static_cast<VAZRESULT>(Field(object, "settingsResult", path, 0xFFFFFFFFu, 0));
    device->audioResult = static_cast<VAZRESULT>(Field(object, "audioResult", path, 0xFFFFFFFFu, 0));
    device->rescue = Flag(object, "rescue", path);
    // Must be set before "control" and "lpcVersion" are handled, because both are stored relative
    // to this register.
    device->controlRegister = technology == 1 ? kControlRegisterZiVuvu : kControlRegisterZa100;

    if (auto registers = object.find("registers"); registers != object.end()) {
        if (!registers->is_object()) Fail(path + ".registers", "must be an object");
        for (const auto& item : registers->items()) {
            const std::string itemPath = path + ".registers." + item.key();
            // JSON object keys are always strings, so the key is wrapped as a JSON value to reuse
            // Number. "0x10" and "16" therefore name the same register, and the one visited later
            // wins.
            const auto address = static_cast<uint16_t>(Number(json(item.key()), itemPath, 0xFFFF));
            device->registers[address] = static_cast<uint16_t>(Number(item.value(), itemPath, 0xFFFF));
        }
    }
    // Handled after "registers", so "control" and "lpcVersion" override entries given there for
    // the same addresses.
    if (object.contains("control")) {
        device->registers[device->controlRegister] =
            static_cast<uint16_t>(Field(object, "control", path, 0xFFFF, 0));
    }
    if (object.contains("lpcVersion")) {
        // The LPC version sits in the register right after the control register. The cast is
        // needed because adding 1 promotes the address to int.
        device->registers[static_cast<uint16_t>(device->controlRegister + 1)] =
            static_cast<uint16_t>(Field(object, "lpcVersion", path, 0xFFFF, 0));
    }
    if (auto eeprom = object.find("eeprom"); eeprom != object.end()) {
        device->eeprom = BuildEeprom(*eeprom, path + ".eeprom", device->mac);
    }
    // Models are built after the register file, so that they can see and set registers.
    for (const auto& [key, build] : ModelBuilders()) {
        // Models are built in the order of the builder table, not in the order in which the
        // scenario lists them.
        if (auto found = object.find(key); found != object.end())
            device->models.push_back(build(*found, path + "." + key, *device, technology));
    }
    return device;
}

// One entry can do two things: put faults into EEPROMs that already exist, and queue a fault for
// an entry point. The first needs the adapters in the world, so Build calls this last.
void BuildFault(const json& object, const std::string& path, World* world) {
    OnlyKeys(object, path, {"call", "device", "address", "nth", "code", "eeprom"});
    std::optional<Mac> device;
    if (object.contains("device")) device = Address(object, "device", path);
    if (auto eeprom = object.find("eeprom"); eeprom != object.end()) {
        OnlyKeys(*eeprom, path + ".eeprom", {"stuckBusy", "corruptWord"});
        bool any = false;
        for (auto& adapter : world->adapters) {
            for (auto& network : adapter.networks) {
                for (auto& candidate : network.devices) {
                    // Without "device" every device that has an EEPROM is a match; with it, only
                    // the one with that address.
                    if (!candidate->eeprom || (device && candidate->mac != *device)) continue;
                    EepromFaults(*eeprom, path + ".eeprom", *candidate->eeprom);
                    any = true;
                }
            }
        }
        // A fault that would reach no EEPROM is an error, so that a mistyped address does not
        // leave a test running without it.
        if (!any) Fail(path, "no device with an EEPROM matches");
        // An entry with only an "eeprom" part is complete here. With "call" as well, it goes on to
        // queue a call fault for the same device.
        if (!object.contains("call")) return;
    }
    Fault fault;
    fault.call = Text(object, "call", path);
    if (!IsEntryPoint(fault.call)) Fail(path + ".call", "unknown entry point \"" + fault.call + "\"");
    fault.device = device;
    // Stored only if the key is present, because 0 is itself a valid register address and could
    // not stand for "not given".
    if (object.contains("address"))
        fault.address = static_cast<uint16_t>(Field(object, "address", path, 0xFFFF, 0));
    fault.nth = static_cast<uint32_t>(Field(object, "nth", path, 0xFFFFFFFFu, 0));
    // Asked for explicitly, since Field would quietly turn an absent code into 0.
    if (!object.contains("code")) Fail(path, "\"code\" is needed");
    fault.code = static_cast<uint32_t>(Field(object, "code", path, 0xFFFFFFFFu, 0));
    // Ids follow the order of the entries and are taken from the world's counter, so faults from
    // one world do not share one.
    fault.id = world->nextFaultId++;
    world->faults.push_back(fault);
}

// Far above the two largest bitstreams a file carries, as text.
constexpr uint64_t kMaxDesignFileBytes = 64 << 20;

// Reads each design file once and returns the result as shared, read-only data; Build hands the
// same pointer to every device instead of copying the bitstreams.
std::shared_ptr<const std::vector<Design>> BuildDesigns(const json& root, const std::string& folder) {
    auto designs = std::make_shared<std::vector<Design>>();
    const json& list = List(root, "designs", "scenario");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string path = "designs[" + std::to_string(i) + "]";
        OnlyKeys(list[i], path, {"file", "build", "lpcVersion"});
        Design design;
        const std::string named = Text(list[i], "file", path);
        if (named.empty()) Fail(path + ".file", "the design's firmware file is needed");
        if (!list[i].contains("build") && !list[i].contains("lpcVersion"))
            Fail(path, "\"build\" or \"lpcVersion\" is needed");
        if (list[i].contains("build"))
            design.build = static_cast<uint8_t>(Field(list[i], "build", path, 0xFF, 0));
        if (list[i].contains("lpcVersion"))
            design.lpcVersion = static_cast<uint16_t>(Field(list[i], "lpcVersion", path, 0xFFFF, 0));
        // A leading slash or a drive letter as in "C:" marks a path to be used as it stands.
        // Anything else is taken relative to the given folder: "a.txt" with folder "tests" becomes
        // "tests/a.txt". Reading named[0] relies on the empty name having been refused above.
        const bool relative = named[0] != '/' && !(named.size() > 1 && named[1] == ':');
        const std::string file = relative && !folder.empty() ? folder + "/" + named : named;
        std::string text, error;
        if (!ReadRegularFile(file, kMaxDesignFileBytes, &text, &error)) Fail(path + ".file", error);
        if (!ReadDesignBits(text, &design.images, &error)) Fail(path + ".file", file + ": " + error);
        // The LPC image is looked for only when the design has an lpcVersion, so a file without
        // one can still serve a design that gives just "build".
        if (design.lpcVersion && !ReadDesignLpc(text, &design.lpc, &error))
            Fail(path + ".file", file + ": " + error);
        designs->push_back(std::move(design));
    }
    return designs;
}

constexpr uint64_t kMaxCallsPerSecond = 100'000'000;

// What one choice of a fixed set of words names; Fail otherwise.
template <typename Value>
Value Choice(const json& object, const char* key, const std::string& path,
             const std::vector<std::pair<const char*, Value>>& choices) {
    const std::string text = Text(object, key, path);
    if (text.empty() && object.find(key) == object.end()) return choices.front().second;
    for (const auto& [name, value] : choices)
        if (text == name) return value;
    std::string names;
    for (const auto& choice : choices)
        names += std::string(names.empty() ? "" : ", ") + "\"" + choice.first + "\"";
    Fail(path + "." + key, "must be one of " + names);
}

// How the library itself behaves: its multi-read and how its calls share the network.
void BuildLibraryRules(const json& root, World* world) {
    if (auto rule = root.find("multiRead"); rule != root.end()) {
        OnlyKeys(*rule, "multiRead", {"maxRecords", "order"});
        world->multiRead.maxRecords =
            static_cast<uint32_t>(Field(*rule, "maxRecords", "multiRead", 256, 256));
        if (world->multiRead.maxRecords == 0) Fail("multiRead.maxRecords", "must be 1 to 256");
        using Order = MultiReadRule::Order;
        world->multiRead.order = Choice<Order>(
            *rule, "order", "multiRead",
            {{"inOrder", Order::InOrder}, {"reversed", Order::Reversed}, {"pairsOnly", Order::PairsOnly}});
    }
    world->serialise = static_cast<uint8_t>(
        Choice<int>(root, "serialise", "scenario", {{"none", 0}, {"adapter", 1}, {"network", 2}}));
}

// The adapters with their networks and devices; a device's address is unique in the world.
void BuildAdapters(const json& root, const std::shared_ptr<const std::vector<Design>>& designs,
                   World* world) {
    std::set<Mac> seen;
    const json& adapters = List(root, "adapters", "scenario");
    for (size_t a = 0; a < adapters.size(); ++a) {
        const std::string path = "adapters[" + std::to_string(a) + "]";
        OnlyKeys(adapters[a], path, {"name", "id", "networks", "callsPerSecond"});
        Adapter adapter;
        if (auto name = adapters[a].find("name"); name != adapters[a].end() && !name->is_null()) {
            adapter.name = Utf8ToUtf16(Text(adapters[a], "name", path));
        }
        adapter.id = static_cast<uint32_t>(Field(adapters[a], "id", path, 0xFFFFFFFFu, a + 1));
        adapter.callsPerSecond =
            static_cast<uint32_t>(Field(adapters[a], "callsPerSecond", path, kMaxCallsPerSecond, 0));
        const json& networks = List(adapters[a], "networks", path);
        for (size_t n = 0; n < networks.size(); ++n) {
            const std::string netPath = path + ".networks[" + std::to_string(n) + "]";
            OnlyKeys(networks[n], netPath, {"address", "technology", "devices", "callsPerSecond"});
            Network network;
            network.address = Address(networks[n], "address", netPath);
            network.technology = static_cast<uint8_t>(Field(networks[n], "technology", netPath, 0xFF, 0));
            network.callsPerSecond =
                static_cast<uint32_t>(Field(networks[n], "callsPerSecond", netPath, kMaxCallsPerSecond, 0));
            const json& devices = List(networks[n], "devices", netPath);
            for (size_t d = 0; d < devices.size(); ++d) {
                const std::string devPath = netPath + ".devices[" + std::to_string(d) + "]";
                auto device = BuildDevice(devices[d], devPath, network.technology);
                device->designs = designs;
                if (!seen.insert(device->mac).second)
                    Fail(devPath, "address " + MacToText(device->mac) + " used twice");
                network.devices.push_back(std::move(device));
            }
            adapter.networks.push_back(std::move(network));
        }
        world->adapters.push_back(std::move(adapter));
    }
}

void Build(const json& root, const std::string& folder, World* world) {
    OnlyKeys(root, "scenario",
             {"version", "missing", "products", "adapters", "faults", "misreportCounts", "latencyUs",
              "networkCallsPerSecond", "designs", "multiRead", "serialise"});
    const auto designs = BuildDesigns(root, folder);
    if (auto version = root.find("version"); version != root.end()) {
        OnlyKeys(*version, "version", {"major", "minor", "revision"});
        world->version[0] = static_cast<uint8_t>(Field(*version, "major", "version", 0xFF, 3));
        world->version[1] = static_cast<uint8_t>(Field(*version, "minor", "version", 0xFF, 0));
        auto revision = version->find("revision");
        if (revision != version->end() && revision->is_string() && revision->get<std::string>().size() == 1 &&
            std::islower(static_cast<unsigned char>(revision->get<std::string>()[0]))) {
            world->version[2] = static_cast<uint8_t>(revision->get<std::string>()[0] - 'a');
        } else {
            world->version[2] = static_cast<uint8_t>(Field(*version, "revision", "version", 0xFF, 0));
        }
    }
    const json& missing = List(root, "missing", "scenario");
    for (size_t i = 0; i < missing.size(); ++i) {
        const std::string path = "missing[" + std::to_string(i) + "]";
        if (!missing[i].is_string() || !IsEntryPoint(missing[i].get<std::string>()))
            Fail(path, "unknown entry point");
        world->missing.insert(missing[i].get<std::string>());
    }
    world->misreportCounts = Flag(root, "misreportCounts", "scenario");
    world->latencyUs = static_cast<uint32_t>(Field(root, "latencyUs", "scenario", 10'000'000, 0));
    world->networkCallsPerSecond =
        static_cast<uint32_t>(Field(root, "networkCallsPerSecond", "scenario", 100'000'000, 0));

    BuildLibraryRules(root, world);

    const json& products = List(root, "products", "scenario");
    for (size_t i = 0; i < products.size(); ++i) {
        const std::string path = "products[" + std::to_string(i) + "]";
        OnlyKeys(products[i], path,
                 {"manufacturerId", "productId", "manufacturer", "product", "result", "unterminated"});
        Product product;
        product.manufacturerId = static_cast<uint16_t>(Field(products[i], "manufacturerId", path, 0xFFFF, 0));
        product.productId = static_cast<uint16_t>(Field(products[i], "productId", path, 0xFFFF, 0));
        product.manufacturer = Utf8ToUtf16(Text(products[i], "manufacturer", path));
        product.product = Utf8ToUtf16(Text(products[i], "product", path));
        product.result = static_cast<VAZRESULT>(Field(products[i], "result", path, 0xFFFFFFFFu, 0));
        product.unterminated = Flag(products[i], "unterminated", path);
        world->products.push_back(std::move(product));
    }

    BuildAdapters(root, designs, world);

    const json& faults = List(root, "faults", "scenario");
    for (size_t i = 0; i < faults.size(); ++i)
        BuildFault(faults[i], "faults[" + std::to_string(i) + "]", world);
}

}  // namespace

bool IsEntryPoint(const std::string& name) {
    return EntryPointIndex(name) >= 0;
}

bool BuildWorld(const std::string& text, const std::string& folder, World* world, std::string* error) {
    try {
        // The parser stops at a NUL byte; what follows would be taken for nothing.
        if (const size_t nul = text.find('\0'); nul != std::string::npos)
            throw scenario::ScenarioError("a NUL byte at offset " + std::to_string(nul) +
                                          ": only blanks may follow the JSON");
        const json root = json::parse(text);
        Build(root, folder, world);
        return true;
    } catch (const std::exception& failure) {
        *error = failure.what();
        return false;
    }
}

}  // namespace vazsim
