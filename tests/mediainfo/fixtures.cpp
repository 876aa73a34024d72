/*
 * Builds named media and non-media test files on first request and returns their paths, all inside
 * one temporary directory per process. path() stores each result by name behind a recursive mutex
 * and calls make() only for a name it has not seen. make() either writes a hand-built file (text,
 * no extension, a directory or FIFO with a media extension, noise, a truncated copy) or runs the
 * ffmpeg tool with a recipe from recipes(). temporary() creates the directory on first use and
 * registers its removal at exit. Because the truncated fixture calls path("mp4") from inside
 * make(), the lock must be re-entrant.
 */
#include "fixtures.h"

#include "child_process.h"
#include "media_tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fixtures {
namespace {

// Each fragment starts with a space, so fragments join into one argument string that make() later
// splits on whitespace.
const std::string kVideo = " -f lavfi -i testsrc=size=160x120:rate=30";
const std::string kTone48k = " -f lavfi -i sine=frequency=440:sample_rate=48000";
const std::string kTone44k = " -f lavfi -i sine=frequency=440:sample_rate=44100";
const std::string kH264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";

// The ffmpeg arguments after "-y" that make each fixture, separated by spaces, and its file name.
const std::map<std::string, std::pair<std::string, std::string>>& recipes() {
    // Built once, on the first call. The -t option follows the inputs, so it limits the output's
    // length: one second of 44100 Hz audio gives the 44100 total samples the real-file cases
    // expect.
    static const std::map<std::string, std::pair<std::string, std::string>> table = {
        {"mp4", {"clip.mp4", kVideo + kTone48k + " -t 1" + kH264 + " -c:a aac -ac 2"}},
        {"mov-prores", {"clip.mov", " -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v prores_ks -profile:v 2"}},
        {"m4v", {"clip.m4v", kVideo + " -t 1" + kH264}},
        {"m4a-aac", {"tone.m4a", kTone44k + " -t 1 -c:a aac -ac 2"}},
        {"m4a-alac", {"lossless.m4a", kTone44k + " -t 1 -c:a alac"}},
        {"m4a-aac-5.1", {"surround.m4a", kTone48k + " -t 1 -c:a aac -af aformat=channel_layouts=5.1"}},
        {"wav-s16", {"tone.wav", kTone44k + " -t 1 -c:a pcm_s16le -ac 2"}},
        {"wav-float", {"float.wav", kTone48k + " -t 1 -c:a pcm_f32le"}},
        {"wav-quad", {"quad.wav", kTone48k + " -t 0.5 -c:a pcm_s16le -af aformat=channel_layouts=quad"}},
        {"mp3", {"tone.mp3", kTone44k + " -t 1 -c:a libmp3lame"}},
        {"flac", {"tone.flac", kTone44k + " -t 1 -c:a flac"}},
        {"mkv", {"clip.mkv", " -f lavfi -i testsrc=size=160x120:rate=24" + kTone48k + " -t 1" + kH264 + " -c:a libopus"}},
        {"webm-audio", {"voice.webm", kTone48k + " -t 1 -c:a libopus"}},
        {"ogg-opus", {"voice.ogg", kTone48k + " -t 1 -c:a libopus"}},
        {"ts", {"clip.ts", kVideo + kTone48k + " -t 1" + kH264 + " -c:a aac -f mpegts"}},
        {"mp4-audio-only", {"audio-only.mp4", kTone48k + " -t 1 -c:a aac"}},
        // MPEG audio in an mp4 container: the sample entry says "mp4a" for every layer.
        {"m4a-mp3", {"mp3-in.m4a", kTone44k + " -t 1 -c:a libmp3lame -f mp4"}},
        {"m4a-mp2", {"mp2-in.m4a", kTone44k + " -t 1 -c:a mp2 -f mp4"}},
        {"m4a-with-video", {"with-video.m4a", kVideo + kTone44k + " -t 1" + kH264 + " -c:a aac -f ipod"}},
    };
    return table;
}

// mkdtemp replaces the trailing XXXXXX of the pattern in place with a unique suffix and creates
// the directory, so the edited pattern becomes the path. It throws when the directory cannot be
// made.
struct Directory {
    std::string path;
    Directory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mediainfo-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
        path = pattern;
    }
};

// The Directory is heap-allocated and never deleted, so it still exists when the exit handler
// runs. That handler calls temporary() again, gets the same instance, and removes the whole tree
// while ignoring errors, so cleanup cannot abort process exit.
Directory& temporary() {
    static Directory* instance = [] {
        auto* made = new Directory();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(temporary().path, ignored);
        });
        return made;
    }();
    return *instance;
}

// Opens in binary mode so bytes are written unchanged, truncating any earlier file. The temporary
// stream flushes and closes at the end of the statement.
void writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Only path() calls this, and it stores the result, so each fixture is built once per process.
// Unknown names throw invalid_argument, and a failed build step throws runtime_error.
std::string make(const std::string& name) {
    const std::string& dir = directory();
    if (name == "text") {
        // The extension is upper case so the real-file test can check that it is reported as
        // written ("TXT").
        writeFile(dir + "/notes.TXT", "just some words\n");
        return dir + "/notes.TXT";
    }
    if (name == "no-extension") {
        writeFile(dir + "/README", "no extension\n");
        return dir + "/README";
    }
    if (name == "directory-mp4") {
        std::filesystem::create_directory(dir + "/folder.mp4");
        return dir + "/folder.mp4";
    }
    if (name == "fifo-mp4") {
        // Opening a FIFO for reading blocks until a writer appears, so this path, named like an
        // mp4, names no regular file.
        std::string fifo = dir + "/pipe.mp4";
        if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return fifo;
    }
    if (name == "garbage-webm") {
        writeFile(dir + "/garbage.webm", std::string(4096, '\x5a'));
        return dir + "/garbage.webm";
    }
    if (name == "garbage-mp4") {
        std::string bytes;
        // A fixed seed makes the noise identical on every run. Each step wraps modulo 2^32, and
        // the state shifted right by 16 is cut to one char.
        uint32_t state = 12345;
        for (int i = 0; i < 65536; ++i) bytes += static_cast<char>((state = state * 1103515245 + 12345) >> 16);
        // A box header that claims a huge size, then noise.
        writeFile(dir + "/garbage.mp4", std::string("\x7f\xff\xff\xff" "ftyp", 8) + bytes);
        return dir + "/garbage.mp4";
    }
    if (name == "truncated-mp4") {
        // Reads the whole mp4 fixture, building it first through path() if needed, and keeps the
        // first third: a 30000-byte file keeps 10000 bytes.
        std::ifstream source(path("mp4"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(source)), {});
        writeFile(dir + "/truncated.mp4", bytes.substr(0, bytes.size() / 3));
        return dir + "/truncated.mp4";
    }
    auto recipe = recipes().find(name);
    if (recipe == recipes().end()) throw std::invalid_argument("no fixture named " + name);
    std::string file = dir + "/" + recipe->second.first;
    // -y overwrites an existing output, and -nostdin keeps ffmpeg from reading the test's standard
    // input. The output file goes last, after every option.
    std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y"};
    std::istringstream recipeWords(recipe->second.second);
    // Splitting on whitespace works only because no recipe word contains a space; quotes would not
    // be honoured.
    arguments.insert(arguments.end(), std::istream_iterator<std::string>(recipeWords), {});
    arguments.push_back(file);
    auto made = test_support::runToCompletion(test_support::ffmpegPath(), arguments);
    // Standard error goes into the exception text, so a failed build shows ffmpeg's own reason.
    if (made.status != 0) throw std::runtime_error("ffmpeg cannot make " + file + ": " + made.standardError);
    return file;
}

} // namespace

// Creates the directory on the first call. The reference stays valid for the whole process because
// the Directory is never freed.
const std::string& directory() { return temporary().path; }

// Every fixture build runs under this one lock. std::map references stay valid across later
// inserts, so returned references are stable. make() runs before emplace, so if it throws nothing
// is stored and a later call tries again.
const std::string& path(const std::string& name) {
    static std::recursive_mutex mutex;  // guards `made`; recursive: one fixture is cut from another
    static std::map<std::string, std::string> made;
    std::lock_guard lock(mutex);
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, make(name)).first;
    return it->second;
}

} // namespace fixtures
