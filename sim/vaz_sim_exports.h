/*
 * The 17 entry points libvaz-sim.so exports, as C prototypes, for tests that call the simulator
 * directly instead of through the program's binding. Types and codes are those of vaz/vaz.h.
 */
#ifndef VAZ_SIM_EXPORTS_H
#define VAZ_SIM_EXPORTS_H

#include <stdint.h>

#include "vaz/vaz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the calls with C linkage, so a test links to them by plain name. Control runs from the
   library down to a device: VAZInitialize, an adapter id turned into an adapter handle by
   VAZOpenAdapter, then a connection handle from VAZCreateConnection for one network of that
   adapter. Device calls take that connection together with the device's MAC address. Ids and
   handles are all plain uint32_t, so the compiler does not notice when one is passed for another. */
VAZ_EXPORT VAZRESULT VAZ_CALL VAZInitialize(void* reserved);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZUninitialize(void);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetVersion(uint8_t* version);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumAdapters(uint32_t* count, AdapterEntry* adapters);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZOpenAdapter(uint32_t adapterId, uint32_t* adapter);
/* Takes the handle VAZOpenAdapter stored through its second parameter, not the adapterId that was
   passed in. */
VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseAdapter(uint32_t adapter);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworksEx(uint32_t adapter, uint32_t* count, uint8_t* records,
                                                uint32_t flags);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumNetworks(uint32_t adapter, uint32_t* count, MacAddress* networks,
                                              uint32_t flags);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZCreateConnection(uint32_t adapter, const MacAddress* network, uint32_t flags,
                                                  uint32_t* connection);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZCloseConnection(uint32_t connection);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZEnumDevicesEx(uint32_t connection, uint32_t* count, MacAddress* devices,
                                               uint8_t* extra, uint32_t flags);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                      uint32_t space, uint32_t address, void* value, uint32_t flags,
                                      uint32_t reserved);
/* The flags come third here but second to last in VAZRead. All these parameters are uint32_t, so
   arguments copied over from a VAZRead call compile without complaint and land in the wrong
   places. */
VAZ_EXPORT VAZRESULT VAZ_CALL VAZWrite(uint32_t connection, const MacAddress* device, uint32_t flags,
                                       uint32_t width, uint32_t space, uint32_t address, uint32_t value,
                                       uint32_t reserved);
/* Each record counts as one register access in VazSimRegisterAccessCount, so a single call with 3
   records adds 3 there. */
VAZ_EXPORT VAZRESULT VAZ_CALL VAZMultiRead(uint32_t connection, const MacAddress* device, uint32_t width,
                                           uint32_t space, uint32_t* count, void* records,
                                           uint32_t recordSize, uint32_t reserved);
VAZ_EXPORT VAZRESULT VAZ_CALL VAZReadDeviceSettings(uint32_t connection, const MacAddress* device,
                                                    uint32_t block, uint32_t index, uint32_t flags,
                                                    void* buffer, uint32_t size, uint32_t reserved);
/* Takes product numbers instead of a connection and a device, so no adapter has to be open to ask
   for a product's features. */
VAZ_EXPORT VAZRESULT VAZ_CALL VAZGetDeviceFeaturesExW(uint16_t manufacturerId, uint16_t productId,
                                                      void* record, uint32_t flags);
VAZ_EXPORT const VAZWCHAR* VAZ_CALL VAZErrorStringW(VAZRESULT result);

#ifdef __cplusplus
}
#endif

#endif
