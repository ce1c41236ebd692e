// Backups: the I2C EEPROM read as its verification reads it (one sequential read from the image's
// first page), the configuration flash page by page as its verification reads it, inside the same
// handshake, and the .rbt file of what was read.
#include "engines/MemoryBackup.h"

#include "device/Products.h"
#include "device/Technology.h"
#include "engines/EepromEngine.h"
#include "engines/EngineProgress.h"
#include "engines/EngineSupport.h"
#include "engines/FlashEngine.h"
#include "firmware/SampleFiles.h"
#include "platform/StateFolder.h"

using platform::Format;

namespace engines {

namespace {

constexpr unsigned kStop = platform::MB_OK | platform::MB_ICONERROR;

bool ReadEeprom(EngineContext& ctx, const BackupPlan& plan, std::vector<uint16_t>* words) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    const std::string address = DeviceText(s);
    const uint32_t count = static_cast<uint32_t>(plan.EepromPages) * kEepromPageWords;
    words->assign(count, 0);

    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Reading Target Device " + address);
    OpenEepromTransfer(ctx, plan.EepromBase);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdRead);
    EngineProgress progress(ctx.Feedback, s.Row);
    uint32_t i = 0;
    for (; i < count && !s.Aborted(); ++i) {
        if (i % kEepromPageWords == 0) {
            const uint32_t page = i / kEepromPageWords;
            ctx.Feedback.SetStatusText(
                Format("Reading Target Device %s - Page #%03d", address.c_str(), static_cast<int>(page)));
            progress.Show(Percent(page, plan.EepromPages));
        }
        (*words)[i] = ReadEepromData(ctx, r.EepromData);
    }
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
    ReadEepromData(ctx, r.EepromData);  // ends the sequential read
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);
    progress.End();
    return i == count && !s.Aborted();
}

bool ReadFlash(EngineContext& ctx, int flash, bool optional, std::vector<uint16_t>* words, bool* skipped) {
    DeviceSession& s = ctx.Session;
    CFlashEngine engine(ctx);
    const ProductInfo& product = LookUpProduct(s.Identity.DevicePID, s.Identity.FirmwareId);
    const std::string n = Format("%01d", flash + 1);
    const std::string address = DeviceText(s);
    *skipped = false;
    if (product.Handshake == FlashHandshake::Full && !s.Aborted() &&
        !engine.RequestFlashAccess(flash, true)) {
        if (s.Aborted()) return false;
        if (optional && flash == 1) {
            *skipped = true;
            return true;
        }
        ctx.Feedback.MessageBox(
            Format("Device %s did not hand over its flash %s: it was not read.", address.c_str(), n.c_str()),
            kStop);
        s.SetAbort();
        return false;
    }
    words->assign(flash::kImageWords, 0);
    {
        EngineProgress progress(ctx.Feedback, s.Row);
        const std::string reading = "Reading Target Device " + address + " Xilinx " + n;
        for (uint32_t p = 0; p < flash::kPages && !s.Aborted(); ++p) {
            ctx.Feedback.SetStatusText(reading + Format(" - Page #%04d", static_cast<int>(p)));
            progress.Show(Percent(p, flash::kPages));
            engine.WaitFlashReady();
            engine.ReadFlashPage(p * flash::kPageBytes, words->data() + p * flash::kWordsPerPage,
                                 flash::kWordsPerPage);
        }
    }
    if (product.ReleasesFlash && !s.Aborted()) engine.ReleaseFlashAccess();
    return !s.Aborted();
}

firmware::SampleIdentity HeaderIdentity(const FirmwareIdentity& id) {
    firmware::SampleIdentity h;
    // Names are single words in the header: the first word of the device's.
    auto word = [](const std::string& name) {
        const std::string first = name.substr(0, name.find_first_of(" \t"));
        return first.empty() ? std::string("?") : first;
    };
    h.deviceMid = id.DeviceMID;
    h.deviceMName = word(id.ManufacturerName);
    h.devicePid = id.DevicePID;
    h.devicePName = word(id.ProductName);
    h.firmwareMid = id.FirmwareMID;
    h.fiRegister = id.FIRegister;
    h.buildNumber = id.BuildNumber == 255 ? -1 : id.BuildNumber;
    h.technology = TechnologyName(TechnologyOf(id.Technology));
    h.kernel = id.KernelVersion[0] == 255 ? std::string()
                                          : Format("%X.%X", id.KernelVersion[0], id.KernelVersion[1]);
    return h;
}

// The bit of a packed word that file character `index` is: the loader's packing, undone.
char BitOf(const std::vector<uint16_t>& words, uint32_t index, bool flashOrder) {
    const uint32_t k = index % 16;
    const uint32_t bit = flashOrder ? (k < 8 ? 7 - k : 23 - k) : k;
    return (words[index / 16] >> bit) & 1 ? '1' : '0';
}

}  // namespace

bool PlanDeviceBackup(const DeviceSession& session, bool flash, BackupPlan* plan, std::string* why) {
    *plan = BackupPlan();
    const FirmwareIdentity& id = session.Identity;
    const MemoryLayout* eeprom = ProductEepromLayout(id.DevicePID, id.FirmwareId);
    const bool reachable = TechnologyOf(id.Technology) == Technology::Za100;
    if (!flash && eeprom && reachable) {
        plan->EepromKind = eeprom->EepromKind;
        plan->EepromBase = eeprom->ImageBase;
        plan->EepromPages = eeprom->ImagePageLimit;
        return true;
    }
    const ProductInfo& product = LookUpProduct(id.DevicePID, id.FirmwareId);
    if (product.Handshake == FlashHandshake::None) {
        *why =
            "the updater knows no readable configuration memory of this product (a JTAG part, as the "
            "CV5000 carries, cannot be read back through its XSVF program)";
        return false;
    }
    plan->Flashes = product.Handshake == FlashHandshake::Full ? 2 : 1;
    plan->SecondFlashOptional = true;
    return true;
}

bool PlanImageBackup(const FirmwareImage& image, uint16_t deviceTechnology, BackupPlan* plan,
                     std::string* why) {
    *plan = BackupPlan();
    if (image.IsXlx) {
        *why = "a JTAG part cannot be read back: its XSVF program holds no read-back of the part";
        return false;
    }
    if (image.EepromKind == 5) {
        plan->Flashes = image.Identity[0].FileVersion == 5 ? 2 : 1;
        // On ZA-100 the write leaves a flash 2 alone that is not handed over; elsewhere it writes it.
        plan->SecondFlashOptional = TechnologyOf(deviceTechnology) == Technology::Za100;
        return true;
    }
    plan->EepromKind = image.EepromKind == 0 ? 1 : image.EepromKind;
    plan->EepromBase = image.ImageBase;
    plan->EepromPages = image.ImagePageLimit;
    return true;
}

bool ReadDeviceBackup(EngineContext& ctx, const BackupPlan& plan, DeviceBackup* backup) {
    *backup = DeviceBackup();
    DeviceSession& s = ctx.Session;
    if (plan.EepromKind != 0) {
        backup->EepromKind = plan.EepromKind;
        backup->Images = 1;
        return ReadEeprom(ctx, plan, &backup->Words[0]) && !s.Aborted();
    }
    backup->EepromKind = 5;
    for (int flash = 0; flash < plan.Flashes && flash < 2; ++flash) {
        bool skipped = false;
        if (!ReadFlash(ctx, flash, plan.SecondFlashOptional, &backup->Words[flash], &skipped)) return false;
        if (!skipped) backup->Images = flash + 1;
    }
    return backup->Images > 0 && !s.Aborted();
}

std::string FormatBackupRbt(const DeviceBackup& backup, const DeviceSession& session) {
    firmware::RbtContents contents;
    contents.eepromKind = static_cast<int>(backup.EepromKind);
    const bool flashOrder = backup.EepromKind == 5;
    const std::string device = DeviceText(session);
    for (int i = 0; i < backup.Images && i < 2; ++i) {
        const std::vector<uint16_t>& words = backup.Words[i];
        firmware::RbtImage image;
        image.identity = HeaderIdentity(session.Identity);
        image.headerLines = {"Created by cvfw backup",
                             "Design name: \tbackup of device " + device +
                                 (flashOrder ? Format(" flash %d", i + 1) : std::string(" EEPROM"))};
        image.bitCount = static_cast<uint32_t>(words.size() * 16);
        image.bit = [&words, flashOrder](uint32_t index) { return BitOf(words, index, flashOrder); };
        contents.images.push_back(std::move(image));
    }
    return firmware::MakeRbt(contents);
}

bool KeepBackupInStateFolder(EngineContext& ctx, std::string* where) {
    BackupPlan plan;
    if (!PlanImageBackup(ctx.Image, ctx.Session.Identity.Technology, &plan, where)) return false;
    DeviceBackup backup;
    if (!ReadDeviceBackup(ctx, plan, &backup)) {
        *where = "its memory could not be read";
        return false;
    }
    const std::string folder = platform::StateFolder() + "/backups";
    std::string error;
    if (!platform::MakeFolders(folder, &error)) {
        *where = error;
        return false;
    }
    const std::string text = FormatBackupRbt(backup, ctx.Session);
    std::string mac = DeviceText(ctx.Session);
    for (char& ch : mac)
        if (ch == '.') ch = '-';
    const std::string stamp = platform::UtcTimestamp();
    // One file per device and time; a second backup in the same second gets its own number.
    for (int n = 0; n < 100; ++n) {
        const std::string path =
            folder + "/" + mac + "-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".rbt";
        if (platform::WriteNewFile(path, text, &error)) {
            *where = path;
            return true;
        }
        if (error.find("File exists") == std::string::npos) break;
    }
    *where = error;
    return false;
}

bool KeepBackupBeforeWrite(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    if (!s.KeepBackup || s.Aborted()) return !s.Aborted();
    std::string where;
    if (!s.KeepBackup(ctx, &where)) {
        if (!s.Aborted()) {
            const std::string text = Format(
                "The firmware of device %s could not be backed up: %s\n"
                "Nothing was written; the device keeps its firmware and settings.",
                DeviceText(s).c_str(), where.c_str());
            s.NoteFailure(ReasonCode::BackupNotKept, text);
            ctx.Feedback.MessageBox(text, kStop);
        }
        s.SetAbort();
        return false;
    }
    s.BackupFile = where;
    return true;
}

}  // namespace engines
