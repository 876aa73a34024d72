// The probes' rules on assets scripted to show each case.

#include "MediaInfo/MediaInfo.h"

#include "fixtures.h"
#include "scripted_media_assets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

using namespace mediainfo;
using platform::MediaTime;

namespace {

// An existing (empty) file of the given name: the probes test existence first.
std::string existing(const std::string& name) {
    // Opening the ofstream creates the file empty (or truncates an earlier one), and the temporary
    // closes it at once, so only the file's existence matters to the probe.
    std::string file = fixtures::directory() + "/" + name;
    std::ofstream{file};
    return file;
}

// Probes one path and unwraps the video result: a probe without info throws with its error text so
// the test fails with a message, and std::get throws if the file came back as audio.
VideoInfo probeVideo(ScriptedMediaAssets& assets, const std::string& path) {
    auto result = getMediaInfo(path, assets);
    if (!result.info) throw std::runtime_error(result.error.value_or("no info"));
    return std::get<VideoInfo>(*result.info);
}

// Same as probeVideo, but expects the audio alternative of the result.
AudioInfo probeAudio(ScriptedMediaAssets& assets, const std::string& path) {
    auto result = getMediaInfo(path, assets);
    if (!result.info) throw std::runtime_error(result.error.value_or("no info"));
    return std::get<AudioInfo>(*result.info);
}

// Gives the probe's error text; on success it gives a marker that no expected error equals, so an
// unexpected success fails the comparison.
std::string errorOf(ScriptedMediaAssets& assets, const std::string& path) {
    return getMediaInfo(path, assets).error.value_or("(no error)");
}

} // namespace

// Two video tracks and an audio track: every expected value comes from the first video track, and
// the audio track only sets hasAudio.
TEST(VideoProbe, FieldsFromTheFirstVideoTrack) {
    ScriptedMediaAssets assets;
    auto path = existing("fields.mp4");
    // Fractional sizes are expected truncated, not rounded: 1919.9 gives width 1919, 1080.2 gives
    // height 1080.
    auto track = videoTrack(29.97f, 1919.9, 1080.2);
    // The description is copied before FormatName is set, so the description the helper built is
    // left unchanged.
    auto format = std::make_shared<platform::FormatDescription>(*track.formatDescriptions[0]);
    format->extensions["FormatName"] = std::string("H.264");
    track.formatDescriptions = {format};
    // seconds(60, 600) is 0.1 s, expected as startTimeMs 100, and its timescale 600 is expected as
    // timeBase 1/600.
    track.timeRange.start = seconds(60, 600);
    auto second = videoTrack(60, 640, 480);
    // The asset lasts 1002/100 = 10.02 s; the frame count below is taken from this length, while
    // durationMs follows the track.
    assets.add(path, assetOf(seconds(1002, 100), {track, second, audioTrack()}));

    VideoInfo v = probeVideo(assets, path);
    EXPECT_EQ(v.width, 1919);
    EXPECT_EQ(v.height, 1080);
    // The rate is the float 29.97 widened to double, so exact equality needs its widened digits.
    EXPECT_EQ(v.framerate, 29.969999313354492) << "the 32-bit rate widened";
    EXPECT_EQ(v.framerateRational, "30000/1001");
    EXPECT_EQ(v.avgFrameRate, "30000/1001");
    EXPECT_EQ(v.realFrameRate, "30000/1001");
    // 1000 / 29.969999313354492 ≈ 33.3667: the milliseconds per frame come from the widened rate.
    EXPECT_DOUBLE_EQ(v.msPerFrame, 33.36670079783434);
    EXPECT_EQ(v.totalFrames, 300) << "29.97 x 10.02 s = 300.3";
    EXPECT_EQ(v.timeBase, "1/600");
    EXPECT_EQ(v.startTimeMs, 100);
    EXPECT_EQ(v.durationMs, 10000) << "the track's 10 s disagrees with the asset's 10.02 s";
    EXPECT_EQ(v.bitrate, 1000000);
    EXPECT_EQ(v.codec, "avc1");
    EXPECT_EQ(v.pixelFormat, "yuv420p");
    EXPECT_EQ(v.profile, "H.264");
    EXPECT_EQ(v.level, -99);
    EXPECT_TRUE(v.hasAudio);
}

// Each add for the same path replaces its script, so every probe below sees only the asset added
// just before it.
TEST(VideoProbe, EdgeCases) {
    ScriptedMediaAssets assets;
    auto path = existing("edges.mp4");

    auto thirty = videoTrack(30);
    assets.add(path, assetOf(seconds(1002, 100), {thirty}));
    // 30 × 10.02 = 300.6 gives 301, while 300.3 gave 300 above: the count is rounded to nearest,
    // not truncated.
    EXPECT_EQ(probeVideo(assets, path).totalFrames, 301) << "300.6 rounded, whatever durationMs says";
    EXPECT_FALSE(probeVideo(assets, path).hasAudio);

    // Zero frame rate, no minimum frame duration and no format descriptions: each derived field
    // must take the fallback expected below instead of dividing by zero.
    auto still = videoTrack(0);
    still.minFrameDuration = MediaTime::invalid();
    still.formatDescriptions.clear();
    assets.add(path, assetOf(seconds(10, 1), {still}));
    VideoInfo v = probeVideo(assets, path);
    EXPECT_EQ(v.totalFrames, 0);
    EXPECT_EQ(v.msPerFrame, 0);
    EXPECT_EQ(v.framerateRational, "0/1");
    EXPECT_EQ(v.timeBase, "1/0");
    EXPECT_EQ(v.codec, "unknown");
    EXPECT_EQ(v.pixelFormat, "unknown");
    // profile is optional and absent when there is no format description to read it from.
    EXPECT_FALSE(v.profile);

    // An unknown asset length with a frame rate: no frame count, not undefined behaviour.
    assets.add(path, assetOf(MediaTime::indefinite(), {videoTrack(30)}));
    v = probeVideo(assets, path);
    EXPECT_EQ(v.totalFrames, 0);
    // The duration still comes from the track's 10 s even though the asset length is unknown.
    EXPECT_EQ(v.durationMs, 10000);

    // 1e30, NaN and infinity fit no integer field; width, height and bitrate are expected as 0
    // instead of an out-of-range conversion.
    auto huge = videoTrack(30, 1e30, NAN);
    huge.estimatedDataRate = INFINITY;
    assets.add(path, assetOf(seconds(10, 1), {huge}));
    v = probeVideo(assets, path);
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.height, 0);
    EXPECT_EQ(v.bitrate, 0);

    // An asset with only an audio track makes the video probe report an error instead of info.
    assets.add(path, assetOf(seconds(10, 1), {audioTrack()}));
    EXPECT_EQ(errorOf(assets, path), "no video track found");
}

TEST(AudioProbe, FieldsFromTheFirstAudioTrack) {
    ScriptedMediaAssets assets;
    auto path = existing("fields.m4a");
    auto track = audioTrack(48000, 2);
    // The lambda reads the old description through the captured track before the element is
    // replaced by its modified copy.
    track.formatDescriptions[0] = [&] {
        auto format = std::make_shared<platform::FormatDescription>(*track.formatDescriptions[0]);
        // Non-interleaved 16-bit samples are expected as sample format "s16p".
        format->audio->formatFlags = platform::AudioStreamDescription::IsNonInterleaved;
        format->audio->bitsPerChannel = 16;
        return format;
    }();
    // The asset lasts 25/10 = 2.5 s; the second audio track (44100 Hz, 6 channels) must be
    // ignored, and the video track only sets hasVideo.
    assets.add(path, assetOf(seconds(25, 10), {track, audioTrack(44100, 6), videoTrack()}));

    AudioInfo a = probeAudio(assets, path);
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.channelLayout, "stereo");
    EXPECT_EQ(a.bitrate, 128000);
    EXPECT_EQ(a.durationMs, 10000);
    EXPECT_EQ(a.startTimeMs, 0);
    EXPECT_EQ(a.timeBase, "1/48000");
    EXPECT_EQ(a.sampleFormat, "s16p");
    // 48000 Hz × 2.5 s = 120000 samples.
    EXPECT_EQ(a.totalSamples, 120000) << "from the asset's 2.5 s, not the reconciled duration";
    EXPECT_TRUE(a.hasVideo);
}

TEST(AudioProbe, EdgeCases) {
    ScriptedMediaAssets assets;
    auto path = existing("edges.wav");

    // A fractional rate of 22050.5 is expected truncated to 22050 in both sampleRate and timeBase;
    // without a layout tag, 6 channels give "6ch".
    auto odd = audioTrack(22050.5, 6);
    odd.formatDescriptions[0] = std::make_shared<platform::FormatDescription>(*odd.formatDescriptions[0]);
    // The description was copied on the line above, so casting away const changes only this
    // track's copy.
    std::const_pointer_cast<platform::FormatDescription>(odd.formatDescriptions[0])->channelLayoutTag.reset();
    assets.add(path, assetOf(seconds(1, 1), {odd}));
    AudioInfo a = probeAudio(assets, path);
    EXPECT_EQ(a.sampleRate, 22050);
    EXPECT_EQ(a.timeBase, "1/22050");
    EXPECT_EQ(a.channelLayout, "6ch");
    EXPECT_FALSE(a.hasVideo);

    // A format description without an audio stream description: the codec still comes from the
    // format, while rate, time base, sample format and sample count fall back.
    auto bare = audioTrack();
    auto noStream = std::make_shared<platform::FormatDescription>(*bare.formatDescriptions[0]);
    noStream->audio.reset();
    noStream->channelLayoutTag.reset();
    bare.formatDescriptions = {noStream};
    assets.add(path, assetOf(seconds(1, 1), {bare}));
    a = probeAudio(assets, path);
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 0);
    EXPECT_EQ(a.channelLayout, "0ch");
    EXPECT_EQ(a.timeBase, "unknown");
    EXPECT_EQ(a.sampleFormat, "unknown");
    EXPECT_EQ(a.totalSamples, 0);

    // With no format description at all the codec is also "unknown", and the channel count of 0
    // still gives "0ch".
    bare.formatDescriptions.clear();
    assets.add(path, assetOf(seconds(1, 1), {bare}));
    a = probeAudio(assets, path);
    EXPECT_EQ(a.codec, "unknown");
    EXPECT_EQ(a.channelLayout, "0ch");

    // Rate times an unknown asset length: no sample count rather than undefined behaviour.
    assets.add(path, assetOf(MediaTime::invalid(), {audioTrack()}));
    EXPECT_EQ(probeAudio(assets, path).totalSamples, 0);

    // An asset with only a video track makes the audio probe report an error.
    assets.add(path, assetOf(seconds(1, 1), {videoTrack()}));
    EXPECT_EQ(errorOf(assets, path), "no audio track found");
}

TEST(ProbeEntry, NonFiniteValuesBecomeThatFilesError) {
    ScriptedMediaAssets assets;
    auto noStart = existing("nostart.mp4");
    auto track = videoTrack();
    // An invalid start time must surface as an error naming startTime, not as info holding a
    // non-finite number.
    track.timeRange.start = MediaTime::invalid();
    assets.add(noStart, assetOf(seconds(10, 1), {track}));
    EXPECT_EQ(errorOf(assets, noStart), "failed to load asset: startTime is not a finite number");

    auto endless = existing("endless.ogg");
    auto audio = audioTrack();
    audio.timeRange.duration = MediaTime::invalid();
    // An invalid track duration on an asset of infinite length must surface as an error naming
    // durationMs.
    assets.add(endless, assetOf(MediaTime::positiveInfinity(), {audio}));
    EXPECT_EQ(errorOf(assets, endless), "failed to load asset: durationMs is not a finite number");

    auto fine = existing("fine.mp4");
    assets.add(fine, assetOf(seconds(10, 1), {videoTrack()}));
    // In a bulk request each file's error stays with that file: the valid file between the two
    // failing ones still gets info.
    auto results = getMediaInfoBulk({noStart, fine, endless}, assets);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].error);
    EXPECT_TRUE(results[1].info) << "the other files are still reported";
    EXPECT_TRUE(results[2].error);
}

TEST(ProbeEntry, FailuresAndTrimming) {
    ScriptedMediaAssets assets;
    auto broken = existing("broken.mp4");
    // A load failure scripted as a platform error must be reported as that error's description.
    assets.fail(broken, platform::PlatformError(platform::kMediaAssetErrorDomain, platform::mediaAssetCannotOpen,
                                                "Cannot Open (bad)"));
    EXPECT_EQ(errorOf(assets, broken), "Error Domain=MediaAssetErrorDomain Code=-11828 \"Cannot Open (bad)\"")
        << "a platform error reports its description";

    auto good = existing("good.m4a");
    assets.add(good, assetOf(seconds(1, 1), {audioTrack()}));
    // A leading space and tab and a trailing em space are trimmed, and the result reports the
    // trimmed path.
    auto result = getMediaInfo(" \t" + good + "\u2003", assets);
    EXPECT_EQ(result.path, good);
    EXPECT_TRUE(result.info);
    EXPECT_FALSE(result.error);

    // A trailing newline is expected not to be trimmed: the path is kept as given and that file
    // does not exist.
    result = getMediaInfo(good + "\n", assets);
    EXPECT_EQ(result.path, good + "\n");
    EXPECT_EQ(result.error, "file not found: " + good + "\n");
    // A path of blanks trims to empty, giving "file not found: " with nothing after it.
    EXPECT_EQ(getMediaInfo("   ", assets).error, "file not found: ");
}

TEST(BulkProbe, AnswersInListOrderWhateverFinishesFirst) {
    ScriptedMediaAssets assets;
    auto slow = existing("slow.m4a");
    auto fast = existing("fast.mp4");
    // The first file's load is delayed 150 ms so the second finishes first; the results must still
    // follow the input order.
    assets.add(slow, assetOf(seconds(1, 1), {audioTrack()}), std::chrono::milliseconds(150));
    assets.add(fast, assetOf(seconds(1, 1), {videoTrack()}));
    auto results = getMediaInfoBulk({slow, fast}, assets);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, slow);
    EXPECT_TRUE(std::holds_alternative<AudioInfo>(*results[0].info));
    EXPECT_EQ(results[1].path, fast);
    // An empty list gives an empty result.
    EXPECT_TRUE(getMediaInfoBulk({}, assets).empty());
}

TEST(BulkProbe, PathsEqualAfterTrimmingShareOneProbe) {
    ScriptedMediaAssets assets;
    auto file = existing("same.m4a");
    assets.add(file, assetOf(seconds(1, 1), {audioTrack()}));
    // Three spellings that trim to the same path: each result reports the trimmed path.
    auto results = getMediaInfoBulk({file, "  " + file, file + "\t"}, assets);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) {
        EXPECT_EQ(result.path, file);
        EXPECT_TRUE(result.info);
    }
    // loads counts the scripted asset's loads, so 1 shows the three entries shared one probe.
    EXPECT_EQ(assets.loads, 1) << "one file, probed once";
}

TEST(BulkProbe, OtherSpellingsAreOtherFiles) {
    // On Linux a name is bytes: "café" composed and decomposed are two names,
    // and here only the composed one exists.
    ScriptedMediaAssets assets;
    // Only the composed spelling is created; the decomposed path names no file.
    auto composed = existing("caf\u00e9.m4a");
    // The one existing file is the slow one, between two missing ones, so ordering cannot follow
    // completion.
    assets.add(composed, assetOf(seconds(1, 1), {audioTrack()}), std::chrono::milliseconds(50));
    std::string decomposed = fixtures::directory() + "/cafe\u0301.m4a";
    auto results = getMediaInfoBulk({decomposed, composed, decomposed}, assets);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].path, decomposed);
    EXPECT_EQ(results[0].error, "file not found: " + decomposed);
    EXPECT_EQ(results[1].path, composed);
    EXPECT_TRUE(results[1].info);
    // The repeated decomposed path gets its own result in its own place.
    EXPECT_EQ(results[2].path, decomposed);
}

TEST(BulkProbe, NeverMoreProbesAtOnceThanTheBound) {
    ScriptedMediaAssets assets;
    std::vector<std::string> paths;
    // More files than the bound, each taking 10 ms, so probes overlap long enough for maxInFlight
    // to reach a meaningful peak.
    for (size_t i = 0; i < kBulkProbeThreads + 36; ++i) {
        paths.push_back(existing("many" + std::to_string(i) + ".m4a"));
        assets.add(paths.back(), assetOf(seconds(1, 1), {audioTrack()}), std::chrono::milliseconds(10));
    }
    auto results = getMediaInfoBulk(paths, assets);
    ASSERT_EQ(results.size(), paths.size());
    // Results stay in input order for the whole list.
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(results[i].path, paths[i]);
    // The peak must stay within the bound and exceed 1: the probes are capped and yet run
    // concurrently.
    EXPECT_LE(assets.maxInFlight, static_cast<int>(kBulkProbeThreads));
    EXPECT_GT(assets.maxInFlight, 1);
}

TEST(BulkProbe, WaitingFilesOverlapWellPastTheCoreCount) {
    // Three files a hardware thread, each waiting until all of them wait at
    // once: the request ends only because they all overlapped (no timing).
    int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Capped at the bound, since every file must be in flight at once for the gathering to
    // complete.
    int count = std::min(3 * hardware, static_cast<int>(kBulkProbeThreads));
    ScriptedMediaAssets assets;
    // gatherAt makes each load wait until this many loads are waiting together.
    assets.gatherAt = count;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(existing("waiting" + std::to_string(i) + ".m4a"));
        assets.add(paths.back(), assetOf(seconds(1, 1), {audioTrack()}));
    }
    auto results = getMediaInfoBulk(paths, assets);
    ASSERT_EQ(results.size(), paths.size());
    // Every file was in flight at the same time.
    EXPECT_EQ(assets.maxInFlight, count);
}
