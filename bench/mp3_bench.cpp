// Decoding speed of our MPEG decoder against the decoders real players use, on the same
// in-memory files, in one run:
// - libmpg123 with its own choice of decoder (the fastest its build has for this
//   processor, AVX on current x86-64) and with its portable "generic" decoder, both
//   writing 16-bit PCM as ours does;
// - FFmpeg's floating-point decoders through libavcodec ("mp3float", "mp2float" for
//   Layer II), with its parser splitting the frames. Its float output is not converted
//   to 16 bits inside the timing, which favours it a little.
// Before any timing every decoder's output is compared with ours (16-bit, within 2
// steps); a file whose outputs disagree is not timed. The decoders take turns: each
// round times every decoder on every file, and the median of the rounds counts.
// The ratios printed at the end are ours / reference in CPU time (below 1.0: ours is
// faster).
// The front end a deck reads through is timed the same way: our TDataProvider opening
// the song file and reading it in deck blocks (6 s of the 44100 Hz stereo stream) from
// start to end, against libmpg123 opening the file and reading it in blocks of the same
// size, and FFmpeg's demuxer and float decoder reading the file. Ours also converts the
// 22050 Hz song to the deck's 44100 Hz; the references deliver the file's own rate.
// Also the time the front end takes for one 6-second deck block inside the song.
//
// The files are encoded when the benchmark starts (lame and twolame from Debian):
// 10 s of drums and plucked notes (many short blocks, as real songs have), as
// 320 kbit/s CBR, V0 VBR, MPEG-2 at 22050 Hz and Layer II.
#include <benchmark/benchmark.h>

#include <algorithm>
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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/QORInputPlugins.h"
#include "media/decoders/QORmp3.h"
#include "media/mpeg/MP3decoder.h"
#include "bench/support/BenchRatios.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

double Seconds() { return zorvex::bench::SmokeRun() ? 0.5 : 10.0; }
// Rounds of every decoder on every file; the machine may be shared, so the median
// round counts.
constexpr int kRounds = 5;
constexpr int32_t kDeckBlock = 1058400;

fs::path WorkFolder()
{
    static const fs::path dir = [] {
        fs::path p = fs::temp_directory_path() / ("zorvex_mp3_bench_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return dir;
}

// Music with transients, so the encoders switch to short blocks as they do on real
// songs: a drum pattern at 120 BPM (kick, snare, hi-hat on the eighths) under plucked
// notes on the sixteenths, each with a sharp attack and an exponential decay, panned
// apart (lame's MPEG-2 file at 64 kbit/s: about 28 % short granules and 36 % start or
// stop ones). A smooth signal would keep every granule in long blocks and leave the
// short-block path of the decoders untimed.
void WriteWav(const fs::path &p, int rate, int channels)
{
    const double seconds = Seconds();
    const long n = long(rate * seconds);
    std::vector<double> mix(size_t(n * channels), 0.0);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    // Adds one hit starting at sample `at`, panned from 0 (left) to 1 (right).
    auto add = [&](long at, double duration, double pan, auto &&voice) {
        const long len = std::min(long(duration * rate), n - at);
        for (long i = 0; i < len; ++i) {
            const double v = voice(double(i) / rate);
            mix[size_t((at + i) * channels)] += v * (channels > 1 ? 1.0 - pan : 1.0);
            if (channels > 1)
                mix[size_t((at + i) * channels + 1)] += v * pan;
        }
    };
    const double sixteenth = 0.125;
    const double scale[] = {110.0, 130.81, 146.83, 164.81, 196.0, 220.0, 261.63, 293.66, 329.63, 392.0};
    std::uniform_int_distribution<int> note(0, int(std::size(scale)) - 1);
    for (int step = 0; step * sixteenth < seconds; ++step) {
        const long at = long(step * sixteenth * rate);
        if (step % 8 == 0) // kick: a falling sine with a click
            add(at, 0.3, 0.5, [](double t) {
                return 14000.0 * std::exp(-t * 12.0) * std::sin(2 * M_PI * (50.0 * t + 60.0 * (1 - std::exp(-t * 30.0)) / 30.0));
            });
        if (step % 8 == 4) // snare: a noise burst over a tone
            add(at, 0.2, 0.45, [&](double t) {
                return std::exp(-t * 25.0) * (5000.0 * noise(rng) + 4000.0 * std::sin(2 * M_PI * 190.0 * t));
            });
        if (step % 2 == 0) // hi-hat: a short burst of noise
            add(at, 0.05, 0.7, [&](double t) { return 2500.0 * std::exp(-t * 90.0) * noise(rng); });
        // Plucked note: harmonics that die faster the higher they are.
        const double f = scale[size_t(note(rng))];
        add(at, 0.4, step % 3 ? 0.25 : 0.75, [f](double t) {
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::exp(-t * (6.0 + 4.0 * h)) * std::sin(2 * M_PI * f * h * t) / h;
            return 5000.0 * v;
        });
    }
    std::vector<int16_t> s(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        s[i] = int16_t(std::lrint(std::clamp(mix[i], -32768.0, 32767.0)));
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
    std::vector<uint8_t> bytes; // followed by zeroed padding that FFmpeg's parser may read
    size_t size = 0;
    std::string disagreement;   // why the file is not timed, empty when the outputs agree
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
        ok = Run({"lame", "--quiet", "-t", "-b", "320", wav44.string(), f.path.string()});
    else if (kind == "vbr0")
        ok = Run({"lame", "--quiet", "-t", "-V", "0", wav44.string(), f.path.string()});
    else if (kind == "mpeg2")
        ok = Run({"lame", "--quiet", "-t", "-b", "64", wav22.string(), f.path.string()});
    else if (kind == "layer2")
        ok = Run({"twolame", "--quiet", "-b", "256", wav44.string(), f.path.string()});
    if (ok) {
        std::ifstream in(f.path, std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        f.size = f.bytes.size();
        f.bytes.resize(f.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return files[kind] = f;
}

// Our core over the bytes, frame by frame as the front end drives it. Keeps the PCM
// when keep is given.
size_t DecodeOurs(const uint8_t *bytes, size_t size, std::vector<int16_t> &pcm, std::vector<int16_t> *keep = nullptr)
{
    const int32_t n = int32_t(size);
    int32_t pos = 0;
    TMpegHeader h;
    int32_t frameSize = 0;
    while (pos + 4 <= n &&
           !(IsValidMpegHeader(bytes + pos) && (frameSize = ParseFrameHeader(bytes + pos, n - pos, h)) > 0))
        ++pos;
    if (frameSize <= 0 || !InitDecoder(h, frameSize, 0, 0, 0, 24000))
        return 0;
    size_t samples = 0;
    while (pos + 4 <= n) {
        const int32_t s = ParseFrameHeader(bytes + pos, n - pos, h);
        if (s <= 0) {
            ++pos;
            continue;
        }
        const int32_t len = s + h.padding * (h.layer == 3 ? 4 : 1);
        if (pos + len > n)
            break;
        const TDecodeResult r = DecodeFrame(bytes + pos, len, pcm.data());
        samples += size_t(r.outputBytes / 2);
        if (keep)
            keep->insert(keep->end(), pcm.begin(), pcm.begin() + r.outputBytes / 2);
        pos += len;
    }
    return samples;
}

size_t DecodeMpg123(const uint8_t *bytes, size_t size, const char *decoder, std::vector<unsigned char> &out,
                    std::vector<int16_t> *keep = nullptr)
{
    int err = 0;
    mpg123_handle *mh = mpg123_new(decoder, &err);
    if (!mh)
        return 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes, size);
    size_t total = 0;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_read(mh, out.data(), out.size(), &done);
        total += done / 2;
        if (keep) {
            const auto *s = reinterpret_cast<const int16_t *>(out.data());
            keep->insert(keep->end(), s, s + done / 2);
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0)
            break;
    }
    mpg123_delete(mh);
    return total;
}

// FFmpeg's float decoder over the bytes (which carry the parser's zeroed padding).
// Keeps the PCM, rounded to 16 bits and interleaved, when keep is given.
size_t DecodeFfmpeg(const uint8_t *bytes, size_t size, bool layer2, std::vector<int16_t> *keep = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder_by_name(layer2 ? "mp2float" : "mp3float");
    if (!codec)
        return 0;
    AVCodecParserContext *parser = av_parser_init(codec->id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    size_t total = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            total += size_t(frame->nb_samples) * size_t(channels);
            if (keep)
                for (int i = 0; i < frame->nb_samples; ++i)
                    for (int c = 0; c < channels; ++c) {
                        const float v = reinterpret_cast<const float *>(frame->extended_data[c])[i] * 32768.0f;
                        keep->push_back(int16_t(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f)));
                    }
        }
    };
    if (parser && ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
        const uint8_t *p = bytes;
        size_t left = size;
        for (;;) {
            const int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, left ? p : nullptr, int(left),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            p += used;
            left -= size_t(used);
            if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0)
                drain();
            else if (left == 0 && pkt->size == 0)
                break;
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return total;
}

struct TKind {
    const char *name;
    int channels, rate;
    bool layer2;
};
const TKind kKinds[] = {
    {"cbr320", 2, 44100, false}, {"vbr0", 2, 44100, false}, {"mpeg2", 2, 22050, false}, {"layer2", 2, 44100, true}};

enum TDecoder { kOurs, kMpg123Default, kMpg123Generic, kFfmpegFloat };
const char *const kDecoderNames[] = {"ours", "mpg123_default", "mpg123_generic", "ffmpeg_float"};

// Every reference's output against ours, once per file before any timing.
const TBenchFile &CheckedFile(const TKind &k)
{
    TBenchFile &f = const_cast<TBenchFile &>(File(k.name));
    static std::map<std::string, bool> checked;
    if (f.bytes.empty() || checked[k.name])
        return f;
    checked[k.name] = true;
    std::vector<int16_t> pcm(4608), ours, ref;
    std::vector<unsigned char> out(1 << 16);
    DecodeOurs(f.bytes.data(), f.size, pcm, &ours);
    for (int d = kMpg123Default; d <= kFfmpegFloat; ++d) {
        ref.clear();
        if (d == kFfmpegFloat)
            DecodeFfmpeg(f.bytes.data(), f.size, k.layer2, &ref);
        else
            DecodeMpg123(f.bytes.data(), f.size, d == kMpg123Generic ? "generic" : nullptr, out, &ref);
        const size_t n = std::min(ours.size(), ref.size());
        int worst = 0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(ref[i])));
        // A decoder may leave out a partial last frame; more than one frame is a fault.
        const size_t frameSamples = size_t(k.channels) * 1152;
        const size_t longer = std::max(ours.size(), ref.size());
        if (n == 0 || worst > 2 || longer - n > frameSamples)
            f.disagreement = std::string(kDecoderNames[d]) + " disagrees with ours: " + std::to_string(ours.size()) +
                             " against " + std::to_string(ref.size()) + " samples, largest difference " +
                             std::to_string(worst);
    }
    return f;
}

void Report(benchmark::State &state, size_t samples, int channels, int rate)
{
    const double audioSeconds = double(samples) / channels / rate;
    state.counters["audio_s_per_s"] =
        benchmark::Counter(audioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void DecodeBench(benchmark::State &state, const TKind &k, TDecoder decoder)
{
    const TBenchFile &f = CheckedFile(k);
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing (lame, twolame)");
        return;
    }
    if (!f.disagreement.empty()) {
        state.SkipWithError(f.disagreement.c_str());
        return;
    }
    std::vector<int16_t> pcm(4608);
    std::vector<unsigned char> out(1 << 16);
    size_t samples = 0;
    for (auto _ : state) {
        switch (decoder) {
        case kOurs:
            samples = DecodeOurs(f.bytes.data(), f.size, pcm);
            benchmark::DoNotOptimize(pcm.data());
            break;
        case kMpg123Default:
        case kMpg123Generic:
            samples = DecodeMpg123(f.bytes.data(), f.size, decoder == kMpg123Generic ? "generic" : nullptr, out);
            benchmark::DoNotOptimize(out.data());
            break;
        case kFfmpegFloat:
            samples = DecodeFfmpeg(f.bytes.data(), f.size, k.layer2);
            break;
        }
    }
    if (decoder == kMpg123Default) {
        // Which decoder libmpg123 chose for this processor.
        int err = 0;
        mpg123_handle *mh = mpg123_new(nullptr, &err);
        state.SetLabel(mh ? mpg123_current_decoder(mh) : "?");
        if (mh)
            mpg123_delete(mh);
    }
    Report(state, samples, k.channels, k.rate);
}

// The whole song through our front end, block by block as a deck reads it. Answers
// the 16-bit samples delivered.
size_t FrontOurs(const fs::path &path)
{
    TDataProvider p;
    if (!p.Open(path.string()))
        return 0;
    std::vector<uint8_t> block(kDeckBlock);
    size_t bytes = 0;
    for (int32_t pos = 0; pos < p.Length; pos += kDeckBlock)
        bytes += size_t(std::max(p.ReadData(pos, block.data(), kDeckBlock), 0));
    benchmark::DoNotOptimize(block.data());
    p.Close();
    return bytes / 2;
}

size_t FrontMpg123(const fs::path &path)
{
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh)
        return 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    size_t total = 0;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
        std::vector<unsigned char> block(kDeckBlock);
        for (;;) {
            size_t done = 0;
            const int rc = mpg123_read(mh, block.data(), block.size(), &done);
            total += done / 2;
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0)
                break;
        }
        benchmark::DoNotOptimize(block.data());
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return total;
}

// FFmpeg's demuxer over the file and its float decoder (output left as floats).
size_t FrontFfmpeg(const fs::path &path, bool layer2)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0)
        return 0;
    size_t total = 0;
    // The first audio stream, as the demuxer's header gives it (av_find_best_stream
    // wants the stream information that only a probe decode fills in).
    int stream = -1;
    for (unsigned i = 0; i < fmt->nb_streams && stream < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream = int(i);
    const AVCodec *codec = avcodec_find_decoder_by_name(layer2 ? "mp2float" : "mp3float");
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (stream >= 0 && ctx && pkt && frame && avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0) {
        // Without the probe the header names every MPEG audio stream MP3.
        ctx->codec_id = codec->id;
    }
    if (stream >= 0 && ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0)
                total += size_t(frame->nb_samples) * size_t(frame->ch_layout.nb_channels);
        };
        while (av_read_frame(fmt, pkt) == 0) {
            if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) == 0)
                drain();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return total;
}

enum TFront { kFrontOurs, kFrontMpg123, kFrontFfmpeg };
const char *const kFrontNames[] = {"ours", "mpg123_default", "ffmpeg_float"};

void FrontBench(benchmark::State &state, const TKind &k, TFront front)
{
    const TBenchFile &f = CheckedFile(k);
    if (f.bytes.empty()) {
        state.SkipWithError("encoder missing (lame, twolame)");
        return;
    }
    if (!f.disagreement.empty()) {
        state.SkipWithError(f.disagreement.c_str());
        return;
    }
    size_t samples = 0;
    for (auto _ : state) {
        switch (front) {
        case kFrontOurs: samples = FrontOurs(f.path); break;
        case kFrontMpg123: samples = FrontMpg123(f.path); break;
        case kFrontFfmpeg: samples = FrontFfmpeg(f.path, k.layer2); break;
        }
    }
    if (samples == 0) {
        state.SkipWithError("nothing decoded");
        return;
    }
    // Ours delivers the deck's 44100 Hz.
    Report(state, samples, k.channels, front == kFrontOurs ? 44100 : k.rate);
}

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
    const int32_t block =
        int32_t(int64_t(264600) * d.GetFormat().nBlockAlign * int64_t(d.GetFormat().nSamplesPerSec) / 44100);
    std::vector<uint8_t> out(static_cast<size_t>(block), 0);
    std::lock_guard<std::recursive_mutex> lock(DecoderLock());
    for (auto _ : state)
        benchmark::DoNotOptimize(d.GetData(block / 3 / 4 * 4, out.data(), block));
}

} // namespace

int main(int argc, char **argv)
{
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    using zorvex::bench::RoundName;
    const int rounds = zorvex::bench::SmokeRun() ? 1 : kRounds;
    std::vector<zorvex::bench::TRatioPair> pairs;
    for (const TKind &k : kKinds)
        for (int d = kMpg123Default; d <= kFfmpegFloat; ++d)
            pairs.push_back({std::string("decode/") + k.name + "/ours",
                             std::string("decode/") + k.name + "/" + kDecoderNames[d], ""});
    for (const TKind &k : kKinds)
        for (int d = kFrontMpg123; d <= kFrontFfmpeg; ++d)
            pairs.push_back({std::string("frontend/") + k.name + "/ours",
                             std::string("frontend/") + k.name + "/" + kFrontNames[d], ""});
    for (int r = 0; r < rounds; ++r)
        for (const TKind &k : kKinds) {
            for (int d = kOurs; d <= kFfmpegFloat; ++d) {
                const std::string stem = std::string("decode/") + k.name + "/" + kDecoderNames[d];
                benchmark::RegisterBenchmark(RoundName(stem, r).c_str(), [&k, d](benchmark::State &state) {
                    DecodeBench(state, k, TDecoder(d));
                })->Unit(benchmark::kMillisecond);
            }
            for (int d = kFrontOurs; d <= kFrontFfmpeg; ++d) {
                const std::string stem = std::string("frontend/") + k.name + "/" + kFrontNames[d];
                benchmark::RegisterBenchmark(RoundName(stem, r).c_str(), [&k, d](benchmark::State &state) {
                    FrontBench(state, k, TFront(d));
                })->Unit(benchmark::kMillisecond);
            }
        }
    benchmark::RegisterBenchmark("BM_DeckBlock", BM_DeckBlock)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
    const int status = zorvex::bench::RunWithRatios(argc, argv, pairs);
    std::error_code ec;
    fs::remove_all(WorkFolder(), ec);
    return status;
}
