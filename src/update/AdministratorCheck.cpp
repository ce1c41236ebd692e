#include "update/AdministratorCheck.h"

#include <cstdio>

uint32_t CAdministratorCheck::CheckAdministrator() {
    bool failed = false;
    unsigned long systemError = 0;
    bool administrator = security_.IsAdministrator(&failed, &systemError);
    if (failed) {
        // A windowed program shows nothing of this; it is for a console attached by hand.
        std::printf("AccessCheck() failed with error %lu\n", systemError);
        std::fflush(stdout);
        administrator = false;
    }
    result_ = administrator ? 1 : 0;
    return result_;
}
