/*
 * Checks that the decoder front end offers CD tracks only once InitCdAudio finds a way to reach a
 * drive. With both simulated paths off, ".CDA" is unsupported and Open fails with LastError -1.
 * With the ioctl path on, track 2 opens with (5000 - 1000 - 1) sectors of 2352 bytes, a read at
 * sector 3 matches the simulated bytes of sectors 1003 onwards, and the door lock is held from
 * Open until Close.
 */
#include "media/QORInputPlugins.h"
#include "media/decoders/QORcda.h"

#include "tests/media/cdaudio/SimulatedCd.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(CdProvider, CdTracksOpenOnlyWhenADriveCanBeReached)
{
    TSimulatedCd sim;
    TScopedCdSystem installed(sim);
    sim.IoctlWorks = false;
    sim.ScsiWorks = false;
    InitCdAudio();
    EXPECT_FALSE(TDataProvider::IsSupportedFile(".CDA"));
    {
        TDataProvider p;
        EXPECT_FALSE(p.Open("/dev/sr0/Track02.cda"));
        EXPECT_EQ(p.LastError, -1);
    }

    sim.IoctlWorks = true;
    InitCdAudio();
    EXPECT_TRUE(TDataProvider::IsSupportedFile(".CDA"));
    TDataProvider p;
    ASSERT_TRUE(p.Open("/dev/sr0/Track02.cda"));
    EXPECT_EQ(p.Length, (5000 - 1000 - 1) * 2352);
    std::vector<uint8_t> buf(20 * 2352);
    ASSERT_EQ(p.ReadData(2352 * 3, buf.data(), int32_t(buf.size())), int32_t(buf.size()));
    for (size_t i = 0; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], SimSectorByte(1003 + uint32_t(i / 2352), i % 2352)) << "byte " << i;
    EXPECT_EQ(sim.Locks, 1);
    p.Close();
    EXPECT_EQ(sim.Locks, 0);
    DoneCdAudio();
}

} // namespace
