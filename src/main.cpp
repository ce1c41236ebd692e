// The shipped program: the Qt window on the real platform services.
#include "ProgramMain.h"

int main(int argc, char** argv) {
    return RunUpdaterProgram(argc, argv, {});
}
