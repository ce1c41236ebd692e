/*
 * Grants administrator standing to effective root at once, and otherwise to a process whose
 * effective capability mask, read from /proc/self/status, holds either network capability.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "platform/Security.h"

namespace platform {

namespace {
constexpr int kCapNetAdmin = 12;
constexpr int kCapNetRaw = 13;
}  // namespace

bool PosixSecurity::HasNetworkCapability(const std::string& statusText) {
    std::istringstream in(statusText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // The mask is hexadecimal and follows the seven characters of "CapEff:"; strtoull skips
        // the blanks between. A value of 1000 has only bit 12 set and passes.
        uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> kCapNetAdmin & 1) || (mask >> kCapNetRaw & 1);
    }
    return false;
}

bool PosixSecurity::IsAdministrator(bool* failed, unsigned long* systemError) {
    if (failed) *failed = false;
    if (systemError) *systemError = 0;
    if (geteuid() == 0) return true;
    std::ifstream in("/proc/self/status");
    if (!in) {
        if (failed) *failed = true;
        if (systemError) *systemError = static_cast<unsigned long>(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return HasNetworkCapability(text.str());
}

}  // namespace platform
