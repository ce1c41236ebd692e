// Which DLL an administrator run may load: the file and every folder above it are owned by
// administrators, SYSTEM, TrustedInstaller or the running user, and grant nobody else a way to
// replace what lies on the way down.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

// What lets someone put other code in place of the library or beside it (where its own
// dependencies are looked for first): write (on a folder: add a file or folder), delete, delete
// a child, change the access list or the owner.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Further up, adding an entry changes nothing on the way down (Windows lets every user add
// folders to C:\); renaming, removing or re-owning one does.
constexpr ACCESS_MASK kAncestorRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

const wchar_t* const kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// OWNER RIGHTS stands for the owner, who is checked on its own.
const wchar_t* const kOwnerRights = L"S-1-3-4";

using Sid = std::vector<uint8_t>;

Sid CopySid(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const uint8_t*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

Sid FromText(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) return {};
    Sid copy = CopySid(sid);
    LocalFree(sid);
    return copy;
}

Sid ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    Sid user;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        user = CopySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return user;
}

class TrustedSids {
public:
    TrustedSids()
        : sids_{WellKnown(WinBuiltinAdministratorsSid), WellKnown(WinLocalSystemSid),
                FromText(kTrustedInstaller), FromText(kOwnerRights), ProcessUser()} {}
    bool Contains(PSID sid) const {
        for (const Sid& trusted : sids_)
            if (!trusted.empty() && EqualSid(const_cast<uint8_t*>(trusted.data()), sid)) return true;
        return false;
    }

private:
    std::vector<Sid> sids_;
};

// "NAME (S-1-...)", or the SID alone when it names no account.
std::string SidText(PSID sid) {
    std::string text;
    wchar_t* string = nullptr;
    if (ConvertSidToStringSidW(sid, &string)) {
        text = Narrow(string);
        LocalFree(string);
    }
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return Narrow(name) + " (" + text + ")";
    return text;
}

// Empty when the ACE gives nobody untrusted a way to change the object.
std::string UnsafeAce(const ACE_HEADER* header, ACCESS_MASK rights, const TrustedSids& trusted) {
    if (header->AceFlags & INHERIT_ONLY_ACE) return {};  // for what is created below, not for this
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE) return {};
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
        return "an access entry of a kind this check does not read (type " + std::to_string(header->AceType) +
               ")";
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if ((ace->Mask & rights) == 0 || trusted.Contains(sid)) return {};
    return "grants write, delete or owner change to " + SidText(sid);
}

// Empty when nobody but the trusted may change the file or folder at path.
std::string UnsafeObject(const std::wstring& path, const std::string& what, ACCESS_MASK rights,
                         const TrustedSids& trusted) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                             nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) return what + " cannot be examined: " + Win32ErrorText(read);
    std::string unsafe;
    if (!owner || !trusted.Contains(owner)) {
        unsafe = what + " is owned by " + (owner ? SidText(owner) : std::string("nobody")) +
                 ", not by administrators, SYSTEM, TrustedInstaller or the running user";
    } else if (!dacl) {
        unsafe = what + " has no access list: anyone may change it";
    } else {
        for (DWORD i = 0; i < dacl->AceCount && unsafe.empty(); ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace))
                unsafe = what + " has an access list that cannot be read";
            else if (auto why = UnsafeAce(static_cast<ACE_HEADER*>(ace), rights, trusted); !why.empty())
                unsafe = what + " " + why;
        }
    }
    LocalFree(descriptor);
    return unsafe;
}

// The path with links and junctions resolved, as "C:\..."; empty with *why set otherwise.
std::wstring FinalPath(const std::wstring& path, std::string* why) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "the path cannot be resolved: " + Win32ErrorText(GetLastError());
        return {};
    }
    std::wstring final(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (length == 0 || length >= final.size()) {
        *why = "the path cannot be resolved: " + Win32ErrorText(error);
        return {};
    }
    final.resize(length);
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        *why = "the path leads to a network share";
        return {};
    }
    if (final.rfind(L"\\\\?\\", 0) == 0) final.erase(0, 4);
    return final;
}

}  // namespace

bool IsNetworkOrDevicePath(const std::string& path) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

namespace {

// The object at (a file or a folder) and every folder above it, up to the drive's root "X:\":
// the first one others could change, or empty.
std::string UnsafeChain(std::wstring at, const std::string& what) {
    const TrustedSids trusted;
    if (auto unsafe = UnsafeObject(at, what, kChangeRights, trusted); !unsafe.empty()) return unsafe;
    ACCESS_MASK rights = kChangeRights;
    for (size_t slash = at.find_last_of(L'\\'); slash != std::wstring::npos && at.size() > 3;
         slash = at.find_last_of(L'\\')) {
        at.resize(slash < 3 ? 3 : slash);
        const std::string folder = "folder \"" + Narrow(at.c_str()) + "\"";
        if (auto unsafe = UnsafeObject(at, folder, rights, trusted); !unsafe.empty()) return unsafe;
        rights = kAncestorRights;
    }
    return {};
}

}  // namespace

std::string Win32LibraryPathRefusal(const std::string& path, bool privileged, std::string* resolved) {
    if (!IsAbsolutePath(path)) return "the path is not absolute";
    if (IsNetworkOrDevicePath(path)) return "the path is a network (UNC) or device path";
    *resolved = path;
    if (!privileged) return {};
    std::string why;
    std::wstring at = FinalPath(Widen(path), &why);
    if (at.empty()) return why;
    *resolved = Narrow(at.c_str());
    return UnsafeChain(at, "\"" + *resolved + "\"");
}

std::string Win32LibraryFolderRefusal(const std::string& folder) {
    if (!IsAbsolutePath(folder)) return "the path is not absolute";
    if (IsNetworkOrDevicePath(folder)) return "the path is a network (UNC) or device path";
    // A folder still to be made gets the rights of the nearest one above it that exists, and
    // whoever may add entries to that one may add them to it: that one stands for it.
    std::wstring at = Widen(folder);
    while (at.size() > 3 && GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t slash = at.find_last_of(L"\\/");
        if (slash == std::wstring::npos) break;
        at.resize(slash < 3 ? 3 : slash);
    }
    std::string why;
    at = FinalPath(at, &why);
    if (at.empty()) return why;
    return UnsafeChain(at, "folder \"" + Narrow(at.c_str()) + "\"");
}

}  // namespace platform
