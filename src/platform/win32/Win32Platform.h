// The platform interfaces on the Windows calls they stand in for. This header names no Windows
// type, so that the layers above never see <windows.h>.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/VersionResource.h"

namespace platform {

// RegGetValueW under HKEY_LOCAL_MACHINE, REG_SZ values only.
class Win32Registry : public IRegistry {
public:
    long QueryLocalMachineString(const std::string& key, const std::string& valueName, char16_t* buffer,
                                 size_t capacity) override;
    long SetLocalMachineString(const std::string& key, const std::string& valueName, const std::string& utf8,
                               std::string* error) override;
    long DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                 std::string* error) override;
};

// LoadLibraryExW of an absolute path only, searching nothing: neither the program's folder, the
// current folder nor PATH can put another DLL in place of the one named. Network and device
// paths are refused, and a privileged (administrator) run loads only what
// Win32LibraryPathRefusal accepts.
class Win32LibraryLoader : public ILibraryLoader {
public:
    explicit Win32LibraryLoader(bool privileged = IsPrivilegedRun()) : privileged_(privileged) {}
    void* Load(const std::string& path, int* error) override;
    void* GetProcAddress(void* module, const char* name) override;
    bool Free(void* module) override;
    std::string RefusalReason() const override { return refusal_; }
    // The system's message for the last failed Load of this thread, with its code.
    std::string LastErrorText() const override;

private:
    bool privileged_;
    std::string refusal_;
};

// "\\server\share\..." and the device forms "\\?\..." and "\\.\..." (either slash).
bool IsNetworkOrDevicePath(const std::string& path);

// Why a DLL must not be loaded, or empty when it may: the path must be absolute and neither a
// network nor a device path; in a privileged run the file (links and junctions resolved) and
// every folder above it, up to the drive's root, must be owned by Administrators, SYSTEM,
// TrustedInstaller or the running user and grant only them write, delete, access-list or owner
// changes (read with GetNamedSecurityInfoW); adding entries to the folders above the DLL's own
// is no change to the way down. *resolved receives the path to load.
std::string Win32LibraryPathRefusal(const std::string& path, bool privileged, std::string* resolved);
// The same rule for a library still to be put into folder, as an administrator run applies it:
// empty when one there would be loaded. A folder still to be made stands as the nearest one above
// it that exists, whose rights it will inherit.
std::string Win32LibraryFolderRefusal(const std::string& folder);

// FormatMessageW's text for a system error code, with the code: "Access denied. (error 5)"; its
// inserts ("Bad EXE format for %1.") filled with insert, the file the call was about.
std::string Win32ErrorText(unsigned long code, const std::string& insert = std::string());

// Membership of the built-in Administrators group by an access check of the thread's token
// against a descriptor that grants access to that group only.
class Win32Security : public ISecurity {
public:
    bool IsAdministrator(bool* failed, unsigned long* systemError) override;
    // The access check alone, for a token (a HANDLE) opened for query; exposed for tests.
    static bool TokenIsAdministrator(void* token, bool* failed, unsigned long* systemError);
};

// The service control manager of the local machine, opened once with all access; each call
// opens the service anew and closes it again.
class Win32ServiceManager : public IServiceManager {
public:
    Win32ServiceManager();
    ~Win32ServiceManager() override;
    Win32ServiceManager(const Win32ServiceManager&) = delete;
    Win32ServiceManager& operator=(const Win32ServiceManager&) = delete;

    bool QueryStatus(const std::string& service, ServiceStatus* status) override;
    bool Start(const std::string& service) override;
    bool Stop(const std::string& service) override;
    bool IsConnected() const { return manager_ != nullptr; }

private:
    void* manager_ = nullptr;  // SC_HANDLE
};

// GetModuleFileNameW and the VERSIONINFO resource read with GetFileVersionInfoW.
class Win32VersionResource : public IVersionResource {
public:
    bool GetModuleFileName(std::string* path) override;
    bool QueryValue(const std::string& modulePath, const std::string& query, std::string* value) override;
};

// UTF-8 <-> UTF-16 for the wide Windows calls.
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, size_t maxUnits = SIZE_MAX);

}  // namespace platform
