/*
 * Speaks AT-SPI over D-Bus on the accessibility bus: it builds method calls to objects named by a
 * bus name and a path, sends each with a deadline, and reads the replies as references, roles,
 * showing state, extents, strings and numbers. Every request passes through call(), which
 * remembers an application that left a call unanswered. Later calls to it in the same query fail
 * at once, and a later query first waits for that old reply before sending anything new. connect()
 * must succeed before any call is sent, and it empties every cache kept for the previous
 * connection.
 */
#include "accessibility/atspi_client.h"

#include "accessibility/accessibility_bus.h"

#include <atspi/atspi-constants.h>

namespace platform::linux_backend {
namespace {

// kNullPath is the path that a reference naming no object carries; childAtPoint turns it into an
// empty reference.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// Caches of what never changes are emptied when they grow past this (objects and
// applications come and go).
constexpr size_t kCacheLimit = 4096;

// Null for a reference that names no bus name (a peer may send anything as one):
// libdbus ends the process when asked to build a call to such a name.
DBusMessage* methodCall(const AtspiReference& object, const char* interface, const char* method) {
    // A null result may go straight into call(), which then sends nothing, returns null and leaves
    // timedOut() false, so callers see a plain failure.
    if (!dbus_validate_bus_name(object.busName.c_str(), nullptr) || !dbus_validate_path(object.path.c_str(), nullptr)) {
        return nullptr;
    }
    return dbus_message_new_method_call(object.busName.c_str(), object.path.c_str(), interface, method);
}

// Reads a (so) structure: a bus name and an object path.
std::optional<AtspiReference> readReference(DBusMessageIter* iterator) {
    // A wrong type in either field fails only this entry: children() skips it and keeps the rest
    // of the list.
    if (dbus_message_iter_get_arg_type(iterator) != DBUS_TYPE_STRUCT) return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(iterator, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
    const char* busName = nullptr;
    dbus_message_iter_get_basic(&fields, &busName);
    if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
        return std::nullopt;
    }
    const char* path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    return AtspiReference{busName ? busName : "", path ? path : ""};
}

// The reply's first argument as a variant's content.
bool enterVariant(DBusMessage* reply, DBusMessageIter* content) {
    DBusMessageIter iterator;
    // The content iterator reads from the reply, so the reply must outlive every use of it.
    if (!dbus_message_iter_init(reply, &iterator) || dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_VARIANT) {
        return false;
    }
    dbus_message_iter_recurse(&iterator, content);
    return true;
}

std::optional<std::string> stringProperty(DBusMessage* reply) {
    DBusMessageIter content;
    // A null reply is accepted so that the result of property() can be passed straight in.
    if (!reply || !enterVariant(reply, &content) || dbus_message_iter_get_arg_type(&content) != DBUS_TYPE_STRING) {
        return std::nullopt;
    }
    const char* text = nullptr;
    dbus_message_iter_get_basic(&content, &text);
    return std::string(text ? text : "");
}

} // namespace

// The registry's root: its children name the desktop's applications by their bus names.
AtspiReference AtspiClient::desktop() { return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

// A live connection is kept. Otherwise the roles, processes and unanswered calls recorded for the
// old connection are dropped, so none of them is applied to the new one.
bool AtspiClient::connect() {
    if (connection_ && connection_->connected()) return true;
    connection_.reset();
    processOfBusName_.clear();
    roleOf_.clear();
    unanswered_.clear();
    unansweredThisQuery_.clear();
    auto address = enabledAccessibilityBusAddress();
    if (!address) return false;
    connection_ = connectToBusBefore(*address, DBusClock::now() + kBusCheckLimit);
    if (!connection_) return false;
    // Counts only successful connections; the service compares this count between queries to drop
    // its own remembered windows and hits.
    ++connectionsMade_;
    return true;
}

void AtspiClient::forgetLostConnection() {
    if (!connection_) return;
    // Takes in what the bus sent meanwhile (a hang-up among it) without waiting.
    connection_->takeInWithoutWaiting();
    // A connection found dropped is released, so that the next connect() makes a new one.
    if (!connection_->connected()) connection_.reset();
}

// `since` is when the single outstanding call to this application timed out: no new call is sent
// to it while that one is outstanding.
bool AtspiClient::hung(const std::string& busName) const {
    auto found = unanswered_.find(busName);
    return found != unanswered_.end() && DBusClock::now() - found->second.since >= kHungAfter;
}

// Whether a call to busName may be sent. With nothing outstanding it may. An application already
// found silent in this query fails again without another wait, so it costs at most one wait a
// query. Otherwise the old reply is awaited up to the new call's deadline, or only polled once the
// application is hung.
bool AtspiClient::lateReplyCame(const std::string& busName, DBusClock::time_point deadline) {
    auto found = unanswered_.find(busName);
    if (found == unanswered_.end()) return true;
    if (unansweredThisQuery_.count(busName)) return false;
    bool answered = false;
    // What it answers is old by now: only that it answers again counts.
    connection_->takeReply(found->second.serial, hung(busName) ? DBusClock::now() : deadline, &answered);
    if (!answered) {
        unansweredThisQuery_.insert(busName);
        return false;
    }
    unanswered_.erase(found);
    return true;
}

// Takes ownership of the request even when it returns early, so callers must not free it after
// passing it in.
DBusMessagePointer AtspiClient::call(DBusMessage* request) {
    DBusMessagePointer owned(request);
    // Reset first, so that timedOut() after any call speaks of that call alone.
    timedOut_ = false;
    if (!connection_ || !request) return nullptr;
    const char* destination = dbus_message_get_destination(request);
    std::string busName = destination ? destination : "";
    auto deadline = DBusClock::now() + callLimit_;
    if (!lateReplyCame(busName, deadline)) {
        timedOut_ = true;
        return nullptr;
    }
    bool answered = false;
    // The connection takes the message; a serial of zero means nothing was sent.
    uint32_t serial = connection_->send(owned.release(), deadline);
    DBusMessagePointer reply = connection_->takeReply(serial, deadline, &answered);
    // Only a message that was sent, on a connection still up, counts as unanswered: a dropped
    // connection is a failure, not a busy application.
    if (serial != 0 && !answered && connection_->connected()) {
        timedOut_ = true;
        if (unanswered_.size() >= kCacheLimit) unanswered_.clear();
        unanswered_[busName] = Unanswered{serial, DBusClock::now()};
        unansweredThisQuery_.insert(busName);
    }
    return reply;
}

DBusMessagePointer AtspiClient::property(const AtspiReference& object, const char* interface, const char* name) {
    // Properties.Get takes the interface and the property name as two strings; if appending them
    // fails, the request is freed here, since call() never received it.
    DBusMessage* request = methodCall(object, "org.freedesktop.DBus.Properties", "Get");
    if (!request) return nullptr;
    if (!dbus_message_append_args(request, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        dbus_message_unref(request);
        return nullptr;
    }
    return call(request);
}

std::optional<std::vector<AtspiReference>> AtspiClient::children(const AtspiReference& object) {
    DBusMessagePointer reply = call(methodCall(object, kAccessible, "GetChildren"));
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    // An empty array gives an empty list, which callers tell apart from nullopt (a failed call).
    std::vector<AtspiReference> found;
    DBusMessageIter element;
    dbus_message_iter_recurse(&iterator, &element);
    while (dbus_message_iter_get_arg_type(&element) != DBUS_TYPE_INVALID) {
        if (auto reference = readReference(&element)) found.push_back(std::move(*reference));
        dbus_message_iter_next(&element);
    }
    return found;
}

std::optional<uint32_t> AtspiClient::role(const AtspiReference& object) {
    // Roles are cached by bus name and path as fixed for an object; a failed call caches nothing,
    // so the next query asks again.
    auto key = std::make_pair(object.busName, object.path);
    if (auto known = roleOf_.find(key); known != roleOf_.end()) return known->second;
    DBusMessagePointer reply = call(methodCall(object, kAccessible, "GetRole"));
    dbus_uint32_t role = 0;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    if (roleOf_.size() >= kCacheLimit) roleOf_.clear();
    roleOf_[key] = role;
    return role;
}

std::optional<bool> AtspiClient::showing(const AtspiReference& object) {
    DBusMessagePointer reply = call(methodCall(object, kAccessible, "GetState"));
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    // Two 32-bit words: bit n of the pair is state n.
    DBusMessageIter word;
    dbus_message_iter_recurse(&iterator, &word);
    constexpr int kShowing = ATSPI_STATE_SHOWING;
    for (int index = 0; dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++index) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&word, &bits);
        // For example, a state numbered 35 lies in word 35 / 32 = 1, at bit 35 % 32 = 3.
        if (index == kShowing / 32) return ((bits >> (kShowing % 32)) & 1u) != 0;
        dbus_message_iter_next(&word);
    }
    // A reply whose array ends before the word holding the state counts as not showing, not as a
    // failure.
    return false;
}

std::optional<Rect> AtspiClient::screenExtents(const AtspiReference& object, const CoordinateFrame& frame) {
    DBusMessage* request = methodCall(object, kComponent, "GetExtents");
    // A window-relative frame asks for window coordinates and shifts them by the frame's origin
    // below. For example, extents (10, 20, 100, 30) with origin (400, 300) become a screen
    // rectangle at (410, 320), 100 by 30.
    dbus_uint32_t coordinates = frame.windowRelative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    if (!request || !dbus_message_append_args(request, DBUS_TYPE_UINT32, &coordinates, DBUS_TYPE_INVALID)) {
        if (request) dbus_message_unref(request);
        return std::nullopt;
    }
    DBusMessagePointer reply = call(request);
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_STRUCT) {
        return std::nullopt;
    }
    DBusMessageIter field;
    dbus_message_iter_recurse(&iterator, &field);
    dbus_int32_t values[4] = {0, 0, 0, 0};
    for (auto& value : values) {
        // x, y, width and height must all be 32-bit integers; any other type fails the whole
        // reply.
        if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_INT32) return std::nullopt;
        dbus_message_iter_get_basic(&field, &value);
        dbus_message_iter_next(&field);
    }
    return Rect{{values[0] + frame.origin.x, values[1] + frame.origin.y}, {double(values[2]), double(values[3])}};
}

std::optional<AtspiReference> AtspiClient::childAtPoint(const AtspiReference& object, int x, int y,
                                                        const CoordinateFrame& frame) {
    DBusMessage* request = methodCall(object, kComponent, "GetAccessibleAtPoint");
    // The inverse of screenExtents: point (410, 320) with origin (400, 300) is asked at (10, 20).
    // The origin's fractions are cut off by the cast.
    dbus_int32_t px = x - static_cast<int>(frame.origin.x);
    dbus_int32_t py = y - static_cast<int>(frame.origin.y);
    dbus_uint32_t coordinates = frame.windowRelative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    if (!request || !dbus_message_append_args(request, DBUS_TYPE_INT32, &px, DBUS_TYPE_INT32, &py, DBUS_TYPE_UINT32,
                                              &coordinates, DBUS_TYPE_INVALID)) {
        if (request) dbus_message_unref(request);
        return std::nullopt;
    }
    DBusMessagePointer reply = call(request);
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator)) return std::nullopt;
    auto reference = readReference(&iterator);
    if (!reference) return std::nullopt;
    // Three outcomes: nullopt for a failed call, an empty reference for no child at the point, and
    // the child otherwise. deepestAt takes an empty path as the cue to look inside tabs.
    if (reference->path == kNullPath || reference->busName.empty()) return AtspiReference{};
    return reference;
}

std::optional<std::string> AtspiClient::description(const AtspiReference& object) {
    // Read as a property through Properties.Get, not as a method of the Accessible interface.
    DBusMessagePointer reply = property(object, kAccessible, "Description");
    return stringProperty(reply.get());
}

std::optional<std::vector<std::string>> AtspiClient::interfaces(const AtspiReference& object) {
    DBusMessagePointer reply = call(methodCall(object, kAccessible, "GetInterfaces"));
    DBusMessageIter iterator;
    if (!reply || !dbus_message_iter_init(reply.get(), &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    DBusMessageIter element;
    dbus_message_iter_recurse(&iterator, &element);
    // Reading stops at the first element that is not a string.
    while (dbus_message_iter_get_arg_type(&element) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&element, &name);
        names.emplace_back(name ? name : "");
        dbus_message_iter_next(&element);
    }
    return names;
}

std::optional<std::string> AtspiClient::valueText(const AtspiReference& object) {
    DBusMessagePointer reply = property(object, kValue, "Text");
    return stringProperty(reply.get());
}

std::optional<double> AtspiClient::currentValue(const AtspiReference& object) {
    DBusMessagePointer reply = property(object, kValue, "CurrentValue");
    DBusMessageIter content;
    // Only a double inside the variant is taken; any other content gives nullopt.
    if (!reply || !enterVariant(reply.get(), &content) || dbus_message_iter_get_arg_type(&content) != DBUS_TYPE_DOUBLE) {
        return std::nullopt;
    }
    double value = 0;
    dbus_message_iter_get_basic(&content, &value);
    return value;
}

// Asks the bus daemon itself for the Unix process that owns the bus name. This goes through
// call(), so the daemon's name is tracked for unanswered calls like any application's. Answers are
// cached per bus name until the next connect or until the cache is full.
std::optional<uint32_t> AtspiClient::processOf(const std::string& busName) {
    if (auto known = processOfBusName_.find(busName); known != processOfBusName_.end()) return known->second;
    DBusMessage* request = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                        "GetConnectionUnixProcessID");
    const char* name = busName.c_str();
    if (!request || !dbus_message_append_args(request, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        if (request) dbus_message_unref(request);
        return std::nullopt;
    }
    DBusMessagePointer reply = call(request);
    dbus_uint32_t pid = 0;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    if (processOfBusName_.size() >= kCacheLimit) processOfBusName_.clear();
    processOfBusName_[busName] = pid;
    return pid;
}

} // namespace platform::linux_backend
