#pragma once
// Encodes the samples of one audio input (AAC or Apple Lossless), converting
// sample format, rate and channels from whatever the sample buffers carry, and
// keeping each buffer at its presentation time, so the file stays aligned with
// the other files recorded beside it however far the source's clock drifts: the
// sound is laid end to end, and where it parts from the buffers' times (a sound
// card's clock against the capture clock) the resampler stretches or squeezes it
// back, spread over many samples. Only sound that is missing (a gap) becomes
// silence, and sound that came twice (an overlap) is left out.

#include "writer/track_encoder.h"

#include "platform/asset_writer.h"

#include <map>
#include <memory>
#include <optional>

struct SwrContext;
struct AVAudioFifo;

namespace platform::linux_backend {

// Owns sample planes made by av_samples_alloc_array_and_samples: the array of plane
// pointers and the one block they point into.
struct SamplePlanesDeleter {
    void operator()(uint8_t** planes) const;
};
using SamplePlanes = std::unique_ptr<uint8_t*, SamplePlanesDeleter>;

class AudioEncoder final : public TrackEncoder {
public:
    // Throws PlatformError when the codec cannot be opened with the settings.
    AudioEncoder(const AudioSettings& settings, bool globalHeader, PacketSink sink);
    ~AudioEncoder() override;

    const AVCodecContext* context() const override { return context_.get(); }

    // `position`: where the buffer's first sample belongs, in samples of the output
    // rate from the session start (negative: it starts before the session).
    void append(const SampleBuffer& sample, int64_t position);
    // Silence of `length` samples, for a track that got no buffer.
    void padTo(int64_t length);
    void finish() override;

private:
    int64_t samplesOf(int milliseconds) const;
    // Room for `count` samples in the codec's format. Throws PlatformError.
    SamplePlanes makePlanes(int count) const;
    void configureResampler(const AudioStreamDescription& description);
    // Sets the resampler's compensation for a buffer `drift` samples from where it lands.
    void compensate(int64_t drift);
    // Puts converted sound after what was placed; with `drift`, exactly at its time: that
    // much silence first, or that much of it left out.
    void place(uint8_t** data, int count, std::optional<int64_t> drift);
    void pushSilence(int64_t count);
    void encodeFullFrames(bool includePartial);
    void send(const AVFrame* frame);

    std::unique_ptr<AVCodecContext, CodecContextDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    SwrContext* resampler_ = nullptr;
    std::optional<AudioStreamDescription> resamplerInput_;
    AVAudioFifo* fifo_ = nullptr;
    SamplePlanes converted_;  // resampler output, planes of the codec's format
    int convertedCapacity_ = 0;
    int64_t timelineLength_ = 0;  // samples placed so far (silence included)
    int64_t samplesSent_ = 0;     // samples handed to the codec
    bool correcting_ = false;     // an overlap is being trimmed across buffers
    bool placedAny_ = false;      // a buffer was placed
    bool compensating_ = false;   // the resampler is stretching or squeezing the sound
    std::map<int64_t, int64_t> durationByPts_;
    PacketSink sink_;
};

} // namespace platform::linux_backend
