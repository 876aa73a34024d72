#include "platform/linux/atspi_accessibility.h"

#include "accessibility/accessibility_bus.h"
#include "accessibility/accessibility_queue.h"
#include "accessibility/atspi_client.h"
#include "accessibility/value_text.h"
#include "accessibility/x_pointer_windows.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::linux_backend {
namespace {

using namespace platform::accessibility_status;

// Method calls give up after this long. An application that leaves a call
// unanswered holds the queue, and every monitor waiting on it, for at most one call
// a query (AtspiClient).
constexpr auto kCallLimit = std::chrono::milliseconds(200);
// No real tree is this deep; the bound keeps a cyclic one from holding the queue.
constexpr int kMaximumDepth = 64;
// The search for an open menu looks at this many objects at most, and a popup
// where it found none is searched again only after a pause.
constexpr int kLargestPopupSearch = 1000;
constexpr auto kPopupSearchPause = std::chrono::seconds(1);
constexpr const char* kValueInterface = "org.a11y.atspi.Value";

class AtspiElement final : public AccessibilityElement {
public:
    explicit AtspiElement(AtspiReference reference) : reference(std::move(reference)) {}
    const AtspiReference reference;
};

bool isTopLevelWindowRole(uint32_t role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// A control whose children are its own parts (the label of a button, the text of
// an entry): the pointer over them is over the control. GTK 3 and GTK 4 give their
// entries the role of a text area. (A text view that holds widgets of its own
// stands for them too: those are rare, and every query over an entry saves a call.)
bool isControlRole(uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
        return true;
    default:
        return false;
    }
}

bool holds(const Rect& rect, int x, int y) {
    return x >= rect.origin.x && x < rect.origin.x + rect.size.width && y >= rect.origin.y &&
           y < rect.origin.y + rect.size.height;
}

bool liesInside(const Rect& inner, const Rect& outer) {
    return inner.size.width > 0 && inner.size.height > 0 && inner.origin.x >= outer.origin.x &&
           inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

double overlapArea(const Rect& a, const Rect& b) {
    Rect common = intersection(a, b);
    return common.size.width * common.size.height;
}

// How a descent from a top-level window went: whether the window answered its first
// call, and whether an application left a call unanswered on the way.
struct Descent {
    bool topAnswered = true;
    bool unanswered = false;
};

// An accessible top-level window: its extents on the screen and the coordinates its
// application speaks.
struct Candidate {
    AtspiReference window;
    Rect extents;
    CoordinateFrame frame;
};

class AtspiAccessibilityService final : public AccessibilityService {
public:
    bool processTrusted() override { return enabledAccessibilityBusAddress().has_value(); }

    std::optional<Point> pointerLocation() override { return display_.pointer(); }

    bool runOnQueue(const std::function<void()>& work, std::stop_token stop) override {
        return queue_.run(work, stop);
    }

    std::shared_ptr<AccessibilityElement> systemWide() override {
        // A connection the bus dropped since the last query is noticed here, and the
        // query goes on over a new one.
        client_.forgetLostConnection();
        bool connected = client_.connect();
        if (client_.connectionsMade() != connectionsSeen_) {
            connectionsSeen_ = client_.connectionsMade();
            applications_.reset();
            lastTop_.reset();
            lastHit_.reset();
            lastDescription_.reset();
        }
        client_.beginQuery();
        if (!connected) return nullptr;
        return std::make_shared<AtspiElement>(AtspiClient::desktop());
    }

    AccessibilityHit elementAtPosition(AccessibilityElement& systemWide, float x, float y) override {
        if (!dynamic_cast<AtspiElement*>(&systemWide) || !std::isfinite(x) || !std::isfinite(y)) {
            return {kFailure, nullptr};
        }
        int px = static_cast<int>(std::floor(x));
        int py = static_cast<int>(std::floor(y));
        auto windows = display_.topLevelsAt(px, py);
        if (!windows) return {kCannotComplete, nullptr};
        if (windows->empty()) return {kNoValue, nullptr};
        std::optional<Candidate> top;
        const XTopLevel& lowest = windows->back();
        bool fromLastQuery = false;
        if (lowest.processID) {
            if (lastTop_ && lastTop_->xWindow == lowest.window && lastTop_->frame == lowest.frame &&
                lastTop_->processID == *lowest.processID && holds(lastTop_->found.extents, px, py)) {
                top = lastTop_->found;
                fromLastQuery = true;
            } else {
                lastTop_.reset();
                bool unanswered = false;
                top = topLevelOfProcess(lowest, px, py, unanswered);
                if (unanswered) return lastHitAt(px, py, lowest.window);
                if (!top && lowest.overrideRedirect && !knownWithoutMenu(lowest)) {
                    // A popup (an open menu, a combo box's list) is no top-level
                    // window of its application: its items hang below the widget
                    // that opened it.
                    auto menu = popupMenuOfProcess(*lowest.processID, lowest.frame, unanswered);
                    if (unanswered) return lastHitAt(px, py, lowest.window);
                    if (menu) {
                        top = Candidate{*menu, lowest.frame, {}};
                    } else {
                        // A popup that holds no menu (a tooltip) is searched only now and then.
                        popupWithoutMenu_ = PopupWithoutMenu{lowest.window, lowest.frame,
                                                             std::chrono::steady_clock::now() + kPopupSearchPause};
                    }
                }
                if (top) lastTop_ = LastTopLevel{lowest.window, lowest.frame, *lowest.processID, *top};
            }
        } else {
            lastTop_.reset();
            if (auto any = anyTopLevelAt(*windows, px, py)) top = Candidate{*any, {}, {}};
        }
        if (!top) return {kNoValue, nullptr};
        Descent descent;
        AtspiReference deepest = top->frame.windowRelative ? deepestByExtents(top->window, px, py, top->frame, descent)
                                                           : deepestAt(top->window, px, py, top->frame, descent);
        if (descent.unanswered) return lastHitAt(px, py, lowest.window);
        if (fromLastQuery && !descent.topAnswered) {
            // The window of the last query is gone (or hides): found afresh next time.
            lastTop_.reset();
        }
        lastHit_ = LastHit{px, py, lowest.window, deepest};
        return {kSuccess, std::make_shared<AtspiElement>(std::move(deepest))};
    }

    AccessibilityValue copyAttribute(AccessibilityElement& element, AccessibilityAttribute attribute) override {
        auto* atspiElement = dynamic_cast<AtspiElement*>(&element);
        if (!atspiElement) return {kFailure, std::nullopt};
        const AtspiReference& object = atspiElement->reference;
        if (attribute == AccessibilityAttribute::role) {
            auto role = client_.role(object);
            if (!role) return {kCannotComplete, std::nullopt};
            gchar* name = atspi_role_get_name(static_cast<AtspiRole>(*role));
            auto axRole = axRoleForAtspiRole(name ? name : "");
            g_free(name);
            if (!axRole) return {kNoValue, std::nullopt};
            return {kSuccess, std::move(axRole)};
        }
        AccessibilityValue answer = describe(object);
        if (client_.timedOut()) {
            // A busy application: what it said of the same element last time still
            // holds, since it cannot change its widgets while it does not answer.
            if (lastDescription_ && lastDescription_->object == object) return lastDescription_->answer;
            return {kCannotComplete, std::nullopt};
        }
        if (answer.status != kCannotComplete) lastDescription_ = LastDescription{object, answer};
        return answer;
    }

    // Ends the queue thread at process exit, before the libraries' own clean-up.
    void endQueue() { queue_.end(); }

private:
    AccessibilityValue describe(const AtspiReference& object) {
        auto description = client_.description(object);
        if (!description) return {kCannotComplete, std::nullopt};
        if (description->empty() || describesOnlyItsValue(object, *description)) return {kNoValue, std::nullopt};
        return {kSuccess, std::move(*description)};
    }

    // When an application leaves a call of the query unanswered (it is busy): the
    // element of the last query, when that was at the same point over the same X
    // window and the application is not hung. A busy application cannot change its
    // widgets while it does not answer.
    AccessibilityHit lastHitAt(int x, int y, xcb_window_t xWindow) {
        if (!lastHit_ || lastHit_->x != x || lastHit_->y != y || lastHit_->xWindow != xWindow ||
            client_.hung(lastHit_->element.busName)) {
            return {kCannotComplete, nullptr};
        }
        return {kSuccess, std::make_shared<AtspiElement>(lastHit_->element)};
    }

    // A description that only repeats an element's value (GTK gives a slider that
    // draws its value the drawn text as description) does not describe the element.
    // The value itself is asked for only when the text alone does not tell.
    bool describesOnlyItsValue(const AtspiReference& object, const std::string& description) {
        auto names = client_.interfaces(object);
        if (!names || std::find(names->begin(), names->end(), kValueInterface) == names->end()) return false;
        if (isValueText(description, std::nullopt, std::nullopt)) return true;
        return isValueText(description, client_.valueText(object), client_.currentValue(object));
    }

    // After a failed call: whether the application left it unanswered.
    bool unansweredCall() const { return client_.timedOut(); }

    // The applications of the desktop by process, from the registry's list. The list
    // is read again when a process is not in it (an application that came since).
    std::vector<std::string> applicationsOf(uint32_t processID) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!applications_ || attempt == 1) {
                auto listed = client_.children(AtspiClient::desktop());
                if (!listed) return {};
                applications_.emplace();
                for (const AtspiReference& application : *listed) {
                    if (auto pid = client_.processOf(application.busName)) {
                        (*applications_)[*pid].push_back(application.busName);
                    }
                }
            }
            if (auto found = applications_->find(processID); found != applications_->end()) return found->second;
        }
        return {};
    }

    // The showing top-level windows of one application whose extents hold the point.
    // Stops at the first call the application leaves unanswered. A window whose
    // extents lie at the screen's origin while its X window lies elsewhere speaks
    // window coordinates (GTK 4 on X11): `windowOrigin` gives where its X window's
    // inside begins, and its extents are taken from there.
    void windowsHolding(const std::string& busName, int x, int y, std::vector<Candidate>& candidates,
                        bool& unanswered, const std::function<std::optional<Point>()>& windowOrigin = {}) {
        auto windows = client_.children(AtspiReference{busName, "/org/a11y/atspi/accessible/root"});
        if (!windows) {
            if (unansweredCall()) unanswered = true;
            // An application that went away: the registry's list is read again next time.
            applications_.reset();
            return;
        }
        for (const AtspiReference& window : *windows) {
            auto role = client_.role(window);
            if (!role) {
                if (unansweredCall()) {
                    unanswered = true;
                    break;
                }
                continue;
            }
            if (!isTopLevelWindowRole(*role)) continue;
            auto showing = client_.showing(window);
            if (!showing) {
                if (unansweredCall()) {
                    unanswered = true;
                    break;
                }
                continue;
            }
            if (!*showing) continue;
            auto extents = client_.screenExtents(window);
            if (!extents) {
                if (unansweredCall()) {
                    unanswered = true;
                    break;
                }
                continue;
            }
            if (holds(*extents, x, y)) {
                candidates.push_back(Candidate{window, *extents, {}});
            } else if (extents->origin == Point{0, 0} && windowOrigin) {
                auto origin = windowOrigin();
                if (!origin || *origin == Point{0, 0}) continue;
                Rect placed{*origin, extents->size};
                if (holds(placed, x, y)) candidates.push_back(Candidate{window, placed, CoordinateFrame{true, *origin}});
            }
        }
    }

    // The accessible top-level window of the process whose X window is topmost at
    // the point: of its showing windows that hold the point, the one covering most
    // of the X window (at least half of its own area). Only that process's
    // applications are asked, so another application that hangs costs nothing here.
    std::optional<Candidate> topLevelOfProcess(const XTopLevel& xWindow, int x, int y, bool& unanswered) {
        const Rect& frame = xWindow.frame;
        std::vector<Candidate> candidates;
        std::optional<std::optional<Point>> origin;
        auto windowOrigin = [&]() {
            if (!origin) origin = display_.originOf(xWindow.client);
            return *origin;
        };
        for (const std::string& busName : applicationsOf(*xWindow.processID)) {
            windowsHolding(busName, x, y, candidates, unanswered, windowOrigin);
        }
        const Candidate* best = nullptr;
        double bestOverlap = 0;
        for (const Candidate& candidate : candidates) {
            double area = candidate.extents.size.width * candidate.extents.size.height;
            double overlap = overlapArea(frame, candidate.extents);
            if (overlap * 2 < area || overlap <= bestOverlap) continue;
            best = &candidate;
            bestOverlap = overlap;
        }
        if (!best) return std::nullopt;
        return *best;
    }

    bool knownWithoutMenu(const XTopLevel& popup) const {
        return popupWithoutMenu_ && popupWithoutMenu_->xWindow == popup.window && popupWithoutMenu_->frame == popup.frame &&
               std::chrono::steady_clock::now() < popupWithoutMenu_->until;
    }

    // The open menu that an application shows in the popup X window `frame`: the
    // showing object of role menu whose showing items lie inside the popup. Found by
    // a walk over the application's showing objects, bounded in size.
    std::optional<AtspiReference> popupMenuOfProcess(uint32_t processID, const Rect& frame, bool& unanswered) {
        for (const std::string& busName : applicationsOf(processID)) {
            std::vector<AtspiReference> pending{AtspiReference{busName, "/org/a11y/atspi/accessible/root"}};
            int visited = 0;
            while (!pending.empty() && visited++ < kLargestPopupSearch) {
                AtspiReference current = std::move(pending.back());
                pending.pop_back();
                auto children = client_.children(current);
                if (!children) {
                    if (unansweredCall()) {
                        unanswered = true;
                        break;
                    }
                    continue;
                }
                auto role = client_.role(current);
                bool isMenu = role && *role == ATSPI_ROLE_MENU;
                for (const AtspiReference& child : *children) {
                    auto showing = client_.showing(child);
                    if (!showing || !*showing) continue;
                    if (isMenu) {
                        auto extents = client_.screenExtents(child);
                        if (extents && liesInside(*extents, frame)) return current;
                    }
                    pending.push_back(child);
                }
            }
        }
        return std::nullopt;
    }

    // Over X windows that tell no process (none of them does): every application's
    // showing windows at the point, the first that covers most of an X window in
    // stacking order, else the first found. Quiet applications are skipped.
    std::optional<AtspiReference> anyTopLevelAt(const std::vector<XTopLevel>& windows, int x, int y) {
        auto listed = client_.children(AtspiClient::desktop());
        if (!listed) return std::nullopt;
        std::vector<Candidate> candidates;
        for (const AtspiReference& application : *listed) {
            bool unanswered = false;
            windowsHolding(application.busName, x, y, candidates, unanswered);
        }
        if (candidates.empty()) return std::nullopt;
        for (const XTopLevel& xWindow : windows) {
            for (const Candidate& candidate : candidates) {
                double area = candidate.extents.size.width * candidate.extents.size.height;
                if (overlapArea(xWindow.frame, candidate.extents) * 2 >= area) return candidate.window;
            }
        }
        return candidates.front().window;
    }

    // A showing child of `parent` whose extents hold the point.
    std::optional<AtspiReference> showingChildHolding(const AtspiReference& parent, int x, int y,
                                                      const CoordinateFrame& frame) {
        auto children = client_.children(parent);
        if (!children) return std::nullopt;
        for (const AtspiReference& child : *children) {
            auto showing = client_.showing(child);
            if (!showing || !*showing) continue;
            auto extents = client_.screenExtents(child, frame);
            if (extents && holds(*extents, x, y)) return child;
        }
        return std::nullopt;
    }

    // Below a tab list the hit test stops: a page tab's extents are those of its tab
    // alone, so the page it holds is found at no point. The tab at the point, else
    // the showing page at the point (the selected tab's), continues the descent.
    std::optional<AtspiReference> insideTabs(const AtspiReference& current, int x, int y, const CoordinateFrame& frame) {
        auto role = client_.role(current);
        if (!role) return std::nullopt;
        if (*role == ATSPI_ROLE_PAGE_TAB) return showingChildHolding(current, x, y, frame);
        if (*role != ATSPI_ROLE_PAGE_TAB_LIST) return std::nullopt;
        if (auto tab = showingChildHolding(current, x, y, frame)) return tab;
        auto tabs = client_.children(current);
        if (!tabs) return std::nullopt;
        for (const AtspiReference& tab : *tabs) {
            if (auto page = showingChildHolding(tab, x, y, frame)) return page;
        }
        return std::nullopt;
    }

    // From a top-level window down to the deepest element at the point.
    // `topAnswered` tells whether the window itself answered the first hit test.
    AtspiReference deepestAt(AtspiReference current, int x, int y, const CoordinateFrame& frame, Descent& descent) {
        for (int depth = 0; depth < kMaximumDepth; ++depth) {
            // A control's parts are the control: it is not asked for a child (its
            // role is known after the first time, so this saves a call a query).
            if (depth > 0) {
                auto role = client_.role(current);
                if (role && isControlRole(*role)) break;
            }
            auto child = client_.childAtPoint(current, x, y, frame);
            if (!child) {
                descent.unanswered = unansweredCall();
                if (depth == 0) descent.topAnswered = false;
                break;
            }
            if (child->path.empty() || *child == current) child = insideTabs(current, x, y, frame);
            if (!child) break;
            current = std::move(*child);
        }
        return current;
    }

    // The descent for an application whose own hit test cannot be used: GTK 4 picks
    // the deepest widget, which may be no accessible object at all (the text inside
    // an entry) or only part of a control (the label inside a button). Down through
    // the children whose extents hold the point, the last (topmost) of them at each
    // level, to a control or the deepest element.
    AtspiReference deepestByExtents(AtspiReference current, int x, int y, const CoordinateFrame& frame,
                                    Descent& descent) {
        for (int depth = 0; depth < kMaximumDepth; ++depth) {
            if (depth > 0) {
                auto role = client_.role(current);
                if (!role) {
                    descent.unanswered = unansweredCall();
                    break;
                }
                if (isControlRole(*role)) break;
            }
            auto children = client_.children(current);
            if (!children) {
                descent.unanswered = unansweredCall();
                if (depth == 0) descent.topAnswered = false;
                break;
            }
            std::optional<AtspiReference> holding;
            for (const AtspiReference& child : *children) {
                auto extents = client_.screenExtents(child, frame);
                if (extents && holds(*extents, x, y)) holding = child;
            }
            if (!holding) break;
            current = std::move(*holding);
        }
        return current;
    }

    AccessibilityQueue queue_;
    XDisplayLink display_;
    // The queue's own, like everything below.
    AtspiClient client_{kCallLimit};
    uint64_t connectionsSeen_ = 0;
    // The accessible window found for an X window at the last query. The same X
    // window, at the same place and size, of the same process, is the same
    // accessible window: the next query over it starts its descent there at once.
    // Any change of the X window, or a window that no longer answers, finds it afresh.
    struct LastTopLevel {
        xcb_window_t xWindow;
        Rect frame;
        uint32_t processID;
        Candidate found;
    };
    std::optional<LastTopLevel> lastTop_;
    std::optional<std::map<uint32_t, std::vector<std::string>>> applications_;  // bus names by process
    struct LastHit {
        int x;
        int y;
        xcb_window_t xWindow;
        AtspiReference element;
    };
    std::optional<LastHit> lastHit_;
    struct PopupWithoutMenu {
        xcb_window_t xWindow;
        Rect frame;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<PopupWithoutMenu> popupWithoutMenu_;
    struct LastDescription {
        AtspiReference object;
        AccessibilityValue answer;
    };
    std::optional<LastDescription> lastDescription_;
};

} // namespace

std::shared_ptr<AccessibilityService> atspiAccessibility() {
    // One service for the process, never destroyed: monitor threads may still use
    // it while the process exits. Its queue thread is ended at exit instead.
    static auto* service = [] {
        auto* created = new std::shared_ptr<AtspiAccessibilityService>(std::make_shared<AtspiAccessibilityService>());
        static AtspiAccessibilityService* atExit = created->get();
        std::atexit([] { atExit->endQueue(); });
        return created;
    }();
    return *service;
}

} // namespace platform::linux_backend
