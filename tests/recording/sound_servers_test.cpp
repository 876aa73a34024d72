// The real program records microphone and system audio on both sound servers Linux
// desktops run, the classic PulseAudio daemon and PipeWire's PulseAudio-compatible
// server: the microphone plays one tone and the speakers another, so a file that
// holds the wrong source's sound fails, and a steady tone shows every break in it.

#include "eventually.h"
#include "media_tools.h"
#include "recording_support.h"
#include "test_sound_server.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace recording_test;
using test_support::SoundServerKind;
using test_support::TestSoundServer;

namespace {

constexpr double kMicrophoneTone = 440;
constexpr double kSpeakersTone = 660;
constexpr double kToneAmplitude = 0.5;  // as TestSoundServer plays it

class SoundServers : public ::testing::TestWithParam<SoundServerKind> {
protected:
    static void SetUpTestSuite() { display_ = new test_support::PrivateXServer(); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(display_->started());
        sound_ = std::make_unique<TestSoundServer>(GetParam());
        ASSERT_TRUE(sound_->started()) << "the private " << soundServerName(GetParam()) << " server did not start";
    }
    std::string file(const std::string& name) const { return folder_.file(name); }
    // A start or resume request for the screen, the system audio and the microphone into
    // screen.mp4, system.m4a and mic.m4a.
    // A microphone that delivers nothing: a pipe source nobody writes to (on PipeWire it
    // hands over silence instead).
    bool addSilentMicrophone(const std::string& name) {
        return sound_->pactl({"load-module", "module-pipe-source", "source_name=" + name,
                              "file=" + file(name + ".pipe"), "format=float32le", "rate=48000", "channels=2"});
    }
        std::string screenWithBothSources() const {
        return request({{"outputPath", file("screen.mp4")},
                        {"systemAudio", true},
                        {"sysOutputPath", file("system.m4a")},
                        {"microphoneID", TestSoundServer::kMicrophone},
                        {"micOutputPath", file("mic.m4a")}});
    }

    static inline test_support::PrivateXServer* display_ = nullptr;
    std::unique_ptr<TestSoundServer> sound_;
    test_support::TemporaryDirectory folder_;
};

// A sink's monitor hands a new stream (the recorder's, as parec's) its first sound only once
// the block the sink rendered before has played: over a second after the stream connected
// on the classic daemon, where a player keeps a buffer of a quarter of a second. The
// recording does not wait for it (it starts with the screen and the sources that deliver
// at once), so a source's file holds silence until its first sound, which lies at its own
// time. The sound from there on, up to the shorter of these seconds.
constexpr double kLatestFirstSound = 2.5;

std::vector<float> fromFirstSound(const std::vector<float>& samples, double frequency, const std::string& what) {
    constexpr size_t kWindow = test_support::kAnalysisRate / 100;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        if (test_support::toneAmplitude(samples, at, kWindow, frequency) > 0.5 * kToneAmplitude) {
            EXPECT_LE(double(at) / test_support::kAnalysisRate, kLatestFirstSound) << what << ": the first sound";
            return std::vector<float>(samples.begin() + long(at), samples.end());
        }
    }
    ADD_FAILURE() << what << ": no sound of " << frequency << " Hz";
    return {};
}

// Per 100 ms of the file: the tone it should hold is there and the other is not.
void expectToneThroughout(const std::vector<float>& samples, double wanted, double other, const std::string& what,
                          size_t serverBreaks = 0) {
    constexpr size_t kWindow = test_support::kAnalysisRate / 10;
    // The file ends at the stop, inside its last buffer and the encoder's last frame.
    constexpr size_t kEnd = test_support::kAnalysisRate / 20;
    size_t windows = 0, wrong = 0, weak = 0;
    for (size_t at = 0; at + kWindow + kEnd <= samples.size(); at += kWindow, ++windows) {
        double level = test_support::toneAmplitude(samples, at, kWindow, wanted);
        double leak = test_support::toneAmplitude(samples, at, kWindow, other);
        // A break in the tone (see expectNoMoreBreaksThan) lowers its level in its window,
        // which a break of the server's own may explain; the wrong source's tone never is.
        const bool tooWeak = level < 0.3 * kToneAmplitude;
        if (tooWeak && leak <= 0.05 * kToneAmplitude && ++weak <= serverBreaks) continue;
        if (tooWeak || leak > 0.05 * kToneAmplitude) {
            if (++wrong == 1)
                ADD_FAILURE() << what << " at " << double(at) / test_support::kAnalysisRate << " s: " << wanted
                              << " Hz at " << level << ", " << other << " Hz at " << leak;
        }
    }
    EXPECT_GT(windows, 0u) << what;
    EXPECT_EQ(wrong, 0u) << what << ": windows of 100 ms without their tone, of " << windows;
}

// From 20 ms into the file on (the first buffer may start a moment after the segment), the
// tone runs unbroken, but where the server itself broke it: a busy machine can starve the
// tone players or the server, which then breaks the reference captures that ran beside the
// recorder, from before its start to after its stop, as well.
void expectNoMoreBreaksThan(const std::vector<float>& samples, size_t serverBreaks, const std::string& what,
                            double frequency) {
    auto breaks = test_support::toneBreaks(samples, test_support::kAnalysisRate / 50, frequency, kToneAmplitude);
    EXPECT_LE(breaks.count(), serverBreaks)
        << what << ": " << breaks.quietWindows << " silences put in and " << breaks.jumps
        << " cuts in the tone, first at " << double(breaks.firstBreakAt) / test_support::kAnalysisRate
        << " s; the reference captures had up to " << serverBreaks;
}

// A tenth of a second of what the source carries now: its first channel at kAnalysisRate.
std::vector<float> listenTo(const std::string& source) {
    auto heard = test_support::runToCompletion(
        test_support::ffmpegPath(), {"-nostdin", "-v", "error", "-f", "pulse", "-i", source, "-t", "0.1", "-ac", "1", "-ar",
                                     std::to_string(test_support::kAnalysisRate), "-f", "f32le", "-"});
    std::vector<float> samples(heard.standardOutput.size() / sizeof(float));
    std::memcpy(samples.data(), heard.standardOutput.data(), samples.size() * sizeof(float));
    return samples;
}

// Waits until each tone has reached its source (its player fills its buffer first): the
// last 50 ms heard there hold the tone at more than half its level.
bool tonesReachTheSources() {
    constexpr size_t kWindow = test_support::kAnalysisRate / 20;
    const auto carries = [&](const std::string& source, double frequency) {
        auto samples = listenTo(source);
        return samples.size() >= kWindow &&
               test_support::toneAmplitude(samples, samples.size() - kWindow, kWindow, frequency) > 0.5 * kToneAmplitude;
    };
    return test_support::eventually(
        [&] {
            return carries(TestSoundServer::kMicrophone, kMicrophoneTone) &&
                   carries(std::string(TestSoundServer::kSpeakers) + ".monitor", kSpeakersTone);
        },
        std::chrono::milliseconds(50));
}

// parec captures of a source beside the recorder, as raw float32 stereo at 48 kHz. A busy
// PipeWire server drops a block from one stream and not from another, the more often the
// later the stream was made (its part of each cycle comes later), though not always in
// that order: so one capture is made before the recorder's streams and two after them
// (startAfterTheRecorder), and what the server itself broke is what the most broken of
// them shows.
class ServerReferences {
public:
    ServerReferences(const std::string& source, const std::string& pathStem)
        : source_(source), paths_{pathStem + "-before.raw", pathStem + "-after-1.raw", pathStem + "-after-2.raw"} {
        start(paths_[0]);
    }
    // Once the recording has started, its streams made.
    void startAfterTheRecorder() {
        start(paths_[1]);
        start(paths_[2]);
    }
    void stop() {
        for (auto& capture : captures_) capture.stop();
    }
    // What each capture holds, its first channel.
    std::vector<std::vector<float>> samples() const {
        EXPECT_EQ(captures_.size(), paths_.size()) << "the captures after the recorder's streams were not started";
        std::vector<std::vector<float>> all;
        for (size_t i = 0; i < captures_.size(); ++i) all.push_back(test_support::readRawStereo(paths_[i]));
        return all;
    }
    // The most of `measure` over the captures.
    template <typename Measure>
    size_t most(Measure measure) const {
        size_t found = 0;
        for (const auto& captured : samples()) found = std::max(found, measure(captured));
        return found;
    }

private:
    void start(const std::string& path) {
        captures_.push_back(test_support::ChildProcess::background({"parec", "--raw", "--format=float32le", "--rate=48000",
                                                                    "--channels=2", "--latency-msec=10",
                                                                    "--device=" + source_, path}));
    }

    std::string source_;
    std::vector<std::string> paths_;
    std::vector<test_support::ChildProcess> captures_;
};

size_t serverBreaks(const ServerReferences& references, double frequency, const std::string& what) {
    return references.most([&](const std::vector<float>& captured) {
        return test_support::toneBreaks(fromFirstSound(captured, frequency, what), test_support::kAnalysisRate / 50,
                                        frequency, kToneAmplitude)
            .count();
    });
}

TEST_P(SoundServers, TheSystemAudioFileHoldsTheSpeakersAndTheMicrophoneFileTheMicrophoneUnbroken) {
    auto microphone = sound_->playTone(TestSoundServer::kMicrophoneSink, kMicrophoneTone, 10);
    auto speakers = sound_->playTone(TestSoundServer::kSpeakers, kSpeakersTone, 10);
    ServerReferences systemReferences(std::string(TestSoundServer::kSpeakers) + ".monitor", file("system"));
    ServerReferences microphoneReferences(TestSoundServer::kMicrophone, file("mic"));
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    ASSERT_TRUE(tonesReachTheSources());
    recorder.send("start " + screenWithBothSources());
    ASSERT_TRUE(recorder.waitFor("started"));
    systemReferences.startAfterTheRecorder();
    microphoneReferences.startAfterTheRecorder();
    std::this_thread::sleep_for(3s);
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish"));
    systemReferences.stop();
    microphoneReferences.stop();
    auto system = fromFirstSound(test_support::decodeMono(file("system.m4a")), kSpeakersTone, "system audio");
    auto mic = fromFirstSound(test_support::decodeMono(file("mic.m4a")), kMicrophoneTone, "microphone");
    const size_t systemServerBreaks = serverBreaks(systemReferences, kSpeakersTone, "parec system");
    const size_t micServerBreaks = serverBreaks(microphoneReferences, kMicrophoneTone, "parec microphone");
    expectToneThroughout(system, kSpeakersTone, kMicrophoneTone, "system audio", systemServerBreaks);
    expectToneThroughout(mic, kMicrophoneTone, kSpeakersTone, "microphone", micServerBreaks);
    expectNoMoreBreaksThan(system, systemServerBreaks, "system audio", kSpeakersTone);
    expectNoMoreBreaksThan(mic, micServerBreaks, "microphone", kMicrophoneTone);
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

// Half a minute of pulses (20 ms of the tone every 250 ms) on both sources, beside parec
// captures of the same sources: every pulse is in the files, the same distance from the
// one before. A piece of sound dropped or silence put in moves a pulse by its length; a
// sound server's block is 256 frames (5.3 ms), and the stretching that keeps the sound at
// its times moves a pulse by a fraction of a millisecond at most. So a step is a distance
// off the pulses' period by more than kStep; the files have no more steps than the server
// itself made in the parec captures, which ran all along.
TEST_P(SoundServers, HalfAMinuteOfPulsesKeepsEveryPulseInItsPlace) {
    constexpr double kPeriod = 0.25;
    constexpr size_t kPeriodSamples = size_t(kPeriod * test_support::kAnalysisRate);
    constexpr size_t kStep = test_support::kAnalysisRate / 750;  // 64 samples, 1.3 ms
    constexpr size_t kGap = test_support::kAnalysisRate / 20;   // between two pulses: 230 ms
    auto microphone = sound_->playPulses(TestSoundServer::kMicrophoneSink, kMicrophoneTone, 0.02, kPeriod, 45);
    auto speakers = sound_->playPulses(TestSoundServer::kSpeakers, kSpeakersTone, 0.02, kPeriod, 45);
    ServerReferences systemReferences(std::string(TestSoundServer::kSpeakers) + ".monitor", file("system"));
    ServerReferences microphoneReferences(TestSoundServer::kMicrophone, file("mic"));
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    recorder.send("start " + screenWithBothSources());
    ASSERT_TRUE(recorder.waitFor("started"));
    systemReferences.startAfterTheRecorder();
    microphoneReferences.startAfterTheRecorder();
    std::this_thread::sleep_for(30s);  // the length of the recording
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish"));
    systemReferences.stop();
    microphoneReferences.stop();
    struct Steps {
        size_t pulses = 0, steps = 0, firstStepAt = 0;
    };
    auto stepsOf = [&](const std::vector<float>& samples) {
        const auto onsets = test_support::pulseOnsets(samples, kToneAmplitude, kGap);
        Steps found;
        found.pulses = onsets.size();
        for (size_t i = 1; i < onsets.size(); ++i) {
            const size_t distance = onsets[i] - onsets[i - 1];
            const size_t off = distance > kPeriodSamples ? distance - kPeriodSamples : kPeriodSamples - distance;
            if (off > kStep && found.steps++ == 0) found.firstStepAt = onsets[i];
        }
        return found;
    };
    for (const auto& [name, references] :
         {std::pair<const char*, ServerReferences*>{"system.m4a", &systemReferences}, {"mic.m4a", &microphoneReferences}}) {
        const auto recorded = test_support::decodeMono(file(name));
        const Steps inFile = stepsOf(recorded);
        const size_t serverSteps = references->most([&](const std::vector<float>& captured) { return stepsOf(captured).steps; });
        // The file's sound begins with its source's first sound (see fromFirstSound) and ends
        // at the stop: every pulse in between is there.
        EXPECT_GE(double(inFile.pulses), (double(recorded.size()) / test_support::kAnalysisRate - kLatestFirstSound) / kPeriod - 1)
            << name;
        EXPECT_LE(inFile.steps, serverSteps)
            << name << ": " << inFile.steps << " pulses out of place, first at "
            << double(inFile.firstStepAt) / test_support::kAnalysisRate << " s, of " << inFile.pulses
            << "; the parec captures had up to " << serverSteps;
    }
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

// Asked for system audio alone, the program records the speakers, never the microphone.
TEST_P(SoundServers, SystemAudioAloneNeverRecordsTheMicrophone) {
    auto microphone = sound_->playTone(TestSoundServer::kMicrophoneSink, kMicrophoneTone, 10);
    auto speakers = sound_->playTone(TestSoundServer::kSpeakers, kSpeakersTone, 10);
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    ASSERT_TRUE(tonesReachTheSources());
    ServerReferences systemReferences(std::string(TestSoundServer::kSpeakers) + ".monitor", file("system"));
    recorder.send("start " + request({{"outputPath", file("screen.mp4")},
                                      {"systemAudio", true},
                                      {"sysOutputPath", file("system.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    systemReferences.startAfterTheRecorder();
    std::this_thread::sleep_for(3s);
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish"));
    systemReferences.stop();
    expectToneThroughout(fromFirstSound(test_support::decodeMono(file("system.m4a")), kSpeakersTone, "system audio"),
                         kSpeakersTone, kMicrophoneTone, "system audio",
                         serverBreaks(systemReferences, kSpeakersTone, "parec system"));
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

// A microphone that delivers nothing (a pipe source nobody writes to) does not hold the
// start back: a source may be slow to bring its first sound. The recording starts with the
// screen, and fails within seconds naming the cause; the microphone's file holds silence
// as long as the screen's. The program records at once after it.
TEST_P(SoundServers, AMicrophoneThatDeliversNothingFailsTheRecordingWithinSeconds) {
    // PipeWire's pipe source hands over silence while nobody writes to it: a microphone
    // that delivers.
    if (GetParam() == SoundServerKind::pipeWire) GTEST_SKIP() << "PipeWire's pipe source is never silent";
    ASSERT_TRUE(addSilentMicrophone("silent_microphone"));
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    const auto sent = std::chrono::steady_clock::now();
    recorder.send("start " + request({{"outputPath", file("screen.mp4")},
                                      {"microphoneID", "silent_microphone"},
                                      {"micOutputPath", file("mic.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("started", 30s)) << nlohmann::json(recorder.seen).dump();
    auto engineError = recorder.waitFor("error", 30s);
    ASSERT_TRUE(engineError) << nlohmann::json(recorder.seen).dump();
    EXPECT_EQ((*engineError)["code"], "RECORDING_ERROR");
    EXPECT_NE((*engineError)["message"].get<std::string>().find("nothing came from the PulseAudio source"),
              std::string::npos)
        << *engineError;
    // Six seconds of waiting, and the time a busy machine takes to give up the capture.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 17s);
    auto screen = probe(file("screen.mp4"), false);
    auto silence = probe(file("mic.m4a"), false);
    ASSERT_TRUE(screen.contains("format") && silence.contains("format")) << screen << silence;
    EXPECT_NEAR(durationOf(silence), durationOf(screen), 0.1);
    const auto samples = test_support::decodeMono(file("mic.m4a"));
    EXPECT_LT(test_support::toneAmplitude(samples, 0, samples.size(), kMicrophoneTone), 0.01);

    auto microphone = sound_->playTone(TestSoundServer::kMicrophoneSink, kMicrophoneTone, 10);
    recorder.send("start " + request({{"outputPath", file("screen-2.mp4")},
                                      {"microphoneID", TestSoundServer::kMicrophone},
                                      {"micOutputPath", file("mic-2.m4a")}}));
    ASSERT_TRUE(recorder.waitFor("started"));
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish"));
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

// A resume refused because its microphone delivers nothing leaves the recording paused,
// and the next resume sets up only what it asks for. A signal while such a resume is
// still waiting is told, the resume given up, and the recording finished: no file is left
// without its "finish", none unreadable.
TEST_P(SoundServers, ARefusedResumeLeavesTheRecordingPausedAndASignalDuringOneFinishesIt) {
    if (GetParam() == SoundServerKind::pipeWire) GTEST_SKIP() << "PipeWire's pipe source is never silent";
    ASSERT_TRUE(addSilentMicrophone("silent_resumed_microphone"));
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    auto segment = [&](const std::string& name, bool microphone) {
        json members = {{"outputPath", file(name + ".mp4")}};
        if (microphone) {
            members["microphoneID"] = "silent_resumed_microphone";
            members["micOutputPath"] = file(name + ".m4a");
        }
        return request(members);
    };
    recorder.send("start " + segment("one", false));
    ASSERT_TRUE(recorder.waitFor("started"));
    recorder.send("pause");
    ASSERT_TRUE(recorder.waitFor("paused"));
    recorder.send("resume " + segment("refused", true));
    auto refused = recorder.waitFor("error", 30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["code"], "ERROR_RESUME") << *refused;
    EXPECT_FALSE(std::filesystem::exists(file("refused.mp4")));
    EXPECT_FALSE(std::filesystem::exists(file("refused.m4a")));

    recorder.send("resume " + segment("two", false));
    auto resumed = recorder.waitFor("resumed", 30s);
    ASSERT_TRUE(resumed) << nlohmann::json(recorder.seen).dump();
    recorder.send("pause");
    ASSERT_TRUE(recorder.waitFor("paused"));

    recorder.send("resume " + segment("pending", true));
    // The moment is what this test varies: while the resume waits for its microphone.
    std::this_thread::sleep_for(500ms);
    recorder.process().sendSignal(SIGTERM);
    ASSERT_TRUE(recorder.waitFor("shutdown"));
    auto finish = recorder.waitFor("finish", 30s);
    ASSERT_TRUE(finish) << nlohmann::json(recorder.seen).dump();
    // The silent microphone refused its resumes; it never failed the recording.
    for (const auto& event : recorder.seen) EXPECT_NE(event.value("code", ""), "RECORDING_ERROR") << event;
    auto status = recorder.process().wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file("any")).parent_path())) {
        if (entry.path().extension() == ".pipe") continue;
        auto probed = probe(entry.path().string(), false);
        EXPECT_TRUE(probed.is_object() && probed.contains("format"))
            << entry.path() << " (" << entry.file_size() << " bytes) cannot be read";
    }
    EXPECT_FALSE(std::filesystem::exists(file("pending.mp4")));
    EXPECT_FALSE(std::filesystem::exists(file("pending.m4a")));
}

// A microphone that hands its audio over in blocks of seconds (the sine source module)
// keeps every sample of each segment's span: the block that covers a pause or the stop
// comes after it, and the segment's end waits for it.
TEST_P(SoundServers, AMicrophoneThatDeliversInBlocksKeepsEachSegmentWhole) {
    if (GetParam() == SoundServerKind::pipeWire) GTEST_SKIP() << "PipeWire has no sine source module";
    ASSERT_TRUE(sound_->pactl({"load-module", "module-sine-source", "source_name=bursty_microphone", "rate=48000",
                               "frequency=440"}));
    Recorder recorder;
    ASSERT_TRUE(recorder.ready());
    auto segment = [&](const std::string& name) {
        return request({{"outputPath", file(name + ".mp4")},
                        {"microphoneID", "bursty_microphone"},
                        {"micOutputPath", file(name + ".m4a")}});
    };
    recorder.send("start " + segment("one"));
    ASSERT_TRUE(recorder.waitFor("started", 30s));
    std::this_thread::sleep_for(2s);
    recorder.send("pause");
    ASSERT_TRUE(recorder.waitFor("paused", 30s));
    recorder.send("resume " + segment("two"));
    ASSERT_TRUE(recorder.waitFor("resumed", 30s));
    std::this_thread::sleep_for(3s);
    recorder.send("stop");
    ASSERT_TRUE(recorder.waitFor("finish", 30s));
    for (const std::string name : {"one", "two"}) {
        auto video = probe(file(name + ".mp4"), false);
        auto audio = probe(file(name + ".m4a"), false);
        ASSERT_TRUE(video.contains("format") && audio.contains("format"))
            << name << ": " << video << " " << audio << "\nevents: " << nlohmann::json(recorder.seen).dump();
        // The files start together and end together: the audio is short of the video by
        // no more than its last buffer and the encoder's last frame.
        EXPECT_GE(durationOf(audio), durationOf(video) - 0.1) << name;
        EXPECT_LE(durationOf(audio), durationOf(video) + 0.1) << name;
        // And it is sound all through, not silence padded in: the tone is there in each
        // 100 ms of the file (the module's source is mono, at half of full scale).
        auto decoded = test_support::runToCompletion(test_support::ffmpegPath(),
                                                     {"-v", "error", "-i", file(name + ".m4a"), "-ac", "1", "-ar",
                                                      std::to_string(test_support::kAnalysisRate), "-f", "f32le", "-"});
        std::vector<float> samples(decoded.standardOutput.size() / sizeof(float));
        std::memcpy(samples.data(), decoded.standardOutput.data(), samples.size() * sizeof(float));
        expectToneThroughout(samples, kMicrophoneTone, kSpeakersTone, name);
    }
    recorder.send("quit");
    EXPECT_TRUE(recorder.process().wait());
}

// Out of file descriptors the start fails with the real cause, and nothing of libpulse's
// own logging reaches standard error. Around the limit where the sound streams find too
// few of them, each limit either records or names that cause: the server hands a new
// client descriptors of its own, and one that cannot take them sees only "Protocol error".
TEST_P(SoundServers, OutOfFileDescriptorsTheStartNamesTheCause) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime takes descriptors of its own: the limit that leaves the program its start lies elsewhere";
#endif
    // Twenty: enough to start and reach the X server, too few for both sound streams.
    bool refusedOnce = false;
    for (int limit = 20; limit <= 24; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
        Recorder recorder(PRLIMIT_EXECUTABLE, {"--nofile=" + std::to_string(limit), TAVRIK_BINARY});
        ASSERT_TRUE(recorder.ready());
        const std::string stem = "limit-" + std::to_string(limit);
        recorder.send("start " + request({{"outputPath", file(stem + ".mp4")},
                                          {"systemAudio", true},
                                          {"sysOutputPath", file(stem + "-system.m4a")},
                                          {"microphoneID", TestSoundServer::kMicrophone},
                                          {"micOutputPath", file(stem + "-mic.m4a")}}));
        auto outcome = startOutcome(recorder);
        ASSERT_TRUE(outcome) << nlohmann::json(recorder.seen).dump();
        if ((*outcome)["event"] == "error") {
            refusedOnce = true;
            EXPECT_NE((*outcome)["message"].get<std::string>().find("Too many open files"), std::string::npos)
                << *outcome;
        } else {
            recorder.send("stop");
            EXPECT_TRUE(recorder.waitFor("finish"));
        }
        recorder.send("quit");
        EXPECT_TRUE(recorder.process().wait());
        EXPECT_EQ(recorder.process().readStandardError(), "");
    }
    EXPECT_TRUE(refusedOnce) << "no limit was low enough to refuse the start";
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServers,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const auto& info) { return test_support::soundServerName(info.param); });

} // namespace
