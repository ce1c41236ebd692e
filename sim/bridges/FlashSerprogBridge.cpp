// Serves one simulated SPI flash over the serprog protocol (Serial Flasher Protocol, version 1)
// on a pseudo-terminal, so that an independent programmer such as flashrom can work with it:
//   flash-serprog-bridge --link PATH [--dump FILE] [--jedec ID]
// PATH becomes a symbolic link to the terminal. On SIGTERM or SIGINT the flash contents are
// written to FILE and the bridge ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SimSpiFlash.h"

namespace {

volatile std::sig_atomic_t stopping = 0;
void OnSignal(int) {
    stopping = 1;
}

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSupported[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08,
                                  0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
constexpr uint32_t kMaxLength = 65536;

class Terminal {
public:
    explicit Terminal(int fd) : fd_(fd) {}
    // False when the bridge is asked to stop.
    bool Read(uint8_t* out, size_t count) {
        while (count > 0) {
            if (stopping) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd_, out, count);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return false;
                usleep(1000);  // no one has the terminal open yet
                continue;
            }
            out += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    uint32_t Read24() {
        uint8_t b[3] = {};
        if (!Read(b, 3)) return 0;
        return b[0] | (b[1] << 8) | (b[2] << 16);
    }
    void Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
};

void Put24(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value >> 16));
}

// One command and its answer; false when the bridge stops.
bool Serve(Terminal& terminal, vazsim::SpiFlash& part) {
    uint8_t command = 0;
    if (!terminal.Read(&command, 1)) return false;
    std::vector<uint8_t> answer{kAck};
    switch (command) {
        case 0x00:  // NOP
            break;
        case 0x01:  // interface version
            answer.insert(answer.end(), {0x01, 0x00});
            break;
        case 0x02: {  // command map
            uint8_t map[32] = {};
            for (uint8_t c : kSupported) map[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
            answer.insert(answer.end(), map, map + 32);
            break;
        }
        case 0x03: {  // programmer name, 16 bytes
            char name[16] = "cv-sim-flash";
            answer.insert(answer.end(), name, name + 16);
            break;
        }
        case 0x04:  // serial buffer size
            answer.insert(answer.end(), {0xFF, 0xFF});
            break;
        case 0x05:  // bus types: SPI
            answer.push_back(0x08);
            break;
        case 0x08:  // write-n and read-n maximum lengths
        case 0x11:
            Put24(answer, kMaxLength);
            break;
        case 0x10:  // SYNCNOP
            answer = {kNak, kAck};
            break;
        case 0x12: {  // set bus type
            uint8_t bus = 0;
            if (!terminal.Read(&bus, 1)) return false;
            if ((bus & 0x08) == 0) answer = {kNak};
            break;
        }
        case 0x13: {  // SPI operation: write slen bytes, then read rlen bytes, one frame
            const uint32_t writeLength = terminal.Read24();
            const uint32_t readLength = terminal.Read24();
            std::vector<uint8_t> out(writeLength);
            if (writeLength > 0 && !terminal.Read(out.data(), writeLength)) return false;
            if (writeLength > kMaxLength || readLength > kMaxLength) {
                answer = {kNak};
                break;
            }
            part.Select();
            for (uint8_t b : out) part.Transfer(b);
            for (uint32_t i = 0; i < readLength; ++i) answer.push_back(part.Transfer(0xFF));
            part.Deselect();
            break;
        }
        case 0x14: {  // SPI frequency: taken as asked
            uint8_t frequency[4] = {};
            if (!terminal.Read(frequency, 4)) return false;
            answer.insert(answer.end(), frequency, frequency + 4);
            break;
        }
        case 0x15: {  // output drivers
            uint8_t state = 0;
            if (!terminal.Read(&state, 1)) return false;
            break;
        }
        default:
            answer = {kNak};
            break;
    }
    terminal.Write(answer);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link, dump;
    vazsim::SpiFlash::Config config;
    config.busyReads = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--link") {
            link = argv[i + 1];
        } else if (key == "--dump") {
            dump = argv[i + 1];
        } else if (key == "--jedec") {
            config.jedecId = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else {
            std::fprintf(stderr, "flash-serprog-bridge: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (link.empty()) {
        std::fprintf(stderr, "usage: flash-serprog-bridge --link PATH [--dump FILE] [--jedec ID]\n");
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("flash-serprog-bridge: pseudo-terminal");
        return 1;
    }
    const char* slaveName = ptsname(master);
    // Held open so that the terminal stays up between the programmer's runs.
    const int slave = open(slaveName, O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::perror("flash-serprog-bridge: terminal");
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    unlink(link.c_str());
    if (symlink(slaveName, link.c_str()) != 0) {
        std::perror("flash-serprog-bridge: link");
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    vazsim::SpiFlash part(config);
    Terminal terminal(master);
    while (Serve(terminal, part)) {
    }

    unlink(link.c_str());
    if (!dump.empty()) {
        FILE* file = std::fopen(dump.c_str(), "wb");
        if (!file ||
            std::fwrite(part.Memory().data(), 1, part.Memory().size(), file) != part.Memory().size()) {
            std::perror("flash-serprog-bridge: dump");
            return 1;
        }
        std::fclose(file);
    }
    std::fprintf(stderr, "flash-serprog-bridge: %u protocol errors\n", part.ProtocolErrors());
    close(slave);
    close(master);
    return 0;
}
