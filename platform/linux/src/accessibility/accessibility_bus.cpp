/*
 * Finds the address of the accessibility bus and returns it only when that bus can be reached and
 * accessibility is switched on. It connects to the session bus, asks it for the accessibility bus
 * address, tries a connection to that address, then reads the enabled flag. One deadline computed
 * at the start bounds all these steps together, and any failure along the way yields no address.
 */
#include "accessibility/accessibility_bus.h"

#include "accessibility/bounded_dbus.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::linux_backend {
namespace {

using Clock = DBusClock;
using Connection = BusConnectionPointer;
using Message = DBusMessagePointer;

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the user bus of
// $XDG_RUNTIME_DIR. Never libdbus's autolaunch, which would start a bus of its own.
std::string sessionBusAddress() {
    // An empty value counts as unset; with XDG_RUNTIME_DIR=/run/user/1000 the fallback is
    // unix:path=/run/user/1000/bus.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string("unix:path=") + runtime + "/bus";
    }
    return {};
}

Message call(BusConnection* connection, DBusMessage* request, Clock::time_point deadline) {
    return callBefore(connection, request, deadline);
}

Connection connectToBus(const std::string& address, Clock::time_point deadline) {
    return connectToBusBefore(address, deadline);
}

std::string accessibilityBusAddress(BusConnection* session, Clock::time_point deadline) {
    Message reply = call(session,
                         dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                         deadline);
    const char* address = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
        return {};
    }
    // The string belongs to the reply message, so it is copied into the returned std::string
    // before the reply is released.
    return address ? address : "";
}

bool accessibilityEnabled(BusConnection* session, Clock::time_point deadline) {
    DBusMessage* request = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.freedesktop.DBus.Properties", "Get");
    if (!request) return false;
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    if (!dbus_message_append_args(request, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                  DBUS_TYPE_INVALID)) {
        // The request was never handed to call, so it is released here.
        dbus_message_unref(request);
        return false;
    }
    Message reply = call(session, request, deadline);
    if (!reply) return false;
    DBusMessageIter iterator;
    DBusMessageIter variant;
    // Properties.Get answers with one variant holding the value; any other shape counts as
    // disabled.
    if (!dbus_message_iter_init(reply.get(), &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_VARIANT) {
        return false;
    }
    dbus_message_iter_recurse(&iterator, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t enabled = FALSE;
    dbus_message_iter_get_basic(&variant, &enabled);
    // dbus_bool_t is an integer; any nonzero value reads as true.
    return enabled;
}

} // namespace

std::optional<std::string> enabledAccessibilityBusAddress(std::chrono::milliseconds limit) {
    // Computed once, so the limit covers the whole sequence rather than each call.
    const Clock::time_point deadline = Clock::now() + limit;
    Connection session = connectToBus(sessionBusAddress(), deadline);
    if (!session) return std::nullopt;
    std::string address = accessibilityBusAddress(session.get(), deadline);
    // The test connection is a temporary, closed again as soon as the condition is evaluated; only
    // whether it succeeded matters.
    if (address.empty() || !connectToBus(address, deadline)) return std::nullopt;
    if (!accessibilityEnabled(session.get(), deadline)) return std::nullopt;
    return address;
}

} // namespace platform::linux_backend
