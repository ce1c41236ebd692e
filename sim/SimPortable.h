// What the simulator needs of the system beyond the C++ library, on POSIX and on Windows.
#pragma once

#include <cstdlib>

#ifdef _WIN32
// Windows has no set-user-id start: the environment is always the caller's own.
inline const char* secure_getenv(const char* name) {
    return std::getenv(name);
}
#endif
