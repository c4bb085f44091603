/*
 * Runs the CD audio decoder against the simulated drive once for each access method, chosen by the
 * test parameter. Opening a track sets its length and 16-bit stereo 44100 Hz format and locks the
 * door. Names that are no track fail to open. Reads go to the drive in runs of 18 sectors, and a
 * failed run or a read past the track end gives zeros. Reads at any byte offset agree with one
 * whole read. A second group checks which method InitCdAudio picks from the drives and paths it
 * finds, and that DoneCdAudio closes every handle.
 */
#include "media/decoders/QORcda.h"

#include "tests/media/cdaudio/SimulatedCd.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

class CdDecoder : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // Only the ioctl path is switched off for the SCSI run. The assertion confirms that
        // InitCdAudio then chose the method the parameter names.
        sim.IoctlWorks = GetParam() == CdAccessIoctl;
        InitCdAudio();
        ASSERT_EQ(CDAccessMethod(), GetParam());
        // Reads made while probing are dropped, so each test counts only its own.
        sim.AudioReads.clear();
    }
    void TearDown() override { DoneCdAudio(); }

    // sim must be declared before installed, which holds it by reference. Members are built in
    // order and destroyed in reverse, so the simulation is installed before SetUp and removed only
    // after TearDown's DoneCdAudio.
    TSimulatedCd sim;
    TScopedCdSystem installed{sim};
};

// Where the first wrong byte is, for a readable failure.
::testing::AssertionResult SectorsMatch(const std::vector<uint8_t> &buf, size_t from, size_t to, uint32_t lba)
{
    for (size_t i = from; i < to; ++i) {
        // Byte i belongs to sector lba + i/2352, at offset i % 2352 within it.
        const uint32_t s = lba + uint32_t(i / CdRawSectorBytes);
        const uint8_t want = SimSectorByte(s, i % CdRawSectorBytes);
        if (buf[i] != want)
            return ::testing::AssertionFailure() << "byte " << i << ": " << int(buf[i]) << ", expected " << int(want);
    }
    return ::testing::AssertionSuccess();
}

TEST_P(CdDecoder, OpensATrackWithItsLengthAndFormat)
{
    TDecoderCDA d;
    ASSERT_TRUE(d.Open("/dev/sr0/Track01.cda"));
    EXPECT_EQ(d.GetLength(), (1000 - 0 - 1) * 2352);
    EXPECT_EQ(d.GetFormat().nChannels, 2);
    EXPECT_EQ(d.GetFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(d.GetFormat().wBitsPerSample, 16);
    EXPECT_EQ(d.GetFormat().nBlockAlign, 4);
    EXPECT_EQ(sim.Locks, 1);
    // A second Open on a decoder that is already open fails and leaves the first track in place.
    EXPECT_FALSE(d.Open("/dev/sr0/Track02.cda")); // already open
    d.Close();
    EXPECT_EQ(sim.Locks, 0);
    // Close drops the length back to 0 as well as releasing the lock.
    EXPECT_EQ(d.GetLength(), 0);

    // The upper-case name opens track 3, spanning sectors 5000 to 19999 less one.
    ASSERT_TRUE(d.Open("/dev/sr0/TRACK03.CDA"));
    EXPECT_EQ(d.GetLength(), (20000 - 5000 - 1) * 2352);
}

TEST_P(CdDecoder, NamesThatAreNoTrack)
{
    struct Case {
        const char *name;
        bool ok;
    };
    const Case cases[] = {
        {"/dev/sr0/Track1a.cda", true}, // not a number: track 1
        {"/dev/sr1/Track01.cda", false}, // no such drive
        {"/dev/sr0/Track04.cda", false}, // past the last track
        {"/dev/sr0/Track00.cda", false},
        {"/dev/sr0/Track01.wav", false},
    };
    for (const Case &c : cases) {
        TDecoderCDA d;
        EXPECT_EQ(d.Open(c.name), c.ok) << c.name;
    }
    EXPECT_EQ(sim.Locks, 0);
    EXPECT_EQ(sim.OpenHandles, GetParam() == CdAccessScsi ? 1 : 0); // the SCSI path keeps its drive open
}

TEST_P(CdDecoder, NoTableOfContentsNoOpen)
{
    // Without a table of contents, Open fails before taking the lock, and GetData on the unopened
    // decoder returns 0.
    sim.TocWorks = false;
    TDecoderCDA d;
    EXPECT_FALSE(d.Open("/dev/sr0/Track01.cda"));
    EXPECT_EQ(d.GetLength(), 0);
    std::vector<uint8_t> buf(2352, 0xEE);
    EXPECT_EQ(d.GetData(0, buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(sim.Locks, 0);
}

TEST_P(CdDecoder, RequestsAreSplitIntoRunsOf18Sectors)
{
    TDecoderCDA d;
    ASSERT_TRUE(d.Open("/dev/sr0/Track03.cda"));
    sim.AudioReads.clear();
    // 529200 bytes are 225 sectors starting 10 sectors into track 3, at sector 5010. Since 225 =
    // 12 × 18 + 9, the drive sees twelve runs of 18 sectors and one of 9.
    std::vector<uint8_t> buf(529200, 0xEE); // the preview's chunk: 225 sectors
    ASSERT_EQ(d.GetData(2352 * 10, buf.data(), int32_t(buf.size())), 529200);
    ASSERT_EQ(sim.AudioReads.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(sim.AudioReads[i].first, 5010 + 18 * i);
        EXPECT_EQ(sim.AudioReads[i].second, i < 12 ? 18u : 9u);
    }
    EXPECT_TRUE(SectorsMatch(buf, 0, buf.size(), 5010));

    sim.AudioReads.clear();
    // 1058400 bytes are 450 sectors, exactly 25 runs of 18.
    std::vector<uint8_t> block(1058400); // a deck block: 25 runs of 18
    ASSERT_EQ(d.GetData(0, block.data(), int32_t(block.size())), 1058400);
    EXPECT_EQ(sim.AudioReads.size(), 25u);
    EXPECT_TRUE(SectorsMatch(block, 0, block.size(), 5000));
}

TEST_P(CdDecoder, AFailedRunLeavesSilence)
{
    // Sector 5020 lies in the second run (5018 to 5035). That whole run comes back as zeros while
    // the runs on either side are intact, and the byte count still covers all 54 sectors.
    sim.BadSectors = {5000 + 20};
    TDecoderCDA d;
    ASSERT_TRUE(d.Open("/dev/sr0/Track03.cda"));
    std::vector<uint8_t> buf(54 * 2352, 0xEE);
    ASSERT_EQ(d.GetData(0, buf.data(), int32_t(buf.size())), int32_t(buf.size()));
    const size_t run = 18 * 2352;
    EXPECT_TRUE(SectorsMatch(buf, 0, run, 5000));
    EXPECT_EQ(std::count(buf.begin() + run, buf.begin() + 2 * run, 0), long(run));
    EXPECT_TRUE(SectorsMatch(buf, 2 * run, 3 * run, 5000));
}

TEST_P(CdDecoder, ReadsStopAtTheTrackEnd)
{
    TDecoderCDA d;
    ASSERT_TRUE(d.Open("/dev/sr0/Track01.cda"));
    std::vector<uint8_t> buf(10 * 2352, 0xEE);
    // Sectors 995..999 belong to track 1, the rest would be track 2.
    ASSERT_EQ(d.GetData(995 * 2352, buf.data(), int32_t(buf.size())), int32_t(buf.size()));
    EXPECT_TRUE(SectorsMatch(buf, 0, 5 * 2352, 995));
    EXPECT_EQ(std::count(buf.begin() + 5 * 2352, buf.end(), 0), long(5 * 2352));
    // A negative position returns 0 bytes.
    EXPECT_EQ(d.GetData(-2352, buf.data(), 2352), 0);
}

TEST_P(CdDecoder, PositionsInsideASectorGiveTheirOwnBytes)
{
    TDecoderCDA d;
    ASSERT_TRUE(d.Open("/dev/sr0/Track02.cda"));
    std::vector<uint8_t> whole(40 * 2352);
    ASSERT_EQ(d.GetData(0, whole.data(), int32_t(whole.size())), int32_t(whole.size()));
    // The positions start inside a sector and the counts end inside one. Each read must equal the
    // same bytes cut from the 40-sector whole read.
    const std::pair<int32_t, int32_t> cases[] = {{100, 50}, {2352 - 4, 8}, {1000, 30 * 2352}, {2352 * 2, 2352 * 19 + 7}, {5, 2352 * 36}};
    for (auto [pos, count] : cases) {
        std::vector<uint8_t> part(size_t(count), 0xEE);
        ASSERT_EQ(d.GetData(pos, part.data(), count), count);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + pos)) << pos << " + " << count;
    }
}

// The names make failures read as Ioctl or Scsi instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(BothMethods, CdDecoder, ::testing::Values(int(CdAccessIoctl), int(CdAccessScsi)),
                         [](const auto &info) { return info.param == CdAccessIoctl ? "Ioctl" : "Scsi"; });

TEST(CdAccess, MethodChosenByProbingTheDrives)
{
    struct Case {
        const char *name;
        std::vector<std::string> drives;
        bool ioctl, scsi;
        int method;
    };
    // The ioctl path is preferred when both paths work. With no drives listed, no method is chosen
    // whatever the paths would do.
    const Case cases[] = {
        {"CD-ROM requests answered", {"/dev/sr0"}, true, true, CdAccessIoctl},
        {"only command blocks", {"/dev/sr0"}, false, true, CdAccessScsi},
        {"neither", {"/dev/sr0"}, false, false, CdAccessNone},
        {"no drives", {}, true, true, CdAccessNone},
    };
    for (const Case &c : cases) {
        TSimulatedCd sim;
        TScopedCdSystem installed(sim);
        sim.DriveNames = c.drives;
        sim.IoctlWorks = c.ioctl;
        sim.ScsiWorks = c.scsi;
        InitCdAudio();
        EXPECT_EQ(CDAccessMethod(), c.method) << c.name;
        TDecoderCDA d;
        EXPECT_EQ(d.Open("/dev/sr0/Track01.cda"), c.method != CdAccessNone) << c.name;
        d.Close();
        DoneCdAudio();
        EXPECT_EQ(sim.OpenHandles, 0) << c.name;
    }
}

TEST(CdAccess, MachineWithoutDrivesOffersNoCdTracks)
{
    // This test uses the real system, not the simulation, so it runs only on a machine that lists
    // no drives.
    if (!CdSystem().ListDrives().empty())
        GTEST_SKIP() << "this machine has a CD drive";
    InitCdAudio();
    EXPECT_EQ(CDAccessMethod(), CdAccessNone);
    TDecoderCDA d;
    EXPECT_FALSE(d.Open("/dev/sr0/Track01.cda"));
    DoneCdAudio();
}

} // namespace
