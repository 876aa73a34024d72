// Audio lands at its presentation times: gaps become silence, overlaps are
// trimmed, jitter is left alone, and the session start is the file's time zero.
// Apple Lossless keeps the sample values, so the decoded file shows where each
// buffer went.

#include "writer_test_support.h"

#include "platform/linux/ffmpeg_asset_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <thread>

using namespace platform;
using namespace writer_test;

namespace {

constexpr int32_t kRate = 48000;
const MediaTime kSessionStart = MediaTime::make(5 * kRate, kRate);

struct BufferRun {  // consecutive 10 ms buffers of one constant value
    double start;  // seconds from the session start
    double length;
    float value;
    double jitter = 0;  // from the second buffer on, alternately taken from and added to its time
};
struct Segment {
    double length;
    int16_t value;
};
struct PlacementCase {
    const char* name;
    std::vector<BufferRun> runs;
    std::vector<Segment> expected;
};

// A mono Apple Lossless file at `path` (lossless, so the decoded samples show where each
// buffer went), its session started at kSessionStart when `started`.
struct LosslessAudioFile {
    explicit LosslessAudioFile(const std::string& path)
        : writers(linux_backend::makeFfmpegAssetWriters()),
          writer(writers->makeWriter(path, FileType::appleM4A)),
          input(writers->makeInput(MediaType::audio, AudioSettings{audio_format::appleLossless, kRate, 1, {}, 16})) {
        writer->addInput(input);
        started = writer->startWriting();
        if (started) writer->startSession(kSessionStart);
    }
    decltype(linux_backend::makeFfmpegAssetWriters()) writers;
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> input;
    bool started = false;
};

class AudioPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(AudioPlacement, DecodedFileHasEachBufferAtItsTime) {
    const PlacementCase& c = GetParam();
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file("placed.m4a");
    LosslessAudioFile file(path);
    ASSERT_TRUE(file.started);
    auto& writer = file.writer;
    auto& input = file.input;
    for (const BufferRun& run : c.runs) {
        const int64_t first = std::llround(run.start * kRate);
        const int64_t count = std::llround(run.length * kRate);
        constexpr int64_t perBuffer = kRate / 100;
        for (int64_t offset = 0, index = 0; offset < count; offset += perBuffer, ++index) {
            const double jitter = index == 0 ? 0 : (index % 2 ? -1 : 1) * run.jitter;
            const MediaTime pts = kSessionStart + MediaTime::make(first + offset + std::llround(jitter * kRate), kRate);
            const auto buffer = audioBuffer(kRate, 1, std::min(perBuffer, count - offset), pts,
                                            [&](int64_t, uint32_t) { return run.value; });
            ASSERT_TRUE(input->append(buffer));  // not real-time: waits for room
        }
    }
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed);

    const std::vector<int16_t> decoded = decodeAudioS16(path);
    size_t position = 0;
    for (const Segment& segment : c.expected) {
        const size_t length = static_cast<size_t>(std::llround(segment.length * kRate));
        ASSERT_LE(position + length, decoded.size()) << "file too short";
        size_t matching = 0;
        for (size_t i = position; i < position + length; ++i) matching += decoded[i] == segment.value;
        EXPECT_EQ(matching, length) << "segment at " << double(position) / kRate << " s should be " << segment.value;
        position += length;
    }
    EXPECT_EQ(decoded.size(), position) << "file length";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioPlacement,
    testing::Values(
        PlacementCase{"gap_becomes_silence", {{0, 0.5, 0.25f}, {1.0, 0.5, 0.5f}}, {{0.5, 8192}, {0.5, 0}, {0.5, 16384}}},
        PlacementCase{"overlap_is_trimmed", {{0, 1.0, 0.25f}, {0.5, 1.0, 0.5f}}, {{1.0, 8192}, {0.5, 16384}}},
        PlacementCase{"jitter_is_left_alone", {{0, 0.5, 0.25f, 0.004}}, {{0.5, 8192}}},
        PlacementCase{"audio_before_the_session_start_is_cut", {{-0.1, 0.3, 0.25f}}, {{0.2, 8192}}},
        PlacementCase{"late_first_sample_starts_after_silence", {{0.05, 0.2, 0.25f}}, {{0.05, 0}, {0.2, 8192}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A source whose clock runs apart from the capture clock (here 0.2 %, a hundred times what a
// sound card's does, so that a few seconds show it): its buffers' times part from the sound
// laid end to end by 8 ms over 4 s. The sound is stretched back to its times, spread over
// many samples: no silence is put in and nothing is left out, and the file lasts as long
// as the buffers' times say, give or take the distance at which the stretching starts.
TEST(AudioPlacementDrift, AClockRunningApartIsFollowedWithoutGapsOrCuts) {
    test_support::TemporaryDirectory folder;
    const std::string path = folder.file("drift.m4a");
    LosslessAudioFile file(path);
    ASSERT_TRUE(file.started);
    auto& writer = file.writer;
    auto& input = file.input;
    constexpr int64_t perBuffer = kRate / 100;
    constexpr int buffers = 400;
    constexpr double stretch = 1.002;
    for (int index = 0; index < buffers; ++index) {
        const int64_t at = std::llround(index * perBuffer * stretch);
        const auto buffer = audioBuffer(kRate, 1, perBuffer, kSessionStart + MediaTime::make(at, kRate),
                                        [](int64_t, uint32_t) { return 0.25f; });
        ASSERT_TRUE(input->append(buffer));
    }
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriterStatus::completed);

    const std::vector<int16_t> decoded = decodeAudioS16(path);
    size_t off = 0;
    for (int16_t value : decoded) off += std::abs(value - 8192) > 2;
    EXPECT_EQ(off, 0u) << "samples that are not the buffers' sound (silence put in)";
    const double expected = buffers * perBuffer * stretch / kRate;
    EXPECT_NEAR(double(decoded.size()) / kRate, expected, 0.006) << "the file follows the buffers' times";
    EXPECT_GT(double(decoded.size()) / kRate, buffers * perBuffer / double(kRate) + 0.002) << "the sound was stretched";
}

// An audio track whose source brought nothing in its session (sound that is still to come
// when a recording stops) is silence from the session's start to its end; a session too
// short for that leaves no file.
TEST(AudioPlacementSilence, ATrackWithoutSamplesIsSilenceForItsSession) {
    struct Case {
        double seconds;
        bool file;
    };
    for (const Case c : {Case{0.5, true}, Case{0.01, false}}) {
        SCOPED_TRACE(c.seconds);
        test_support::TemporaryDirectory folder;
        const std::string path = folder.file("silent.m4a");
        LosslessAudioFile file(path);
        ASSERT_TRUE(file.started);
        auto& writer = file.writer;
        auto& input = file.input;
        writer->endSession(kSessionStart + MediaTime::make(std::llround(c.seconds * kRate), kRate));
        input->markAsFinished();
        writer->finishWriting();
        ASSERT_EQ(writer->status(), AssetWriterStatus::completed);
        ASSERT_EQ(std::filesystem::exists(path), c.file);
        if (!c.file) continue;
        const std::vector<int16_t> decoded = decodeAudioS16(path);
        EXPECT_EQ(decoded.size(), size_t(std::llround(c.seconds * kRate)));
        EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](int16_t value) { return value == 0; }));
    }
}

} // namespace
