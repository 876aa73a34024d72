/*
 * Decides when a recording segment starts and what each pipeline's samples are measured against.
 * Every sample goes through applySyncOffset, which records its pipeline's first timestamp and
 * returns null until the segment resolves. It resolves once every expected pipeline has delivered,
 * or when only audio is missing and kLateAudioWait has passed since allowLateAudio. Resolution
 * takes the latest first timestamp as reference, sets offsets against it, stamps the capture-clock
 * and wall-clock starts and reports the wall-clock one. reset returns to waiting between segments.
 * One lock guards all state.
 */
#include "Dovezode/SegmentSync.h"

#include <chrono>

namespace Dovezode {

using platform::MediaTime;

namespace {

int64_t wallClockMs() {
    using namespace std::chrono;
    // Seconds as a double times 1000, truncated toward zero.
    double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    // For example, 1234.5678 seconds gives 1234567 ms.
    return static_cast<int64_t>(seconds * 1000.0);
}

} // namespace

SegmentSync::SegmentSync() : clock_(wallClockMs), steadyClock_([] { return std::chrono::steady_clock::now(); }) {
    // Offsets read as zero, never invalid, before any resolution.
    offsets_.fill(MediaTime::zero());
}

void SegmentSync::setSteadyClock(SteadyClock clock) {
    std::lock_guard guard(lock_);
    steadyClock_ = std::move(clock);
}

void SegmentSync::allowLateAudio() {
    std::lock_guard guard(lock_);
    // Only the first call after a reset counts, so repeated calls never push the deadline back;
    // after resolution it has nothing left to wait for.
    if (!resolved_ && !lateAudioFrom_) lateAudioFrom_ = steadyClock_();
}

bool SegmentSync::canResolveLocked() const {
    bool onlyAudioMissing = true;
    bool anyMissing = false;
    for (size_t p = 0; p < kPipelines; ++p) {
        // Pipelines not expected, and those that have delivered, never hold the segment back.
        if (!isExpected(p) || firstPTS_[p]) continue;
        anyMissing = true;
        const auto pipeline = static_cast<SyncPipeline>(p);
        if (pipeline != SyncPipeline::mic && pipeline != SyncPipeline::sysAudio) onlyAudioMissing = false;
    }
    if (!anyMissing) return true;
    // Checked only when a sample registers: with the screen delivered, the mic silent and the wait
    // started at t, a screen sample at t+30 ms does not resolve, one at t+60 ms does.
    return onlyAudioMissing && lateAudioFrom_ && steadyClock_() - *lateAudioFrom_ >= kLateAudioWait;
}

void SegmentSync::setOnSyncResolved(ResolvedCallback callback) {
    std::lock_guard guard(lock_);
    onSyncResolved_ = std::move(callback);
}

void SegmentSync::setClock(Clock clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

void SegmentSync::setCaptureClock(CaptureClock clock) {
    std::lock_guard guard(lock_);
    captureClock_ = std::move(clock);
}

void SegmentSync::setExpectations(SyncExpectations expectations) {
    std::lock_guard guard(lock_);
    expectations_ = expectations;
}

bool SegmentSync::isExpected(size_t pipeline) const {
    switch (static_cast<SyncPipeline>(pipeline)) {
    case SyncPipeline::screen: return expectations_.screen;
    case SyncPipeline::mic: return expectations_.mic;
    case SyncPipeline::webcam: return expectations_.webcam;
    case SyncPipeline::sysAudio: return expectations_.sysAudio;
    }
    return false;
}

void SegmentSync::registerFirstPTSIfNeeded(MediaTime presentationTime, SyncPipeline pipeline) {
    std::lock_guard guard(lock_);
    // A pipeline whose first sample comes after resolution gets no first timestamp and keeps a
    // zero offset.
    if (resolved_) return;
    auto& first = firstPTS_[static_cast<size_t>(pipeline)];
    if (!first) first = presentationTime;
    if (canResolveLocked()) resolveLocked();
}

void SegmentSync::resolveNow() {
    std::lock_guard guard(lock_);
    if (!resolved_) resolveLocked();
}

void SegmentSync::resolveLocked() {
    // The reference is the latest first timestamp; ties go to the earlier pipeline.
    std::optional<MediaTime> reference;
    for (const auto& candidate : firstPTS_) {
        // The strict comparison keeps the earlier pipeline on a tie.
        if (candidate && (!reference || platform::compare(*reference, *candidate) < 0)) reference = candidate;
    }
    for (size_t p = 0; p < kPipelines; ++p) {
        if (firstPTS_[p] && reference) offsets_[p] = platform::subtract(*firstPTS_[p], *reference);
    }
    resolved_ = true;
    // The segment start is read from the capture clock at resolution, not taken from the reference
    // timestamp.
    segmentStart_ = captureClock_ ? captureClock_() : MediaTime::invalid();
    recordingStartMs_ = clock_();
    // Runs with lock_ held, which is why the callback must not call back in.
    if (onSyncResolved_) onSyncResolved_(*recordingStartMs_);
}

platform::SampleBufferRef SegmentSync::applySyncOffset(const platform::SampleBufferRef& sample,
                                                       SyncPipeline pipeline) {
    registerFirstPTSIfNeeded(sample->presentationTimeStamp(), pipeline);
    MediaTime pipelineOffset;
    {
        std::lock_guard guard(lock_);
        // Null tells the caller to drop the sample; it was still counted as a first timestamp
        // above.
        if (!resolved_) return nullptr;
        pipelineOffset = offsets_[static_cast<size_t>(pipeline)];
    }
    auto adjusted = adjustTime(sample, pipelineOffset);
    // When adjustTime gives no copy, the sample is appended with its own timing.
    return adjusted ? adjusted : sample;
}

void SegmentSync::reset() {
    std::lock_guard guard(lock_);
    firstPTS_.fill(std::nullopt);
    offsets_.fill(MediaTime::zero());
    resolved_ = false;
    segmentStart_ = MediaTime::invalid();
    // Clearing this makes the next segment wait for every expected pipeline until allowLateAudio
    // is called again.
    lateAudioFrom_.reset();
}

std::vector<SyncPipeline> SegmentSync::waitingFor() const {
    std::lock_guard guard(lock_);
    std::vector<SyncPipeline> waiting;
    for (size_t p = 0; p < kPipelines; ++p) {
        if (isExpected(p) && !firstPTS_[p]) waiting.push_back(static_cast<SyncPipeline>(p));
    }
    return waiting;
}

bool SegmentSync::isResolved() const {
    std::lock_guard guard(lock_);
    return resolved_;
}

std::optional<int64_t> SegmentSync::recordingStartMs() const {
    std::lock_guard guard(lock_);
    return recordingStartMs_;
}

MediaTime SegmentSync::segmentStart() const {
    std::lock_guard guard(lock_);
    return segmentStart_;
}

MediaTime SegmentSync::offset(SyncPipeline pipeline) const {
    std::lock_guard guard(lock_);
    return offsets_[static_cast<size_t>(pipeline)];
}

platform::SampleBufferRef adjustTime(const platform::SampleBufferRef& sample, const MediaTime& offset) {
    // Zero, negative and invalid offsets all yield null rather than a copy.
    if (!sample || !sample->formatDescription() || !offset.isValid() || offset.value <= 0) return nullptr;
    std::vector<platform::SampleTimingInfo> timing = sample->timingInfo();
    if (timing.empty()) return nullptr;
    for (auto& entry : timing) {
        entry.decodeTimeStamp = platform::subtract(entry.decodeTimeStamp, offset);
        entry.presentationTimeStamp = platform::subtract(entry.presentationTimeStamp, offset);
    }
    return sample->copyWithTiming(std::move(timing));
}

} // namespace Dovezode
