// Security stand-in behind CAdministratorCheck.
#pragma once

#include <string>

namespace platform {

class ISecurity {
public:
    virtual ~ISecurity() = default;
    // True when the calling thread's user may administer the machine. *failed is set when the
    // test itself could not be made (then the answer is false).
    virtual bool IsAdministrator(bool* failed, unsigned long* systemError) = 0;
};

// Linux: effective uid 0, or the effective capability CAP_NET_ADMIN or CAP_NET_RAW.
class PosixSecurity : public ISecurity {
public:
    bool IsAdministrator(bool* failed, unsigned long* systemError) override;
    // Parses the "CapEff:" line of a /proc/<pid>/status text; exposed for tests.
    static bool HasNetworkCapability(const std::string& statusText);
};

class FakeSecurity : public ISecurity {
public:
    bool administrator = true;
    bool fail = false;
    bool IsAdministrator(bool* failed, unsigned long* systemError) override {
        if (failed) *failed = fail;
        if (systemError) *systemError = fail ? 5 : 0;
        return administrator && !fail;
    }
};

}  // namespace platform
