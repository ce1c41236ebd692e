// Serves the simulated JTAG part to OpenOCD's remote_bitbang adapter on 127.0.0.1, so that an
// independent XSVF player can program it. Prints "PORT n" once it listens (port 0 picks a free
// one), serves one connection, and when it ends writes the rows, one 64-bit hexadecimal value a
// line, then "configurations N" and "protocolErrors N".
//
//   jtag_remote_bitbang [--port N] [--idcode N] [--erase-us N] [--program-us N] [--rows-out FILE]
//
// The part counts its erase and program times in TCK cycles of Run-Test/Idle alone (1 us each):
// remote_bitbang buffers what it sends, so a player's sleeps do not reach the part in time, and
// the real time the bytes take would make the result depend on the machine's load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SimJtag.h"

namespace {

// A bridge left behind by a failed test must not live on.
constexpr unsigned kWatchdogSeconds = 120;

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Plays the connection's remote_bitbang commands on the part until it quits or closes; the
// number of bytes that were no command.
uint64_t Serve(int client, vazsim::JtagPart& part) {
    bool tck = false;
    uint64_t unknown = 0;
    char buffer[4096];
    std::string reply;
    bool running = true;
    while (running) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.clear();
        for (ssize_t i = 0; i < n && running; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '7') {
                const int bits = c - '0';
                const bool newTck = bits & 4;
                if (newTck && !tck) part.Clock((bits & 2) != 0, (bits & 1) != 0);  // rising edge
                tck = newTck;
            } else if (c == 'R') {
                reply.push_back(part.Tdo() ? '1' : '0');
            } else if (c >= 'r' && c <= 'u') {
                if ((c - 'r') & 2) part.ResetTap();  // TRST asserted
            } else if (c == 'Q') {
                running = false;
            } else if (c == 'B' || c == 'b') {
                // the LED
            } else {
                ++unknown;
            }
        }
        if (!reply.empty() && !SendAll(client, reply.data(), reply.size())) break;
    }
    return unknown;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned port = 0;
    uint32_t idcode = 0x0CA5E0B5;
    vazsim::JtagTiming timing;
    std::string rowsOut;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            port = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (option == "--idcode") {
            idcode = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (option == "--erase-us") {
            timing.eraseUs = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (option == "--program-us") {
            timing.programUs = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        } else if (option == "--rows-out") {
            rowsOut = argv[i + 1];
        } else {
            std::fprintf(stderr, "jtag_remote_bitbang: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    alarm(kWatchdogSeconds);

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 1) != 0) {
        std::perror("jtag_remote_bitbang: 127.0.0.1");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("PORT %u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int client = ::accept(server, nullptr, nullptr);
    if (client < 0) {
        std::perror("jtag_remote_bitbang: accept");
        return 1;
    }
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    vazsim::JtagPart part(idcode, timing, [] { return uint64_t{0}; });
    const uint64_t unknown = Serve(client, part);
    ::close(client);
    ::close(server);
    part.Settle();

    FILE* out = rowsOut.empty() ? stdout : std::fopen(rowsOut.c_str(), "w");
    if (!out) {
        std::perror(rowsOut.c_str());
        return 1;
    }
    for (uint32_t r = 0; r < vazsim::kJtagRows; ++r) std::fprintf(out, "%016" PRIx64 "\n", part.Row(r));
    std::fprintf(out, "configurations %u\nprotocolErrors %" PRIu64 "\n", part.Configurations(),
                 part.ProtocolErrors() + unknown);
    if (out != stdout) std::fclose(out);
    return 0;
}
