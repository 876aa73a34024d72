// The recording commands in the interactive loop over the fake platform: the
// refusals in their order, the events of a whole recording, and the ways a
// recording ends (stop, quit, end of input, signals).

#include "loop_harness.h"

#include "Tavrik/Emit.h"
#include "Tavrik/LoopState.h"
#include "Tavrik/OptionMapping.h"
#include "Tavrik/RecordingCommands.h"
#include "Tavrik/SignalHandling.h"

#include "Dovezode/Recorder.h"

#include <gtest/gtest.h>

#include <future>

using commands_test::LoopHarness;
using platform::fake::FakeOperation;
using tavrik::Json;

namespace {

// One error event a refusal must produce. Both members are compared exactly, so an empty message
// means the event must carry an empty message string, not that the message is left unchecked.
struct Expected {
    std::string message;
    std::string code;
};

// Checks that the events are exactly the expected errors, in the same order. The size assertion
// comes first so that the loop never indexes past the end of `events` when the counts differ. Each
// comparison streams `i`, so a failure shows which position went wrong.
void expectErrors(const std::vector<Json>& events, const std::vector<Expected>& expected) {
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "error") << i;
        EXPECT_EQ(events[i]["message"], expected[i].message) << i;
        EXPECT_EQ(events[i]["code"], expected[i].code) << i;
    }
}

// Reduces events to their "event" names, so a whole sequence can be compared in one expectation.
std::vector<std::string> names(const std::vector<Json>& events) {
    std::vector<std::string> result;
    for (const auto& e : events) result.push_back(e["event"]);
    return result;
}

} // namespace

// Each case gets a fresh harness, so no refusal can leave state behind for the next case. All
// lines are sent, `settle` waits until every one has been answered, and then the events must be
// exactly the listed errors, with no stream created.
TEST(RecordingCommands, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Expected> expected;
    };
    // This request also has a microphoneID without a micOutputPath. If the path rules ran before
    // the access check, it would be refused with INVALID_CONFIG. The ERROR_STARTING "unknown
    // error" answer shows that the sig is checked first.
    const std::string wrongSig = R"(start {"sig":"nope","outputPath":"/tmp/a.mp4","microphoneID":"m"})";
    // "STOP now" shows that the command word matches in any case and that trailing text is
    // ignored. The microphone case sets systemAudio too, yet only the microphone error is told, so
    // that rule is checked first. The oversized request carries 1 << 20 = 1,048,576 letters inside
    // its JSON.
    const Case cases[] = {
        {"nothing to stop, pause or resume", {"stop", "pause", "resume", "STOP now"},
         {{"", "NO_RECORDING"}, {"", "NO_RECORDING"}, {"", "NO_RECORDING"}, {"", "NO_RECORDING"}}},
        {"start without an argument decodes {}", {"start"}, {{"Invalid JSON config", "INVALID_CONFIG"}}},
        {"start with text that is no JSON", {"start {oops"}, {{"Invalid JSON config", "INVALID_CONFIG"}}},
        {"wrong access value comes before the path rules", {wrongSig}, {{"unknown error", "ERROR_STARTING"}}},
        {"microphone without its path",
         {LoopHarness::startRequest("/tmp/a.mp4", R"("microphoneID":"m","systemAudio":true)")},
         {{"micOutputPath is required when microphoneID is set", "INVALID_CONFIG"}}},
        {"system audio without its path", {LoopHarness::startRequest("/tmp/a.mp4", R"("systemAudio":true)")},
         {{"sysOutputPath is required when systemAudio is enabled", "INVALID_CONFIG"}}},
        {"fps the engine cannot take", {LoopHarness::startRequest("/tmp/a.mp4", R"("fps":0)")},
         {{"Invalid JSON config", "INVALID_CONFIG"}}},
        {"oversized request", {"start {\"x\":\"" + std::string(1 << 20, 'a') + "\"}"},
         {{"Invalid JSON config", "INVALID_CONFIG"}}},
    };
    for (const auto& c : cases) {
        LoopHarness harness;
        harness.run();
        for (const auto& line : c.lines) harness.send(line);
        // Waiting here is what makes `events()` complete: without it, the last answers could still
        // be on their way.
        harness.settle();
        SCOPED_TRACE(c.name);
        expectErrors(harness.events(), c.expected);
        // `streams` must exist for `stream()` to mean anything. A null `last()` then means no
        // capture stream was ever made, so no recorder reached its start.
        EXPECT_TRUE(harness.fake().platform()->streams && !harness.stream()) << "no recorder may start";
    }
}

TEST(RecordingCommands, AWholeRecordingReportsEveryEvent) {
    LoopHarness harness;
    harness.run();
    // Settling guarantees that the start has been handled, so the fake stream exists before frames
    // are delivered to it.
    harness.send(LoopHarness::startRequest());
    harness.settle();
    ASSERT_TRUE(harness.stream());
    // "started" is told only once the first frame has arrived, so it is awaited after this
    // delivery, not after the start line.
    harness.deliverFrame(10.0);
    auto started = harness.output().waitForEvent("started");
    ASSERT_TRUE(started);
    EXPECT_TRUE((*started)["timestamp"].is_number_integer());
    // Milliseconds are required. A count of seconds since 1970 would be about a thousand times
    // smaller and would fall under this bound.
    EXPECT_GT((*started)["timestamp"].get<int64_t>(), int64_t{1000000000000});  // milliseconds since 1970

    harness.deliverFrame(11.0);
    harness.deliverFrame(12.0);
    // Four lines queued together. The start while recording gives ALREADY_RUNNING, the resume
    // while not paused gives NOT_PAUSED, and the first pause gives "paused". The upper-case PAUSE
    // then gives ALREADY_PAUSED, which shows that the word matches in any case.
    harness.send("start {}");  // while recording
    harness.send("resume");    // while not paused
    harness.send("pause");
    harness.send("PAUSE");
    harness.settle();
    auto paused = harness.output().waitForEvent("paused");
    ASSERT_TRUE(paused);
    // Unlike "started" and "resumed", "paused" carries an empty-string timestamp.
    EXPECT_EQ((*paused)["timestamp"], "");
    // The screen duration is taken from the frame times: the frames at 10, 11 and 12 seconds span
    // 12 - 10 = 2 s = 2000 ms. Sources that were not recorded appear as null.
    EXPECT_EQ((*paused)["message"], (Json{{"screen", 2000}, {"mic", nullptr}, {"sys", nullptr}, {"cam", nullptr}}));

    // The resume waits for the new segment's first frame.
    harness.send(LoopHarness::startRequest("/tmp/harness-second.mp4").replace(0, 5, "resume"));
    // The resume does not answer until a frame of its new segment arrives. Frames must therefore
    // keep coming from another thread while this one waits.
    std::thread frames([&] {
        // Frames until the resume has taken one, for as long as a busy machine may need.
        const auto deadline = std::chrono::steady_clock::now() + test_support::CapturedOutput::kGenerousWait;
        // The loop stops as soon as "resumed" shows up, checking every 10 ms, or at the deadline.
        // Frame times go on from 20 s, so each one is later than the paused segment's frames.
        for (int i = 0; std::chrono::steady_clock::now() < deadline &&
                        !harness.output().waitForEvent("resumed", std::chrono::milliseconds(10));
             ++i) {
            harness.deliverFrame(20.0 + i);
        }
    });
    auto resumed = harness.output().waitForEvent("resumed");
    // Joined before any ASSERT, because an early return with a joinable `std::thread` still alive
    // would end the process.
    frames.join();
    ASSERT_TRUE(resumed);
    EXPECT_TRUE((*resumed)["timestamp"].is_number_integer());

    harness.send("stop");
    // The second stop comes after the finish and must be refused with NO_RECORDING.
    harness.send("stop");
    harness.settle();
    auto finish = harness.output().waitForEvent("finish");
    ASSERT_TRUE(finish);
    EXPECT_EQ((*finish)["timestamp"], "");
    // The finish message carries four members.
    EXPECT_EQ((*finish)["message"].size(), 4u);

    auto events = harness.events();
    // The error indices below follow this order: 1 and 2 are the start and resume refusals, 4 is
    // the second pause, and 7 is the extra stop.
    EXPECT_EQ(names(events), (std::vector<std::string>{"started", "error", "error", "paused", "error", "resumed",
                                                       "finish", "error"}));
    EXPECT_EQ(events[1]["code"], "ALREADY_RUNNING");
    EXPECT_EQ(events[2]["code"], "NOT_PAUSED");
    EXPECT_EQ(events[4]["code"], "ALREADY_PAUSED");
    EXPECT_EQ(events[7]["code"], "NO_RECORDING");
    // A new recording may start after the finish.
    harness.send(LoopHarness::startRequest("/tmp/harness-third.mp4"));
    harness.settle();
    // The count is unchanged: the third start brings no refusal such as ALREADY_RUNNING, and no
    // "started" either, since no frame was delivered for it.
    EXPECT_EQ(harness.events().size(), events.size());
}

// A start whose output file cannot be set up tells two errors. The first is the readable
// RECORDING_ERROR, and the second is ERROR_STARTING with the engine error's textual form. The
// following stop gets NO_RECORDING, so the program does not believe it records.
TEST(RecordingCommands, AStartWhoseOutputSetUpFailsGivesTwoErrors) {
    LoopHarness harness;
    harness.run();
    harness.send(LoopHarness::startRequest("/tmp/harness.avi"));
    harness.send("stop");
    harness.settle();
    auto events = harness.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["code"], "RECORDING_ERROR");
    EXPECT_EQ(events[0]["message"],
              "Invalid file extension. Only .mp4, .mov and .m4v are supported for video recordings. Got avi.");
    EXPECT_EQ(events[1]["code"], "ERROR_STARTING");
    // The ERROR_STARTING text is the error's kind with its arguments, not the sentence told in the
    // RECORDING_ERROR.
    EXPECT_EQ(events[1]["message"], R"(unsupportedFileExtension("avi", false))");
    EXPECT_EQ(events[2]["code"], "NO_RECORDING");
}

TEST(RecordingCommands, EngineFailuresAreReportedWithTheErrorsTextualForm) {
    LoopHarness harness;
    // Every fetch of the shareable content fails with the user-declined error, so the start cannot
    // get past choosing its display.
    harness.fake().failures().failAlways(FakeOperation::shareableContentFetch, platform::fake::userDeclinedError());
    harness.run();
    harness.send(LoopHarness::startRequest("/tmp/a.mp4", R"("displayID":"01")"));
    harness.settle();
    auto events = harness.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["code"], "ERROR_STARTING");
    // The message is the error's case name, not a localized sentence.
    EXPECT_EQ(events[0]["message"], "noPermissions");
}

// The recording is paused before the stream fails. The failure is told once, as RECORDING_ERROR,
// and afterwards both a stop and a resume find nothing to act on.
TEST(RecordingCommands, AStreamFailureEndsTheRecordingOnce) {
    LoopHarness harness;
    harness.run();
    harness.send(LoopHarness::startRequest());
    harness.settle();
    harness.deliverFrame(1.0);
    harness.send("pause");
    harness.settle();
    // The stream fails while the recording is paused, with no command running.
    harness.stream()->stopWithError(platform::PlatformError("test.stream", 7, "The display went away."));
    harness.send("stop");
    harness.send("resume {}");
    harness.settle();
    auto events = harness.events();
    ASSERT_EQ(names(events), (std::vector<std::string>{"started", "paused", "error", "error", "error"}));
    EXPECT_EQ(events[2]["code"], "RECORDING_ERROR");
    EXPECT_EQ(events[2]["message"], "An unknown error has occurred: The display went away.");
    EXPECT_EQ(events[3]["code"], "NO_RECORDING");
    EXPECT_EQ(events[4]["code"], "NO_RECORDING");
    // The failed recording was paused; the next one starts unpaused and can be paused.
    harness.send(LoopHarness::startRequest("/tmp/harness-next.mp4"));
    harness.send("pause");
    harness.settle();
    // The last event is "paused" and not an error, so the new recording did not inherit the failed
    // one's paused state. No "started" precedes it because no frame was delivered.
    EXPECT_EQ(harness.events().back()["event"], "paused");
}

// A stream that fails while "start" runs: both errors, and the program is not left
// believing it records ("Already recording" for ever).
TEST(RecordingCommands, AStreamFailureDuringTheStartLeavesTheProgramAbleToRecord) {
    LoopHarness harness;
    // The hook runs inside the start, while capture begins. It captures `harness` by reference, so
    // it must be cleared or the harness must outlive every start.
    platform::fake::fakeStreams(*harness.fake().platform()).setOnStartCapture([&](platform::fake::FakeStream& stream) {
        stream.stopWithError(platform::PlatformError("test.stream", 7, "The display went away."));
        // A frame still on its way does not tell a start that failed that it started.
        stream.deliver(platform::StreamOutputType::screen,
                       platform::fake::makeVideoSample(64, 48, platform::MediaTime::fromSeconds(0.5, 600)));
        // Waiting until the frame is handled guarantees that it is processed while the start is
        // still running, before the start decides its outcome.
        harness.fake().samples().waitUntilHandled();
    });
    harness.run();
    harness.send(LoopHarness::startRequest("/tmp/harness-failing.mp4"));
    harness.send("stop");
    harness.settle();
    auto events = harness.events();
    // The three errors are the stream failure, the failed start and the refused stop. No "started"
    // appears, despite the frame.
    ASSERT_EQ(names(events), (std::vector<std::string>{"error", "error", "error"}));
    EXPECT_EQ(events[0]["code"], "RECORDING_ERROR");
    EXPECT_EQ(events[0]["message"], "An unknown error has occurred: The display went away.");
    EXPECT_EQ(events[1]["code"], "ERROR_STARTING");
    EXPECT_EQ(events[2]["code"], "NO_RECORDING");

    // With the hook cleared, the next start runs normally. This shows the failed start left
    // nothing marked as recording.
    platform::fake::fakeStreams(*harness.fake().platform()).setOnStartCapture({});
    harness.send(LoopHarness::startRequest("/tmp/harness-failing.mp4"));
    harness.settle();
    harness.deliverFrame(1.0);
    harness.send("stop");
    harness.settle();
    EXPECT_EQ(names(harness.events()),
              (std::vector<std::string>{"error", "error", "error", "started", "finish"}));
}

// A recording told to have started that fails while its start still runs: its error,
// once, and the start stands; a stop afterwards finds nothing to stop.
TEST(RecordingCommands, AFailureAfterStartedWhileTheStartRunsIsToldOnceAsTheRecordingsError) {
    LoopHarness harness;
    // Here the order is reversed. The frame arrives first, so "started" is told, and only then
    // does the stream fail, still inside the start.
    platform::fake::fakeStreams(*harness.fake().platform()).setOnStartCapture([&](platform::fake::FakeStream& stream) {
        stream.deliver(platform::StreamOutputType::screen,
                       platform::fake::makeVideoSample(64, 48, platform::MediaTime::fromSeconds(0.5, 600)));
        harness.fake().samples().waitUntilHandled();
        stream.stopWithError(platform::PlatformError("test.stream", 7, "The display went away."));
    });
    harness.run();
    harness.send(LoopHarness::startRequest("/tmp/harness-failing.mp4"));
    harness.send("stop");
    harness.settle();
    auto events = harness.events();
    // The start stands, so no ERROR_STARTING is told: only the recording's error, then the stop's
    // NO_RECORDING.
    ASSERT_EQ(names(events), (std::vector<std::string>{"started", "error", "error"}));
    EXPECT_EQ(events[1]["code"], "RECORDING_ERROR");
    EXPECT_EQ(events[2]["code"], "NO_RECORDING");
    platform::fake::fakeStreams(*harness.fake().platform()).setOnStartCapture({});
}

TEST(RecordingCommands, QuitAndEndOfInputFinishARunningRecording) {
    // An empty ending sends no word at all, so closing the input is the only thing that ends the
    // loop.
    for (const char* ending : {"quit", "exit", ""}) {
        LoopHarness harness;
        harness.run();
        harness.send(LoopHarness::startRequest());
        harness.settle();
        harness.deliverFrame(1.0);
        harness.send("pause");
        if (*ending) harness.send(ending);
        // `endInput` closes the input and joins the loop thread, so every event is emitted by the
        // time it returns.
        harness.endInput();
        SCOPED_TRACE(ending);
        // The recording is finished even though it was paused when the loop ended.
        EXPECT_EQ(names(harness.events()), (std::vector<std::string>{"started", "paused", "finish"}));
        EXPECT_TRUE(harness.loopEnded());
    }
}

namespace {

// A running recording with its loop state, for the signal handler.
struct SignalFixture {
    // Declared first, so the fake platform is installed before `state` and `recorder` are built
    // from it, and it is destroyed after them. The harness is never run, so no loop thread exists.
    LoopHarness harness;
    std::shared_ptr<tavrik::LoopState> state = std::make_shared<tavrik::LoopState>(*harness.fake().platform());
    std::shared_ptr<Dovezode::Recorder> recorder = Dovezode::Recorder::make(*harness.fake().platform());

    SignalFixture() {
        // This emits the same "finish" event the loop would, so tests can wait for it through the
        // captured output.
        recorder->setOnFinish([](const Dovezode::RecordingDurations&) { tavrik::emit("finish", {{"timestamp", ""}}); });
        // The options come from a minimal request decoded as the loop would decode it; the decode
        // is dereferenced directly.
        recorder->start(Dovezode::Target::screen,
                        tavrik::recordingOptions(*tavrik::decodeRecordConfig(
                            R"({"sig":"x","outputPath":"/tmp/signal.mp4"})"),
                                                 *harness.fake().platform()));
        // The state is marked active by hand, as a handled start would leave it.
        state->setCurrentRecorder(recorder);
        state->recordingActive = true;
    }
};

} // namespace

TEST(SignalHandlingInProcess, StopsTheRecordingThenExitsOnce) {
    SignalFixture fixture;
    tavrik::SignalHandling signals(fixture.state);
    signals.handle("SIGINT");
    // Only one shutdown is told, naming the first signal, and the exit is taken once.
    signals.handle("SIGTERM");  // a second signal during the stop changes nothing
    ASSERT_TRUE(fixture.harness.output().waitForEvent("finish"));
    EXPECT_TRUE(fixture.harness.waitForExit());
    auto events = fixture.harness.events();
    ASSERT_EQ(events.size(), 2u);
    // The timestamp is copied from the event itself, so only the other members are compared
    // exactly.
    EXPECT_EQ(events[0], (Json{{"event", "shutdown"}, {"reason", "signal"}, {"signal", "SIGINT"},
                               {"timestamp", events[0]["timestamp"]}}));
    EXPECT_EQ(events[1]["event"], "finish");
    EXPECT_EQ(fixture.harness.exits(), 1);
}

TEST(SignalHandlingInProcess, AFailedStopIsReportedWithoutACode) {
    SignalFixture fixture;
    // The stream fails before the signal, so the stop that the signal runs fails.
    fixture.harness.stream()->stopWithError(platform::PlatformError("test.stream", 7, "gone"));
    tavrik::SignalHandling signals(fixture.state);
    signals.handle("SIGHUP");
    auto failure = fixture.harness.output().waitFor(
        [](const Json& e) { return e.is_object() && e.value("event", "") == "error"; });
    ASSERT_TRUE(failure);
    EXPECT_EQ((*failure)["message"],
              "Failed to stop on SIGHUP: The operation couldn\u2019t be completed. (Dovezode.Dovezode.Error error 6.)");
    // A signal-time failure carries no "code" member, unlike the loop's refusals. The exit is
    // still taken once.
    EXPECT_FALSE(failure->contains("code"));
    EXPECT_TRUE(fixture.harness.waitForExit());
    EXPECT_EQ(fixture.harness.exits(), 1);
}

TEST(SignalHandlingInProcess, AStopDuringAnotherStopOfTheRecorderWaitsAndSaysNothing) {
    SignalFixture fixture;
    // While the first stop is inside the engine, a second one (a "stop" line, a
    // signal, "quit") arrives for the same recorder.
    std::thread second;
    std::optional<tavrik::LoopState::StopOutcome> secondOutcome;
    // The hook runs inside the first stop. It starts a second stop of the same recorder on another
    // thread, then spins until the state counts that stop as waiting, so the two really overlap.
    fixture.harness.stream()->setStopHook([&] {
        second = std::thread([&] { secondOutcome = fixture.state->stopRecorder(fixture.recorder); });
        while (fixture.state->waitingStops() == 0) std::this_thread::yield();
    });
    auto first = fixture.state->stopRecorder(fixture.recorder);
    // Joined only after the first stop returns, since the second waits for it to end.
    second.join();
    EXPECT_TRUE(first.ranHere);
    EXPECT_FALSE(first.failure);
    ASSERT_TRUE(secondOutcome);
    EXPECT_FALSE(secondOutcome->ranHere);
    EXPECT_FALSE(secondOutcome->failure);
    EXPECT_FALSE(fixture.state->recordingActive);
    // The engine was stopped once, and only the first stop tells its finish.
    EXPECT_EQ(fixture.harness.stream()->stopCount(), 1);
    EXPECT_EQ(names(fixture.harness.events()), (std::vector<std::string>{"finish"}));
}

namespace {

// The argument of a "start" line, as the loop hands it to the command.
std::string startArgument(const std::string& path) {
    // Removes the leading "start " (6 characters), leaving only the JSON, as `handleStart`
    // receives it.
    return LoopHarness::startRequest(path).substr(std::string("start ").size());
}

} // namespace

// `handleStart` is called directly on this thread with a fresh state; the loop is never run. The
// hook sends SIGTERM from inside the start, and the exit must wait until that start has ended.
TEST(SignalHandlingInProcess, ASignalDuringAStartLetsItEndThenTellsOnlyTheFinish) {
    LoopHarness harness;
    auto state = std::make_shared<tavrik::LoopState>(*harness.fake().platform());
    tavrik::SignalHandling signals(state);
    platform::fake::fakeStreams(*harness.fake().platform()).setOnStartCapture([&](platform::fake::FakeStream&) {
        // The signal comes while the start is inside the engine, its files being prepared.
        signals.handle("SIGTERM");
        EXPECT_EQ(harness.exits(), 0) << "the exit waits for the start";
    });
    tavrik::handleStart(state, startArgument("/tmp/signal-during-start.mp4"));
    ASSERT_TRUE(harness.output().waitForEvent("finish")) << Json(harness.events()).dump();
    EXPECT_TRUE(harness.waitForExit());
    auto events = harness.events();
    // The stop reports the recording's start before its end ("started"), which the host,
    // told of the shutdown, no longer hears.
    EXPECT_EQ(names(events), (std::vector<std::string>{"shutdown", "finish"}));
    EXPECT_EQ(harness.exits(), 1);
}

TEST(SignalHandlingInProcess, AfterTheShutdownNoRecordingBegins) {
    LoopHarness harness;
    auto state = std::make_shared<tavrik::LoopState>(*harness.fake().platform());
    tavrik::SignalHandling signals(state);
    signals.handle("SIGINT");
    // With nothing recording, the signal takes the exit before `handle` returns.
    EXPECT_EQ(harness.exits(), 1) << "nothing was recording: the exit is taken at once";
    // A "start" the loop had already read when the signal came.
    tavrik::handleStart(state, startArgument("/tmp/after-shutdown.mp4"));
    // A start handled after the shutdown is expected to make no stream and tell nothing.
    EXPECT_FALSE(harness.stream()) << "no stream may start";
    EXPECT_FALSE(state->recordingActive);
    EXPECT_EQ(names(harness.events()), (std::vector<std::string>{"shutdown"}));
}
