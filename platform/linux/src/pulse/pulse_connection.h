#pragma once
// One connection to the sound server: a threaded main loop with one connected context.
// Every pa_* call on the context or its streams is made with the loop locked (Lock), as
// the library asks; its callbacks run on the loop's own thread, locked.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

namespace platform::linux_backend {

class PulseConnection {
public:
    // Blocks until the context is ready; throws PulseCaptureError when there is no server
    // to connect to (naming a shortage of file descriptors when that is the cause).
    explicit PulseConnection(const std::string& clientName);
    ~PulseConnection() { shutDown(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void unlock() {
            if (loop_) pa_threaded_mainloop_unlock(loop_);
            loop_ = nullptr;
        }

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
    // With the loop locked: sleeps until a callback signals.
    void wait() { pa_threaded_mainloop_wait(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the loop locked: runs the operation until it is done.
    void await(pa_operation* operation);
    // Stops the loop thread; no callback runs once it returns. Not from a callback.
    void shutDown();

    // Set by the owner: told once when the context fails after connecting.
    std::function<void(const std::string&)> onLost;

private:
    static void onContextState(pa_context* context, void* userdata);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// The time on the loop's clock this long from now.
pa_usec_t loopClockIn(std::chrono::milliseconds fromNow);

// A deadline on the loop's clock (loopClockIn) that wakes whoever waits with the loop
// locked: made and dropped with the loop locked.
class LoopDeadline {
public:
    LoopDeadline(PulseConnection& connection, pa_usec_t at);
    ~LoopDeadline();
    LoopDeadline(const LoopDeadline&) = delete;
    LoopDeadline& operator=(const LoopDeadline&) = delete;
    bool passed() const { return passed_; }

private:
    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

    PulseConnection& connection_;
    pa_time_event* timer_ = nullptr;
    bool passed_ = false;
};

} // namespace platform::linux_backend
