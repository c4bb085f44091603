// Decoding speed of our MPEG decoder against libmpg123 (its own choice of decoder and
// its portable "generic" one) on the same in-memory files, and the time the front end
// takes for one 6-second deck block.
//
// The files are encoded when the benchmark starts (lame and twolame from Debian):
// 10 s of a sweep with noise, as 320 kbit/s CBR, VBR, MPEG-2 at 22050 Hz and Layer II.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <mpg123.h>

#include "media/QORInputPlugins.h"
#include "media/decoders/QORmp3.h"
#include "media/mpeg/MP3decoder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 10.0;

fs::path WorkFolder()
{
    static const fs::path dir = [] {
        fs::path p = fs::temp_directory_path() / ("zorvex_mp3_bench_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return dir;
}

void WriteWav(const fs::path &p, int rate, int channels)
{
    const long n = long(rate * kSeconds);
    std::vector<int16_t> s(size_t(n * channels));
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (long i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = double(i) / rate;
            const double f = 40.0 * std::pow(400.0, t / kSeconds) * (c ? 1.5 : 1.0);
            s[size_t(i * channels + c)] = int16_t(std::lrint(12000.0 * std::sin(2 * M_PI * f * t) + noise(rng)));
        }
    std::ofstream out(p, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t bytes = uint32_t(s.size() * 2);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(uint16_t(channels));
    put32(uint32_t(rate));
    put32(uint32_t(rate * channels * 2));
    put16(uint16_t(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char *>(s.data()), std::streamsize(bytes));
}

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

struct TBenchFile {
    fs::path path;
    std::vector<uint8_t> bytes;
};

const TBenchFile &File(const std::string &kind)
{
    static std::map<std::string, TBenchFile> files;
    auto it = files.find(kind);
    if (it != files.end())
        return it->second;
    TBenchFile f;
    const fs::path wav44 = WorkFolder() / "in44.wav", wav22 = WorkFolder() / "in22.wav";
    if (!fs::exists(wav44)) {
        WriteWav(wav44, 44100, 2);
        WriteWav(wav22, 22050, 2);
    }
    f.path = WorkFolder() / (kind + ".mp3");
    bool ok = false;
    if (kind == "cbr320")
        ok = Run({"lame", "--quiet", "-b", "320", wav44.string(), f.path.string()});
    else if (kind == "vbr")
        ok = Run({"lame", "--quiet", "-V", "2", wav44.string(), f.path.string()});
    else if (kind == "mpeg2")
        ok = Run({"lame", "--quiet", "-b", "64", wav22.string(), f.path.string()});
    else if (kind == "layer2")
        ok = Run({"twolame", "--quiet", "-b", "256", wav44.string(), f.path.string()});
    if (ok) {
        std::ifstream in(f.path, std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files[kind] = f;
}

// Our core over the bytes, frame by frame as the front end drives it.
size_t DecodeOurs(const std::vector<uint8_t> &bytes, std::vector<int16_t> &pcm)
{
    const int32_t n = int32_t(bytes.size());
    int32_t pos = 0;
    TMpegHeader h;
    int32_t size = 0;
    while (pos + 4 <= n && !(IsValidMpegHeader(bytes.data() + pos) && (size = ParseFrameHeader(bytes.data() + pos, n - pos, h)) > 0))
        ++pos;
    if (size <= 0 || !InitDecoder(h, size, 0, 0, 0, 24000))
        return 0;
    size_t samples = 0;
    while (pos + 4 <= n) {
        const int32_t s = ParseFrameHeader(bytes.data() + pos, n - pos, h);
        if (s <= 0) {
            ++pos;
            continue;
        }
        const int32_t len = s + h.padding * (h.layer == 3 ? 4 : 1);
        if (pos + len > n)
            break;
        const TDecodeResult r = DecodeFrame(bytes.data() + pos, len, pcm.data());
        samples += size_t(r.outputBytes / 2);
        pos += len;
    }
    return samples;
}

size_t DecodeMpg123(const std::vector<uint8_t> &bytes, const char *decoder, std::vector<unsigned char> &out)
{
    int err = 0;
    mpg123_handle *mh = mpg123_new(decoder, &err);
    if (!mh)
        return 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    size_t total = 0;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, out.data(), out.size(), &done);
        total += done / 2;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0)
            break;
    }
    mpg123_delete(mh);
    return total;
}

void Report(benchmark::State &state, size_t samples, int channels, int rate)
{
    const double audioSeconds = double(samples) / channels / rate;
    state.counters["audio_s_per_s"] =
        benchmark::Counter(audioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

struct TKind {
    const char *name;
    int channels, rate;
};
const TKind kKinds[] = {{"cbr320", 2, 44100}, {"vbr", 2, 44100}, {"mpeg2", 2, 22050}, {"layer2", 2, 44100}};

void BM_Ours(benchmark::State &state)
{
    const TKind &k = kKinds[state.range(0)];
    const TBenchFile &f = File(k.name);
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    state.SetLabel(k.name);
    std::vector<int16_t> pcm(4608);
    size_t samples = 0;
    for (auto _ : state) {
        samples = DecodeOurs(f.bytes, pcm);
        benchmark::DoNotOptimize(pcm.data());
    }
    Report(state, samples, k.channels, k.rate);
}

void Mpg123(benchmark::State &state, const char *decoder)
{
    const TKind &k = kKinds[state.range(0)];
    const TBenchFile &f = File(k.name);
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    state.SetLabel(k.name);
    std::vector<unsigned char> out(1 << 16);
    size_t samples = 0;
    for (auto _ : state) {
        samples = DecodeMpg123(f.bytes, decoder, out);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, samples, k.channels, k.rate);
}

void BM_Mpg123Auto(benchmark::State &state) { Mpg123(state, nullptr); }
void BM_Mpg123Generic(benchmark::State &state) { Mpg123(state, "generic"); }

// One deck block (6 s of the 44100 Hz stereo stream) through the front end, at a block
// position inside the song (so with the seek and its pre-roll).
void BM_DeckBlock(benchmark::State &state)
{
    const TKind &k = kKinds[state.range(0)];
    const TBenchFile &f = File(k.name);
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    state.SetLabel(k.name);
    TDecoderMP3 d;
    if (!d.Open(f.path.string())) {
        state.SkipWithError("open failed");
        return;
    }
    const int32_t block = 264600 * d.GetFormat().nBlockAlign * int32_t(d.GetFormat().nSamplesPerSec) / 44100;
    std::vector<uint8_t> out(static_cast<size_t>(block), 0);
    std::lock_guard<std::recursive_mutex> lock(DecoderLock());
    for (auto _ : state)
        benchmark::DoNotOptimize(d.GetData(block / 3 / 4 * 4, out.data(), block));
}

} // namespace

#if MPG123_API_VERSION < 46
static const int kMpg123Init = mpg123_init();
#endif

BENCHMARK(BM_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Auto)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Generic)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckBlock)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
