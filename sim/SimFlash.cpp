#include "SimFlash.h"

#include <cstring>

#include "SimJson.h"
#include "SimWorld.h"
#include "vaz_sim_flash.h"

namespace vazsim {

namespace {

// Control register words. kReadStart opens a read and kReadEnd closes it; kLastWord marks the data
// word that closes a write, and kNeutral lets data words through without closing.
constexpr uint16_t kNeutral = 0xE000;
constexpr uint16_t kLastWord = 0xE001;
constexpr uint16_t kReadStart = 0xE002;
constexpr uint16_t kReadEnd = 0xE003;
// Handshake register bits: the host sets kRequest and names a flash with kSecond, the device sets
// kAcknowledge, and the host writes that bit back clear.
constexpr uint16_t kRequest = 0x80;
constexpr uint16_t kSecond = 0x40;
constexpr uint16_t kAcknowledge = 0x20;

}  // namespace

FlashBridgeModel::FlashBridgeModel(const Config& config) : config_(config) {
    if (config.technology == 1) {
        control = 0x02, data = 0x03, address = 0x04, command = 0x05;
    } else {
        control = 0x37, data = 0x38, address = 0x39, command = 0x3A;
    }
    for (int i = 0; i < config.flashes; ++i) parts_.push_back(std::make_unique<SpiFlash>(config.part));
}

bool FlashBridgeModel::Owns(uint16_t a) const {
    return a == control || a == data || a == address || a == command;
}

// The request bit alone opens the flash for altering commands; state_ is not consulted, so an
// acknowledge is not required here. A request naming an absent flash leaves selected_ at 0 and is
// refused.
bool FlashBridgeModel::Granted(Device& device) const {
    if (config_.handshake == Handshake::None) return true;
    return selected_ != 0 && (device.Raw(config_.handshakeRegister) & kRequest) != 0;
}

SpiFlash* FlashBridgeModel::Current() {
    if (selected_ < 1 || selected_ > static_cast<int>(parts_.size())) return nullptr;
    return parts_[static_cast<size_t>(selected_ - 1)].get();
}

// Only the full handshake names a flash: the device routes the bridge to the flash the request
// names, and keeps it there until the next request.
void FlashBridgeModel::Request(uint16_t value) {
    selected_ = Named(value);
}

// With flash1Bit6 at 0, 0x80 names flash 1 and 0xC0 names flash 2; with flash1Bit6 at 1 the two
// swap. On a device with one flash, the value for flash 2 gives 0. Without the full handshake bit
// 6 is ignored and flash 1 is meant.
int FlashBridgeModel::Named(uint16_t value) const {
    if (config_.handshake != Handshake::Full) return 1;
    const int bit6 = (value & kSecond) != 0 ? 1 : 0;
    const int named = bit6 == config_.flash1Bit6 ? 1 : 2;
    return named <= static_cast<int>(parts_.size()) ? named : 0;
}

// Ends whichever form a read has: an open part, floating lines or queued identification words. It
// may be called with no read open, and held_ survives it, so a later data read repeats the last
// word.
void FlashBridgeModel::CloseRead(Device&) {
    if (readPart_) readPart_->Deselect();
    readPart_ = nullptr;
    readNothing_ = false;
    answer_.clear();
}

void FlashBridgeModel::CloseWrite(Device&) {
    if (writePart_) writePart_->Deselect();
    writePart_ = nullptr;
}

// Words travel low byte first: the byte at the lower flash address is the word's low byte.
void FlashBridgeModel::SendWord(SpiFlash& part, uint16_t word) {
    part.Transfer(static_cast<uint8_t>(word & 0xFF));
    part.Transfer(static_cast<uint8_t>(word >> 8));
}

uint16_t FlashBridgeModel::ClockWord(SpiFlash& part) {
    // SPI shifts both ways at once, so 0xFF is sent merely to clock a byte in. Bytes 0x34 then
    // 0x12 give the word 0x1234.
    const uint8_t low = part.Transfer(0xFF);
    const uint8_t high = part.Transfer(0xFF);
    return static_cast<uint16_t>(low | (high << 8));
}

void FlashBridgeModel::StartRead(Device& device) {
    CloseRead(device);
    if (writePart_) {
        ++protocolErrors_;  // a read started inside a write transfer
        CloseWrite(device);
    }
    SpiFlash* selected = Current();
    // The command word holds the opcode in its high byte and address bits 23 to 16 in its low
    // byte: command 0x0312 with address 0x3456 means opcode 0x03 at 0x123456.
    const uint8_t opcode = static_cast<uint8_t>(commandWord_ >> 8);
    const uint32_t at = (static_cast<uint32_t>(commandWord_ & 0xFF) << 16) | addressWord_;
    const bool reads = opcode == 0x05 || opcode == 0x03 || opcode == 0x0B || opcode == 0x9F;
    // With no flash selected, a valid read still runs and yields 0xFFFF, as on an undriven bus;
    // only an opcode that is no read counts as a protocol error.
    if (selected == nullptr) {
        if (reads) {
            readNothing_ = true;
        } else {
            ++protocolErrors_;  // no read command set up
        }
        return;
    }
    SpiFlash& part = *selected;
    switch (opcode) {
        // The part stays selected after the opcode, so every data read clocks two more bytes of
        // the status answer until the read is closed.
        case 0x05:
            part.Select();
            part.Transfer(opcode);
            readPart_ = &part;
            break;
        case 0x03:
        case 0x0B:
            part.Select();
            part.Transfer(opcode);
            part.Transfer(static_cast<uint8_t>(at >> 16));
            part.Transfer(static_cast<uint8_t>(at >> 8));
            part.Transfer(static_cast<uint8_t>(at));
            // The fast read command expects one dummy byte between the address and the first data
            // byte; without it all data would be shifted by one byte.
            if (opcode == 0x0B) part.Transfer(0xFF);
            readPart_ = &part;
            break;
        case 0x9F: {
            // The bridge answers identification as two words: bytes 1-2, then byte 3.
            part.Select();
            part.Transfer(opcode);
            const uint8_t b0 = part.Transfer(0xFF), b1 = part.Transfer(0xFF), b2 = part.Transfer(0xFF);
            part.Deselect();
            // High byte first here, unlike data words: bytes 0x20, 0x20, 0x15 become 0x2020 and
            // 0x0015. The part is already deselected and readPart_ stays null, so Read serves
            // these words from the queue.
            answer_ = {static_cast<uint16_t>((b0 << 8) | b1), b2};
            break;
        }
        default:
            ++protocolErrors_;  // no read command set up
            break;
    }
}

void FlashBridgeModel::DataWrite(Device& device, uint16_t value) {
    if (readPart_ || !answer_.empty()) CloseRead(device);
    const bool last = controlWord_ == kLastWord;
    // An open program transfer takes the word as it is; opcode, address and grant were settled by
    // the word that opened it.
    if (writePart_) {
        SendWord(*writePart_, value);
        if (last) CloseWrite(device);
        return;
    }
    // kReadStart and kReadEnd stay in controlWord_ after a read, so the host has to write kNeutral
    // or kLastWord before its first data word.
    if (controlWord_ != kNeutral && controlWord_ != kLastWord) {
        ++protocolErrors_;  // a data word written in a read state
        return;
    }
    const uint8_t opcode = static_cast<uint8_t>(commandWord_ >> 8);
    const uint32_t at = (static_cast<uint32_t>(commandWord_ & 0xFF) << 16) | addressWord_;
    // Only programming and erasing need the grant. Write enable (0x06) and write disable (0x04)
    // change no contents and pass without it.
    const bool alters = opcode == 0x02 || opcode == 0xD8 || opcode == 0xC7 || opcode == 0x60;
    if (alters && !Granted(device)) {
        ++protocolErrors_;  // the device's own logic still holds the flash, or has none to give
        return;
    }
    if (Current() == nullptr) return;  // no flash behind the bridge takes the word
    SpiFlash& part = *Current();
    switch (opcode) {
        case 0x06:
        case 0x04:
        case 0xC7:
        case 0x60:
            // For commands of a single byte the data write is only the trigger; its value is not
            // sent. Raising the select line is what makes an SPI flash carry the command out.
            part.Select();
            part.Transfer(opcode);
            part.Deselect();
            break;
        case 0xD8:
        case 0x02:
            part.Select();
            part.Transfer(opcode);
            part.Transfer(static_cast<uint8_t>(at >> 16));
            part.Transfer(static_cast<uint8_t>(at >> 8));
            part.Transfer(static_cast<uint8_t>(at));
            // A sector erase ends right after its address, since a flash executes it only when
            // deselected there; the data value is dropped.
            if (opcode == 0xD8) {
                part.Deselect();
                break;
            }
            // The word that opens a program transfer is also its first data. Three words go as
            // data, data, kLastWord, data: the control write leaves the transfer open and the
            // third word closes it. If kLastWord is already set, the transfer holds this one word.
            SendWord(part, value);
            if (last) {
                part.Deselect();
            } else {
                writePart_ = &part;
            }
            break;
        default:
            ++protocolErrors_;  // no write command set up
            break;
    }
}

uint16_t FlashBridgeModel::Read(Device&, uint16_t a) {
    if (a == control) return controlWord_;
    if (a == command) return commandWord_;
    if (a == address) return addressWord_;
    // Data reads take queued identification words first, then floating lines, then the open part.
    // With none of these, held_ is returned again without clocking anything.
    if (!answer_.empty()) {
        held_ = answer_.front();
        answer_.pop_front();
    } else if (readNothing_) {
        held_ = 0xFFFF;
    } else if (readPart_) {
        held_ = ClockWord(*readPart_);
    }
    return held_;
}

void FlashBridgeModel::Write(Device& device, uint16_t a, uint16_t value) {
    if (a == data) {
        DataWrite(device, value);
        return;
    }
    if (a == command || a == address) {
        // Setting up a command ends a read; inside a write transfer it is out of order.
        CloseRead(device);
        if (writePart_) {
            ++protocolErrors_;
            CloseWrite(device);
        }
        (a == command ? commandWord_ : addressWord_) = value;
        return;
    }
    // What remains is a control write. The word is stored after its action, even when the action
    // counted an error; only an unknown word returns early and leaves the previous state standing.
    switch (value) {
        case kNeutral:
            break;
        case kLastWord:  // marks the next data word, which may also open the transfer
            break;
        case kReadStart:
            StartRead(device);
            break;
        case kReadEnd:
            // Checked before readPart_, which is null in a floating read too, so that ending such
            // a read is not counted as an error.
            if (readNothing_) {
                held_ = 0xFFFF;
                CloseRead(device);
                break;
            }
            if (!readPart_) {
                ++protocolErrors_;
                break;
            }
            // The end marker clocks one more word and parks it in held_, where the next data read
            // finds it. Three words are thus read as start, read, read, end, read; reading all
            // three before the end would clock a fourth.
            held_ = ClockWord(*readPart_);
            CloseRead(device);
            break;
        default:
            ++protocolErrors_;
            return;
    }
    controlWord_ = value;
}

void FlashBridgeModel::Observe(Device&, uint16_t a, uint16_t value) {
    if (config_.handshake == Handshake::None || a != config_.handshakeRegister) return;
    const bool request = (value & kRequest) != 0;
    const bool cleared = (value & kAcknowledge) == 0;
    // The request is decoded first because the acknowledge flag is looked up for the flash it
    // selects. A configured delay of 0 is raised to 1, as a zero countdown means that no answer is
    // pending; that is how a flash that never answers is modelled.
    auto startRequest = [&] {
        state_ = State::Requested;
        Request(value);
        const bool answers = selected_ != 0 && config_.acknowledge[static_cast<size_t>(selected_ - 1)];
        countdown_ = answers ? std::max<uint32_t>(config_.acknowledgeReads, 1) : 0;
    };
    auto startRelease = [&] {
        state_ = State::Releasing;
        countdown_ = config_.releaseAcknowledge ? std::max<uint32_t>(config_.releaseAcknowledgeReads, 1) : 0;
    };
    // A full round with acknowledgeReads 1: writing 0x80 enters Requested, a read turns the
    // register into 0xA0, and writing 0x80 enters Granted. Writing 0x00 enters Releasing, a read
    // turns it into 0x20, and writing 0x00 returns to Idle.
    switch (state_) {
        case State::Idle:
        case State::Releasing:
            // A write without the request bit changes nothing here, so a release acknowledge still
            // counting down goes on. If releases are not acknowledged, the state stays Releasing
            // and a new request starts from it.
            if (request) startRequest();
            break;
        case State::Requested:
            // The device reads the request as it stands: one naming another flash replaces it.
            if (!request) {
                startRelease();
            } else if (Named(value) != selected_) {
                startRequest();
            }
            break;
        case State::Acknowledged:
            // The host takes the acknowledge by writing bit 5 back clear.
            if (!request) {
                startRelease();
            } else if (cleared) {
                state_ = State::Granted;
            }
            break;
        case State::Granted:
            // Asked again while it holds the flash (another flash, or a later run): answer again.
            if (request) {
                startRequest();
            } else {
                startRelease();
            }
            break;
        case State::Released:
            if (request) {
                startRequest();
            } else if (cleared) {
                state_ = State::Idle;
            }
            break;
    }
}

void FlashBridgeModel::ObserveRead(Device& device, uint16_t a) {
    if (countdown_ == 0 || a != config_.handshakeRegister) return;
    // With a countdown of 3, two reads only lower it and the third sets bit 5.
    if (--countdown_ > 0) return;
    device.registers[a] = static_cast<uint16_t>(device.Raw(a) | kAcknowledge);
    // A countdown runs only in Requested and Releasing, so anything but Requested means a release
    // was acknowledged.
    state_ = state_ == State::Requested ? State::Acknowledged : State::Released;
}

std::vector<uint8_t>* FlashBridgeModel::Memory(const std::string& name) {
    // "flash2" gives null on a device with one flash, although MemoryNames lists both names
    // regardless.
    if (name == "flash1" && parts_.size() >= 1) return &parts_[0]->Memory();
    if (name == "flash2" && parts_.size() >= 2) return &parts_[1]->Memory();
    return nullptr;
}

std::vector<MemoryRange> FlashBridgeModel::TakeChangedRanges() {
    std::vector<MemoryRange> ranges;
    for (size_t i = 0; i < parts_.size(); ++i)
        for (const auto& [offset, length] : parts_[i]->TakeChangedRanges())
            ranges.push_back({"flash" + std::to_string(i + 1), offset, length});
    return ranges;
}

uint32_t FlashBridgeModel::ProtocolErrors() const {
    uint32_t count = protocolErrors_;
    for (const auto& part : parts_) count += part->ProtocolErrors();
    return count;
}

// Restores the flags to true whatever the scenario chose, but not the handshake state: they are
// read when a request or release starts, so one already waiting without a countdown stays
// unanswered.
void FlashBridgeModel::ClearFaults() {
    for (auto& part : parts_) {
        part->stuckBusy = false;
        part->stuckBits.clear();
    }
    config_.acknowledge = {true, true};
    config_.releaseAcknowledge = true;
}

namespace {

using namespace scenario;

FlashBridgeModel::Handshake ParseHandshake(const nlohmann::json& object, const std::string& path) {
    if (!object.contains("handshake")) return FlashBridgeModel::Handshake::None;
    const std::string text = Text(object, "handshake", path);
    if (text == "none") return FlashBridgeModel::Handshake::None;
    if (text == "requestOnly") return FlashBridgeModel::Handshake::RequestOnly;
    if (text == "full") return FlashBridgeModel::Handshake::Full;
    // There is no return value after this, and callers elsewhere go on to use what they checked,
    // so Fail must not return.
    Fail(path + ".handshake", "must be \"none\", \"requestOnly\" or \"full\"");
}

void ParseFaults(const nlohmann::json& object, const std::string& path, FlashBridgeModel& model) {
    if (object.contains("stuckBusy")) {
        const bool on = Flag(object, "stuckBusy", path);
        // Part gives null past the last flash, which ends the loop; the flag therefore reaches
        // every flash the device has.
        for (int f = 1; model.Part(f); ++f) model.Part(f)->stuckBusy = on;
    }
    auto stuck = object.find("stuckBits");
    if (stuck == object.end()) return;
    if (!stuck->is_array()) Fail(path + ".stuckBits", "must be a list");
    for (size_t i = 0; i < stuck->size(); ++i) {
        const std::string itemPath = path + ".stuckBits[" + std::to_string(i) + "]";
        const auto& item = (*stuck)[i];
        OnlyKeys(item, itemPath, {"flash", "offset", "mask"});
        const int flash = static_cast<int>(Field(item, "flash", itemPath, 2, 1));
        SpiFlash* part = model.Part(flash);
        if (!part) Fail(itemPath + ".flash", "the device has no such flash");
        const uint32_t offset =
            static_cast<uint32_t>(Field(item, "offset", itemPath, SpiFlash::kSize - 1, 0));
        // Entries are keyed by offset, so a later item for the same flash and byte replaces the
        // earlier mask instead of adding to it.
        part->stuckBits[offset] = static_cast<uint8_t>(Field(item, "mask", itemPath, 0xFF, 1));
    }
}

// "acknowledge": one flag for every flash, or a list of one flag per flash.
void ParseAcknowledge(const nlohmann::json& object, const std::string& path,
                      FlashBridgeModel::Config* config) {
    auto it = object.find("acknowledge");
    if (it == object.end()) return;
    if (!it->is_array()) {
        const bool on = Flag(object, "acknowledge", path);
        config->acknowledge = {on, on};
        return;
    }
    if (it->empty() || it->size() > 2) Fail(path + ".acknowledge", "must list one or two flags");
    // A list with one flag sets flash 1 only; flash 2 keeps the default of true.
    for (size_t i = 0; i < it->size(); ++i) {
        if (!(*it)[i].is_boolean())
            Fail(path + ".acknowledge[" + std::to_string(i) + "]", "must be true or false");
        config->acknowledge[i] = (*it)[i].get<bool>();
    }
}

std::unique_ptr<DeviceModel> BuildFlash(const nlohmann::json& object, const std::string& path, Device& device,
                                        uint8_t technology) {
    OnlyKeys(object, path,
             {"flashes", "jedecId", "busyReads", "fill", "handshake", "handshakeRegister", "flash1Bit6",
              "acknowledge", "acknowledgeReads", "releaseAcknowledge", "releaseAcknowledgeReads", "image1",
              "image2", "stuckBusy", "stuckBits"});
    // The check looks at device.eeprom, so it works only if the eeprom was set up before this
    // function runs.
    if (device.eeprom && technology != 1)
        Fail(path, "a ZA-100 device has either an \"eeprom\" or a \"flash\": their registers overlap");
    FlashBridgeModel::Config config;
    config.technology = technology;
    config.flashes = static_cast<int>(Field(object, "flashes", path, 2, 1));
    if (config.flashes < 1) Fail(path + ".flashes", "must be 1 or 2");
    config.part.jedecId = static_cast<uint32_t>(Field(object, "jedecId", path, 0xFFFFFF, 0x202015));
    config.part.busyReads = static_cast<uint32_t>(Field(object, "busyReads", path, 0xFFFFFFFFu, 2));
    config.part.fill = static_cast<uint8_t>(Field(object, "fill", path, 0xFF, 0xFF));
    config.handshake = ParseHandshake(object, path);
    // Request-only devices default to register 0x40, the others to the control register of their
    // technology. The scenario can override either.
    const uint16_t control = technology == 1 ? kControlRegisterZiVuvu : kControlRegisterZa100;
    const uint16_t defaultRegister =
        config.handshake == FlashBridgeModel::Handshake::RequestOnly ? 0x40 : control;
    config.handshakeRegister =
        static_cast<uint16_t>(Field(object, "handshakeRegister", path, 0xFFFF, defaultRegister));
    ParseAcknowledge(object, path, &config);
    // ZA-100 devices of firmware 32 and 33 take bit 6 set as their first flash.
    const bool firstByBit6 = technology != 1 && (device.firmwareId == 32 || device.firmwareId == 33);
    // On such a device 0xC0 names flash 1 and 0x80 flash 2 by default; an explicit "flash1Bit6"
    // wins over the firmware rule.
    config.flash1Bit6 = static_cast<int>(Field(object, "flash1Bit6", path, 1, firstByBit6 ? 1 : 0));
    config.acknowledgeReads = static_cast<uint32_t>(Field(object, "acknowledgeReads", path, 0xFFFFFFFFu, 1));
    if (object.contains("releaseAcknowledge"))
        config.releaseAcknowledge = Flag(object, "releaseAcknowledge", path);
    config.releaseAcknowledgeReads =
        static_cast<uint32_t>(Field(object, "releaseAcknowledgeReads", path, 0xFFFFFFFFu, 1));
    // The model copies config, so every setting has to be parsed by this point; images and faults
    // follow because they are written into the finished parts.
    auto model = std::make_unique<FlashBridgeModel>(config);
    for (int f = 1; f <= config.flashes; ++f) {
        const std::string key = "image" + std::to_string(f);
        if (!object.contains(key)) continue;
        const std::vector<uint8_t> bytes = HexBytes(Text(object, key.c_str(), path), path + "." + key);
        if (bytes.size() > SpiFlash::kSize) Fail(path + "." + key, "is larger than the flash");
        std::copy(bytes.begin(), bytes.end(), model->Part(f)->Memory().begin());
    }
    // The loop above stops at the device's flash count and would pass over this key silently.
    if (object.contains("image2") && config.flashes < 2) Fail(path + ".image2", "the device has one flash");
    ParseFaults(object, path, *model);
    return model;
}

// Registered before the library's constructor loads the scenario named by VAZ_SIM_SCENARIO.
const ModelRegistration registration __attribute__((init_priority(1000))) ("flash", &BuildFlash);

// Runs fn on the flash bridge of the device named by mac, under the world lock.
template <typename Fn>
int WithBridge(const uint8_t* mac, Fn fn) {
    if (mac == nullptr) {
        SetLastError("no device address given");
        return -1;
    }
    Mac key{};
    std::memcpy(key.data(), mac, 6);
    // The lock is held until fn returns, which keeps the device and its bridge in place meanwhile.
    // std::mutex is not recursive, so fn must not take the world lock itself.
    std::lock_guard<std::mutex> lock(WorldMutex());
    Device* device = TheWorld().FindDevice(key);
    FlashBridgeModel* bridge = device ? FindModel<FlashBridgeModel>(*device) : nullptr;
    if (bridge == nullptr) {
        SetLastError("no device " + MacToText(key) + " with a configuration flash");
        return -1;
    }
    return fn(*bridge);
}

template <typename Fn>
int WithPart(const uint8_t* mac, int flash, Fn fn) {
    // Here fn returns nothing: success is 0, and a missing flash gives -1 with the reason in the
    // last error.
    return WithBridge(mac, [&](FlashBridgeModel& bridge) {
        SpiFlash* part = bridge.Part(flash);
        if (part == nullptr) {
            SetLastError("the device has no flash " + std::to_string(flash));
            return -1;
        }
        fn(*part);
        return 0;
    });
}

}  // namespace

}  // namespace vazsim

using namespace vazsim;

extern "C" {

VAZ_EXPORT int VazSimSetFlashStuckBusy(const uint8_t mac[6], int flash, int on) {
    return WithPart(mac, flash, [&](SpiFlash& part) { part.stuckBusy = on != 0; });
}

VAZ_EXPORT int VazSimSetFlashStuckBits(const uint8_t mac[6], int flash, uint32_t offset, uint8_t mask) {
    if (offset >= SpiFlash::kSize) {
        SetLastError("offset beyond the flash");
        return -1;
    }
    return WithPart(mac, flash, [&](SpiFlash& part) {
        // A zero mask removes the fault at this offset instead of storing an entry without effect.
        if (mask == 0) {
            part.stuckBits.erase(offset);
        } else {
            part.stuckBits[offset] = mask;
        }
    });
}

VAZ_EXPORT int VazSimSetFlashJedecId(const uint8_t mac[6], int flash, uint32_t id) {
    // Only the low 24 bits count: 0xFF202015 is set as 0x202015.
    return WithPart(mac, flash, [&](SpiFlash& part) { part.SetJedecId(id & 0xFFFFFF); });
}

VAZ_EXPORT int VazSimSetFlashAcknowledge(const uint8_t mac[6], int request, int release) {
    return WithBridge(mac, [&](FlashBridgeModel& bridge) {
        // One request flag serves both flashes. The change applies from the next request or
        // release, since a countdown already started is left alone.
        bridge.GetConfig().acknowledge = {request != 0, request != 0};
        bridge.GetConfig().releaseAcknowledge = release != 0;
        return 0;
    });
}

}  // extern "C"
