/*
 * Hands the command line and a real clock to CvfwMain, whose result becomes the exit status.
 */
#include "Commands.h"
#include "platform/Clock.h"

int main(int argc, char** argv) {
    platform::RealClock clock;
    return CvfwMain(argc, argv, CvfwServices{clock});
}
