// Files the program keeps for the user alone (run transcripts name devices and networks).
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The folder for the user's state files: $XDG_STATE_HOME, else ~/.local/state (POSIX), or the
// user's local application data folder (Windows). Empty when there is none.
std::string UserStateFolder();

// Creates each missing folder above `path`, private to the user. False with errno set.
bool MakeParentFolders(const std::string& path);

unsigned long CurrentProcessId();

}  // namespace platform
