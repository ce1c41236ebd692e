/*
 * Answers the product version query for the running program's own path and refuses other requests.
 */
#include "platform/BuiltinVersionResource.h"

namespace platform {

bool BuiltinVersionResource::QueryValue(const std::string& modulePath, const std::string& query,
                                        std::string* value) {
    if (productVersion_.empty() || query != kProductVersionQuery) return false;
    std::string self;
    // Compares text, so another spelling of the same path does not match.
    if (!GetModuleFileName(&self) || self != modulePath) return false;
    *value = productVersion_;
    return true;
}

}  // namespace platform
