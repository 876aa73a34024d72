#include "Tavrik/ProcessExit.h"

#include "platform/signals.h"

#include <cstdio>
#include <mutex>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tavrik {
namespace {

std::mutex& actionMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::function<void()>& replacement() {
    static auto* action = new std::function<void()>();
    return *action;
}

} // namespace

void exitProgram() {
    std::function<void()> action;
    {
        std::lock_guard lock(actionMutex());
        action = replacement();
    }
    if (action) {
        action();
        return;
    }
    // Holding the stream's lock, which every line's writer takes for its whole line, the
    // exit comes between lines; a second caller waits here until the process is gone.
    flockfile(stdout);
    std::fflush(stdout);
    endProcess(0);
}

void exitAfterArrivedSignals() {
    platform::deliverArrivedSignals();
    exitProgram();
}

void setExitAction(std::function<void()> action) {
    std::lock_guard lock(actionMutex());
    replacement() = std::move(action);
}

void endProcess(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer otherwise runs from an exit handler, which an immediate exit skips;
    // leaks found end the process here with the sanitizer's exit code.
    __lsan_do_leak_check();
#endif
    // _exit rather than _Exit: ThreadSanitizer finishes through _exit, giving the
    // process its failure status when it has reported a race.
    _exit(status);
}

} // namespace tavrik
