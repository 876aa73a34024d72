/*
 * Captures the pixels of an X11 screen rectangle or of one window into pooled memory, and reports
 * which rows changed since the previous picture. The constructor checks that the screen stores
 * 32-bit BGRA, probes MIT-SHM, XFixes, Damage and Composite, picks the drawable and rectangle, and
 * sizes the pool. The caller polls changed(), which drains X events into the dirty and
 * whole-picture flags, follows display resizes and the pointer; grab() then reads back the damage,
 * reads pixels through shared memory or a plain GetImage, draws the pointer and numbers the
 * picture. ShmLink is shared by the grabber and every shared-memory block, so blocks detach from
 * the server while the connection lives and only unmap once the grabber is gone.
 */
#include "x11/x_frame_grabber.h"

#include "platform/error.h"
#include "x11/x_monitors.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::linux_backend {

// The connection that shared-memory blocks detach from; null once it is closed,
// as blocks may outlive it in the hands of consumers.
struct XFrameGrabber::ShmLink {
    // Held by a block's destructor while it detaches and by the grabber while it clears or sets
    // the connection, so a detach never runs on a closed connection.
    std::mutex mutex;  // guards connection
    xcb_connection_t* connection = nullptr;
};

namespace {

constexpr const char* kCannotCapture = "The screen cannot be captured";

// Every reason is prefixed with kCannotCapture, giving "The screen cannot be captured: <reason>";
// being [[noreturn]], it ends each check it follows.
[[noreturn]] void refuse(int64_t code, const std::string& reason) {
    throw PlatformError(kStreamErrorDomain, code, std::string(kCannotCapture) + ": " + reason);
}

// A pool block backed by a System V segment: link keeps the ShmLink alive (held untyped, cast back
// in the destructor), segment is the server's id for the attachment.
struct ShmMemory final : FrameMemory {
    std::shared_ptr<void> link;  // XFrameGrabber::ShmLink
    uint32_t segment = 0;
    ~ShmMemory() override;
};

bool extensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
    const auto* data = xcb_get_extension_data(connection, extension);
    return data && data->present;
}

// Rectangles are half-open, so touching edges do not count: a=(0,0,10,10) and b=(10,0,5,5) give 10
// < 10 false, no overlap.
bool intersects(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// A block whose attach failed has null data and skips both steps. The detach is flushed at once,
// as no later request may carry it to the server.
ShmMemory::~ShmMemory() {
    if (!data) return;
    if (auto* shared = static_cast<XFrameGrabber::ShmLink*>(link.get())) {
        std::lock_guard guard(shared->mutex);
        if (shared->connection) {
            xcb_shm_detach(shared->connection, segment);
            xcb_flush(shared->connection);
        }
    }
    shmdt(data);
}

// The order matters: extensions are probed before the window or display is prepared, which needs
// hasComposite_ and damageEvent_; the damaged region needs damage_ from watchDamage; the region
// size is checked before the pool is sized by it.
XFrameGrabber::XFrameGrabber(const ContentFilter& filter, const std::optional<Rect>& sourceRect, bool showsCursor,
                             size_t maximumPictures)
    : connection_(XConnection::open(kCannotCapture, kStreamErrorFailedToStart)),
      isWindow_(filter.isWindow()),
      sourceRect_(sourceRect),
      showsCursor_(showsCursor),
      shmLink_(std::make_shared<ShmLink>()) {
    checkScreenFormat();
    prepareExtensions();
    if (isWindow_) {
        prepareWindow(filter.window()->windowID);
    } else {
        prepareDisplay(filter);
    }
    prepareDamagedRegion();
    checkRegionSize();
    prepareMemoryPool(maximumPictures);
    // Sends the queued setup requests; checkAlive then catches a connection the server broke
    // during them.
    xcb_flush(connection_.get());
    connection_.checkAlive(kStreamErrorFailedToStart);
}

XFrameGrabber::~XFrameGrabber() {
    // Under the mutex no block is mid-detach; the connection itself closes only after this body,
    // when the members are destroyed.
    std::lock_guard guard(shmLink_->mutex);
    shmLink_->connection = nullptr;  // blocks still out only unmap their memory from now on
}

// Looks up the bits per pixel of the root depth and the colour masks of the root visual: depth 24
// at 32 bits, masks ff0000/ff00/ff, least significant byte first, passes; a 16-bit screen is
// refused. grabInto and the row sizes assume 4 bytes a pixel.
void XFrameGrabber::checkScreenFormat() {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    const xcb_screen_t* screen = connection_.screen();
    uint8_t bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth) bitsPerPixel = formats.data->bits_per_pixel;
    }
    bool bgra = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t* visual = visuals.data;
            if (visual->visual_id != screen->root_visual) continue;
            bgra = visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
        }
    }
    if (bitsPerPixel != 32 || !bgra || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        refuse(kStreamErrorFailedToStart, "the X screen has depth " + std::to_string(screen->root_depth) + " at " +
                                              std::to_string(bitsPerPixel) +
                                              " bits a pixel; only 24-bit true-colour screens stored as 32-bit BGRA "
                                              "can be captured.");
    }
}

// Behind XWayland the root window shows only the X11 windows; the rest of a
// Wayland desktop would come out black.
void XFrameGrabber::refuseWaylandDesktop() {
    // Refuses only when an environment variable hints at Wayland and the server itself reports the
    // XWAYLAND extension; sizeof name - 1 leaves out the terminating NUL.
    bool wayland = !environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland";
    if (!wayland) return;
    const char name[] = "XWAYLAND";
    auto reply = takeReply(xcb_query_extension_reply(
        connection_.get(), xcb_query_extension(connection_.get(), sizeof name - 1, name), nullptr));
    if (reply && reply->present) {
        refuse(kStreamErrorFailedToStart,
               "this is a Wayland session, and its X server (XWayland) shows only the X11 windows of the desktop: "
               "the rest would be recorded black. Record a window of an X11 application, or log in to an X11 session.");
    }
}

// An extension counts only when the server lists it and answers its version query. Damage also
// needs XFixes, as the damage is read back as an XFixes region; damageEvent_ left at 0 means no
// damage tracking anywhere else.
void XFrameGrabber::prepareExtensions() {
    xcb_connection_t* c = connection_.get();
    if (extensionPresent(c, &xcb_shm_id)) {
        hasShm_ = takeReply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)) != nullptr;
    }
    if (extensionPresent(c, &xcb_xfixes_id)) {
        hasXfixes_ = takeReply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr)) != nullptr;
    }
    if (hasXfixes_ && extensionPresent(c, &xcb_damage_id) &&
        takeReply(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr))) {
        damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    }
    if (extensionPresent(c, &xcb_composite_id)) {
        auto version = takeReply(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        // NameWindowPixmap needs Composite 0.2 or later: major above 0, or minor at least 2.
        hasComposite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    }
}

void XFrameGrabber::prepareWindow(xcb_window_t window) {
    xcb_connection_t* c = connection_.get();
    // Window managers put the window into a frame of theirs: the frame, a child of the root, is what is shown.
    xcb_window_t topLevel = window;
    // Climbs parents until the parent is the root (or none), ending on the root's child; a window
    // that vanishes mid-walk is refused.
    while (true) {
        auto tree = takeReply(xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr));
        if (!tree) refuse(kStreamErrorNoCaptureSource, "the window " + std::to_string(window) + " does not exist.");
        if (tree->parent == tree->root || tree->parent == XCB_NONE) break;
        topLevel = tree->parent;
    }
    window_ = topLevel;
    // Structure notifications bring the ConfigureNotify, DestroyNotify and MapNotify events
    // handleEvent reacts to.
    uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &events);
    // Automatic redirection keeps the window's content in an off-screen pixmap even where it is
    // covered, while the server still shows it on screen.
    if (hasComposite_) xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    auto geometry = takeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
    if (!geometry) refuse(kStreamErrorNoCaptureSource, "the window " + std::to_string(window) + " does not exist.");
    // Window regions are relative to the window: (0,0) at its size, unless cropped.
    region_ = windowRegion(geometry->width, geometry->height);
    nameWindowPixmap();
    watchDamage(window_);
}

void XFrameGrabber::prepareDisplay(const ContentFilter& filter) {
    refuseWaylandDesktop();
    if (!filter.display()) refuse(kStreamErrorNoCaptureSource, "the stream shows neither a display nor a window.");
    displayNumber_ = filter.display()->displayID;
    Rect frame = filter.display()->frame;
    // The crop is relative to the display: a display at (1920,0) of 1920x1080 with crop (100,50)
    // 800x600 gives (2020,50,800,600), then clipped to the X screen.
    if (sourceRect_) {
        frame = intersection(frame, {{frame.origin.x + sourceRect_->origin.x, frame.origin.y + sourceRect_->origin.y},
                                     sourceRect_->size});
    }
    const xcb_screen_t* screen = connection_.screen();
    frame = intersection(frame, {{0, 0}, {double(screen->width_in_pixels), double(screen->height_in_pixels)}});
    // Flooring drops fractional points, so 800.7 wide becomes 800.
    region_ = {int32_t(std::floor(frame.origin.x)), int32_t(std::floor(frame.origin.y)),
               int32_t(std::floor(frame.size.width)), int32_t(std::floor(frame.size.height))};
    drawable_ = connection_.root();
    // Displays are read from the root, so the pointer's offset is the region's origin; readCursor
    // sets it for windows.
    rootX_ = region_.x;
    rootY_ = region_.y;
    watchDamage(drawable_);
    followDisplayChanges();
}

void XFrameGrabber::watchDamage(xcb_drawable_t drawable) {
    // Without Damage, damage_ stays 0 and changed() reports every call as dirty.
    if (damageEvent_ == 0) return;
    damage_ = xcb_generate_id(connection_.get());
    xcb_damage_create(connection_.get(), damage_, drawable, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
}

void XFrameGrabber::followDisplayChanges() {
    // Screen and CRTC changes set displayChanged_, so changed() re-reads the monitor's place and
    // size.
    if (!extensionPresent(connection_.get(), &xcb_randr_id)) return;
    randrEvent_ = xcb_get_extension_data(connection_.get(), &xcb_randr_id)->first_event;
    xcb_randr_select_input(connection_.get(), drawable_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
}

void XFrameGrabber::prepareDamagedRegion() {
    if (damage_ == 0) return;
    damagedRegion_ = xcb_generate_id(connection_.get());
    // An empty region, reused by grab() as the destination of each damage subtract.
    xcb_xfixes_create_region(connection_.get(), damagedRegion_, 0, nullptr);
}

void XFrameGrabber::checkRegionSize() const {
    // Catches a crop or display lying off the screen; the next check catches a picture one pixel
    // thin.
    if (region_.width <= 0 || region_.height <= 0) {
        refuse(kStreamErrorNoCaptureSource, "the rectangle to capture is empty or lies outside the X screen.");
    }
    // Video is encoded in 2 x 2 blocks of pixels: a thinner picture could never be recorded.
    if (region_.width < 2 || region_.height < 2) {
        refuse(kStreamErrorNoCaptureSource, "the rectangle to capture is " + std::to_string(region_.width) + " x " +
                                                std::to_string(region_.height) +
                                                " pixels, less than the 2 x 2 pixels a video needs.");
    }
}

void XFrameGrabber::prepareMemoryPool(size_t maximumPictures) {
    FrameMemoryPool::Allocate allocate = FrameMemoryPool::heap();
    if (hasShm_) {
        {
            // The link gets the connection before the allocator can make any block.
            std::lock_guard guard(shmLink_->mutex);
            shmLink_->connection = connection_.get();
        }
        allocate = sharedMemoryAllocator();
    }
    // Four bytes a pixel, in size_t to avoid int overflow: 1920x1080 gives 8,294,400 bytes.
    const size_t pictureBytes = size_t(region_.width) * 4 * size_t(region_.height);
    pool_ = std::make_shared<FrameMemoryPool>(
        blocksWithin(kGrabbedPicturesBytes, pictureBytes, std::min(kMinimumGrabbedPictures, maximumPictures),
                     maximumPictures),
        std::move(allocate));
}

// Blocks of System V shared memory the server writes the pictures into (MIT-SHM); a
// block that cannot be made or attached is none, and the pool makes do without it.
FrameMemoryPool::Allocate XFrameGrabber::sharedMemoryAllocator() const {
    auto link = shmLink_;
    xcb_connection_t* connection = connection_.get();
    // Each call makes a segment, attaches it here, then asks the server to attach it with a
    // checked request, which waits for its answer.
    return [link, connection](size_t size) -> std::unique_ptr<FrameMemory> {
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* address = shmat(id, nullptr, 0);
        // shmat signals failure with (void*)-1; the segment is removed so it does not linger.
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        auto memory = std::make_unique<ShmMemory>();
        memory->data = static_cast<uint8_t*>(address);
        memory->size = size;
        memory->segment = xcb_generate_id(connection);
        auto error = takeReply(xcb_request_check(connection, xcb_shm_attach_checked(connection, memory->segment, id, 0)));
        // Removed now: it goes away once both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        // The server refused: the memory is unmapped here and data nulled, so the block's
        // destructor does neither again.
        if (error) {
            shmdt(address);
            memory->data = nullptr;
            return nullptr;
        }
        memory->link = link;
        return memory;
    };
}

// Clips the window's rectangle by the crop: a window of 800x600 with crop (700,500) 300x300 gives
// (700,500,100,100).
XFrameGrabber::Region XFrameGrabber::windowRegion(int32_t width, int32_t height) const {
    Rect rect{{0, 0}, {double(width), double(height)}};
    if (sourceRect_) rect = intersection(rect, *sourceRect_);
    return {int32_t(std::floor(rect.origin.x)), int32_t(std::floor(rect.origin.y)), int32_t(std::floor(rect.size.width)),
            int32_t(std::floor(rect.size.height))};
}

// The window's off-screen pixmap changes with its size: named again after each resize.
void XFrameGrabber::nameWindowPixmap() {
    xcb_connection_t* c = connection_.get();
    if (!hasComposite_) {
        drawable_ = window_;
        return;
    }
    // Freed before naming anew, so resizes do not pile up pixmaps on the server.
    if (windowPixmap_ != XCB_NONE) xcb_free_pixmap(c, windowPixmap_);
    windowPixmap_ = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, window_, windowPixmap_);
    drawable_ = windowPixmap_;
}

void XFrameGrabber::lost() const {
    throw PlatformError(kStreamErrorDomain, kStreamErrorSystemStoppedStream,
                        "The screen capture stopped: the connection to the X server was lost.");
}

void XFrameGrabber::handleEvent(const xcb_generic_event_t& event) {
    // The mask drops the bit set on events sent by SendEvent, so those match too; extension events
    // are offsets from the extension's first event.
    const uint8_t type = event.response_type & 0x7f;
    if (damageEvent_ != 0 && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        const auto& area = notify.area;
        // Damage outside the captured rectangle leaves the picture unchanged.
        if (intersects(area.x, area.y, area.width, area.height, region_.x, region_.y, region_.width, region_.height)) {
            dirty_ = true;
        }
        return;
    }
    if (randrEvent_ != 0 &&
        (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
        displayChanged_ = true;
        return;
    }
    if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // Events of other windows, such as the client window inside the frame, are ignored.
        if (configure.window != window_) return;
        Region resized = windowRegion(configure.width, configure.height);
        if (resized.width != region_.width || resized.height != region_.height) {
            region_ = resized;
            nameWindowPixmap();
        }
        // A move alone also marks every row changed, since the size check only renames the pixmap.
        dirty_ = true;
        wholePictureChanged_ = true;
        return;
    }
    if (type == XCB_DESTROY_NOTIFY) {
        const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (destroyed.window != window_) return;
        throw PlatformError(kStreamErrorDomain, kStreamErrorNoCaptureSource,
                            "The screen capture stopped: the window was closed.");
    }
    // Only window captures react; a display capture ignores maps.
    if (type == XCB_MAP_NOTIFY && isWindow_) {
        nameWindowPixmap();  // an unmapped window has no pixmap to show
        dirty_ = true;
        wholePictureChanged_ = true;
    }
}

// Re-reads the root's size and the monitors, finds the captured monitor by number and applies the
// same crop as prepareDisplay; a monitor gone, or a picture under 2 x 2, ends the capture.
void XFrameGrabber::followDisplay() {
    displayChanged_ = false;
    xcb_connection_t* c = connection_.get();
    auto root = takeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_.root()), nullptr));
    if (!root) lost();
    const Rect screen{{0, 0}, {double(root->width), double(root->height)}};
    const auto monitors = listMonitors(connection_, false);
    const auto monitor = std::find_if(monitors.begin(), monitors.end(),
                                      [&](const XMonitor& m) { return m.number == displayNumber_; });
    if (monitor == monitors.end()) {
        throw PlatformError(kStreamErrorDomain, kStreamErrorNoCaptureSource,
                            "The screen capture stopped: the display is no longer connected.");
    }
    Rect frame = intersection(monitor->frame, screen);
    if (sourceRect_) {
        frame = intersection(frame, {{monitor->frame.origin.x + sourceRect_->origin.x,
                                      monitor->frame.origin.y + sourceRect_->origin.y},
                                     sourceRect_->size});
    }
    const Region followed{int32_t(std::floor(frame.origin.x)), int32_t(std::floor(frame.origin.y)),
                          int32_t(std::floor(frame.size.width)), int32_t(std::floor(frame.size.height))};
    if (followed.width < 2 || followed.height < 2) {
        const std::string size = std::to_string(int64_t(monitor->frame.size.width)) + " x " +
                                 std::to_string(int64_t(monitor->frame.size.height));
        throw PlatformError(kStreamErrorDomain, kStreamErrorNoCaptureSource,
                            sourceRect_ ? "The screen capture stopped: the display changed its size to " + size +
                                              " pixels, and the crop rectangle no longer lies on it."
                                        : "The screen capture stopped: the display changed its size to " + size +
                                              " pixels, too small to record.");
    }
    // Changes that leave the rectangle as it was touch no flags.
    if (followed.x == region_.x && followed.y == region_.y && followed.width == region_.width &&
        followed.height == region_.height) {
        return;
    }
    region_ = followed;
    rootX_ = region_.x;
    rootY_ = region_.y;
    dirty_ = true;
    // Rows of pictures of the old rectangle say nothing of the new one.
    wholePictureChanged_ = true;
}

void XFrameGrabber::readCursor() {
    xcb_connection_t* c = connection_.get();
    // Both the cursor and the window-position requests are sent before either answer is awaited,
    // so their round trips overlap.
    auto cursorCookie = XCursorImage::ask(c);
    std::optional<xcb_translate_coordinates_cookie_t> position;
    if (isWindow_) position = xcb_translate_coordinates(c, window_, connection_.root(), 0, 0);
    cursor_ = XCursorImage::take(c, cursorCookie);
    if (position) {
        auto reply = takeReply(xcb_translate_coordinates_reply(c, *position, nullptr));
        if (reply) {
            // Window pictures start at the window's root position plus the crop offset, which maps
            // root pointer coordinates into the picture.
            rootX_ = reply->dst_x + region_.x;
            rootY_ = reply->dst_y + region_.y;
        }
    }
    std::optional<CursorPlacement> now;
    if (cursor_) now = CursorPlacement{cursor_->left(), cursor_->top(), cursor_->width(), cursor_->height(), cursor_->serial()};
    // Placements compare position, size and serial, so a new pointer shape at the same place also
    // counts; both empty is no change.
    if (now == lastCursor_) return;
    // A pointer that moved or changed shape changes the picture only where it is, or was.
    auto overlaps = [&](const std::optional<CursorPlacement>& at) {
        return at && intersects(at->left, at->top, at->width, at->height, rootX_, rootY_, region_.width, region_.height);
    };
    if (overlaps(lastCursor_) || overlaps(now)) dirty_ = true;
    lastCursor_ = now;
}

bool XFrameGrabber::changed() {
    xcb_connection_t* c = connection_.get();
    // Events are drained first, so the flags they set are seen below in this same call.
    while (auto* event = xcb_poll_for_event(c)) {
        auto owned = takeReply(event);
        handleEvent(*owned);
    }
    if (xcb_connection_has_error(c)) lost();
    if (displayChanged_) followDisplay();
    // With no damage tracking every picture counts as changed.
    if (damage_ == 0) dirty_ = true;
    if (showsCursor_ && hasXfixes_) readCursor();
    if (xcb_connection_has_error(c)) lost();
    // Stays true until a grab succeeds, so a skipped or failed grab is retried on the next call.
    return dirty_;
}

void XFrameGrabber::prepareMemory(size_t pictures) {
    // Uses the current region size, which may differ from the size the pool was made for.
    pool_->prepare(pictures, size_t(region_.width) * 4 * size_t(region_.height));
}

std::optional<GrabbedPicture> XFrameGrabber::grab() {
    const size_t rowBytes = size_t(region_.width) * 4;
    auto memory = pool_->acquire(rowBytes * size_t(region_.height));
    // No free block: nothing is read and the damage stays pending for the next grab.
    if (!memory) return std::nullopt;
    xcb_connection_t* c = connection_.get();
    std::vector<RowSpan> damaged;
    bool damageKnown = false;
    if (damage_ != 0) {
        // The damage the grab repairs, read back: the rows the picture may differ in.
        xcb_damage_subtract(c, damage_, XCB_NONE, damagedRegion_);
        auto parts = takeReply(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, damagedRegion_), nullptr));
        if (parts) {
            damaged = damagedRows(xcb_xfixes_fetch_region_rectangles(parts.get()),
                                  xcb_xfixes_fetch_region_rectangles_length(parts.get()),
                                  {region_.x, region_.y, region_.width, region_.height});
            damageKnown = true;
        }
    }
    // Without the damage read back no row can be ruled out.
    if (!damageKnown) wholePictureChanged_ = true;
    if (wholePictureChanged_) history_.clear();
    // A block that holds one of the last pictures needs only the rows changed since.
    const auto rows = history_.rowsToRefresh(memory->picture, damaged, region_.height);
    // Cleared before reading, so a block left half-read after a failure claims no picture.
    memory->picture = 0;
    if (!grabInto(*memory, rows)) {
        // With lastPicture_ at 0 the next picture reports all its rows.
        lastPicture_ = 0;  // the damage subtracted is in no picture
        history_.clear();
        if (xcb_connection_has_error(c)) lost();
        return std::nullopt;
    }
    // The pointer is drawn after the read, at its place relative to the picture's root origin.
    if (showsCursor_ && cursor_) cursor_->drawOver(memory->data, rowBytes, region_.width, region_.height, rootX_, rootY_);
    dirty_ = false;
    PictureChange change = changeSinceLastPicture(damaged);
    memory->picture = change.picture;
    // changeSinceLastPicture has already stored this picture's pointer rows, so the history gets
    // the current ones.
    history_.add(change.picture, change.rows, cursorRowsInLastPicture_);
    return GrabbedPicture{memory, {memory->data, rowBytes, region_.width, region_.height}, std::move(change)};
}

// Rows are relative to the picture's top: a pointer 24 high at root y 500 over a region starting
// at 400 gives rows 100 to 124.
std::optional<RowSpan> XFrameGrabber::cursorRows() const {
    if (!showsCursor_ || !cursor_) return std::nullopt;
    return RowSpan{cursor_->top() - rootY_, cursor_->top() - rootY_ + cursor_->height()};
}

PictureChange XFrameGrabber::changeSinceLastPicture(const std::vector<RowSpan>& damaged) {
    PictureChange change;
    change.picture = nextPictureNumber();
    const std::optional<RowSpan> cursor = cursorRows();
    // The first picture, or one after a resize or failure, reports every row and names no previous
    // picture.
    if (wholePictureChanged_ || lastPicture_ == 0) {
        change.rows = {{0, region_.height}};
    } else {
        change.previousPicture = lastPicture_;
        change.rows = damaged;
        // The pointer is drawn over each picture: where it was and where it is now may differ.
        for (const auto& rows : {cursorRowsInLastPicture_, cursor}) {
            if (rows) addRows(change.rows, rows->begin, rows->end, region_.height);
        }
    }
    lastPicture_ = change.picture;
    wholePictureChanged_ = false;
    cursorRowsInLastPicture_ = cursor;
    return change;
}

bool XFrameGrabber::grabInto(FrameMemory& memory, const std::optional<std::vector<RowSpan>>& rows) {
    xcb_connection_t* c = connection_.get();
    // X requests take 16-bit coordinates and sizes.
    const auto x = int16_t(region_.x), y = int16_t(region_.y);
    const auto width = uint16_t(region_.width), height = uint16_t(region_.height);
    if (hasShm_) {
        // Beyond a few spans of rows, one request for all is cheaper.
        constexpr size_t kMostSpans = 16;
        // No row list, or more than 16 spans, reads the whole picture in one request.
        const std::vector<RowSpan> spans =
            rows && rows->size() <= kMostSpans ? *rows : std::vector<RowSpan>{{0, region_.height}};
        auto& shm = static_cast<ShmMemory&>(memory);
        std::vector<xcb_shm_get_image_cookie_t> cookies;
        for (const RowSpan& span : spans) {
            cookies.push_back(xcb_shm_get_image(c, drawable_, x, int16_t(y + span.begin), width,
                                                uint16_t(span.end - span.begin), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                shm.segment, uint32_t(size_t(span.begin) * size_t(width) * 4)));
        }
        bool grabbed = true;
        // takeReply is evaluated before the &&, so every reply is collected even after a failure.
        for (auto cookie : cookies) grabbed = takeReply(xcb_shm_get_image_reply(c, cookie, nullptr)) != nullptr && grabbed;
        return grabbed;
    }
    // Without shared memory the whole picture is always read and copied; a reply shorter than the
    // picture counts as failure.
    auto reply = takeReply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable_, x, y, width, height, ~0u), nullptr));
    if (!reply) return false;
    const size_t rowBytes = size_t(width) * 4;
    if (size_t(xcb_get_image_data_length(reply.get())) < rowBytes * height) return false;
    std::memcpy(memory.data, xcb_get_image_data(reply.get()), rowBytes * height);
    return true;
}

} // namespace platform::linux_backend
