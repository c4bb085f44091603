/*
 * Builds one in-process program for the mixing benchmarks, reached through Session(). Start runs
 * only once: it points HOME, the XDG folders and the Qt platform at a fresh temporary folder
 * before the QApplication exists, writes two songs, puts the Null output on a manual clock and
 * starts the program hidden. Play drives that clock while giving the event loop its turns,
 * LoadDecks builds on both, and TakePlayed drains what the output played.
 */
#include "bench/support/MixSession.h"

#include "app/MainFormDeck.h"
#include "app/MainFormUnit.h"
#include "engine/QORSoundCore.h"
#include "platform/DirectSound.h"

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace zorvex::bench {

namespace {

void WriteSong(const fs::path &path, double hz, double bpm, int seconds)
{
    // Stereo 16-bit at 44100 Hz is four bytes a frame, so 60 s makes 10,584,000 data bytes.
    const uint32_t frames = 44100u * uint32_t(seconds), bytes = frames * 4;
    std::ofstream wav(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char *>(&v), 2); };
    wav.write("RIFF", 4), u32(36 + bytes), wav.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(44100),
        u32(176400), u16(4), u16(16), wav.write("data", 4), u32(bytes);
    const double beat = 60.0 / bpm;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0, since = std::fmod(t, beat);
        // A 55 Hz thump during the first 80 ms of each beat, decaying as e^-40t; at 120 bpm a beat
        // is 0.5 s.
        const double kick = since < 0.08 ? std::exp(-since * 40) * std::sin(2 * M_PI * 55 * since) : 0.0;
        // The peak is at most (0.25 + 0.5) * 32000 = 24000, inside int16; both channels get the
        // same sample.
        const auto s = int16_t(std::lround((0.25 * std::sin(2 * M_PI * hz * t) + 0.5 * kick) * 32000));
        u16(uint16_t(s));
        u16(uint16_t(s));
    }
}

} // namespace

TMixSession &Session()
{
    static TMixSession session;
    return session;
}

bool TMixSession::Start()
{
    if (Started)
        return true;
    char tmpl[] = "/tmp/zorvex-mixbench-XXXXXX";
    Root = mkdtemp(tmpl);
    fs::create_directories(Root / "home");
    fs::create_directories(Root / "run");
    chmod((Root / "run").c_str(), 0700);
    setenv("HOME", (Root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root / "home/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "mix_bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetMessageSink([](TMessageKind, const std::string &text, bool) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return true;
    });
    WriteSong(Root / "a.wav", 440, 120, 60);
    WriteSong(Root / "b.wav", 660, 126, 60);
    // Set before StartZorvex so that the Null output advances only through the DSoundNullAdvance
    // calls in Play.
    DSoundSetManualClock(true);
    TStartOptions o;
    o.ProgramFolder = ZORVEX_BIN_DIR;
    o.Show = false;
    Started = StartZorvex(o);
    if (!Started)
        std::fprintf(stderr, "the program did not start\n");
    return Started;
}

void TMixSession::Play(int64_t Frames, int64_t Step)
{
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;
    while (done < Frames) {
        // Steps of at most Step frames: Frames 1000 with Step 441 plays 441, 441, then 118.
        const int64_t n = std::min(Step, Frames - done);
        DSoundNullAdvance(uint32_t(n));
        done += n;
        FramesPlayed += n;
        // Keep with the wall clock so that the feeder's timer (real time) keeps up.
        const auto due = start + std::chrono::microseconds(done * 1000000 / 44100);
        // After the first 441 frames the due time is 10 ms past start; when the work already took
        // longer, there is no wait.
        while (std::chrono::steady_clock::now() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

bool TMixSession::LoadDecks()
{
    if (!Start())
        return false;
    Mixing().Decks[0]->Load(-1, (Root / "a.wav").string());
    Mixing().Decks[1]->Load(-1, (Root / "b.wav").string());
    // At most 400 rounds of 441 frames, about 4 s at real-time pace, before giving up.
    for (int i = 0; i < 400 && !(DeckA->TransportReady.load() && DeckB->TransportReady.load()); ++i)
        Play(441);
    // False when the decks are still not ready after those rounds, or when the program did not
    // start.
    return DeckA->TransportReady.load() && DeckB->TransportReady.load();
}

std::vector<uint8_t> TMixSession::TakePlayed() { return DSoundNullTakePlayed(DSoundNullOutputGuid); }

} // namespace zorvex::bench
