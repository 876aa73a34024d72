// Microphones of the Linux backend under a private PulseAudio daemon, in process
// and through the real program.

#include "child_process.h"
#include "private_servers.h"
#include "temporary_directory.h"

#include "Dovezode/Devices.h"

#include "platform/linux/linux_platform.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::PrivatePulseServer;

// `pulse_` starts its daemon as the fixture is built. SetUp stops the test if the daemon did not
// start, then installs the Linux backend. TearDown uninstalls the backend so that later tests
// start without it.
class PulseListing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.started()) << "the private PulseAudio daemon did not start";
        platform::install(platform::linux_backend::makeLinuxPlatform());
    }
    void TearDown() override { platform::install(nullptr); }

    PrivatePulseServer pulse_;
};

TEST_F(PulseListing, TheSineSourceIsAMicrophoneAndTheSinkMonitorIsNot) {
    // Exactly one microphone is expected: the daemon's sine source.
    auto microphones = Dovezode::Devices::audio(platform::installed());
    ASSERT_EQ(microphones.size(), 1u);
    EXPECT_EQ(microphones[0].id, PrivatePulseServer::kSineSource);
    EXPECT_FALSE(microphones[0].name.empty());

    auto device = platform::installed().captureDevices->device(PrivatePulseServer::kSineSource);
    ASSERT_TRUE(device);
    ASSERT_FALSE(device->formats.empty());
    EXPECT_EQ(device->formats[0].audioChannelCount, 1u);  // the sine source is mono
    // The null sink's monitor is a source too, yet it cannot be looked up as a capture device.
    EXPECT_FALSE(platform::installed().captureDevices->device(std::string(PrivatePulseServer::kNullSink) + ".monitor"));
}

TEST(PulseUnreachable, NoServerGivesNoMicrophones) {
    test_support::TemporaryDirectory nowhere;
    std::string address = "unix:" + nowhere.path() + "/no-such-socket";
    // The address names a socket in an empty temporary directory, so every connection attempt
    // fails. Listing must then give an empty list, not an error.
    setenv("PULSE_SERVER", address.c_str(), 1);
    platform::install(platform::linux_backend::makeLinuxPlatform());
    EXPECT_TRUE(Dovezode::Devices::audio(platform::installed()).empty());
    platform::install(nullptr);
}

TEST_F(PulseListing, TheProgramAnswersOneDevicesLineAndExits) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> members;
    };
    for (const auto& [words, members] :
         std::vector<Case>{{{"devices", "audios"}, {"audios"}}, {{"DEVICES"}, {"audios", "webcams"}}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        auto run = test_support::runToCompletion(TAVRIK_BINARY, words);
        EXPECT_EQ(run.status, 0) << run.standardError;
        const std::string& output = run.standardOutput;
        ASSERT_FALSE(output.empty());
        ASSERT_EQ(output.back(), '\n');
        // A single newline at the very end means the program wrote exactly one line.
        ASSERT_EQ(output.find('\n'), output.size() - 1) << "one line only: " << output;
        auto event = nlohmann::json::parse(output);
        EXPECT_EQ(event.at("event"), "devices");
        for (const auto& member : members) ASSERT_TRUE(event.contains(member)) << member;
        // "audios" holds a JSON array encoded as a string, so it is parsed a second time.
        auto microphones = nlohmann::json::parse(event.at("audios").get<std::string>());
        ASSERT_EQ(microphones.size(), 1u);
        EXPECT_EQ(microphones[0].at("id"), PrivatePulseServer::kSineSource);
        if (event.contains("webcams")) {
            EXPECT_TRUE(event.at("webcams").is_string());
        }
    }
}

} // namespace
