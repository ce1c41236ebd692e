// The simulator's entry points, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"

namespace {

// Calls the simulator's entry points directly and checks results, written bytes and side effects
// against JSON scenarios. A fixture loads a scenario, initialises, opens an adapter and connects;
// register calls then need that connection handle plus a device address. A second group of calls,
// the VazSim ones, looks behind the entry points: it reads raw registers, injects faults, and
// reports counts and the call log. The simulated world is shared by the whole process, and each
// load replaces it, so a test starts from its own scenario and handles from an earlier one are no
// longer valid.
constexpr uint8_t kZaDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x10};
constexpr uint8_t kZiDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x20};
constexpr uint8_t kRescueDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0xFF, 0x09};
// The two networks differ in technology, 0 here and 1 for the other, and that decides where a
// device's control and version registers lie.
constexpr MacAddress kZaNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x01}};
constexpr MacAddress kZiNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x02}};

// Shared by the whole fixture, so a changed value here affects several tests. The control and
// lpcVersion values seed registers whose addresses depend on the technology. The result fields
// replace the normal return code: 0x80000017 comes back as VAZ_E_TIMEOUT and 0x80000024 as
// VAZ_E_NOT_SUPPORTED.
const char* const kScenario = R"({
  "version": {"major": 3, "minor": 1, "revision": 2},
  "products": [
    {"manufacturerId": 1, "productId": 39, "manufacturer": "Velmorin", "product": "CV3090"},
    {"manufacturerId": 1, "productId": 44, "manufacturer": "Velmorin", "product": "MERLOT8", "result": 7},
    {"manufacturerId": 2, "productId": 5, "manufacturer": "Long", "product": "Name", "unterminated": true},
    {"manufacturerId": 3, "productId": 6, "manufacturer": "Ünïcode Maker", "product": "A product name that is far longer than the sixty-four units of the product field"}
  ],
  "adapters": [
    {"name": "Ethernet 1", "id": 7, "networks": [
      {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
        {"address": "02.5C.A7.01.00.10", "manufacturerId": 1, "productId": 39, "firmwareId": 28,
         "fiLowBits": 3, "kernel": "3.1", "control": "0x1200", "lpcVersion": "0x0102",
         "registers": {"0x50": 7}},
        {"address": "02.5C.A7.01.FF.09", "manufacturerId": 1, "productId": 22, "firmwareId": 32,
         "rescue": true, "settingsResult": "0x80000017", "audioResult": "0x80000024"}
      ]},
      {"address": "02.5C.A7.00.00.02", "technology": 1, "devices": [
        {"address": "02.5C.A7.01.00.20", "productId": 44, "control": "0x3400", "lpcVersion": 9}
      ]}
    ]},
    {"name": null, "id": 9}
  ]
})";

// Leaves the initialisation count at 1 with one adapter and two connections open. Tests may close
// or uninitialise these freely, because the next load starts over.
class SimEntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VazSimLoadScenarioText(kScenario), 0) << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        ASSERT_EQ(VAZOpenAdapter(7, &adapter), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kZaNetwork, 0, &za), VAZ_OK);
        ASSERT_EQ(VAZCreateConnection(adapter, &kZiNetwork, 0, &zi), VAZ_OK);
    }

    static MacAddress Mac(const uint8_t bytes[6]) {
        MacAddress mac;
        std::memcpy(mac.bytes, bytes, 6);
        return mac;
    }
    // Checks the result against expected, so a call that should fail is also made through this
    // helper. In that case the returned value is normally just the initial 0 and is ignored.
    uint16_t Read(uint32_t connection, const uint8_t device[6], uint32_t address,
                  VAZRESULT expected = VAZ_OK) {
        const MacAddress mac = Mac(device);
        uint16_t value = 0;
        EXPECT_EQ(VAZRead(connection, &mac, 2, 0, address, &value, 0, 0), expected);
        return value;
    }
    // Takes a 32-bit value, of which a register keeps the low 16 bits, and hands the result back
    // for the caller to check.
    VAZRESULT Write(uint32_t connection, const uint8_t device[6], uint32_t address, uint32_t value) {
        const MacAddress mac = Mac(device);
        return VAZWrite(connection, &mac, 0, 2, 0, address, value, 0);
    }

    uint32_t adapter = 0, za = 0, zi = 0;
};

// Joins bytes in little-endian order, which works at any alignment and on any host. It does not
// stop at a zero unit, so callers can check terminators and completely filled fields.
std::u16string Units(const uint8_t* at, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8));
    return text;
}

// Needs a terminated, non-null text. Each unit is cut to one char, so the outcome is meaningful
// for ASCII only.
std::string Narrow(const VAZWCHAR* text) {
    std::string out;
    while (*text != 0) out.push_back(static_cast<char>(*text++));
    return out;
}

TEST_F(SimEntryPoints, VersionAndReferenceCountedInitialisation) {
    uint8_t version[4] = {9, 9, 9, 9};
    ASSERT_EQ(VAZGetVersion(version), VAZ_OK);
    // The order is major, minor, revision, and a fourth byte that is set to 0. The array starts
    // with nines, so all four bytes are known to have been written.
    EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{3, 1, 2, 0}));

    // The product-name look-up initialises once more and uninitialises while the rest goes on.
    ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
    EXPECT_EQ(VazSimInitializeCount(), 2);
    ASSERT_EQ(VAZUninitialize(), VAZ_OK);
    // One of two initialisations has been undone, so the connection from SetUp still works.
    EXPECT_EQ(Read(za, kZaDevice, 0x50), 7);

    ASSERT_EQ(VAZUninitialize(), VAZ_OK);
    // The count is already 0; a further call reports an error instead of going below it.
    EXPECT_EQ(VAZUninitialize(), VAZ_E_NOT_INITIALIZED);
    uint32_t count = 5;
    AdapterEntry adapters[5];
    EXPECT_EQ(VAZEnumAdapters(&count, adapters), VAZ_E_NOT_INITIALIZED);
    // Version and error text need no initialisation, unlike the adapter listing just above.
    EXPECT_EQ(VAZGetVersion(version), VAZ_OK);
    EXPECT_NE(VAZErrorStringW(VAZ_E_FAIL), nullptr);

    // Handles die with the last uninitialisation.
    ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
    // Initialising again does not revive old handles: the connection number from before is
    // refused.
    Read(za, kZaDevice, 0x50, VAZ_E_INVALID_HANDLE);
}

TEST_F(SimEntryPoints, HandlesAreDistinctAndCheckedAfterClosing) {
    uint32_t second = 0;
    ASSERT_EQ(VAZOpenAdapter(7, &second), VAZ_OK);
    // A handle is never 0 here, and opening the same adapter twice gives two different handles.
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, adapter);
    EXPECT_NE(za, zi);
    uint32_t none = 0;
    // The scenario has adapters 7 and 9, so 8 is unknown. The argument is the adapter's id and not
    // its position in the listing.
    EXPECT_EQ(VAZOpenAdapter(8, &none), VAZ_E_NO_ADAPTER);
    const MacAddress unknown = {{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(VAZCreateConnection(adapter, &unknown, 0, &none), VAZ_E_NO_NETWORK);
    EXPECT_EQ(VAZCreateConnection(12345, &kZaNetwork, 0, &none), VAZ_E_INVALID_HANDLE);

    // A connection reaches the devices of its own network only.
    Read(zi, kZaDevice, 0x50, VAZ_E_NO_DEVICE);
    ASSERT_EQ(VAZCloseConnection(za), VAZ_OK);
    // Closing twice is reported as an invalid handle, and so is any later use of the closed
    // connection.
    EXPECT_EQ(VAZCloseConnection(za), VAZ_E_INVALID_HANDLE);
    Read(za, kZaDevice, 0x50, VAZ_E_INVALID_HANDLE);
    // Closing the adapter takes its connections along.
    ASSERT_EQ(VAZCloseAdapter(adapter), VAZ_OK);
    EXPECT_EQ(VAZCloseAdapter(adapter), VAZ_E_INVALID_HANDLE);
    // This connection was never closed itself; it ended with the adapter it was created from.
    Read(zi, kZiDevice, 0x70, VAZ_E_INVALID_HANDLE);
}

TEST_F(SimEntryPoints, ListingsFillNoMoreThanTheCapacity) {
    AdapterEntry adapters[3] = {};
    // On entry count is the capacity of the array, on return the number of entries, so it must be
    // set again before each listing.
    uint32_t count = 3;
    ASSERT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Narrow(adapters[0].name), "Ethernet 1");
    EXPECT_EQ(adapters[0].adapterId, 7u);
    // A null name in the scenario reaches the caller as a null pointer, so the name must be tested
    // before it is read.
    EXPECT_EQ(adapters[1].name, nullptr);

    count = 1;
    adapters[1].adapterId = 0xDEAD;
    ASSERT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
    // A cut adapter listing still returns VAZ_OK. The network listings below answer
    // VAZ_S_MORE_DATA in the same situation.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(adapters[1].adapterId, 0xDEADu);

    // 24-byte records: address, technology, zeros; cut listings say so.
    uint8_t records[3 * VAZ_NETWORK_RECORD_SIZE];
    // The 0xEE filling shows how far the call writes: with a capacity of one record, the first
    // byte of the second must stay as it is.
    std::memset(records, 0xEE, sizeof records);
    count = 1;
    EXPECT_EQ(VAZEnumNetworksEx(adapter, &count, records, 0), VAZ_S_MORE_DATA);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(records[VAZ_NETWORK_RECORD_SIZE], 0xEE);
    count = 3;
    ASSERT_EQ(VAZEnumNetworksEx(adapter, &count, records, 0), VAZ_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(0, std::memcmp(records + VAZ_NETWORK_RECORD_SIZE, kZiNetwork.bytes, 6));
    // Byte 6, right after the six address bytes, is the technology; the rest of the record must be
    // zero.
    EXPECT_EQ(records[VAZ_NETWORK_RECORD_SIZE + 6], 1);
    for (size_t i = 7; i < VAZ_NETWORK_RECORD_SIZE; ++i)
        EXPECT_EQ(records[VAZ_NETWORK_RECORD_SIZE + i], 0) << i;

    MacAddress networks[2];
    count = 1;
    EXPECT_EQ(VAZEnumNetworks(adapter, &count, networks, 0), VAZ_S_MORE_DATA);
    EXPECT_EQ(0, std::memcmp(networks[0].bytes, kZaNetwork.bytes, 6));

    // Rescue-mode devices only when asked for; the extra entries carry the identity.
    MacAddress devices[4];
    uint8_t extra[4 * VAZ_DEVICE_EXTRA_SIZE] = {};
    count = 4;
    ASSERT_EQ(VAZEnumDevicesEx(za, &count, devices, extra, 0), VAZ_OK);
    // With the last argument 0, the rescue device is left out, although the capacity would allow
    // for it.
    EXPECT_EQ(count, 1u);
    count = 4;
    ASSERT_EQ(VAZEnumDevicesEx(za, &count, devices, extra, 1), VAZ_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(0, std::memcmp(devices[1].bytes, kRescueDevice, 6));
    // The product id starts at offset 2 of an extra entry. The second entry belongs to the rescue
    // device, whose product id is 22.
    EXPECT_EQ(extra[VAZ_DEVICE_EXTRA_SIZE + 2], 22);
    count = 1;
    // The extra array may be null. As with adapters, a device listing that is cut returns VAZ_OK.
    ASSERT_EQ(VAZEnumDevicesEx(za, &count, devices, nullptr, 1), VAZ_OK);
    EXPECT_EQ(count, 1u);
}

// With misreportCounts the returned count is the full number of entries and can exceed the
// capacity. A caller that loops up to it must limit it to its own array size.
TEST(SimListings, MisreportedCountsStillWriteOnlyTheCapacity) {
    ASSERT_EQ(VazSimLoadScenarioText(R"({"misreportCounts": true, "adapters": [
        {"name": "a", "networks": [{"address": "00.00.00.00.00.01"}, {"address": "00.00.00.00.00.02"},
                                   {"address": "00.00.00.00.00.03"}]},
        {"name": "b"}, {"name": "c"}]})"),
              0)
        << VazSimLastError();
    ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
    AdapterEntry adapters[2] = {};
    AdapterEntry sentinel = {nullptr, 0xABCD};
    // The entry after the one-element array catches a write past the capacity.
    struct {
        AdapterEntry entries[1];
        AdapterEntry after;
    } area{{}, sentinel};
    uint32_t count = 1;
    ASSERT_EQ(VAZEnumAdapters(&count, area.entries), VAZ_OK);
    // Room for one entry was given and three are reported, yet the entry behind the array is
    // unchanged.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(area.after.adapterId, 0xABCDu);
    count = 2;
    ASSERT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
    uint32_t handle = 0;
    ASSERT_EQ(VAZOpenAdapter(adapters[0].adapterId, &handle), VAZ_OK);
    // The extra byte behind two whole records is the guard for the network listing.
    uint8_t records[2 * VAZ_NETWORK_RECORD_SIZE + 1];
    records[2 * VAZ_NETWORK_RECORD_SIZE] = 0x77;
    count = 2;
    EXPECT_EQ(VAZEnumNetworksEx(handle, &count, records, 0), VAZ_S_MORE_DATA);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(records[2 * VAZ_NETWORK_RECORD_SIZE], 0x77);
}

TEST_F(SimEntryPoints, RegistersByTechnologyAndWidth) {
    // Device control and LPC version registers sit where the network's technology puts them.
    EXPECT_EQ(Read(za, kZaDevice, 0x40), 0x1200);
    EXPECT_EQ(Read(za, kZaDevice, 0x41), 0x0102);
    // On a network of technology 0 this is an ordinary register and reads 0; on technology 1 it is
    // device control.
    EXPECT_EQ(Read(za, kZaDevice, 0x70), 0);
    EXPECT_EQ(Read(zi, kZiDevice, 0x70), 0x3400);
    EXPECT_EQ(Read(zi, kZiDevice, 0x71), 9);
    // A register that was never set up or written reads as 0 and is not an error.
    EXPECT_EQ(Read(za, kZaDevice, 0x1234), 0);

    ASSERT_EQ(Write(za, kZaDevice, 0x60, 0xABCD1234), VAZ_OK);
    uint16_t raw = 0;
    ASSERT_EQ(VazSimReadRegister(kZaDevice, 0x60, &raw), 0);
    // Only the low 16 bits of 0xABCD1234 are kept. The control call reads the register without a
    // connection.
    EXPECT_EQ(raw, 0x1234);

    // Exactly width bytes through the pointer, little-endian.
    const MacAddress mac = Mac(kZaDevice);
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(VAZRead(za, &mac, 2, 0, 0x60, bytes, 0, 0), VAZ_OK);
    // Width 2 means two bytes are written and the rest of the caller's buffer is left alone.
    // 0x1234 arrives as 34 12.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x34, 0x12, 0xEE, 0xEE}));
    EXPECT_EQ(VAZRead(za, &mac, 3, 0, 0x60, bytes, 0, 0), VAZ_E_INVALID_ARG);
    EXPECT_EQ(VAZRead(za, &mac, 2, 1, 0x60, bytes, 0, 0), VAZ_E_INVALID_ARG);
    // Registers have 16-bit addresses, so 0x10000 is the first one out of range.
    EXPECT_EQ(VAZRead(za, &mac, 2, 0, 0x10000, bytes, 0, 0), VAZ_E_BAD_REGISTER);
    EXPECT_EQ(VAZRead(za, &mac, 2, 0, 0x60, nullptr, 0, 0), VAZ_E_INVALID_ARG);
}

TEST_F(SimEntryPoints, RestartBitCountsAndIsNotKept) {
    // 0x1210 is the present value 0x1200 with bit 4 set. The bit triggers a restart and is then
    // dropped, so the register reads 0x1200 again.
    ASSERT_EQ(Write(za, kZaDevice, 0x40, 0x1210), VAZ_OK);
    EXPECT_EQ(VazSimRestartCount(kZaDevice), 1u);
    EXPECT_EQ(Read(za, kZaDevice, 0x40), 0x1200);
    // Bit 4 elsewhere, or the control register without it, restarts nothing.
    ASSERT_EQ(Write(za, kZaDevice, 0x70, 0x0010), VAZ_OK);
    ASSERT_EQ(Write(za, kZaDevice, 0x40, 0x1201), VAZ_OK);
    EXPECT_EQ(VazSimRestartCount(kZaDevice), 1u);
    // The same bit in register 0x70 does restart this device, because its network has technology
    // 1.
    ASSERT_EQ(Write(zi, kZiDevice, 0x70, 0x3410), VAZ_OK);
    EXPECT_EQ(VazSimRestartCount(kZiDevice), 1u);
}

TEST_F(SimEntryPoints, MultiReadRecordsInOrder) {
    // Setting a register through the control call is not counted as an access, which the counts
    // further down depend on.
    ASSERT_EQ(VazSimWriteRegister(kZaDevice, 0x37, 0xBEEF), 0);
    const MacAddress mac = Mac(kZaDevice);
    uint8_t records[3 * 16] = {};
    records[0] = 0x40;
    records[16] = 0x37;
    records[32] = 0x41;
    uint32_t count = 3;
    ASSERT_EQ(VAZMultiRead(za, &mac, 2, 0, &count, records, 16, 0), VAZ_OK);
    EXPECT_EQ(records[2] | records[3] << 8, 0x1200);
    EXPECT_EQ(records[18] | records[19] << 8, 0xBEEF);
    EXPECT_EQ(records[34] | records[35] << 8, 0x0102);
    // The value fills bytes 2 and 3 of its record; the byte after it is not touched.
    EXPECT_EQ(records[4], 0);
    EXPECT_EQ(VazSimRegisterAccessCount(kZaDevice, 0x37), 1u);
    // A register of -1 asks for the sum over all registers: three records, three accesses.
    EXPECT_EQ(VazSimRegisterAccessCount(kZaDevice, -1), 3u);

    std::vector<uint8_t> many(257 * 16);
    count = 257;
    // The buffer is large enough for 257 records, so it is the count that is refused.
    EXPECT_EQ(VAZMultiRead(za, &mac, 2, 0, &count, many.data(), 16, 0), VAZ_E_INVALID_ARG);
    count = 2;
    EXPECT_EQ(VAZMultiRead(za, &mac, 2, 0, &count, records, 8, 0), VAZ_E_INVALID_ARG);
    // Both refused calls were rejected before any register was read.
    EXPECT_EQ(VazSimRegisterAccessCount(kZaDevice, -1), 3u);
}

TEST_F(SimEntryPoints, SettingsRecords) {
    const MacAddress mac = Mac(kZaDevice);
    uint8_t kernel[VAZ_KERNEL_SETTINGS_SIZE] = {0xFF, 0x3D};
    ASSERT_EQ(VAZReadDeviceSettings(za, &mac, 0, 0, 0, kernel, sizeof kernel, 0), VAZ_OK);
    // The first byte comes from the caller and survives the call.
    EXPECT_EQ(kernel[0], 0xFF);
    EXPECT_EQ(kernel[4] | kernel[5] << 8, 1);
    EXPECT_EQ(kernel[6] | kernel[7] << 8, 39);
    EXPECT_EQ(kernel[12] | kernel[13] << 8, 28);
    EXPECT_EQ(kernel[16], 3);
    // The scenario's kernel version "3.1" is packed into one byte, major in the upper four bits
    // and minor in the lower four, which gives 0x31.
    EXPECT_EQ(kernel[17], 0x31);

    uint8_t audio[VAZ_AUDIO_SETTINGS_SIZE] = {3};
    EXPECT_EQ(VAZReadDeviceSettings(za, &mac, 3, 0, 0, audio, sizeof audio, 0), VAZ_OK);
    // Setting 0 is the kernel record and setting 3 the audio record; 5 is not known to the
    // simulator.
    EXPECT_EQ(VAZReadDeviceSettings(za, &mac, 5, 0, 0, audio, sizeof audio, 0), VAZ_E_NOT_SUPPORTED);

    // The scenario's results; the record is still filled.
    const MacAddress rescue = Mac(kRescueDevice);
    // Clearing the buffer first proves that the product id found below comes from the failing call
    // and not from the one before.
    std::memset(kernel, 0, sizeof kernel);
    EXPECT_EQ(VAZReadDeviceSettings(za, &rescue, 0, 0, 0, kernel, sizeof kernel, 0), VAZ_E_TIMEOUT);
    // A failure code set by the scenario does not stop the record from being filled. This differs
    // from an injected fault, where the call has no effect.
    EXPECT_EQ(kernel[6], 22);
    EXPECT_EQ(VAZReadDeviceSettings(za, &rescue, 3, 0, 0, audio, sizeof audio, 0), VAZ_E_NOT_SUPPORTED);

    // Too small: nothing written.
    uint8_t small[VAZ_AUDIO_SETTINGS_SIZE];
    std::memset(small, 0xEE, sizeof small);
    // The length argument decides, not the real size of the array: 51 bytes are too few for the
    // kernel record, 59 too few for the audio record.
    EXPECT_EQ(VAZReadDeviceSettings(za, &mac, 0, 0, 0, small, 51, 0), VAZ_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(VAZReadDeviceSettings(za, &mac, 3, 0, 0, small, 59, 0), VAZ_E_BUFFER_TOO_SMALL);
    for (uint8_t byte : small) EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(VAZReadDeviceSettings(zi, &mac, 0, 0, 0, kernel, sizeof kernel, 0), VAZ_E_NO_DEVICE);
}

TEST_F(SimEntryPoints, FeaturesRecords) {
    std::vector<uint8_t> record(VAZ_FEATURES_RECORD_SIZE, 0xEE);
    ASSERT_EQ(VAZGetDeviceFeaturesExW(1, 39, record.data(), 0), VAZ_OK);
    // The manufacturer field starts at byte 4 and holds 32 units. Nine units are compared: the
    // eight letters and the terminator.
    EXPECT_EQ(Units(&record[4], 9), std::u16string(u"Velmorin\0", 9));
    EXPECT_EQ(Units(&record[68], 7), std::u16string(u"CV3090\0", 7));
    EXPECT_EQ(record[0], 0);
    // The record was filled with 0xEE, so zeros in its first and last byte show that the call
    // writes the whole of it.
    EXPECT_EQ(record[VAZ_FEATURES_RECORD_SIZE - 1], 0);
    // The scenario's result for this product makes the call return a success code other than
    // VAZ_OK.
    EXPECT_EQ(VAZGetDeviceFeaturesExW(1, 44, record.data(), 0), VAZ_S_DEFAULT_FEATURES);

    // Unknown pair: the record is left as it was.
    std::fill(record.begin(), record.end(), 0xEE);
    EXPECT_EQ(VAZGetDeviceFeaturesExW(1, 40, record.data(), 0), VAZ_E_UNKNOWN_PRODUCT);
    EXPECT_EQ(record[4], 0xEE);

    // Unterminated names fill both fields to their last unit.
    ASSERT_EQ(VAZGetDeviceFeaturesExW(2, 5, record.data(), 0), VAZ_OK);
    const std::u16string maker = Units(&record[4], 32);
    const std::u16string product = Units(&record[68], 64);
    EXPECT_EQ(maker.find(u'\0'), std::u16string::npos);
    EXPECT_EQ(product.find(u'\0'), std::u16string::npos);
    // The short name is repeated until the field is full, so no terminator is left. A reader must
    // stop at 32 units for the maker and 64 for the product.
    EXPECT_EQ(maker.substr(0, 8), u"LongLong");
    // The product field begins at byte 68 and takes 64 units, or 128 bytes, so this is the first
    // byte behind it.
    EXPECT_EQ(record[68 + 128], 0);

    // Long names are cut at the field end; UTF-8 in the scenario becomes UTF-16.
    ASSERT_EQ(VAZGetDeviceFeaturesExW(3, 6, record.data(), 0), VAZ_OK);
    // The name has 13 characters, and two of them need two bytes each in UTF-8. As UTF-16 it takes
    // 13 units plus the terminator.
    EXPECT_EQ(Units(&record[4], 14), std::u16string(u"Ünïcode Maker\0", 14));
    // A name that is too long also fills its field to the end, which leaves no room for a
    // terminator.
    EXPECT_EQ(Units(&record[68], 64).find(u'\0'), std::u16string::npos);
    EXPECT_EQ(record[68 + 128], 0);
}

TEST_F(SimEntryPoints, ErrorTexts) {
    const VAZRESULT codes[] = {VAZ_OK,
                               VAZ_S_MORE_DATA,
                               VAZ_S_DEFAULT_FEATURES,
                               VAZ_E_FAIL,
                               VAZ_E_INVALID_ARG,
                               VAZ_E_NOT_INITIALIZED,
                               VAZ_E_INVALID_HANDLE,
                               VAZ_E_NO_ADAPTER,
                               VAZ_E_NO_NETWORK,
                               VAZ_E_NO_DEVICE,
                               VAZ_E_TIMEOUT,
                               VAZ_E_BAD_REGISTER,
                               VAZ_E_UNKNOWN_PRODUCT,
                               VAZ_E_BUFFER_TOO_SMALL,
                               VAZ_E_NOT_SUPPORTED};
    std::vector<std::string> seen;
    for (VAZRESULT code : codes) {
        const std::string text = Narrow(VAZErrorStringW(code));
        EXPECT_FALSE(text.empty()) << std::hex << code;
        // No two codes may share a text; otherwise a message would not tell which error occurred.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
    EXPECT_EQ(Narrow(VAZErrorStringW(CV_E_COMMAND_NOT_AVAILABLE)), "CV_E_COMMAND_NOT_AVAILABLE");
    EXPECT_EQ(Narrow(VAZErrorStringW(CV_E_DLL_NOT_LOADED)), "CV_E_DLL_NOT_LOADED");
    // An unknown code still gives a text, with the code in hexadecimal, so the result can be
    // printed without a null check.
    EXPECT_EQ(Narrow(VAZErrorStringW(0x80001234)), "Unknown error 0x80001234");
    // The text stays where it is.
    const VAZWCHAR* first = VAZErrorStringW(VAZ_E_TIMEOUT);
    // If the texts shared one buffer, this call would overwrite the earlier one. The same code
    // must give the same pointer again.
    VAZErrorStringW(VAZ_E_FAIL);
    EXPECT_EQ(first, VAZErrorStringW(VAZ_E_TIMEOUT));
}

TEST(SimMissing, MissingEntryPointsAnswerNotAvailableAndDoNothing) {
    ASSERT_EQ(VazSimLoadScenarioText(R"({"missing": ["VAZEnumNetworksEx", "VAZInitialize", "VAZErrorStringW"],
        "adapters": [{"name": "a", "networks": [{"address": "00.00.00.00.00.01"}]}]})"),
              0)
        << VazSimLastError();
    EXPECT_EQ(VAZInitialize(nullptr), CV_E_COMMAND_NOT_AVAILABLE);
    // The refused call did not raise the initialisation count.
    EXPECT_EQ(VazSimInitializeCount(), 0);
    // This function returns text and no code, so a missing one answers with the name of the error,
    // whatever code was asked for.
    EXPECT_EQ(Narrow(VAZErrorStringW(VAZ_E_FAIL)), "CV_E_COMMAND_NOT_AVAILABLE");
    uint8_t records[VAZ_NETWORK_RECORD_SIZE] = {0xEE};
    uint32_t count = 1;
    // The handle is 0 and nothing is initialised, yet the answer is still "not available": that
    // check comes before the others.
    EXPECT_EQ(VAZEnumNetworksEx(0, &count, records, 0), CV_E_COMMAND_NOT_AVAILABLE);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(records[0], 0xEE);
    // Calls to a missing entry point are counted all the same.
    EXPECT_EQ(VazSimCallCount("VAZEnumNetworksEx"), 1u);
}

}  // namespace

namespace {

constexpr uint8_t kA[6] = {0, 0, 0, 0, 1, 1};
constexpr uint8_t kB[6] = {0, 0, 0, 0, 1, 2};

// The scenario brings one fault of its own: the second VAZWrite to register 0x40 of the device
// ending in 02 times out. Tests that make such writes must allow for it.
class SimFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VazSimLoadScenarioText(R"({"adapters": [{"name": "a", "networks": [
            {"address": "00.00.00.00.00.01", "devices": [
              {"address": "00.00.00.00.01.01", "registers": {"0x36": 1, "0x37": 2}},
              {"address": "00.00.00.00.01.02"}]}]}],
            "faults": [{"call": "VAZWrite", "device": "00.00.00.00.01.02", "address": "0x40", "nth": 2,
                        "code": "0x80000017"}]})"),
                  0)
            << VazSimLastError();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
        // The handle is not kept, and the adapter is left open on purpose of the connection, which
        // closing it would end.
        uint32_t adapter = 0;
        ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
        const MacAddress network = {{0, 0, 0, 0, 0, 1}};
        ASSERT_EQ(VAZCreateConnection(adapter, &network, 0, &connection), VAZ_OK);
    }
    VAZRESULT Write(const uint8_t device[6], uint32_t address, uint32_t value) {
        MacAddress mac;
        std::memcpy(mac.bytes, device, 6);
        return VAZWrite(connection, &mac, 0, 2, 0, address, value, 0);
    }
    VAZRESULT Read(const uint8_t device[6], uint32_t address, uint16_t* value) {
        MacAddress mac;
        std::memcpy(mac.bytes, device, 6);
        return VAZRead(connection, &mac, 2, 0, address, value, 0, 0);
    }
    uint32_t connection = 0;
};

TEST_F(SimFaults, NthMatchingCallFailsWithoutEffect) {
    // Another device or register does not count towards the scenario's fault.
    ASSERT_EQ(Write(kA, 0x40, 1), VAZ_OK);
    ASSERT_EQ(Write(kB, 0x41, 1), VAZ_OK);
    ASSERT_EQ(Write(kB, 0x40, 1), VAZ_OK);
    // This is the second write that matches in both device and register; the two other writes
    // above did not count. Its value has bit 4 set, so a write that took effect would restart the
    // device.
    EXPECT_EQ(Write(kB, 0x40, 0x0011), VAZ_E_TIMEOUT);
    EXPECT_EQ(VazSimRestartCount(kB), 0u);
    // The failed write is not counted as a register access, although the call itself is counted,
    // as the total of five below shows.
    EXPECT_EQ(VazSimRegisterAccessCount(kB, 0x40), 1u);
    uint16_t value = 0;
    ASSERT_EQ(VazSimReadRegister(kB, 0x40, &value), 0);
    EXPECT_EQ(value, 1);
    // Spent after firing once.
    EXPECT_EQ(Write(kB, 0x40, 2), VAZ_OK);
    EXPECT_EQ(VazSimCallCount("VAZWrite"), 5u);
}

TEST_F(SimFaults, EveryMatchingCallAndMultiReadByAnyRecord) {
    // An nth of 0 makes the fault fire on each matching call instead of once. The id returned is
    // negative if the fault is refused.
    const int id = VazSimInjectFault("VAZMultiRead", kA, 0x37, 0, VAZ_E_FAIL);
    ASSERT_GE(id, 0);
    MacAddress mac;
    std::memcpy(mac.bytes, kA, 6);
    // Only the second record, starting at byte 16, names register 0x37. One matching record makes
    // the whole call fail.
    uint8_t records[32] = {0x36, 0, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x37};
    for (int i = 0; i < 3; ++i) {
        uint32_t count = 2;
        EXPECT_EQ(VAZMultiRead(connection, &mac, 2, 0, &count, records, 16, 0), VAZ_E_FAIL);
    }
    // The first record would have been readable, but a failed call fills none of them.
    EXPECT_EQ(records[2], 0xEE);
    // With one record the call no longer touches register 0x37, so the fault does not match.
    uint32_t count = 1;
    EXPECT_EQ(VAZMultiRead(connection, &mac, 2, 0, &count, records, 16, 0), VAZ_OK);
    EXPECT_EQ(records[2], 1);

    // A fault counts from when it was added; any device when none is named.
    uint16_t value = 0;
    ASSERT_EQ(Read(kB, 0x10, &value), VAZ_OK);
    // A null device and a register of -1 match anything. The read just before was made too early
    // to count, so the fault waits for two further reads.
    ASSERT_GE(VazSimInjectFault("VAZRead", nullptr, -1, 2, VAZ_E_NO_DEVICE), 0);
    EXPECT_EQ(Read(kA, 0x10, &value), VAZ_OK);
    // The two matching reads went to different devices and registers and still share one count.
    EXPECT_EQ(Read(kB, 0x36, &value), VAZ_E_NO_DEVICE);
    EXPECT_EQ(Read(kB, 0x36, &value), VAZ_OK);

    VazSimClearFaults();
    count = 2;
    EXPECT_EQ(VAZMultiRead(connection, &mac, 2, 0, &count, records, 16, 0), VAZ_OK);
    // A misspelt call name is refused at once; otherwise the fault would simply never fire.
    EXPECT_LT(VazSimInjectFault("VAZNoSuchCall", nullptr, -1, 0, 1), 0);
    EXPECT_NE(std::string(VazSimLastError()), "");
}

TEST_F(SimFaults, FaultsOnCallsWithoutDevice) {
    ASSERT_GE(VazSimInjectFault("VAZEnumAdapters", nullptr, -1, 1, VAZ_E_FAIL), 0);
    // A fault naming a device never matches a call that names none.
    ASSERT_GE(VazSimInjectFault("VAZGetVersion", kA, -1, 0, VAZ_E_FAIL), 0);
    AdapterEntry adapters[5];
    uint32_t count = 5;
    EXPECT_EQ(VAZEnumAdapters(&count, adapters), VAZ_E_FAIL);
    // The failing call left count alone, so the retry still passes a capacity of 5.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
    EXPECT_EQ(count, 1u);
    uint8_t version[4];
    // The fault on this call would fire each time if it matched, but it names a device and the
    // call has none.
    EXPECT_EQ(VAZGetVersion(version), VAZ_OK);
}

TEST_F(SimFaults, CountersAndLog) {
    // SetUp has already made calls, so the counters must be cleared before totals can be checked.
    VazSimResetCounters();
    VazSimClearLog();
    VazSimSetLogging(1);
    uint16_t value = 0;
    ASSERT_EQ(Read(kA, 0x36, &value), VAZ_OK);
    ASSERT_EQ(Write(kA, 0x36, 0x1234), VAZ_OK);
    ASSERT_EQ(Write(kA, 0x99, 0x1234), VAZ_OK);
    VazSimSetLogging(0);
    // With logging off the call is missing from the log but still counted, hence two reads below
    // and one in the log.
    ASSERT_EQ(Read(kA, 0x36, &value), VAZ_OK);

    EXPECT_EQ(VazSimCallCount("VAZRead"), 2u);
    EXPECT_EQ(VazSimCallCount(nullptr), 4u);
    // Reads and writes are counted together: two reads and one write of 0x36.
    EXPECT_EQ(VazSimRegisterAccessCount(kA, 0x36), 3u);
    EXPECT_EQ(VazSimRegisterAccessCount(kA, -1), 4u);
    EXPECT_EQ(VazSimRegisterAccessCount(kB, -1), 0u);

    // A null buffer asks for the length, which does not include the terminator; the buffer
    // therefore needs one byte more.
    const size_t length = VazSimCallLog(nullptr, 0);
    std::string log(length + 1, '\0');
    ASSERT_EQ(VazSimCallLog(log.data(), log.size()), length);
    log.resize(length);
    EXPECT_EQ(log,
              "VAZRead 00.00.00.00.01.01 0x0036 -> 0x0001 = 0x00000000\n"
              "VAZWrite 00.00.00.00.01.01 0x0036 <- 0x1234 = 0x00000000\n"
              "VAZWrite 00.00.00.00.01.01 0x0099 <- 0x1234 = 0x00000000\n");
    char small[8];
    // A small buffer receives what fits, here seven characters and the terminator, while the
    // return value is still the full length.
    EXPECT_EQ(VazSimCallLog(small, sizeof small), length);
    EXPECT_STREQ(small, "VAZRead");

    VazSimResetCounters();
    EXPECT_EQ(VazSimCallCount(nullptr), 0u);
    EXPECT_EQ(VazSimRegisterAccessCount(kA, 0x36), 0u);
    VazSimClearLog();
    EXPECT_EQ(VazSimCallLog(nullptr, 0), 0u);
}

// Only the calls in the ranges are logged; overlapping and unsorted ranges are one set.
TEST_F(SimFaults, LogRangesLogOnlyTheirCalls) {
    // The ranges refer to call numbers, which start again at 1 after this reset.
    VazSimResetCounters();
    VazSimClearLog();
    VazSimSetLogging(1);
    // The numbers form pairs of first and last call, both included: 5 to 5, 2 to 3 and 3 to 3. The
    // count passed below is the number of pairs.
    const uint32_t ranges[] = {5, 5, 2, 3, 3, 3};
    VazSimSetLogRanges(ranges, 3);
    // Each value written equals its call number, so the log shows directly which calls were kept:
    // 2, 3 and 5.
    for (uint16_t i = 1; i <= 6; ++i) ASSERT_EQ(Write(kA, 0x99, i), VAZ_OK);
    // Removing the ranges makes logging unrestricted again, so call 7 is logged.
    VazSimSetLogRanges(nullptr, 0);
    ASSERT_EQ(Write(kA, 0x99, 7), VAZ_OK);
    VazSimSetLogging(0);
    std::string log(VazSimCallLog(nullptr, 0) + 1, '\0');
    log.resize(VazSimCallLog(log.data(), log.size()));
    EXPECT_EQ(log,
              "VAZWrite 00.00.00.00.01.01 0x0099 <- 0x0002 = 0x00000000\n"
              "VAZWrite 00.00.00.00.01.01 0x0099 <- 0x0003 = 0x00000000\n"
              "VAZWrite 00.00.00.00.01.01 0x0099 <- 0x0005 = 0x00000000\n"
              "VAZWrite 00.00.00.00.01.01 0x0099 <- 0x0007 = 0x00000000\n");
    VazSimClearLog();
}

// The reason is matched as a part of the message, so the rest of the wording may change.
struct BadScenario {
    const char* json;
    const char* reason;  // part of the error text
};

TEST(SimScenario, BadScenariosAreRefusedWithTheirPlace) {
    // Each text breaks one rule, such as an unknown key, a misspelt call, a short address, a
    // number above 16 bits or a repeated device address. Several reasons are paths like
    // missing[0], so the message must say where the error is.
    const BadScenario cases[] = {
        {"{", "parse"},
        {R"({"adapter": []})", "unknown key \"adapter\""},
        {R"({"missing": ["VAZRaed"]})", "missing[0]"},
        {R"({"adapters": [{"networks": [{"address": "02.5C.A7"}]}]})", "adapters[0].networks[0].address"},
        {R"({"adapters": [{"networks": [{"address": "00.00.00.00.00.01", "devices": [
             {"address": "00.00.00.00.00.02", "productId": "0x1FFFF"}]}]}]})",
         "productId"},
        {R"({"adapters": [{"networks": [{"address": "00.00.00.00.00.01", "devices": [
             {"address": "00.00.00.00.00.02"}, {"address": "00.00.00.00.00.02"}]}]}]})",
         "used twice"},
        {R"({"adapters": [{"networks": [{"address": "00.00.00.00.00.01", "devices": [
             {"address": "00.00.00.00.00.02", "eeprom": {"pages": 512}}]}]}]})",
         "pages"},
        {R"({"adapters": [{"networks": [{"address": "00.00.00.00.00.01", "devices": [
             {"address": "00.00.00.00.00.02", "eeprom": {"nvram": "00ff"}}]}]}]})",
         "512 bytes"},
        {R"({"faults": [{"call": "VAZRead"}]})", "code"},
        {R"({"faults": [{"eeprom": {"stuckBusy": true}}]})", "no device with an EEPROM"},
        {R"({"version": {"major": -1}})", "negative"},
    };
    for (const auto& bad : cases) {
        EXPECT_EQ(VazSimLoadScenarioText(bad.json), -1) << bad.json;
        EXPECT_NE(std::string(VazSimLastError()).find(bad.reason), std::string::npos)
            << bad.json << " gave " << VazSimLastError();
    }
    EXPECT_EQ(VazSimLoadScenarioFile("/nonexistent/scenario.json"), -1);
}

TEST(SimScenario, LoadingReplacesTheWorld) {
    ASSERT_EQ(VazSimLoadScenarioText(R"({"version": {"major": 2, "minor": 7, "revision": "c"},
        "adapters": [{"name": "a", "networks": [{"address": "00.00.00.00.00.01"}]}]})"),
              0)
        << VazSimLastError();
    ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
    uint32_t adapter = 0;
    ASSERT_EQ(VAZOpenAdapter(1, &adapter), VAZ_OK);
    uint8_t version[4];
    ASSERT_EQ(VAZGetVersion(version), VAZ_OK);
    // The revision may be given as a letter; c comes back as 2.
    EXPECT_EQ(version[2], 2);

    ASSERT_EQ(VazSimLoadScenarioText("{}"), 0);
    // Loading also drops the initialisation made under the previous scenario.
    EXPECT_EQ(VazSimInitializeCount(), 0);
    // Needed so that the next call fails because of its old handle and not because nothing is
    // initialised.
    ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);
    EXPECT_EQ(VAZCloseAdapter(adapter), VAZ_E_INVALID_HANDLE);
    ASSERT_EQ(VAZGetVersion(version), VAZ_OK);
    // Without a version in the scenario the simulator reports 3.0, not the 2.7 loaded before.
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1], 0);
    uint32_t count = 5;
    AdapterEntry adapters[5];
    ASSERT_EQ(VAZEnumAdapters(&count, adapters), VAZ_OK);
    EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

// A fault can be put on every entry point; each call below is otherwise valid and succeeds.
TEST_F(SimEntryPoints, EveryEntryPointTakesAFault) {
    const MacAddress device = Mac(kZaDevice);
    AdapterEntry adapters[5];
    uint8_t networkRecords[4 * VAZ_NETWORK_RECORD_SIZE];
    MacAddress addresses[4];
    uint8_t multi[16] = {0x40};
    uint8_t kernel[VAZ_KERNEL_SETTINGS_SIZE] = {};
    std::vector<uint8_t> features(VAZ_FEATURES_RECORD_SIZE);
    uint32_t count = 0, handle = 0;
    uint16_t value = 0;
    uint8_t version[4];
    struct Case {
        const char* name;
        std::function<VAZRESULT()> call;
    };
    // Each function must succeed however often it runs. Those using count set it again first,
    // because a listing overwrites it, and the two closing calls open a fresh handle each time.
    const Case cases[] = {
        {"VAZInitialize", [&] { return VAZInitialize(nullptr); }},
        {"VAZUninitialize", [&] { return VAZUninitialize(); }},
        {"VAZGetVersion", [&] { return VAZGetVersion(version); }},
        {"VAZEnumAdapters", [&] { return count = 5, VAZEnumAdapters(&count, adapters); }},
        {"VAZOpenAdapter", [&] { return VAZOpenAdapter(7, &handle); }},
        {"VAZCloseAdapter", [&] { return VAZOpenAdapter(7, &handle), VAZCloseAdapter(handle); }},
        {"VAZEnumNetworksEx",
         [&] { return count = 4, VAZEnumNetworksEx(adapter, &count, networkRecords, 0); }},
        {"VAZEnumNetworks", [&] { return count = 4, VAZEnumNetworks(adapter, &count, addresses, 0); }},
        {"VAZCreateConnection", [&] { return VAZCreateConnection(adapter, &kZaNetwork, 0, &handle); }},
        {"VAZCloseConnection",
         [&] { return VAZCreateConnection(adapter, &kZaNetwork, 0, &handle), VAZCloseConnection(handle); }},
        {"VAZEnumDevicesEx", [&] { return count = 4, VAZEnumDevicesEx(za, &count, addresses, nullptr, 1); }},
        {"VAZRead", [&] { return VAZRead(za, &device, 2, 0, 0x40, &value, 0, 0); }},
        {"VAZWrite", [&] { return VAZWrite(za, &device, 0, 2, 0, 0x50, 1, 0); }},
        {"VAZMultiRead", [&] { return count = 1, VAZMultiRead(za, &device, 2, 0, &count, multi, 16, 0); }},
        {"VAZReadDeviceSettings",
         [&] { return VAZReadDeviceSettings(za, &device, 0, 0, 0, kernel, sizeof kernel, 0); }},
        {"VAZGetDeviceFeaturesExW", [&] { return VAZGetDeviceFeaturesExW(1, 39, features.data(), 0); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Removes what the previous case left behind, so that one fault at most is active.
        VazSimClearFaults();
        ASSERT_EQ(VAZInitialize(nullptr), VAZ_OK);  // keeps VAZUninitialize from closing everything
        // The call is first made without a fault, which proves that the timeout below comes from
        // the fault and not from bad arguments.
        ASSERT_EQ(test.call(), VAZ_OK);
        ASSERT_GE(VazSimInjectFault(test.name, nullptr, -1, 1, VAZ_E_TIMEOUT), 0);
        EXPECT_EQ(test.call(), VAZ_E_TIMEOUT);
        // The fault was set for the first matching call and is spent, so the third run succeeds
        // again.
        EXPECT_EQ(test.call(), VAZ_OK);
    }
    ASSERT_GE(VazSimInjectFault("VAZErrorStringW", nullptr, -1, 1, VAZ_E_TIMEOUT), 0);
    // This entry point has no result code to return, so the fault shows as the text of its own
    // code in place of the one asked for.
    EXPECT_EQ(Narrow(VAZErrorStringW(VAZ_E_FAIL)), "The device did not answer in time");
    EXPECT_EQ(Narrow(VAZErrorStringW(VAZ_E_FAIL)), "Unspecified failure");
}

TEST_F(SimEntryPoints, CallsFromTwoThreads) {
    // Each run makes 2000 writes and 2000 reads of one register, so 4000 accesses. The results of
    // the writes are not checked here; a lost or failed one would show in the counts.
    auto hammer = [this](const uint8_t* device, uint32_t connection, uint16_t address) {
        for (uint16_t i = 0; i < 2000; ++i) {
            Write(connection, device, address, i);
            Read(connection, device, address);
        }
    };
    // The threads use different connections and devices, but they share the simulator's tables and
    // call counters.
    std::thread worker(hammer, kZiDevice, zi, 0x60);
    hammer(kZaDevice, za, 0x60);
    // The counts are complete only once the worker has finished.
    worker.join();
    EXPECT_EQ(VazSimRegisterAccessCount(kZaDevice, 0x60), 4000u);
    EXPECT_EQ(VazSimRegisterAccessCount(kZiDevice, 0x60), 4000u);
    // This counter is raised by both threads, 2000 reads each; an unprotected increment could lose
    // some of them.
    EXPECT_EQ(VazSimCallCount("VAZRead"), 4000u);
}

}  // namespace
