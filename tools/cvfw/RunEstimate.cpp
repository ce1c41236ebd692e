#include "RunEstimate.h"

#include "platform/Text.h"
#include "update/EngineSteps.h"

namespace {

// Register accesses and fixed pauses of each engine, per unit of its work.
struct EngineCost {
    double perUnitWritten;  // accesses per unit written (and checked as it is written)
    double perUnitChecked;  // accesses per unit read back and compared
    double perRun;          // accesses that do not grow with the image
    double programPauseS;   // fixed pauses of a program run
    double verifyPauseS;    // of a verify run
};

// The EEPROM benchmark (docs/benchmarks.md): per 2048-bit page written (set-up, 128 words of one write and
// two status reads, closing) and read back; the NvRam's save and restore; 500 ms after the last page and 1 s
// after each success text.
constexpr EngineCost kEeprom{388, 256, 1303, 4.5, 1.0};
// The flash benchmark (docs/benchmarks.md), per page of a flash (write enable, page program, status waits;
// ready check and page read) and per flash (identification, request and hand-back, the erase of its 12
// sectors at 19 accesses each); handshake polls and success pauses.
constexpr EngineCost kFlash{148, 138, 253, 3.2, 1.6};
// The JTAG benchmark (docs/benchmarks.md): 18,016 accesses for a stream of 9,831 bytes; the run-test waits
// and the success pause.
constexpr EngineCost kJtag{18016.0 / 9831.0, 0, 0, 2.1, 0};
// The LPC benchmark (docs/benchmarks.md): 2,234,576 accesses for 512,000 image bytes (answers awaited); the
// boot loader's entry and the pauses left.
constexpr EngineCost kLpc{2234576.0 / 512000.0, 0, 0, 1.5, 1.5};

double Seconds(const EngineCost& cost, double units, bool verify) {
    const double accesses = verify ? units * cost.perUnitChecked + cost.perRun
                                   : units * (cost.perUnitWritten + cost.perUnitChecked) + cost.perRun;
    return accesses * kMsPerRegisterAccess / 1000 + (verify ? cost.verifyPauseS : cost.programPauseS);
}

RunEstimate Eeprom(const FirmwareImage& image, bool verify) {
    if (verify)
        return {platform::Format("EEPROM: verify %u pages", image.ImagePageCount),
                Seconds({0, kEeprom.perUnitChecked, 0, 0, kEeprom.verifyPauseS}, image.ImagePageCount, true),
                false};
    return {platform::Format("EEPROM: write %u pages (NvRam's %u pages kept), then verify them",
                             image.ImagePageCount, image.NvRamPages),
            Seconds(kEeprom, image.ImagePageCount, false), true};
}

RunEstimate Flash(const FirmwareImage& image, bool verify) {
    const int flashes = image.Identity[0].FileVersion == 5 ? 2 : 1;
    const double pages = static_cast<double>(image.FlashSectors) * image.FlashPagesPerSector;
    return {
        platform::Format("configuration flash: %s%s of %u words", verify ? "verify " : "write and verify ",
                         flashes == 2 ? "images 1 and 2" : "image 1", image.ImageWordCount),
        flashes * Seconds(kFlash, pages, verify), !verify};
}

RunEstimate Jtag(const FirmwareImage& image, bool verify) {
    if (verify)
        return {"nothing (an .xlx file is not verified)", 0, false,
                "file kind: an .xlx file is not verified"};
    return {platform::Format("JTAG: the XSVF stream of %u bytes", image.XlxStreamLength),
            Seconds(kJtag, image.XlxStreamLength, false), true};
}

}  // namespace

RunEstimate EstimateRun(const FirmwareImage& image, uint16_t deviceTechnology, bool verify) {
    const StepPlan steps = PlanSteps(image, deviceTechnology);
    RunEstimate estimate;
    switch (steps.Main) {
        case MainStep::Jtag:
            estimate = Jtag(image, verify);
            break;
        case MainStep::Flash:
            estimate = Flash(image, verify);
            break;
        case MainStep::EepromUnreachable:
            estimate = {
                "nothing (its I2C EEPROM is not reached with an .rbt file on a ZI-Vuvu network)", 0, false,
                "file kind: an .rbt file does not reach the I2C EEPROM of a device on a ZI-Vuvu network"};
            break;
        case MainStep::Eeprom:
            estimate = Eeprom(image, verify);
            break;
    }
    // A verify run leaves the micro-controller alone: only a program run writes its image.
    if (steps.Lpc && verify) estimate.plan += "; the micro-controller left alone";
    if (steps.Lpc && !verify) {
        estimate.nothingToDo.clear();
        estimate.plan += platform::Format("; micro-controller image of %u bytes", image.LpcImageLength);
        estimate.seconds += Seconds(kLpc, image.LpcImageLength, false);
        estimate.writes = true;
    }
    return estimate;
}

std::string DurationText(double seconds) {
    const long total = seconds > 0 ? static_cast<long>(seconds + 0.5) : 0;
    if (total < 60) return platform::Format("%ld s", total);
    return platform::Format("%ld min %02ld s", total / 60, total % 60);
}
