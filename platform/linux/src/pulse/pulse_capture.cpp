#include "pulse/pulse_capture.h"

#include "common/capture_timeline.h"
#include "common/monotonic_clock.h"
#include "pulse/pulse_connection.h"
#include "pulse/pulse_source_lookup.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::linux_backend {
namespace {

constexpr size_t kBytesPerSample = sizeof(float);
constexpr pa_usec_t kMostPlausibleLatency = 10'000'000;
// How long a stream may take to get ready when no first-audio limit is asked for.
constexpr std::chrono::milliseconds kStreamReadyLimit{10'000};
// What a source holds beyond what the stream has waiting: a sound card's period or two.
constexpr pa_usec_t kMostSourceLatency = 50'000;
// How much audio the server hands over at a time. A stream's fragment is also the latency
// it asks of the server, and PipeWire runs its whole graph in blocks no longer than the
// shortest latency asked: at 10 ms, blocks of 256 frames, in which a busy machine has the
// server drop a block from a stream now and then. 40 ms keeps its default block (1024
// frames) and is still well within what a start or a stop waits for the sound.
constexpr pa_usec_t kFragmentMicroseconds = 40'000;

class PulseRecording final : public PulseCapture {
public:
    PulseRecording(const PulseCaptureRequest& request, SampleHandler onSample, FailureHandler onFailure)
        : connection_("kalvesta-recorder " + request.streamName),
          onSample_(std::move(onSample)),
          onFailure_(std::move(onFailure)) {
        PulseConnection::Lock lock(connection_);
        connection_.onLost = [this](const std::string& reason) { fail("the sound server went away: " + reason); };
        const std::string source = resolveSource(request.source);
        chooseFormat(request, source);
        // The source's first audio is waited for from here: the stream's getting ready counts.
        const pa_usec_t firstAudioDeadline = loopClockIn(request.firstAudioLimit.value_or(kStreamReadyLimit));
        startedAt_ = monotonicNanoseconds();
        try {
            openStream(request, source, firstAudioDeadline);
        } catch (...) {
            closeStream();
            throw;
        }
        running_ = true;
        if (request.firstAudioLimit) {
            silenceFailure_ = "nothing came from the PulseAudio source \"" + request.source + "\" within " +
                              std::to_string(request.firstAudioLimit->count() / 1000) + " seconds";
            firstAudioTimer_ = pa_context_rttime_new(connection_.context(), firstAudioDeadline,
                                                     &PulseRecording::onFirstAudioDeadline, this);
        }
    }

    ~PulseRecording() override {
        {
            PulseConnection::Lock lock(connection_);
            running_ = false;
            connection_.onLost = nullptr;
            closeStream();
        }
        connection_.shutDown();
    }

    void drainUntil(int64_t monotonicNanoseconds, std::chrono::milliseconds limit) override {
        PulseConnection::Lock lock(connection_);
        LoopDeadline deadline(connection_, loopClockIn(limit));
        // Woken by every buffer handed out, a failure and the deadline.
        while (!deadline.passed()) {
            if (!running_ || failed_) return;
            if (framesRead_ > 0 && timeline_->estimate(framesRead_) >= monotonicNanoseconds) return;
            connection_.wait();
        }
    }

    double sampleRate() const override { return spec_.rate; }
    uint32_t channels() const override { return spec_.channels; }

private:
    size_t frameBytes() const { return kBytesPerSample * spec_.channels; }

    // With the loop locked: the name of the source to record.
    std::string resolveSource(const std::string& requested) {
        if (requested != kDefaultSinkMonitor) return requested;
        std::string monitor = lookUpDefaultSinkMonitor(connection_);
        if (monitor.empty()) throw PulseCaptureError("the sound server has no default sink whose sound could be recorded");
        return monitor;
    }

    // With the loop locked: float32 at the rate and channel count asked for, or the source's own.
    void chooseFormat(const PulseCaptureRequest& request, const std::string& source) {
        spec_.format = PA_SAMPLE_FLOAT32LE;
        spec_.rate = request.sampleRate.value_or(48000);
        spec_.channels = uint8_t(request.channels.value_or(2));
        if (!request.sampleRate || !request.channels) {
            auto lookup = lookUpSource(connection_, source);
            if (!lookup.found) throw PulseCaptureError("the PulseAudio source \"" + source + "\" does not exist");
            if (!request.sampleRate) spec_.rate = lookup.spec.rate;
            if (!request.channels) spec_.channels = lookup.spec.channels;
        }
        if (!pa_sample_spec_valid(&spec_))
            throw PulseCaptureError("the PulseAudio source \"" + source + "\" has no usable sample format");
        timeline_.emplace(double(spec_.rate));
        format_ = FormatDescription::makeAudio(AudioStreamDescription::float32Interleaved(spec_.rate, spec_.channels));
        bufferFrames_ = framesPerBuffer(spec_.rate);
        // A fragment comes at a time, with what is left of the buffer before it.
        pending_.reserve(pa_usec_to_bytes(kFragmentMicroseconds, &spec_) + size_t(bufferFrames_) * frameBytes());
    }

    // With the loop locked: connects the record stream and waits until it records.
    void openStream(const PulseCaptureRequest& request, const std::string& source, pa_usec_t readyDeadline) {
        stream_ = pa_stream_new(connection_.context(), request.streamName.c_str(), &spec_, nullptr);
        if (!stream_)
            throw PulseCaptureError("cannot make a PulseAudio record stream: " +
                                    std::string(pa_strerror(pa_context_errno(connection_.context()))));
        pa_stream_set_state_callback(stream_, &PulseRecording::onStreamState, this);
        pa_stream_set_read_callback(stream_, &PulseRecording::onReadable, this);
        pa_stream_set_overflow_callback(stream_, &PulseRecording::onOverflow, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMicroseconds, &spec_));
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE);
        // Without this the server moves the stream to another source when the chosen one goes
        // away (or, for a monitor, when another sink becomes the default).
        if (request.stayOnSource) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        const auto refused = [&](const std::string& why) {
            return PulseCaptureError("cannot record the PulseAudio source \"" + source + "\": " + why);
        };
        if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
            throw refused(pa_strerror(pa_context_errno(connection_.context())));
        // A source may never get ready (PipeWire's pipe source with nobody writing to it):
        // the start gives up after the time a silent source is allowed.
        LoopDeadline ready(connection_, readyDeadline);
        for (auto state = pa_stream_get_state(stream_); state != PA_STREAM_READY; state = pa_stream_get_state(stream_)) {
            if (!PA_STREAM_IS_GOOD(state)) throw refused(pa_strerror(pa_context_errno(connection_.context())));
            if (ready.passed()) {
                const auto limit = request.firstAudioLimit.value_or(kStreamReadyLimit);
                throw refused("it did not start within " + std::to_string(limit.count() / 1000) + " seconds");
            }
            connection_.wait();
        }
    }

    // With the loop locked.
    void closeStream() {
        if (firstAudioTimer_) {
            connection_.api()->time_free(firstAudioTimer_);
            firstAudioTimer_ = nullptr;
        }
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    void fail(const std::string& reason) {
        if (!running_ || failed_) return;
        failed_ = true;
        connection_.signal();
        if (onFailure_) onFailure_(reason);
    }

    // The first audio's time is up: a source that delivered nothing by then will not.
    static void onFirstAudioDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<PulseRecording*>(userdata);
        if (!self->observed_) self->fail(self->silenceFailure_);
    }

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseRecording*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->fail("the source stopped recording");
        self->connection_.signal();
    }

    static void onReadable(pa_stream* stream, size_t, void* userdata) {
        static_cast<PulseRecording*>(userdata)->readAll(stream);
    }

    // The server lost audio it had no room for: the capture times move on by what was lost.
    static void onOverflow(pa_stream*, void* userdata) { static_cast<PulseRecording*>(userdata)->timeline_->lostFrames(); }

    // Reads what the server holds and hands it out at once, in order, every frame of it.
    void readAll(pa_stream* stream) {
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            noteCaptureTime(stream);
            if (data) {
                const auto* begin = static_cast<const uint8_t*>(data);
                pending_.insert(pending_.end(), begin, begin + bytes);
            } else {
                pending_.resize(pending_.size() + bytes, 0);  // a hole: silence keeps the timeline whole
            }
            pa_stream_drop(stream);
        }
        // Everything read so far was captured by now.
        const int64_t pendingFrames = int64_t(pending_.size() / frameBytes());
        timeline_->notAfter(framesRead_ + pendingFrames, monotonicNanoseconds());
        emitFullBuffers();
        connection_.signal();  // a drain may be waiting for these
    }

    // The oldest unread frame, the first of the fragment just peeked, was captured
    // `latency` ago. Before the server's first timing report, or for a report
    // beyond reason, only the first reading counts, as old as the data waiting
    // proves (a source may hand over a burst at once).
    void noteCaptureTime(pa_stream* stream) {
        const pa_usec_t waiting = pa_bytes_to_usec(pa_stream_readable_size(stream), &spec_);
        const int64_t firstFrame = framesRead_ + int64_t(pending_.size() / frameBytes());
        pa_usec_t latency = 0;
        int negative = 0;
        // A report may tell far more than the source holds: a monitor reports the latency
        // of its sink, which renders ahead (and drops what it rendered ahead when its latency
        // changes), though what it hands over is fresh; and a stream's first reports, before
        // its latency is adjusted, tell the source's earlier one (150 ms where 5 ms follow).
        // Such a report is no report: taken, it would put the line tens of milliseconds off,
        // and the line's slow return would stretch the sound for seconds. What is waiting is
        // old for sure; a source holds at most kMostSourceLatency more.
        bool reported = pa_stream_get_latency(stream, &latency, &negative) == 0 && !negative &&
                        latency <= kMostPlausibleLatency && latency <= waiting + kMostSourceLatency;
        if (!reported) {
            if (observed_) return;
            latency = waiting;
        }
        observed_ = true;
        latency = std::max(latency, waiting);
        timeline_->observe(firstFrame, monotonicNanoseconds() - int64_t(latency) * 1000);
    }

    void emitFullBuffers() {
        const size_t bufferBytes = size_t(bufferFrames_) * frameBytes();
        size_t offset = 0;
        while (pending_.size() - offset >= bufferBytes) {
            auto data = std::make_shared<std::vector<uint8_t>>(pending_.begin() + long(offset),
                                                               pending_.begin() + long(offset + bufferBytes));
            SampleBuffer::Contents contents;
            contents.format = format_;
            contents.sampleCount = bufferFrames_;
            contents.timing = {{MediaTime::make(1, int32_t(spec_.rate)), monotonicMediaTime(timeline_->timeOf(framesRead_)),
                                MediaTime::invalid()}};
            contents.audioData = std::move(data);
            const int64_t end = timeline_->estimate(framesRead_ + bufferFrames_);
            framesRead_ += bufferFrames_;
            offset += bufferBytes;
            // Audio the source held from before the start (some sources hand over a backlog) is not wanted.
            if (end <= startedAt_) continue;
            timeline_->settle();
            if (onSample_) onSample_(std::make_shared<SampleBuffer>(std::move(contents)));
        }
        pending_.erase(pending_.begin(), pending_.begin() + long(offset));
    }

    PulseConnection connection_;
    SampleHandler onSample_;
    FailureHandler onFailure_;
    // The fields below are used with the loop locked (its callbacks run so).
    pa_sample_spec spec_{};
    pa_stream* stream_ = nullptr;
    std::shared_ptr<const FormatDescription> format_;
    std::optional<CaptureTimeline> timeline_;
    int64_t bufferFrames_ = 480;
    std::vector<uint8_t> pending_;  // read and not yet handed out
    int64_t framesRead_ = 0;        // frames handed out so far
    bool running_ = false;
    bool failed_ = false;
    bool observed_ = false;  // the timeline has had its first reading
    pa_time_event* firstAudioTimer_ = nullptr;  // fails the capture if nothing came by then
    std::string silenceFailure_;
    int64_t startedAt_ = 0;  // when recording began, monotonic nanoseconds
};

} // namespace

std::unique_ptr<PulseCapture> PulseCapture::start(const PulseCaptureRequest& request, SampleHandler onSample,
                                                  FailureHandler onFailure) {
    return std::make_unique<PulseRecording>(request, std::move(onSample), std::move(onFailure));
}

} // namespace platform::linux_backend
