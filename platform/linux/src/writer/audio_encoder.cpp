#include "writer/audio_encoder.h"

#include "common/ffmpeg_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform::linux_backend {

namespace {

constexpr int64_t kDefaultAacBitRatePerChannel = 64000;

// Where the buffers' times and the sound laid end to end part, the sound is stretched or
// squeezed back to its times by the resampler's compensation: a correction spread over
// many samples, never a cut or a gap. It starts once they part by more than
// kCompensationStartMilliseconds (so that timestamp jitter leaves the sound alone) and
// goes on until they meet again within kCompensationEndMilliseconds. Each buffer sets the
// rate anew: the distance left is made up within about kCompensationSeconds, the sound's
// rate changed by at most kMostCompensation (a twentieth of a semitone is 0.3 %: unheard).
constexpr int kCompensationStartMilliseconds = 5;
constexpr int kCompensationEndMilliseconds = 1;
constexpr int kCompensationSeconds = 1;
constexpr double kMostCompensation = 0.003;
// A distance beyond this is sound that is missing or doubled (the server lost some, or a
// source stalled), not a clock running apart: the buffer is placed at its time exactly,
// silence filling what never came, what came twice left out.
constexpr int kExactPlacementMilliseconds = 200;

AVSampleFormat sourceSampleFormat(const AudioStreamDescription& d) {
    const bool planar = (d.formatFlags & AudioStreamDescription::IsNonInterleaved) != 0;
    if (d.formatID != fourCharCode("lpcm") || (d.formatFlags & AudioStreamDescription::IsBigEndian)) return AV_SAMPLE_FMT_NONE;
    if (d.formatFlags & AudioStreamDescription::IsFloat) {
        if (d.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        if (d.bitsPerChannel == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    } else if (d.formatFlags & AudioStreamDescription::IsSignedInteger) {
        if (d.bitsPerChannel == 16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        if (d.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

bool sameDescription(const AudioStreamDescription& a, const AudioStreamDescription& b) {
    return a.sampleRate == b.sampleRate && a.formatID == b.formatID && a.formatFlags == b.formatFlags &&
           a.channelsPerFrame == b.channelsPerFrame && a.bitsPerChannel == b.bitsPerChannel;
}

} // namespace

void SamplePlanesDeleter::operator()(uint8_t** planes) const {
    av_freep(&planes[0]);
    av_freep(&planes);
}

AudioEncoder::AudioEncoder(const AudioSettings& settings, bool globalHeader, PacketSink sink)
    : frame_(av_frame_alloc()), packet_(av_packet_alloc()), sink_(std::move(sink)) {
    const bool lossless = settings.formatID == audio_format::appleLossless;
    const char* name = lossless ? "alac" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw PlatformError(kAssetWriterErrorDomain, AVERROR_ENCODER_NOT_FOUND,
                                    std::string("Encoder ") + name + " is not available");
    context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext& c = *context_;
    c.sample_rate = static_cast<int>(std::lround(settings.sampleRate));
    av_channel_layout_default(&c.ch_layout, settings.numberOfChannels);
    c.time_base = {1, c.sample_rate};
    if (lossless) {
        const bool deep = settings.encoderBitDepthHint.value_or(16) > 16;
        c.sample_fmt = deep ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
        c.bits_per_raw_sample = deep ? 24 : 16;
    } else {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.bit_rate = settings.encoderBitRate.value_or(kDefaultAacBitRatePerChannel * settings.numberOfChannels);
    }
    if (globalHeader) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkFfmpeg(avcodec_open2(&c, codec, nullptr), std::string("Cannot open the ") + name + " encoder");

    fifo_ = av_audio_fifo_alloc(c.sample_fmt, c.ch_layout.nb_channels, std::max(c.frame_size, 1024) * 4);
    if (!fifo_) throw PlatformError(kAssetWriterErrorDomain, AVERROR(ENOMEM), "Cannot allocate audio buffers");
}

AudioEncoder::~AudioEncoder() {
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

SamplePlanes AudioEncoder::makePlanes(int count) const {
    uint8_t** planes = nullptr;
    checkFfmpeg(av_samples_alloc_array_and_samples(&planes, nullptr, context_->ch_layout.nb_channels, count,
                                                   context_->sample_fmt, 0),
                "Cannot allocate audio buffers");
    return SamplePlanes(planes);
}

int64_t AudioEncoder::samplesOf(int milliseconds) const {
    return static_cast<int64_t>(context_->sample_rate) * milliseconds / 1000;
}

void AudioEncoder::configureResampler(const AudioStreamDescription& description) {
    if (resamplerInput_ && sameDescription(*resamplerInput_, description)) return;
    const AVSampleFormat format = sourceSampleFormat(description);
    if (format == AV_SAMPLE_FMT_NONE || description.channelsPerFrame == 0 || description.sampleRate <= 0)
        throw PlatformError(kAssetWriterErrorDomain, AVERROR(EINVAL),
                            "Unsupported audio format '" + fourCharCodeString(description.formatID) + "', " +
                                std::to_string(description.bitsPerChannel) + " bits");
    AVChannelLayout inputLayout;
    av_channel_layout_default(&inputLayout, static_cast<int>(description.channelsPerFrame));
    swr_free(&resampler_);
    const int made = swr_alloc_set_opts2(&resampler_, &context_->ch_layout, context_->sample_fmt,
                                         context_->sample_rate, &inputLayout, format,
                                         static_cast<int>(std::lround(description.sampleRate)), 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    checkFfmpeg(made, "Cannot set up the audio conversion");
    checkFfmpeg(swr_init(resampler_), "Cannot set up the audio conversion");
    resamplerInput_ = description;
    compensating_ = false;
}

void AudioEncoder::append(const SampleBuffer& sample, int64_t position) {
    const auto& format = sample.formatDescription();
    const auto& data = sample.audioData();
    if (!format || !format->audio || !data) throw PlatformError(kAssetWriterErrorDomain, AVERROR(EINVAL),
                                                              "Audio sample without audio data");
    const AudioStreamDescription& description = *format->audio;
    configureResampler(description);

    // Where the buffer's first sample lands when laid after what came before: after what
    // was placed and what the resampler still holds.
    const int64_t landing = timelineLength_ + swr_get_delay(resampler_, context_->sample_rate);
    const int64_t drift = position - landing;
    // The first buffer is placed exactly at its time; so is one whose distance is sound
    // missing or doubled, also when the doubled part spans several buffers.
    const bool exact = !placedAny_ || correcting_ || std::abs(drift) > samplesOf(kExactPlacementMilliseconds);
    if (!exact) compensate(drift);

    const int channels = static_cast<int>(description.channelsPerFrame);
    const bool planar = (description.formatFlags & AudioStreamDescription::IsNonInterleaved) != 0;
    const size_t bytesPerSample = description.bitsPerChannel / 8;
    const size_t frameBytes = bytesPerSample * (planar ? 1 : channels);
    const int inputCount = static_cast<int>(data->size() / (frameBytes * (planar ? channels : 1)));
    std::vector<const uint8_t*> planes(planar ? channels : 1);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = data->data() + i * inputCount * frameBytes;

    const int capacity = swr_get_out_samples(resampler_, inputCount);
    if (capacity > convertedCapacity_) {
        converted_ = makePlanes(capacity);
        convertedCapacity_ = capacity;
    }
    const int count = checkFfmpeg(swr_convert(resampler_, converted_.get(), capacity, planes.data(), inputCount),
                                  "Cannot convert audio");
    place(converted_.get(), count, exact ? std::optional<int64_t>(drift) : std::nullopt);
    placedAny_ = true;
    encodeFullFrames(false);
}

void AudioEncoder::padTo(int64_t length) {
    if (placedAny_ || length <= timelineLength_) return;
    pushSilence(length - timelineLength_);
    placedAny_ = true;
}

void AudioEncoder::compensate(int64_t drift) {
    const int64_t distance = std::abs(drift);
    if (!compensating_ && distance <= samplesOf(kCompensationStartMilliseconds)) return;
    const int duration = context_->sample_rate * kCompensationSeconds;
    int delta = 0;
    if (distance > samplesOf(kCompensationEndMilliseconds)) {
        const auto most = static_cast<int64_t>(duration * kMostCompensation);
        delta = static_cast<int>(std::clamp<int64_t>(drift, -most, most));
    }
    // Turns the resampler into a resampling one, if it was not (same rates): it holds no
    // sound then, so nothing is lost.
    checkFfmpeg(swr_set_compensation(resampler_, delta, delta == 0 ? 0 : duration), "Cannot convert audio");
    compensating_ = delta != 0;
}

void AudioEncoder::place(uint8_t** data, int count, std::optional<int64_t> drift) {
    int64_t skip = 0;
    if (drift && *drift > 0) pushSilence(*drift);
    if (drift && *drift < 0) skip = std::min<int64_t>(-*drift, count);
    correcting_ = drift && skip >= count;
    if (skip >= count) return;
    std::vector<uint8_t*> planes(context_->ch_layout.nb_channels);
    const int bytesPerSample = av_get_bytes_per_sample(context_->sample_fmt);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = data[i] + skip * bytesPerSample;
    const int kept = static_cast<int>(count - skip);
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes.data()), kept) < kept)
        throw PlatformError(kAssetWriterErrorDomain, AVERROR(ENOMEM), "Cannot buffer audio");
    timelineLength_ += kept;
}

void AudioEncoder::pushSilence(int64_t count) {
    const int channels = context_->ch_layout.nb_channels;
    constexpr int kChunk = 4096;
    // Freed also when encoding throws: a packet that finds the disk full.
    const SamplePlanes silence = makePlanes(kChunk);
    av_samples_set_silence(silence.get(), 0, kChunk, channels, context_->sample_fmt);
    for (int64_t left = count; left > 0;) {
        const int chunk = static_cast<int>(std::min<int64_t>(left, kChunk));
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(silence.get()), chunk);
        left -= chunk;
        encodeFullFrames(false);
    }
    timelineLength_ += count;
}

void AudioEncoder::encodeFullFrames(bool includePartial) {
    const int frameSize = context_->frame_size > 0 ? context_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frameSize || (includePartial && av_audio_fifo_size(fifo_) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(fifo_));
        av_frame_unref(frame_.get());
        frame_->nb_samples = count;
        frame_->format = context_->sample_fmt;
        frame_->sample_rate = context_->sample_rate;
        checkFfmpeg(av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout), "Cannot encode audio");
        checkFfmpeg(av_frame_get_buffer(frame_.get(), 0), "Cannot allocate an audio frame");
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), count);
        frame_->pts = samplesSent_;
        durationByPts_[samplesSent_] = count;
        samplesSent_ += count;
        send(frame_.get());
    }
}

void AudioEncoder::finish() {
    if (resampler_) {
        // What the resampler still holds belongs right after what was placed.
        const int capacity = swr_get_out_samples(resampler_, 0);
        if (capacity > 0) {
            const SamplePlanes tail = makePlanes(capacity);
            const int count = swr_convert(resampler_, tail.get(), capacity, nullptr, 0);
            if (count > 0) place(tail.get(), count, std::nullopt);
        }
    }
    encodeFullFrames(true);
    send(nullptr);
}

void AudioEncoder::send(const AVFrame* frame) {
    checkFfmpeg(avcodec_send_frame(context_.get(), frame), "Cannot encode audio");
    while (true) {
        const int received = avcodec_receive_packet(context_.get(), packet_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        checkFfmpeg(received, "Cannot encode audio");
        if (packet_->duration <= 0) {
            if (const auto found = durationByPts_.find(packet_->pts); found != durationByPts_.end())
                packet_->duration = found->second;
        }
        durationByPts_.erase(durationByPts_.begin(), durationByPts_.upper_bound(packet_->pts));
        sink_(packet_.get());
        av_packet_unref(packet_.get());
    }
}

} // namespace platform::linux_backend
