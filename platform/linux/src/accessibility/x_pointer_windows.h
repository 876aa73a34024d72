#pragma once
// The X side of the accessibility queries: the pointer on the root window and the
// top-level windows at a point, in stacking order.

#include "platform/geometry.h"

#include <xcb/xcb.h>

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linux_backend {

struct XTopLevel {
    Rect frame;                // root coordinates, border included
    std::optional<uint32_t> processID;  // _NET_WM_PID of the window or of its client, else its X client's
    xcb_window_t window = XCB_WINDOW_NONE;
    bool overrideRedirect = false;  // a popup: a menu, a list, a tooltip
    // The window that named the process: the top-level itself, or the client
    // inside a window manager's frame.
    xcb_window_t client = XCB_WINDOW_NONE;
};

// One connection to $DISPLAY shared by every thread (XCB is thread-safe), opened at
// the first use and opened again after it broke.
class XDisplayLink {
public:
    // The pointer on the root window in root coordinates; nullopt without an X server.
    std::optional<Point> pointer();
    // The viewable children of the root window that hold the point, topmost first,
    // down to the first that tells its process (the windows under it cannot be
    // seen there); nullopt without an X server. Usually one window: the X server
    // names the topmost child at the point, and only a window without a process id
    // (an override-redirect window, a frame without one) needs the whole stack.
    std::optional<std::vector<XTopLevel>> topLevelsAt(int x, int y);
    // Where a window's inside begins on the screen (root coordinates).
    std::optional<Point> originOf(xcb_window_t window);

private:
    struct Link {
        xcb_connection_t* connection = nullptr;
        xcb_window_t root = 0;
        xcb_atom_t pidAtom = 0;
        bool resources = false;  // the X Resource extension names a window's client process
        ~Link();
    };
    std::shared_ptr<Link> link();
    // What a top-level window shows of itself: its frame and whether it is a popup.
    struct WindowFacts {
        Rect frame;
        bool overrideRedirect;
    };
    static std::optional<WindowFacts> factsOf(const xcb_get_geometry_reply_t& geometry,
                                              const xcb_get_window_attributes_reply_t& attributes);
    struct PointerReading {
        int x;
        int y;
        xcb_window_t child;
        std::optional<WindowFacts> facts;  // of the child, read with the pointer
        std::chrono::steady_clock::time_point readAt;
    };
    // The last pointer reading, when it is of this point and a few milliseconds old
    // at most: it names the root's child there.
    std::optional<PointerReading> readingAt(int x, int y);
    struct KnownProcess {
        uint32_t processID;
        xcb_window_t client;
        std::chrono::steady_clock::time_point foundAt;
    };
    std::optional<KnownProcess> knownProcessOf(xcb_window_t window);
    void rememberProcessOf(xcb_window_t window, KnownProcess process);
    // The topmost child of the root at the point, when it tells its process; nullopt
    // otherwise (no child there gives an empty frame and no process).
    std::optional<XTopLevel> topmostWithProcess(const Link& current, int x, int y, bool& nothingThere);
    std::optional<std::vector<XTopLevel>> wholeStackAt(const Link& current, int x, int y);

    static constexpr std::chrono::milliseconds kPointerReadingLifetime{20};
    static constexpr size_t kProcessesKept = 256;
    // A window's process does not change, but the X server gives a window's number
    // to another client once its own has gone: what is known is asked again after
    // this long.
    static constexpr std::chrono::seconds kProcessLifetime{2};

    std::mutex mutex_;  // guards everything below
    std::shared_ptr<Link> link_;
    std::optional<PointerReading> lastPointer_;
    std::map<xcb_window_t, KnownProcess> processOfWindow_;  // top-level windows' processes, as found
};

} // namespace platform::linux_backend
