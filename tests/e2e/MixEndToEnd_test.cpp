// A whole mix inside the process, on the Null output, without a window on screen: two
// generated songs (a tone with a beat, 120 and 126 BPM) go onto decks A and B, A plays,
// B is beat-matched to A, the recording starts, the auto-DJ's next mix runs and the
// recording stops. The recording must be a canonical WAV as long as the time recorded,
// holding A's tone, then both, then B's at A's tempo; the song-information file and the
// lists are written at the end.
#include "app/MainFormDeck.h"
#include "app/MainFormDeckRules.h"
#include "app/MainFormLists.h"
#include "app/MainFormMixer.h"
#include "app/MainFormRecording.h"
#include "app/MainFormUnit.h"
#include "common/ZQReg.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "platform/DirectSound.h"
#include "skin/QORActions.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/e2e/MixSongs.h"
#include "tests/support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace zorvex::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace zorvex::test::e2e;

namespace {

// The test program's one application (the Xvfb mix test makes its lists with it too).
QApplication &App()
{
    QApplication &app = TestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}


class MixFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        home = dir / "home";
        program = dir / "program";
        fs::create_directories(home / "Music");
        InstallProgramCopy(program);
        SetMessageSink([this](TMessageKind, const std::string &text, bool) {
            messages.push_back(text);
            return true;
        });
    }
    void TearDown() override
    {
        DSoundSetManualClock(false);
        Mixing().Lists = nullptr;
        lists.reset();
        listControl.reset();
        EndZorvex();
        SetMessageSink(nullptr);
    }
    // Runs the event loop (the display tick among it) until the condition or the time.
    bool RunUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done())
                return true;
        }
        return done();
    }
    // Plays the Null output for a while at half the wall clock's pace, so that its feeder
    // thread (woken on the wall clock) always keeps up however busy the machine is;
    // returns the frames played. The clock moves at most 441 frames a turn: after this
    // thread was held up it catches up in steps the feeder follows, as a device playing
    // on would, instead of jumping past all the output has written ahead.
    int64_t Play(std::chrono::milliseconds time, const std::function<bool()> &done = [] { return false; })
    {
        const auto start = std::chrono::steady_clock::now();
        int64_t played = 0;
        while (std::chrono::steady_clock::now() - start < time && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int64_t due = int64_t(seconds * 22050);
            if (due - played >= 441) {
                DSoundNullAdvance(441);
                played += 441;
            }
            std::this_thread::sleep_for(2ms);
        }
        return played;
    }

    TempDir dir;
    fs::path home, program;
    TestUserFolders user{dir};
    std::vector<std::string> messages;
    std::unique_ptr<TListeZQ> listControl;
    std::unique_ptr<TMainFormLists> lists;
};

} // namespace

TEST_F(MixFixture, TwoSongsBeatMatchedMixedAndRecorded)
{
    const fs::path songA = home / "Music" / "a_120.wav", songB = home / "Music" / "b_126.wav";
    WriteSong(songA, 440.0, 120.0, 40.0);
    WriteSong(songB, 660.0, 126.0, 40.0);

    TStartOptions o;
    o.ProgramFolder = program.string();
    o.Show = false;
    // The Null output's clock is ours, and it keeps what it played.
    DSoundSetManualClock(true);
    ASSERT_TRUE(StartZorvex(o));
    DSoundNullTakePlayed(DSoundNullOutputGuid);
    ASSERT_TRUE(DeckA && DeckB && ::Mixer);
    TMixing &mix = Mixing();
    ASSERT_TRUE(mix.Decks[0] && mix.Decks[1] && mix.Mixer && mix.Recording);

    // The song lists, as the lists part holds them, with both songs in the current list.
    listControl = std::make_unique<TListeZQ>();
    lists = std::make_unique<TMainFormLists>(*listControl, DataFolder, ProgramFolder);
    lists->LoadAllLists();
    listControl->SetCurrentList(1);
    lists->AddSong(songA.string(), false, 1);
    lists->AddSong(songB.string(), false, 1);
    mix.Lists = lists.get();
    ASSERT_EQ(listControl->GetList(1)->RowCount(), 2);

    // Drop the songs on the decks; wait until both are ready and their tempo known. The
    // song's tempo is counted while the first block is still being analysed, and until
    // that block is done the deck reports the 120 BPM it assumes for an unknown tempo:
    // the deck's own tempo has to agree with the song's.
    MoveSlider("crossfader", 0);
    mix.Decks[0]->Load(-1, songA.string());
    mix.Decks[1]->Load(-1, songB.string());
    const auto tempoKnown = [](const TSoundSource &d) {
        return d.TransportReady.load() && d.SongBPM.load() > 0 && std::abs(d.GetBPM() - d.SongBPM.load()) < 1.0;
    };
    Play(30s, [&] { return tempoKnown(*DeckA) && tempoKnown(*DeckB); });
    ASSERT_TRUE(tempoKnown(*DeckA) && tempoKnown(*DeckB))
        << "A ready " << int(DeckA->TransportReady.load()) << " BPM " << DeckA->GetBPM() << ", B ready "
        << int(DeckB->TransportReady.load()) << " BPM " << DeckB->GetBPM();
    EXPECT_NEAR(DeckA->GetBPM(), 120.0, 1.0);
    EXPECT_NEAR(DeckB->GetBPM(), 126.0, 1.0);
    EXPECT_FALSE(mix.Decks[0]->Empty);

    // A plays on air; B is beat-matched to A (which starts it, unheard at the crossfader's
    // far side).
    mix.Decks[0]->PlayPause();
    mix.Decks[1]->Sync();
    const int32_t want = SyncPitch(SliderPosition("decka_pitch"), DeckB->GetBPM(), DeckA->GetBPM());
    EXPECT_NEAR(want, -476, 10);
    EXPECT_EQ(DeckB->Pitch.load(), want);
    EXPECT_NEAR(DeckB->GetBPM() * (1 + DeckB->Pitch.load() / 10000.0), DeckA->GetBPM(), 0.2);

    // Record: A alone, the auto-DJ's mix (3.0 s), B alone.
    const fs::path take = home / "Music" / "take.wav";
    MainForm->AutoDjMixingTime = 30;
    Play(300ms);
    mix.Recording->Start(take.string());
    ASSERT_TRUE(mix.Recording->Recording());
    int64_t recordedFrames = Play(2500ms);
    mix.Mixer->MixNext();
    EXPECT_TRUE(mix.Mixer->AutoDjActive);
    recordedFrames += Play(15s, [&] { return !mix.Mixer->AutoDjActive; });
    ASSERT_FALSE(mix.Mixer->AutoDjActive);
    EXPECT_EQ(SliderPosition("crossfader"), 127);
    const int32_t pitchAtEnd = DeckB->Pitch.load();
    recordedFrames += Play(6000ms);
    mix.Recording->Stop();
    Play(200ms);
    const std::vector<uint8_t> played = DSoundNullTakePlayed(DSoundNullOutputGuid);
    const double recordedSeconds = recordedFrames / 44100.0;
    EXPECT_FALSE(mix.Recording->Recording());
    // The mix's end loaded the next song into deck A (the faded-out deck).
    EXPECT_TRUE(mix.Decks[0]->Empty == false);
    // B kept A's tempo through the mix (the slow reset toward 0 has only begun).
    EXPECT_NEAR(pitchAtEnd, want, 10 * 2 + 1);

    // The file: canonical header, sizes agreeing with the file, as long as the time.
    const std::vector<uint8_t> wav = readFile(take);
    ASSERT_GT(wav.size(), 44u);
    auto le32 = [&](size_t at) {
        return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 |
               uint32_t(wav[at + 3]) << 24;
    };
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le32(40), wav.size() - 44);
    EXPECT_EQ(le32(24), 44100u);
    const double seconds = (wav.size() - 44) / 176400.0;
    EXPECT_NEAR(seconds, recordedSeconds, 0.15);
    EXPECT_EQ(::Mixer->RecordDroppedBytes(), 0);

    // A contiguous slice of what the output played.
    {
        const std::vector<uint8_t> audio(wav.begin() + 44, wav.end());
        ASSERT_GT(played.size(), audio.size());
        auto at = std::search(played.begin(), played.end(), audio.begin(), audio.begin() + 176400);
        ASSERT_NE(at, played.end()) << "the recording's first second was never played";
        const size_t offset = size_t(at - played.begin());
        const size_t common = std::min(audio.size(), played.size() - offset);
        EXPECT_GT(common, audio.size() - 176400 / 2); // at most the output's lead is still unplayed
        const auto diff = std::mismatch(audio.begin(), audio.begin() + common, played.begin() + offset);
        EXPECT_EQ(diff.first, audio.begin() + common)
            << "first difference at byte " << (diff.first - audio.begin()) << " of " << audio.size();
    }

    // The content, in quarter seconds: A's tone, then both, then B's.
    const int16_t *pcm = reinterpret_cast<const int16_t *>(wav.data() + 44);
    const int frames = int((wav.size() - 44) / 4);
    const int window = 11025;
    std::vector<int> kind; // 1 A alone, 2 both, 3 B alone, 0 neither
    std::string shape;
    for (int at = 0; at + window <= frames; at += window) {
        const double a = ToneDb(pcm + 2 * size_t(at), window, 440.0);
        const double b = ToneDb(pcm + 2 * size_t(at), window, 660.0);
        const bool hasA = a > -40, hasB = b > -40;
        kind.push_back(hasA && hasB ? 2 : hasA ? 1 : hasB ? 3 : 0);
        shape += char('0' + kind.back());
    }
    ASSERT_GE(kind.size(), 20u);
    EXPECT_EQ(kind.front(), 1) << shape;
    EXPECT_EQ(kind.back(), 3) << shape;
    EXPECT_NE(shape.find('2'), std::string::npos) << shape;
    // Never back: A alone, both, B alone, in that order, with no gap of silence.
    for (size_t i = 1; i < kind.size(); ++i)
        EXPECT_GE(kind[i], kind[i - 1]) << "at " << i << " in " << shape;
    EXPECT_EQ(shape.find('0'), std::string::npos) << shape;

    // B at A's tempo at the end: the beat repeats every half second (120 BPM), not every
    // 0.476 s. The period of the loudness, in 10 ms steps, over the last 2.5 seconds.
    {
        const int from = frames - 5 * 22050;
        std::vector<double> env;
        for (int i = from; i + 441 <= frames; i += 441) {
            double e = 0;
            for (int j = 0; j < 441; ++j)
                e += std::abs(double(pcm[2 * size_t(i + j)]));
            env.push_back(e);
        }
        double mean = 0;
        for (double e : env)
            mean += e / env.size();
        int best = 0;
        double bestScore = -1e300;
        for (int lag = 40; lag <= 60; ++lag) {
            double score = 0;
            for (size_t i = 0; i + lag < env.size(); ++i)
                score += (env[i] - mean) * (env[i + lag] - mean);
            score /= double(env.size() - lag);
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        EXPECT_NEAR(best, 50, 1) << "beat period " << best * 10 << " ms";
    }

    // At the end: the lists and the song information are written.
    lists->SaveAllLists();
    EndZorvex();
    EXPECT_TRUE(fs::exists(home / "Zorvex Data" / "songinfo.ssa"));
    EXPECT_TRUE(fs::exists(home / "Zorvex Data" / "lists" / "lists.ssa"));
    EXPECT_GT(fs::file_size(home / "Zorvex Data" / "lists" / "list1.lst"), 0u);
}
