// Serves one simulated LPC micro-controller's UART on a pseudo-terminal, so that an independent
// ISP client (lpc21isp) can program it. The bridge drives the part through the device's own
// registers: the device control register resets it into its boot loader, and every byte passes
// the UART's transmit/status and receive registers, as on a real device.
//
//   lpc-pty-bridge --part LPC2368 [--dump flash.bin]
//
// Prints "PTY <path>" once the terminal is ready; on SIGTERM or SIGINT it writes the flash to the
// dump file and prints "STATE <n> ERRORS <protocol errors>".
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaz_sim_control.h"
#include "vaz_sim_exports.h"
#include "vaz_sim_lpc.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) {
    stopRequested = 1;
}

constexpr uint8_t kDevice[6] = {0x02, 0x5C, 0xA7, 0x01, 0x00, 0x77};
constexpr MacAddress kNetwork = {{0x02, 0x5C, 0xA7, 0x00, 0x00, 0x07}};
// A ZI-Vuvu device: control register at library address 0x70, UART at 0x09 to 0x0B.
constexpr uint32_t kControl = 0x70;
constexpr uint32_t kSetup = 0x09;
constexpr uint32_t kReceive = 0x0A;
constexpr uint32_t kTransmit = 0x0B;

struct Link {
    uint32_t connection = 0;
    MacAddress device{};
    bool Write(uint32_t address, uint16_t value) {
        return VAZWrite(connection, &device, 0, 2, 0, address, value, 0) == VAZ_OK;
    }
    bool Read(uint32_t address, uint16_t* value) {
        return VAZRead(connection, &device, 2, 0, address, value, 0, 0) == VAZ_OK;
    }
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "lpc-pty-bridge: %s\n", text.c_str());
    return 1;
}

// One round: the client's bytes into the transmit register, the receive FIFO to the client;
// non-zero after a failure (reported).
int PumpOnce(Link& link, int master) {
    int status = 0;
    uint8_t input[256];
    const ssize_t n = read(master, input, sizeof input);
    for (ssize_t i = 0; i < n && status == 0; ++i) {
        uint16_t flags = 0x0002;
        for (int polls = 0; (flags & 0x0002) != 0; ++polls) {
            if (!link.Read(kTransmit, &flags) || polls > 100000) status = Fail("transmit register stuck");
            if (status) break;
        }
        if (status == 0 && !link.Write(kTransmit, static_cast<uint16_t>(input[i] << 8)))
            status = Fail("transmit write failed");
    }
    std::vector<uint8_t> output;
    for (uint16_t value = 0; status == 0;) {
        if (!link.Read(kReceive, &value)) status = Fail("receive read failed");
        if (status || (value & 0x0001)) break;
        output.push_back(static_cast<uint8_t>(value >> 8));
    }
    for (size_t sent = 0; sent < output.size();) {
        const ssize_t w = write(master, output.data() + sent, output.size() - sent);
        if (w <= 0) {
            pollfd room{master, POLLOUT, 0};
            poll(&room, 1, 10);
            continue;
        }
        sent += static_cast<size_t>(w);
    }
    return status;
}

// The part's flash into the file.
int DumpFlash(const std::string& dump) {
    uint8_t header[1];
    std::vector<uint8_t> flash;
    for (uint32_t offset = 0; VazSimReadMemory(kDevice, "lpc", offset, header, 1) == 0; ++offset)
        flash.push_back(header[0]);
    FILE* out = std::fopen(dump.c_str(), "wb");
    if (!out) return Fail("cannot write " + dump);
    std::fwrite(flash.data(), 1, flash.size(), out);
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string part = "LPC2368";
    std::string dump;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--part") == 0) {
            part = argv[i + 1];
        } else if (std::strcmp(argv[i], "--dump") == 0) {
            dump = argv[i + 1];
        } else {
            return Fail(std::string("unknown option ") + argv[i]);
        }
    }
    const std::string scenario = R"({"adapters": [{"name": "Bridge", "id": 1, "networks": [
        {"address": "02.5C.A7.00.00.07", "technology": 1, "devices": [
          {"address": "02.5C.A7.01.00.77", "manufacturerId": 1, "productId": 50, "control": "0x0003",
           "lpc": {"part": ")" + part +
                                 R"(", "state": "program"}}]}]}]})";
    if (VazSimLoadScenarioText(scenario.c_str()) != 0) return Fail(VazSimLastError());

    Link link;
    std::memcpy(link.device.bytes, kDevice, 6);
    uint32_t adapter = 0;
    if (VAZInitialize(nullptr) != VAZ_OK || VAZOpenAdapter(1, &adapter) != VAZ_OK ||
        VAZCreateConnection(adapter, &kNetwork, 0, &link.connection) != VAZ_OK)
        return Fail("no connection to the simulated device");
    // The device's own way into the boot loader: start bits 0, 1, 3, then the UART set-up.
    if (!link.Write(kControl, 0) || !link.Write(kControl, 1) || !link.Write(kControl, 3) ||
        !link.Write(kSetup, 420))
        return Fail("control register write failed");

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Fail("no pseudo-terminal");
    const char* slaveName = ptsname(master);
    if (!slaveName) return Fail("no pseudo-terminal name");
    const std::string slavePath = slaveName;
    // Held open so that the master never reads end-of-file between clients; raw so that the
    // terminal itself echoes nothing.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return Fail("cannot open " + slavePath);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("PTY %s\n", slavePath.c_str());
    std::fflush(stdout);

    int status = 0;
    while (!stopRequested && status == 0) {
        pollfd wait{master, POLLIN, 0};
        poll(&wait, 1, 1);
        status = PumpOnce(link, master);
    }

    if (!dump.empty() && DumpFlash(dump) != 0) return 1;
    std::printf("STATE %d ERRORS %u\n", VazSimLpcState(kDevice), VazSimProtocolErrors(kDevice));
    std::fflush(stdout);
    close(slave);
    close(master);
    return status;
}
