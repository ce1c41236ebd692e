// The program's start, shared by the shipped program (src/main.cpp) and the demo tour's own
// executable (demo/), which alone adds a tour.
#pragma once

#include <functional>
#include <string>

namespace platform {
class QtDialogBackend;
}

struct ProgramExtras {
    // Before the window opens; a result other than 0 ends the program with it.
    std::function<int(platform::QtDialogBackend&)> beforeWindow;
    // The exit code once the window has closed (0 without).
    std::function<int()> exitCode;
    // True for a "--" option the caller has taken already.
    std::function<bool(const std::string&)> takesOption;
};

int RunUpdaterProgram(int argc, char** argv, const ProgramExtras& extras);
