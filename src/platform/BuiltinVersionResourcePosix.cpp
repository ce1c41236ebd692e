/*
 * Finds the running program's path through the /proc/self/exe link.
 */
#include <unistd.h>

#include <climits>

#include "platform/BuiltinVersionResource.h"

namespace platform {

bool BuiltinVersionResource::GetModuleFileName(std::string* path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    // readlink writes no terminating zero; its result gives the length.
    path->assign(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace platform
