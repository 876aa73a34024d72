/*
 * Fakes preview windows for tests. Each window made through FakePreviewWindows writes its state
 * into a FakePreviewWindowRecord that the service also keeps, so a test can read a window's
 * session, frame, visibility and release after the code under test has let it go. Window and
 * record share the record's mutex. Each window call first bumps a shared counter when made off the
 * main thread, so a test can check that windows are driven from the main queue only.
 */
#include "platform/fake/fake_preview_window.h"

#include "platform/queues.h"

#include <cmath>

namespace platform::fake {

std::shared_ptr<CaptureSession> FakePreviewWindowRecord::session() const {
    std::lock_guard guard(mutex_);
    return session_;
}

// Width and height round half up: 100.5 gives 101, and 100.4 gives 100.
Rect FakePreviewWindowRecord::frame() const {
    std::lock_guard guard(mutex_);
    // Whole pixels, as on X: a half pixel rounds up.
    return {origin_, {std::floor(style_.size.width + 0.5), std::floor(style_.size.height + 0.5)}};
}

bool FakePreviewWindowRecord::onScreen() const {
    std::lock_guard guard(mutex_);
    return onScreen_;
}

bool FakePreviewWindowRecord::released() const {
    std::lock_guard guard(mutex_);
    return released_;
}

void FakePreviewWindowRecord::dragTo(Point origin) {
    std::lock_guard guard(mutex_);
    // std::round takes halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11, unlike the
    // half-up rounding of the size.
    origin_ = {std::round(origin.x), std::round(origin.y)};
}

class FakePreviewWindow final : public PreviewWindow {
public:
    FakePreviewWindow(std::shared_ptr<FakePreviewWindowRecord> record, std::shared_ptr<std::atomic<int>> offMainQueue)
        : record_(std::move(record)), offMainQueue_(std::move(offMainQueue)) {}

    // The record outlives the window through the service's list, so the test still sees it
    // detached, hidden and released.
    ~FakePreviewWindow() override {
        check();
        std::lock_guard guard(record_->mutex_);
        record_->session_.reset();
        record_->onScreen_ = false;
        record_->released_ = true;
    }

    void attachSession(std::shared_ptr<CaptureSession> session) override {
        check();
        std::lock_guard guard(record_->mutex_);
        record_->session_ = std::move(session);
    }

    std::shared_ptr<CaptureSession> attachedSession() const override {
        check();
        // Reads through the record's own locked getter rather than locking here.
        return record_->session();
    }

    void setFrameOrigin(Point origin) override {
        check();
        record_->dragTo(origin);
    }

    Rect frame() const override {
        check();
        return record_->frame();
    }

    void orderFront() override {
        check();
        std::lock_guard guard(record_->mutex_);
        record_->onScreen_ = true;
    }

    void orderOut() override {
        check();
        std::lock_guard guard(record_->mutex_);
        record_->onScreen_ = false;
    }

private:
    void check() const {
        if (!isMainThread()) ++*offMainQueue_;
    }

    std::shared_ptr<FakePreviewWindowRecord> record_;
    std::shared_ptr<std::atomic<int>> offMainQueue_;
};

std::unique_ptr<PreviewWindow> FakePreviewWindows::makeWindow(const PreviewWindowStyle& style) {
    if (!isMainThread()) ++*offMainQueue_;
    // A scripted failure throws before any record is made, so a failed make leaves the window list
    // unchanged.
    failures_->throwIfScripted(FakeOperation::previewWindowsMakeWindow);
    auto record = std::make_shared<FakePreviewWindowRecord>(style);
    {
        std::lock_guard guard(mutex_);
        windows_.push_back(record);
    }
    return std::make_unique<FakePreviewWindow>(record, offMainQueue_);
}

std::vector<std::shared_ptr<FakePreviewWindowRecord>> FakePreviewWindows::windows() const {
    std::lock_guard guard(mutex_);
    return windows_;
}

std::shared_ptr<FakePreviewWindowRecord> FakePreviewWindows::last() const {
    std::lock_guard guard(mutex_);
    // nullptr when no window has been made yet.
    return windows_.empty() ? nullptr : windows_.back();
}

FakePreviewWindows& fakePreviewWindows(Platform& platform) {
    // dynamic_cast on a reference throws std::bad_cast when the platform's preview windows are not
    // this fake.
    return dynamic_cast<FakePreviewWindows&>(*platform.previewWindows);
}

} // namespace platform::fake
