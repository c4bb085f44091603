// What opening an MP3 costs now that the front end counts the frames of every song
// (its length is the frames the file holds, not a header's claim or one frame's bit
// rate): our TDecoderMP3::Open on a 10 MB file against libmpg123 opening the same file
// and scanning it for its exact length (mpg123_scan), the reference way to the same
// answer.
//
// The file is 25 copies of 10 s encoded by lame without a VBR header, so that neither
// side can take a shortcut.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <mpg123.h>

#include "media/decoders/QORmp3.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

bool Run(std::vector<std::string> argv)
{
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 10 MB song for the given lame options; empty when lame is missing.
std::string Song(const std::string &kind, const std::vector<std::string> &opts)
{
    const fs::path dir = fs::temp_directory_path() / ("zorvex_mp3open_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path wav = dir / "in.wav", one = dir / (kind + "_10s.mp3"), song = dir / (kind + ".mp3");
    if (fs::exists(song))
        return song.string();
    if (!fs::exists(wav)) {
        const int rate = 44100, seconds = 10;
        std::vector<int16_t> s(size_t(rate * seconds * 2));
        for (size_t i = 0; i < s.size() / 2; ++i) {
            const double t = double(i) / rate;
            s[2 * i] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * (60.0 + 900.0 * t) * t)));
            s[2 * i + 1] = int16_t(std::lrint(9000.0 * std::sin(2 * M_PI * 1234.5 * t)));
        }
        std::ofstream out(wav, std::ios::binary);
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
        auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
        const uint32_t bytes = uint32_t(s.size() * 2);
        out.write("RIFF", 4);
        put32(36 + bytes);
        out.write("WAVEfmt ", 8);
        put32(16);
        put16(1);
        put16(2);
        put32(uint32_t(rate));
        put32(uint32_t(rate * 4));
        put16(4);
        put16(16);
        out.write("data", 4);
        put32(bytes);
        out.write(reinterpret_cast<const char *>(s.data()), std::streamsize(bytes));
    }
    std::vector<std::string> argv = {"lame", "--quiet", "-t"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {wav.string(), one.string()});
    if (!Run(argv))
        return std::string();
    std::ifstream in(one, std::ios::binary);
    const std::vector<char> piece((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(song, std::ios::binary);
    for (int i = 0; i < 25; ++i)
        out.write(piece.data(), std::streamsize(piece.size()));
    return song.string();
}

struct TKind {
    const char *name;
    std::vector<std::string> opts;
};
const TKind kKinds[] = {{"cbr320", {"-b", "320"}}, {"vbr", {"-V", "0"}}};

void BM_OursOpen(benchmark::State &state)
{
    const TKind &k = kKinds[state.range(0)];
    const std::string path = Song(k.name, k.opts);
    if (path.empty()) {
        state.SkipWithError("lame missing");
        return;
    }
    state.SetLabel(std::string(k.name) + " " + std::to_string(fs::file_size(path) >> 20) + " MB");
    Mp3DecoderStartUp("/nonexistent"); // our own first-frame scan, no helper library
    int64_t length = 0;
    for (auto _ : state) {
        TDecoderMP3 d;
        if (!d.Open(path)) {
            state.SkipWithError("open failed");
            return;
        }
        length = d.GetLength();
        benchmark::DoNotOptimize(length);
    }
    state.counters["length_s"] = double(length) / 4 / 44100;
}

void BM_Mpg123OpenScan(benchmark::State &state)
{
    const TKind &k = kKinds[state.range(0)];
    const std::string path = Song(k.name, k.opts);
    if (path.empty()) {
        state.SkipWithError("lame missing");
        return;
    }
    state.SetLabel(k.name);
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    off_t length = 0;
    for (auto _ : state) {
        int err = 0;
        mpg123_handle *mh = mpg123_new(nullptr, &err);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        if (!mh || mpg123_open(mh, path.c_str()) != MPG123_OK || mpg123_scan(mh) != MPG123_OK) {
            state.SkipWithError("libmpg123 could not open the song");
            mpg123_delete(mh);
            return;
        }
        length = mpg123_length(mh);
        benchmark::DoNotOptimize(length);
        mpg123_close(mh);
        mpg123_delete(mh);
    }
    state.counters["length_s"] = double(length) / 44100;
}

} // namespace

BENCHMARK(BM_OursOpen)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123OpenScan)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
