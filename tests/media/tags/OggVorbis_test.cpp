/*
 * Tests reading and saving of Ogg Vorbis comments through TOggVorbis, on files made by MakeOgg
 * with oggenc. The cases cover stream information and fields, fallback fields and an ID3v2 tag in
 * front, a save that rebuilds only the second page, refusals that leave the file as it was, and
 * counts and lengths bounded by the packet. Three local helpers give views that do not depend on
 * the code under test: Pages splits a file by page headers, PageCrcVerifies checks each checksum
 * bit by bit, and Decode uses libvorbisfile to prove the audio is unchanged. Each test works on
 * song.ogg in its own TempDir and is skipped when oggenc is missing.
 */
#include "media/tags/OggVorbis.h"

#include "tests/media/tags/FileSizeLimit.h"
#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

using namespace tagfix;
using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// offset is where the page starts in the file; bytes is the whole page, header and segment table
// included.
struct Page {
    size_t offset;
    Bytes bytes;
};

// The pages of an Ogg stream, split by their own headers (from `start`).
std::vector<Page> Pages(const Bytes &file, size_t start = 0)
{
    // A page is a 27-byte header, a segment table of file[at + 26] lacing values, then their sum
    // in bytes; for example 2 segments of 255 and 10 give 27 + 2 + 265 = 294 bytes. The loop stops
    // at the first spot that is not "OggS" or at a page cut short, so trailing bytes are not
    // returned.
    std::vector<Page> pages;
    size_t at = start;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const size_t segs = file[at + 26];
        size_t len = 27 + segs;
        // Reads only the lacing values that lie inside the file; a table cut short still yields a
        // length past the end and is dropped by the next check.
        for (size_t i = 0; i < segs && at + 27 + i < file.size(); ++i)
            len += file[at + 27 + i];
        if (at + len > file.size())
            break;
        pages.push_back({at, Bytes(file.begin() + long(at), file.begin() + long(at + len))});
        at += len;
    }
    return pages;
}

// Bit by bit, independent of the table-driven one under test.
bool PageCrcVerifies(Bytes page)
{
    // The stored checksum is little-endian in bytes 22–25 and was computed with that field zero,
    // so it is read first and then cleared on this local copy.
    const uint32_t stored = uint32_t(page[22]) | uint32_t(page[23]) << 8 | uint32_t(page[24]) << 16 | uint32_t(page[25]) << 24;
    std::memset(page.data() + 22, 0, 4);
    // The Ogg CRC-32 uses polynomial 0x04C11DB7 MSB-first, with start value 0 and no final xor.
    uint32_t crc = 0;
    for (uint8_t b : page) {
        crc ^= uint32_t(b) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc == stored;
}

// Returns interleaved signed 16-bit little-endian samples (ov_read arguments 0, 2, 1), or an empty
// vector if the file does not open.
std::vector<int16_t> Decode(const fs::path &p)
{
    OggVorbis_File vf;
    std::vector<int16_t> out;
    if (ov_fopen(p.c_str(), &vf) != 0)
        return out;
    char buf[8192];
    int section = 0;
    for (;;) {
        const long n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
        if (n <= 0)
            break;
        const size_t old = out.size();
        // ov_read returns a byte count, so n / 2 samples are appended.
        out.resize(old + size_t(n) / 2);
        std::memcpy(out.data() + old, buf, size_t(n));
    }
    ov_clear(&vf);
    return out;
}

class OggTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("oggenc"))
            GTEST_SKIP() << "oggenc missing";
    }
    TempDir dir;
    fs::path song = dir / "song.ogg";
};

// The title loses its outer spaces, the lower-case "artist" name is matched, and DESCRIPTION is
// ignored while COMMENT is present; 44100 samples at 44100 Hz give a duration of exactly 1.0.
TEST_F(OggTags, ReadsStreamInformationAndFields)
{
    ASSERT_TRUE(MakeOgg(song, {"TITLE=  Titel \xC3\xA9 ", "artist=Artist", "ALBUM=Album", "TRACKNUMBER=3/12", "DATE=2005",
                               "GENRE=Trance", "COMMENT=note", "DESCRIPTION=not used"}));
    TOggVorbis t;
    ASSERT_TRUE(t.ReadFromFile(song.string()));
    EXPECT_EQ(t.Channels, 2);
    EXPECT_EQ(t.ChannelMode(), "Stereo");
    EXPECT_EQ(t.SampleRate, 44100);
    EXPECT_EQ(t.Samples, 44100);
    EXPECT_DOUBLE_EQ(t.Duration(), 1.0);
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(t.Title, "Titel \xC3\xA9");
    EXPECT_EQ(t.Artist, "Artist");
    EXPECT_EQ(t.Album, "Album");
    EXPECT_EQ(t.Track, 3);
    EXPECT_EQ(t.Date, "2005");
    EXPECT_EQ(t.Genre, "Trance");
    EXPECT_EQ(t.Comment, "note");
    EXPECT_NE(t.Vendor.find("Xiph"), std::string::npos) << t.Vendor;
    EXPECT_EQ(t.ID3v2Size, 0);
}

TEST_F(OggTags, SecondSourcesAndAnId3v2TagInFront)
{
    // There is no ARTIST or COMMENT, so the reader must show PERFORMER and DESCRIPTION in their
    // place.
    ASSERT_TRUE(MakeOgg(song, {"PERFORMER=Performer", "DESCRIPTION=Description", "TITLE=bad XY rest"}));
    Bytes ogg = readFile(song);
    const Bytes marker = Latin1("XY rest");
    const auto at = std::search(ogg.begin(), ogg.end(), marker.begin(), marker.end());
    ASSERT_NE(at, ogg.end());
    at[0] = 0xC3; // a lead byte followed by no continuation byte
    at[1] = 0x28;
    const Bytes tag = Tag(3, Frame(3, "TIT2", Text("id3")), 30);
    writeFile(song, tag + ogg);
    TOggVorbis t;
    ASSERT_TRUE(t.ReadFromFile(song.string()));
    // ID3v2Size covers the whole tag put in front, and the pages are found after it.
    EXPECT_EQ(t.ID3v2Size, int32_t(tag.size()));
    EXPECT_EQ(t.Artist, "Performer");
    EXPECT_EQ(t.Comment, "Description");
    EXPECT_EQ(t.Title, "bad "); // UTF-8 decoding stops at the first bad sequence
    EXPECT_TRUE(t.IsValid());

    // Nothing edited: the file stays byte for byte, the second sources and the title
    // that is no UTF-8 included; only the checksum of the page changed above is mended.
    Bytes before = readFile(song);
    ASSERT_TRUE(t.SaveTag(song.string()));
    Bytes same = readFile(song);
    // The bytes were edited without mending the page checksum, so the save may write a corrected
    // one; the four checksum bytes at offset 22 of the second page are zeroed in both copies
    // before they are compared.
    const size_t crcAt = Pages(before, tag.size()).at(1).offset + 22;
    ASSERT_EQ(same.size(), before.size());
    std::fill_n(before.begin() + long(crcAt), 4, 0);
    std::fill_n(same.begin() + long(crcAt), 4, 0);
    EXPECT_EQ(same, before);

    // An edited artist is written as "ARTIST"; the performer is a field of its own and stays.
    t.Artist = "Artist";
    ASSERT_TRUE(t.SaveTag(song.string()));
    const Bytes after = readFile(song);
    // The ID3v2 tag in front is written back unchanged.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + long(tag.size())), tag);
    const std::string text(after.begin(), after.end());
    EXPECT_NE(text.find("ARTIST=Artist"), std::string::npos);
    EXPECT_NE(text.find("PERFORMER=Performer"), std::string::npos);
    EXPECT_NE(text.find("DESCRIPTION=Description"), std::string::npos);
    TOggVorbis r;
    ASSERT_TRUE(r.ReadFromFile(song.string()));
    EXPECT_EQ(r.Artist, "Artist");
    EXPECT_EQ(r.Comment, "Description");
}

TEST_F(OggTags, SaveRebuildsOnlyTheSecondPage)
{
    ASSERT_TRUE(MakeOgg(song, {"TITLE=old", "REPLAYGAIN_TRACK_GAIN=-6.5 dB", "ALBUMARTIST=Someone"}, 3.0));
    const Bytes before = readFile(song);
    const std::vector<int16_t> samplesBefore = Decode(song);
    ASSERT_FALSE(samplesBefore.empty());

    TOggVorbis t;
    ASSERT_TRUE(t.ReadFromFile(song.string()));
    t.Title = "New title \xE2\x99\xAB";
    t.Artist = "New artist";
    t.Album = "New album";
    t.Track = 11;
    t.Date = "2020";
    t.Genre = "House";
    t.Comment = std::string(600, 'c'); // the packet grows by more than one lacing value
    ASSERT_TRUE(t.SaveTag(song.string()));

    const Bytes after = readFile(song);
    const std::vector<Page> a = Pages(before), b = Pages(after);
    ASSERT_EQ(a.size(), b.size());
    // The pages must cover the file exactly, before and after the save, so no bytes are lost or
    // added past the last page.
    ASSERT_EQ(a.back().offset + a.back().bytes.size(), before.size());
    ASSERT_EQ(b.back().offset + b.back().bytes.size(), after.size());
    for (size_t i = 0; i < b.size(); ++i) {
        // Every page has a valid checksum, the rebuilt second page included.
        EXPECT_TRUE(PageCrcVerifies(b[i].bytes)) << "page " << i;
        if (i != 1) {
            EXPECT_EQ(a[i].bytes, b[i].bytes) << "page " << i << " changed";
        }
    }
    // The decoded samples are identical, so the audio packets survived the save.
    EXPECT_EQ(Decode(song), samplesBefore);

    TOggVorbis r;
    ASSERT_TRUE(r.ReadFromFile(song.string()));
    EXPECT_EQ(r.Title, t.Title);
    EXPECT_EQ(r.Artist, t.Artist);
    EXPECT_EQ(r.Album, t.Album);
    EXPECT_EQ(r.Track, 11);
    EXPECT_EQ(r.Date, t.Date);
    EXPECT_EQ(r.Genre, t.Genre);
    EXPECT_EQ(r.Comment, std::string(250 - 8, 'c')); // shown from the item's first 250 bytes
    const std::string text(after.begin(), after.end());
    EXPECT_NE(text.find("REPLAYGAIN_TRACK_GAIN=-6.5 dB"), std::string::npos);
    EXPECT_NE(text.find("ALBUMARTIST=Someone"), std::string::npos);
    // The old title item is replaced, not kept next to the new one.
    EXPECT_EQ(text.find("TITLE=old"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat(song.c_str(), &st), 0);
    // No "~" temporary copy is left behind after a successful save.
    EXPECT_FALSE(fs::exists(song.string() + "~"));
}

TEST_F(OggTags, RefusalsLeaveTheFileUntouched)
{
    struct Case {
        const char *name;
        std::vector<std::string> comments;
        std::string newTitle;
        mode_t mode;
        bool blockTemp = false; // the temporary copy cannot be written
    };
    const Case cases[] = {
        // more than 255 lacing values' worth of comments: the packet runs onto page 3
        {"packet does not end on page 2", {"BIG=" + std::string(70000, 'b')}, "t", 0644},
        // the page is nearly full already; a long title would need more lacing values
        {"more than 255 lacing values", {"BIG=" + std::string(60000, 'b')}, std::string(12000, 't'), 0644},
        {"read-only file", {"TITLE=x"}, "t", 0444},
        {"temporary copy cannot be made", {"TITLE=x"}, "t", 0644, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(song);
        ASSERT_TRUE(MakeOgg(song, c.comments));
        // The mode is set before the save and must come out unchanged, so 0444 also checks that a
        // failed save does not alter permissions.
        ASSERT_EQ(chmod(song.c_str(), c.mode), 0);
        std::optional<ScopedFileSizeLimit> limit;
        // The file size limit is active only around the save and is reset before the file is read
        // back.
        if (c.blockTemp)
            limit.emplace(1024);
        const Bytes before = readFile(song);
        TOggVorbis t;
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        t.Title = c.newTitle;
        EXPECT_FALSE(t.SaveTag(song.string()));
        limit.reset();
        EXPECT_EQ(readFile(song), before);
        struct stat st {};
        ASSERT_EQ(stat(song.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        chmod(song.c_str(), 0644);
        // A failed save may leave the "~" copy behind, so it is removed before the next case.
        if (c.blockTemp)
            fs::remove(song.string() + "~");
    }
}

TEST_F(OggTags, CountsAndLengthsAreBoundedByThePacket)
{
    ASSERT_TRUE(MakeOgg(song, {"TITLE=first", "ARTIST=second"}));
    const Bytes good = readFile(song);
    const std::vector<Page> pages = Pages(good);
    ASSERT_GE(pages.size(), 3u);
    // The comment packet starts after the 27-byte header and the segment table of the second page.
    const size_t packet = pages[1].offset + 27 + pages[1].bytes[26]; // comment packet start
    // The packet type byte and "vorbis" take 7 bytes, then the vendor length follows; only its low
    // two bytes are read here.
    const uint32_t vendorLen = uint32_t(good[packet + 7]) | uint32_t(good[packet + 8]) << 8;
    // 7 bytes of packet type and "vorbis", 4 of vendor length, then the vendor string come before
    // the item count.
    const size_t countAt = packet + 11 + vendorLen;
    const size_t firstItemAt = countAt + 4;
    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
        std::string title, artist;
    };
    // With a huge count the two real items are still read, and reading stops at the end of the
    // packet; an item or vendor length past the packet leaves every field empty.
    const Case cases[] = {
        {"huge count", countAt, 0x7FFFFFFF, "first", "second"},
        {"item longer than the packet", firstItemAt, 0xFFFFFFF0, "", ""},
        {"vendor longer than the packet", packet + 7, 0x00FFFFFF, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        // Writes the value little-endian, as the packet stores it.
        for (int i = 0; i < 4; ++i)
            bad[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
        TOggVorbis t;
        // The read still succeeds; the bad length only limits which fields are filled.
        ASSERT_TRUE(t.ReadFromBuffer(bad.data(), bad.size()));
        EXPECT_EQ(t.Title, c.title);
        EXPECT_EQ(t.Artist, c.artist);
        // A packet that was not read to its end is never rewritten.
        writeFile(song, bad);
        EXPECT_FALSE(t.SaveTag(song.string()));
        EXPECT_EQ(readFile(song), bad);
    }
}

TEST(OggTagsErrors, NotOggOrNoIdentification)
{
    TempDir dir;
    writeFile(dir / "a.ogg", Latin1("OggS this is no page"));
    writeFile(dir / "b.ogg", Bytes(100, 0));
    TOggVorbis t;
    // Files that start with "OggS" but hold no valid page, files of zeros and missing files are
    // all refused; afterwards IsValid is false and ChannelMode reports "Unknown".
    EXPECT_FALSE(t.ReadFromFile((dir / "a.ogg").string()));
    EXPECT_FALSE(t.ReadFromFile((dir / "b.ogg").string()));
    EXPECT_FALSE(t.ReadFromFile((dir / "missing.ogg").string()));
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.ChannelMode(), "Unknown");
}

} // namespace
