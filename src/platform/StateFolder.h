// The folder for what the program must keep across a crash (saved NvRam copies), and the safe
// writing of new files into it.
#pragma once

#include <string>

namespace platform {

// $XDG_STATE_HOME/corvalinta, or ~/.local/state/corvalinta when it is unset or not absolute (the
// home folder from the user database in a privileged run, which ignores the environment).
std::string StateFolder();

// The current time in UTC as "YYYYMMDDTHHMMSSZ", for file names.
std::string UtcTimestamp();

// Creates path and the folders above it where missing (mode 0700); false with the reason.
bool MakeFolders(const std::string& path, std::string* error);

// Writes a file that must not exist yet (mode 0600, never through a link) and flushes it to the
// disk; false with the reason.
bool WriteNewFile(const std::string& path, const std::string& content, std::string* error);

}  // namespace platform
