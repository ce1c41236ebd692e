// cvfw on virtual time: the runs' fixed pauses pass at once, so end-to-end tests of whole
// processes wait for nothing real.
#include "Commands.h"
#include "platform/Clock.h"

int main(int argc, char** argv) {
    platform::VirtualClock clock(10'000'000);
    return CvfwMain(argc, argv, clock);
}
