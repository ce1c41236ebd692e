// Standard output and error for a program of the window subsystem, which has no console of its
// own. Names no Windows type.
#pragma once

namespace platform {

// Points stdout and stderr at the console of the program that started this one, unless they
// already lead somewhere (a pipe, a file). False when there is nowhere to write.
bool AttachParentConsole();

}  // namespace platform
