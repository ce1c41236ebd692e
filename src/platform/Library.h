// Dynamic library loading: load by path, look up by name, free.
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace platform {

enum LoadError : int {
    kLoadOk = 0,
    kLoadRefused = 5,           // not loaded for safety: see RefusalReason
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
    // Why the last Load was refused (kLoadRefused); empty otherwise.
    virtual std::string RefusalReason() const { return {}; }
    // The loader's own reason for the last failed Load of this thread, when it gives one.
    virtual std::string LastErrorText() const { return std::string(); }
};

// A path that names one file whatever the current folder: "/..." or, for the Windows forms,
// "X:\...", "X:/..." and "\\server\...". On Windows "/..." is not one: it depends on the current
// drive.
bool IsAbsolutePath(const std::string& path);

// True when the process runs with rights its caller may not have: on Linux effective user root,
// or a set-user-id / capability-raised start; on Windows administrator rights.
bool IsPrivilegedRun();

#ifndef _WIN32

// Why a library file must not be loaded (a reason naming the file or folder at fault), or empty
// when it may: the path must be absolute, and in a privileged run the file (after resolving
// links) and every folder above it must be owned by root or by `user` and not be writable by
// group or others. A folder others may write is accepted only when it is a sticky folder owned
// by root (as /tmp) and the component right below it is owned by root or `user`. *resolved
// receives the resolved path to load; *missing is set when the file does not exist.
std::string LibraryPathRefusal(const std::string& path, bool privileged, uid_t user, std::string* resolved,
                               bool* missing);

class PosixLibraryLoader : public ILibraryLoader {
public:
    explicit PosixLibraryLoader(bool privileged = IsPrivilegedRun()) : privileged_(privileged) {}
    void* Load(const std::string& path, int* error) override;
    void* GetProcAddress(void* module, const char* name) override;
    bool Free(void* module) override;
    std::string RefusalReason() const override { return refusal_; }
    std::string LastErrorText() const override;

private:
    bool privileged_;
    std::string refusal_;
};
#endif

}  // namespace platform
