/*
 * Finds out whether the caller runs as an administrator by letting Windows do an access check: a
 * temporary security descriptor admits the Administrators group alone, and the token is tested
 * against it. IsAdministrator obtains the token and TokenIsAdministrator runs the check. A group
 * that is in the token for denial only, as in a run that UAC has not elevated, therefore does not
 * count.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/win32/Win32Platform.h"

namespace platform {

bool Win32Security::TokenIsAdministrator(void* token, bool* failed, unsigned long* systemError) {
    if (failed) *failed = false;
    if (systemError) *systemError = 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators))
        return false;

    bool result = false;
    // Room for one entry: 8 bytes of list header, 8 of entry header and mask, then the SID. This
    // SID takes 16 bytes, so 32 in all.
    const DWORD aclSize = GetLengthSid(administrators) + 16;
    auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(std::calloc(1, SECURITY_DESCRIPTOR_MIN_LENGTH));
    auto* acl = static_cast<PACL>(std::calloc(1, aclSize));
    constexpr DWORD kRead = 1, kWrite = 2;
    // Owner and group are set as well because AccessCheck rejects a descriptor without them.
    if (descriptor && acl && InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        InitializeAcl(acl, aclSize, ACL_REVISION2) &&
        AddAccessAllowedAce(acl, ACL_REVISION2, kRead | kWrite, administrators) &&
        SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) &&
        SetSecurityDescriptorGroup(descriptor, administrators, FALSE) &&
        SetSecurityDescriptorOwner(descriptor, administrators, FALSE) &&
        IsValidSecurityDescriptor(descriptor)) {
        GENERIC_MAPPING mapping{kRead, kWrite, 0, kRead | kWrite};
        PRIVILEGE_SET privileges{};
        DWORD privilegesSize = sizeof privileges;
        DWORD granted = 0;
        BOOL status = FALSE;
        // The return value says whether the check could run, status whether access was granted; a
        // plain denial is thus false with *failed left unset.
        if (AccessCheck(descriptor, static_cast<HANDLE>(token), kRead, &mapping, &privileges, &privilegesSize,
                        &granted, &status)) {
            result = status != FALSE;
        } else {
            if (failed) *failed = true;
            if (systemError) *systemError = GetLastError();
        }
    }
    // The descriptor only points at the list and the SID, so all three have to last until the
    // check is over.
    std::free(acl);
    std::free(descriptor);
    FreeSid(administrators);
    return result;
}

bool Win32Security::IsAdministrator(bool* failed, unsigned long* systemError) {
    if (failed) *failed = false;
    if (systemError) *systemError = 0;
    // AccessCheck takes an impersonation token only, and this gives the thread one made from the
    // process's token.
    const bool impersonating = ImpersonateSelf(SecurityImpersonation) != FALSE;
    HANDLE token = nullptr;
    // The open is checked against the thread's own (impersonated) context, not the process's.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            token = nullptr;
    }
    bool result = token && TokenIsAdministrator(token, failed, systemError);
    if (token) CloseHandle(token);
    // The thread goes back to the process's context on every path, not only after a granted check.
    if (impersonating) RevertToSelf();
    return result;
}

}  // namespace platform
