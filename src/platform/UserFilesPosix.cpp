/*
 * Finds the user's state folder from the environment or the password database, and creates the
 * folders that lead to a file.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/UserFiles.h"

namespace platform {

std::string UserStateFolder() {
    // secure_getenv: a privileged run never writes where the caller's environment points.
    const char* state = secure_getenv("XDG_STATE_HOME");
    // Only an absolute value counts; a relative or empty one falls through to HOME.
    if (state && state[0] == '/') return state;
    const char* home = secure_getenv("HOME");
    std::string folder = home && home[0] == '/' ? home : "";
    if (folder.empty())
        if (const struct passwd* user = getpwuid(getuid()); user && user->pw_dir) folder = user->pw_dir;
    if (folder.empty()) return std::string();
    return folder + "/.local/state";
}

bool MakeParentFolders(const std::string& path) {
    // Starts at 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b", and leaves "c" to the
    // caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

}  // namespace platform
