// Dynamic library loading: load by path, look up by name, free.
#pragma once

#include <string>

namespace platform {

enum LoadError : int {
    kLoadOk = 0,
    kLoadModuleNotFound = 126,  // the file does not exist
    kLoadFailed = 193           // exists but is not a loadable library
};

class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // Null on failure, with *error set to a LoadError.
    virtual void* Load(const std::string& path, int* error) = 0;
    virtual void* GetProcAddress(void* module, const char* name) = 0;
    // True on success.
    virtual bool Free(void* module) = 0;
    // The loader's own reason for the last failed Load of this thread, when it gives one.
    virtual std::string LastErrorText() const { return std::string(); }
};

class PosixLibraryLoader : public ILibraryLoader {
public:
    void* Load(const std::string& path, int* error) override;
    void* GetProcAddress(void* module, const char* name) override;
    bool Free(void* module) override;
    std::string LastErrorText() const override;
};

}  // namespace platform
