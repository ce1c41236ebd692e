// Version resource stand-in: the program carries its product version as built in, under the
// one value the window title reads.
#pragma once

#include <string>

#include "platform/VersionResource.h"

namespace platform {

class BuiltinVersionResource : public IVersionResource {
public:
    static constexpr const char* kProductVersionQuery = "\\StringFileInfo\\040C04b0\\ProductVersion";

    explicit BuiltinVersionResource(std::string productVersion)
        : productVersion_(std::move(productVersion)) {}

    // The running program's path, from /proc/self/exe.
    bool GetModuleFileName(std::string* path) override;
    // Only the program's own file has the resource, and it holds only the product version.
    bool QueryValue(const std::string& modulePath, const std::string& query, std::string* value) override;

private:
    std::string productVersion_;
};

}  // namespace platform
