#pragma once
// D-Bus calls with a deadline, over a socket this code owns. libdbus's own
// connections cannot be used for a bus or a peer that may not answer: opening one
// connects a blocking socket (which waits without a bound while a stopped bus's
// listen queue is full), the bus registration waits without a bound, and a reply's
// time-out is not checked while the connection still authenticates. Here the
// socket is connected without blocking and every step, from the connect to each
// reply, reads or writes only until its deadline. libdbus builds and reads the
// messages.

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace platform::linux_backend {

using DBusClock = std::chrono::steady_clock;

struct DBusMessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessagePointer = std::unique_ptr<DBusMessage, DBusMessageUnref>;

// A private connection to a message bus (or a peer that speaks its protocol). Not
// thread-safe: one thread uses it at a time.
class BusConnection {
public:
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // False once the peer hung up or the stream broke.
    bool connected() const { return socket_ >= 0; }
    // Takes in what the peer sent meanwhile without waiting, so that a hang-up is
    // noticed.
    void takeInWithoutWaiting();

    // Sends a method call (taking it) and reads until its reply comes or the
    // deadline passes. The reply when it is a method return; null on an error reply,
    // a lost connection, the deadline, or a null request.
    DBusMessagePointer call(DBusMessage* request, DBusClock::time_point deadline);

    // Sends a method call (taking it) without waiting for its reply, which a later
    // takeReply() collects. Its serial; 0 when it could not be sent.
    uint32_t send(DBusMessage* request, DBusClock::time_point deadline);
    // Reads until the reply to the call of `serial` comes or the deadline passes;
    // replies to other calls that come meanwhile are kept for their own takeReply()
    // (a few at most: the oldest are dropped). Like call() otherwise; `answered`,
    // when given, tells whether any reply came (an error reply too).
    DBusMessagePointer takeReply(uint32_t serial, DBusClock::time_point deadline, bool* answered = nullptr);

private:
    friend class BusConnector;
    enum class Phase { authenticating, registering, ready };
    explicit BusConnection(int socket);

    // Goes on with the authentication and the bus registration until the deadline.
    bool finishOpening(DBusClock::time_point deadline);
    bool flush(DBusClock::time_point deadline);
    bool waitUntil(short events, DBusClock::time_point deadline);
    bool readSome();
    DBusMessagePointer nextBufferedMessage();
    DBusMessagePointer readMessage(DBusClock::time_point deadline);
    uint32_t queue(DBusMessage* message);
    void keepLateReply(DBusMessagePointer reply);
    void breakOff();

    int socket_ = -1;
    Phase phase_ = Phase::authenticating;
    std::string out_;  // bytes not written yet
    std::string in_;   // bytes read and not yet taken as a message
    uint32_t lastSerial_ = 0;
    uint32_t helloSerial_ = 0;
    struct LateReply {
        uint32_t serial;
        DBusMessagePointer message;
    };
    static constexpr size_t kLateRepliesKept = 16;
    std::deque<LateReply> lateReplies_;
};
using BusConnectionPointer = std::unique_ptr<BusConnection>;

// A connection to a message bus, registered with it (the bus's Hello) before the
// deadline; null on failure. The address is a D-Bus address of Unix sockets
// ("unix:path=..." or "unix:abstract=..."; the first that answers of several).
//
// A bus that accepted the connection but did not answer by the deadline (a stopped
// daemon, whose listen queue keeps it) does not get a new connection on the next
// attempt: that attempt goes on with the connection already waiting there. So
// repeated attempts on a stopped bus add nothing to its queue, and a full queue
// fails the attempt at once.
BusConnectionPointer connectToBusBefore(const std::string& address, DBusClock::time_point deadline);

// As BusConnection::call() on a connection that may be null.
DBusMessagePointer callBefore(BusConnection* connection, DBusMessage* request, DBusClock::time_point deadline);

} // namespace platform::linux_backend
