/*
 * Builds the Linux capture-session service by passing the shared V4L2 system and
 * V4l2Capture::start to makeCaptureSessions.
 */
#include "platform/linux/linux_capture_sessions.h"

#include "capture/capture_session_service.h"

namespace platform::linux_backend {

std::shared_ptr<CaptureSessionService> makeLinuxCaptureSessions(std::shared_ptr<V4l2System> cameras) {
    return makeCaptureSessions(std::move(cameras), &V4l2Capture::start);
}

} // namespace platform::linux_backend
