// The decoder front end's cost over a WAV song against reading the same bytes
// straight from the file, both in deck blocks (1,058,400 bytes) from the page cache.
// Goal: TDataProvider.ReadData within 10 % of the plain read. A converted song
// (22050 Hz 8-bit mono) shows what the conversion adds. On a busy machine run with
// --benchmark_enable_random_interleaving=true, or the first program to run pays for
// the others' load.
#include "media/QORInputPlugins.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t DeckBlock = 1058400;
constexpr int SongSeconds = 60;

// Appends the characters of a chunk name.
void Tag(std::vector<uint8_t> &b, const char *text)
{
    for (; *text; ++text)
        b.push_back(static_cast<uint8_t>(*text));
}

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

std::string WriteSong(const char *name, int rate, int channels, int bits)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zorvex-bench-" + std::to_string(getpid()) + "-" + name);
    const uint32_t frames = static_cast<uint32_t>(rate) * SongSeconds;
    const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
    std::vector<uint8_t> b;
    Tag(b, "RIFF");
    Put32(b, 36 + frames * align);
    Tag(b, "WAVEfmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(channels));
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, align * static_cast<uint32_t>(rate));
    Put16(b, align);
    Put16(b, static_cast<uint32_t>(bits));
    Tag(b, "data");
    Put32(b, frames * align);
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const int s = static_cast<int>(12000 * std::sin(2 * M_PI * 441.0 * (c + 1) * i / rate));
            if (bits == 8)
                b.push_back(static_cast<uint8_t>((s >> 8) + 128));
            else
                Put16(b, static_cast<uint32_t>(s));
        }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path.string();
}

const std::string &CdSong()
{
    // Never destroyed: the cleanup at exit still needs the name.
    static const std::string &path = *new std::string(WriteSong("cd.wav", 44100, 2, 16));
    return path;
}

const std::string &LowSong()
{
    // Never destroyed: the cleanup at exit still needs the name.
    static const std::string &path = *new std::string(WriteSong("low.wav", 22050, 1, 8));
    return path;
}

void ReadThroughProvider(benchmark::State &state, const std::string &path)
{
    InputPluginsStartUp(ZORVEX_BIN_DIR);
    std::vector<uint8_t> block(DeckBlock);
    TDataProvider p;
    if (!p.Open(path)) {
        state.SkipWithError("cannot open the song");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int32_t pos = 0; pos < p.Length; pos += DeckBlock) {
            const int32_t n = p.ReadData(pos, block.data(), DeckBlock);
            benchmark::DoNotOptimize(block.data());
            bytes += n;
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_DataProviderReadData(benchmark::State &state)
{
    ReadThroughProvider(state, CdSong());
}

void BM_DataProviderReadDataConverted(benchmark::State &state)
{
    ReadThroughProvider(state, LowSong());
}

// The reference: the same blocks with a seek and a read each, nothing else.
void BM_PlainFileRead(benchmark::State &state)
{
    std::vector<uint8_t> block(DeckBlock);
    std::FILE *f = std::fopen(CdSong().c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f) - 44;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (long pos = 0; pos < length; pos += DeckBlock) {
            std::fseek(f, 44 + pos, SEEK_SET);
            const size_t n = std::fread(block.data(), 1, DeckBlock, f);
            benchmark::DoNotOptimize(block.data());
            bytes += static_cast<int64_t>(n);
        }
    }
    std::fclose(f);
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataProviderReadData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataProviderReadDataConverted)->Unit(benchmark::kMillisecond);

// The songs live only for the run.
struct TCleanup {
    ~TCleanup()
    {
        std::error_code ec;
        std::filesystem::remove(CdSong(), ec);
        std::filesystem::remove(LowSong(), ec);
    }
} cleanup;

} // namespace
