#include "engines/LpcEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "device/InterfaceRegisters.h"
#include "engines/EngineProgress.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"

using platform::Format;

namespace {

constexpr unsigned kStop = platform::MB_OK | platform::MB_ICONERROR;
constexpr unsigned kWarning = platform::MB_OK | platform::MB_ICONEXCLAMATION;

constexpr uint16_t kUartSetupValue = 420;
constexpr uint16_t kTransmitFull = 0x02;
constexpr uint16_t kReceiveEmpty = 0x01;
// Applies to each byte sent, not to a whole command.
constexpr uint32_t kTffTimeoutMs = 200;
// This and the prepare, erase and copy waits are passed to ReadAnswer: a full sleep in FixedSleeps
// mode, otherwise the longest time to wait for the expected line ends.
constexpr uint32_t kAnswerWaitMs = 50;
constexpr uint32_t kPrepareWaitMs = 100;
constexpr uint32_t kEraseWaitMs = 500;
constexpr uint32_t kCopyWaitMs = 100;
constexpr uint32_t kResetPulseMs = 200;
constexpr uint32_t kBootWaitMs = 500;
// Each failed attempt enters ISP mode again, which sleeps 200 + 500 ms. With the first entry that
// makes 51 entries, so a silent part costs at least 35.7 s.
constexpr int kSyncAttempts = 50;
// At 64 bytes a round this discards at most 65,536 bytes.
constexpr int kDrainRounds = 1024;
// In the boot loader the first 64 bytes of flash show the boot block's vectors, not ours.
constexpr uint32_t kRemappedVectorBytes = 64;

// One command of the opening dialogue. Accepted holds the permitted beginnings of the answer,
// which include the echo of the command; LineEnds tells ReadAnswer when the answer is complete.
struct ExchangeStep {
    const char* Sent;
    std::vector<std::string> Accepted;
    int LineEnds;
    const char* Failure;  // null: the unlock message with its return code
};

// Sent in this order after the first synchronisation. The part-id request must stay last, because
// SynchronizeLpc parses the answer left over from the final step. For K and J only the echo is
// checked here.
const ExchangeStep kSetupSteps[] = {
    {"Synchronized\n",
     {"Synchronized\r\nOK\r\n", "Synchronized\rOK\r\n", "Synchronized\nOK\r\n"},
     2,
     "No answer on LPC 'Synchronized"},
    {"14745\n",
     {"14745\r\nOK\r\n", "14745\rOK\r\n", "14745\nOK\r\n"},
     2,
     "No answer on LPC Oscillator-Command"},
    {"U 23130\n", {"U 23130\r\n0\r\n", "U 23130\r0\r\n", "U 23130\n0\r\n"}, 2, nullptr},
    {"K\n", {"K\r", "K\n"}, 4, "No answer on LPC Read Boot Code Version"},
    {"J\n", {"J\r", "J\n"}, 3, "No answer on LPC Read Part Id"},
};

// The image as the boot loader receives it: the header with its vector checksum, zero past the
// image and past the buffer.
class LpcImageBytes {
public:
    // The checksum goes into a private copy of the first 32 bytes, so the firmware image stays
    // unchanged. The remaining bytes are read through the image's own pointer, so the image must
    // outlive this object.
    explicit LpcImageBytes(const FirmwareImage& image)
        : data_(image.LpcImage.get()), length_(data_ ? std::min(image.LpcImageLength, kLpcImageSize) : 0) {
        for (uint32_t i = 0; i < header_.size(); ++i) header_[i] = Raw(i);
        ApplyVectorChecksum(header_.data());
    }
    uint8_t operator[](uint32_t i) const { return i < header_.size() ? header_[i] : Raw(i); }
    void Copy(uint32_t offset, uint8_t* out, uint32_t count) const {
        for (uint32_t k = 0; k < count; ++k) out[k] = (*this)[offset + k];
    }

private:
    uint8_t Raw(uint32_t i) const { return i < length_ ? data_[i] : 0; }
    const uint8_t* data_;
    uint32_t length_;
    std::array<uint8_t, 32> header_{};
};

}  // namespace

// uart_ is worked out from product_, so product_ has to be declared before uart_ in the class:
// members are initialised in declaration order, not in the order of this list.
CLpcIsp::CLpcIsp(EngineContext& context, LpcWaitMode mode)
    : context_(context),
      session_(context.Session),
      mode_(mode),
      product_(LookUpProduct(context.Session.Identity.DevicePID, context.Session.Identity.FirmwareId)),
      uart_(UartRegistersOf(TechnologyOf(context.Session.Identity.Technology), product_)) {}

uint16_t CLpcIsp::ControlRegister() const {
    return DeviceControlRegister(TechnologyOf(session_.Identity.Technology));
}

void CLpcIsp::Fail(const std::string& text, unsigned icon, ReasonCode code) {
    session_.NoteFailure(code, text);
    context_.Feedback.MessageBox(text, icon);
}

bool CLpcIsp::SendUartBytes(const char* data, size_t count, uint32_t timeoutMs) {
    platform::IClock& clock = context_.Feedback.Clock();
    for (size_t i = 0; i < count; ++i) {
        if (session_.Aborted()) return false;
        const uint32_t t0 = clock.GetTickCount();
        bool timedOut = false;
        for (;;) {
            uint16_t status = 0;
            context_.Link.Read(uart_.TransmitStatus, &status);
            if (session_.Aborted()) return false;
            if ((status & kTransmitFull) == 0) break;
            if (clock.GetTickCount() - t0 > timeoutMs) {
                timedOut = true;
                break;
            }
        }
        if (timedOut) {
            Fail("ERROR: TimeOut waiting for UART TFF = 0", kStop, ReasonCode::DeviceBusy);
            session_.SetAbort();
            return false;
        }
        context_.Link.Write(uart_.TransmitStatus, static_cast<uint16_t>(static_cast<uint8_t>(data[i]) << 8));
    }
    return !session_.Aborted();
}

// Takes what the FIFO holds now, without waiting. Bit 0 set means empty; otherwise the high byte
// is the character, so 0x4F00 is 'O'. A result below count therefore means an empty FIFO, a failed
// read or an abort.
size_t CLpcIsp::ReceiveUartBytes(char* buffer, size_t count) {
    size_t stored = 0;
    while (stored < count && !session_.Aborted()) {
        uint16_t value = kReceiveEmpty;
        if (context_.Link.Read(uart_.Receive, &value) != VAZ_OK) break;
        if (value & kReceiveEmpty) break;
        buffer[stored++] = static_cast<char>(value >> 8);
    }
    return stored;
}

// Running out of time is no error here: the text received so far is returned, possibly empty, and
// the caller judges it. lineEnds matters only when polling, as FixedSleeps mode sleeps once and
// then drains the FIFO.
std::string CLpcIsp::ReadAnswer(size_t limit, uint32_t waitMs, int lineEnds, bool keepLeadingNuls) {
    platform::IClock& clock = context_.Feedback.Clock();
    std::vector<char> buffer(limit);
    size_t got = 0;
    if (mode_ == LpcWaitMode::FixedSleeps) {
        clock.Sleep(waitMs);
        if (!session_.Aborted()) got = ReceiveUartBytes(buffer.data(), limit);
    } else {
        const uint32_t t0 = clock.GetTickCount();
        while (got < limit && !session_.Aborted()) {
            const size_t n = ReceiveUartBytes(buffer.data() + got, limit - got);
            got += n;
            // Counts over everything received so far, since an answer can arrive in several
            // pieces.
            if (CountLineEnds(std::string_view(buffer.data(), got)) >= lineEnds) break;
            if (clock.GetTickCount() - t0 > waitMs) break;
            // Sleeps only when nothing came, so a burst is drained without pauses.
            if (n == 0) clock.Sleep(1);
        }
    }
    std::string_view text(buffer.data(), got);
    size_t start = 0;
    // The skipped characters stay in the result; only the search for the terminating NUL starts
    // after them. An answer of NUL, '?', "Synchronized" is thus returned whole, while without
    // keepLeadingNuls the same bytes would give an empty string.
    if (keepLeadingNuls)
        while (start < text.size() && (text[start] == '\0' || text[start] == '?')) ++start;
    const size_t nul = text.find('\0', start);
    return std::string(text.substr(0, nul));
}

// Restarts the part into its boot loader by stepping the two low control bits through 0, 1 and 3,
// then discards old received bytes so that they cannot be taken for an answer.
void CLpcIsp::EnterIspMode() {
    if (session_.Aborted()) return;
    platform::IClock& clock = context_.Feedback.Clock();
    CDeviceLink& link = context_.Link;
    const uint16_t control = ControlRegister();
    // The two reset pulses are the part's own timing: plain sleeps in either wait mode.
    if (TechnologyOf(session_.Identity.Technology) == Technology::ZiVuvu) {
        link.WriteRegister(control, 0);
        if (session_.Aborted()) return;
        clock.Sleep(kResetPulseMs);
        link.WriteRegister(control, 1);
        if (session_.Aborted()) return;
        clock.Sleep(kBootWaitMs);
        link.WriteRegister(control, 3);
    } else {
        // The other bits of v come back with the last write: 0x0182 gives 0x0180, then 0x0081
        // during the boot wait, then 0x0183.
        const uint16_t v = link.ReadRegister(control);
        if (session_.Aborted()) return;  // never write back a value that was not read
        link.WriteRegister(control, static_cast<uint16_t>(v & 0xFFFC));
        if (session_.Aborted()) return;
        clock.Sleep(kResetPulseMs);
        link.WriteRegister(control, 0x81);
        if (session_.Aborted()) return;
        clock.Sleep(kBootWaitMs);
        link.WriteRegister(control, static_cast<uint16_t>((v & 0xFFFC) | 3));
    }
    // Empty the receive FIFO, within a bound: a register that never shows it empty must not hold
    // the run for ever (synchronisation then fails and says so).
    char discard[64];
    // A round that does not fill the buffer found no more to read and ends the loop.
    for (int round = 0; round < kDrainRounds && !session_.Aborted(); ++round)
        if (ReceiveUartBytes(discard, sizeof discard) < sizeof discard) break;
}

// Waits for two line ends, the echo and the return code. When sending fails, answer is left empty,
// so callers can hand it to CommandFailed in either case.
bool CLpcIsp::SendIspCommand(const std::string& command, std::string* answer, size_t answerLimit,
                             uint32_t waitMs) {
    answer->clear();
    if (!SendUartBytes(command.data(), command.size(), kTffTimeoutMs)) return false;
    *answer = ReadAnswer(answerLimit, waitMs, 2);
    return IsCommandSuccess(command, *answer);
}

uint32_t CLpcIsp::SynchronizeLpc() {
    EnterIspMode();
    if (session_.Aborted()) return 0;  // the failed call has been shown
    bool synchronized = false;
    for (int attempt = 0; attempt < kSyncAttempts && !session_.Aborted(); ++attempt) {
        if (SendUartBytes("?", 1, kTffTimeoutMs)) {
            const std::string answer = ReadAnswer(kLpcAnswerLimit, kAnswerWaitMs, 1, true);
            if (IsSynchronizedAnswer(answer)) {
                synchronized = true;
                break;
            }
        }
        EnterIspMode();
    }
    if (!synchronized) {
        if (!session_.Aborted()) Fail("no answer on 'LPC?' device.", kStop);
        return 0;
    }
    std::string answer;
    for (const auto& step : kSetupSteps) {
        answer.clear();
        if (SendUartBytes(step.Sent, std::strlen(step.Sent), kTffTimeoutMs))
            answer = ReadAnswer(kLpcAnswerLimit, kAnswerWaitMs, step.LineEnds);
        if (BeginsWithAny(answer, step.Accepted)) continue;
        if (session_.Aborted()) return 0;  // the failed call has been reported
        if (step.Failure) {
            Fail(step.Failure, kStop);
        } else {
            const unsigned code = ReadIspReturnCode(answer);
            Fail(Format("Unlock-Command error (0x%x) %s ", code, IspReturnCodeName(code)), kStop);
        }
        return 0;
    }
    uint32_t partId = 0;
    const LpcPart* part = ParsePartId(answer, &partId) ? LpcPartById(partId) : nullptr;
    if (!part) {
        Fail("Unknown device", kStop, ReasonCode::PartMismatch);
        return 0;
    }
    return part->Code;
}

// format must take the return code and then its name. The abort flag is tested first so that one
// failure does not show two messages, and set last so that the rest of the pass stops.
void CLpcIsp::CommandFailed(const char* format, const std::string& answer) {
    if (session_.Aborted()) return;  // the failure that set it has been shown
    const unsigned code = ReadIspReturnCode(answer);
    Fail(Format(format, code, IspReturnCodeName(code)), kWarning);
    session_.SetAbort();
}

// As CommandFailed, but format takes the sector as a long before the code and the name.
void CLpcIsp::CommandFailedInSector(const char* format, long sector, const std::string& answer) {
    if (session_.Aborted()) return;
    const unsigned code = ReadIspReturnCode(answer);
    Fail(Format(format, sector, code, IspReturnCodeName(code)), kWarning);
    session_.SetAbort();
}

// Ends a group of data lines with its decimal byte sum. Any answer other than acceptance stops the
// pass; the lines are not sent again.
bool CLpcIsp::SendChecksum(uint32_t sum, const char* failure) {
    if (session_.Aborted()) return false;
    const std::string text = Format("%lu\r\n", static_cast<unsigned long>(sum));
    std::string answer;
    if (SendUartBytes(text.data(), text.size(), kTffTimeoutMs))
        answer = ReadAnswer(kLpcAnswerLimit, kAnswerWaitMs, 2);
    if (session_.Aborted()) return false;
    if (IsChecksumAccepted(answer, sum)) return true;
    Fail(failure, kWarning);
    session_.SetAbort();
    return false;
}

// What a programming pass carries from block to block.
struct CLpcIsp::Transfer {
    const LpcImageBytes& bytes;
    EngineProgress& progress;
    uint32_t total;  // bytes of the image
    // Counts whole groups, zero fill included, so it can end above total.
    uint32_t sent;
};

// True when there is nothing to program or the whole pass succeeded. A refused image or a part of
// another type returns false before anything is erased.
bool CLpcIsp::ProgramLpcImage(int row) {
    const FirmwareImage& image = context_.Image;
    if (image.LpcFormat == 0) return true;
    // Refused before the device is touched: its old program keeps running.
    if (!CheckLpcImage(context_)) return false;
    const LpcPart* imagePart = LpcPartByCode(image.LpcChip);
    // Must be limited as in CheckLpcImage, so that the plan made here is the one found not empty
    // there.
    const uint32_t imageLength = std::min(image.LpcImageLength, kLpcImageSize);
    const std::vector<LpcSectorPlan> plan = PlanLpcSectors(*imagePart, imageLength);
    if (!StartBootLoader(*imagePart)) return false;

    const LpcImageBytes bytes(image);
    context_.Feedback.SetStatusText("Programming LPC Device");
    EngineProgress progress(context_.Feedback, row);
    Transfer transfer{bytes, progress, imageLength, 0};
    // When ProgramSector returns false the abort flag is set, so RunNewCode does not start a
    // half-written program and the result is false.
    for (const LpcSectorPlan& sector : plan)
        if (session_.Aborted() || !ProgramSector(sector, transfer)) break;
    RunNewCode();
    progress.End();
    return !session_.Aborted();
}

bool CLpcIsp::StartBootLoader(const LpcPart& imagePart) {
    CDeviceLink& link = context_.Link;
    if (product_.MicroControllerBits && !session_.Aborted()) {
        const uint16_t v = link.ReadRegister(ControlRegister());
        if (!session_.Aborted())
            link.WriteRegister(ControlRegister(), static_cast<uint16_t>((v & 0xFFBF) | 0x80));
    }
    if (!session_.Aborted()) link.Write(uart_.Setup, kUartSetupValue);
    if (session_.Aborted()) return true;  // the pass then ends at once, as after any failure

    const uint32_t found = SynchronizeLpc();
    if (found == 0) return false;
    if (found != context_.Image.LpcChip) {
        Fail(Format("Device %s has an %s micro-controller; the firmware file's image is for an %s.\nIts "
                    "micro-controller was not programmed.",
                    platform::MacText(session_.Address.bytes).c_str(), LpcPartByCode(found)->Name,
                    imagePart.Name),
             kStop, ReasonCode::PartMismatch);
        return false;
    }
    return true;
}

// The sector is erased once, then filled block by block. Each block passes through the same RAM
// buffer, so it must be copied to flash before the next one is sent.
bool CLpcIsp::ProgramSector(const LpcSectorPlan& sector, Transfer& transfer) {
    const long g = sector.Sector;
    std::string answer;
    // The loader erases or copies only into sectors prepared just before. First and last sector
    // are the same here: sector 3 gives "P 3 3".
    if (!SendIspCommand(Format("P %ld %ld\n", g, g), &answer, kLpcCommandAnswerLimit, kPrepareWaitMs)) {
        CommandFailedInSector("Wrong answer on Prepare-Command (1) (Sector %ld) (0x%x) %s", g, answer);
        return false;
    }
    if (!SendIspCommand(Format("E %ld %ld\r\n", g, g), &answer, kLpcCommandAnswerLimit, kEraseWaitMs)) {
        CommandFailedInSector("Wrong answer on Erase-Command (Sector %ld) (0x%x) %s", g, answer);
        return false;
    }
    for (const LpcBlock& block : sector.Blocks) {
        if (session_.Aborted()) break;
        // After this command the loader takes data lines, not commands, until the announced number
        // of bytes is in. block.Sent must therefore match what SendBlockLines sends, in whole
        // groups.
        if (!SendIspCommand(Format("W %lu %lu\n", static_cast<unsigned long>(kLpcRamBuffer),
                                   static_cast<unsigned long>(block.Sent)),
                            &answer, kLpcCommandAnswerLimit, kAnswerWaitMs)) {
            CommandFailed("Wrong answer on Write-Command (0x%x) %s", answer);
            return false;
        }
        SendBlockLines(block, transfer);
        if (session_.Aborted() || !CopyBlock(block, g)) return false;
    }
    return true;
}

// Sends the block as uuencoded lines with a checksum after each full set of kLpcLinesPerChecksum.
// The sum covers the raw bytes, zero fill included, not the encoded text.
void CLpcIsp::SendBlockLines(const LpcBlock& block, Transfer& transfer) {
    uint32_t lines = 0;
    uint32_t sum = 0;
    for (uint32_t u = block.Offset; u < block.Offset + block.Sent && !session_.Aborted();
         u += kLpcGroupBytes) {
        for (uint32_t k = 0; k < 4 && !session_.Aborted(); ++k) {
            uint8_t data[kLpcLineBytes];
            transfer.bytes.Copy(u + k * kLpcLineBytes, data, kLpcLineBytes);
            // A false result always comes with the abort flag set, so leaving the inner loop also
            // ends the outer one.
            if (!SendEchoedLine(data)) break;
            sum += ByteSum(data, kLpcLineBytes);
            if (++lines == kLpcLinesPerChecksum) {
                SendChecksum(sum, "Error on writing block_CRC (1) ");
                lines = 0;
                sum = 0;
            }
        }
        transfer.sent += kLpcGroupBytes;
        // Capped because fill bytes can carry sent past the image length.
        transfer.progress.Show(std::min(Percent(transfer.sent, transfer.total), 100));
    }
    // Covers the lines since the last full set; when the lines divide evenly there is no second
    // checksum. After an abort SendChecksum returns at once.
    if (lines != 0) SendChecksum(sum, "Error on writing block_CRC (2) ");
}

bool CLpcIsp::SendEchoedLine(const uint8_t* data) {
    const std::string line = UuencodeLine(data);
    std::string echo;
    if (SendUartBytes(line.data(), line.size(), kTffTimeoutMs))
        echo = ReadAnswer(kLpcAnswerLimit, kAnswerWaitMs, 1);
    if (session_.Aborted()) return false;
    // The whole string is compared, line end included, so a missing, altered or extra character
    // stops the pass before the checksum.
    if (echo != line) {
        Fail("Error on writing data (1) ", kWarning);
        session_.SetAbort();
        return false;
    }
    return true;
}

bool CLpcIsp::CopyBlock(const LpcBlock& block, long g) {
    std::string answer;
    // The erase, or the copy of the previous block, ended the earlier preparation, so the sector
    // has to be prepared again for each block.
    if (!SendIspCommand(Format("P %ld %ld\n", g, g), &answer, kLpcCommandAnswerLimit, kPrepareWaitMs)) {
        CommandFailedInSector("Wrong answer on Prepare-Command (2) (Sector %ld) (0x%x) %s", g, answer);
        return false;
    }
    if (!SendIspCommand(
            Format("C %lu %lu %lu\n", static_cast<unsigned long>(block.Offset),
                   static_cast<unsigned long>(kLpcRamBuffer), static_cast<unsigned long>(block.Copy)),
            &answer, kLpcCommandAnswerLimit, kCopyWaitMs)) {
        CommandFailed("Wrong answer on Copy-Command (0x%x) %s", answer);
        return false;
    }
    // The copy is compared with the buffer it came from, so that no device counts as written
    // unless its flash holds the data.
    const uint32_t skip = block.Offset == 0 ? kRemappedVectorBytes : 0;
    if (block.Copy > skip &&
        !SendIspCommand(Format("M %lu %lu %lu\n", static_cast<unsigned long>(block.Offset + skip),
                               static_cast<unsigned long>(kLpcRamBuffer + skip),
                               static_cast<unsigned long>(block.Copy - skip)),
                        &answer, kLpcCommandAnswerLimit, kAnswerWaitMs)) {
        CommandFailed("Wrong answer on Compare-Command (0x%x) %s", answer);
        return false;
    }
    return true;
}

// Tells the loader to jump to address 0 in ARM mode. After an abort nothing is sent, so the part
// is not started on incomplete flash.
void CLpcIsp::RunNewCode() {
    if (session_.Aborted()) return;
    const char start[] = "G 0 A\r\n";
    std::string answer;
    if (SendUartBytes(start, std::strlen(start), kTffTimeoutMs))
        answer = ReadAnswer(kLpcAnswerLimit, kAnswerWaitMs, 2);
    if (!session_.Aborted() && !IsStartAccepted(answer)) {
        Fail("Failed to run the new downloaded code ", kWarning);
        session_.SetAbort();
    }
}

bool CheckLpcImage(EngineContext& context) {
    const FirmwareImage& image = context.Image;
    DeviceSession& session = context.Session;
    const LpcPart* imagePart = LpcPartByCode(image.LpcChip);
    const uint32_t imageLength = std::min(image.LpcImageLength, kLpcImageSize);
    if (!imagePart || !image.LpcImage || imageLength == 0) {
        const std::string text = Format(
            "The firmware file's micro-controller image holds no program.\n"
            "Device %s: its micro-controller was not programmed.",
            platform::MacText(session.Address.bytes).c_str());
        if (!session.Aborted()) {
            session.NoteFailure(ReasonCode::FileRefused, text);
            context.Feedback.MessageBox(text, kWarning);
        }
        return false;
    }
    if (PlanLpcSectors(*imagePart, imageLength).empty()) {
        if (!session.Aborted()) {
            session.NoteFailure(ReasonCode::FileDoesNotFit,
                                "Program too large; running out of Flash sectors");
            context.Feedback.MessageBox("Program too large; running out of Flash sectors", kWarning);
            session.SetAbort();
        }
        return false;
    }
    return true;
}

bool ProgramLpcImage(EngineContext& context, int row) {
    CLpcIsp isp(context);
    return isp.ProgramLpcImage(row);
}
