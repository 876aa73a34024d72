#pragma once
// The Linux capture sessions, made with the way they stream a camera: the makers of
// linux_capture_sessions.h choose it, so that a program that never streams a camera
// does not link the camera capture (and FFmpeg with it).

#include "platform/capture_session.h"
#include "platform/linux/v4l2_cameras.h"
#include "v4l2/v4l2_capture.h"

#include <memory>

namespace platform::linux_backend {

// Starts streaming the camera open on a file descriptor, as V4l2Capture::start does.
using CameraStreamStart = std::unique_ptr<V4l2Capture> (*)(std::shared_ptr<V4l2System> system, int fd,
                                                          std::optional<VideoDimensions> wanted,
                                                          V4l2Capture::FrameHandler onFrame,
                                                          V4l2Capture::LossHandler onLost);

// With a null `startCamera`, a session on a camera fails to start.
std::shared_ptr<CaptureSessionService> makeCaptureSessions(std::shared_ptr<V4l2System> cameras,
                                                           CameraStreamStart startCamera);

} // namespace platform::linux_backend
