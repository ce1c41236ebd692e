// A recorded session served again (VAZ_SIM_REPLAY=TRACE, a trace of the recording library): every
// call must be the one recorded, with the same arguments, in the recorded order on its connection
// (calls on no connection in the order of the library's own calls, taking each caller's next one),
// and gets the recorded result and outputs. The first call that differs ends the replay: it and
// every later call answer CV_E_COMMAND_NOT_AVAILABLE, one protocol error is counted, and standard
// error, the call log and VAZ_SIM_COUNTS name the call, its place and what the trace holds there.
// Called under the world's lock, after the call is counted.
#pragma once

#include <cstdint>
#include <string>

#include "vaz/vaz.h"

namespace vazsim::replay {

// VAZ_SIM_REPLAY is set: every entry point is served from the trace.
bool Active();

VAZRESULT Initialize(void* reserved);
VAZRESULT Uninitialize();
VAZRESULT GetVersion(uint8_t* version);
VAZRESULT EnumAdapters(uint32_t* count, AdapterEntry* adapters);
VAZRESULT OpenAdapter(uint32_t adapterId, uint32_t* adapter);
VAZRESULT CloseAdapter(uint32_t adapter);
VAZRESULT EnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records, uint32_t flags);
VAZRESULT EnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks, uint32_t flags);
VAZRESULT CreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags, uint32_t* connection);
VAZRESULT CloseConnection(uint32_t connection);
VAZRESULT EnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices, uint8_t* extra,
                        uint32_t flags);
VAZRESULT Read(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
               uint32_t address, void* value, uint32_t flags, uint32_t reserved);
VAZRESULT Write(uint32_t connection, const MacAddress* device, uint32_t flags, uint32_t width, uint32_t space,
                uint32_t address, uint32_t value, uint32_t reserved);
VAZRESULT MultiRead(uint32_t connection, const MacAddress* device, uint32_t width, uint32_t space,
                    uint32_t* count, void* records, uint32_t recordSize, uint32_t reserved);
VAZRESULT ReadDeviceSettings(uint32_t connection, const MacAddress* device, uint32_t block, uint32_t index,
                             uint32_t flags, void* buffer, uint32_t size, uint32_t reserved);
VAZRESULT GetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId, void* record, uint32_t flags);
const VAZWCHAR* ErrorStringW(VAZRESULT result);

// For VAZ_SIM_COUNTS: the replay's protocol errors (a differing call, recorded calls never made)
// and the object `"replay": {...}` naming where it stopped; both empty when not replaying.
uint32_t ProtocolErrors();
std::string CountsJson();

}  // namespace vazsim::replay
