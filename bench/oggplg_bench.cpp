// Our Ogg Vorbis plug-in ("OGGplg.dll", through its five entry points) against
// calling libvorbisfile directly, decoding a whole song in deck blocks of 264,600
// frames. Goal: the plug-in within 5 % of the direct calls. On a busy machine run
// with --benchmark_enable_random_interleaving=true.
#include "media/decoders/QORPluginDecoder.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// 264,600 frames is 6 s at 44,100 Hz. At 4 bytes per 16-bit stereo frame, a block is 1,058,400
// bytes.
constexpr int32_t BlockFrames = 264600;
constexpr int SongSeconds = 30;

// Appends the characters of a chunk name.
void Tag(std::vector<uint8_t> &b, const char *text)
{
    for (; *text; ++text)
        b.push_back(static_cast<uint8_t>(*text));
}

// Appends the low `bytes` bytes of v, least significant first, which is the little-endian order
// WAV fields use. For example, Put(b, 16, 2) appends 0x10 then 0x00.
void Put(std::vector<uint8_t> &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A two-tone stereo song, encoded by oggenc at quality 4 (about 128 kbit/s).
std::string EncodeSong()
{
    const std::string base =
        (std::filesystem::temp_directory_path() / ("zorvex-bench-" + std::to_string(getpid()))).string();
    // 44,100 × 30 = 1,323,000 frames, so the data chunk is 5,292,000 bytes, well inside uint32_t.
    const uint32_t frames = 44100u * SongSeconds;
    std::vector<uint8_t> b;
    Tag(b, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: the 36 bytes of header that follow
    // it, plus the samples.
    Put(b, 36 + frames * 4, 4);
    Tag(b, "WAVEfmt ");
    Put(b, 16, 4);
    Put(b, 1, 2);
    Put(b, 2, 2);
    Put(b, 44100, 4);
    // Byte rate is 44,100 frames × 4 bytes; the block alignment below is the 4 bytes of one stereo
    // frame.
    Put(b, 176400, 4);
    Put(b, 4, 2);
    Put(b, 16, 2);
    Tag(b, "data");
    Put(b, frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // A negative sample wraps when cast to uint32_t, and Put keeps only the low two bytes,
        // giving its two's-complement 16-bit form. For example, -1 is written as FF FF.
        Put(b, static_cast<uint32_t>(static_cast<int>(12000 * std::sin(2 * M_PI * 441.0 * i / 44100))), 2);
        Put(b, static_cast<uint32_t>(static_cast<int>(9000 * std::sin(2 * M_PI * 661.5 * i / 44100))), 2);
    }
    const std::string wav = base + ".wav", ogg = base + ".ogg";
    std::FILE *f = std::fopen(wav.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    std::vector<std::string> args = {"oggenc", "-Q", "-q", "4", "-o", ogg, wav};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    // status stays -1 when the spawn fails, so the function returns an empty path. A waited status
    // of 0 means oggenc exited normally with code 0.
    if (posix_spawnp(&pid, "oggenc", nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    // The WAV is removed whether or not encoding succeeded.
    std::remove(wav.c_str());
    return status == 0 ? ogg : std::string();
}

// The song is encoded on the first call only; every later call returns the same path.
const std::string &Song()
{
    // Never destroyed: the cleanup at exit still needs the name.
    static const std::string &path = *new std::string(EncodeSong());
    return path;
}

void BM_Vorbisfile(benchmark::State &state)
{
    if (Song().empty()) {
        state.SkipWithError("oggenc could not make the song");
        return;
    }
    std::vector<char> block(BlockFrames * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(Song().c_str(), &vf) != 0) {
            state.SkipWithError("cannot open the song");
            return;
        }
        for (;;) {
            long done = 0;
            // ov_read can return fewer bytes than asked, so the block is filled piece by piece.
            // The loop stops on end of stream or an error (n <= 0).
            while (done < static_cast<long>(block.size())) {
                int section = 0;
                const long n = ov_read(&vf, block.data() + done, static_cast<int>(block.size() - done), 0, 2, 1, &section);
                if (n <= 0)
                    break;
                done += n;
            }
            benchmark::DoNotOptimize(block.data());
            // A block that ended short means the song is finished.
            frames += done / 4;
            if (done < static_cast<long>(block.size()))
                break;
        }
        ov_clear(&vf);
    }
    state.SetItemsProcessed(frames);
}

void BM_OggPlugin(benchmark::State &state)
{
    TPluginLibrary lib("OGGplg.dll");
    if (!lib.Load(ZORVEX_BIN_DIR)) {
        state.SkipWithError("OGGplg.dll did not load");
        return;
    }
    std::vector<uint8_t> block(BlockFrames * 4);
    int64_t frames = 0;
    // One plugin object serves every iteration; each iteration opens, decodes and closes the song
    // on it.
    void *handle = lib.CreateObj();
    for (auto _ : state) {
        int32_t info[PluginInfoCount] = {};
        if (!lib.OpenFile(handle, Song().c_str(), info)) {
            state.SkipWithError("cannot open the song");
            break;
        }
        // Each call asks for a full block starting at frame `first`. A shorter return ends the
        // song.
        for (int32_t first = 0;; first += BlockFrames) {
            const int32_t n = lib.GetSamples(handle, block.data(), BlockFrames, first);
            benchmark::DoNotOptimize(block.data());
            frames += n;
            if (n < BlockFrames)
                break;
        }
        lib.CloseFile(handle);
    }
    lib.DestroyObj(handle);
    // The frames are summed over all iterations, so the reported rate is decoded frames per
    // second.
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_Vorbisfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggPlugin)->Unit(benchmark::kMillisecond);

// Its destructor runs at exit and deletes the encoded song, which is why Song's path string is
// never destroyed.
struct TCleanup {
    ~TCleanup()
    {
        std::error_code ec;
        std::filesystem::remove(Song(), ec);
    }
} cleanup;

} // namespace
