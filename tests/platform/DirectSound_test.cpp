#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/DirectSound.h"

namespace {

class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any buffer exists, so the cursor moves only by DSoundNullAdvance and never
        // with the wall clock.
        DSoundSetManualClock(true);
        std::vector<TDSTestDevice> devices = {{true, device, "Card", "card.sys"}};
        DSoundSetTestDevices(&devices);
        ASSERT_EQ(DirectSoundCreate(&device, &ds, nullptr), DS_OK);
        // A frame is 2 channels of 2 bytes, so nBlockAlign is 4 and nAvgBytesPerSec is 44100 × 4 =
        // 176400.
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 176400;
    }
    void TearDown() override
    {
        if (buffer)
            buffer->Release();
        ds->Release();
        DSoundSetTestDevices(nullptr);
        DSoundSetManualClock(false);
        // Discards whatever the device played, so the next test does not read this test's bytes.
        DSoundNullTakePlayed(device);
    }
    // The buffer is kept in the member so TearDown releases it even when an assertion ends the
    // test early.
    IDirectSoundBuffer *Secondary(uint32_t bytes)
    {
        TDSBufferDesc desc;
        desc.dwSize = 36;
        desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        return buffer;
    }

    TGuid device = GuidFromName("card");
    IDirectSound *ds = nullptr;
    IDirectSoundBuffer *buffer = nullptr;
    TDSWaveFormat format;
};

TEST_F(DirectSoundTest, UnknownDevicesAndBadDescriptionsAreRefused)
{
    IDirectSound *other = nullptr;
    const TGuid unknown = GuidFromName("nothing");
    EXPECT_EQ(DirectSoundCreate(&unknown, &other, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(other, nullptr);

    TDSBufferDesc desc;
    desc.dwSize = 36;
    // 1002 is not a multiple of the 4-byte frame, so the size is refused as a parameter error
    // rather than as a format error.
    desc.dwBufferBytes = 1002; // not whole frames
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer *b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
    TDSWaveFormat eightBit = format;
    eightBit.wBitsPerSample = 8;
    desc.dwBufferBytes = 1000;
    desc.lpwfxFormat = &eightBit;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);

    // Four channels need the extensible format.
    TDSWaveFormat four = format;
    four.nChannels = 4;
    four.nBlockAlign = 8;
    four.nAvgBytesPerSec = 352800;
    desc.lpwfxFormat = &four;
    // A plain PCM tag with four channels is refused; the same format is accepted once it is
    // extensible with the PCM subtype.
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);
    four.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    four.cbSize = 22;
    four.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    b->Release();
}

TEST_F(DirectSoundTest, LockSplitsARegionThatWrapsAndThePlayCursorLoops)
{
    IDirectSoundBuffer *b = Secondary(4000);
    void *p1, *p2;
    uint32_t b1, b2;
    // The region 3000 + 2000 runs past the 4000-byte end: 1000 bytes come from 3000..3999 and the
    // other 1000 from the start.
    ASSERT_EQ(b->Lock(3000, 2000, &p1, &b1, &p2, &b2, 0), DS_OK);
    EXPECT_EQ(b1, 1000u);
    EXPECT_EQ(b2, 1000u);
    std::memset(p1, 0x11, b1);
    std::memset(p2, 0x22, b2);
    b->Unlock(p1, b1, p2, b2);
    // An offset equal to the buffer size is outside it.
    EXPECT_EQ(b->Lock(4000, 4, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);

    ASSERT_EQ(b->SetCurrentPosition(3000), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    uint32_t status = 0;
    b->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    DSoundNullAdvance(500); // 2000 bytes from 3000: wraps to 1000
    uint32_t play = 0;
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 1000u);
    const auto played = DSoundNullTakePlayed(device);
    ASSERT_EQ(played.size(), 2000u);
    // Playback starts at 3000, so played[999] is byte 3999, the last of the 0x11 part.
    // played[1000] is byte 0, the first of the 0x22 part.
    EXPECT_EQ(played[999], 0x11);
    EXPECT_EQ(played[1000], 0x22);
    b->Stop();
    b->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    DSoundNullAdvance(500);
    EXPECT_TRUE(DSoundNullTakePlayed(device).empty()) << "a stopped buffer does not play";
}

int ThreadsOfThisProcess()
{
    int n = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// On the real clock the Null output needs no thread: its cursor is the time since Play
// (or since it was last set) at 44100 frames a second, whole frames, round the ring;
// Stop freezes it and Play goes on from there. The bounds come from clock readings taken
// around each step, so a slow machine cannot fail it.
TEST_F(DirectSoundTest, OnTheRealClockTheCursorFollowsTheTimeWithoutAThread)
{
    using clock = std::chrono::steady_clock;
    DSoundSetManualClock(false);
    IDirectSoundBuffer *b = Secondary(176400 * 60); // a minute: no wrap here
    auto frames = [](clock::duration d) { return std::chrono::duration<double>(d).count() * 44100.0; };
    auto cursor = [&] {
        uint32_t play = 0;
        EXPECT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
        EXPECT_EQ(play % 4, 0u);
        return play;
    };
    // 4002 is not on a frame boundary and comes back as 4000, the start of its frame.
    ASSERT_EQ(b->SetCurrentPosition(4002), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cursor(), 4000u) << "stopped: the cursor stays where it was set";

    const int threads = ThreadsOfThisProcess();
    const auto t0 = clock::now();
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto t1 = clock::now();
    // An unchanged thread count shows that Play started no thread.
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
    EXPECT_EQ(DSoundNullPlayingCount(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto t2 = clock::now();
    const double played = (cursor() - 4000u) / 4.0;
    const auto t3 = clock::now();
    // The lower bound uses only the time known to have passed after Play returned (t1 to t2). The
    // upper bound uses all time from before Play to after the read (t0 to t3). The ±1 allows for
    // whole-frame rounding.
    EXPECT_GE(played, frames(t2 - t1) - 1);
    EXPECT_LE(played, frames(t3 - t0) + 1);

    // Set while playing: it goes on from the new place.
    const auto t4 = clock::now();
    ASSERT_EQ(b->SetCurrentPosition(800000), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint32_t moved = cursor();
    const auto t5 = clock::now();
    EXPECT_GE(moved, 800000u);
    // Since the move, the cursor can have advanced at most the frames between t4 and t5.
    EXPECT_LE((moved - 800000u) / 4.0, frames(t5 - t4) + 1);

    ASSERT_EQ(b->Stop(), DS_OK);
    EXPECT_EQ(DSoundNullPlayingCount(), 0);
    const uint32_t frozen = cursor();
    EXPECT_GE(frozen, moved);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cursor(), frozen) << "Stop freezes the cursor";
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_GE(cursor(), frozen) << "Play goes on from where it stopped";
    b->Stop();

    // A short ring: the cursor comes round and stays inside it.
    TDSBufferDesc desc;
    desc.dwSize = 36;
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer *ring = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &ring, nullptr), DS_OK);
    ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // 400 bytes last about 2.3 ms at 176400 bytes a second, and 20 reads 0.7 ms apart span several
    // laps.
    for (int i = 0; i < 20; ++i) {
        uint32_t play = 0;
        ring->GetCurrentPosition(&play, nullptr);
        EXPECT_LT(play, 400u);
        EXPECT_EQ(play % 4, 0u);
        std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
    ring->Release();
}

TEST_F(DirectSoundTest, ALostBufferRefusesLocksUntilRestored)
{
    IDirectSoundBuffer *b = Secondary(4000);
    // Marks the device's buffers lost, as when the device goes away. Locks then fail until
    // Restore.
    DSoundNullLoseBuffers();
    uint32_t status = 0;
    b->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_BUFFERLOST);
    void *p1;
    uint32_t b1;
    EXPECT_EQ(b->Lock(0, 1000, &p1, &b1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Restore(), DS_OK);
    EXPECT_EQ(b->Lock(0, 1000, &p1, &b1, nullptr, nullptr, 0), DS_OK);
}

TEST_F(DirectSoundTest, PrimaryBufferTakesTheFormatOnly)
{
    TDSBufferDesc desc;
    desc.dwSize = 36;
    // A primary buffer is made without a size or a format. It only takes a format, and locking it
    // is refused as an invalid call.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STICKYFOCUS;
    IDirectSoundBuffer *primary = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    EXPECT_EQ(primary->SetFormat(&format), DS_OK);
    void *p1;
    uint32_t b1;
    EXPECT_EQ(primary->Lock(0, 4, &p1, &b1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
    primary->Release();
}

} // namespace
