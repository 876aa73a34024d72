#pragma once
// The real backend: the Linux implementation of every platform concern, or of the
// device listing alone.

#include "platform/platform.h"

#include <memory>

namespace platform::linux_backend {

// Assembles the Linux services. Nothing is opened until a service is used.
std::shared_ptr<Platform> makeLinuxPlatform();

// Only the services that list, watch and open capture devices (captureDevices,
// deviceNotifications, captureSessions, captureClock), the same as makeLinuxPlatform's
// except that its sessions do not stream cameras; the others stay empty. For a program
// that needs no more (the lumbra plug-in), which then links none of the other
// backends (platform_linux_devices).
std::shared_ptr<Platform> makeLinuxDevicePlatform();

} // namespace platform::linux_backend
