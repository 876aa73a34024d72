/*
 * Starts a private PulseAudio or PipeWire server for a test and lays out fixed devices on it
 * through pactl: two float stereo null sinks, the speakers and a microphone sink, plus a
 * microphone source remapped from that sink's monitor, then makes the speakers and microphone the
 * defaults. started_ is true only when the server started and the whole layout succeeded. Tones
 * are played by background helpers: playPulses writes a raw float file into folder_ and plays it
 * with pacat, while streamTone has ffmpeg generate a sine with no set end.
 */
#include "test_sound_server.h"

#include "eventually.h"
#include "media_tools.h"

#include <cmath>
#include <fstream>

namespace test_support {

std::string soundServerName(SoundServerKind kind) {
    return kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}

TestSoundServer::TestSoundServer(SoundServerKind kind) : kind_(kind) {
    bool running = false;
    if (kind == SoundServerKind::pulseAudio) {
        pulse_ = std::make_unique<PrivatePulseServer>();
        running = pulse_->started();
    } else {
        pipeWire_ = std::make_unique<PrivatePipeWireServer>();
        running = pipeWire_->started();
    }
    // Short-circuit evaluation means layOut is tried only on a server that started.
    started_ = running && layOut();
}

TestSoundServer::~TestSoundServer() = default;

bool TestSoundServer::pactl(const std::vector<std::string>& arguments) const {
    // Status 0 as waitpid reports it means pactl exited normally with code 0.
    auto result = runToCompletion(PACTL_EXECUTABLE, arguments);
    return result.status == 0;
}

bool TestSoundServer::layOut() {
    // The server may take connections a moment before it serves them.
    if (!eventually([&] { return pactl({"info"}); }, std::chrono::milliseconds(20))) return false;
    // The leading space separates these settings from sink_name in the same module argument.
    const std::string floatFormat = " format=float32le rate=48000 channels=2";
    if (!pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSpeakers + floatFormat}) ||
        !pactl({"load-module", "module-null-sink", std::string("sink_name=") + kMicrophoneSink + floatFormat}) ||
        !pactl({"load-module", "module-remap-source", std::string("source_name=") + kMicrophone,
                std::string("master=") + kMicrophoneSink + ".monitor"})) {
        return false;
    }
    // PipeWire's session manager takes the new defaults a moment after it is told them.
    return eventually([&] {
        // Both defaults are set again on every try, and success is judged by pactl info's lines.
        if (!pactl({"set-default-sink", kSpeakers}) || !pactl({"set-default-source", kMicrophone})) return false;
        auto info = runToCompletion(PACTL_EXECUTABLE, {"info"}).standardOutput;
        // The line feed after the name keeps a longer device name with the same prefix from
        // matching.
        return info.find(std::string("Default Sink: ") + kSpeakers + "\n") != std::string::npos &&
               info.find(std::string("Default Source: ") + kMicrophone + "\n") != std::string::npos;
    }, std::chrono::milliseconds(20));
}

ChildProcess TestSoundServer::playTone(const std::string& sink, double frequency, double seconds) {
    // Pulse and period both equal to the length give one pulse over the whole file, a steady tone.
    return playPulses(sink, frequency, seconds, seconds, seconds);
}

ChildProcess TestSoundServer::playPulses(const std::string& sink, double frequency, double pulse, double period,
                                         double seconds) {
    // The name holds the sink, the whole hertz and the pulse in ms: 440 Hz with a 0.1 s pulse on
    // sink s gives tone-s-440-100.raw.
    std::string path = folder_.file("tone-" + sink + "-" + std::to_string(int(frequency)) + "-" +
                                    std::to_string(int(pulse * 1000)) + ".raw");
    {
        // The inner scope closes the file, writing out all samples, before pacat starts.
        std::ofstream file(path, std::ios::binary);
        // 0.5 s gives 24000 frames, stored as 48000 interleaved left and right samples.
        const int frames = int(48000 * seconds);
        const int pulseFrames = int(std::lround(48000 * pulse));
        // At least one frame, so the modulo below never divides by zero.
        const int periodFrames = std::max(1, int(std::lround(48000 * period)));
        std::vector<float> samples(size_t(frames) * 2);
        for (int frame = 0; frame < frames; ++frame) {
            const int inPeriod = frame % periodFrames;
            // The phase restarts each period; a 0.1 s pulse every 0.5 s gives 4800 frames of tone
            // at amplitude 0.5, then 19200 of silence.
            float value = inPeriod < pulseFrames ? 0.5f * float(std::sin(2 * M_PI * frequency * inPeriod / 48000.0)) : 0;
            samples[size_t(frame) * 2] = samples[size_t(frame) * 2 + 1] = value;
        }
        file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    return ChildProcess::background({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                     "--latency-msec=250", "--device=" + sink, path});
}

ChildProcess TestSoundServer::streamTone(const std::string& sink, double frequency) {
    // The lavfi sine keeps going, so the helper plays until stop or destruction sends SIGTERM;
    // -nostdin keeps ffmpeg from reading its standard input.
    return ChildProcess::background({ffmpegPath(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000",
                                     "-ac", "2", "-f", "pulse", "-device", sink, "tone"});
}

} // namespace test_support
