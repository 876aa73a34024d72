// The real program records a screen on which nothing moves: every file of every
// segment is a playable video of the segment's length, with the reported duration,
// and its key frames come at most 2 s apart, also at 10, 30 and 60 frames a second
// on a moving picture. Read back by ffprobe.

#include "recording_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace recording_test;

namespace {

using Clock = std::chrono::steady_clock;

// Presentation times of the key frames of a file's video, in seconds, and its last packet's end.
struct KeyFrames {
    std::vector<double> times;
    double end = 0;
};

KeyFrames keyFramesOf(const std::string& path) {
    auto result = test_support::runToCompletion(test_support::ffprobePath(),
                                               {"-v", "error", "-select_streams", "v", "-show_entries",
                                                "packet=pts_time,duration_time,flags", "-of", "json", path});
    auto probed = json::parse(result.standardOutput, nullptr, false);
    KeyFrames keys;
    if (!probed.is_object()) return keys;
    for (const auto& packet : probed["packets"]) {
        const double pts = std::stod(packet.value("pts_time", "0"));
        keys.end = std::max(keys.end, pts + std::stod(packet.value("duration_time", "0")));
        if (packet.value("flags", "").find('K') != std::string::npos) keys.times.push_back(pts);
    }
    std::sort(keys.times.begin(), keys.times.end());
    return keys;
}

// Key frames at most 2 s apart (to the millisecond of the file's time base rounding).
void expectKeyFramesAtMost2SecondsApart(const std::string& path) {
    auto keys = keyFramesOf(path);
    ASSERT_FALSE(keys.times.empty()) << path;
    for (size_t i = 1; i < keys.times.size(); ++i) {
        EXPECT_LE(keys.times[i] - keys.times[i - 1], 2.001) << path << " key frame " << i;
    }
}

// The file reads back as a video of the reported length, to one frame interval.
double expectPlayableVideo(const std::string& path, const json& reported, double frameInterval) {
    auto probed = probe(path);
    EXPECT_TRUE(probed.is_object() && probed.contains("streams")) << path;
    if (!probed.is_object() || !probed.contains("streams")) return 0;
    auto video = probed["streams"][0];
    EXPECT_EQ(video["codec_type"], "video") << path;
    EXPECT_GE(std::stoi(video.value("nb_read_frames", "0")), 1) << path;
    EXPECT_TRUE(reported.is_number_integer()) << path;
    const double seconds = durationOf(probed);
    if (reported.is_number_integer()) {
        EXPECT_NEAR(seconds * 1000, reported.get<double>(), frameInterval * 1000) << path;
    }
    return seconds;
}

class StillScreen : public RecordingProcess {
protected:
    // A still window covers the screen, as a desktop that shows something and does not change.
    void SetUp() override {
        RecordingProcess::SetUp();
        window_ = client_.window(0, 0, 1920, 1080, {30, 90, 160});
        client_.sync();
    }
    test_support::XTestClient client_;
    xcb_window_t window_ = 0;
};

} // namespace

TEST_F(StillScreen, TenSecondsGiveAPlayableTenSecondVideoOfTheReportedLength) {
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    const auto sent = Clock::now();
    recorder.send("start " + request({{"outputPath", file("still.mp4")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    const auto startedAt = Clock::now();
    // Measured, not asserted (a busy machine may take longer): the benchmark's concern.
    RecordProperty("startedAfterMs", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(startedAt - sent).count()));
    std::this_thread::sleep_until(startedAt + 10s);
    recorder.send("stop");
    const auto stoppedAt = Clock::now();
    auto finish = recorder.waitFor("finish");
    ASSERT_TRUE(finish);
    const double seconds = expectPlayableVideo(file("still.mp4"), (*finish)["message"]["screen"], 1.0 / 30);
    // From "started" to "stop" as this test saw them; both lines cross pipes and a
    // busy scheduler, so the bound allows a few frame intervals more than the file's own.
    const double elapsed = std::chrono::duration<double>(stoppedAt - startedAt).count();
    EXPECT_NEAR(seconds, elapsed, 0.15);
    expectKeyFramesAtMost2SecondsApart(file("still.mp4"));
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

TEST_F(StillScreen, EachSegmentOfAPauseAndResumeIsAVideoOfItsReportedLength) {
    Recorder recorder;
    recorder.send("start " + request({{"outputPath", file("one.mp4")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    std::this_thread::sleep_for(2500ms);
    recorder.send("pause");
    auto paused = recorder.waitFor("paused");
    ASSERT_TRUE(paused);
    // The picture changes while paused: the next segment begins with it.
    client_.fill(window_, {200, 40, 40});
    client_.sync();
    std::this_thread::sleep_for(500ms);
    recorder.send("resume " + request({{"outputPath", file("two.mp4")}}));
    ASSERT_TRUE(recorder.waitFor("resumed"));
    std::this_thread::sleep_for(3s);
    recorder.send("stop");
    auto finish = recorder.waitFor("finish");
    ASSERT_TRUE(finish);

    EXPECT_NEAR(expectPlayableVideo(file("one.mp4"), (*paused)["message"]["screen"], 1.0 / 30), 2.5, 0.3);
    EXPECT_NEAR(expectPlayableVideo(file("two.mp4"), (*finish)["message"]["screen"], 1.0 / 30), 3.0, 0.3);
    for (const char* name : {"one.mp4", "two.mp4"}) expectKeyFramesAtMost2SecondsApart(file(name));
    // The second segment shows the picture of the pause from its first frame on.
    auto first = test_support::runToCompletion(test_support::ffmpegPath(), {"-v", "error", "-i", file("two.mp4"), "-frames:v", "1",
                                                                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_GE(first.standardOutput.size(), size_t(3));
    EXPECT_TRUE(test_support::near({uint8_t(first.standardOutput[0]), uint8_t(first.standardOutput[1]),
                                    uint8_t(first.standardOutput[2])},
                                   {200, 40, 40}, 24));
}

TEST_F(StillScreen, ACropOfAnUnchangingRegionAndAStopRightAfterTheStartGiveVideos) {
    struct Case {
        const char* name;
        json options;
        std::chrono::milliseconds length;
    };
    const Case cases[] = {
        {"crop.mp4", {{"cropRect", json::array({json::array({100, 50}), json::array({640, 360})})}}, 3000ms},
        {"instant.mp4", json::object(), 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        json options = c.options;
        options["outputPath"] = file(c.name);
        recorder.send("start " + request(options));
        if (c.length == 0ms) {
            recorder.send("stop");  // right behind the start, before its "started" is read
        } else {
            ASSERT_TRUE(recorder.waitFor("started"));
            std::this_thread::sleep_for(c.length);
            recorder.send("stop");
        }
        auto finish = recorder.waitFor("finish");
        ASSERT_TRUE(finish);
        bool started = false;
        for (const auto& event : recorder.seen) started = started || event.value("event", "") == "started";
        EXPECT_TRUE(started) << "\"started\" comes before \"finish\"";
        const double seconds = expectPlayableVideo(file(c.name), (*finish)["message"]["screen"], 1.0 / 30);
        EXPECT_NEAR(seconds, std::chrono::duration<double>(c.length).count(), 0.3);
    }
}

TEST_F(RecordingProcess, KeyFramesComeAtMost2SecondsApartAtEveryFrameRate) {
    Animation animation;
    for (int fps : {10, 30, 60}) {
        SCOPED_TRACE(fps);
        const std::string path = file("rate-" + std::to_string(fps) + ".mp4");
        Recorder recorder;
        recorder.send("start " + request({{"outputPath", path}, {"fps", fps}}));
        ASSERT_TRUE(recorder.waitFor("started"));
        std::this_thread::sleep_for(5s);
        recorder.send("stop");
        auto finish = recorder.waitFor("finish");
        ASSERT_TRUE(finish);
        expectPlayableVideo(path, (*finish)["message"]["screen"], 1.0 / fps);
        expectKeyFramesAtMost2SecondsApart(path);
        // The stream paces at the rate asked for, so the file holds no more frames than that,
        // but for a picture sent again to carry a key frame after a late frame.
        auto video = probe(path)["streams"][0];
        EXPECT_LE(std::stoi(video.value("nb_read_frames", "0")), fps * durationOf(probe(path, false)) * 1.05 + 2);
    }
}

// Still and moving pictures at 30 and 60 frames a second, side by side: no two frames of a
// file closer than half a frame interval (the still ones include the picture sent again for
// the key frame at 2 s), and ffmpeg decodes every file without a word.
TEST_F(RecordingProcess, FramesAreAtLeastHalfAFrameIntervalApartStillAndMoving) {
    Animation animation(640, 360);  // the top-left corner moves; the rest of the screen is still
    struct Case {
        const char* name;
        int fps;
        int x, y;
    };
    const Case cases[] = {{"moving-30", 30, 0, 0}, {"moving-60", 60, 0, 0}, {"still-30", 30, 1200, 600}, {"still-60", 60, 1200, 600}};
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const auto& c : cases) {
        recorders.push_back(std::make_unique<Recorder>());
        recorders.back()->send("start " + request({{"outputPath", file(std::string(c.name) + ".mp4")},
                                                   {"fps", c.fps},
                                                   {"cropRect", json::array({json::array({c.x, c.y}), json::array({640, 360})})}}));
    }
    for (auto& recorder : recorders) ASSERT_TRUE(recorder->waitFor("started"));
    std::this_thread::sleep_for(3s);
    for (auto& recorder : recorders) recorder->send("stop");
    for (size_t i = 0; i < recorders.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = file(std::string(c.name) + ".mp4");
        ASSERT_TRUE(recorders[i]->waitFor("finish"));
        const VideoFrames frames = videoFrames(path);
        ASSERT_GE(frames.count, 2u);
        // ffprobe gives times to the microsecond.
        EXPECT_GE(frames.shortestGap, 0.5 / c.fps - 1e-6);
        expectKeyFramesAtMost2SecondsApart(path);
        // The frames keep the file's own times, in the file's own time base: otherwise ffmpeg
        // times them on a frame rate it guesses from the first frames, and where a loaded
        // machine made the recorder skip slots there, frames one slot apart later meet on one
        // of its ticks.
        auto decoded = test_support::runToCompletion(
            test_support::ffmpegPath(), {"-nostdin", "-v", "error", "-i", path, "-fps_mode", "passthrough",
                                         "-enc_time_base", "-1", "-f", "null", "-"});
        EXPECT_EQ(decoded.standardOutput + decoded.standardError, "");
        recorders[i]->send("quit");
        EXPECT_TRUE(recorders[i]->process().wait());
    }
}
