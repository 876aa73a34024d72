#include "pulse/pulse_connection.h"

#include "pulse/pulse_capture.h"
#include "pulse/pulse_logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace platform::linux_backend {
namespace {

// libpulse tells a refused connection when it could not even make its socket: the
// real cause, when the process is out of file descriptors.
std::optional<std::string> descriptorShortage() {
    // Two pipes take four: what a main loop needs to be made, and what a new client is
    // handed as it connects (the shared memory and the event descriptors of its ring
    // buffer). A client that cannot take them sees only the server's "Protocol error".
    int first[2], second[2];
    if (pipe2(first, O_CLOEXEC) != 0) {
        if (errno != EMFILE && errno != ENFILE) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    const bool room = pipe2(second, O_CLOEXEC) == 0;
    const int cause = errno;
    close(first[0]);
    close(first[1]);
    if (room) {
        close(second[0]);
        close(second[1]);
        return std::nullopt;
    }
    if (cause != EMFILE && cause != ENFILE) return std::nullopt;
    return std::string(std::strerror(cause));
}

} // namespace

PulseConnection::PulseConnection(const std::string& clientName) {
    keepLibpulseOffStandardError();
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        auto shortage = descriptorShortage();
        throw PulseCaptureError("cannot create a PulseAudio main loop" + (shortage ? ": " + *shortage : std::string()));
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw PulseCaptureError("cannot create a PulseAudio context");
    }
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw PulseCaptureError("cannot start the PulseAudio main loop");
    }
    std::string failure;
    std::optional<std::string> shortage;
    {
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = pa_strerror(pa_context_errno(context_));
        } else {
            for (auto state = pa_context_get_state(context_); state != PA_CONTEXT_READY;
                 state = pa_context_get_state(context_)) {
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = pa_strerror(pa_context_errno(context_));
                    break;
                }
                wait();
            }
        }
        // Looked at before the loop's own descriptors are given back.
        if (!failure.empty()) shortage = descriptorShortage();
    }
    if (failure.empty()) return;
    shutDown();
    if (shortage) throw PulseCaptureError("cannot reach the PulseAudio server: " + *shortage);
    throw PulseCaptureError("no PulseAudio server: " + failure);
}

void PulseConnection::await(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(operation);
}

void PulseConnection::shutDown() {
    if (!loop_) return;
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    context_ = nullptr;
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    auto state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && self->onLost) self->onLost(pa_strerror(pa_context_errno(context)));
    self->signal();
}

pa_usec_t loopClockIn(std::chrono::milliseconds fromNow) {
    return pa_rtclock_now() + pa_usec_t(std::max<int64_t>(0, fromNow.count())) * 1000;
}

LoopDeadline::LoopDeadline(PulseConnection& connection, pa_usec_t at) : connection_(connection) {
    timer_ = pa_context_rttime_new(connection.context(), at, &LoopDeadline::onTimeout, this);
    // Without a timer there is nothing to wait for: the deadline counts as passed.
    if (!timer_) passed_ = true;
}

LoopDeadline::~LoopDeadline() {
    if (timer_) connection_.api()->time_free(timer_);
}

void LoopDeadline::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<LoopDeadline*>(userdata);
    self->passed_ = true;
    self->connection_.signal();
}

} // namespace platform::linux_backend
