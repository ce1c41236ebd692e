/*
 * The device-network manager library's C interface, as this program uses it.
 *
 * The library is loaded at run time (see src/device/DeviceApi.h); nothing links against it.
 * The simulator (sim/) exports exactly these entry points.
 *
 * Conventions fixed here where the vendor documentation leaves them open:
 *  - Every entry point returns a VAZRESULT: 0 is success, VAZ_S_* values are informational
 *    successes some callers accept, everything with the top bit set is an error.
 *  - Handles (adapter, connection) are 32-bit values; 0 never names an open object.
 *  - Texts are zero-terminated UTF-16 (VAZWCHAR); the library owns every text it hands out and
 *    keeps it valid until the next call of the same entry point or VAZUninitialize.
 *  - "count" arguments are in/out: capacity in, number of entries filled out. The library never
 *    writes more entries than the capacity given.
 *  - VAZRead's width argument is the access width in bytes (2 for the 16-bit registers); the
 *    library writes exactly `width` bytes through `value` (little-endian), nothing more.
 *  - Register addresses are library addresses (register number - 0x80).
 */
#ifndef VAZ_VAZ_H
#define VAZ_VAZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VAZ_CALL __stdcall
#define VAZ_EXPORT __declspec(dllexport)
#else
#define VAZ_CALL
#define VAZ_EXPORT __attribute__((visibility("default")))
#endif

typedef uint32_t VAZRESULT;
typedef uint16_t VAZWCHAR; /* UTF-16 code unit, as wchar_t is on Windows */

#define VAZ_OK 0u
/* Informational successes. */
#define VAZ_S_MORE_DATA 2u        /* listing cut to the capacity given; entries filled are valid */
#define VAZ_S_DEFAULT_FEATURES 7u /* features record filled from the library's defaults */

/* Errors returned by the library (the simulator uses the same values). */
#define VAZ_E_FAIL 0x80000010u
#define VAZ_E_INVALID_ARG 0x80000011u
#define VAZ_E_NOT_INITIALIZED 0x80000012u
#define VAZ_E_INVALID_HANDLE 0x80000013u
#define VAZ_E_NO_ADAPTER 0x80000014u
#define VAZ_E_NO_NETWORK 0x80000015u
#define VAZ_E_NO_DEVICE 0x80000016u
#define VAZ_E_TIMEOUT 0x80000017u
#define VAZ_E_BAD_REGISTER 0x80000018u
#define VAZ_E_UNKNOWN_PRODUCT 0x80000019u
#define VAZ_E_BUFFER_TOO_SMALL 0x8000001Au
#define VAZ_E_NOT_SUPPORTED 0x80000024u /* e.g. a settings block the device does not have */

/* Codes produced by the program's own binding, never by the library. */
#define CV_E_DLL_NOT_LOADED 0x80000001u
#define CV_E_COMMAND_NOT_AVAILABLE 0x80000002u

typedef struct MacAddress {
    uint8_t bytes[6]; /* transmission order; all zero means none */
} MacAddress;

typedef struct AdapterEntry {
    const VAZWCHAR* name; /* owned by the library; may be null */
    uint32_t adapterId;   /* what VAZOpenAdapter takes */
} AdapterEntry;

/* Record sizes fixed by the interface. */
#define VAZ_NETWORK_RECORD_SIZE 24    /* bytes 0-5 address, byte 6 technology (0 ZA-100, 1 ZI-Vuvu) */
#define VAZ_DEVICE_EXTRA_SIZE 6       /* second buffer of VAZEnumDevicesEx, one per device */
#define VAZ_MULTIREAD_RECORD_SIZE 16  /* bytes 0-1 address in, bytes 2-3 value out, rest zero */
#define VAZ_FEATURES_RECORD_SIZE 1208 /* UTF-16 maker name at byte 4, product name at byte 68 */
#define VAZ_FEATURES_MAKER_OFFSET 4
#define VAZ_FEATURES_PRODUCT_OFFSET 68
#define VAZ_KERNEL_SETTINGS_BLOCK 0 /* 52-byte record; first word 0x3DFF on entry */
#define VAZ_KERNEL_SETTINGS_SIZE 52
#define VAZ_AUDIO_SETTINGS_BLOCK 3 /* 60-byte record; first word 3 on entry */
#define VAZ_AUDIO_SETTINGS_SIZE 60

/* reserved: 8 bytes, zero. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZInitialize)(void* reserved);
typedef VAZRESULT(VAZ_CALL* PFN_VAZUninitialize)(void);
/* version: 4 bytes: major, minor, revision letter index (0 = 'a'), unused. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZGetVersion)(uint8_t* version);
typedef VAZRESULT(VAZ_CALL* PFN_VAZEnumAdapters)(uint32_t* count, AdapterEntry* adapters);
typedef VAZRESULT(VAZ_CALL* PFN_VAZOpenAdapter)(uint32_t adapterId, uint32_t* adapter);
typedef VAZRESULT(VAZ_CALL* PFN_VAZCloseAdapter)(uint32_t adapter);
/* records: count * VAZ_NETWORK_RECORD_SIZE bytes. flags: 0. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZEnumNetworksEx)(uint32_t adapter, uint32_t* count, uint8_t* records,
                                                   uint32_t flags);
typedef VAZRESULT(VAZ_CALL* PFN_VAZEnumNetworks)(uint32_t adapter, uint32_t* count, MacAddress* networks,
                                                 uint32_t flags);
typedef VAZRESULT(VAZ_CALL* PFN_VAZCreateConnection)(uint32_t adapter, const MacAddress* network,
                                                     uint32_t flags, uint32_t* connection);
typedef VAZRESULT(VAZ_CALL* PFN_VAZCloseConnection)(uint32_t connection);
/* extra: count * VAZ_DEVICE_EXTRA_SIZE bytes. flags: 1 = include devices in rescue mode. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZEnumDevicesEx)(uint32_t connection, uint32_t* count, MacAddress* devices,
                                                  uint8_t* extra, uint32_t flags);
/* width: bytes per access (2); space: 0 = device registers; value receives exactly width bytes. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZRead)(uint32_t connection, const MacAddress* device, uint32_t width,
                                         uint32_t space, uint32_t address, void* value, uint32_t flags,
                                         uint32_t reserved);
/* flags: 0; width: 2; space: 0; value: the low `width` bytes are written. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZWrite)(uint32_t connection, const MacAddress* device, uint32_t flags,
                                          uint32_t width, uint32_t space, uint32_t address, uint32_t value,
                                          uint32_t reserved);
/* count: number of records in (at most 256); records of recordSize (16) bytes, read in order. */
typedef VAZRESULT(VAZ_CALL* PFN_VAZMultiRead)(uint32_t connection, const MacAddress* device, uint32_t width,
                                              uint32_t space, uint32_t* count, void* records,
                                              uint32_t recordSize, uint32_t reserved);
typedef VAZRESULT(VAZ_CALL* PFN_VAZReadDeviceSettings)(uint32_t connection, const MacAddress* device,
                                                       uint32_t block, uint32_t index, uint32_t flags,
                                                       void* buffer, uint32_t size, uint32_t reserved);
typedef VAZRESULT(VAZ_CALL* PFN_VAZGetDeviceFeaturesExW)(uint16_t manufacturerId, uint16_t productId,
                                                         void* record, uint32_t flags);
/* Text for a result code; never null from the library. */
typedef const VAZWCHAR*(VAZ_CALL* PFN_VAZErrorStringW)(VAZRESULT result);

#ifdef __cplusplus
}
#endif

#endif
