// The device's UART and the NXP LPC2000 micro-controller behind it, with the serial boot loader
// (ISP) as NXP's user manuals describe it: auto-baud, echo, the command set and its return
// codes, uuencoded transfers with checksums, flash that only clears bits until erased, the
// interrupt vectors remapped to the boot block while it runs, and the vector checksum that
// decides whether a reset starts the user program.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "SimModel.h"

namespace vazsim {

struct LpcPartInfo {
    const char* name;
    uint32_t partId;
    std::vector<uint32_t> sectors;  // sizes of the sectors ISP may touch
    uint32_t ramSize;
    std::vector<uint32_t> copySizes;
    uint32_t copyBoundary;
};

// The ISP faults a scenario or the control interface can set; counts are 1-based, 0 is off.
struct LpcFaults {
    bool noSync = false;          // "?" is never answered
    uint32_t garbleEcho = 0;      // the nth echoed line gets a wrong character
    uint32_t resendChecksum = 0;  // the nth checksum is answered "RESEND"
    std::string codeCommand;      // with codeNth: the nth such command answers code
    uint32_t codeNth = 0;
    uint32_t code = 0;
    uint32_t dropRxByte = 0;  // the nth byte for the receive FIFO is lost
    bool tffStuck = false;    // the transmit FIFO never empties
};

class LpcModel : public DeviceModel {
public:
    enum class State { Reset, Program, AutoBaud, SyncLine, FrequencyLine, Command, WriteData, ReadData };

    LpcModel(const LpcPartInfo& part, uint16_t setup, uint16_t receive, uint16_t transmit,
             bool needsSelectBits);

    bool Owns(uint16_t address) const override;
    uint16_t Read(Device& device, uint16_t address) override;
    void Write(Device& device, uint16_t address, uint16_t value) override;
    void Observe(Device& device, uint16_t address, uint16_t value) override;
    std::vector<uint8_t>* Memory(const std::string& name) override;
    uint32_t ProtocolErrors() const override { return protocolErrors_; }
    // The flash is kept by VAZ_SIM_STATE, written back after each copy and erase.
    std::vector<std::string> MemoryNames() const override { return {"lpc"}; }
    uint64_t CompletedChanges() const override { return flashChanges_; }
    void ClearFaults() override { faults = LpcFaults{}; }

    // A reset of the micro-controller: into its boot loader, or a start of the user program
    // (which stays in the boot loader when the vector checksum is not valid).
    void Reset(bool bootLoader);
    State CurrentState() const { return state_; }
    bool InBootLoader() const { return state_ != State::Reset && state_ != State::Program; }
    // The start bits of the device control register as the scenario set them.
    void SetControlBits(int bits) { lastBits_ = bits; }
    void SetDevice(Device* device) { device_ = device; }

    // Scenario settings.
    LpcFaults faults;
    size_t txFifo = 16;
    uint32_t txDrainEvery = 1;  // register accesses per byte the UART moves to the part
    size_t rxFifo = 256;
    uint8_t bootMajor = 2;
    uint8_t bootMinor = 12;
    std::vector<uint8_t> startBytes;
    // How a bare line feed outside transfers is echoed: as received, as CR, or as CR LF.
    enum class EchoLineEnd {
        Lf,
        Cr,
        CrLf
    } echoLineEnd = EchoLineEnd::Lf;  // what the user program sends when it starts

    // What the boot loader took in, one line each: command lines as received, "d" for a data
    // line and "s" for a checksum line of a transfer to RAM.
    const std::string& Log() const { return log_; }

    // The part side of the UART, without the device registers (the bridge uses it too).
    void PartReceive(uint8_t byte);
    bool TakeOutput(uint8_t* byte);

private:
    void Tick();
    void StartProgram();
    void Send(const std::string& text);
    void Echo(uint8_t byte);
    void Reply(unsigned code, bool misuse = true);
    void Execute(const std::string& line);
    // The commands of Execute with more to do than a reply, their numbers checked.
    bool SectorsValid(const std::vector<uint32_t>& n) const;
    void EraseSectors(const std::vector<uint32_t>& n);
    void BlankCheck(const std::vector<uint32_t>& n);
    void StartTransfer(char op, const std::vector<uint32_t>& n);
    void CopyToFlash(const std::vector<uint32_t>& n);
    void Compare(const std::vector<uint32_t>& n);
    void Go(const std::vector<uint32_t>& n, const std::string& mode);
    void WriteDataLine(const std::string& line);
    void ReadDataAnswer(const std::string& line);
    void SendReadGroup();
    bool FlashRange(uint32_t address, uint32_t count) const;
    bool RamRange(uint32_t address, uint32_t count, bool writable) const;
    uint8_t* Bytes(uint32_t address);
    std::vector<uint8_t> Seen(uint32_t address, uint32_t count);
    int SectorOf(uint32_t address) const;
    uint32_t SectorStart(int sector) const;
    bool VectorValid() const;

    LpcPartInfo part_;
    uint16_t setupAddress_, receiveAddress_, transmitAddress_;
    bool needsSelectBits_;
    Device* device_ = nullptr;  // whose registers the started program sets
    uint16_t setup_ = 0;
    std::deque<uint8_t> tx_;  // host to part
    std::deque<uint8_t> rx_;  // part to host
    uint32_t accesses_ = 0;
    uint32_t rxOffered_ = 0;
    uint32_t protocolErrors_ = 0;
    uint64_t flashChanges_ = 0;
    int controlStage_ = 0;
    int lastBits_ = -1;

    std::vector<uint8_t> flash_;
    std::vector<uint8_t> ram_;
    State state_ = State::Reset;
    bool echo_ = true;
    bool unlocked_ = false;
    std::vector<bool> prepared_;
    std::string line_;
    uint32_t echoedLines_ = 0;
    bool garbleThisLine_ = false;
    uint32_t checksums_ = 0;
    std::map<std::string, uint32_t> commandCounts_;
    std::string log_;

    // Transfers ("W" and "R").
    uint32_t transferAddress_ = 0;
    uint32_t transferLeft_ = 0;
    std::vector<uint8_t> group_;
    uint32_t groupLines_ = 0;
    uint32_t groupSum_ = 0;
    bool groupBad_ = false;
    bool awaitingChecksum_ = false;
    uint32_t readGroupBytes_ = 0;
};

// Applies a "faults" object of the scenario or the control interface.
void ParseLpcFaults(const nlohmann::json& object, const std::string& path, LpcFaults* faults);

}  // namespace vazsim
