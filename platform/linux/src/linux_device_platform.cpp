/*
 * Assembles a Platform for Linux devices, where one kernel V4L2 system feeds both the
 * capture-device list and the capture sessions.
 */
#include "platform/linux/linux_platform.h"

#include "platform/linux/linux_capture_devices.h"
#include "platform/linux/linux_capture_sessions.h"

#include "common/monotonic_clock.h"

namespace platform::linux_backend {

std::shared_ptr<Platform> makeLinuxDevicePlatform() {
    auto platform = std::make_shared<Platform>();
    auto cameras = kernelV4l2System();
    // The same cameras object goes to sessions below, so listing and capturing see one system.
    platform->captureDevices = makeLinuxCaptureDevices(cameras);
    platform->deviceNotifications = makeLinuxDeviceNotifications();
    platform->captureSessions = makeLinuxCaptureSessionsWithoutCameraStreaming(cameras);
    // Capture times are monotonic nanoseconds turned into media time.
    platform->captureClock = [] { return monotonicMediaTime(monotonicNanoseconds()); };
    return platform;
}

} // namespace platform::linux_backend
