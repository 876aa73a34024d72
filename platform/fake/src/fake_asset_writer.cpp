/*
 * Scripted asset writers for tests: a factory hands out writers by output path, each with its own
 * per-path script of failures plus the shared FailureScript, and a journal shared by all writers
 * records which files exist and the order in which writers finished. A writer moves from unknown
 * to writing through startWriting, then to completed or failed. Inputs can be added only while it
 * is unknown, and samples are taken only while writing and after startSession. An input checks its
 * own state under its mutex and the writer's status, scripts and time rules under the writer's
 * mutex, taking the two locks one after the other rather than nested. When finishWriting runs or
 * the caller's last reference goes, a writer whose inputs hold no appended sample drops its file
 * from the journal.
 */
#include "platform/fake/fake_asset_writer.h"

#include <cerrno>
#include <stdexcept>

namespace platform::fake {

// ---- script

FakeAssetWriterScript& FakeAssetWriterScript::fail(FakeOperation operation, std::optional<PlatformError> error) {
    // Only the five writer operations may be scripted here; any other FakeOperation throws
    // invalid_argument before the map is touched.
    switch (operation) {
    case FakeOperation::assetWritersMakeWriter:
    case FakeOperation::assetWriterAddInput:
    case FakeOperation::assetWriterStartWriting:
    case FakeOperation::assetWriterInputAppend:
    case FakeOperation::assetWriterFinishWriting: break;
    default:
        throw std::invalid_argument(std::string(fakeOperationName(operation)) + " is not an operation of a writer");
    }
    // A later call for the same operation replaces the earlier entry. A nullopt error still marks
    // the operation as failing, and failure() then builds a default error.
    failures_.insert_or_assign(operation, std::move(error));
    return *this;
}

// Returns nothing for an unscripted operation and the scripted error when one was given. Otherwise
// it returns a generated AssetWriterErrorDomain error with code -1 whose message names the path,
// with its own wording for startWriting.
std::optional<PlatformError> FakeAssetWriterScript::failure(FakeOperation operation, const std::string& path) const {
    const auto found = failures_.find(operation);
    if (found == failures_.end()) return std::nullopt;
    if (found->second) return found->second;
    if (operation == FakeOperation::assetWriterStartWriting)
        return PlatformError("AssetWriterErrorDomain", -1, "Scripted start failure for " + path);
    return PlatformError("AssetWriterErrorDomain", -1,
                         "Scripted failure of " + std::string(fakeOperationName(operation)) + " for " + path);
}

// ---- input

void FakeAssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
    std::lock_guard lock(mutex_);
    realTime_ = realTime;
}

bool FakeAssetWriterInput::expectsMediaDataInRealTime() const {
    std::lock_guard lock(mutex_);
    return realTime_;
}

std::shared_ptr<FakeAssetWriter> FakeAssetWriterInput::writer() const {
    std::lock_guard lock(mutex_);
    return writer_.lock();
}

// Answers false once the input is finished or its writer is gone. An explicit setReady value
// overrides the script's inputsReady default, but in both cases the writer must be writing with a
// session started; e.g. setReady(true) before startSession still answers false.
bool FakeAssetWriterInput::isReadyForMoreMediaData() const {
    const auto writer = this->writer();
    std::optional<bool> ready;
    {
        std::lock_guard lock(mutex_);
        if (!writer || finished_) return false;
        ready = ready_;
    }
    std::lock_guard lock(writer->mutex_);
    if (ready) return *ready && writer->acceptsSamples();
    return writer->acceptsSamples() && writer->script_.inputsReady;
}

// The onAppend hook is copied under the lock and run without it, so a hook may call back into this
// input. appending_ counts calls in flight, and a call that starts while another is inside is
// tallied in overlapping_. The Leave guard decrements the count on every return path.
bool FakeAssetWriterInput::append(const SampleBufferRef& sample) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = onAppend_;
    }
    const bool overlapping = appending_.fetch_add(1) > 0;
    struct Leave {
        std::atomic<int>& appending;
        ~Leave() { --appending; }
    } leave{appending_};
    if (overlapping) {
        std::lock_guard lock(mutex_);
        ++overlapping_;
    }
    if (hook) hook();
    bool accepted = false;
    bool inTime = true;
    if (const auto writer = this->writer()) {
        std::optional<MediaTime> previous;
        {
            std::lock_guard lock(mutex_);
            if (mediaType_ == MediaType::video && !appended_.empty()) previous = appended_.back().presentationTime;
        }
        std::lock_guard lock(writer->mutex_);
        // Either a shared scripted failure or the per-path script refuses the sample, and a null
        // sample is refused as well.
        const bool refused = writer->failures_->next(FakeOperation::assetWriterInputAppend).has_value() ||
                             writer->script_.fails(FakeOperation::assetWriterInputAppend);
        accepted = writer->acceptsSamples() && !refused && sample;
        // Time rules are checked only for a sample that would otherwise be accepted. previous is
        // the last appended video time, so video times must strictly increase.
        inTime = !accepted || writer->takesAtTime(mediaType_, sample->presentationTimeStamp(), previous);
        accepted = accepted && inTime;
    }
    // Like a real-time input, a fake that is not ready refuses the sample.
    accepted = accepted && isReadyForMoreMediaData();
    // A markAsFinished that arrives after the checks above still refuses the sample here, and
    // every refusal is counted in refused_.
    std::lock_guard lock(mutex_);
    accepted = accepted && !finished_;
    if (!accepted) {
        ++refused_;
        return false;
    }
    // The stored time and duration are what failWriting and hasSamples read later.
    appended_.push_back({sample, sample->presentationTimeStamp(), sample->duration()});
    return true;
}

void FakeAssetWriterInput::markAsFinished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

std::vector<AppendedSample> FakeAssetWriterInput::appended() const {
    std::lock_guard lock(mutex_);
    return appended_;
}

size_t FakeAssetWriterInput::refusedAppends() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

bool FakeAssetWriterInput::isMarkedAsFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void FakeAssetWriterInput::setOnAppend(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onAppend_ = std::move(hook);
}

size_t FakeAssetWriterInput::overlappingAppends() const {
    std::lock_guard lock(mutex_);
    return overlapping_;
}

void FakeAssetWriterInput::setReady(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
}

// ---- writer

bool FakeAssetWriter::acceptsSamples() const {
    // Both are needed: startWriting must have succeeded and startSession must have set a start
    // time.
    return status_ == AssetWriterStatus::writing && sessionStart_.has_value();
}

bool FakeAssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    // The shared add-input failure is drawn before admits runs, so it is drawn even for an input
    // that admits would refuse.
    const bool refused = failures_->next(FakeOperation::assetWriterAddInput).has_value();
    return admits(std::dynamic_pointer_cast<FakeAssetWriterInput>(input)) && !refused;
}

// Refuses a null or non-fake input, an input already bound to a writer, an AAC input whose encoder
// bit rate is below kMinimumAacBitRate, and any input once the writer has left the unknown status
// or when the per-path script fails addInput.
bool FakeAssetWriter::admits(const std::shared_ptr<FakeAssetWriterInput>& fake) const {
    if (!fake) return false;
    {
        std::lock_guard inputLock(fake->mutex_);
        if (!fake->writer_.expired()) return false;
    }
    // Like the Linux writer, an AAC input with a bit rate the encoder cannot use is refused.
    if (const auto* audio = std::get_if<AudioSettings>(&fake->outputSettings())) {
        if (audio->formatID == audio_format::mpeg4AAC && audio->encoderBitRate &&
            *audio->encoderBitRate < kMinimumAacBitRate) {
            return false;
        }
    }
    std::lock_guard lock(mutex_);
    return !script_.fails(FakeOperation::assetWriterAddInput) && status_ == AssetWriterStatus::unknown;
}

void FakeAssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    auto fake = std::dynamic_pointer_cast<FakeAssetWriterInput>(input);
    // Unlike canAddInput, this does not draw from the shared script, and a refused input throws
    // logic_error instead of being skipped.
    if (!admits(fake)) throw std::logic_error("The writer of " + path_ + " cannot add this input");
    {
        std::lock_guard inputLock(fake->mutex_);
        // The weak binding lets a second writer see the input as taken, and lets the input answer
        // not ready once this writer is destroyed.
        fake->writer_ = weak_from_this();
    }
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(fake));
}

std::vector<std::shared_ptr<AssetWriterInput>> FakeAssetWriter::inputs() const {
    std::lock_guard lock(mutex_);
    return {inputs_.begin(), inputs_.end()};
}

std::vector<std::shared_ptr<FakeAssetWriterInput>> FakeAssetWriter::fakeInputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

void FakeAssetWriter::prepareVideoInput(const VideoSettings& settings, FourCharCode sourcePixelFormat) {
    std::lock_guard lock(mutex_);
    // The hint is recorded only before startWriting and only once, so the first call wins. It
    // notes how many inputs existed at that moment.
    if (status_ != AssetWriterStatus::unknown || videoInputHint_) return;
    videoInputHint_ = VideoInputHint{settings, sourcePixelFormat, inputs_.size()};
}

std::optional<VideoInputHint> FakeAssetWriter::videoInputHint() const {
    std::lock_guard lock(mutex_);
    return videoInputHint_;
}

bool FakeAssetWriter::startWriting() {
    std::lock_guard lock(mutex_);
    ++startWritingCalls_;
    // A repeated call is counted but returns false without changing the status.
    if (status_ != AssetWriterStatus::unknown) return false;
    // The per-path failure takes precedence: a shared failure is still drawn, but it is used only
    // when the path has none.
    auto failure = script_.failure(FakeOperation::assetWriterStartWriting, path_);
    if (auto shared = failures_->next(FakeOperation::assetWriterStartWriting); shared && !failure) failure = shared;
    if (failure) {
        status_ = AssetWriterStatus::failed;
        error_ = std::move(failure);
        return false;
    }
    status_ = AssetWriterStatus::writing;
    return true;
}

void FakeAssetWriter::startSession(MediaTime sourceTime) {
    std::lock_guard lock(mutex_);
    // Only the first startSession after a successful startWriting sets the start; later calls are
    // ignored.
    if (status_ == AssetWriterStatus::writing && !sessionStart_) sessionStart_ = sourceTime;
}

AssetWriterStatus FakeAssetWriter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<PlatformError> FakeAssetWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Only a writing writer changes status. Finishing an unknown or failed writer still marks the
// inputs finished, appends the path to the finish order and may remove the file.
void FakeAssetWriter::finishWriting() {
    std::vector<std::shared_ptr<FakeAssetWriterInput>> inputs;
    {
        std::lock_guard lock(mutex_);
        ++finishWritingCalls_;
        if (status_ == AssetWriterStatus::writing) {
            auto failure = script_.failure(FakeOperation::assetWriterFinishWriting, path_);
            if (auto shared = failures_->next(FakeOperation::assetWriterFinishWriting); shared && !failure)
                failure = shared;
            status_ = failure ? AssetWriterStatus::failed : AssetWriterStatus::completed;
            if (failure) error_ = std::move(failure);
        }
        // Inputs are copied under the lock and marked after it is released, because each
        // markAsFinished takes the input's own mutex.
        inputs = inputs_;
    }
    for (const auto& input : inputs) input->markAsFinished();
    {
        std::lock_guard lock(journal_->mutex);
        journal_->paths.push_back(path_);
    }
    removeFileIfEmpty();
}

bool FakeAssetWriter::hasSamples() const {
    for (const auto& input : fakeInputs()) {
        if (!input->appended().empty()) return true;
    }
    return false;
}

// A writer with no appended sample on any input drops its path from the journal, so fileExists
// turns false and makeWriter can claim the path again.
void FakeAssetWriter::removeFileIfEmpty() {
    if (hasSamples()) return;
    std::lock_guard lock(journal_->mutex);
    journal_->files.erase(path_);
}

std::optional<MediaTime> FakeAssetWriter::sessionStartTime() const {
    std::lock_guard lock(mutex_);
    return sessionStart_;
}

int FakeAssetWriter::startWritingCalls() const {
    std::lock_guard lock(mutex_);
    return startWritingCalls_;
}

int FakeAssetWriter::finishWritingCalls() const {
    std::lock_guard lock(mutex_);
    return finishWritingCalls_;
}

// The failure time is the latest end among the appended samples, where end is presentation time
// plus duration if the duration is numeric; e.g. samples at 1s and 2s lasting 0.5s each give 2.5s.
// With no samples it falls back to the session start, and a writer that is not writing ignores the
// call.
void FakeAssetWriter::failWriting(PlatformError error) {
    std::optional<MediaTime> end;
    for (const auto& input : fakeInputs()) {
        for (const auto& appended : input->appended()) {
            const MediaTime sampleEnd = appended.duration.isNumeric() ? appended.presentationTime + appended.duration
                                                                      : appended.presentationTime;
            if (!end || sampleEnd > *end) end = sampleEnd;
        }
    }
    std::lock_guard lock(mutex_);
    if (status_ != AssetWriterStatus::writing) return;
    status_ = AssetWriterStatus::failed;
    error_ = std::move(error);
    failedAt_ = end ? end : sessionStart_;
}

std::optional<MediaTime> FakeAssetWriter::failedAt() const {
    std::lock_guard lock(mutex_);
    // Reports a time only while failed. A failure from startWriting or finishWriting leaves
    // failedAt_ unset, so only failWriting produces a time.
    if (status_ != AssetWriterStatus::failed) return std::nullopt;
    return failedAt_;
}

// ---- factory

std::shared_ptr<AssetWriter> FakeAssetWriters::makeWriter(const std::string& path, FileType fileType) {
    std::lock_guard lock(mutex_);
    const auto scripted = scripts_.find(path);
    const FakeAssetWriterScript script = scripted != scripts_.end() ? scripted->second : FakeAssetWriterScript{};
    // The shared script throws first, then the per-path script. Neither leaves a file behind,
    // because the path is claimed in the journal only after both checks pass.
    failures_->throwIfScripted(FakeOperation::assetWritersMakeWriter);
    if (auto failure = script.failure(FakeOperation::assetWritersMakeWriter, path)) throw *failure;
    {
        // As the Linux writer, which creates its file exclusively: an existing file is never replaced.
        std::lock_guard files(journal_->mutex);
        // Claiming fails with EEXIST while an earlier writer's file is still in the journal.
        if (!journal_->files.insert(path).second)
            throw PlatformError("AssetWriterErrorDomain", EEXIST, "Cannot create the file at " + path + ": File exists");
    }
    auto writer = std::make_shared<FakeAssetWriter>(path, fileType, script, failures_, journal_);
    writers_.push_back(writer);
    // The caller's reference: when its last copy goes, the writer is released.
    struct Lease {
        std::shared_ptr<FakeAssetWriter> writer;
        ~Lease() { writer->removeFileIfEmpty(); }
    };
    std::shared_ptr<Lease> lease(new Lease{writer});
    return std::shared_ptr<AssetWriter>(lease, writer.get());
}

std::shared_ptr<AssetWriterInput> FakeAssetWriters::makeInput(MediaType mediaType, OutputSettings settings) {
    // The settings variant must match the media type: AudioSettings for audio and VideoSettings
    // for video.
    const bool fits = (mediaType == MediaType::audio && std::holds_alternative<AudioSettings>(settings)) ||
                      (mediaType == MediaType::video && std::holds_alternative<VideoSettings>(settings));
    if (!fits) throw std::invalid_argument("The output settings do not fit the media type");
    return std::make_shared<FakeAssetWriterInput>(mediaType, std::move(settings));
}

std::optional<OutputSettingsAssistant> FakeAssetWriters::outputSettingsAssistant(OutputSettingsPreset preset) {
    {
        std::lock_guard lock(mutex_);
        // With the assistant switched off the call returns nullopt, so tests can cover a missing
        // assistant.
        if (!assistantAvailable_) return std::nullopt;
    }
    return OutputSettingsAssistant::make(preset);
}

void FakeAssetWriters::setScript(const std::string& path, FakeAssetWriterScript script) {
    std::lock_guard lock(mutex_);
    scripts_.insert_or_assign(path, std::move(script));
}

void FakeAssetWriters::setAssistantAvailable(bool available) {
    std::lock_guard lock(mutex_);
    assistantAvailable_ = available;
}

std::vector<std::shared_ptr<FakeAssetWriter>> FakeAssetWriters::writers() const {
    std::lock_guard lock(mutex_);
    return writers_;
}

std::shared_ptr<FakeAssetWriter> FakeAssetWriters::writer(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Searches newest first, so when a path has been reused the latest writer for it is returned.
    for (auto it = writers_.rbegin(); it != writers_.rend(); ++it)
        if ((*it)->outputPath() == path) return *it;
    return nullptr;
}

std::vector<std::string> FakeAssetWriters::finishOrder() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->paths;
}

bool FakeAssetWriters::fileExists(const std::string& path) const {
    std::lock_guard lock(journal_->mutex);
    return journal_->files.count(path) > 0;
}

// Dropping the path lets a later makeWriter for it succeed.
void FakeAssetWriters::removeFile(const std::string& path) {
    std::lock_guard lock(journal_->mutex);
    journal_->files.erase(path);
}

// ---- times: what the Linux writer refuses for the time a sample is presented at

void FakeAssetWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(mutex_);
    // As the Linux writer, also after a failure while writing.
    const bool started = status_ == AssetWriterStatus::writing || (status_ == AssetWriterStatus::failed && failedAt_);
    if (started && sessionStart_ && !sessionEnd_ && sourceTime.isNumeric()) sessionEnd_ = sourceTime;
}

std::optional<MediaTime> FakeAssetWriter::sessionEndTime() const {
    std::lock_guard lock(mutex_);
    return sessionEnd_;
}

// For every media type, a non-numeric time or a time at or past the session end is refused. Video
// is also refused before the session start or when it is not strictly after the previous appended
// time; e.g. with previous at 2s, a sample at 2s is refused and one at 2.1s is taken.
bool FakeAssetWriter::takesAtTime(MediaType mediaType, const MediaTime& time,
                                  const std::optional<MediaTime>& previous) const {
    if (!time.isNumeric()) return false;
    if (sessionEnd_ && compare(time, *sessionEnd_) >= 0) return false;
    if (mediaType != MediaType::video) return true;  // audio before the session start is trimmed, not refused
    if (sessionStart_ && compare(time, *sessionStart_) < 0) return false;
    return !previous || compare(time, *previous) > 0;
}

} // namespace platform::fake
