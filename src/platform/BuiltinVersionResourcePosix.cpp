#include "platform/BuiltinVersionResource.h"

#include <unistd.h>

#include <climits>

namespace platform {

bool BuiltinVersionResource::GetModuleFileName(std::string* path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
}

bool BuiltinVersionResource::QueryValue(const std::string& modulePath, const std::string& query,
                                        std::string* value) {
    if (productVersion_.empty() || query != kProductVersionQuery) return false;
    std::string self;
    if (!GetModuleFileName(&self) || self != modulePath) return false;
    *value = productVersion_;
    return true;
}

}  // namespace platform
