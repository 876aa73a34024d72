/*
 * Connects to a D-Bus bus over a non-blocking Unix socket and carries out the EXTERNAL
 * authentication, the Hello registration and method calls, each step running only until its
 * deadline. BusConnector is shared and guarded by a mutex. For each address it either resumes a
 * connection kept waiting or makes a new one, and then finishOpening moves that connection from
 * authenticating to registering to ready. Bytes to write pile up in out_ and are flushed before
 * any read. Bytes read pile up in in_ and are cut into messages by libdbus demarshalling. Any
 * broken stream or oversized or malformed message closes the socket, and from then on connected()
 * is false.
 */
#include "accessibility/bounded_dbus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace platform::linux_backend {
namespace {

// Larger messages than this break the connection: no answer of the accessibility
// interfaces comes near it, and a peer must not make the reader hold any size.
constexpr int kLargestMessage = 16 * 1024 * 1024;
// Size of the stack buffer each recv in readSome fills; one call reads at most this much.
constexpr size_t kReadChunk = 16 * 1024;

// Clamps to 0..60000 so poll's int timeout cannot overflow and a passed deadline polls without
// waiting. For example, 250 ms left gives 250, while 90 s left gives 60000, so one wait then ends
// after a minute and counts as a time-out.
int millisecondsLeft(DBusClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DBusClock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// A Unix socket address of one entry of a D-Bus address; nullopt for any other
// transport or a malformed entry.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// A path entry wins over an abstract one when both are given. The path is copied with its
// terminating nul counted in the length, so "/run/x" gives offset + 7. The abstract name follows a
// leading nul and its length excludes any terminator.
std::optional<SocketAddress> unixSocketAddress(DBusAddressEntry* entry) {
    const char* method = dbus_address_entry_get_method(entry);
    if (!method || std::string(method) != "unix") return std::nullopt;
    const char* path = dbus_address_entry_get_value(entry, "path");
    const char* abstract = dbus_address_entry_get_value(entry, "abstract");
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    const size_t room = sizeof result.address.sun_path;
    if (path) {
        std::string name(path);
        // Rejected at size >= room because the nul after the path must still fit in sun_path.
        if (name.empty() || name.size() >= room) return std::nullopt;
        name.copy(result.address.sun_path, room - 1);
        result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        return result;
    }
    if (abstract) {
        std::string name(abstract);
        if (name.size() + 1 > room) return std::nullopt;
        // sun_path[0] stays zero from the value-initialised struct, which marks the abstract
        // namespace.
        name.copy(result.address.sun_path + 1, room - 1);
        result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return result;
    }
    return std::nullopt;
}

// The Unix socket addresses of a D-Bus address, in its order.
std::vector<SocketAddress> socketAddressesOf(const std::string& address) {
    std::vector<SocketAddress> found;
    DBusAddressEntry** entries = nullptr;
    int count = 0;
    DBusError error;
    dbus_error_init(&error);
    // An address libdbus cannot parse yields no socket addresses, so connectNew returns null.
    if (!dbus_parse_address(address.c_str(), &entries, &count, &error)) {
        dbus_error_free(&error);
        return found;
    }
    for (int i = 0; i < count; ++i) {
        if (auto socketAddress = unixSocketAddress(entries[i])) found.push_back(*socketAddress);
    }
    dbus_address_entries_free(entries);
    return found;
}

// Connects without blocking: a Unix socket connects at once or not at all (a full
// listen queue gives EAGAIN, which counts as a bus that does not answer). -1 on
// failure.
int connectWithoutBlocking(const SocketAddress& address) {
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return socket;
    ::close(socket);
    return -1;
}

// The EXTERNAL authentication's first line: the process's user id in decimal,
// hex-encoded, after the nul byte that carries the credentials.
std::string authenticationRequest() {
    // Each decimal digit becomes two hex digits of its ASCII code: uid 1000 gives "1000", which
    // becomes "31303030".
    std::string uid = std::to_string(getuid());
    std::string hex;
    for (unsigned char digit : uid) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digit);
        hex += pair;
    }
    return std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
}

} // namespace

// Keeps the connections that a bus accepted but did not answer by their deadline,
// one per address, for the next attempt on that address.
class BusConnector {
public:
    static BusConnector& shared() {
        // Never destroyed: connections may be opened while the process exits.
        static auto* connector = new BusConnector;
        return *connector;
    }

    // The mutex guards only waiting_ and resuming_; the socket I/O runs without it, so a slow bus
    // holds up no other caller.
    BusConnectionPointer open(const std::string& address, DBusClock::time_point deadline) {
        bool resumed = false;
        BusConnectionPointer connection;
        {
            std::lock_guard lock(mutex_);
            // Another thread already goes on with this bus's waiting connection: the
            // bus has not answered it yet, so it does not answer this one either.
            if (resuming_.count(address)) return nullptr;
            if (auto kept = waiting_.find(address); kept != waiting_.end()) {
                connection = std::move(kept->second);
                waiting_.erase(kept);
                resuming_.insert(address);
                resumed = true;
            }
        }
        if (resumed) {
            // Reading what came meanwhile notices a peer that closed the socket (readSome breaks
            // off on end of stream). A dead kept connection is then replaced by a new one within
            // the same attempt.
            connection->takeInWithoutWaiting();
            if (!connection->connected()) connection.reset();
        }
        if (!connection) connection = connectNew(address);
        bool opened = connection && connection->finishOpening(deadline);
        std::lock_guard lock(mutex_);
        if (resumed) resuming_.erase(address);
        if (opened) return connection;
        // A connection the deadline cut short but still open is kept for the next attempt. A
        // broken one is dropped here and closed by its destructor.
        if (connection && connection->connected()) keep(address, std::move(connection));
        return nullptr;
    }

private:
    static constexpr size_t kAddressesKept = 8;

    // The first Unix entry that accepts the connect wins. The authentication line goes into out_
    // so that finishOpening's first flush sends it.
    static BusConnectionPointer connectNew(const std::string& address) {
        for (const SocketAddress& socketAddress : socketAddressesOf(address)) {
            int socket = connectWithoutBlocking(socketAddress);
            if (socket < 0) continue;
            BusConnectionPointer connection(new BusConnection(socket));
            connection->out_ = authenticationRequest();
            return connection;
        }
        return nullptr;
    }

    void keep(const std::string& address, BusConnectionPointer connection) {
        // waiting_ is ordered by address, so when it is full the entry first in key order is
        // evicted, not the oldest. Its connection closes.
        if (waiting_.size() >= kAddressesKept) waiting_.erase(waiting_.begin());
        waiting_[address] = std::move(connection);
    }

    std::mutex mutex_;
    std::map<std::string, BusConnectionPointer> waiting_;
    std::set<std::string> resuming_;
};

BusConnection::BusConnection(int socket) : socket_(socket) {}

BusConnection::~BusConnection() { breakOff(); }

void BusConnection::breakOff() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// Retries on EINTR with the time left recomputed. A hang-up or error also makes poll report ready,
// so the read or write that follows finds the break and calls breakOff.
bool BusConnection::waitUntil(short events, DBusClock::time_point deadline) {
    for (;;) {
        pollfd entry{socket_, events, 0};
        int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A partial write removes only the bytes sent. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE. A send that returns 0 or fails otherwise closes the connection.
bool BusConnection::flush(DBusClock::time_point deadline) {
    while (!out_.empty()) {
        if (!connected()) return false;
        ssize_t written = ::send(socket_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            out_.erase(0, static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // What is left goes out first on the next write, keeping the stream whole.
            if (!waitUntil(POLLOUT, deadline)) return false;
            continue;
        }
        breakOff();
        return false;
    }
    return true;
}

// Returns true with nothing appended when no data is waiting. A recv of 0 means the peer hung up.
bool BusConnection::readSome() {
    char buffer[kReadChunk];
    for (;;) {
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            in_.append(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        breakOff();  // hung up, or the stream broke
        return false;
    }
}

void BusConnection::takeInWithoutWaiting() {
    if (!connected()) return;
    pollfd entry{socket_, POLLIN, 0};
    while (connected() && ::poll(&entry, 1, 0) > 0) {
        size_t before = in_.size();
        // Stops once a read adds nothing, so a readable but empty socket cannot loop forever.
        if (!readSome() || in_.size() == before) break;
        if (in_.size() > static_cast<size_t>(kLargestMessage)) {
            breakOff();
            break;
        }
    }
}

DBusMessagePointer BusConnection::nextBufferedMessage() {
    // The fixed 16-byte D-Bus header must be there before libdbus can tell the whole message's
    // length. If a message declares 300 bytes and 200 are buffered, this returns null until more
    // arrive.
    if (in_.size() < 16) return nullptr;
    int needed = dbus_message_demarshal_bytes_needed(in_.data(), static_cast<int>(in_.size()));
    if (needed < 0 || needed > kLargestMessage) {
        breakOff();
        return nullptr;
    }
    if (needed == 0 || in_.size() < static_cast<size_t>(needed)) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessagePointer message(dbus_message_demarshal(in_.data(), needed, &error));
    dbus_error_free(&error);
    // The bytes are consumed even when demarshalling fails; the connection is broken off in that
    // case anyway.
    in_.erase(0, static_cast<size_t>(needed));
    if (!message) breakOff();
    return message;
}

DBusMessagePointer BusConnection::readMessage(DBusClock::time_point deadline) {
    for (;;) {
        // Messages already buffered come first, since one recv may bring several.
        if (DBusMessagePointer message = nextBufferedMessage()) return message;
        if (!connected()) return nullptr;
        if (!waitUntil(POLLIN, deadline)) return nullptr;
        if (!readSome()) return nullptr;
    }
}

uint32_t BusConnection::queue(DBusMessage* message) {
    // Serial 0 marks failure and is not a valid D-Bus serial, so the wrap skips it: 0xFFFFFFFF is
    // followed by 1.
    if (++lastSerial_ == 0) ++lastSerial_;
    dbus_message_set_serial(message, lastSerial_);
    char* bytes = nullptr;
    int length = 0;
    if (!dbus_message_marshal(message, &bytes, &length)) return 0;
    out_.append(bytes, static_cast<size_t>(length));
    dbus_free(bytes);
    return lastSerial_;
}

void BusConnection::keepLateReply(DBusMessagePointer reply) {
    // With 16 kept, a 17th evicts the oldest, and a takeReply for that one then waits until its
    // deadline.
    if (lateReplies_.size() >= kLateRepliesKept) lateReplies_.pop_front();
    lateReplies_.push_back(LateReply{dbus_message_get_reply_serial(reply.get()), std::move(reply)});
}

// phase_ and the buffers survive a missed deadline, so a connection that BusConnector kept resumes
// where it stopped.
bool BusConnection::finishOpening(DBusClock::time_point deadline) {
    while (connected() && phase_ != Phase::ready) {
        if (!flush(deadline)) return false;
        if (phase_ == Phase::authenticating) {
            size_t end = in_.find("\r\n");
            if (end == std::string::npos) {
                // A time-out or empty read leaves the connection open for a later attempt. More
                // than 4096 bytes without a line end breaks it off.
                if (in_.size() > 4096 || !waitUntil(POLLIN, deadline) || !readSome()) {
                    if (in_.size() > 4096) breakOff();
                    return false;
                }
                continue;
            }
            bool accepted = in_.compare(0, 3, "OK ") == 0;
            in_.erase(0, end + 2);
            if (!accepted) {
                breakOff();
                return false;
            }
            // BEGIN and Hello are queued together so that one flush sends both.
            out_ += "BEGIN\r\n";
            DBusMessagePointer hello(
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
            if (!hello || (helloSerial_ = queue(hello.get())) == 0) {
                breakOff();
                return false;
            }
            phase_ = Phase::registering;
            continue;
        }
        DBusMessagePointer reply = readMessage(deadline);
        if (!reply) return false;
        // Messages that do not answer Hello, such as signals, are skipped.
        if (dbus_message_get_reply_serial(reply.get()) != helloSerial_) continue;
        if (dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
            breakOff();
            return false;
        }
        phase_ = Phase::ready;
    }
    return connected() && phase_ == Phase::ready;
}

uint32_t BusConnection::send(DBusMessage* request, DBusClock::time_point deadline) {
    // Ownership is taken first so that the request is released on every return path.
    DBusMessagePointer owned(request);
    if (!request || !connected() || phase_ != Phase::ready) return 0;
    uint32_t serial = queue(request);
    if (serial == 0) return 0;
    // A write that the deadline cut short is finished before the next message.
    if (!flush(deadline) && !connected()) return 0;
    return serial;
}

DBusMessagePointer BusConnection::takeReply(uint32_t serial, DBusClock::time_point deadline, bool* answered) {
    if (answered) *answered = false;
    if (serial == 0) return nullptr;
    DBusMessagePointer reply;
    // A reply kept while another call was read is returned without touching the socket.
    for (auto kept = lateReplies_.begin(); kept != lateReplies_.end(); ++kept) {
        if (kept->serial == serial) {
            reply = std::move(kept->message);
            lateReplies_.erase(kept);
            break;
        }
    }
    if (!reply && !flush(deadline)) return nullptr;
    while (!reply) {
        DBusMessagePointer message = readMessage(deadline);
        if (!message) return nullptr;
        int type = dbus_message_get_type(message.get());
        // Signals are dropped, not kept.
        if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) continue;  // signals
        if (dbus_message_get_reply_serial(message.get()) == serial) {
            reply = std::move(message);
        } else {
            keepLateReply(std::move(message));
        }
    }
    if (answered) *answered = true;
    // answered is already true here, so an error reply yields null while still telling the caller
    // the peer answered.
    if (dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
    return reply;
}

DBusMessagePointer BusConnection::call(DBusMessage* request, DBusClock::time_point deadline) {
    // A failed send gives serial 0, which makes takeReply return null at once.
    return takeReply(send(request, deadline), deadline);
}

BusConnectionPointer connectToBusBefore(const std::string& address, DBusClock::time_point deadline) {
    // An empty address names no bus.
    if (address.empty()) return nullptr;
    return BusConnector::shared().open(address, deadline);
}

DBusMessagePointer callBefore(BusConnection* connection, DBusMessage* request, DBusClock::time_point deadline) {
    if (!connection) {
        // Releases the request as call() would, because the caller handed over its ownership.
        if (request) dbus_message_unref(request);
        return nullptr;
    }
    return connection->call(request, deadline);
}

} // namespace platform::linux_backend
