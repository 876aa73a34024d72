/*
 * Scripted capture services for tests: screen streams, camera capture sessions with their data and
 * movie file outputs, and power activity tokens, each built by a factory that keeps what it made
 * so a test can find and steer it. Streams and data outputs hand samples to the shared
 * SampleDelivery, either queued on an output's queue with deliver or called at once on the
 * caller's thread with deliverHere. Scripted failures come from the shared FailureScript at the
 * matching FakeOperation: addStreamOutput, startCapture and makeDeviceInput throw before changing
 * anything, while stopCapture counts the stop and runs its hook before its check.
 * installFakeCapture puts the three factories into a Platform, and the typed accessors get them
 * back.
 */
#include "platform/fake/fake_capture.h"

#include "platform/platform.h"
#include "platform/queues.h"

#include <stdexcept>

namespace platform::fake {

// ---- Streams

FakeStream::FakeStream(ContentFilter filter, StreamConfiguration configuration, std::weak_ptr<StreamDelegate> delegate,
                       std::shared_ptr<FailureScript> failures, SampleDelivery& delivery)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      failures_(std::move(failures)),
      delivery_(delivery) {}

// Outputs are kept in the order they were added, and a scripted streamAddOutput failure throws
// before registration. Each output is held weakly, so a receiver that has been destroyed is
// skipped at delivery.
void FakeStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                 std::shared_ptr<Queue> queue) {
    failures_->throwIfScripted(FakeOperation::streamAddOutput);
    std::lock_guard guard(mutex_);
    outputs_.push_back({std::move(output), type, std::move(queue)});
}

void FakeStream::startCapture() {
    failures_->throwIfScripted(FakeOperation::streamStartCapture);
    // As on X: an empty source rectangle has nothing to capture.
    if (const auto& source = configuration_.sourceRect; source && (source->size.width < 1 || source->size.height < 1)) {
        // A width or height below one pixel, e.g. 0.5 by 100, throws kStreamErrorNoCaptureSource
        // before the start is counted.
        throw PlatformError(kStreamErrorDomain, kStreamErrorNoCaptureSource,
                            "The screen cannot be captured: the rectangle to capture is empty.");
    }
    ++starts_;
    capturing_ = true;
    // The hook is copied under the mutex and called outside it, so it may call deliverHere or
    // setOnStartCapture on this stream without deadlocking on the non-recursive mutex.
    std::function<void(FakeStream&)> hook;
    {
        std::lock_guard guard(mutex_);
        hook = onStartCapture_;
    }
    if (hook) hook(*this);
}

void FakeStream::setOnStartCapture(std::function<void(FakeStream&)> hook) {
    std::lock_guard guard(mutex_);
    onStartCapture_ = std::move(hook);
}

// Runs the matching outputs' handlers synchronously on the caller's thread, after reporting the
// sample to delivery_. The outputs are copied under the lock, so a handler may add outputs.
void FakeStream::deliverHere(StreamOutputType type, const SampleBufferRef& sample) {
    delivery_.delivering(sample);
    std::vector<Output> matching;
    {
        std::lock_guard guard(mutex_);
        for (const auto& output : outputs_) {
            if (output.type == type) matching.push_back(output);
        }
    }
    for (const auto& output : matching) {
        if (auto receiver = output.output.lock()) receiver->streamDidOutputSampleBuffer(*this, sample, type);
    }
}

// The stop is counted and the stop hook run before the scripted streamStopCapture failure is
// checked, so a failing stop is still counted and leaves capturing_ set.
void FakeStream::stopCapture() {
    ++stops_;
    std::function<void()> hook;
    {
        std::lock_guard guard(mutex_);
        hook = stopHook_;
    }
    if (hook) hook();
    failures_->throwIfScripted(FakeOperation::streamStopCapture);
    capturing_ = false;
}

void FakeStream::setStopHook(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    stopHook_ = std::move(hook);
}

std::vector<StreamOutputType> FakeStream::outputTypes() const {
    std::lock_guard guard(mutex_);
    std::vector<StreamOutputType> types;
    for (const auto& output : outputs_) types.push_back(output.type);
    return types;
}

// Returns the queue of the first output registered for the type, or null when there is none.
std::shared_ptr<Queue> FakeStream::queueFor(StreamOutputType type) const {
    std::lock_guard guard(mutex_);
    for (const auto& output : outputs_) {
        if (output.type == type) return output.queue;
    }
    return nullptr;
}

void FakeStream::deliver(StreamOutputType type, SampleBufferRef sample) {
    // A null queue makes each output use the queue it was registered with.
    deliverOn(nullptr, type, std::move(sample));
}

void FakeStream::deliverOn(const std::shared_ptr<Queue>& queue, StreamOutputType type, SampleBufferRef sample) {
    std::vector<Output> matching;
    {
        std::lock_guard guard(mutex_);
        for (const auto& output : outputs_) {
            if (output.type == type) matching.push_back(output);
        }
    }
    for (const auto& output : matching) {
        // The handler holds the stream weakly, so a sample still queued when the stream is
        // destroyed is dropped instead of reaching the receiver. There is one push per matching
        // output, so two outputs of the same type each get the sample.
        std::weak_ptr<FakeStream> self = weak_from_this();
        delivery_.push(queue ? queue : output.queue, sample, [self, output, type](const SampleBufferRef& s) {
            auto stream = self.lock();
            auto receiver = output.output.lock();
            if (stream && receiver) receiver->streamDidOutputSampleBuffer(*stream, s, type);
        });
    }
}

// Simulates the system stopping the stream: no stop is counted and no scripted failure is checked,
// and the delegate is called only if it is still alive.
void FakeStream::stopWithError(const PlatformError& error) {
    capturing_ = false;
    if (auto delegate = delegate_.lock()) delegate->streamDidStopWithError(*this, error);
}

FakeStreams::FakeStreams(std::shared_ptr<FailureScript> failures, SampleDelivery& delivery)
    : failures_(std::move(failures)), delivery_(delivery) {}

std::shared_ptr<Stream> FakeStreams::makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                std::weak_ptr<StreamDelegate> delegate) {
    // A factory-wide start hook is copied into each stream made after it was set; setting it later
    // does not reach streams that already exist.
    auto stream = std::make_shared<FakeStream>(filter, configuration, std::move(delegate), failures_, delivery_);
    std::lock_guard guard(mutex_);
    if (onStartCapture_) stream->setOnStartCapture(onStartCapture_);
    streams_.push_back(stream);
    return stream;
}

void FakeStreams::setOnStartCapture(std::function<void(FakeStream&)> hook) {
    std::lock_guard guard(mutex_);
    onStartCapture_ = std::move(hook);
}

std::vector<std::shared_ptr<FakeStream>> FakeStreams::streams() const {
    std::lock_guard guard(mutex_);
    return streams_;
}

std::shared_ptr<FakeStream> FakeStreams::last() const {
    std::lock_guard guard(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

// ---- Capture sessions

void FakeCaptureOutput::setSampleBufferDelegate(std::weak_ptr<CaptureSampleDelegate> delegate,
                                                std::shared_ptr<Queue> queue) {
    std::lock_guard guard(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<Queue> FakeCaptureOutput::queue() const {
    std::lock_guard guard(mutex_);
    return queue_;
}

// Queues the sample on the queue given to setSampleBufferDelegate and throws logic_error when
// there is none. The delegate is captured weakly.
void FakeCaptureOutput::deliver(SampleBufferRef sample) {
    std::weak_ptr<CaptureSampleDelegate> delegate;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard guard(mutex_);
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue) throw std::logic_error("the output has no delegate queue");
    delivery_.push(queue, std::move(sample), [this, delegate](const SampleBufferRef& s) {
        if (auto receiver = delegate.lock()) receiver->captureOutputDidOutput(*this, s);
    });
}

// Calls the delegate at once on the caller's thread without going through the queue.
void FakeCaptureOutput::deliverHere(const SampleBufferRef& sample) {
    delivery_.delivering(sample);
    std::weak_ptr<CaptureSampleDelegate> delegate;
    {
        std::lock_guard guard(mutex_);
        delegate = delegate_;
    }
    if (auto receiver = delegate.lock()) receiver->captureOutputDidOutput(*this, sample);
}

// Records the request and marks the output as recording. The delegate learns of the start only
// when the test calls reportStart.
void FakeMovieFileOutput::startRecording(const std::string& outputPath,
                                         std::shared_ptr<FileOutputRecordingDelegate> delegate) {
    std::lock_guard guard(mutex_);
    outputPath_ = outputPath;
    delegate_ = std::move(delegate);
    askedToRecord_ = true;
    recording_ = true;
}

void FakeMovieFileOutput::stopRecording() {
    // Only counts the stop and clears the flag; the finish callback comes from reportFinish.
    ++stops_;
    recording_ = false;
}

std::string FakeMovieFileOutput::outputPath() const {
    std::lock_guard guard(mutex_);
    return outputPath_;
}

bool FakeMovieFileOutput::wasAskedToRecord() const {
    std::lock_guard guard(mutex_);
    return askedToRecord_;
}

// Returns false if startRecording never ran. Otherwise it posts the start callback to the global
// queue, so the delegate hears of it asynchronously.
bool FakeMovieFileOutput::reportStart() {
    std::shared_ptr<FileOutputRecordingDelegate> delegate;
    std::string path;
    {
        std::lock_guard guard(mutex_);
        if (!askedToRecord_) return false;
        delegate = delegate_;
        path = outputPath_;
    }
    globalQueue()->async([self = shared_from_this(), delegate, path] {
        if (delegate) delegate->fileOutputDidStartRecording(*self, path);
    });
    return true;
}

// The delegate is taken out of the output, so a second reportFinish still posts a callback, but
// with a null delegate it does nothing.
bool FakeMovieFileOutput::reportFinish(std::optional<PlatformError> error) {
    std::shared_ptr<FileOutputRecordingDelegate> delegate;
    std::string path;
    {
        std::lock_guard guard(mutex_);
        if (!askedToRecord_) return false;
        delegate = std::move(delegate_);
        delegate_.reset();
        path = outputPath_;
    }
    recording_ = false;
    globalQueue()->async([self = shared_from_this(), delegate, path, error = std::move(error)] {
        if (delegate) delegate->fileOutputDidFinishRecording(*self, path, error);
    });
    return true;
}

// Each can-check draws from the shared script, while addInput and addOutput never consult it.
bool FakeCaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>&) {
    return !failures_->next(FakeOperation::captureSessionAddInput);
}

void FakeCaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    std::lock_guard guard(mutex_);
    inputs_.push_back(std::move(input));
}

bool FakeCaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>&) {
    return !failures_->next(FakeOperation::captureSessionAddOutput);
}

void FakeCaptureSession::addOutput(std::shared_ptr<CaptureOutput> output) {
    // Movie file outputs are kept apart from data outputs, and any other output type throws
    // logic_error.
    if (auto movie = std::dynamic_pointer_cast<FakeMovieFileOutput>(output)) {
        std::lock_guard guard(mutex_);
        movieFileOutputs_.push_back(std::move(movie));
        return;
    }
    auto fake = std::dynamic_pointer_cast<FakeCaptureOutput>(output);
    if (!fake) throw std::logic_error("not an output of the fake backend");
    std::lock_guard guard(mutex_);
    outputs_.push_back(std::move(fake));
}

// Every preset is accepted.
bool FakeCaptureSession::canSetSessionPreset(const std::string&) { return true; }

void FakeCaptureSession::setSessionPreset(const std::string& preset) {
    std::lock_guard guard(mutex_);
    preset_ = preset;
}

void FakeCaptureSession::beginConfiguration() {
    std::lock_guard guard(mutex_);
    ++openConfigurations_;
}

// The begin and commit calls keep a nesting count that a test reads through openConfigurations; a
// balanced pair returns it to zero.
void FakeCaptureSession::commitConfiguration() {
    std::lock_guard guard(mutex_);
    --openConfigurations_;
}

// Every call is counted, even on a running session. A scripted failure wins; otherwise a session
// with no input fails with kCaptureErrorUnknown. The error is kept for startError and is cleared
// by a later successful start.
void FakeCaptureSession::startRunning() {
    ++starts_;
    if (running_) return;
    auto failure = failures_->next(FakeOperation::captureSessionStartRunning);
    std::lock_guard guard(mutex_);
    if (!failure && inputs_.empty()) {
        failure = PlatformError(kCaptureErrorDomain, kCaptureErrorUnknown, "The capture session has no device to capture.");
    }
    startError_ = failure;
    running_ = !failure;
}

void FakeCaptureSession::stopRunning() { running_ = false; }

std::optional<PlatformError> FakeCaptureSession::startError() const {
    std::lock_guard guard(mutex_);
    return startError_;
}

void FakeCaptureSession::setRuntimeErrorHandler(RuntimeErrorHandler handler) {
    std::lock_guard guard(mutex_);
    runtimeErrorHandler_ = std::move(handler);
}

// Does nothing unless the session is running, and the exchange stops it so that a second loss is
// ignored. The handler runs outside the lock.
void FakeCaptureSession::loseDevice(const PlatformError& error) {
    RuntimeErrorHandler handler;
    {
        std::lock_guard guard(mutex_);
        if (!running_.exchange(false)) return;
        handler = runtimeErrorHandler_;
    }
    if (handler) handler(error);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> FakeCaptureSession::inputs() const {
    std::lock_guard guard(mutex_);
    return inputs_;
}

std::vector<std::shared_ptr<FakeCaptureOutput>> FakeCaptureSession::outputs() const {
    std::lock_guard guard(mutex_);
    return outputs_;
}

std::vector<std::shared_ptr<FakeMovieFileOutput>> FakeCaptureSession::movieFileOutputs() const {
    std::lock_guard guard(mutex_);
    return movieFileOutputs_;
}

std::string FakeCaptureSession::sessionPreset() const {
    std::lock_guard guard(mutex_);
    return preset_;
}

int FakeCaptureSession::openConfigurations() const {
    std::lock_guard guard(mutex_);
    return openConfigurations_;
}

FakeCaptureSessions::FakeCaptureSessions(std::shared_ptr<FailureScript> failures, SampleDelivery& delivery)
    : failures_(std::move(failures)), delivery_(delivery) {}

std::shared_ptr<CaptureSession> FakeCaptureSessions::makeSession() {
    auto session = std::make_shared<FakeCaptureSession>(failures_);
    std::lock_guard guard(mutex_);
    sessions_.push_back(session);
    return session;
}

std::shared_ptr<CaptureDeviceInput> FakeCaptureSessions::makeDeviceInput(const CaptureDevice& device) {
    failures_->throwIfScripted(FakeOperation::captureSessionsMakeDeviceInput);
    return std::make_shared<FakeDeviceInput>(device);
}

std::shared_ptr<CaptureOutput> FakeCaptureSessions::makeAudioDataOutput() {
    return std::make_shared<FakeCaptureOutput>(CaptureOutput::Kind::audioData, delivery_);
}

std::shared_ptr<CaptureOutput> FakeCaptureSessions::makeVideoDataOutput() {
    return std::make_shared<FakeCaptureOutput>(CaptureOutput::Kind::videoData, delivery_);
}

std::shared_ptr<MovieFileOutput> FakeCaptureSessions::makeMovieFileOutput() {
    auto output = std::make_shared<FakeMovieFileOutput>();
    std::lock_guard guard(mutex_);
    movieFileOutputs_.push_back(output);
    return output;
}

std::vector<std::shared_ptr<FakeMovieFileOutput>> FakeCaptureSessions::movieFileOutputs() const {
    std::lock_guard guard(mutex_);
    return movieFileOutputs_;
}

std::shared_ptr<FakeMovieFileOutput> FakeCaptureSessions::lastMovieFileOutput() const {
    std::lock_guard guard(mutex_);
    return movieFileOutputs_.empty() ? nullptr : movieFileOutputs_.back();
}

std::vector<std::shared_ptr<FakeCaptureSession>> FakeCaptureSessions::sessions() const {
    std::lock_guard guard(mutex_);
    return sessions_;
}

// Returns the oldest session holding an input for the device with this uniqueID. sessions() and
// inputs() each copy their list under their own lock.
std::shared_ptr<FakeCaptureSession> FakeCaptureSessions::sessionFor(const std::string& uniqueID) const {
    for (auto& session : sessions()) {
        for (auto& input : session->inputs()) {
            if (input->device().uniqueID == uniqueID) return session;
        }
    }
    return nullptr;
}

// ---- Power management

namespace {

// Each token adds one to the shared count while it lives and subtracts one when destroyed, so the
// count equals the activities not yet ended.
class FakeToken final : public ActivityToken {
public:
    explicit FakeToken(std::shared_ptr<std::atomic<int>> active) : active_(std::move(active)) { ++*active_; }
    ~FakeToken() override { --*active_; }

private:
    std::shared_ptr<std::atomic<int>> active_;
};

} // namespace

std::shared_ptr<ActivityToken> FakePowerManagement::beginActivity(uint64_t options, const std::string& reason) {
    // begun_ only grows, while the tokens' shared counter tracks which activities are still held.
    ++begun_;
    lastOptions_ = options;
    {
        std::lock_guard guard(mutex_);
        lastReason_ = reason;
    }
    return std::make_shared<FakeToken>(active_);
}

std::string FakePowerManagement::lastReason() const {
    std::lock_guard guard(mutex_);
    return lastReason_;
}

// ---- Installation

void installFakeCapture(Platform& platform, std::shared_ptr<FailureScript> failures, SampleDelivery& delivery) {
    // The stream and session factories get the same failure script and sample delivery, so
    // scripted failures and samples are shared between them.
    platform.streams = std::make_shared<FakeStreams>(failures, delivery);
    platform.captureSessions = std::make_shared<FakeCaptureSessions>(failures, delivery);
    platform.powerManagement = std::make_shared<FakePowerManagement>();
}

// These accessors use a reference dynamic_cast, so they throw std::bad_cast when the platform
// holds services other than these fakes.
FakeStreams& fakeStreams(Platform& platform) { return dynamic_cast<FakeStreams&>(*platform.streams); }

FakeCaptureSessions& fakeCaptureSessions(Platform& platform) {
    return dynamic_cast<FakeCaptureSessions&>(*platform.captureSessions);
}

FakePowerManagement& fakePower(Platform& platform) {
    return dynamic_cast<FakePowerManagement&>(*platform.powerManagement);
}

} // namespace platform::fake
