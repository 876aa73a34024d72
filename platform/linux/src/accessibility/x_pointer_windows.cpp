/*
 * Answers two questions over one shared XCB connection: where the pointer is, and which top-level
 * windows lie at a point, with the process behind each. link() opens the connection on demand and
 * opens it again after an error, recording the root window, the _NET_WM_PID atom and whether the
 * Resource extension can name a client's process. pointer() stores a short-lived reading of the
 * root's child under the pointer, with that child's frame. topmostWithProcess reuses the reading
 * when asked about the same point soon after, and asks the server otherwise. Processes found for
 * windows are cached for kProcessLifetime. When the topmost window names no process, wholeStackAt
 * walks the stack downward. All cached state is guarded by mutex_.
 */
#include "accessibility/x_pointer_windows.h"

#include <xcb/res.h>

#include <cstdlib>
#include <cstring>

namespace platform::linux_backend {
namespace {

// XCB replies are malloc'd and belong to the caller, so each one is tied to std::free here; every
// early return below then releases its reply.
template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

std::optional<uint32_t> processIDOf(xcb_connection_t* connection, xcb_atom_t pidAtom, xcb_window_t window) {
    // XCB_ATOM_NONE means interning _NET_WM_PID found no atom, so there is no property to ask for
    // and no request is sent.
    if (pidAtom == XCB_ATOM_NONE) return std::nullopt;
    auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // A missing property still yields a reply, with format 0 and no value; only a 32-bit value of
    // at least 4 bytes is read, and only its first item.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    uint32_t pid = 0;
    // Copied rather than dereferenced, so the reply buffer's alignment does not matter.
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
}

// The process of the X client that created a window, as the X server knows it (the
// X Resource extension); nullopt for a client on another machine or a server
// without the extension.
std::optional<uint32_t> processOfClient(xcb_connection_t* connection, xcb_window_t window) {
    // Asks only for the local process id of the client that owns `window`; a remote client has
    // none to give.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply = own(xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec),
                                                    nullptr));
    if (!reply) return std::nullopt;
    // The reply may carry several ids; the first one whose mask has the pid bit and holds a value
    // is used.
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(ids.data) >= 1) {
            return *xcb_res_client_id_value_value(ids.data);
        }
    }
    return std::nullopt;
}

// The process of a top-level window: its own _NET_WM_PID, else (a window manager's
// frame) that of one of its children, the client, else that of the X client that
// created it (a window that names no process, such as a popup of a toolkit that
// sets none, or an X program that does not).
// `client` becomes the window that named it.
std::optional<uint32_t> processOfTopLevel(xcb_connection_t* connection, xcb_atom_t pidAtom, bool resources,
                                          xcb_window_t window, xcb_window_t& client) {
    // Set before any lookup, so it still names `window` itself when the pid comes from the window
    // or from the Resource extension.
    client = window;
    if (auto pid = processIDOf(connection, pidAtom, window)) return pid;
    auto inner = own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (inner) {
        const xcb_window_t* clients = xcb_query_tree_children(inner.get());
        int clientCount = xcb_query_tree_children_length(inner.get());
        // The children of a frame come bottom first; the first one with a _NET_WM_PID wins, and
        // `client` becomes that child.
        for (int c = 0; c < clientCount; ++c) {
            if (auto pid = processIDOf(connection, pidAtom, clients[c])) {
                client = clients[c];
                return pid;
            }
        }
    }
    // This asks about the top-level itself, not a child, so `client` stays `window`.
    if (resources) return processOfClient(connection, window);
    return std::nullopt;
}

} // namespace

// The frame of a window with its border, unless it is input-only (nothing shows).
std::optional<XDisplayLink::WindowFacts> XDisplayLink::factsOf(const xcb_get_geometry_reply_t& geometry,
                                                               const xcb_get_window_attributes_reply_t& attributes) {
    if (attributes._class == XCB_WINDOW_CLASS_INPUT_ONLY) return std::nullopt;
    // The frame includes the border on both sides: an 800×600 window with border_width 1 gives
    // 802×602, placed at the border's outer corner.
    int width = geometry.width + 2 * geometry.border_width;
    int height = geometry.height + 2 * geometry.border_width;
    return WindowFacts{Rect{{double(geometry.x), double(geometry.y)}, {double(width), double(height)}},
                       attributes.override_redirect != 0};
}

XDisplayLink::Link::~Link() {
    if (connection) xcb_disconnect(connection);
}

std::shared_ptr<XDisplayLink::Link> XDisplayLink::link() {
    std::lock_guard lock(mutex_);
    // The link is kept until its connection reports an error. Callers still holding the old shared
    // Link can finish with it, and ~Link disconnects when the last holder lets go.
    if (link_ && !xcb_connection_has_error(link_->connection)) return link_;
    link_.reset();
    // Window numbers of another connection (another server) mean nothing here.
    lastPointer_.reset();
    processOfWindow_.clear();
    const char* display = std::getenv("DISPLAY");
    // Every failure return leaves link_ empty, so the next call tries to connect again.
    if (!display || !*display) return nullptr;
    auto fresh = std::make_shared<Link>();
    int screenNumber = 0;
    fresh->connection = xcb_connect(display, &screenNumber);
    // Dropping `fresh` here runs ~Link, which disconnects the failed connection.
    if (xcb_connection_has_error(fresh->connection)) return nullptr;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(fresh->connection));
    // xcb_connect sets screenNumber from DISPLAY; for ":0.1" it is 1, so one root is skipped.
    for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return nullptr;
    fresh->root = roots.data->root;
    const char* name = "_NET_WM_PID";
    // only_if_exists is 1, so a server without this atom returns XCB_ATOM_NONE rather than
    // creating it.
    auto atom = own(xcb_intern_atom_reply(
        fresh->connection, xcb_intern_atom(fresh->connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    fresh->pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(fresh->connection, &xcb_res_id);
    if (extension && extension->present) {
        // Client ids came with version 1.2.
        auto version = own(xcb_res_query_version_reply(fresh->connection,
                                                       xcb_res_query_version(fresh->connection, 1, 2), nullptr));
        // Server 1.2 or any 2.x enables client ids; 1.1 leaves `resources` false.
        fresh->resources = version && (version->server_major > 1 ||
                                       (version->server_major == 1 && version->server_minor >= 2));
    }
    link_ = fresh;
    return link_;
}

std::optional<Point> XDisplayLink::pointer() {
    auto current = link();
    if (!current) return std::nullopt;
    xcb_connection_t* connection = current->connection;
    // The window under the pointer is mostly the one of the last reading: its
    // geometry and attributes are asked in the same round trip as the pointer.
    xcb_window_t guess = XCB_WINDOW_NONE;
    {
        std::lock_guard lock(mutex_);
        // Only the child is taken under the lock; the X requests below are made without holding
        // it.
        if (lastPointer_) guess = lastPointer_->child;
    }
    // All three requests go out before any reply is awaited, so the pointer and the guessed
    // window's facts cost one round trip.
    auto pointerCookie = xcb_query_pointer(connection, current->root);
    std::optional<xcb_get_geometry_cookie_t> geometryCookie;
    std::optional<xcb_get_window_attributes_cookie_t> attributesCookie;
    if (guess != XCB_WINDOW_NONE) {
        geometryCookie = xcb_get_geometry(connection, guess);
        attributesCookie = xcb_get_window_attributes(connection, guess);
    }
    // The geometry and attributes replies below are still collected when this reply is null, so no
    // reply is left unread.
    auto reply = own(xcb_query_pointer_reply(connection, pointerCookie, nullptr));
    std::optional<WindowFacts> facts;
    if (geometryCookie) {
        auto geometry = own(xcb_get_geometry_reply(connection, *geometryCookie, nullptr));
        auto attributes = own(xcb_get_window_attributes_reply(connection, *attributesCookie, nullptr));
        // The facts count only if the pointer is still over the guessed child; otherwise `facts`
        // stays empty and topmostWithProcess asks again.
        if (reply && reply->child == guess && geometry && attributes) facts = factsOf(*geometry, *attributes);
    }
    if (!reply) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // Stored even without facts, and even when `child` is XCB_WINDOW_NONE (the pointer over
        // bare root).
        lastPointer_ = PointerReading{reply->root_x, reply->root_y, reply->child, facts, std::chrono::steady_clock::now()};
    }
    return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::optional<XDisplayLink::PointerReading> XDisplayLink::readingAt(int x, int y) {
    std::lock_guard lock(mutex_);
    // Only an exact match of both coordinates, read no more than kPointerReadingLifetime (20 ms)
    // ago, is reused.
    if (!lastPointer_ || lastPointer_->x != x || lastPointer_->y != y ||
        std::chrono::steady_clock::now() - lastPointer_->readAt > kPointerReadingLifetime) {
        return std::nullopt;
    }
    return lastPointer_;
}

std::optional<XDisplayLink::KnownProcess> XDisplayLink::knownProcessOf(xcb_window_t window) {
    std::lock_guard lock(mutex_);
    auto found = processOfWindow_.find(window);
    if (found == processOfWindow_.end()) return std::nullopt;
    // An entry older than kProcessLifetime is erased on lookup, so a window number the server has
    // handed to another client is looked up afresh.
    if (std::chrono::steady_clock::now() - found->second.foundAt > kProcessLifetime) {
        processOfWindow_.erase(found);
        return std::nullopt;
    }
    return found->second;
}

void XDisplayLink::rememberProcessOf(xcb_window_t window, KnownProcess process) {
    std::lock_guard lock(mutex_);
    // At kProcessesKept entries the whole map is dropped rather than one entry; a window already
    // present is simply overwritten.
    if (processOfWindow_.size() >= kProcessesKept) processOfWindow_.clear();
    processOfWindow_[window] = process;
}


std::optional<Point> XDisplayLink::originOf(xcb_window_t window) {
    auto current = link();
    if (!current) return std::nullopt;
    // Translating the window's (0,0) into root coordinates gives the top-left of its inside,
    // within the border.
    auto translated = own(xcb_translate_coordinates_reply(
        current->connection, xcb_translate_coordinates(current->connection, window, current->root, 0, 0), nullptr));
    if (!translated) return std::nullopt;
    return Point{double(translated->dst_x), double(translated->dst_y)};
}

std::optional<std::vector<XTopLevel>> XDisplayLink::topLevelsAt(int x, int y) {
    auto current = link();
    if (!current) return std::nullopt;
    bool nothingThere = false;
    if (auto topmost = topmostWithProcess(*current, x, y, nothingThere)) return std::vector<XTopLevel>{*topmost};
    // A null topmost can come from a broken connection; that case gives nullopt rather than a
    // stack walk.
    if (xcb_connection_has_error(current->connection)) return std::nullopt;
    // No root child at the point, so the result is an empty list, not a failure.
    if (nothingThere) return std::vector<XTopLevel>{};
    return wholeStackAt(*current, x, y);
}

std::optional<XTopLevel> XDisplayLink::topmostWithProcess(const Link& current, int x, int y, bool& nothingThere) {
    xcb_connection_t* connection = current.connection;
    // The pointer's reading names the same window when the point is where it was
    // read just now, which saves a round trip on every query at the pointer.
    xcb_window_t child = XCB_WINDOW_NONE;
    std::optional<WindowFacts> facts;
    if (auto reading = readingAt(x, y)) {
        child = reading->child;
        facts = reading->facts;
    } else {
        // Translating a root point into the root itself reports, as `child`, the root's topmost
        // viewable child holding that point.
        auto translated = own(xcb_translate_coordinates_reply(
            connection,
            xcb_translate_coordinates(connection, current.root, current.root, static_cast<int16_t>(x),
                                      static_cast<int16_t>(y)),
            nullptr));
        if (!translated) return std::nullopt;
        child = translated->child;
    }
    if (child == XCB_WINDOW_NONE) {
        nothingThere = true;
        return std::nullopt;
    }
    // A window's process is asked only now and then (KnownProcess).
    auto known = knownProcessOf(child);
    // With the reading's facts and a cached process, no request is sent at all.
    if (facts && known) return XTopLevel{facts->frame, known->processID, child, facts->overrideRedirect, known->client};
    // Geometry and attributes are requested before the process lookup, so their replies arrive
    // during the same round trips.
    auto geometryCookie = xcb_get_geometry(connection, child);
    auto attributesCookie = xcb_get_window_attributes(connection, child);
    xcb_window_t client = child;
    std::optional<uint32_t> processID;
    // A cached process is reused but not stored again, so its foundAt is kept and it still expires
    // 2 s after it was first found.
    if (known) {
        processID = known->processID;
        client = known->client;
    } else {
        processID = processOfTopLevel(connection, current.pidAtom, current.resources, child, client);
    }
    auto geometry = own(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    auto attributes = own(xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    // Without a process this returns nullopt with nothingThere false, which sends topLevelsAt on
    // to the whole stack.
    if (!processID || !geometry || !attributes) return std::nullopt;
    if (!known) rememberProcessOf(child, KnownProcess{*processID, client, std::chrono::steady_clock::now()});
    facts = factsOf(*geometry, *attributes);
    // An input-only child ends here too; wholeStackAt then skips it and looks below.
    if (!facts) return std::nullopt;
    return XTopLevel{facts->frame, processID, child, facts->overrideRedirect, client};
}

std::optional<std::vector<XTopLevel>> XDisplayLink::wholeStackAt(const Link& current, int x, int y) {
    xcb_connection_t* connection = current.connection;
    // query_tree lists the root's children in stacking order, bottom first.
    auto tree = own(xcb_query_tree_reply(connection, xcb_query_tree(connection, current.root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());

    // Every request first, then every reply: one round trip for the whole stack.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    attributeCookies.reserve(static_cast<size_t>(count));
    geometryCookies.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(connection, children[i]));
        geometryCookies.push_back(xcb_get_geometry(connection, children[i]));
    }
    std::vector<XTopLevel> found;
    // The children come bottom first; walk them top first.
    std::vector<xcb_window_t> holding;
    std::vector<Rect> frames;
    std::vector<bool> popups;
    for (int i = 0; i < count; ++i) {
        auto attributes = own(xcb_get_window_attributes_reply(connection, attributeCookies[static_cast<size_t>(i)], nullptr));
        auto geometry = own(xcb_get_geometry_reply(connection, geometryCookies[static_cast<size_t>(i)], nullptr));
        // Windows that are not viewable (unmapped, or with an unmapped ancestor) and input-only
        // windows cannot be what is seen at the point.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        int width = geometry->width + 2 * geometry->border_width;
        int height = geometry->height + 2 * geometry->border_width;
        // The frame is half-open: x 100 with width 802 holds x from 100 through 901.
        if (x < geometry->x || x >= geometry->x + width || y < geometry->y || y >= geometry->y + height) continue;
        holding.push_back(children[i]);
        frames.push_back(Rect{{double(geometry->x), double(geometry->y)}, {double(width), double(height)}});
        popups.push_back(attributes->override_redirect != 0);
    }
    // Counting down with `i-- > 0` walks from the topmost holder down to index 0 without unsigned
    // wrap-around.
    for (size_t i = holding.size(); i-- > 0;) {
        XTopLevel window{frames[i], std::nullopt, holding[i], popups[i], holding[i]};
        window.processID = processOfTopLevel(connection, current.pidAtom, current.resources, holding[i], window.client);
        found.push_back(window);
        // Windows above the first one with a process stay in the result without one; nothing below
        // it is looked up.
        if (window.processID) break;
    }
    // An error during the per-window lookups turns the whole result into nullopt rather than a
    // partial stack.
    if (xcb_connection_has_error(connection)) return std::nullopt;
    return found;
}

} // namespace platform::linux_backend
