/*
 * Builds synthetic video and audio samples for the writer tests and reads the written files back
 * by running the configured ffprobe and ffmpeg as child processes. videoFrame and audioBuffer each
 * fill a pixel or byte buffer, attach a format description and timing, and wrap them in a
 * SampleBuffer that the tests append to a writer input. probe, probeVideoText, decodeErrors and
 * decodeAudioS16 turn a finished file into JSON, text or samples for the assertions. waitForRoom
 * polls an input's ready flag, and sameI420Pictures compares decoded pictures row by row.
 * LeakSanitizer is told to ignore leaks reported inside libx265.
 */
#include "writer_test_support.h"

#include "child_process.h"
#include "eventually.h"
#include "media_tools.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

// libx265 3.5 does not free some of its encoder state on close; that is not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace writer_test {

using namespace platform;

// The timescale defaults to 600 in the header, so seconds(0.5) is a time on the 600 scale.
MediaTime seconds(double value, int32_t timescale) { return MediaTime::fromSeconds(value, timescale); }

SampleBufferRef videoFrame(int32_t width, int32_t height, MediaTime pts, MediaTime duration, int seed,
                           FourCharCode pixelFormat, bool noise) {
    auto pixels = PixelBuffer::allocate(pixelFormat, width, height, 4);
    uint8_t* data = pixels->mutablePlane(0);
    // The generator is seeded from the frame's seed, so a given seed always produces the same
    // noise or the same gradient frame.
    std::minstd_rand random(static_cast<unsigned>(seed) + 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixel (x, y) sits at (y * width + x) * 4 bytes, which treats rows as exactly width *
            // 4 bytes apart.
            uint8_t* p = data + (static_cast<size_t>(y) * width + x) * 4;
            if (noise) {
                // minstd_rand returns values below 2^31 - 1, and the four bytes of each value are
                // copied in host byte order as one pixel.
                const uint32_t value = random();
                std::memcpy(p, &value, 4);
                continue;
            }
            // A gradient that shifts with the seed; for example x = 10, y = 5, seed = 2 gives r =
            // 56, g = 20 and b = 17.
            const uint32_t r = (x * 4 + seed * 8) & 0xff, g = (y * 4) & 0xff, b = (x + y + seed) & 0xff;
            if (pixelFormat == pixel_format::argb2101010) {
                // Two alpha bits set at the top, then each 8-bit value in the high bits of its
                // 10-bit field (red 20–29, green 10–19, blue 0–9), so 56 becomes 224.
                const uint32_t word = (3u << 30) | (r << 22) | (g << 12) | (b << 2);
                std::memcpy(p, &word, 4);
            } else {
                // BGRA byte order, fully opaque.
                p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r), p[3] = 255;
            }
        }
    }
    auto format = std::make_shared<FormatDescription>();
    format->mediaType = MediaType::video;
    format->mediaSubtype = pixelFormat;
    format->dimensions = VideoDimensions{width, height};
    SampleBuffer::Contents contents;
    contents.timing = {{duration, pts, MediaTime::invalid()}};
    contents.format = format;
    contents.pixels = pixels;
    contents.frameStatus = FrameStatus::complete;
    return std::make_shared<SampleBuffer>(std::move(contents));
}

SampleBufferRef audioBuffer(double sampleRate, uint32_t channels, int64_t frames, MediaTime pts,
                            const std::function<float(int64_t, uint32_t)>& sample) {
    // Four bytes per float, for every channel of every frame.
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(frames) * channels * 4);
    auto* values = reinterpret_cast<float*>(bytes->data());
    for (int64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) values[i * channels + c] = sample(i, c);
    auto format = std::make_shared<FormatDescription>();
    format->mediaType = MediaType::audio;
    format->mediaSubtype = fourCharCode("lpcm");
    format->audio = AudioStreamDescription::float32Interleaved(sampleRate, channels);
    SampleBuffer::Contents contents;
    // The duration in the timing entry is one sample (1 / rate), and sampleCount gives how many
    // samples the buffer holds.
    contents.timing = {{MediaTime::make(1, static_cast<int32_t>(sampleRate)), pts, MediaTime::invalid()}};
    contents.sampleCount = frames;
    contents.format = format;
    contents.audioData = bytes;
    return std::make_shared<SampleBuffer>(std::move(contents));
}

bool waitForRoom(platform::AssetWriterInput& input) {
    // The deadline comes from eventually, so a writer that never frees room returns false here and
    // does not hang the test.
    return test_support::eventually([&] { return input.isReadyForMoreMediaData(); });
}

std::string probeVideoText(const std::string& path, const std::vector<std::string>& options) {
    // Only the video stream is selected, and errors are the only log output, so standard output
    // holds just what the options ask for.
    std::vector<std::string> arguments{"-v", "error", "-select_streams", "v"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path);
    return test_support::runToCompletion(test_support::ffprobePath(), arguments).standardOutput;
}

std::string decodeErrors(const std::string& path) {
    // Decodes every stream into the null muxer; -nostdin keeps ffmpeg from reading the test's
    // input.
    auto decoded = test_support::runToCompletion(test_support::ffmpegPath(),
                                                 {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    // Both streams are joined, so any report on either one makes the result non-empty.
    return decoded.standardOutput + decoded.standardError;
}

// -count_packets makes ffprobe fill in nb_read_packets, which the tests compare with the number of
// samples they appended.
nlohmann::json probe(const std::string& path) { return test_support::ffprobe(path, {"-count_packets"}); }

double number(const nlohmann::json& value) {
    // Quoted values are parsed with stod, and anything else must already be numeric.
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

std::vector<int16_t> decodeAudioS16(const std::string& path) {
    const std::string raw = test_support::runToCompletion(test_support::ffmpegPath(),
                                                          {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                                                           "-f", "s16le", "-acodec", "pcm_s16le", "-"})
                                .standardOutput;
    // A trailing odd byte is dropped, and the s16le bytes are copied in host order.
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

bool sameI420Pictures(const AVFrame& a, const AVFrame& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half width and half height; a 160x90 picture compares 160x90 luma
        // bytes and 80x45 bytes in each chroma plane. Only visible bytes are compared on each row,
        // so linesize padding is skipped.
        const int rows = plane == 0 ? a.height : a.height / 2, bytes = plane == 0 ? a.width : a.width / 2;
        for (int row = 0; row < rows; ++row) {
            if (std::memcmp(a.data[plane] + row * a.linesize[plane], b.data[plane] + row * b.linesize[plane], bytes))
                return false;
        }
    }
    return true;
}

} // namespace writer_test
