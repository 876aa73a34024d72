// Files written through the FFmpeg writer, read back by ffprobe.

#include "writer_test_support.h"

#include "media_tools.h"

#include "platform/linux/ffmpeg_asset_writers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace platform;
using namespace writer_test;

namespace {

// Thirty frames of 20/600 s each make exactly one second of video.
constexpr int kFrames = 30;
constexpr double kFrameRate = 30;
// Ten seconds on the 600 timescale; every test stamps its samples from here, and the file's time
// zero lands on this point.
const MediaTime kSessionStart = MediaTime::make(10 * 600, 600);

// Waits for room the way a caller that must not lose a sample would.
void appendWhenReady(AssetWriterInput& input, const SampleBufferRef& sample) {
    // An ASSERT here returns only from this helper, so the calling loop keeps going after a
    // failure; the failure is still recorded against the test.
    ASSERT_TRUE(waitForRoom(input));
    ASSERT_TRUE(input.append(sample));
}

// Video settings the way the recorder builds them: the assistant's proposal for
// H.264 and HEVC, then the frame's size and the colour properties on top.
VideoSettings recorderVideoSettings(VideoCodecType codec, const FormatDescription& frameFormat,
                                    std::optional<VideoColorPrimaries> primaries) {
    VideoSettings settings;
    settings.codec = codec;
    // Only H.264 and HEVC start from the assistant's proposal. The ProRes cases start from
    // settings that hold only the codec.
    if (codec == VideoCodecType::h264 || codec == VideoCodecType::hevc) {
        auto assistant = OutputSettingsAssistant::make(codec == VideoCodecType::h264
                                                           ? OutputSettingsPreset::screenH264UpTo4K
                                                           : OutputSettingsPreset::screenHEVCUpTo8K);
        assistant->setSourceVideoFormat(std::make_shared<FormatDescription>(frameFormat));
        // The proposal replaces the whole settings object, including the codec set above, so the
        // preset picked must match the codec.
        settings = assistant->videoSettings().value();
    }
    // The frame's size is applied after the proposal, so it always wins over the preset's
    // dimensions.
    settings.width = frameFormat.dimensions->width;
    settings.height = frameFormat.dimensions->height;
    // Transfer and matrix are always BT.709; only the primaries vary, 709 for H.264 and P3 for
    // HEVC in the cases below.
    if (primaries) settings.colorProperties = VideoColorProperties{VideoTransferFunction::ituR709_2, *primaries,
                                                                   VideoYCbCrMatrix::ituR709_2};
    return settings;
}

// One row per container and codec: what the writer is given and what ffprobe should report for it.
struct VideoCase {
    const char* name;
    FileType fileType;
    const char* extension;
    VideoCodecType codec;
    FourCharCode source;
    std::optional<VideoColorPrimaries> primaries;
    const char* codecName;
    const char* codecTag;
    const char* pixelFormat;  // as the decoder gives it
    const char* probedPrimaries;  // null: the file carries none
    // Only a prefix of the file's major brand, checked at the end of the test.
    const char* majorBrand;
};

class VideoRoundTrip : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoRoundTrip, FileReadsBackWithTheAppendedFramesAndSettings) {
    const VideoCase& c = GetParam();
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file(std::string("video.") + c.extension);
    // 160x90 gives even chroma dimensions for 4:2:0.
    constexpr int32_t width = 160, height = 90;
    // 20/600 s equals 1/30 s, which matches kFrameRate.
    const MediaTime frameDuration = MediaTime::make(20, 600);

    auto writers = linux_backend::makeFfmpegAssetWriters();
    auto writer = writers->makeWriter(path, c.fileType);
    // The first frame is built before the input because its format description feeds the settings;
    // the loop reuses it as frame 0.
    const auto first = videoFrame(width, height, kSessionStart, frameDuration, 0, c.source);
    auto input = writers->makeInput(MediaType::video,
                                    recorderVideoSettings(c.codec, *first->formatDescription(), c.primaries));
    // As a real-time input it is not made to block, so each append first waits for the ready flag
    // through appendWhenReady.
    input->setExpectsMediaDataInRealTime(true);
    ASSERT_TRUE(writer->canAddInput(input));
    writer->addInput(input);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kSessionStart);
    for (int i = 0; i < kFrames; ++i) {
        // Frame i starts i/30 s after the session start; frame 29 starts 0.9667 s in and ends at 1
        // s.
        const MediaTime pts = kSessionStart + MediaTime::make(20 * i, 600);
        appendWhenReady(*input, i == 0 ? first : videoFrame(width, height, pts, frameDuration, i, c.source));
    }
    input->markAsFinished();
    writer->finishWriting();
    // The writer's error description is printed only when the status is not completed.
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed) << (writer->error() ? writer->error()->description() : "");

    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 1u);
    const auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], c.codecName);
    EXPECT_EQ(stream["codec_tag_string"], c.codecTag);
    EXPECT_EQ(stream["width"], width);
    EXPECT_EQ(stream["height"], height);
    EXPECT_EQ(stream["pix_fmt"], c.pixelFormat);
    // One packet for each appended frame.
    EXPECT_EQ(number(stream["nb_read_packets"]), kFrames);
    // The session start is time zero; the file runs to the end of the last frame.
    EXPECT_NEAR(number(stream["duration"]), kFrames / kFrameRate, 1 / kFrameRate);
    // Near 0 rather than 10 s, because the session start is the file's time zero.
    EXPECT_NEAR(number(stream["start_time"]), 0, 1 / kFrameRate);
    if (c.probedPrimaries) {
        EXPECT_EQ(stream["color_primaries"], c.probedPrimaries);
        EXPECT_EQ(stream["color_transfer"], "bt709");
        EXPECT_EQ(stream["color_space"], "bt709");
    } else {
        // With no colour properties set, ffprobe either leaves the key out or reports it as
        // unknown.
        EXPECT_TRUE(!stream.contains("color_primaries") || stream["color_primaries"] == "unknown");
    }
    // rfind with position 0 can only match at the start, so this is a starts-with check on the
    // major brand.
    EXPECT_EQ(info["format"]["tags"]["major_brand"].get<std::string>().rfind(c.majorBrand, 0), 0u)
        << info["format"]["tags"]["major_brand"];
}

// Short names keep each case row on one line.
const FourCharCode kBgra = pixel_format::bgra;
const FourCharCode k10Bit = pixel_format::argb2101010;
const auto k709 = VideoColorPrimaries::ituR709_2;
const auto kP3 = VideoColorPrimaries::p3D65;

// The 10-bit source reads back as 8-bit yuv420p through H.264 but stays 10-bit with HEVC in a mov
// file; ProRes rows carry no colour properties and expect no primaries.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoRoundTrip,
    testing::Values(
        VideoCase{"h264_mp4", FileType::mpeg4, "mp4", VideoCodecType::h264, kBgra, k709, "h264", "avc1", "yuv420p", "bt709", "iso"},
        VideoCase{"h264_mov", FileType::quickTimeMovie, "mov", VideoCodecType::h264, kBgra, k709, "h264", "avc1", "yuv420p", "bt709", "qt"},
        VideoCase{"h264_m4v", FileType::appleM4V, "m4v", VideoCodecType::h264, kBgra, k709, "h264", "avc1", "yuv420p", "bt709", "M4V"},
        VideoCase{"h264_mp4_from_10_bit", FileType::mpeg4, "mp4", VideoCodecType::h264, k10Bit, k709, "h264", "avc1", "yuv420p", "bt709", "iso"},
        VideoCase{"hevc_mp4", FileType::mpeg4, "mp4", VideoCodecType::hevc, kBgra, kP3, "hevc", "hvc1", "yuv420p", "smpte432", "iso"},
        VideoCase{"hevc_mov_10_bit", FileType::quickTimeMovie, "mov", VideoCodecType::hevc, k10Bit, kP3, "hevc", "hvc1", "yuv420p10le", "smpte432", "qt"},
        VideoCase{"hevc_m4v", FileType::appleM4V, "m4v", VideoCodecType::hevc, kBgra, kP3, "hevc", "hvc1", "yuv420p", "smpte432", "M4V"},
        VideoCase{"prores422_mov", FileType::quickTimeMovie, "mov", VideoCodecType::proRes422, kBgra, std::nullopt, "prores", "apcn", "yuv422p10le", nullptr, "qt"},
        VideoCase{"prores4444_mov_10_bit", FileType::quickTimeMovie, "mov", VideoCodecType::proRes4444, k10Bit, std::nullopt, "prores", "ap4h", "yuv444p12le", nullptr, "qt"}),
    [](const auto& info) { return std::string(info.param.name); });

// settings are what the file is encoded to; sourceRate and sourceChannels describe the appended
// buffers, which may differ so that resampling and remixing get exercised.
struct AudioCase {
    const char* name;
    FileType fileType;
    const char* extension;
    AudioSettings settings;
    double sourceRate;
    uint32_t sourceChannels;
    const char* codecName;
    const char* sampleFormat;
};

class AudioRoundTrip : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioRoundTrip, FileReadsBackWithTheSettingsAndRunsToTheEndOfItsLastSample) {
    const AudioCase& c = GetParam();
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file(std::string("audio.") + c.extension);
    auto writers = linux_backend::makeFfmpegAssetWriters();
    auto writer = writers->makeWriter(path, c.fileType);
    auto input = writers->makeInput(MediaType::audio, c.settings);
    input->setExpectsMediaDataInRealTime(true);
    ASSERT_TRUE(writer->canAddInput(input));
    writer->addInput(input);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kSessionStart);

    // Two seconds of noise in 10 ms buffers: noise keeps the encoder at its bit rate.
    std::minstd_rand random(7);
    // Values stay within ±0.5, clear of full scale.
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    // One hundredth of a second per buffer: 480 frames at 48 kHz, so 200 buffers make two seconds.
    const int64_t perBuffer = static_cast<int64_t>(c.sourceRate / 100);
    for (int i = 0; i < 200; ++i) {
        // Times use the source rate as their timescale; buffer 199 starts 9552/48000 s... at
        // 95520/48000 = 1.99 s after the session start and ends at 2 s.
        const MediaTime pts = kSessionStart + MediaTime::make(perBuffer * i, static_cast<int32_t>(c.sourceRate));
        appendWhenReady(*input, audioBuffer(c.sourceRate, c.sourceChannels, perBuffer, pts,
                                            [&](int64_t, uint32_t) { return level(random); }));
    }
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed) << (writer->error() ? writer->error()->description() : "");

    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 1u);
    const auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], c.codecName);
    // The rate comes from the settings, not from the source; the resampled case expects 44100 from
    // 48000 input.
    EXPECT_EQ(number(stream["sample_rate"]), c.settings.sampleRate);
    EXPECT_EQ(stream["channels"], c.settings.numberOfChannels);
    EXPECT_EQ(stream["sample_fmt"], c.sampleFormat);
    // Within 5 ms of two seconds: the file ends at the end of its last sample, not at the end of a
    // whole encoder frame.
    EXPECT_NEAR(number(info["format"]["duration"]), 2.0, 0.005);
    // Within 15% of the requested rate; 192000 allows 163200 to 220800.
    if (c.settings.encoderBitRate) {
        EXPECT_NEAR(number(stream["bit_rate"]), *c.settings.encoderBitRate, *c.settings.encoderBitRate * 0.15);
    }
    // Only ALAC sets the depth hint, and it is 16.
    if (c.settings.encoderBitDepthHint) {
        EXPECT_EQ(number(stream["bits_per_raw_sample"]), *c.settings.encoderBitDepthHint);
    }
}

// Fields in AudioSettings' member order: format, rate, channels, bit rate, then no bit-depth hint.
AudioSettings aac(double rate, int32_t channels, int64_t bitRate) {
    return {audio_format::mpeg4AAC, rate, channels, bitRate, std::nullopt};
}
// Lossless, so no bit rate; the depth hint is 16 bits.
AudioSettings alac(double rate, int32_t channels) {
    return {audio_format::appleLossless, rate, channels, std::nullopt, 16};
}

// The mono AAC case downsamples stereo 48 kHz input to 44.1 kHz mono, and the last ALAC case
// spreads mono input over two channels.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioRoundTrip,
    testing::Values(AudioCase{"aac_m4a", FileType::appleM4A, "m4a", aac(48000, 2, 192000), 48000, 2, "aac", "fltp"},
                    AudioCase{"aac_m4a_resampled_to_mono", FileType::appleM4A, "m4a", aac(44100, 1, 64000), 48000, 2, "aac", "fltp"},
                    AudioCase{"aac_mp4", FileType::mpeg4, "mp4", aac(48000, 2, 128000), 48000, 2, "aac", "fltp"},
                    AudioCase{"alac_m4a", FileType::appleM4A, "m4a", alac(48000, 2), 48000, 2, "alac", "s16p"},
                    AudioCase{"alac_m4a_from_mono", FileType::appleM4A, "m4a", alac(44100, 2), 48000, 1, "alac", "s16p"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The screen preset's H.264 settings for 30 frames a second of the frame's 160 x 90 pictures.
VideoSettings screenSettingsFor(const SampleBuffer& frame) {
    // Only the frame's format and a 1/30 s frame duration are given to the preset.
    auto assistant = OutputSettingsAssistant::make(OutputSettingsPreset::screenH264UpTo4K);
    assistant->setSourceVideoFormat(frame.formatDescription());
    assistant->setSourceVideoAverageFrameDuration(MediaTime::make(1, 30));
    VideoSettings settings = assistant->videoSettings().value();
    // The size is fixed at 160 x 90, so this helper fits only frames of that size.
    settings.width = 160;
    settings.height = 90;
    return settings;
}

// A screen that shows the same picture for seconds: two frames, then the session ends
// 7 s after its start. The last frame is held to the end, and key frames still come at
// most 2 s apart (the held picture is sent again to carry them).
TEST(VideoSessionEnd, TheLastFrameIsHeldToTheEndWithKeyFramesAtMost2SecondsApart) {
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file("still.mp4");
    auto writers = linux_backend::makeFfmpegAssetWriters();
    auto writer = writers->makeWriter(path, FileType::mpeg4);
    // With no duration, each frame lasts until the next one, and the last frame lasts until the
    // session end.
    const MediaTime noDuration = MediaTime::invalid();
    const auto first = videoFrame(160, 90, kSessionStart, noDuration, 1);
    auto input = writers->makeInput(MediaType::video, screenSettingsFor(*first));
    input->setExpectsMediaDataInRealTime(true);
    writer->addInput(input);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kSessionStart);
    appendWhenReady(*input, first);
    // The second frame comes 0.5 s in, and then nothing more arrives for 6.5 s.
    appendWhenReady(*input, videoFrame(160, 90, kSessionStart + seconds(0.5), noDuration, 2));
    const MediaTime end = kSessionStart + seconds(7);
    writer->endSession(end);
    // The end time itself is outside the session, so a frame stamped exactly there is refused.
    EXPECT_FALSE(input->append(videoFrame(160, 90, end, noDuration, 3))) << "a frame at the end is refused";
    input->markAsFinished();
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed);

    const auto info = probe(path);
    // Seven seconds within one frame, which shows the held frame was carried to the end.
    EXPECT_NEAR(number(info["format"]["duration"]), 7.0, 1.0 / 30);
    const auto packets = nlohmann::json::parse(probeVideoText(path, {"-show_entries", "packet=pts_time,flags", "-of", "json"}));
    std::vector<double> keys;
    for (const auto& packet : packets["packets"]) {
        // A K in the packet flags marks a key frame.
        if (packet["flags"].get<std::string>().find('K') != std::string::npos) keys.push_back(number(packet["pts_time"]));
    }
    // Packets can be listed out of presentation order, so the key frame times are sorted before
    // the gaps are measured.
    std::sort(keys.begin(), keys.end());
    // With gaps of at most 2 s across 7 s there must be key frames near 0, by 2, by 4 and by 6, so
    // at least four.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_NEAR(keys.front(), 0, 1e-3);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-3) << i;
    // A last key frame at 5 s or later leaves a gap of at most 2 s up to the 7 s end.
    EXPECT_GE(keys.back(), 7.0 - 2.0 - 1e-3) << "the held tail has its key frames too";
}

} // namespace

namespace {

// A recording that fails as it begins ends its files less than a millisecond after their
// start: what they hold is still there to read, and they last just that long.
struct ShortSessionCase {
    const char* name;
    FileType fileType;
    const char* fileName;
    // Chooses a single video frame or a short audio buffer as the one sample.
    bool video;
};

void PrintTo(const ShortSessionCase& c, std::ostream* out) { *out << c.name; }

class ShortSession : public testing::TestWithParam<ShortSessionCase> {};

TEST_P(ShortSession, AFileEndedWithinAMillisecondOfItsStartHoldsWhatItWasGiven) {
    const ShortSessionCase& c = GetParam();
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file(c.fileName);
    auto writers = linux_backend::makeFfmpegAssetWriters();
    auto writer = writers->makeWriter(path, c.fileType);
    constexpr int32_t kRate = 48000;
    // 17 / 48000 s ≈ 0.354 ms, less than one AAC frame and far less than one video frame.
    constexpr int64_t kSamples = 17;  // 0.35 ms
    const MediaTime span = MediaTime::make(kSamples, kRate);
    SampleBufferRef sample;
    std::shared_ptr<AssetWriterInput> input;
    if (c.video) {
        sample = videoFrame(160, 90, kSessionStart, MediaTime::invalid(), 1);
        input = writers->makeInput(MediaType::video, screenSettingsFor(*sample));
    } else {
        // A square wave that alternates between +0.3 and -0.3 on every frame, the same on both
        // channels.
        sample = audioBuffer(kRate, 2, kSamples, kSessionStart, [](int64_t i, uint32_t) { return i % 2 ? 0.3f : -0.3f; });
        // The encoder uses the same rate and channel count as the buffer, so no conversion is
        // involved.
        input = writers->makeInput(MediaType::audio, AudioSettings{audio_format::mpeg4AAC, kRate, 2, 192000, {}});
    }
    input->setExpectsMediaDataInRealTime(true);
    writer->addInput(input);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(kSessionStart);
    appendWhenReady(*input, sample);
    // The session ends before the sample's natural end, so the file must be cut to this short
    // span.
    writer->endSession(kSessionStart + span);
    input->markAsFinished();
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed);

    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames that actually
    // decode.
    const auto info = test_support::ffprobe(path, {"-count_frames"});
    ASSERT_TRUE(info.contains("streams") && info["streams"].size() == 1u) << path;
    // A missing count falls back to the string "0", which number parses like ffprobe's own
    // strings.
    EXPECT_GE(number(info["streams"][0].value("nb_read_frames", nlohmann::json("0"))), 1) << "nothing decodes";
    // Within 0.1 ms of the 0.354 ms span.
    EXPECT_NEAR(number(info["format"]["duration"]), span.seconds(), 1e-4);
}

// Each case is named after its container and codec.
INSTANTIATE_TEST_SUITE_P(Files, ShortSession,
                         testing::Values(ShortSessionCase{"aac_m4a", FileType::appleM4A, "short.m4a", false},
                                         ShortSessionCase{"h264_mp4", FileType::mpeg4, "short.mp4", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
