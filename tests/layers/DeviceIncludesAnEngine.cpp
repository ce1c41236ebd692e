// Built with the device layer's include tree: the engines are above it and must not be found.
#include "engines/DeviceSession.h"
