// Reading back what a device's configuration memory holds, through the register sequences of the
// verifications, and the .rbt file that writes it back: a backup before a write, a rollback after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/DeviceSession.h"

namespace engines {

// What a backup reads.
struct BackupPlan {
    // I2C EEPROM (kinds 1 and 2): the pages an image of the kind may occupy, the NvRam left out.
    uint32_t EepromKind = 0;  // 0: no EEPROM
    uint32_t EepromBase = 0;
    uint16_t EepromPages = 0;
    // Configuration flash (kind 5): 1 or 2 flashes; 0 none.
    int Flashes = 0;
    // A flash 2 the device does not hand over leaves one bitstream instead of failing.
    bool SecondFlashOptional = false;
};

struct DeviceBackup {
    uint32_t EepromKind = 0;
    // The words as the loader packs them, one buffer per bitstream (flash order for kind 5).
    std::vector<uint16_t> Words[2];
    int Images = 0;
};

// The plan of a device as the command line backs it up: its product's EEPROM where the network
// reaches one, else its configuration flash. False with the reason when there is nothing to read.
bool PlanDeviceBackup(const DeviceSession& session, bool flash, BackupPlan* plan, std::string* why);
// The plan that covers what a firmware file is about to write. False with the reason (a JTAG
// part cannot be read back).
bool PlanImageBackup(const FirmwareImage& image, uint16_t deviceTechnology, BackupPlan* plan,
                     std::string* why);

// Reads the memories of the plan. False when any failed: the failure has been told through the
// feedback and the session's abort flag is set (or was set by a stop request).
bool ReadDeviceBackup(EngineContext& ctx, const BackupPlan& plan, DeviceBackup* backup);

// The backup as an .rbt file carrying the device's identity as identified, so that the file fits
// the device and a device that still runs that firmware counts as current with it.
std::string FormatBackupRbt(const DeviceBackup& backup, const DeviceSession& session);

// The run's keeper (cvfw program --backup): before the first write into the session's device, its
// memories as the file will write them go into the state folder's "backups" folder; true with the
// file in *where, false with the reason.
bool KeepBackupInStateFolder(EngineContext& ctx, std::string* where);

// The step the run calls before a device's first write: false (the device is then left
// unwritten, the reason told and the abort flag set) when the keeper could not keep a backup.
bool KeepBackupBeforeWrite(EngineContext& ctx);

}  // namespace engines
