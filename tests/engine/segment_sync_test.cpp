/*
 * Tests SegmentSync, which holds back samples from the screen, microphone, webcam and system-audio
 * pipelines until the pipelines named in SyncExpectations have each delivered a first presentation
 * time. Once that happens it resolves, reports a wall-clock start through the resolved callback
 * and hands samples on with their timing kept. Each SegmentSync test injects its clocks
 * (millisecond wall clock, steady clock, capture clock) before setting expectations. It then feeds
 * samples through applySyncOffset or registerFirstPTSIfNeeded and checks the returned sample,
 * isResolved, the offsets and the start values. Table rows each get a fresh SegmentSync, so no
 * state carries between rows. The free helpers adjustTime, milliseconds and audioMilliseconds are
 * checked with worked times.
 */
#include "Dovezode/Durations.h"
#include "Dovezode/SegmentSync.h"

#include "platform/fake/sample_factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using Dovezode::SegmentSync;
using Dovezode::SyncExpectations;
using Dovezode::SyncPipeline;
using platform::MediaTime;

namespace {

// Wraps the fake platform's audio sample factory so a case only gives the presentation time as
// value/timescale; the other arguments stay fixed for every sample.
platform::SampleBufferRef sampleAt(int64_t value, int32_t timescale) {
    return platform::fake::makeAudioSample(480, 48000, MediaTime::make(value, timescale));
}

// One sample fed to applySyncOffset in a case: the pipeline it comes from, its presentation time
// as value/timescale, and whether a non-null sample must come back.
struct Delivery {
    SyncPipeline pipeline;
    int64_t value;
    int32_t timescale;
    bool handedOn;  // expected result of applySyncOffset
};

} // namespace

TEST(SegmentSync, GatesSamplesUntilEveryExpectedPipelineDelivered) {
    struct Case {
        const char* name;
        SyncExpectations expected;
        std::vector<Delivery> deliveries;
        // How many times the resolved callback must fire over all deliveries; 0 also means
        // isResolved must stay false.
        int resolutions;
    };
    // First row: both screen samples are held while the microphone is missing, the mic sample at
    // 4800/48000 = 0.1 s completes the set and passes, and so does the screen sample after it.
    // Second: sysAudio is not expected, so its early sample is held without blocking, and after
    // the screen resolves it passes. Third: with nothing expected, the first sample resolves.
    // Fourth: the webcam never comes, so even the mic sample is held.
    const Case cases[] = {
        {"screen waits for the microphone; the completing sample is handed on",
         {.screen = true, .mic = true},
         {{SyncPipeline::screen, 100, 600, false},
          {SyncPipeline::screen, 110, 600, false},
          {SyncPipeline::mic, 4800, 48000, true},
          {SyncPipeline::screen, 120, 600, true}},
         1},
        {"an unexpected pipeline records its first time but does not hold the segment",
         {.screen = true},
         {{SyncPipeline::sysAudio, 1, 1, false}, {SyncPipeline::screen, 2, 1, true}, {SyncPipeline::sysAudio, 3, 1, true}},
         1},
        {"nothing expected: the first sample of any pipeline resolves",
         {},
         {{SyncPipeline::webcam, 5, 1, true}, {SyncPipeline::mic, 6, 1, true}},
         1},
        {"an expected pipeline that never delivers keeps everything back",
         {.screen = true, .webcam = true},
         {{SyncPipeline::screen, 1, 1, false}, {SyncPipeline::mic, 1, 1, false}, {SyncPipeline::screen, 2, 1, false}},
         0},
    };
    for (const auto& c : cases) {
        SegmentSync sync;
        int resolutions = 0;
        // A fixed millisecond clock, so the value passed to the resolved callback can be compared
        // exactly.
        sync.setClock([] { return int64_t{1765353600123}; });
        // Counts resolutions and checks that each reports the clock's reading.
        sync.setOnSyncResolved([&](int64_t ms) {
            ++resolutions;
            EXPECT_EQ(ms, 1765353600123);
        });
        sync.setExpectations(c.expected);
        for (const auto& d : c.deliveries) {
            auto sample = sampleAt(d.value, d.timescale);
            // Null while the segment is still held back.
            auto handed = sync.applySyncOffset(sample, d.pipeline);
            EXPECT_EQ(handed != nullptr, d.handedOn) << c.name;
            // A handed-on sample keeps exactly the timing it came with.
            if (handed) {
                EXPECT_EQ(handed->presentationTimeStamp(), sample->presentationTimeStamp()) << c.name;
            }
        }
        EXPECT_EQ(resolutions, c.resolutions) << c.name;
        // isResolved must match whether the callback fired at all.
        EXPECT_EQ(sync.isResolved(), c.resolutions > 0) << c.name;
    }
}

// Sound that is slow to come holds the segment back only until the capture is set up and a
// short wait has passed; the camera (and the screen) are always waited for, and so is
// everything before allowLateAudio() (a resume, or a start still setting up).
TEST(SegmentSync, LateSoundHoldsTheSegmentBackOnlyBrieflyOnceCaptureIsSetUp) {
    struct Case {
        const char* name;
        SyncExpectations expected;
        bool allowLate;
        std::vector<SyncPipeline> before, after;  // delivered before and after the wait
        bool resolved;
    };
    const Case cases[] = {
        {"late system audio and microphone", {.screen = true, .mic = true, .sysAudio = true}, true,
         {SyncPipeline::screen}, {SyncPipeline::screen}, true},
        {"not set up yet", {.screen = true, .sysAudio = true}, false, {SyncPipeline::screen}, {SyncPipeline::screen},
         false},
        {"a late camera", {.screen = true, .webcam = true}, true, {SyncPipeline::screen}, {SyncPipeline::screen}, false},
        {"nothing came before the wait", {.screen = true, .sysAudio = true}, true, {}, {SyncPipeline::screen}, true},
    };
    for (const auto& c : cases) {
        // A steady-clock value moved by hand, so the wait boundary is hit to the millisecond.
        auto now = std::chrono::steady_clock::time_point{};
        SegmentSync sync;
        sync.setSteadyClock([&] { return now; });
        // The capture clock reads 7 s; a segment released by the wait must start there, as
        // segmentStart checks below.
        sync.setCaptureClock([] { return MediaTime::make(7, 1); });
        sync.setExpectations(c.expected);
        if (c.allowLate) sync.allowLateAudio();
        int64_t t = 0;
        for (auto pipeline : c.before) EXPECT_FALSE(sync.applySyncOffset(sampleAt(++t, 1), pipeline)) << c.name;
        // 1 ms short of the wait, a screen sample is still held in every row.
        now += SegmentSync::kLateAudioWait - std::chrono::milliseconds(1);
        EXPECT_FALSE(sync.applySyncOffset(sampleAt(++t, 1), SyncPipeline::screen)) << c.name << ": before the wait";
        // Now exactly at kLateAudioWait, the point where allowed late audio stops holding the
        // segment.
        now += std::chrono::milliseconds(1);
        bool handed = false;
        // Only the last delivery's result is kept for the check.
        for (auto pipeline : c.after) handed = sync.applySyncOffset(sampleAt(++t, 1), pipeline) != nullptr;
        EXPECT_EQ(handed, c.resolved) << c.name;
        EXPECT_EQ(sync.isResolved(), c.resolved) << c.name;
        if (!c.resolved) continue;
        EXPECT_EQ(sync.segmentStart(), MediaTime::make(7, 1)) << c.name;
        // The late sound joins the started segment as it comes.
        EXPECT_TRUE(sync.applySyncOffset(sampleAt(++t, 1), SyncPipeline::sysAudio)) << c.name;
        // A reset waits for every pipeline again, until the next allowLateAudio().
        sync.reset();
        // Even a full second past the wait, the reset segment must hold, because allowLateAudio
        // was not called again.
        now += std::chrono::seconds(1);
        EXPECT_FALSE(sync.applySyncOffset(sampleAt(++t, 1), SyncPipeline::screen)) << c.name << ": after a reset";
    }
}

TEST(SegmentSync, ReferenceIsTheLatestFirstTimeWithTiesToTheEarlierPipeline) {
    SegmentSync sync;
    sync.setExpectations({.screen = true, .mic = true, .webcam = true});
    // The reference is the latest first time, 1.5 s, which webcam and screen share; screen is
    // taken.
    sync.registerFirstPTSIfNeeded(MediaTime::make(3, 2), SyncPipeline::webcam);      // 1.5 s
    sync.registerFirstPTSIfNeeded(MediaTime::make(900, 600), SyncPipeline::screen);  // 1.5 s: tie, screen first
    sync.registerFirstPTSIfNeeded(MediaTime::make(1, 1), SyncPipeline::mic);         // 1 s
    ASSERT_TRUE(sync.isResolved());
    // Offset is first time minus reference: screen 0 (only .value is checked, so its timescale is
    // left open), mic 1 - 1.5 = -1/2, and webcam 0 because it equals the reference.
    EXPECT_EQ(sync.offset(SyncPipeline::screen).value, 0);
    EXPECT_EQ(sync.offset(SyncPipeline::mic), MediaTime::make(-1, 2));
    EXPECT_EQ(sync.offset(SyncPipeline::webcam), MediaTime::zero());
    // sysAudio never registered, so its offset is zero.
    EXPECT_EQ(sync.offset(SyncPipeline::sysAudio), MediaTime::zero());
    // Across timescales the comparison is exact: 1/1000000000 later than 1/600 wins.
    SegmentSync fine;
    fine.setExpectations({.screen = true, .mic = true});
    fine.registerFirstPTSIfNeeded(MediaTime::make(600, 600), SyncPipeline::screen);
    fine.registerFirstPTSIfNeeded(MediaTime::make(1000000001, 1000000000), SyncPipeline::mic);
    // Reference is mic's 1000000001/1000000000; screen's 600/600 = 1 s gives 1 - 1.000000001 =
    // -1/1000000000 s.
    EXPECT_EQ(fine.offset(SyncPipeline::screen), MediaTime::make(-1, 1000000000));
    EXPECT_EQ(fine.offset(SyncPipeline::mic), MediaTime::zero());
}

TEST(SegmentSync, ResetStartsANewSegmentWithANewStartTime) {
    SegmentSync sync;
    int64_t now = 1000;
    std::vector<int64_t> reported;
    sync.setClock([&] { return now; });
    sync.setOnSyncResolved([&](int64_t ms) { reported.push_back(ms); });
    sync.setExpectations({.screen = true});
    // Only screen is expected, so its first sample resolves and the clock's 1000 is reported.
    EXPECT_TRUE(sync.applySyncOffset(sampleAt(1, 1), SyncPipeline::screen));
    sync.reset();
    EXPECT_FALSE(sync.isResolved());
    EXPECT_EQ(sync.recordingStartMs(), 1000);  // kept until the next resolution
    now = 2000;
    // After reset the first screen sample resolves again, this time reading 2000.
    EXPECT_TRUE(sync.applySyncOffset(sampleAt(9, 1), SyncPipeline::screen));
    // One report per resolution, in order.
    EXPECT_EQ(reported, (std::vector<int64_t>{1000, 2000}));
    EXPECT_EQ(sync.recordingStartMs(), 2000);
}

TEST(AdjustTime, OnlyPositiveOffsetsRetime) {
    auto sample = sampleAt(10, 1);
    // 10 s moved by 3 gives 7 s with the duration unchanged; zero and negative offsets give null
    // instead of a retimed sample.
    auto moved = Dovezode::adjustTime(sample, MediaTime::make(3, 1));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->presentationTimeStamp(), MediaTime::make(7, 1));
    EXPECT_EQ(moved->duration(), sample->duration());
    EXPECT_FALSE(Dovezode::adjustTime(sample, MediaTime::zero()));
    EXPECT_FALSE(Dovezode::adjustTime(sample, MediaTime::make(-3, 1)));
    // A buffer whose timing is set directly to one entry with an invalid third time; adjustTime
    // gives null for it even with a positive offset.
    platform::SampleBuffer::Contents bare;
    bare.timing = {{MediaTime::make(1, 1), MediaTime::make(10, 1), MediaTime::invalid()}};
    EXPECT_FALSE(Dovezode::adjustTime(std::make_shared<platform::SampleBuffer>(bare), MediaTime::make(3, 1)));
}

TEST(Durations, MillisecondsTruncateAndNeedValidPositiveSpans) {
    struct Case {
        MediaTime start, end, last;
        std::optional<uint64_t> expected;
    };
    // Span is end - start plus last when last is positive, truncated to whole ms: 1.9996 s gives
    // 1999, 2 s + 1024/48000 s (21.33 ms) gives 2021, and 0 + 10 ms gives 10. Invalid ends, end
    // before start, and a zero-length span with no last give nullopt.
    const Case cases[] = {
        {MediaTime::make(0, 10000), MediaTime::make(19996, 10000), MediaTime::zero(), 1999},
        {MediaTime::make(1, 1), MediaTime::make(3, 1), MediaTime::make(1024, 48000), 2021},
        {MediaTime::make(5, 1), MediaTime::make(5, 1), MediaTime::zero(), std::nullopt},  // one frame
        {MediaTime::make(5, 1), MediaTime::make(5, 1), MediaTime::make(480, 48000), 10},  // one audio sample
        {MediaTime::invalid(), MediaTime::make(5, 1), MediaTime::zero(), std::nullopt},
        {MediaTime::make(5, 1), MediaTime::invalid(), MediaTime::zero(), std::nullopt},
        {MediaTime::make(5, 1), MediaTime::make(4, 1), MediaTime::zero(), std::nullopt},
        {MediaTime::make(1, 1), MediaTime::make(2, 1), MediaTime::make(-5, 1), 1000},  // non-positive last ignored
    };
    for (const auto& c : cases) EXPECT_EQ(Dovezode::milliseconds(c.start, c.end, c.last), c.expected);
}

TEST(Durations, AnAudioFileEndsAtItsLastSampleOrWhereItWasCut) {
    struct Case {
        MediaTime lastStart, lastDuration, fileEnd;
        std::optional<uint64_t> expected;
    };
    // 480/48000 s is 10 ms.
    const MediaTime tenMs = MediaTime::make(480, 48000);
    // With a start of 1 s, the end is the last sample's end (lastStart + 10 ms) cut back to a
    // valid fileEnd: 2.01 s gives 1010, 2.005 s gives 1005 and 2.5 s gives 1500. With no sound,
    // fileEnd alone counts: 3 s gives 2000, but a 40 ms span gives nullopt.
    const Case cases[] = {
        {MediaTime::make(2, 1), tenMs, MediaTime::invalid(), 1010},        // open or ended without an end time
        {MediaTime::make(2, 1), tenMs, MediaTime::make(4, 1), 1010},       // the sound stops before the end
        {MediaTime::make(2, 1), tenMs, MediaTime::make(2005, 1000), 1005},  // the last buffer runs past the end
        {MediaTime::make(3, 1), tenMs, MediaTime::make(2500, 1000), 1500},  // appended though captured after it
        {MediaTime::invalid(), tenMs, MediaTime::make(3, 1), 2000},          // none of its sound came: silence
        {MediaTime::invalid(), tenMs, MediaTime::make(1040, 1000), std::nullopt},  // too short a silence to write
        {MediaTime::invalid(), tenMs, MediaTime::invalid(), std::nullopt},  // nothing written, no end
    };
    for (const auto& c : cases) {
        // Every row uses the same 1 s file start.
        EXPECT_EQ(Dovezode::audioMilliseconds(MediaTime::make(1, 1), c.lastStart, c.lastDuration, c.fileEnd), c.expected);
    }
}
