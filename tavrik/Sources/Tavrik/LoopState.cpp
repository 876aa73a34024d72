/*
 * Implements LoopState's members under mutex_, with three condition variables waking waiters when
 * a stop ends, a start ends or shutdown begins. stopRecorder marks stopping_ under the lock, runs
 * the stop outside it, then clears stopping_ and notifies, so a second caller for the same
 * recorder waits rather than stopping it twice.
 */
#include "Tavrik/LoopState.h"

#include "platform/signals.h"

#include <chrono>

namespace tavrik {

std::shared_ptr<Dovezode::Recorder> LoopState::currentRecorder() const {
    std::lock_guard guard(mutex_);
    return currentRecorder_;
}

void LoopState::setCurrentRecorder(std::shared_ptr<Dovezode::Recorder> recorder) {
    std::lock_guard guard(mutex_);
    currentRecorder_ = std::move(recorder);
}

LoopState::StopOutcome LoopState::stopRecorder(const std::shared_ptr<Dovezode::Recorder>& recorder) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_ == recorder) {
            ++waitingStops_;
            // Once the running stop clears stopping_, this caller returns an empty outcome
            // (ranHere false) and reports nothing.
            stopEnded_.wait(lock, [&] { return stopping_ != recorder; });
            --waitingStops_;
            return {};
        }
        // The stop that ended it cleared the flag before it let go of stopping_.
        if (!recordingActive) return {};
        stopping_ = recorder;
    }
    StopOutcome outcome;
    outcome.ranHere = true;
    // The stop runs without mutex_, so other callers can reach the wait above while it runs.
    try {
        recorder->stop();
        recordingActive = false;
    } catch (...) {
        outcome.failure = std::current_exception();
        // A recording that failed is over, its files finished: nothing is left to stop.
        if (recorder->hasFailed()) recordingActive = false;
    }
    {
        std::lock_guard guard(mutex_);
        stopping_ = nullptr;
    }
    // Notified after unlocking; every waiter for this recorder wakes and returns.
    stopEnded_.notify_all();
    return outcome;
}

int LoopState::waitingStops() const {
    std::lock_guard guard(mutex_);
    return waitingStops_;
}

bool LoopState::beginShutdown() {
    {
        std::lock_guard guard(mutex_);
        if (shuttingDown_) return false;
        shuttingDown_ = true;
    }
    shutdownBegun_.notify_all();
    return true;
}

bool LoopState::shuttingDown() const { return shuttingDown_; }

void LoopState::awaitArrivedShutdown() {
    constexpr std::chrono::seconds kMostWait{2};
    std::unique_lock lock(mutex_);
    // Returns at once when no signal awaits its handler; otherwise it wakes on beginShutdown's
    // notify, which makes the predicate true, or after two seconds, rechecking
    // signalsAwaitingHandlers only at each wake-up.
    shutdownBegun_.wait_for(lock, kMostWait, [&] { return shuttingDown_ || !platform::signalsAwaitingHandlers(); });
}

bool LoopState::beginStart() {
    std::lock_guard guard(mutex_);
    if (shuttingDown_) return false;
    startRunning_ = true;
    return true;
}

void LoopState::endStart() {
    {
        std::lock_guard guard(mutex_);
        startRunning_ = false;
    }
    startEnded_.notify_all();
}

bool LoopState::startRunning() const {
    std::lock_guard guard(mutex_);
    return startRunning_;
}

void LoopState::waitForStartToEnd() {
    std::unique_lock lock(mutex_);
    startEnded_.wait(lock, [&] { return !startRunning_; });
}

} // namespace tavrik
