// A take against the window's thread: an output thread feeds the master at its real
// pace while the window's event loop runs the display tick, and stops now and then for
// seconds (a slow save, a long folder scan). The take holds every block of the master,
// whatever the window did meanwhile.
#include "app/MainFormDeck.h"
#include "app/MainFormRecording.h"
#include "engine/OutputCallback.h"
#include "engine/QORbuffer_S.h"
#include "engine/QORmixer.h"
#include "skin/QORActions.h"
#include "tests/app/TinyDisk.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace zorvex::test;
using namespace std::chrono_literals;

namespace {

uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Audio whose every byte tells where it lies.
std::vector<uint8_t> Audio(size_t bytes)
{
    std::vector<uint8_t> a(bytes);
    for (size_t i = 0; i < bytes; ++i)
        a[i] = uint8_t(i * 7);
    return a;
}

// The mixer, the main window's mixing parts and its control model, without decks (the
// master is silence: what counts is that every block of it reaches the file).
class RecordingWorld {
public:
    RecordingWorld()
    {
        TestApplication();
        ::Mixer = std::make_unique<TQORMixer>();
        MainForm = new TMainForm;
        InstallMixingParts(*MainForm);
        for (auto &p : MainForm->Parts())
            p->AddOperations(*MainForm);
        CreateActions(MainForm->Operations());
        for (auto &p : MainForm->Parts())
            p->ResetState(*MainForm);
        AudioRunning.store(true);
    }
    ~RecordingWorld()
    {
        AudioRunning.store(false);
        FreeActions();
        delete MainForm;
        MainForm = nullptr;
        ::Mixer.reset();
    }
    RecordingWorld(const RecordingWorld &) = delete;
    RecordingWorld &operator=(const RecordingWorld &) = delete;
    TempDir dir;
};

} // namespace

TEST(RecordingThreaded, AStoppedWindowCostsTheTakeNoAudio)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> stalls; // at, for how long
        std::chrono::milliseconds take;
    };
    const Case cases[] = {
        {"one stall of 5 s, longer than the recording buffer", {{1000ms, 5000ms}}, 7500ms},
        {"two stalls of 3 s", {{500ms, 3000ms}, {4000ms, 3000ms}}, 8000ms},
    };
    for (const Case &c : cases) {
        RecordingWorld world;
        TMainFormRecording &rec = *Mixing().Recording;
        std::vector<std::string> notices;
        rec.ShowNotice = [&](const std::string &text) { notices.push_back(text); };
        const std::string path = (world.dir / "take.wav").string();
        rec.Start(path);
        ASSERT_TRUE(rec.Recording()) << c.what;

        // The output thread: 50-ms blocks at the pace of the wall clock.
        std::atomic<bool> stop{false};
        std::atomic<int64_t> produced{0};
        std::atomic<int64_t> wallNs{0};
        std::thread output([&] {
            std::vector<int16_t> block(2205 * 2, 0);
            const int32_t bytes = int32_t(block.size() * 2);
            const auto start = std::chrono::steady_clock::now();
            int64_t made = 0;
            while (!stop.load()) {
                const auto elapsed = std::chrono::steady_clock::now() - start;
                const int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 176400 / 1000000;
                for (; made + bytes <= due; made += bytes)
                    ::Mixer->OutputMain(block.data(), bytes);
                std::this_thread::sleep_for(5ms);
            }
            produced = made;
            wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        });

        // The window: the display tick every 35 ms, and the stalls, each a timer whose
        // handler keeps the event loop from running.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [] { MainForm->MainTick(); });
        tick.start(35);
        for (const auto &[at, length] : c.stalls)
            QTimer::singleShot(at, [length = length] { std::this_thread::sleep_for(length); });
        QEventLoop loop;
        QTimer::singleShot(c.take, &loop, &QEventLoop::quit);
        loop.exec();
        tick.stop();
        stop = true;
        output.join();
        rec.Stop();

        EXPECT_EQ(::Mixer->RecordDroppedBytes(), 0) << c.what;
        EXPECT_TRUE(notices.empty()) << c.what << ": " << (notices.empty() ? "" : notices.front());
        const std::vector<uint8_t> wav = readFile(path);
        ASSERT_GE(wav.size(), 44u) << c.what;
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << c.what;
        // Every block the output made is in the file, and the blocks cover the take's
        // wall time but for the last one.
        EXPECT_EQ(int64_t(wav.size() - 44), produced.load()) << c.what;
        const double wallSeconds = double(wallNs.load()) / 1e9;
        EXPECT_NEAR(double(wav.size() - 44) / 176400, wallSeconds, 0.25) << c.what;
    }
}

// The disk fills under a running take: the writer ends it, and the header counts
// exactly the frames the file holds, which are the first ones the ring was given.
TEST(RecordingThreaded, AFullDiskEndsTheTakeWithAHeaderThatMatchesTheFile)
{
    struct Case {
        TinyDisk::TKind disk;
        uint64_t bytes;
    };
    const Case cases[] = {
        {TinyDisk::dkTmpfs, 64 * 1024},         // fills a page at a time
        {TinyDisk::dkTmpfs, 1024 * 1024},       // after the first header refresh
        {TinyDisk::dkSizeLimit, 44 + 1002},     // inside a frame: the torn frame is cut
        {TinyDisk::dkSizeLimit, 44 + 176400 + 6},
    };
    const std::vector<uint8_t> audio = Audio(8 * 176400);
    for (const Case &c : cases) {
        const std::string name = std::string(KindName(c.disk)) + " of " + std::to_string(c.bytes);
        TempDir dir;
        TinyDisk disk(c.disk, dir / "disk", c.bytes);
        if (!disk.Ready()) {
            std::printf("skipped (no tmpfs without root): %s\n", name.c_str());
            continue;
        }
        const std::string path = (dir / "disk" / "take.wav").string();
        TBufferSmall ring(705600);
        auto file = std::make_unique<TRecordingFile>();
        std::string error;
        ASSERT_TRUE(file->Create(path, error)) << name << ": " << error;
        TRecordingDrain drain(ring, std::move(file));
        // The ring is fed in pieces of a tenth of a second until the writer gives up.
        size_t fed = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (drain.State() == TRecordingDrain::dsRunning && std::chrono::steady_clock::now() < deadline) {
            if (fed + 17640 <= audio.size() && ring.FreeBytes() >= 17640 && ring.Write(audio.data() + fed, 17640))
                fed += 17640;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(drain.State(), TRecordingDrain::dsFailed) << name;
        EXPECT_NE(drain.Error().find(path), std::string::npos) << name << ": " << drain.Error();
        ASSERT_TRUE(drain.Finish(TRecordingDrain::FinishBound, error)) << name;
        EXPECT_EQ(error, "") << name;

        const std::vector<uint8_t> b = readFile(path);
        ASSERT_GE(b.size(), 44u) << name;
        EXPECT_EQ(Le32(b, 40), b.size() - 44) << name << ": the data size claims more or less than the file holds";
        EXPECT_EQ(Le32(b, 4), b.size() - 8) << name;
        EXPECT_EQ((b.size() - 44) % 4, 0u) << name;
        EXPECT_EQ(int64_t(b.size() - 44), drain.DataBytes()) << name;
        EXPECT_GT(b.size(), 44u) << name << ": the disk had room for some audio";
        EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), audio.begin())) << name;
    }
}

// The disk stops answering under the take's writer: stopping the take waits no longer
// than its bound, the writer is left the file (and finishes it when the disk answers)
// and no longer reads the ring, which is the window's again.
TEST(RecordingThreaded, AWriterStuckOnTheDiskIsNotWaitedForLong)
{
    TempDir dir;
    const std::string path = (dir / "take.wav").string();
    TBufferSmall ring(705600);
    auto file = std::make_unique<TRecordingFile>();
    std::string error;
    ASSERT_TRUE(file->Create(path, error)) << error;
    std::atomic<bool> diskHangs{true};
    file->BeforeWrite = [&] {
        while (diskHangs.load())
            std::this_thread::sleep_for(1ms);
    };
    const int stranded = StrandedThreadsRunning();
    TRecordingDrain drain(ring, std::move(file));
    std::vector<uint8_t> second(176400, 7);
    ASSERT_TRUE(ring.Write(second.data(), int32_t(second.size())));
    for (int i = 0; i < 10000 && ring.FilledBytes() > 0; ++i)
        std::this_thread::sleep_for(1ms); // the writer took it, and hangs on the disk
    ASSERT_EQ(ring.FilledBytes(), 0);
    ASSERT_TRUE(ring.Write(second.data(), 88200));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(drain.Finish(200ms, error));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(StrandedThreadsRunning(), stranded + 1);

    diskHangs = false;
    for (int i = 0; i < 10000 && StrandedThreadsRunning() > stranded; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(StrandedThreadsRunning(), stranded);
    EXPECT_EQ(ring.FilledBytes(), 88200) << "the writer read the ring after it was left";
    const std::vector<uint8_t> wav = readFile(path);
    ASSERT_EQ(wav.size(), 44u + 176400u);
    EXPECT_EQ(Le32(wav, 40), 176400u);
}
