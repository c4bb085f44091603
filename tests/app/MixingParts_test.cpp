// The deck, mixer, recording and display-tick parts on the real control model, with
// decks that play generated songs from a fake reader (their loader stepped by hand),
// the real mixer and a song list in memory. No skin: the operations move the control
// model's own values.
#include "app/MainFormDeck.h"
#include "app/MainFormDeckRules.h"
#include "app/MainFormLists.h"
#include "app/MainFormMixer.h"
#include "app/MainFormRecording.h"
#include "app/MainTick.h"
#include "app/QORLanguages.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "skin/ZQLista.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

class MixingWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        SetMessageSink([this](TMessageKind, const std::string &text, bool) {
            messages.push_back(text);
            return answer;
        });
        ::Mixer = std::make_unique<TQORMixer>();
        DeckA = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), true);
        DeckB = std::make_unique<TSoundSource>(false, std::make_unique<FakeReader>(lib), true);
        MainForm = new TMainForm;
        InstallMixingParts(*MainForm);
        for (auto &p : MainForm->Parts())
            p->AddOperations(*MainForm);
        CreateActions(MainForm->Operations());
        BendAmount = 200;
        CrossFaderCurveValue = 60;
        CrossFaderCutModeOn = false;
        for (auto &p : MainForm->Parts())
            p->ResetState(*MainForm);
        listControl = std::make_unique<TListeZQ>();
        lists = std::make_unique<TMainFormLists>(*listControl, (dir / "data").string(), (dir / "program").string());
        fs::create_directories(dir / "data/lists");
        lists->LoadAllLists();
        listControl->SetCurrentList(1);
        Mixing().Lists = lists.get();
        AudioRunning.store(true);
        for (auto &p : MainForm->Parts())
            p->EngineStarted(*MainForm);
    }
    void TearDown() override
    {
        AudioRunning.store(false);
        Mixing().Lists = nullptr;
        lists.reset();
        listControl.reset();
        FreeActions();
        delete MainForm;
        MainForm = nullptr;
        DeckA.reset();
        DeckB.reset();
        ::Mixer.reset();
        SetMessageSink(nullptr);
    }
    TMainFormDeck &Deck(int i) { return *Mixing().Decks[i]; }
    TSoundSource &Engine(int i) { return i == 0 ? *DeckA : *DeckB; }
    // A song of that many seconds on disk (for the lists' existence test) and in the
    // fake reader (for the deck), a 440 Hz tone.
    std::string Song(const std::string &name, double seconds)
    {
        const std::string path = (dir / name).string();
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, std::string("x"));
        FakeSong s;
        s.Frames = int64_t(seconds * 44100);
        s.Sample = [](int64_t f) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * f / 44100.0));
            return std::make_pair(v, v);
        };
        lib->Add(path, s);
        return path;
    }
    // A file that exists (for the lists) but that the reader cannot open.
    std::string Unreadable(const std::string &name)
    {
        const std::string path = (dir / name).string();
        writeFile(path, std::string("x"));
        return path;
    }
    // Lets the deck's loader and render take a load until the deck is ready.
    void Settle(int i)
    {
        for (int k = 0; k < 10 && !Engine(i).TransportReady.load(); ++k) {
            Engine(i).LoaderStep(false);
            int16_t frame[2];
            Engine(i).Render(frame, 4);
        }
    }
    void Tick(int n = 1)
    {
        for (int k = 0; k < n; ++k)
            MainForm->MainTick();
    }
    int Counter() { return Mixing().Tick->Clock.Counter; }

    TempDir dir;
    std::shared_ptr<FakeLibrary> lib = std::make_shared<FakeLibrary>();
    std::unique_ptr<TListeZQ> listControl;
    std::unique_ptr<TMainFormLists> lists;
    std::vector<std::string> messages;
    bool answer = true;
};

} // namespace

TEST_F(MixingWorld, TimeTextsAndPositionsAlternateBetweenTheDecks)
{
    Deck(0).Load(-1, Song("a.wav", 90));
    Deck(1).Load(-1, Song("b.wav", 90));
    Settle(0);
    Settle(1);
    Engine(0).Position = 65.0 * 44100;
    Engine(1).Position = 30.0 * 44100;
    ASSERT_EQ(Counter(), 0);
    Tick(); // even: deck A
    EXPECT_EQ(TextIn("decka_elapsed"), "01:05.00");
    EXPECT_EQ(TextIn("decka_remained"), "00:25.00");
    EXPECT_NE(TextIn("deckb_elapsed"), "00:30.00");
    EXPECT_EQ(SliderPosition("decka_pos"), 65 * 441);
    Tick(); // odd: deck B
    EXPECT_EQ(TextIn("deckb_elapsed"), "00:30.00");
    EXPECT_EQ(SliderPosition("deckb_pos"), 30 * 441);
    // The song's own settings came once: the position slider spans the song.
    TSliderAction *pos = SliderOf("decka_pos");
    EXPECT_EQ(pos->GetMax(), int(90 * 44100 - 1) / 100 - 1);
    EXPECT_EQ(TextIn("decka_songname"), "A.WAV");
}

// The tick formats a text again only when its value changed; the text itself is still
// handed over every time, so one cleared behind its back (a language change clears
// texts) comes back at the next tick.
TEST_F(MixingWorld, ADecksTextsFollowTheirValuesAndComeBackWhenCleared)
{
    Deck(0).Load(-1, Song("a.wav", 90));
    Settle(0);
    Engine(0).Position = 3.0 * 44100; // in the first block, which is loaded
    Tick(2);
    const std::string bpm = TextIn("decka_bpm");
    ASSERT_GT(Engine(0).GetBPM(), 0.0);
    ASSERT_EQ(bpm, BpmText(ShownBpm(Engine(0).GetBPM(), 0)));
    ASSERT_EQ(TextIn("decka_elapsed"), "00:03.00");
    SetText("decka_bpm", "");
    SetText("decka_elapsed", "");
    SetText("decka_remained", "");
    Tick(2);
    EXPECT_EQ(TextIn("decka_bpm"), bpm);
    EXPECT_EQ(TextIn("decka_elapsed"), "00:03.00");
    EXPECT_EQ(TextIn("decka_remained"), "01:27.00");
    MoveSlider("decka_pitch", 800);
    Engine(0).Position = 3.5 * 44100;
    Tick(2);
    EXPECT_EQ(TextIn("decka_bpm"), BpmText(ShownBpm(Engine(0).GetBPM(), 800)));
    EXPECT_NE(TextIn("decka_bpm"), bpm);
    EXPECT_EQ(TextIn("decka_elapsed"), "00:03.50");
    EXPECT_EQ(TextIn("decka_remained"), "01:26.50");
}

// A beat display redraws whenever it is handed its arrays; a paused deck's arrays stay
// the same, and handing them over every tick only repainted the same picture.
struct CountingDisplay : ISkinBeatDisplay {
    int HandOvers = 0;
    void SetHint(const std::string &) override {}
    int GetTag() const override { return 0; }
    void SetTag(int) override {}
    int GetLeft() const override { return 0; }
    int GetTop() const override { return 0; }
    int GetWidth() const override { return 200; }
    int GetHeight() const override { return 50; }
    void SetOnLeftDown(TControlHandler) override {}
    void SetOnLeftUp(TControlHandler) override {}
    void SetOnRightDown(TControlHandler) override {}
    void SetOnRightUp(TControlHandler) override {}
    void SetOnSpare(TControlHandler) override {}
    void SetOnMove(TMoveHandler) override {}
    void SetMode(uint8_t) override {}
    void SetBeatDifference(int) override {}
    void SetBeatData(TDisplayData) override { ++HandOvers; }
    void SetWaveData(TDisplayData) override {}
};

TEST_F(MixingWorld, APausedDecksDisplayIsRedrawnOnlyWhenItsPictureChanges)
{
    CountingDisplay shown;
    BeatDisplayActions[0]->Bind(0, &shown);
    Deck(0).Load(-1, Song("a.wav", 90));
    Settle(0);
    Engine(0).Position = 20.0 * 44100;
    Tick();
    ASSERT_GE(shown.HandOvers, 1) << "the first tick shows the deck";
    int before = shown.HandOvers;
    Tick(20);
    EXPECT_EQ(shown.HandOvers, before) << "nothing changed on a paused deck";
    // What changes the picture is handed over at the next tick: a cue mark in view, the
    // display's mode, the deck moving.
    Engine(0).CuePosition = int32_t(20.0 * 44100 + 4410);
    Tick();
    EXPECT_EQ(shown.HandOvers, before + 1) << "a cue point came into view";
    before = shown.HandOvers;
    BeatDisplayActions[0]->SetMode(1);
    Tick();
    EXPECT_EQ(shown.HandOvers, before + 1) << "the display's mode changed";
    before = shown.HandOvers;
    Engine(0).Position = 20.5 * 44100;
    Tick();
    EXPECT_EQ(shown.HandOvers, before + 1) << "the deck moved";
    BeatDisplayActions[0]->Unbind();
}

TEST_F(MixingWorld, SlowPitchResetTakesTwentyFiveStepsOneEveryFifteenTicks)
{
    Deck(0).Load(-1, Song("a.wav", 90));
    Settle(0);
    MoveSlider("decka_pitch", 250);
    EXPECT_EQ(Engine(0).Pitch.load(), -250);
    EXPECT_EQ(TextIn("decka_pitch"), "-2.50");
    Deck(0).ResetPitch();
    ASSERT_TRUE(Deck(0).PitchReset);
    int ticks = 0, steps = 0, last = 250;
    while (Deck(0).PitchReset && ticks < 1000) {
        Tick();
        ++ticks;
        if (SliderPosition("decka_pitch") != last) {
            ++steps;
            last = SliderPosition("decka_pitch");
        }
    }
    EXPECT_FALSE(Deck(0).PitchReset);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Engine(0).Pitch.load(), 0);
    EXPECT_EQ(steps, 25);
    // A step on every wrap of the tick counter (every 15 ticks, 525 ms).
    EXPECT_EQ(ticks, 25 * 15);
    // Touching the slider ends a running reset.
    MoveSlider("decka_pitch", 100);
    Deck(0).ResetPitch();
    Deck(0).PitchTrack();
    EXPECT_FALSE(Deck(0).PitchReset);
}

TEST_F(MixingWorld, BendOnlyWhereTheSliderHasRoomAndOnlyItsOwnReleaseUndoesIt)
{
    TSliderAction *pitch = SliderOf("decka_pitch");
    MoveSlider("decka_pitch", pitch->GetMax() - 100); // less room than a bend
    Deck(0).BendDownPress();
    EXPECT_FALSE(Deck(0).BendDown);
    Deck(0).BendDownRelease();
    EXPECT_EQ(pitch->GetPosition(), pitch->GetMax() - 100);
    MoveSlider("decka_pitch", 0);
    Deck(0).BendUpPress();
    EXPECT_TRUE(Deck(0).BendUp);
    EXPECT_EQ(pitch->GetPosition(), -200);
    Deck(0).BendDownPress(); // refused while the other bend is held
    EXPECT_EQ(pitch->GetPosition(), -200);
    Deck(0).BendUpRelease();
    EXPECT_EQ(pitch->GetPosition(), 0);
    EXPECT_EQ(Engine(0).Pitch.load(), 0);
}

TEST_F(MixingWorld, CueSlotsSelectEraseAndLight)
{
    Deck(0).Load(-1, Song("a.wav", 90));
    Settle(0);
    TSoundSource &d = Engine(0);
    d.CueIndex = 1;
    d.CuePosition = 44100;
    Deck(0).SelectCue(3); // the current cue is kept in slot 1 first
    EXPECT_EQ(d.CuePoints[0].load(), 44100);
    EXPECT_EQ(d.CuePosition.load(), 0); // slot 3 was empty
    EXPECT_EQ(SliderOf("decka_pos")->GetMarker(), -1);
    EXPECT_TRUE(ButtonOf("decka_cue3")->GetSelected());
    EXPECT_TRUE(ButtonOf("decka_cue1")->GetHoverLock());
    Deck(0).SelectCue(1);
    EXPECT_EQ(d.CuePosition.load(), 44100);
    EXPECT_EQ(SliderOf("decka_pos")->GetMarker(), 441);
    answer = false; // Cancel keeps the point
    Deck(0).EraseCue(1);
    EXPECT_EQ(d.CuePoints[0].load(), 44100);
    answer = true;
    Deck(0).EraseCue(1);
    EXPECT_EQ(d.CuePoints[0].load(), 0);
    EXPECT_FALSE(ButtonOf("decka_cue1")->GetHoverLock());
    EXPECT_EQ(messages.back(), "Are you sure you want to erase the CUE point?");
}

TEST_F(MixingWorld, DetectedBpmGoesToTheRowsOfThatFileOnly)
{
    // Two songs with one shown name.
    const std::string one = Song("one/Same.wav", 60), two = Song("two/Same.wav", 60);
    lists->SetSongRow(1, one, false, "", "", "", "Same");
    lists->SetSongRow(1, two, false, "", "", "", "Same");
    Deck(0).Load(-1, one);
    Settle(0);
    Engine(0).SongBPM = 126;
    Engine(0).Histogram[126 - 70] = 9;
    Deck(0).Load(-1, two); // the unload hook stores the old song's tempo
    TLista &l = *listControl->GetList(1);
    EXPECT_EQ(l.GetCell(1, ColBpm), "126");
    EXPECT_EQ(l.GetCell(2, ColBpm), "");
    // The history got both loads, and the deck is not empty.
    EXPECT_EQ(listControl->GetList(2)->RowCount(), 2);
    EXPECT_FALSE(Deck(0).Empty);
}

TEST_F(MixingWorld, AFailedOpenIsShownOnceAndEmptiesTheDeckWhateverTheLanguage)
{
    const std::string path = (dir / "gone.wav").string();
    writeFile(path, std::string("x")); // exists, but the reader cannot open it
    Deck(1).Load(-1, path);
    EXPECT_FALSE(Deck(1).Empty);
    Engine(1).LoaderStep(false);
    ASSERT_TRUE(TSoundSource::OpenErrorB.load());
    Tick();
    EXPECT_TRUE(Deck(1).Empty);
    EXPECT_EQ(TextIn("deckb_songname"), "gone.wav - This file is damaged or cannot be read");
    EXPECT_FALSE(TSoundSource::OpenErrorB.load());
}

// A song that fails to open after another leaves nothing of the one before: no picture,
// no time, no cue or loop; its name comes first on the name line (a narrow skin cuts the
// end), the whole text and path is the line's tool tip, and the next load gives the line
// its own tool tip back.
TEST_F(MixingWorld, AFailedLoadLeavesNoTraceOfTheSongBefore)
{
    Deck(0).Load(-1, Song("a.wav", 90));
    Settle(0);
    Engine(0).Position = 40.0 * 44100;
    for (int k = 0; k < 10; ++k) {
        Engine(0).LoaderStep(false);
        Tick();
    }
    const auto nonZero = [](const std::vector<uint16_t> &v) {
        return std::count_if(v.begin(), v.end(), [](uint16_t x) { return x != 0; });
    };
    ASSERT_GT(nonZero(Engine(0).WaveDisplayData()), 0) << "the song before showed no picture: the test shows nothing";
    ASSERT_EQ(TextIn("decka_elapsed"), "00:40.00");
    const std::string ownHint = TextOf("decka_songname")->GetHint();

    const std::string bad = Unreadable("a long name of a damaged song.wav");
    Deck(0).Load(-1, bad);
    Engine(0).LoaderStep(false);
    Tick(2);
    EXPECT_EQ(nonZero(Engine(0).WaveDisplayData()), 0);
    EXPECT_EQ(nonZero(Engine(0).BeatDisplayData()), 0);
    EXPECT_EQ(TextIn("decka_elapsed"), "00:00.00");
    EXPECT_EQ(TextIn("decka_remained"), "00:00.00");
    EXPECT_EQ(Engine(0).LastFrame.load(), 0);
    EXPECT_EQ(TextIn("decka_songname"), "a long name of a damaged song.wav - This file is damaged or cannot be read");
    EXPECT_EQ(TextOf("decka_songname")->GetHint(), "This file is damaged or cannot be read: " + bad);

    Deck(0).Load(-1, Song("c.wav", 60));
    EXPECT_EQ(TextOf("decka_songname")->GetHint(), ownHint);
}

// The deck still holds the tempo of its song before; the failed song's rows keep theirs,
// and its name is shown after the damaged-file text.
TEST_F(MixingWorld, AFailedSongKeepsItsRowsTempoAndIsNamed)
{
    const std::string a = Song("a.wav", 60), bad = Unreadable("bad.wav"), c = Song("c.wav", 60);
    lists->SetSongRow(1, a, false, "", "", "", "A");
    lists->SetSongRow(1, bad, false, "", "", "", "BAD");
    TLista &db = *listControl->GetList(1);
    db.SetCell(2, ColBpm, "099");
    Deck(0).Load(1, std::string());
    Settle(0);
    Engine(0).SongBPM = 126;
    Engine(0).Histogram[126 - 70] = 9;
    Deck(0).Load(2, std::string()); // a's tempo goes to a's row
    Engine(0).LoaderStep(false);
    Tick();
    EXPECT_EQ(TextIn("decka_songname"), "bad.wav - This file is damaged or cannot be read");
    Deck(0).Load(-1, c); // the failed song is replaced: it has no tempo to store
    TLista &history = *listControl->GetList(2);
    struct Row {
        TLista *list;
        int32_t row;
        const char *bpm;
    };
    const Row rows[] = {{&db, 1, "126"}, {&db, 2, "099"}, {&history, 1, "126"}, {&history, 2, "099"}};
    ASSERT_EQ(history.RowCount(), 3);
    for (const Row &r : rows)
        EXPECT_EQ(r.list->GetCell(r.row, ColBpm), r.bpm)
            << (r.list == &db ? "Database" : "History") << " row " << r.row << " (" << r.list->GetCell(r.row, ColName)
            << ")";
}

TEST_F(MixingWorld, LoadingTheNextSongWalksTheListAndWrapsToTheFirstRow)
{
    const std::string a = Song("a.wav", 30), b = Song("b.wav", 30);
    lists->SetSongRow(1, a, false, "", "", "", "A");
    lists->SetSongRow(1, b, false, "", "", "", "B");
    TLista &l = *listControl->GetList(1);
    l.SetCursor(1, 2);
    Deck(0).LoadNext();
    EXPECT_EQ(Engine(0).FileName(), b);
    EXPECT_EQ(l.Cursor(1)->GetRow(), 1); // from the last row back to row 1
    Settle(0);
    Deck(1).LoadNext();
    EXPECT_EQ(Engine(1).FileName(), a);
    EXPECT_EQ(l.Cursor(1)->GetRow(), 2);
}

TEST_F(MixingWorld, AutoMixStartsWhenTwiceTheMixingTimeRemains)
{
    const std::string a = Song("a.wav", 60), b = Song("b.wav", 60);
    lists->SetSongRow(1, a, false, "", "", "", "A");
    Deck(0).Load(-1, a);
    Deck(1).Load(-1, b);
    Settle(0);
    Settle(1);
    MainForm->AutoDjMixingTime = 100;
    SetSelected("autodj", true);
    MoveSlider("crossfader", 0);
    Engine(0).Playing = 1;
    // 20.00 s left: not yet (deck A's time is shown on even ticks).
    Engine(0).Position = 40.0 * 44100;
    while (Counter() % 2 != 0)
        Tick();
    Tick();
    EXPECT_FALSE(Mixing().Mixer->AutoDjActive);
    // 19.99 s left: the mix toward deck B starts.
    Engine(0).Position = 40.0 * 44100 + 441;
    while (Counter() % 2 != 0)
        Tick();
    Tick();
    ASSERT_TRUE(Mixing().Mixer->AutoDjActive);
    EXPECT_TRUE(Mixing().Mixer->TowardB);
    EXPECT_NEAR(Mixing().Mixer->AutoDjStep, 1.4, 1e-12);
    // The crossfade: every third tick, B plays; at the end B's pitch goes back slowly
    // and the next song goes to the faded-out deck A.
    int ticks = 0;
    while (Mixing().Mixer->AutoDjActive && ticks < 1000) {
        Tick();
        ++ticks;
    }
    EXPECT_EQ(SliderPosition("crossfader"), 127);
    EXPECT_TRUE(Engine(1).Playing.load());
    EXPECT_TRUE(Deck(1).PitchReset);
    EXPECT_NEAR(ticks, 90 * 3, 3);
    EXPECT_TRUE(Engine(0).LoadRequested.load()); // the list's next song is on its way
}

TEST_F(MixingWorld, TheAutoDjSwitchStartsADeckOnceReadyWithoutWaitingInPlace)
{
    const std::string a = Song("a.wav", 60), b = Song("b.wav", 60);
    lists->SetSongRow(1, a, false, "", "", "", "A");
    lists->SetSongRow(1, b, false, "", "", "", "B");
    MoveSlider("crossfader", 10);
    SetSelected("autodj", true);
    Mixing().Mixer->AutoDjClicked(); // returns at once: both decks only asked to load
    EXPECT_EQ(SliderPosition("crossfader"), 0);
    EXPECT_EQ(Mixing().Mixer->PendingStart, 0);
    EXPECT_FALSE(Engine(0).Playing.load());
    Settle(0);
    Tick();
    EXPECT_TRUE(Engine(0).Playing.load());
    EXPECT_EQ(Mixing().Mixer->PendingStart, -1);

    // A deck whose song cannot be opened takes the list's next song and starts with it.
    Engine(0).Playing = 0;
    Settle(1);
    Mixing().Mixer->PendingStart = 1;
    Deck(1).Load(-1, Unreadable("bad.wav"));
    Engine(1).LoaderStep(false);
    Tick();
    EXPECT_EQ(Engine(1).FileName(), a);
    EXPECT_EQ(Mixing().Mixer->PendingStart, 1);
    EXPECT_FALSE(Engine(1).Playing.load());
    Settle(1);
    Tick();
    EXPECT_TRUE(Engine(1).Playing.load());
    EXPECT_EQ(Mixing().Mixer->PendingStart, -1);
}

TEST_F(MixingWorld, AutoDjMixesInTheSongAfterAnUnreadableOne)
{
    const std::string a = Song("a.wav", 60), bad = Unreadable("bad.wav"), c = Song("c.wav", 60);
    lists->SetSongRow(1, a, false, "", "", "", "A");
    lists->SetSongRow(1, bad, false, "", "", "", "BAD");
    lists->SetSongRow(1, c, false, "", "", "", "C");
    MainForm->AutoDjMixingTime = 100;
    MoveSlider("crossfader", 0);
    SetSelected("autodj", true);
    Mixing().Mixer->AutoDjClicked(); // deck A takes a, deck B the unreadable song
    Settle(0);
    Engine(1).LoaderStep(false);
    Tick();
    EXPECT_TRUE(Engine(0).Playing.load());
    EXPECT_EQ(Engine(1).FileName(), c); // the failed deck is not left empty
    Settle(1);
    // Deck A nears its end: the mix toward deck B starts and runs to its end.
    Engine(0).Position = 50.0 * 44100;
    int ticks = 0;
    while (!Mixing().Mixer->AutoDjActive && ticks < 10) {
        Tick();
        ++ticks;
    }
    ASSERT_TRUE(Mixing().Mixer->AutoDjActive);
    while (Mixing().Mixer->AutoDjActive && ticks < 1000) {
        Tick();
        ++ticks;
    }
    EXPECT_EQ(SliderPosition("crossfader"), 127);
    EXPECT_TRUE(Engine(1).Playing.load());
    EXPECT_EQ(Engine(0).FileName(), a); // the list wrapped past the last row

    // The faded-out deck's next song fails too: it goes on to the one after.
    Settle(0);
    Tick();
    listControl->GetList(1)->SetCursor(1, 2);
    Deck(0).LoadNext();
    EXPECT_EQ(Engine(0).FileName(), bad);
    Engine(0).LoaderStep(false);
    Tick();
    EXPECT_EQ(Engine(0).FileName(), c);
    EXPECT_FALSE(Deck(0).Empty);
}

TEST_F(MixingWorld, TheNextSongSkipsRowsWhoseFileIsGone)
{
    const std::string a = Song("a.wav", 60), c = Song("c.wav", 60);
    const std::string gone = (fs::path(a).parent_path() / "gone.wav").string();
    lists->SetSongRow(1, a, false, "", "", "", "A");
    lists->SetSongRow(1, gone, false, "", "", "", "GONE");
    lists->SetSongRow(1, c, false, "", "", "", "C");
    MoveSlider("crossfader", 0);
    SetSelected("autodj", true);
    Mixing().Mixer->AutoDjClicked(); // deck A takes a; deck B skips the missing row
    Settle(0);
    Settle(1);
    EXPECT_EQ(Engine(0).FileName(), a);
    EXPECT_EQ(Engine(1).FileName(), c);
    EXPECT_EQ(listControl->GetList(1)->Cursor(1)->GetRow(), 1); // after c, the list wraps

    // A row the user asks for is not replaced by another.
    Deck(0).Load(2, std::string());
    EXPECT_EQ(Engine(0).FileName(), a);
}

TEST_F(MixingWorld, AutoDjTriesAListOfUnreadableSongsOnceRoundAndThenStops)
{
    lists->SetSongRow(1, Unreadable("x.wav"), false, "", "", "", "X");
    lists->SetSongRow(1, Unreadable("y.wav"), false, "", "", "", "Y");
    MoveSlider("crossfader", 0);
    SetSelected("autodj", true);
    Mixing().Mixer->AutoDjClicked();
    int loads = 0;
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 2; ++i)
            if (Engine(i).LoadRequested.load()) {
                ++loads;
                Engine(i).LoaderStep(false);
            }
        Tick();
    }
    EXPECT_EQ(loads, 4); // the switch's two, then each row once more
    EXPECT_TRUE(Deck(0).Empty);
    EXPECT_TRUE(Deck(1).Empty);
    EXPECT_EQ(Mixing().Mixer->PendingStart, -1);
    EXPECT_NE(TextIn("decka_songname").find(" - This file is damaged"), std::string::npos) << TextIn("decka_songname");
}

TEST_F(MixingWorld, CrossfaderBoostMuteAndTheInMasterLamps)
{
    CrossFaderTableDirty = true;
    MoveSlider("crossfader", 127);
    EXPECT_FALSE(ButtonOf("decka_in_master")->GetHoverLock());
    EXPECT_TRUE(ButtonOf("deckb_in_master")->GetHoverLock());
    EXPECT_NEAR(::Mixer->CrossfaderA.load(), std::pow(10.0, -90.0 / 20), 1e-6);
    Mixing().Mixer->BoostDown(0);
    EXPECT_NEAR(::Mixer->CrossfaderA.load(), std::pow(10.0, 4.0 / 20), 1e-6);
    Deck(0).MuteDown(); // the beat display's right button: mute wins
    EXPECT_NEAR(::Mixer->CrossfaderA.load(), std::pow(10.0, -90.0 / 20), 1e-6);
    Deck(0).MuteUp();
    Mixing().Mixer->BoostUp(0);
    // Dragging the crossfader ends an automatic mix where it stands.
    Mixing().Mixer->AutoDjActive = true;
    Mixing().Mixer->CrossfaderTrack();
    EXPECT_FALSE(Mixing().Mixer->AutoDjActive);
    // Cut mode: 63 keeps A whole and B silent.
    CrossFaderCutModeOn = true;
    CrossFaderTableDirty = true;
    MoveSlider("crossfader", 63);
    EXPECT_NEAR(::Mixer->CrossfaderA.load(), 1.0, 1e-9);
    EXPECT_LT(::Mixer->CrossfaderB.load(), 1e-4); // -80 dB or less
    // The filter text and the mixing time.
    MoveSlider("decka_cutoff_filter", -1);
    EXPECT_EQ(TextIn("decka_cutoff"), "19.4 KHz");
    MoveSlider("decka_cutoff_filter", 0);
    EXPECT_EQ(TextIn("decka_cutoff"), UIString("main_filteroff"));
    MainForm->AutoDjMixingTime = 195;
    Mixing().Mixer->MixTimeMoreClick();
    Mixing().Mixer->MixTimeMoreClick();
    EXPECT_EQ(TextIn("auto_dj_time"), "20.0");
}

TEST_F(MixingWorld, RecordingRefusesWhatCannotWorkAndEndsCleanlyOnAFullDisk)
{
    TMainFormRecording &rec = *Mixing().Recording;
    // A file that cannot be created: a message naming it, and no recording.
    const std::string bad = (dir / "missing folder" / "take.wav").string();
    rec.Start(bad);
    EXPECT_FALSE(rec.Recording());
    EXPECT_FALSE(::Mixer->Recording.load());
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find(bad), std::string::npos);

    // With an external mixer nothing reaches the recording: no dialog, a message.
    bool asked = false;
    rec.AskFileName = [&] {
        asked = true;
        return (dir / "take.wav").string();
    };
    ::Mixer->OutputMode = 2;
    rec.RecordingClick();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(rec.Recording());
    ::Mixer->OutputMode = 0;

    // Audio lost because the disk fell behind is told once, in a notice: the tick opens
    // no box. A full disk then ends the take the same way and leaves a WAV whose header
    // describes what the file holds.
    std::vector<std::string> notices;
    rec.ShowNotice = [&](const std::string &text) { notices.push_back(text); };
    std::atomic<bool> slowDisk{true};
    rec.PrepareFile = [&](TRecordingFile &f) {
        f.BeforeWrite = [&] {
            while (slowDisk.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        f.FailAfterBytes = 2 * 176400 + 1000;
    };
    rec.RecordingClick();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(rec.Recording());
    std::vector<int16_t> block(2205 * 2, 1000);
    // 6 s of master: the writer holds at most a second of it, the ring four.
    for (int i = 0; i < 120; ++i)
        ::Mixer->OutputMain(block.data(), int32_t(block.size() * 2));
    ASSERT_GT(::Mixer->RecordDroppedBytes(), 0);
    const size_t boxes = messages.size();
    Tick(2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices.back().find("take.wav\" lost "), std::string::npos) << notices.back();
    EXPECT_NE(notices.back().find("The recording goes on."), std::string::npos) << notices.back();
    EXPECT_TRUE(rec.Recording());
    slowDisk = false;
    for (int i = 0; i < 2000 && rec.Recording(); ++i) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(rec.Recording());
    EXPECT_FALSE(::Mixer->Recording.load());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices.back().find("take.wav"), std::string::npos) << notices.back();
    EXPECT_NE(notices.back().find("was stopped"), std::string::npos) << notices.back();
    EXPECT_EQ(messages.size(), boxes) << "a box from the tick: " << messages.back();
    const std::vector<uint8_t> wav = readFile(dir / "take.wav");
    ASSERT_GE(wav.size(), 44u);
    uint32_t data = 0;
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(data, 2 * 176400u + 1000u);
    EXPECT_EQ(wav.size(), 44u + data);
}

// The auto-DJ's load of the faded-out deck asks first when that deck can still be heard
// (a held boost here); the question comes after the tick, never from inside it.
TEST_F(MixingWorld, NoTickAsksAQuestion)
{
    const std::string a = Song("a.wav", 60), b = Song("b.wav", 60), c = Song("c.wav", 60);
    lists->SetSongRow(1, c, false, "", "", "", "C");
    Deck(0).Load(-1, a);
    Deck(1).Load(-1, b);
    Settle(0);
    Settle(1);
    Engine(0).Playing = 1;
    Engine(0).Position = 45.0 * 44100;
    MoveSlider("crossfader", 0);
    Mixing().Mixer->MixNext();
    Mixing().Mixer->BoostDown(0); // deck A stays in the master at the crossfader's end
    bool ticking = false, askedInTick = false;
    SetMessageSink([&](TMessageKind, const std::string &text, bool) {
        askedInTick = askedInTick || ticking;
        messages.push_back(text);
        return answer;
    });
    for (int i = 0; i < 1000 && Mixing().Mixer->AutoDjActive; ++i) {
        ticking = true;
        MainForm->MainTick();
        ticking = false;
    }
    ASSERT_FALSE(Mixing().Mixer->AutoDjActive);
    EXPECT_FALSE(askedInTick);
    const size_t before = messages.size();
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), before + 1) << "the replace question, after the tick";
    EXPECT_NE(messages.back().find(UIString("main_deckaplaying")), std::string::npos);
    EXPECT_EQ(Engine(0).FileName(), c); // OK loads the next song
    Mixing().Mixer->BoostUp(0);
}

TEST_F(MixingWorld, MouseScratchFollowsTheMouseAndAThrowStartsAStillDeck)
{
    Deck(0).Load(-1, Song("a.wav", 60));
    Settle(0);
    TSoundSource &d = Engine(0);
    d.Position = 44100.0;
    ASSERT_FALSE(d.Playing.load());
    Deck(0).ScratchPress(300);
    EXPECT_TRUE(d.Scratching.load());
    EXPECT_TRUE(d.Playing.load());
    EXPECT_EQ(d.AnchorPosition.load(), 44100);
    EXPECT_EQ(d.SpeedCommand.load(), 0.0);
    // The mouse moves 10 pixels left: the target 310 frames ahead.
    Deck(0).ScratchMove(290);
    EXPECT_EQ(d.ScratchTarget.load(), 44100 + 310);
    EXPECT_NEAR(d.SpeedCommand.load(), 310.0 / 2250.0, 1e-12);
    // The scratch tick takes the last position the events left, whatever the deck did.
    d.Position = 44200.0;
    Deck(0).ScratchTick(*MainForm);
    EXPECT_NEAR(d.SpeedCommand.load(), 210.0 / 2250.0, 1e-12);
    // A fast flick of 25 pixels from still: a throw, the deck plays on.
    Deck(0).ScratchMove(265);
    d.SpeedCommand = 0.5;
    Deck(0).ScratchRelease();
    EXPECT_FALSE(d.Scratching.load());
    EXPECT_TRUE(d.Playing.load());
    EXPECT_EQ(d.SpeedCommand.load(), d.NominalSpeed.load());
    // A slow drag of a still deck leaves it still.
    d.Playing = 0;
    Deck(0).ScratchPress(300);
    Deck(0).ScratchMove(299);
    Deck(0).ScratchRelease();
    EXPECT_FALSE(d.Playing.load());
    // No scratch while a load is pending.
    Deck(0).Load(-1, Song("b.wav", 60));
    Deck(0).ScratchPress(300);
    EXPECT_FALSE(d.Scratching.load());
}

TEST_F(MixingWorld, ReplacingASongOnAirAsksFirst)
{
    const std::string a = Song("a.wav", 60), b = Song("b.wav", 60);
    Deck(0).Load(-1, a);
    Settle(0);
    MoveSlider("crossfader", 0); // deck A on air: its lamp lit
    ASSERT_TRUE(Lit("decka_in_master"));
    Engine(0).Playing = 1;
    answer = false;
    const size_t before = messages.size();
    Deck(0).Load(-1, b);
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().find(UIString("main_deckaplaying")), std::string::npos);
    EXPECT_EQ(Engine(0).FileName(), a); // Cancel keeps the song
    // Off air (crossfader at B's side) nothing is asked.
    MoveSlider("crossfader", 127);
    Deck(0).Load(-1, b);
    EXPECT_EQ(messages.size(), before + 1);
    EXPECT_EQ(Engine(0).FileName(), b);
}

TEST_F(MixingWorld, TheMenuItemFollowsTheRecordingAndAnExternalMixerDisablesIt)
{
    ASSERT_TRUE(MainForm->MainMenu);
    auto item = [] {
        for (QAction *a : MainForm->MainMenu->actions())
            if (a->text().toStdString() == UIString("main_startrec") ||
                a->text().toStdString() == UIString("main_stoprec"))
                return a;
        return static_cast<QAction *>(nullptr);
    };
    MainForm->show_main_menuClick(0, 0);
    ASSERT_TRUE(item());
    EXPECT_TRUE(item()->isEnabled());
    EXPECT_EQ(item()->text().toStdString(), UIString("main_startrec"));
    MainForm->MainMenu->hide();
    ::Mixer->OutputMode = 2;
    MainForm->show_main_menuClick(0, 0);
    EXPECT_FALSE(item()->isEnabled());
    MainForm->MainMenu->hide();
    ::Mixer->OutputMode = 0;
    Mixing().Recording->Start((dir / "take.wav").string());
    MainForm->show_main_menuClick(0, 0);
    EXPECT_EQ(item()->text().toStdString(), UIString("main_stoprec"));
    MainForm->MainMenu->hide();
    Mixing().Recording->Stop();
}

namespace {

// The beat of a click track at a position: the fraction of a beat since the last
// click (the song's clicks start at its first frame).
double BeatFraction(double Position, double Bpm)
{
    const double beat = 60.0 * 44100.0 / Bpm;
    return std::fmod(Position, beat) / beat;
}

} // namespace

// SYNC is the start button of a mix: from the top of a song, with the other deck only
// just started, the incoming deck lands on the other's beat as it does mid-song,
// whichever way its beat has to move.
TEST_F(MixingWorld, SyncLandsOnTheBeatFromTheTopOfASong)
{
    struct TCase {
        const char *Name;
        double BpmIn, BpmOther;
        double InAt;        // seconds: where the incoming (stopped) deck stands
        double OtherFrom;   // seconds: where the other deck started
        double OtherPlayed; // seconds it has played since
    } cases[] = {
        {"128 to 124, other 0.5 s from its top", 128.0, 124.0, 0.0, 0.0, 0.5},
        {"132 to 128, other 0.5 s from its top", 132.0, 128.0, 0.0, 0.0, 0.5},
        {"140 to 136, other 0.5 s from its top", 140.0, 136.0, 0.0, 0.0, 0.5},
        {"124 to 120, other 0.3 s from its top", 124.0, 120.0, 0.0, 0.0, 0.3},
        {"126 to 130, other 0.5 s from 0.7 s", 126.0, 130.0, 0.0, 0.7, 0.5},
        {"136 to 140, other 0.5 s from 0.3 s", 136.0, 140.0, 0.0, 0.3, 0.5},
        {"128 to 126, other 3.7 s from its top", 128.0, 126.0, 0.0, 0.0, 3.7},
        {"136 to 140, other 9.1 s from its top", 136.0, 140.0, 0.0, 0.0, 9.1},
        {"128 to 124, mid-intro, other 0.5 s from its top", 128.0, 124.0, 14.3, 0.0, 0.5},
    };
    constexpr int32_t Chunk = 250; // the mixer's pieces
    std::vector<int16_t> buf(2 * Chunk);
    const auto renderBoth = [&](double seconds) {
        for (int64_t done = 0; done < int64_t(seconds * 44100); done += Chunk) {
            Engine(0).Render(buf.data(), Chunk * 4);
            Engine(1).Render(buf.data(), Chunk * 4);
        }
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto song = [&](double bpm) {
            const std::string path = (dir / ("clicks" + std::to_string(n++) + ".wav")).string();
            writeFile(path, std::string("x"));
            lib->Add(path, Drums({bpm, false, false, 0, false, 0, true}, int64_t(30 * 44100)));
            return path;
        };
        for (int i = 0; i < 2; ++i) {
            Engine(i).Playing = 0;
            MoveSlider(Deck(i).Key("pitch"), 0);
            Deck(i).Load(-1, song(i == 0 ? c.BpmIn : c.BpmOther));
            Settle(i);
            ASSERT_TRUE(Engine(i).TransportReady.load());
        }
        ASSERT_NEAR(Engine(0).GetBPM(), c.BpmIn, 0.5);
        ASSERT_NEAR(Engine(1).GetBPM(), c.BpmOther, 0.5);
        const auto standAt = [&](int i, double seconds) {
            Engine(i).Nudge(seconds * 44100 - Engine(i).Position.load());
            renderBoth(0.01);
            Engine(i).LoaderStep(false); // the loader catches up with the jump
        };
        if (c.InAt > 0)
            standAt(0, c.InAt);
        if (c.OtherFrom > 0)
            standAt(1, c.OtherFrom);
        Deck(1).PlayPause();
        renderBoth(c.OtherPlayed);
        Engine(1).LoaderStep(false);
        Deck(0).Sync();
        EXPECT_TRUE(Engine(0).Playing.load());
        // Both play on until the incoming deck's pitch glide is over.
        renderBoth(1.0);
        const double speed = 1.0 + Engine(0).Pitch.load() / 10000.0;
        EXPECT_NEAR(Engine(0).GetBPM() * speed, Engine(1).GetBPM(), 0.02);
        double off = BeatFraction(Engine(0).Position.load(), c.BpmIn) - BeatFraction(Engine(1).Position.load(), c.BpmOther);
        off -= std::round(off);
        EXPECT_LT(std::abs(off * 60000.0 / c.BpmOther), 10.0)
            << "the incoming deck plays " << off * 60000.0 / c.BpmOther << " ms after the other's beat";
    }
}
