// Version resource stand-in: the program's module path and its string file info.
#pragma once

#include <string>

namespace platform {

class IVersionResource {
public:
    virtual ~IVersionResource() = default;
    // Full path of the running program; false on failure.
    virtual bool GetModuleFileName(std::string* path) = 0;
    // Value of e.g. "\\StringFileInfo\\040C04b0\\ProductVersion" for that file; false when the
    // file has no version resource or no such value.
    virtual bool QueryValue(const std::string& modulePath, const std::string& query, std::string* value) = 0;
};

// For tools that never show the window title: no version resource to read.
class NoVersionResource : public IVersionResource {
public:
    bool GetModuleFileName(std::string*) override { return false; }
    bool QueryValue(const std::string&, const std::string&, std::string*) override { return false; }
};

}  // namespace platform
