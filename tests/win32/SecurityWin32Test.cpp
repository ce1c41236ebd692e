// The administrator check on Windows tokens: Wine's own user (an administrator), a token whose
// Administrators group is for deny only, and handles the access check cannot use.
#include <gtest/gtest.h>

#include "platform/win32/Win32Platform.h"
// Last: its macros would rename our own message-box names.
#include <windows.h>

namespace {

using platform::Win32Security;

// The handle is closed when the test is done with it, whatever it asserted.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value) CloseHandle(value);
    }
};

struct AdministratorsSid {
    AdministratorsSid() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                 0, &sid);
    }
    ~AdministratorsSid() {
        if (sid) FreeSid(sid);
    }
    PSID sid = nullptr;
};

bool Member(HANDLE token, PSID sid) {
    BOOL member = FALSE;
    return CheckTokenMembership(token, sid, &member) && member;
}

TEST(Win32Security, WinesUserIsAnAdministrator) {
    Win32Security security;
    bool failed = true;
    unsigned long error = 99;
    EXPECT_TRUE(security.IsAdministrator(&failed, &error));
    EXPECT_FALSE(failed);
    EXPECT_EQ(error, 0u);
    // The thread is back in the process's context afterwards.
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(Win32Security, TokensWithAndWithoutTheAdministratorsGroup) {
    AdministratorsSid administrators;
    ASSERT_NE(administrators.sid, nullptr);
    Handle process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                                 &process.value));

    // The access check needs an impersonation token.
    Handle own;
    ASSERT_TRUE(DuplicateToken(process.value, SecurityImpersonation, &own.value));
    ASSERT_TRUE(Member(own.value, administrators.sid)) << "Wine's user is expected to be an administrator";
    bool failed = true;
    unsigned long error = 99;
    EXPECT_TRUE(Win32Security::TokenIsAdministrator(own.value, &failed, &error));
    EXPECT_FALSE(failed);

    // The same user with the group kept for deny only, as a filtered administrator's token has it.
    SID_AND_ATTRIBUTES disable{administrators.sid, 0};
    Handle restricted;
    if (!CreateRestrictedToken(process.value, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted.value))
        GTEST_SKIP() << "CreateRestrictedToken is not available here: " << GetLastError();
    Handle restrictedImpersonation;
    ASSERT_TRUE(DuplicateToken(restricted.value, SecurityImpersonation, &restrictedImpersonation.value));
    ASSERT_FALSE(Member(restrictedImpersonation.value, administrators.sid));  // the system's own view
    failed = true;
    EXPECT_FALSE(Win32Security::TokenIsAdministrator(restrictedImpersonation.value, &failed, &error));
    EXPECT_FALSE(failed) << "a denied check is an answer, not a failure";
}

TEST(Win32Security, ACheckThatCannotBeMadeReportsItsError) {
    Handle process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process.value));
    Handle event;
    event.value = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event.value, nullptr);
    const struct {
        const char* name;
        HANDLE handle;
    } cases[] = {
        {"a primary token", process.value},
        {"an event", event.value},
        {"no handle", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        unsigned long error = 0;
        EXPECT_FALSE(Win32Security::TokenIsAdministrator(c.handle, &failed, &error));
        EXPECT_TRUE(failed);
        EXPECT_NE(error, 0u);
    }
}

}  // namespace
