// The backends of the platform interfaces on the system the program is built for.
#pragma once

#include "platform/Clock.h"

#ifdef _WIN32
#include "platform/win32/Win32Platform.h"
#else
#include "platform/BuiltinVersionResource.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/SystemdServiceManager.h"
#endif

namespace platform {

#ifdef _WIN32
using SystemRegistry = Win32Registry;
using SystemLibraryLoader = Win32LibraryLoader;
using SystemSecurity = Win32Security;
using SystemServiceManager = Win32ServiceManager;
#else
using SystemRegistry = PosixRegistry;
using SystemLibraryLoader = PosixLibraryLoader;
using SystemSecurity = PosixSecurity;
using SystemServiceManager = SystemdServiceManager;
#endif

}  // namespace platform
