// The real program records a real (virtual) screen with real audio: start,
// pause, resume, stop and signals over its pipes, and the files it writes.

#include "recording_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace recording_test;


TEST_F(RecordingProcess, RecordsTheScreenWithAudioIntoFilesThatReadBack) {
    Animation animation;
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    recorder.send("start " + request({{"outputPath", file("screen.mp4")},
                                      {"systemAudio", true},
                                      {"sysOutputPath", file("system.m4a")},
                                      {"microphoneID", test_support::PrivatePulseServer::kSineSource},
                                      {"micOutputPath", file("mic.m4a")}}));
    auto started = recorder.waitFor("started");
    ASSERT_TRUE(started);
    auto startedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    recorder.send("stop");
    auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt).count();
    auto finish = recorder.waitFor("finish");
    ASSERT_TRUE(finish);
    auto durations = (*finish)["message"];
    for (const char* key : {"screen", "mic", "sys"}) ASSERT_TRUE(durations[key].is_number_integer()) << key;
    EXPECT_TRUE(durations["cam"].is_null());
    // The files run from the start to the stop, which the test saw apart by elapsedMs, give
    // or take the time the two commands and their events took (kCommandDelay). The video runs to its last frame, which lies before the stop by a frame
    // interval, or, where a busy machine dropped frames, by more (see kStillOnItsWay).
    const VideoFrames screenFrames = videoFrames(file("screen.mp4"));
    EXPECT_LE(screenFrames.lastStart * 1000, elapsedMs + 1000 * kCommandDelay);
    EXPECT_GE(screenFrames.lastStart * 1000, elapsedMs - 1000 * (kCommandDelay + kStillOnItsWay));

    auto screen = probe(file("screen.mp4"));
    ASSERT_TRUE(screen.is_object());
    auto video = screen["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(video["height"], 1080);
    int frames = std::stoi(video["nb_read_frames"].get<std::string>());
    // Frames whose picture did not change are not written, and on a machine busy with
    // other work (or under a sanitizer) the animation misses ticks and the encoder cannot
    // keep up, so the real-time input drops frames: a fifth of the frames, or fewer, were
    // seen at a load average of 20 on 8 cores, a twelfth under ThreadSanitizer. Lost frames
    // are measured by the recording benchmark on a quiet machine; here frames must only
    // keep coming through the recording.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kPlausibleShare = 0.04;
#else
    constexpr double kPlausibleShare = 0.1;
#endif
    EXPECT_GE(frames, kPlausibleShare * 30 * durationOf(screen));
    EXPECT_LE(frames, 30 * durationOf(screen) + 2);
    expectVideoEndsAtReported(durations["screen"].get<double>(), durationOf(screen), 30, "screen");
    for (const auto& [name, key] : {std::pair{"system.m4a", "sys"}, std::pair{"mic.m4a", "mic"}}) {
        auto audio = probe(file(name));
        ASSERT_TRUE(audio.is_object()) << name;
        EXPECT_EQ(audio["streams"][0]["codec_name"], "aac") << name;
        EXPECT_NEAR(durationOf(audio) * 1000, double(elapsedMs), 1000 * kCommandDelay) << name;
        expectReportedWithin(durations[key].get<double>(), durationOf(audio), key);
        // The audio ends with the video's last frame (see audioEndAllowance), here with the
        // margin of the other durations of this test, and, after it, with the full-screen
        // video's last frames that a busy machine dropped (see kStillOnItsWay).
        EXPECT_GE(durationOf(audio), screenFrames.lastStart - 0.3) << name;
        EXPECT_LE(durationOf(audio) - screenFrames.lastStart, audioEndAllowance(screenFrames, 30) + kStillOnItsWay)
            << name;
    }

    // The program's own prober agrees.
    auto info = test_support::runToCompletion(TAVRIK_BINARY, {"info", file("screen.mp4")});
    auto reply = json::parse(info.standardOutput, nullptr, false);
    ASSERT_TRUE(reply.contains("info")) << info.standardOutput;
    EXPECT_EQ(reply["info"]["width"], 1920);
    EXPECT_EQ(reply["info"]["codec"], "avc1");
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

TEST_F(RecordingProcess, PauseAndResumeWriteTwoCompleteSetsOfFiles) {
    Animation animation;
    Recorder recorder;
    recorder.send("start " + request({{"outputPath", file("one.mp4")},
                                      {"microphoneID", test_support::PrivatePulseServer::kSineSource},
                                      {"micOutputPath", file("one.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    std::this_thread::sleep_for(1500ms);
    recorder.send("pause");
    auto paused = recorder.waitFor("paused");
    ASSERT_TRUE(paused);
    std::this_thread::sleep_for(500ms);
    recorder.send("resume " + request({{"outputPath", file("two.mp4")},
                                       {"microphoneID", test_support::PrivatePulseServer::kSineSource},
                                       {"micOutputPath", file("two.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("resumed"));
    std::this_thread::sleep_for(2500ms);
    recorder.send("stop");
    auto finish = recorder.waitFor("finish");
    ASSERT_TRUE(finish);

    struct Segment {
        const char* video;
        const char* audio;
        json durations;
        double seconds;
    };
    for (const auto& segment : {Segment{"one.mp4", "one.m4a", (*paused)["message"], 1.5},
                                Segment{"two.mp4", "two.m4a", (*finish)["message"], 2.5}}) {
        auto video = probe(file(segment.video));
        auto audio = probe(file(segment.audio));
        ASSERT_TRUE(video.is_object() && audio.is_object()) << segment.video;
        const VideoFrames frames = videoFrames(file(segment.video));
        // Each segment lasts from its start to the pause or stop that followed it by the
        // time slept; a busy machine only delays the command (kCommandDelay). A pause
        // finishes the files at once: the audio still on its way is not in the paused
        // segment's file (see kStillOnItsWay).
        EXPECT_LE(durationOf(audio), segment.seconds + kCommandDelay) << segment.audio;
        EXPECT_GE(durationOf(audio), segment.seconds - kCommandDelay - kStillOnItsWay) << segment.audio;
        // The audio ends with the video's last frame (see audioEndAllowance), here with the
        // margin of the other durations of this test: a pause finishes the files at once,
        // without the audio still in the sound server, so a paused segment's audio may end
        // short by the server's latency; and a busy machine may drop the video's last frames
        // (see kStillOnItsWay).
        EXPECT_GE(durationOf(audio), frames.lastStart - 0.3) << segment.video;
        EXPECT_LE(durationOf(audio) - frames.lastStart, audioEndAllowance(frames, 30) + kStillOnItsWay) << segment.video;
        expectVideoEndsAtReported(segment.durations["screen"].get<double>(), durationOf(video), 30, segment.video);
        // The audio's duration is taken when the pause or stop begins (see kStillOnItsWay).
        expectReportedWithin(segment.durations["mic"].get<double>(), durationOf(audio), segment.audio);
    }
}

TEST_F(RecordingProcess, ACropRectangleGivesThePictureOfThatSize) {
    Animation animation;
    Recorder recorder;
    recorder.send("start " + request({{"outputPath", file("crop.mp4")},
                                      {"cropRect", json::array({json::array({100, 50}), json::array({640, 360})})}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    std::this_thread::sleep_for(800ms);
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish"));
    auto video = probe(file("crop.mp4"))["streams"][0];
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
}

namespace {

// A frame of a video, decoded by ffmpeg to packed RGB.
struct DecodedFrame {
    int width = 0;
    std::string rgb;
    test_support::Colour at(int x, int y) const {
        size_t offset = (size_t(y) * size_t(width) + size_t(x)) * 3;
        if (offset + 2 >= rgb.size()) return {};
        return {uint8_t(rgb[offset]), uint8_t(rgb[offset + 1]), uint8_t(rgb[offset + 2])};
    }
};

DecodedFrame decodedFrame(const std::string& path, int width, size_t index) {
    auto raw = test_support::runToCompletion(test_support::ffmpegPath(), {"-v", "error", "-i", path, "-vf",
                                                                "select=eq(n\\," + std::to_string(index) + ")", "-frames:v",
                                                                "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return {width, raw.standardOutput};
}

} // namespace

TEST_F(RecordingProcess, AKnownColourAndThePointerAppearWhereTheyAre) {
    test_support::XTestClient client;
    client.window(0, 0, 1920, 1080, {0, 0, 0});
    auto red = client.window(300, 200, 400, 300, {255, 0, 0});
    client.warpPointer(1200, 700);
    client.sync();
    for (bool showCursor : {true, false}) {
        std::string path = file(showCursor ? "cursor.mp4" : "nocursor.mp4");
        Recorder recorder;
        recorder.send("start " + request({{"outputPath", path}, {"showCursor", showCursor}}));
        ASSERT_TRUE(recorder.waitFor("started"));
        // Keep the picture changing so frames are written.
        for (int i = 0; i < 30; ++i) {
            client.fill(red, {255, 0, uint8_t(i % 2)});
            client.sync();
            std::this_thread::sleep_for(30ms);
        }
        recorder.send("stop");
        ASSERT_TRUE(recorder.waitFor("finish"));
        // The 11th frame, past the encoder's first pictures; a busy machine may have written
        // fewer frames, then the last one.
        const size_t written = videoFrames(path).count;
        ASSERT_GE(written, 1u) << path;
        auto frame = decodedFrame(path, 1920, std::min<size_t>(10, written - 1));
        ASSERT_EQ(frame.rgb.size(), size_t(1920) * 1080 * 3) << path;
        EXPECT_TRUE(test_support::near(frame.at(500, 350), {255, 0, 0}, 24)) << path;
        EXPECT_TRUE(test_support::near(frame.at(100, 100), {0, 0, 0}, 24)) << path;
        // The root cursor is drawn around the pointer's hot spot.
        bool pointerSeen = false;
        for (int dx = -6; dx <= 6 && !pointerSeen; dx += 2) {
            for (int dy = -6; dy <= 6 && !pointerSeen; dy += 2) {
                auto pixel = frame.at(1200 + dx, 700 + dy);
                pointerSeen = pixel.red + pixel.green + pixel.blue > 150;
            }
        }
        EXPECT_EQ(pointerSeen, showCursor) << path;
    }
}

TEST_F(RecordingProcess, ATerminationSignalFinishesTheFilesAndASecondChangesNothing) {
    Animation animation;
    Recorder recorder;
    recorder.send("start " + request({{"outputPath", file("signal.mp4")},
                                      {"systemAudio", true},
                                      {"sysOutputPath", file("signal.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    std::this_thread::sleep_for(1s);
    recorder.process().sendSignal(SIGTERM);
    auto shutdown = recorder.waitFor("shutdown");
    ASSERT_TRUE(shutdown);
    EXPECT_EQ((*shutdown)["signal"], "SIGTERM");
    recorder.process().sendSignal(SIGINT);  // during the stop
    ASSERT_TRUE(recorder.waitFor("finish"));
    auto status = recorder.process().wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(recorder.process().readRemainingOutput(), "");
    int shutdowns = 0;
    for (const auto& event : recorder.seen) shutdowns += event.value("event", "") == "shutdown";
    EXPECT_EQ(shutdowns, 1);
    // A second of recording: the video's last frame and the audio's end lie near it, give
    // or take the time the start and the signal took (kCommandDelay) and a tenth of a
    // second more (the file's duration runs past the last frame by as long as the frame
    // before lasted, which a busy machine stretches).
    EXPECT_NEAR(videoFrames(file("signal.mp4")).lastStart, 1.0, kCommandDelay + 0.1);
    EXPECT_NEAR(durationOf(probe(file("signal.m4a"))), 1.0, kCommandDelay + 0.1);
}

TEST_F(RecordingProcess, ATerminationSignalDuringTheStartTellsOnlyTheFinishAndLeavesReadableFiles) {
    Animation animation;
    // The signal comes at several moments after the "start" line: before the start is
    // read, while its files are being prepared, and once it runs before its first frame.
    using Delay = std::chrono::milliseconds;
    const Delay delays[] = {Delay(0), Delay(2), Delay(10), Delay(40), Delay(120)};
    for (auto delay : delays) {
        SCOPED_TRACE("signal " + std::to_string(delay.count()) + " ms after the start");
        const std::string stem = "start-" + std::to_string(delay.count());
        const std::vector<std::string> paths = {file(stem + ".mp4"), file(stem + "-sys.m4a"), file(stem + "-mic.m4a")};
        Recorder recorder;
        ASSERT_TRUE(recorder.ready());
        recorder.send("start " + request({{"outputPath", paths[0]},
                                          {"systemAudio", true},
                                          {"sysOutputPath", paths[1]},
                                          {"microphoneID", test_support::PrivatePulseServer::kSineSource},
                                          {"micOutputPath", paths[2]}}));
        // The moment is what this test varies, so it is a fixed pause, not a wait for an event.
        std::this_thread::sleep_for(delay);
        recorder.process().sendSignal(SIGTERM);
        auto status = recorder.process().wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        std::vector<std::string> afterShutdown;
        bool shutdownSeen = false;
        while (auto next = recorder.process().readLine()) {
            auto event = json::parse(*next, nullptr, false);
            ASSERT_TRUE(event.is_object()) << *next;
            if (shutdownSeen) afterShutdown.push_back(event.value("event", ""));
            shutdownSeen = shutdownSeen || event.value("event", "") == "shutdown";
        }
        EXPECT_TRUE(shutdownSeen);
        // A start that had begun is finished; one the signal came before never begins.
        EXPECT_TRUE(afterShutdown.empty() || afterShutdown == std::vector<std::string>{"finish"})
            << ::testing::PrintToString(afterShutdown);
        for (const auto& path : paths) {
            if (!std::filesystem::exists(path)) continue;
            auto probed = probe(path, false);
            EXPECT_TRUE(probed.is_object() && probed.contains("format"))
                << path << " (" << std::filesystem::file_size(path) << " bytes) cannot be read";
        }
    }
}


// Crops from 1 x 1 to the decoder's limit of a million points a side, inside, across
// the edge of and beside the 1920 x 1080 display: the program never aborts, and each
// start either records the part of the crop on the display or says why it cannot.
TEST_F(RecordingProcess, CropsOfAnySizeRecordTheirPartOfTheDisplayOrSayWhyNot) {
    Animation animation;
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    struct Case {
        const char* where;
        double side;
        int width;  // of the recorded picture; 0: the start is refused
        int height;
    };
    const Case cases[] = {
        {"inside", 1, 0, 0},           {"inside", 100, 100, 100},       {"inside", 1e4, 1910, 1070},
        {"inside", 1e6, 1910, 1070},   {"across", 1, 0, 0},             {"across", 100, 50, 50},
        {"across", 1e4, 1920, 1080},   {"across", 1e6, 1920, 1080},     {"beside", 1, 0, 0},
        {"beside", 100, 0, 0},         {"beside", 1e4, 0, 0},           {"beside", 1e6, 0, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.side));
        double x = 10, y = 10;
        if (std::string(c.where) == "across") x = 1920 - c.side / 2, y = 1080 - c.side / 2;
        if (std::string(c.where) == "beside") x = 1920 + 10;
        const std::string path = file("crop-" + std::to_string(index++) + ".mp4");
        recorder.send("start " + request({{"outputPath", path},
                                          {"cropRect", json::array({json::array({x, y}), json::array({c.side, c.side})})}}));
        auto outcome = startOutcome(recorder);
        ASSERT_TRUE(outcome) << "neither started nor refused";
        if (c.width == 0) {
            EXPECT_EQ((*outcome)["event"], "error") << outcome->dump();
            EXPECT_NE(outcome->value("message", "").find("cannot be captured"), std::string::npos) << outcome->dump();
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_EQ((*outcome)["event"], "started") << outcome->dump();
        std::this_thread::sleep_for(600ms);  // a few frames of the animation
        recorder.send("stop");
        auto finish = recorder.waitFor("finish");
        ASSERT_TRUE(finish);
        EXPECT_TRUE((*finish)["message"]["screen"].is_number()) << finish->dump();
        auto video = probe(path, false)["streams"][0];
        EXPECT_EQ(video["width"], c.width);
        EXPECT_EQ(video["height"], c.height);
    }
    recorder.send("quit");
    auto status = recorder.process().wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Under a file-size limit (ulimit -f) the sound server's client and the writers
// meet EFBIG instead of SIGXFSZ: the program records, stops and exits normally.
TEST_F(RecordingProcess, AFileSizeLimitNeverKillsTheProgram) {
    Animation animation;
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 32 * 1024;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    std::optional<Recorder> recorder;
    recorder.emplace();  // the child inherits the limit
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(recorder->ready());
    recorder->send("start " + request({{"outputPath", file("limited.mp4")},
                                       {"microphoneID", test_support::PrivatePulseServer::kSineSource},
                                       {"micOutputPath", file("limited.m4a")}}));
    ASSERT_TRUE(startOutcome(*recorder));
    std::this_thread::sleep_for(1s);
    recorder->send("stop");
    recorder->send("quit");
    auto status = recorder->process().wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(WIFSIGNALED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
