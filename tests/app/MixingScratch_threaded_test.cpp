// The scratch tick on its own thread (25 ms, unsynchronized) while the user-interface
// thread presses, moves and releases and an output thread renders the deck: the deck's
// scratch fields are shared without a lock and must stay race-free.
#include "app/MainFormDeck.h"
#include "engine/QORSoundCore.h"
#include "skin/QORActions.h"
#include "tests/engine/DeckTestSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace zorvex::test;

namespace {

// Deck A with a 20-second song of Sample loaded and ready to play, and the main window's
// mixing parts over it; both are freed at the end.
class ScratchWorld {
public:
    explicit ScratchWorld(std::function<std::pair<int16_t, int16_t>(int64_t)> Sample)
    {
        TestApplication();
        auto lib = std::make_shared<FakeLibrary>();
        const std::string path = (dir_ / "a.wav").string();
        writeFile(path, std::string("x"));
        FakeSong song;
        song.Frames = 44100 * 20;
        song.Sample = std::move(Sample);
        lib->Add(path, song);
        DeckA = std::make_unique<TSoundSource>(true, std::make_unique<FakeReader>(lib), true);
        MainForm = new TMainForm;
        InstallMixingParts(*MainForm);
        Deck().Load(-1, path);
        DeckA->LoaderStep(false);
        int16_t frame[2];
        DeckA->Render(frame, 4);
    }
    ~ScratchWorld()
    {
        delete MainForm;
        MainForm = nullptr;
        DeckA.reset();
    }
    ScratchWorld(const ScratchWorld &) = delete;
    ScratchWorld &operator=(const ScratchWorld &) = delete;
    TMainFormDeck &Deck() { return *Mixing().Decks[0]; }

private:
    TempDir dir_;
};

} // namespace

TEST(ScratchTickThreaded, TickEventsAndRenderShareTheScratchFields)
{
    ScratchWorld world([](int64_t f) {
        const auto v = int16_t(8000 * std::sin(f * 0.06));
        return std::make_pair(v, v);
    });
    ASSERT_TRUE(DeckA->TransportReady.load());
    TMainFormDeck &deck = world.Deck();

    std::atomic<bool> stop{false};
    std::thread output([&] {
        std::vector<int16_t> block(2 * 512);
        while (!stop.load()) {
            DeckA->Render(block.data(), int32_t(block.size() * 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    {
        TTimerThread scratch(TThreadPriority::Higher, false, 25, [] { MainForm->ScratchTick(); });
        for (int round = 0; round < 20; ++round) {
            deck.ScratchPress(400);
            for (int x = 400; x > 340; x -= 3) {
                deck.ScratchMove(x);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            deck.ScratchRelease();
        }
        scratch.Stop(1000);
    }
    stop = true;
    output.join();
    EXPECT_FALSE(DeckA->Scratching.load());
}

// The scratch tick run back to back against releases: a tick that passed its scratch
// test just before a release must not leave its scratch speed behind the release.
TEST(ScratchTickThreaded, AReleaseAlwaysLeavesTheNominalSpeedWhateverTheTickDoes)
{
    ScratchWorld world([](int64_t) { return std::make_pair(int16_t(1000), int16_t(1000)); });
    ASSERT_TRUE(DeckA->TransportReady.load());
    TMainFormDeck &deck = world.Deck();
    const double nominal = DeckA->NominalSpeed.load();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> passes{0};
    std::thread tick([&] {
        while (!stop.load()) {
            MainForm->ScratchTick();
            passes.fetch_add(1);
        }
    });
    int leftBehind = 0;
    constexpr int Releases = 20000;
    for (int round = 0; round < Releases; ++round) {
        deck.ScratchPress(400);
        deck.ScratchMove(340); // a scratch speed far from the nominal one
        deck.ScratchRelease();
        // Two whole passes of the tick after the release: any write it had begun is done.
        const uint64_t seen = passes.load();
        while (passes.load() < seen + 2)
            std::this_thread::yield();
        if (DeckA->SpeedCommand.load() != nominal)
            ++leftBehind;
    }
    stop = true;
    tick.join();
    EXPECT_EQ(leftBehind, 0) << "of " << Releases << " releases";
    EXPECT_FALSE(DeckA->Scratching.load());
}
