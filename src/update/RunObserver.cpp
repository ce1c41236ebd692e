/*
 * Keeps one current-device pointer per thread; nested ScopedRunDevice objects set it and put the
 * previous one back.
 */
#include "update/RunObserver.h"

namespace {
thread_local const DeviceSession* runDevice = nullptr;
}  // namespace

const DeviceSession* RunDeviceOfThisThread() {
    return runDevice;
}

ScopedRunDevice::ScopedRunDevice(const DeviceSession* session) : previous_(runDevice) {
    runDevice = session;
}

ScopedRunDevice::~ScopedRunDevice() {
    runDevice = previous_;
}
