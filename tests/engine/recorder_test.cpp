// The recorder facade over the fake backend: order of calls, how failures reach
// the caller and onError, and when onStart and onResume fire.

#include "engine_fixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace engine_test {
namespace {

using platform::PlatformError;
using platform::fake::FakeOperation;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

PlatformError streamError(int64_t code, const char* text) { return PlatformError(platform::kStreamErrorDomain, code, text); }

void expectSameError(const Error& actual, const Error& expected) {
    EXPECT_EQ(actual.kind(), expected.kind());
    EXPECT_EQ(actual.textualDescription(), expected.textualDescription());
    EXPECT_EQ(actual.localizedDescription(), expected.localizedDescription());
}

using RecorderTest = EngineTest;

// Before any start, each of stop, pause and resume must be refused with recorderNotStarted and
// leave no stream behind; a second start while one is running must be refused with
// recorderAlreadyStarted and leave the first recording untouched.
TEST_F(RecorderTest, OperationsOutOfOrderFailAndChangeNothing) {
    EXPECT_FALSE(recorder().isPaused());
    // Each call runs on its own through failureOf, so one refusal cannot hide another; a call that
    // wrongly succeeded would leave failure empty and stop the test at the ASSERT.
    for (auto call : std::vector<std::function<void()>>{[&] { recorder().stop(); }, [&] { recorder().pause(); },
                                                         [&] { resume(Target::screen, displayRecording()); }}) {
        auto failure = failureOf(call);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), Error::Kind::recorderNotStarted);
    }
    EXPECT_TRUE(streams().streams().empty());

    start(Target::screen, displayRecording());
    auto again = failureOf([&] { start(Target::screen, {.destination = "other.mp4", .targetID = kDisplay}); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), Error::Kind::recorderAlreadyStarted);
    // The running recording goes on: one stream, still capturing, its file still the first one.
    EXPECT_EQ(streams().streams().size(), 1u);
    EXPECT_TRUE(stream()->isCapturing());
    EXPECT_EQ(writer("other.mp4"), nullptr);
    // A refusal of this kind is only thrown; onError must stay silent.
    EXPECT_TRUE(events().errorList().empty());
}

// ---- Refusals found before the output set-up: thrown, never reported through onError.

struct EarlyRefusal {
    // Used by the name generator at the end of each instantiation as the parameter's test name, so
    // it must stay a valid gtest name: letters, digits and underscores, unique within the suite.
    const char* name;
    Target target;
    // Defaults to the usual display recording; cases that test a missing or bad target replace it
    // with an options literal.
    RecordingOptions options = displayRecording();
    std::function<void(EngineTest&)> arrange;
    Error expected;
};

// Combines the engine fixture with a value parameter, so every EarlyRefusal row runs the same body
// against a fresh recorder and fake backend.
class EarlyRefusalTest : public EngineTest, public ::testing::WithParamInterface<EarlyRefusal> {};

TEST_P(EarlyRefusalTest, IsThrownWithoutOnErrorAndALaterStartWorks) {
    const auto& c = GetParam();
    if (c.arrange) c.arrange(*this);
    auto failure = failureOf([&] { start(c.target, c.options); });
    ASSERT_TRUE(failure);
    expectSameError(*failure, c.expected);
    EXPECT_TRUE(events().errorList().empty());
    // No writer exists at all: these refusals must happen before any output file is set up.
    EXPECT_TRUE(writers().writers().empty());
    EXPECT_FALSE(recorder().isPaused());

    // Removes any injected failure still armed, since failAlways keeps refusing every content
    // fetch, so the follow-up start is not refused for the same reason.
    fake().failures().clear(FakeOperation::shareableContentFetch);
    fake().failures().clear(FakeOperation::streamAddOutput);
    // Puts back one 1920×1080 display because one case empties the display list; without it the
    // retry could fail for lack of a display.
    content().setDisplays({{.displayID = 1, .width = 1920, .height = 1080, .frame = {{0, 0}, {1920, 1080}}}});
    start(Target::screen, displayRecording());
    EXPECT_TRUE(stream()->isCapturing());
}

const PlatformError kNoDisplayList = streamError(platform::kStreamErrorNoDisplayList, "The display server is gone.");
const PlatformError kOutputRefused = streamError(platform::kStreamErrorInternal, "No more outputs.");

// The target ID is matched as exact text. "01" and " 1" are refused even though a numeric parse
// would read both as 1, and the refusal names the ID exactly as given.
INSTANTIATE_TEST_SUITE_P(
    Start, EarlyRefusalTest,
    ::testing::Values(
        EarlyRefusal{"DisplayWithoutTargetID", Target::screen, {.destination = kMainFile}, {},
                     Error::noTargetProvided()},
        EarlyRefusal{"WindowWithoutTargetID", Target::window, {.destination = kMainFile}, {},
                     Error::noTargetProvided()},
        EarlyRefusal{"PhoneWithoutTargetID", Target::lumbra, {.destination = kMainFile}, {},
                     Error::noTargetProvided()},
        EarlyRefusal{"PermissionDeclined", Target::screen, displayRecording(),
                     [](EngineTest& t) {
                         // failAlways, unlike failNext, keeps failing every fetch until it is
                         // cleared.
                         t.fake().failures().failAlways(FakeOperation::shareableContentFetch,
                                                        platform::fake::userDeclinedError());
                     },
                     Error::noPermissions()},
        EarlyRefusal{"ContentUnavailable", Target::screen, displayRecording(),
                     [](EngineTest& t) {
                         // A fetch failure other than a user refusal is not taken as missing
                         // permission; it comes back wrapped in couldNotStartStream.
                         t.fake().failures().failAlways(FakeOperation::shareableContentFetch, kNoDisplayList);
                     },
                     Error::couldNotStartStream(kNoDisplayList)},
        EarlyRefusal{"DisplayIDWithALeadingZero", Target::screen, {.destination = kMainFile, .targetID = "01"}, {},
                     Error::targetNotFound("01")},
        EarlyRefusal{"DisplayIDWithASpace", Target::screen, {.destination = kMainFile, .targetID = " 1"}, {},
                     Error::targetNotFound(" 1")},
        EarlyRefusal{"UnknownWindow", Target::window, {.destination = kMainFile, .targetID = "99"}, {},
                     Error::targetNotFound("99")},
        EarlyRefusal{"AudioOnlyWithoutDisplays", Target::audioOnly, {.destination = "main.m4a", .targetID = kDisplay},
                     [](EngineTest& t) { t.content().setDisplays({}); },
                     Error::noDisplaysConnected()},
        EarlyRefusal{"StreamRefusesAnOutput", Target::screen, displayRecording(),
                     [](EngineTest& t) { t.fake().failures().failNext(FakeOperation::streamAddOutput, kOutputRefused); },
                     Error::couldNotStartStream(kOutputRefused)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures of the output set-up: cleaned up, reported once through onError, then thrown.

struct SetUpFailure {
    const char* name;
    Target target;
    RecordingOptions options = displayRecording();
    std::function<void(EngineTest&)> arrange;
    Error expected;
};

class SetUpFailureTest : public EngineTest, public ::testing::WithParamInterface<SetUpFailure> {};

// For failures after output set-up has begun, the thrown error and the single onError report must
// match in kind and in both descriptions, and nothing may be left running or open.
TEST_P(SetUpFailureTest, CallsOnErrorOnceWithTheErrorItThrows) {
    const auto& c = GetParam();
    if (c.arrange) c.arrange(*this);
    auto failure = failureOf([&] { start(c.target, c.options); });
    ASSERT_TRUE(failure);
    expectSameError(*failure, c.expected);
    // errorList is taken as a copy, so the checks that follow do not race later reports.
    auto reported = events().errorList();
    ASSERT_EQ(reported.size(), 1u);
    expectSameError(reported.front(), *failure);

    // Cleaned up: no capture session left running or half configured, no file begun.
    for (const auto& session : sessions().sessions()) {
        // A configuration begun and never committed would leave openConfigurations above zero,
        // even for a session that never started.
        EXPECT_FALSE(session->isRunning());
        EXPECT_EQ(session->openConfigurations(), 0);
    }
    // Writers may exist, but none may still be writing; that would mean a file was begun and then
    // abandoned.
    for (const auto& w : writers().writers()) EXPECT_NE(w->status(), platform::AssetWriterStatus::writing);
    EXPECT_FALSE(recorder().isPaused());
    // A stream whose capture never started is not stopped.
    if (c.target != Target::lumbra) {
        EXPECT_EQ(stream()->stopCount(), 0);
    }

    // A new start on the same recorder is allowed.
    fake().failures().clear(FakeOperation::streamStartCapture);
    // The retry writes to again.mp4, which no case scripts, so a per-file writer script armed by a
    // case cannot affect it.
    start(Target::screen, {.destination = "again.mp4", .targetID = kDisplay});
    // Finding a writer for the new file shows the second start got through output set-up.
    EXPECT_NE(writer("again.mp4"), nullptr);
}

const PlatformError kCannotOpen("AVFoundationErrorDomain", -11814, "Cannot open the device.");
const PlatformError kCannotCreate("AVFoundationErrorDomain", -11823, "Cannot create the file.");
const PlatformError kCannotStart = streamError(platform::kStreamErrorInternal, "Capture did not start.");
// A generic cause injected through failNext; those cases expect couldNotAddInput errors, which do
// not carry this cause.
const PlatformError kRefused("Fake", 1, "refused");

// Takes the options by value so a case can extend its own literal; by default it adds a
// microphone, with mic.m4a as its file, to the display recording.
RecordingOptions withMicrophone(RecordingOptions o = displayRecording()) {
    o.microphoneDeviceID = kMicrophone;
    o.micDestination = "mic.m4a";
    return o;
}
RecordingOptions withSystemAudio(RecordingOptions o = displayRecording()) {
    o.recordSystemAudio = true;
    o.sysDestination = "sys.m4a";
    return o;
}
RecordingOptions withWebcam(RecordingOptions o = displayRecording()) {
    o.webcamDeviceID = kCamera;
    o.webcamDestination = "cam.mp4";
    return o;
}
// A phone recording with only a main file, no extra devices.
RecordingOptions phone() { return {.destination = kMainFile, .targetID = kPhone}; }

// Scripts the writer for the given file path so that adding an input to it fails. Only string
// literals are passed, so keeping the raw pointer in the lambda stays valid.
auto refuseInputsOf(const char* path) {
    return [path](EngineTest& t) {
        t.writers().setScript(path, platform::fake::FakeAssetWriterScript().fail(FakeOperation::assetWriterAddInput));
    };
}
// passing counts the calls of that operation that succeed before the one that fails.
// PhoneAudioOutput passes 1: the first captureSessionAddOutput, expected to be the video output,
// goes through, and the second, the audio output, fails.
auto failNext(FakeOperation operation, int passing = 0) {
    return [operation, passing](EngineTest& t) { t.fake().failures().failNextAfter(operation, passing, kRefused); };
}

// The extension check is case-sensitive: "MP4" is refused, and a name without one reports "". The
// second argument marks audio-only files. A webcam file follows the main codec, so ProRes fails on
// cam.mp4 even with main.mov. The explicit length keeps the bytes after the NUL. Even
// "cam.mp4\0.mp4", whose text ends in .mp4 on both sides of the NUL, yields "".
INSTANTIATE_TEST_SUITE_P(
    FileExtensions, SetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"MainWithoutExtension", Target::screen, {.destination = "recording", .targetID = kDisplay}, {},
                     Error::unsupportedFileExtension("", false)},
        SetUpFailure{"MainInCapitals", Target::screen, {.destination = "main.MP4", .targetID = kDisplay}, {},
                     Error::unsupportedFileExtension("MP4", false)},
        SetUpFailure{"AudioOnlyMainNotM4A", Target::audioOnly, {.destination = "main.mp4", .targetID = kDisplay}, {},
                     Error::unsupportedFileExtension("mp4", true)},
        SetUpFailure{"ProRes422InMP4", Target::screen,
                     {.destination = "main.mp4", .targetID = kDisplay, .videoCodec = VideoCodec::proRes422}, {},
                     Error::invalidFileExtension("mp4", "proRes422")},
        SetUpFailure{"ProRes4444InM4V", Target::screen,
                     {.destination = "main.m4v", .targetID = kDisplay, .videoCodec = VideoCodec::proRes4444}, {},
                     Error::invalidFileExtension("m4v", "proRes4444")},
        SetUpFailure{"WebcamProResInMP4", Target::screen,
                     withWebcam({.destination = "main.mov", .targetID = kDisplay, .videoCodec = VideoCodec::proRes422}),
                     {},
                     Error::invalidFileExtension("mp4", "proRes422")},
        SetUpFailure{"WebcamOfAudioOnlyNotM4A", Target::audioOnly,
                     withWebcam({.destination = "main.m4a", .targetID = kDisplay}), {},
                     Error::unsupportedFileExtension("mp4", true)},
        SetUpFailure{"WebcamUnknownExtension", Target::screen,
                     [] { auto o = withWebcam(); o.webcamDestination = "cam.avi"; return o; }(), {},
                     Error::unsupportedFileExtension("avi", false)},
        SetUpFailure{"SystemAudioNotM4A", Target::screen,
                     [] { auto o = withSystemAudio(); o.sysDestination = "sys.wav"; return o; }(), {},
                     Error::unsupportedFileExtension("wav", true)},
        SetUpFailure{"MicrophoneNotM4A", Target::screen,
                     [] { auto o = withMicrophone(); o.micDestination = "mic.mp4"; return o; }(), {},
                     Error::unsupportedFileExtension("mp4", true)},
        // The system would cut such a name at the NUL: no file kind takes it.
        SetUpFailure{"MainWithANul", Target::screen,
                     {.destination = std::string("nul\0byte.mp4", 12), .targetID = kDisplay}, {},
                     Error::unsupportedFileExtension("", false)},
        SetUpFailure{"MicrophoneWithANul", Target::screen,
                     [] { auto o = withMicrophone(); o.micDestination = std::string("mic\0.m4a", 8); return o; }(), {},
                     Error::unsupportedFileExtension("", true)},
        SetUpFailure{"WebcamWithANul", Target::screen,
                     [] { auto o = withWebcam(); o.webcamDestination = std::string("cam.mp4\0.mp4", 12); return o; }(),
                     {}, Error::unsupportedFileExtension("", false)}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusals from the file writers come wrapped in couldNotStartStream around couldNotAddInput.
// Refusals from the capture session are thrown as couldNotAddInput directly, naming the step that
// failed.
INSTANTIATE_TEST_SUITE_P(
    RefusedInputs, SetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"SystemAudioWriterInput", Target::screen, withSystemAudio(), refuseInputsOf("sys.m4a"),
                     Error::couldNotStartStream(Error::couldNotAddInput("systemAudio"))},
        SetUpFailure{"MicrophoneWriterInput", Target::screen, withMicrophone(), refuseInputsOf("mic.m4a"),
                     Error::couldNotStartStream(Error::couldNotAddInput("microphone"))},
        SetUpFailure{"MicrophoneCaptureInput", Target::screen, withMicrophone(),
                     failNext(FakeOperation::captureSessionAddInput), Error::couldNotAddInput("microphoneCaptureInput")},
        SetUpFailure{"MicrophoneCaptureOutput", Target::screen, withMicrophone(),
                     failNext(FakeOperation::captureSessionAddOutput), Error::couldNotAddInput("microphoneCaptureOutput")},
        SetUpFailure{"PhoneCaptureInput", Target::lumbra, phone(),
                     failNext(FakeOperation::captureSessionAddInput), Error::couldNotAddInput("lumbraCaptureInput")},
        SetUpFailure{"PhoneVideoOutput", Target::lumbra, phone(),
                     failNext(FakeOperation::captureSessionAddOutput), Error::couldNotAddInput("lumbraVideoOutput")},
        SetUpFailure{"PhoneAudioOutput", Target::lumbra, phone(),
                     failNext(FakeOperation::captureSessionAddOutput, 1), Error::couldNotAddInput("lumbraAudioOutput")},
        SetUpFailure{"WebcamCaptureInput", Target::screen, withWebcam(),
                     failNext(FakeOperation::captureSessionAddInput), Error::couldNotAddInput("webcamCaptureInput")},
        SetUpFailure{"WebcamCaptureOutput", Target::screen, withWebcam(),
                     failNext(FakeOperation::captureSessionAddOutput), Error::couldNotAddInput("webcamCaptureOutput")}),
    [](const auto& info) { return std::string(info.param.name); });

// Devices that exist but cannot be used count as not found. Failures of the platform itself come
// wrapped in couldNotStartStream with the platform error as cause.
INSTANTIATE_TEST_SUITE_P(
    Devices, SetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"UnknownMicrophone", Target::screen,
                     [] { auto o = withMicrophone(); o.microphoneDeviceID = "mic-9"; return o; }(), {},
                     Error::microphoneNotFound("mic-9")},
        SetUpFailure{"MicrophoneWithoutFormats", Target::screen,
                     [] { auto o = withMicrophone(); o.microphoneDeviceID = "mic-bare"; return o; }(),
                     [](EngineTest& t) {
                         // A microphone with an empty format list.
                         t.devices().setDevices({microphone("mic-bare", platform::CaptureDeviceType::microphone, {})});
                     },
                     Error::microphoneNotFound("mic-bare")},
        SetUpFailure{"MicrophoneWithoutChannelLayout", Target::screen,
                     [] { auto o = withMicrophone(); o.microphoneDeviceID = "mic-nolayout"; return o; }(),
                     [](EngineTest& t) {
                         // One format with nothing in it, so no channel layout, which the recorder
                         // rejects just as it rejects a missing device.
                         t.devices().setDevices(
                             {microphone("mic-nolayout", platform::CaptureDeviceType::microphone, {{}})});
                     },
                     Error::microphoneNotFound("mic-nolayout")},
        SetUpFailure{"UnknownWebcam", Target::screen,
                     [] { auto o = withWebcam(); o.webcamDeviceID = "cam-9"; return o; }(), {},
                     Error::webcamNotFound("cam-9")},
        SetUpFailure{"PhoneNotAttached", Target::lumbra, {.destination = kMainFile, .targetID = "phone-9"}, {},
                     Error::targetNotFound("phone-9")},
        SetUpFailure{"DeviceCannotBeOpened", Target::screen, withMicrophone(),
                     [](EngineTest& t) {
                         t.fake().failures().failNext(FakeOperation::captureSessionsMakeDeviceInput, kCannotOpen);
                     },
                     Error::couldNotStartStream(kCannotOpen)},
        SetUpFailure{"FileCannotBeCreated", Target::screen, displayRecording(),
                     [](EngineTest& t) {
                         // The failure is scripted for main.mp4 only, at the moment its writer is
                         // made.
                         t.writers().setScript("main.mp4", platform::fake::FakeAssetWriterScript().fail(
                                                               FakeOperation::assetWritersMakeWriter, kCannotCreate));
                     },
                     Error::couldNotStartStream(kCannotCreate)},
        SetUpFailure{"StreamDoesNotStart", Target::screen, withMicrophone(),
                     [](EngineTest& t) { t.fake().failures().failNext(FakeOperation::streamStartCapture, kCannotStart); },
                     Error::couldNotStartStream(kCannotStart)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Start times.

TEST_F(RecorderTest, OnStartOnceForTheFirstSegmentAndOnResumeOncePerResumedSegment) {
    const int64_t before = nowMs();
    start(Target::screen, displayRecording());
    // Starting alone is not enough: onStart waits for samples to arrive.
    EXPECT_EQ(events().count(&Events::starts), 0u) << "no sample yet";
    screenFrame(0);
    screenFrame(33);
    ASSERT_EQ(events().count(&Events::starts), 1u);
    {
        std::lock_guard guard(events().mutex);
        // The reported start must fall between two wall-clock readings taken around the test, so
        // it must be in epoch milliseconds as nowMs gives.
        EXPECT_GE(events().starts.front(), before);
        EXPECT_LE(events().starts.front(), nowMs());
    }

    // Running sample timestamp in milliseconds, carried through each resume so later frames keep
    // moving forward.
    int64_t t = 100;
    for (int segment = 1; segment <= 2; ++segment) {
        recorder().pause();
        EXPECT_TRUE(recorder().isPaused());
        // Each resumed segment writes to its own file, main-1.mp4 and then main-2.mp4. The
        // returned value is the timestamp reached by the frames that were delivered while the
        // resume was in progress.
        t = resumeWithFrames(Target::screen,
                             {.destination = "main-" + std::to_string(segment) + ".mp4", .targetID = kDisplay}, t);
        EXPECT_FALSE(recorder().isPaused());
        screenFrame(t += 10);
        // One onResume per resumed segment, so the count equals the segment number after each
        // pass.
        EXPECT_EQ(events().count(&Events::resumes), static_cast<size_t>(segment));
    }
    // Resumes never raise onStart again.
    EXPECT_EQ(events().count(&Events::starts), 1u);
}

// The hook delivers a frame from inside startCapture, while start has not yet returned. onStart
// must still fire for it, exactly once.
TEST_F(RecorderTest, OnStartFiresWhenTheFirstSampleComesBeforeStartReturns) {
    size_t startsDuringStart = 0;
    streams().setOnStartCapture([&](platform::fake::FakeStream& s) {
        s.deliver(StreamOutputType::screen, platform::fake::makeVideoSample(64, 48, ms(0)));
        // Waits until the frame has been handled, so the count read next reflects it. A failed
        // ASSERT here only leaves the lambda.
        ASSERT_TRUE(fake().samples().waitUntilHandled());
        startsDuringStart = events().count(&Events::starts);
    });
    start(Target::screen, displayRecording());
    EXPECT_EQ(startsDuringStart, 1u);
    EXPECT_EQ(events().count(&Events::starts), 1u);
}

// After a stream failure, onError fires once with the failure wrapped as unknown, the files are
// finished without a stop, and every later stop throws that same stored error.
TEST_F(RecorderTest, AFailedStreamIsReportedOnceAndStopThrowsTheStoredError) {
    start(Target::screen, withMicrophone());
    captureAudio(kMicrophone, 0);
    screenFrame(0);
    screenFrame(10);
    captureAudio(kMicrophone, 10);
    const PlatformError cause = streamError(platform::kStreamErrorInternal, "The stream stopped.");
    stream()->stopWithError(cause);
    const Error expected = Error::unknown(cause);
    auto reported = events().errorList();
    ASSERT_EQ(reported.size(), 1u);
    expectSameError(reported.front(), expected);
    EXPECT_EQ(expected.localizedDescription(), "An unknown error has occurred: The stream stopped.");

    // The files are finished in the background.
    EXPECT_TRUE(eventually([&] {
        return writer("main.mp4")->status() == platform::AssetWriterStatus::completed &&
               writer("mic.m4a")->status() == platform::AssetWriterStatus::completed;
    }));
    // The stored error is thrown on every stop, not only the first.
    for (int i = 0; i < 2; ++i) {
        auto failure = failureOf([&] { recorder().stop(); });
        ASSERT_TRUE(failure);
        expectSameError(*failure, expected);
    }
    EXPECT_EQ(events().finishes.size(), 0u);
    // The stops must not finish the file a second time after the background finish.
    EXPECT_EQ(writer("main.mp4")->finishWritingCalls(), 1);
}

// Replacing onError mid-recording must reach the running session: only the new handler hears the
// failure, and the stream is still stopped exactly once.
TEST_F(RecorderTest, OnErrorAssignedDuringARecordingReachesTheSession) {
    start(Target::screen, displayRecording());
    std::vector<std::string> late;
    recorder().setOnError([&](const Error& error) { late.push_back(error.localizedDescription()); });
    stream()->stopWithError(streamError(platform::kStreamErrorInternal, "gone"));
    EXPECT_EQ(late, std::vector<std::string>{"An unknown error has occurred: gone"});
    EXPECT_TRUE(events().errorList().empty());
    EXPECT_TRUE(eventually([&] { return stream()->stopCount() == 1; }));
}

// ---- A failure and the stop.

TEST_F(RecorderTest, AFileThatFailsAsItIsFinishedFailsTheStopInsteadOfAFinish) {
    const PlatformError noRoom("AssetWriterErrorDomain", 28, "Cannot write to mic.m4a: No space left on device");
    platform::fake::FakeAssetWriterScript script;
    // Only mic.m4a fails, and only when it is being finished, so recording goes on normally until
    // stop.
    script.fail(FakeOperation::assetWriterFinishWriting, noRoom);
    writers().setScript("mic.m4a", script);
    start(Target::screen, withMicrophone());
    // Five ticks at t = 0, 10, 20, 30 and 40 ms, each a frame followed 1 ms later by microphone
    // audio, so both files have content when stop runs.
    for (int64_t t = 0; t < 50; t += 10) {
        screenFrame(t);
        captureAudio(kMicrophone, t + 1);
    }
    auto failure = failureOf([&] { recorder().stop(); });
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->localizedDescription().find("No space left on device"), std::string::npos)
        << failure->localizedDescription();
    // The recorder is marked failed, but failureWasTold stays false: the error reaches the caller
    // only through the throwing stop, never through onError or as a finish.
    EXPECT_TRUE(recorder().hasFailed());
    // The stop tells it, once: neither a finish nor the recording's own error.
    EXPECT_FALSE(recorder().failureWasTold());
    EXPECT_TRUE(events().errorList().empty());
    std::lock_guard guard(events().mutex);
    EXPECT_TRUE(events().finishes.empty());
}

TEST_F(RecorderTest, AStopWhileAFailureIsBeingToldAnswersOnceItHasBeenTold) {
    start(Target::screen, withMicrophone());
    screenFrame(0);
    captureAudio(kMicrophone, 1);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // The handler signals that it has been entered, then blocks until released. This holds the
    // failure in the middle of being told.
    recorder().setOnError([&entered, released](const Error&) {
        entered.set_value();
        released.wait();
    });
    // The failure is raised on its own thread because onError blocks, and the main thread must go
    // on to call stop.
    std::thread failing([&] { stream()->stopWithError(streamError(platform::kStreamErrorInternal, "The stream stopped.")); });
    // Waiting here makes sure the failure is already being told before stop is called.
    entered.get_future().wait();
    // stop runs asynchronously so the test can watch it being held, instead of blocking on it.
    auto stopping = std::async(std::launch::async, [&] { return failureOf([&] { recorder().stop(); }); });
    // Held for as long as the failure is being told: a stop answered meanwhile would come
    // before the error, which a busy machine could only delay, never bring forward.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Releases the handler; only after it returns may stop answer.
    release.set_value();
    failing.join();
    // stop answers with the failure that was being told, and failureWasTold now reads true.
    auto failure = stopping.get();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->localizedDescription().find("The stream stopped."), std::string::npos);
    EXPECT_TRUE(recorder().failureWasTold());
    std::lock_guard guard(events().mutex);
    EXPECT_TRUE(events().finishes.empty());
}

} // namespace
} // namespace engine_test
