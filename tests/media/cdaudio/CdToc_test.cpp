/*
 * Tests the table-of-contents arithmetic. It converts minute/second/frame addresses to sector
 * numbers, takes a track's first and last sector from a raw table along with the checks that
 * reject malformed tables, parses a SCSI table answer that is bounded by the bytes received, and
 * maps ADR/control bytes to flag words.
 */
#include "media/cdaudio/QORcda_ioctl.h"
#include "media/cdaudio/scsi.h"

#include <gtest/gtest.h>

namespace {

TEST(CdToc, MsfToLba)
{
    struct Case {
        uint8_t m, s, f;
        int32_t lba;
    };
    // The sector is (m*60 + s)*75 + f - 150. So 0:02:00 is sector 0, 1:00:00 is 4500 - 150 = 4350,
    // and 0:00:00 is -150.
    const Case cases[] = {{0, 2, 0, 0}, {0, 2, 74, 74}, {0, 3, 0, 75}, {1, 0, 0, 4350}, {79, 59, 74, 359849}, {0, 0, 0, -150}};
    for (const Case &c : cases) {
        const uint8_t address[4] = {0, c.m, c.s, c.f};
        EXPECT_EQ(MsfToLba(address), c.lba) << int(c.m) << ":" << int(c.s) << ":" << int(c.f);
    }
}

// A table with descriptors at the given sectors (the last is the lead-out).
TCdromToc Toc(int first, int last, std::vector<int32_t> starts, int lengthDescriptors = -1)
{
    TCdromToc t{};
    const int n = lengthDescriptors >= 0 ? lengthDescriptors : int(starts.size());
    // The big-endian length field counts 2 bytes for the first and last track numbers plus 8 bytes
    // per descriptor. Passing lengthDescriptors lets a test claim fewer descriptors than it fills.
    t[0] = uint8_t((2 + 8 * n) >> 8);
    t[1] = uint8_t(2 + 8 * n);
    t[2] = uint8_t(first);
    t[3] = uint8_t(last);
    for (size_t i = 0; i < starts.size(); ++i) {
        // Each start is written as an MSF address in bytes 5 to 7 of its descriptor, the inverse
        // of MsfToLba. For example, sector 1000 becomes 1150, which is 0:15:25.
        const int32_t msf = starts[i] + 150;
        t[4 + 8 * i + 5] = uint8_t(msf / 4500);
        t[4 + 8 * i + 6] = uint8_t(msf / 75 % 60);
        t[4 + 8 * i + 7] = uint8_t(msf % 75);
    }
    return t;
}

TEST(CdToc, TrackSectorsAndTheirChecks)
{
    struct Case {
        const char *name;
        TCdromToc toc;
        int track;
        bool ok;
        int32_t first, last;
    };
    // A track's last sector is the one before the next descriptor's start, so track 1 of {0, 1000,
    // ...} spans 0 to 999. The failing cases cover track numbers outside first..last, an inverted
    // range, a length too short to include the lead-out, a track count beyond what the table can
    // hold, descriptors that go backwards, and an all-zero table.
    const Case cases[] = {
        {"first track", Toc(1, 3, {0, 1000, 5000, 20000}), 1, true, 0, 999},
        {"last track ends before the lead-out", Toc(1, 3, {0, 1000, 5000, 20000}), 3, true, 5000, 19999},
        {"disc starting at track 5", Toc(5, 6, {0, 300, 900}), 6, true, 300, 899},
        {"track before the first", Toc(5, 6, {0, 300, 900}), 4, false, 0, 0},
        {"track after the last", Toc(1, 3, {0, 1000, 5000, 20000}), 4, false, 0, 0},
        {"last below first", Toc(3, 1, {0, 1000, 5000, 20000}), 2, false, 0, 0},
        {"length holds no lead-out", Toc(1, 3, {0, 1000, 5000, 20000}, 3), 3, false, 0, 0},
        {"last track number past 100 descriptors", Toc(1, 120, {0, 1000}), 110, false, 0, 0},
        {"descriptor going backwards", Toc(1, 2, {5000, 1000, 9000}), 1, false, 0, 0},
        {"empty table", TCdromToc{}, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t first = 0, last = 0;
        EXPECT_EQ(TocTrackSectors(c.toc, c.track, first, last), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.name;
            EXPECT_EQ(last, c.last) << c.name;
        }
    }
}

TEST(CdToc, ScsiAnswerIsBoundedByItsSize)
{
    // A length of 26 is 2 + 8 × 3 descriptors. Each descriptor has its ADR/control byte at offset
    // 1, its track number at offset 2 (0xAA for the lead-out) and a big-endian start sector in
    // bytes 4 to 7.
    uint8_t answer[4 + 8 * 3] = {0, 26, 1, 2};
    const uint32_t starts[3] = {0, 1234, 70000};
    for (int i = 0; i < 3; ++i) {
        uint8_t *d = answer + 4 + 8 * i;
        d[1] = i == 1 ? 0x14 : 0x10; // track 2: data
        d[2] = uint8_t(i < 2 ? i + 1 : 0xAA);
        for (int k = 0; k < 4; ++k)
            d[4 + k] = uint8_t(starts[i] >> (24 - 8 * k));
    }
    TTrackList l;
    ParseTocAnswer(answer, sizeof answer, l);
    EXPECT_EQ(l.FirstTrack, 1);
    EXPECT_EQ(l.LastTrack, 2);
    ASSERT_EQ(l.Count, 3);
    EXPECT_EQ(l.Entries[1].Sector, 1234u);
    EXPECT_EQ(l.Entries[2].Sector, 70000u);
    EXPECT_EQ(l.Entries[0].Flags, 2 + 128);
    EXPECT_EQ(l.Entries[1].Flags, 2 + 64);

    answer[1] = 0xFF; // claims far more descriptors than were sent
    // Only the 28 bytes actually passed are parsed, so the inflated length still yields three
    // entries.
    ParseTocAnswer(answer, sizeof answer, l);
    EXPECT_EQ(l.Count, 3);
}

TEST(CdToc, TrackFlags)
{
    const std::pair<uint8_t, uint16_t> cases[] = {
        {0x10, 2 + 128}, {0x00, 1 + 128}, {0x30, 8 + 128}, {0x50, 0 + 128}, {0x11, 2 + 16 + 128},
        {0x12, 2 + 128 + 32}, {0x14, 2 + 64}, {0x16, 2 + 64 + 32}, {0x18, 2 + 384}, {0x1C, 2}, {0x1E, 2 + 32},
    };
    for (auto [adrControl, flags] : cases)
        EXPECT_EQ(TrackFlags(adrControl), flags) << std::hex << int(adrControl);
}

} // namespace
