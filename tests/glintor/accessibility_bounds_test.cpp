// The Linux accessibility backend's bounds: a D-Bus peer that never answers costs
// no more than the deadline, and a caller asked to stop leaves its wait for the
// accessibility queue at once.

#include "accessibility/accessibility_queue.h"
#include "accessibility/bounded_dbus.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::AccessibilityQueue;
using platform::linux_backend::DBusClock;

// A Unix socket that listens but never accepts: the kernel completes the
// connection, and nothing ever answers on it, as with a stopped bus daemon.
class SilentBus {
public:
    explicit SilentBus(int backlog = 8) {
        char pattern[] = "/tmp/glintor-silent-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/bus";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, backlog), 0);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~SilentBus() {
        for (int client : own_) close(client);
        close(fd_);
        std::filesystem::remove_all(folder_);
    }
    std::string address() const { return "unix:path=" + path_; }

    // Connects to itself without blocking until the listen queue is full; how many.
    int fillQueue() {
        for (;;) {
            int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path_.copy(address.sun_path, sizeof address.sun_path - 1);
            if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client);
                return static_cast<int>(own_.size());
            }
            own_.push_back(client);
        }
    }
    // Takes and closes every connection waiting in the queue; how many there were.
    int acceptAll() {
        int taken = 0;
        for (;;) {
            int connection = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (connection < 0) {
                if (errno == EINTR) continue;
                return taken;
            }
            close(connection);
            ++taken;
        }
    }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    std::vector<int> own_;
};

double secondsSince(DBusClock::time_point start) {
    return std::chrono::duration<double>(DBusClock::now() - start).count();
}

TEST(BoundedDBus, ABusThatNeverAnswersGivesNoConnectionByTheDeadline) {
    SilentBus bus;
    for (auto limit : {50ms, 300ms}) {
        auto start = DBusClock::now();
        EXPECT_EQ(platform::linux_backend::connectToBusBefore(bus.address(), start + limit), nullptr);
        double took = secondsSince(start);
        // Never before the deadline; after it, only a loaded machine's wake-up delay,
        // far below the 5 s that separate it from a wait without a bound.
        EXPECT_GE(took, std::chrono::duration<double>(limit).count() * 0.9);
        EXPECT_LT(took, std::chrono::duration<double>(limit).count() + 5.0);
    }
}

TEST(BoundedDBus, RepeatedAttemptsOnABusThatNeverAnswersLeaveOneConnectionWaiting) {
    SilentBus bus;
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(platform::linux_backend::connectToBusBefore(bus.address(), DBusClock::now() + 20ms), nullptr);
    }
    EXPECT_EQ(bus.acceptAll(), 1);
}

TEST(BoundedDBus, AFullListenQueueFailsAtOnceAndGetsNothingAdded) {
    SilentBus bus(4);
    int own = bus.fillQueue();
    ASSERT_GT(own, 0);
    auto start = DBusClock::now();
    for (int attempt = 0; attempt < 20; ++attempt) {
        EXPECT_EQ(platform::linux_backend::connectToBusBefore(bus.address(), start + 10s), nullptr);
    }
    // A connect that waited for room would wait here for ever (or until 10 s for each).
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(bus.acceptAll(), own);
}

TEST(BoundedDBus, NoAddressOrNoListenerFailsAtOnce) {
    auto start = DBusClock::now();
    EXPECT_EQ(platform::linux_backend::connectToBusBefore("", start + 10s), nullptr);
    EXPECT_EQ(platform::linux_backend::connectToBusBefore("unix:path=/nonexistent/glintor-bus", start + 10s), nullptr);
    // Nothing is waited for: well under the 10 s deadline even on a loaded machine.
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(AccessibilityQueue, AStopEndsTheWaitForRunningWorkWhichFinishesOnItsOwn) {
    AccessibilityQueue queue;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::stop_source stop;
    std::thread stopper([&] {
        EXPECT_TRUE(test_support::eventually([&] { return started.load(); }));
        stop.request_stop();
    });
    auto start = DBusClock::now();
    bool ran = queue.run(
        [&] {
            started = true;
            // Held until the test lets go (bounded, should the test fail before it does).
            test_support::eventually([&] { return release.load(); });
            finished = true;
        },
        stop.get_token());
    stopper.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(finished);
    // The work still holds the queue (and would for ever); the caller left at the
    // stop request, within a loaded machine's wake-up delay.
    EXPECT_LT(secondsSince(start), 5.0);
    release = true;
    // The queue goes on: the next work runs once the abandoned one has finished.
    EXPECT_TRUE(queue.run([] {}));
    EXPECT_TRUE(finished);
    queue.end();
}

TEST(AccessibilityQueue, AbandonedWorkThatHasNotStartedNeverRuns) {
    AccessibilityQueue queue;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> droppedRan{false};
    std::thread holder([&] {
        queue.run([&] {
            started = true;
            test_support::eventually([&] { return release.load(); });
        });
    });
    EXPECT_TRUE(test_support::eventually([&] { return started.load(); }));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(queue.run([&] { droppedRan = true; }, stop.get_token()));
    release = true;
    holder.join();
    EXPECT_TRUE(queue.run([] {}));
    EXPECT_FALSE(droppedRan);
    queue.end();
}

} // namespace
