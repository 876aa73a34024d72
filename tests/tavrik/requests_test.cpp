/*
 * Tests the decoding and checking of request lines. decodeRecordConfig and decodePreviewConfig
 * turn JSON text into a config or nothing. checkRecordConfig then refuses a decoded record config
 * with a message and a code. Each test runs a table of cases in a loop and tags each failure with
 * the case's name. Most record requests come from request(), so each case writes only the field it
 * is about.
 */
#include "Tavrik/Requests.h"

#include <gtest/gtest.h>

using namespace tavrik;

namespace {

// The two fields every record request needs. The sig value is the one checkRecordConfig accepts
// for start requests, and the "sig differing in case" case shows it is compared case by case.
const std::string kBase = R"("sig":"pqwdnzruvb83617x92h5k4tc","outputPath":"/tmp/a.mp4")";

// Wraps kBase in braces and adds a comma only when there is extra text: request(R"("fps":0)")
// gives {"sig":…,"outputPath":"/tmp/a.mp4","fps":0}.
std::string request(const std::string& extra = {}) { return "{" + kBase + (extra.empty() ? "" : "," + extra) + "}"; }

} // namespace

// A null optional counts as absent, and unknown keys are ignored. Whole numbers must fit 32 bits,
// and fps must be above zero. Enum names must match exactly. In the nesting cases, request() adds
// one object level, so 63 arrays decode and 65 do not. The oversized case's string alone is
// kMaxRequestBytes long, so the whole line is over the limit.
TEST(RecordConfigDecoding, AcceptsAndRefusesAsTheRulesSay) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const Case cases[] = {
        {"complete minimal request", request(), true},
        {"empty object lacks the required fields", "{}", false},
        {"not an object", "[1]", false},
        {"not JSON", "start", false},
        {"required field null", R"({"sig":null,"outputPath":"/a.mp4"})", false},
        {"required field of the wrong type", R"({"sig":1,"outputPath":"/a.mp4"})", false},
        {"extra keys ignored", request(R"("whatever":[1,{"x":2}])"), true},
        {"null optional is absent", request(R"("fps":null)"), true},
        {"fractional fps", request(R"("fps":30.5)"), false},
        {"fps as a string", request(R"("fps":"30")"), false},
        {"whole float fps", request(R"("fps":30.0)"), true},
        {"fps zero cannot be recorded", request(R"("fps":0)"), false},
        {"fps beyond 32 bits", request(R"("fps":2147483648)"), false},
        {"fps at the 32-bit limit", request(R"("fps":2147483647)"), true},
        {"boolean given as a number", request(R"("showCursor":1)"), false},
        {"boolean given as a string", request(R"("systemAudio":"true")"), false},
        {"excludedProcessID beyond 32 bits", request(R"("excludedProcessID":3000000000)"), false},
        {"excludedProcessID negative", request(R"("excludedProcessID":-5)"), true},
        {"webcamResolution exact", request(R"("webcamResolution":"uhd4K")"), true},
        {"webcamResolution in capitals", request(R"("webcamResolution":"HD720P")"), false},
        {"cropRect", request(R"("cropRect":[[0,0],[640,480]])"), true},
        {"cropRect as an object", request(R"("cropRect":{"x":0})"), false},
        {"cropRect missing its size", request(R"("cropRect":[[0,0]])"), false},
        {"cropRect negative size", request(R"("cropRect":[[0,0],[-1,480]])"), false},
        {"cropRect too large to count in pixels", request(R"("cropRect":[[0,0],[1e300,480]])"), false},
        {"microphoneQuality empty", request(R"("microphoneQuality":{})"), true},
        {"microphoneQuality with a bad member", request(R"("microphoneQuality":{"bitRate":"x"})"), false},
        {"microphoneQuality not an object", request(R"("microphoneQuality":5)"), false},
        {"number for a string field", request(R"("displayID":1)"), false},
        {"nesting deeper than allowed", request(R"("x":)" + std::string(65, '[') + std::string(65, ']')), false},
        {"nesting at the limit", request(R"("x":)" + std::string(63, '[') + std::string(63, ']')), true},
        {"oversized request", request(R"("x":")" + std::string(kMaxRequestBytes, 'a') + "\""), false},
    };
    // Only whether decoding succeeds is compared here, not why it refused.
    for (const auto& c : cases) EXPECT_EQ(decodeRecordConfig(c.text).has_value(), c.decodes) << c.name;
}

TEST(RecordConfigDecoding, ReadsEveryField) {
    // Sets every optional field at once, so each one can be read back.
    auto config = decodeRecordConfig(request(
        R"("fps":60,"showCursor":false,"systemAudio":true,"displayID":"","microphoneID":"mic",)"
        R"("micOutputPath":"/m.m4a","sysOutputPath":"/s.m4a","cropRect":[[1.5,2],[640,480]],)"
        R"("losslessAudio":true,"excludedProcessID":42,"webcamID":"cam","webcamOutputPath":"/c.mov",)"
        R"("microphoneQuality":{"sampleRate":44100},"webcamResolution":"hd1080p")"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->fps, 60);
    EXPECT_EQ(config->showCursor, false);
    EXPECT_EQ(config->systemAudio, true);
    // An empty displayID is kept as an empty string, not taken as absent.
    EXPECT_EQ(config->displayID, "");
    EXPECT_EQ(config->microphoneID, "mic");
    EXPECT_EQ(config->micOutputPath, "/m.m4a");
    EXPECT_EQ(config->sysOutputPath, "/s.m4a");
    ASSERT_TRUE(config->cropRect);
    // The fractional origin 1.5 shows that crop coordinates are not rounded.
    EXPECT_EQ(config->cropRect->origin.x, 1.5);
    EXPECT_EQ(config->cropRect->size.width, 640);
    EXPECT_EQ(config->cropRect->size.height, 480);
    EXPECT_EQ(config->losslessAudio, true);
    EXPECT_EQ(config->excludedProcessID, 42);
    EXPECT_EQ(config->webcamID, "cam");
    EXPECT_EQ(config->webcamOutputPath, "/c.mov");
    ASSERT_TRUE(config->microphoneQuality);
    EXPECT_EQ(config->microphoneQuality->sampleRate, 44100);
    // A member left out of microphoneQuality stays unset, while its siblings are still read.
    EXPECT_FALSE(config->microphoneQuality->bitRate);
    EXPECT_EQ(config->webcamResolution, Dovezode::WebcamResolution::hd1080p);
}

// An empty object is a valid preview request. previewMode takes only exact lower-case names, and a
// wrong type in any field refuses the whole config.
TEST(PreviewConfigDecoding, ShapesAreStrict) {
    EXPECT_TRUE(decodePreviewConfig("{}"));
    auto rounded = decodePreviewConfig(R"({"previewMode":"rounded","webcamID":"c"})");
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->previewMode, Dovezode::PreviewShape::rounded);
    EXPECT_FALSE(decodePreviewConfig(R"({"previewMode":"Rounded"})"));
    EXPECT_FALSE(decodePreviewConfig(R"({"previewMode":"circle"})"));
    EXPECT_FALSE(decodePreviewConfig(R"({"microphoneID":7})"));
}

// The sig check comes first, then the microphone path rule, then the system audio path rule. The
// first broken rule decides the message and code: a wrong sig hides a broken path rule, and both
// path rules broken reports the microphone one.
TEST(RecordConfigChecks, FirstFailingCheckWins) {
    struct Case {
        const char* name;
        std::string text;
        RequestKind kind;
        std::optional<std::string> message;
        std::string code;
    };
    // Left without its closing brace so that cases can append fields before closing it.
    const std::string wrongSig = R"({"sig":"nope","outputPath":"/a.mp4")";
    const Case cases[] = {
        {"passes", request(), RequestKind::start, std::nullopt, ""},
        {"wrong sig", wrongSig + "}", RequestKind::start, "unknown error", "ERROR_STARTING"},
        {"wrong sig and microphone without path", wrongSig + R"(,"microphoneID":"m"})", RequestKind::start,
         "unknown error", "ERROR_STARTING"},
        {"sig differing in case", R"({"sig":"PQWDNZRUVB83617X92H5K4TC","outputPath":"/a.mp4"})",
         RequestKind::start, "unknown error", "ERROR_STARTING"},
        {"wrong sig on resume is fine", wrongSig + "}", RequestKind::resume, std::nullopt, ""},
        {"both path rules broken", request(R"("microphoneID":"m","systemAudio":true)"), RequestKind::start,
         "micOutputPath is required when microphoneID is set", "INVALID_CONFIG"},
        {"system audio without path", request(R"("systemAudio":true)"), RequestKind::resume,
         "sysOutputPath is required when systemAudio is enabled", "INVALID_CONFIG"},
        {"system audio off without path", request(R"("systemAudio":false)"), RequestKind::start, std::nullopt, ""},
        {"paths without devices", request(R"("micOutputPath":"/m.m4a","webcamID":"c")"), RequestKind::start,
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Every case must decode, so any refusal comes from checkRecordConfig and not from
        // decoding.
        auto config = decodeRecordConfig(c.text);
        ASSERT_TRUE(config) << c.name;
        auto refusal = checkRecordConfig(*config, c.kind);
        // ASSERT rather than EXPECT, so that *c.message below is only read when a message is
        // expected.
        ASSERT_EQ(refusal.has_value(), c.message.has_value()) << c.name;
        if (refusal) {
            EXPECT_EQ(refusal->message, *c.message) << c.name;
            EXPECT_EQ(refusal->code, c.code) << c.name;
        }
    }
}
