// Whether the user may administer the machine, as programming needs: the window and cvfw ask it.
#pragma once

#include <cstdint>

#include "platform/Security.h"

// Tests whether the calling thread's user may administer the machine; keeps the last result.
class CAdministratorCheck {
public:
    explicit CAdministratorCheck(platform::ISecurity& security) : security_(security) {}
    virtual ~CAdministratorCheck() = default;
    uint32_t CheckAdministrator();
    uint32_t Result() const { return result_; }

private:
    platform::ISecurity& security_;
    uint32_t result_ = 0;
};
