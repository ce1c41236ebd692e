/*
 * Tests each standard handle for null or invalid and reopens only the streams that lead nowhere.
 */
#include "platform/win32/Win32Console.h"

#include <windows.h>

#include <cstdio>

namespace platform {

namespace {

bool Leads(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool AttachParentConsole() {
    const bool out = Leads(STD_OUTPUT_HANDLE);
    const bool err = Leads(STD_ERROR_HANDLE);
    if (out && err) return true;
    // With no console to attach to, one stream that already leads somewhere is enough for true.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return out || err;
    if (!out) std::freopen("CONOUT$", "w", stdout);
    if (!err) std::freopen("CONOUT$", "w", stderr);
    return true;
}

}  // namespace platform
