/*
 * Tests TID3v2 reading and writing. The read tests feed whole files from memory through ReadBytes
 * across the 2.2, 2.3 and 2.4 layouts, covering fallback frames, text encodings, unsynchronisation
 * and frame sizes that point outside the tag. The write tests, through the ID3v2Write fixture,
 * save a new 4096-byte 2.3 tag, reuse an old tag in place when it has room, and rewrite the file
 * otherwise. They also check that other frames are carried over, the file mode is kept, and any
 * failure leaves the file byte-identical. Tags are built with the TagFixtures helpers, and
 * ScopedFileSizeLimit forces a failed copy.
 */
#include "media/tags/ID3v2.h"

#include "tests/media/tags/FileSizeLimit.h"
#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace tagfix;
using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// The buffer length and the file size are passed as the same value, as if the whole file were in
// memory. EXPECT rather than ASSERT lets a case go on to report its fields.
TID3v2 ReadBytes(const Bytes &file)
{
    TID3v2 t;
    EXPECT_TRUE(t.ReadFromBuffer(file.data(), file.size(), int64_t(file.size())));
    return t;
}

// The unsynchronisation scheme: a zero after every FF that a zero or 111xxxxx follows.
Bytes Unsynchronised(const Bytes &b)
{
    Bytes out;
    for (size_t i = 0; i < b.size(); ++i) {
        // For example FF E0 becomes FF 00 E0. An FF that ends the data also gets a zero after it,
        // and FF 41 stays as it is.
        out.push_back(b[i]);
        if (b[i] == 0xFF && (i + 1 == b.size() || b[i + 1] == 0 || b[i + 1] >= 0xE0))
            out.push_back(0);
    }
    return out;
}

// A whole 2.3 tag whose bytes after the header are unsynchronised.
Bytes UnsyncTag(const Bytes &frames)
{
    // Header flag 80 says the whole tag after the header is unsynchronised.
    return Tag(3, Unsynchronised(frames), 0, 0x80);
}

struct ReadCase {
    const char *name;
    Bytes file;
    std::string title, artist, album, year, genre, comment;
    uint16_t track = 0;
};

TEST(ID3v2Read, VersionsSizesAndFallbacks)
{
    const Bytes big(300, 'x'); // past 127 bytes, a synchsafe size differs from a plain one
    const std::string bigText(299, 'x');
    // "(17)Rock" and "(13)Pop" give the name after the bracketed number, while "Rock (live)" stays
    // whole. "07/12" gives track 7 and "x3" gives 0. The unsynchronised bytes FF E0 are Latin-1
    // and read back as ÿà. Compressed frames and encoding byte 4 are skipped. An invalid UTF-8
    // ending becomes U+FFFD, and 2.4 TDRC gives just its year.
    const ReadCase cases[] = {
        {"2.2 three-letter ids",
         Tag(2, Frame(2, "TT2", Text("Title22")) + Frame(2, "TP1", Text("Artist22")) + Frame(2, "TAL", Text("Album22")) +
                    Frame(2, "TYE", Text("1998")) + Frame(2, "TRK", Text("4")) + Frame(2, "TCO", Text("(17)Rock")) +
                    Frame(2, "COM", Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("note22"))) + SongAudio(),
         "Title22", "Artist22", "Album22", "1998", "Rock", "note22", 4},
        {"2.3 plain sizes", Tag(3, Frame(3, "TIT2", Text("T3")) + Frame(3, "TXXX", big) + Frame(3, "TPE1", Text("A3")), 50) + SongAudio(),
         "T3", "A3", "", "", "", "", 0},
        {"2.4 synchsafe frame sizes and footer",
         Tag(4, Frame(4, "TIT2", Text(bigText)) + Frame(4, "TPE1", Text("A4")) + Frame(4, "TDRC", Text("2004-05-01")), 0, 0x10) +
             SongAudio(),
         bigText, "A4", "", "2004", "", "", 0},
        {"fallbacks TIT1 TOPE TOAL TDRC",
         Tag(3, Frame(3, "TIT1", Text("Group")) + Frame(3, "TOPE", Text("Orig artist")) + Frame(3, "TOAL", Text("Orig album")) +
                    Frame(3, "TDRC", Text("2010-01-01")), 20) + SongAudio(),
         "Group", "Orig artist", "Orig album", "2010", "", "", 0},
        {"first sources win over fallbacks",
         Tag(3, Frame(3, "TIT1", Text("Group")) + Frame(3, "TIT2", Text("Main")) + Frame(3, "TYER", Text("1990")) +
                    Frame(3, "TDRC", Text("2010"))) + SongAudio(),
         "Main", "", "", "1990", "", "", 0},
        {"track 07/12 and genre (13)Pop",
         Tag(3, Frame(3, "TRCK", Text("07/12")) + Frame(3, "TCON", Text("(13)Pop"))) + SongAudio(), "", "", "", "", "Pop", "", 7},
        {"a genre name with brackets inside stays whole",
         Tag(3, Frame(3, "TCON", Text("Rock (live)")) + Frame(3, "TRCK", Text("x3"))) + SongAudio(), "", "", "", "", "Rock (live)", "", 0},
        {"UTF-16 with both marks, Latin-1 made UTF-8",
         Tag(3, Frame(3, "TIT2", Utf16Text(u"Gr\u00fc\u00df \u266B")) + Frame(3, "TPE1", Utf16Text(u"BE \u00e9", true)) +
                    Frame(3, "TALB", Text("Caf\xE9")) +
                    Frame(3, "COMM", Bytes{1} + Latin1("eng") + Bytes{0xFF, 0xFE, 'd', 0, 0, 0} + Utf16Bytes(u"hi \U0001F600"))) +
             SongAudio(),
         "Gr\u00fc\u00df \u266B", "BE \u00e9", "Caf\u00e9", "", "", "hi \U0001F600", 0},
        {"2.3 whole-tag unsynchronisation", UnsyncTag(Frame(3, "TIT2", Text("\xFF\xE0x")) + Frame(3, "TPE1", Text("after"))) + SongAudio(),
         "\u00ff\u00e0x", "after", "", "", "", "", 0},
        {"2.4 frame unsynchronised with a data length indicator",
         Tag(4, Frame(4, "TIT2", Bytes{0, 0, 0, 4} + Unsynchronised(Text("\xFF\xE0x")), 0, 0x03) + Frame(4, "TPE1", Text("next"))) + SongAudio(),
         "\u00ff\u00e0x", "next", "", "", "", "", 0},
        {"compressed frames and unknown encodings are passed over",
         Tag(3, Frame(3, "TIT2", Text("zz"), 0, 0x80) + Frame(3, "TPE1", Bytes{4} + Latin1("what"))) + SongAudio(), "", "", "", "", "", "", 0},
        {"2.4 UTF-8 and UTF-16 big-endian text",
         Tag(4, Frame(4, "TIT2", Bytes{3} + Latin1("Caf\xC3\xA9 \xE2\x99\xAB")) + Frame(4, "TPE1", Bytes{2, 0, 'B', 0, 0xE9}) +
                    Frame(4, "TALB", Bytes{3} + Latin1("bad \xC3")) +
                    Frame(4, "COMM", Bytes{3} + Latin1("eng") + Latin1("desc") + Bytes{0} + Latin1("\xE2\x82\xAC" "5"))) + SongAudio(),
         "Caf\u00e9 \u266B", "B\u00e9", "bad \uFFFD", "", "", "\u20AC5", 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TID3v2 t = ReadBytes(c.file);
        EXPECT_TRUE(t.Exists);
        EXPECT_EQ(t.Title, c.title);
        EXPECT_EQ(t.Artist, c.artist);
        EXPECT_EQ(t.Album, c.album);
        EXPECT_EQ(t.Year, c.year);
        EXPECT_EQ(t.Genre, c.genre);
        EXPECT_EQ(t.Comment, c.comment);
        EXPECT_EQ(t.Track, c.track);
    }
}

TEST(ID3v2Read, HeaderSizeVersionAndTrackText)
{
    // Flag 10 adds a 10-byte footer, which Size must include along with the 100 bytes of padding.
    const Bytes tag4 = Tag(4, Frame(4, "TRCK", Text("07/12")), 100, 0x10);
    TID3v2 t = ReadBytes(tag4 + SongAudio());
    EXPECT_EQ(t.Version, 4);
    EXPECT_EQ(t.Size, int32_t(tag4.size())); // header, frames, padding and footer
    EXPECT_EQ(t.TrackText, "07/12");
    EXPECT_EQ(t.Track, 7);

    // A size past the end of the file: tag found, size 0, nothing read.
    Bytes cut = Tag(3, Frame(3, "TIT2", Text("lost")), 500);
    // The header still claims the whole tag, so the tag is found but cut short. Size is then 0 and
    // no frame is read.
    cut.resize(200);
    t = ReadBytes(cut);
    EXPECT_TRUE(t.Exists);
    EXPECT_EQ(t.Size, 0);
    EXPECT_EQ(t.Title, "");
}

TEST(ID3v2Read, FrameSizesFromTheFileCannotWalkOutside)
{
    struct Case {
        const char *name;
        Bytes file;
        std::string title;
    };
    // Builds a frame header with the given raw size bytes and zero flags, with no check that the
    // size fits.
    auto rawFrame = [](const std::string &id, Bytes size, const Bytes &content) {
        return Latin1(id) + size + Bytes{0, 0} + content;
    };
    // FF FF FF F0 would be negative as a signed size. 12 is one more than the 11 bytes of content.
    // The extended header's size of 6 excludes its own 4 size bytes, so 10 bytes are stepped over.
    // In "lone surrogate", D800 with no pair becomes U+FFFD before the "a". In the UTF-16 case
    // with no terminator, the odd trailing byte is dropped, leaving "a".
    const Case cases[] = {
        {"huge size", Tag(3, Frame(3, "TIT2", Text("ok")) + rawFrame("TPE1", {0x7F, 0xFF, 0xFF, 0xFF}, Text("a")), 40), "ok"},
        {"negative as a signed size",
         Tag(3, Frame(3, "TIT2", Text("ok")) + rawFrame("TPE1", {0xFF, 0xFF, 0xFF, 0xF0}, Text("a")), 40), "ok"},
        {"size one past the tag", Tag(3, rawFrame("TIT2", {0, 0, 0, 12}, Text("0123456789")), 0), ""},
        {"zero sizes are stepped over", Tag(3, rawFrame("TXXX", {0, 0, 0, 0}, {}) + Frame(3, "TIT2", Text("after")), 8), "after"},
        {"extended header is stepped over",
         Tag(3, Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + Frame(3, "TIT2", Text("ext")), 0, 0x40), "ext"},
        {"UTF-16 without terminator ends with its frame",
         Tag(3, Frame(3, "TIT2", Bytes{1, 0xFF, 0xFE, 'a', 0, 'b'}) + Frame(3, "TPE1", Text("x"))), "a"},
        {"lone surrogate", Tag(3, Frame(3, "TIT2", Bytes{1, 0xFF, 0xFE, 0x00, 0xD8, 'a', 0})), "\uFFFDa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exact-size heap copy, so the sanitizer catches any read past the tag.
        const TID3v2 t = ReadBytes(c.file);
        EXPECT_EQ(t.Title, c.title);
    }
}

TEST(ID3v2Read, FileErrors)
{
    TempDir dir;
    // Three bytes of "ID3" are too short for a header, so the read fails. Plain audio reads
    // successfully with no tag.
    writeFile(dir / "short.mp3", Bytes{'I', 'D', '3'});
    writeFile(dir / "plain.mp3", SongAudio());
    TID3v2 t;
    EXPECT_FALSE(t.ReadFromFile((dir / "missing.mp3").string()));
    EXPECT_FALSE(t.ReadFromFile((dir / "short.mp3").string()));
    EXPECT_TRUE(t.ReadFromFile((dir / "plain.mp3").string()));
    EXPECT_FALSE(t.Exists);
}

TEST(ID3v2Read, TagWrittenByLame)
{
    // The test is skipped when the lame encoder is not installed. Otherwise it checks the reader
    // against a tag written by lame, not by our fixtures.
    if (!haveTool("lame"))
        GTEST_SKIP() << "lame missing";
    TempDir dir;
    writeWav(dir / "t.wav", std::vector<int16_t>(8820, 100), 2, 44100);
    ASSERT_EQ(runTool({"lame", "--silent", "--id3v2-only", "--tt", "Lame Title", "--ta", "Lame Artist", "--tl", "Lame Album",
                       "--ty", "2003", "--tn", "5/9", "--tg", "Techno", "--tc", "lame comment", (dir / "t.wav").string(),
                       (dir / "t.mp3").string()}),
              0);
    TID3v2 t;
    ASSERT_TRUE(t.ReadFromFile((dir / "t.mp3").string()));
    EXPECT_TRUE(t.Exists);
    EXPECT_EQ(t.Title, "Lame Title");
    EXPECT_EQ(t.Artist, "Lame Artist");
    EXPECT_EQ(t.Album, "Lame Album");
    EXPECT_EQ(t.Year, "2003");
    EXPECT_EQ(t.Track, 5);
    EXPECT_EQ(t.Genre, "Techno");
    EXPECT_EQ(t.Comment, "lame comment");
}

// ---- writing ----

class ID3v2Write : public ::testing::Test {
protected:
    TempDir dir;
    fs::path song = dir / "song.mp3";

    static void Fill(TID3v2 &t)
    {
        // The blanks and tab around the title must be trimmed on save. The note sign in the artist
        // forces UTF-16.
        t.SetTitle("  Title \u00e9\t");
        t.SetArtist("Artist \u266B");
        t.SetAlbum("Album");
        t.SetTrack(7);
        t.SetYear("2001");
        t.SetGenre("House");
        t.SetComment("a comment");
        t.Composer = "Composer";
        t.Encoder = "Encoder";
        t.Copyright = "(c) us";
        t.Language = "eng";
        t.Link = "http://example.org/";
    }
    // The object is returned even when the read fails, and EXPECT records the failure.
    TID3v2 Load()
    {
        TID3v2 t;
        EXPECT_TRUE(t.ReadFromFile(song.string()));
        return t;
    }
};

TEST_F(ID3v2Write, NewTagOnAFileWithoutOneAndReadBackEqual)
{
    const Bytes audio = SongAudio();
    writeFile(song, audio);
    TID3v2 t;
    Fill(t);
    ASSERT_TRUE(t.SaveToFile(song.string()));
    const Bytes after = readFile(song);
    // A file without a tag gets a new tag of exactly 4096 bytes, padding included, with the audio
    // moved behind it unchanged.
    ASSERT_EQ(after.size(), 4096 + audio.size());
    EXPECT_EQ(Bytes(after.begin() + 4096, after.end()), audio);

    const TID3v2 r = Load();
    EXPECT_EQ(r.Version, 3);
    EXPECT_EQ(r.Size, 4096);
    EXPECT_EQ(r.Title, "Title \u00e9");
    EXPECT_EQ(r.Artist, "Artist \u266B"); // beyond Latin-1: written as UTF-16
    EXPECT_EQ(r.Album, t.Album);
    EXPECT_EQ(r.Track, 7);
    EXPECT_EQ(r.Year, t.Year);
    EXPECT_EQ(r.Genre, t.Genre);
    EXPECT_EQ(r.Comment, t.Comment);
    EXPECT_EQ(r.Composer, t.Composer);
    EXPECT_EQ(r.Encoder, t.Encoder);
    EXPECT_EQ(r.Copyright, t.Copyright);
    EXPECT_EQ(r.Language, t.Language);
    EXPECT_EQ(r.Link, t.Link);
}

TEST_F(ID3v2Write, InPlaceWhenTheOldTagHasRoom)
{
    const Bytes audio = SongAudio();
    // 10 header + 14 title frame (10 + 1 encoding + 3) + 2024 padding = 2048. The filled fields
    // fit, so the tag is rewritten in place and the audio does not move.
    const Bytes old = Tag(3, Frame(3, "TIT2", Text("old")), 2048 - 10 - 14);
    ASSERT_EQ(old.size(), 2048u);
    writeFile(song, old + audio);
    TID3v2 t;
    Fill(t);
    ASSERT_TRUE(t.SaveToFile(song.string()));
    const Bytes after = readFile(song);
    ASSERT_EQ(after.size(), old.size() + audio.size());
    EXPECT_EQ(Bytes(after.begin() + 2048, after.end()), audio);
    EXPECT_EQ(Load().Size, 2048);
    EXPECT_EQ(Load().Title, "Title \u00e9");
}

TEST_F(ID3v2Write, RewriteWhenTheOldTagIsTooSmallOrTooLarge)
{
    const Bytes audio = SongAudio();
    // 64 bytes cannot hold the fields and 6000 is larger than needed. Both are replaced by a new
    // 4096-byte 2.3 tag.
    for (size_t oldSize : {64u, 6000u}) {
        SCOPED_TRACE(oldSize);
        const Bytes old = Tag(4, Frame(4, "TIT2", Text("old")), oldSize - 10 - 14);
        writeFile(song, old + audio);
        TID3v2 t;
        Fill(t);
        ASSERT_TRUE(t.SaveToFile(song.string()));
        const Bytes after = readFile(song);
        ASSERT_EQ(after.size(), 4096 + audio.size());
        EXPECT_EQ(Bytes(after.begin() + 4096, after.end()), audio);
        EXPECT_EQ(Load().Version, 3);
    }
}

TEST_F(ID3v2Write, FramesNeedingMoreRoomGetATagWithoutPadding)
{
    const Bytes audio = SongAudio();
    writeFile(song, audio);
    TID3v2 t;
    // header 10 + frame header 10 + encoding byte 1 + text: exactly 5000 bytes
    t.SetTitle(std::string(5000 - 10 - 11, 'a'));
    ASSERT_TRUE(t.SaveToFile(song.string()));
    const Bytes after = readFile(song);
    ASSERT_EQ(after.size(), 5000 + audio.size());
    EXPECT_EQ(Bytes(after.begin() + 5000, after.end()), audio);
    EXPECT_EQ(Load().Size, 5000);
}

TEST_F(ID3v2Write, OtherFramesAreCarriedOver)
{
    // The 6000-byte picture cannot fit in 4096, so the new tag must grow.
    const Bytes picture = Bytes{0} + Latin1("image/png") + Bytes{0, 3} + Latin1("cover") + Bytes{0} + Bytes(6000, 0x89);
    const Bytes lyrics = Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("la la la");
    struct Case {
        const char *name;
        Bytes tag;
        std::vector<std::pair<std::string, Bytes>> kept; // 2.3 id and content
    };
    const Case cases[] = {
        {"2.3", Tag(3, Frame(3, "TIT2", Text("old")) + Frame(3, "APIC", picture) + Frame(3, "USLT", lyrics) +
                           Frame(3, "COMM", Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("old comment")) + Frame(3, "TBPM", Text("128"))),
         {{"APIC", picture}, {"USLT", lyrics}, {"TBPM", Text("128")}}},
        {"2.4", Tag(4, Frame(4, "APIC", picture) + Frame(4, "TDRC", Text("2009")) + Frame(4, "TXXX", Text(std::string("x\0y", 3))), 10),
         // the edited year replaces the recording time: 2.3 has no TDRC
         {{"APIC", picture}, {"TYER", Text("2001")}, {"TXXX", Text(std::string("x\0y", 3))}}},
        {"2.2", Tag(2, Frame(2, "TT2", Text("old")) + Frame(2, "PIC", Bytes{0} + Latin1("PNG") + Bytes{3} + Latin1("cover") + Bytes{0} + Bytes(6000, 0x89)) +
                           Frame(2, "ULT", lyrics)),
         {{"APIC", picture}, {"USLT", lyrics}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes audio = SongAudio();
        writeFile(song, c.tag + audio);
        TID3v2 t;
        Fill(t);
        ASSERT_TRUE(t.SaveToFile(song.string()));
        const Bytes after = readFile(song);
        const TID3v2 r = Load();
        EXPECT_GT(r.Size, 4096); // the picture needs more than the standard tag
        EXPECT_EQ(r.Title, "Title \u00e9");
        EXPECT_EQ(r.Comment, "a comment"); // the old comment frame is replaced, not kept
        ASSERT_EQ(after.size(), size_t(r.Size) + audio.size());
        EXPECT_EQ(Bytes(after.begin() + r.Size, after.end()), audio);
        // Each kept frame is searched for as exact 2.3 bytes inside the tag, so its id, flags and
        // content must all match.
        for (const auto &[id, content] : c.kept) {
            const Bytes frame = Frame(3, id, content);
            EXPECT_NE(std::search(after.begin(), after.begin() + r.Size, frame.begin(), frame.end()), after.begin() + r.Size)
                << id << " not carried over";
        }
        // "old" also catches "old comment", so both the old title and the old comment must be
        // gone. No TDRC or its 2009 may remain.
        for (const Bytes &gone : {Latin1("old"), Latin1("TDRC"), Latin1("2009")})
            EXPECT_EQ(std::search(after.begin(), after.begin() + r.Size, gone.begin(), gone.end()), after.begin() + r.Size);
    }
}

TEST_F(ID3v2Write, RewriteKeepsTheMode)
{
    writeFile(song, SongAudio());
    // The file has no tag, so the save rewrites it. Mode 0640 must carry over to the new file, and
    // no ~ file may remain.
    ASSERT_EQ(chmod(song.c_str(), 0640), 0);
    TID3v2 t;
    Fill(t);
    ASSERT_TRUE(t.SaveToFile(song.string()));
    struct stat st {};
    ASSERT_EQ(stat(song.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(song.string() + "~"));
}

TEST_F(ID3v2Write, FailuresLeaveTheFileByteIdentical)
{
    const Bytes original = Tag(3, Frame(3, "TIT2", Text("old")), 100) + SongAudio();
    // The limit lives in an optional so that one case can set it and the loop can lift it right
    // after the save, before later writes in the loop.
    std::optional<ScopedFileSizeLimit> limit;
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"read-only file", [&] { ASSERT_EQ(chmod(song.c_str(), 0444), 0); }},
        {"temporary copy cannot be made", [&] { limit.emplace(1024); }},
        {"header claims more than the file",
         [&] {
             Bytes b = original;
             // Byte 6 is the top byte of the synchsafe tag size, so 7F makes the header claim far
             // more than the file holds.
             b[6] = 0x7F;
             writeFile(song, b);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears any ~ file and gives write permission back after the read-only case, so writeFile
        // can restore the original.
        fs::remove_all(song.string() + "~");
        if (fs::exists(song))
            chmod(song.c_str(), 0644);
        writeFile(song, original);
        c.arrange();
        const Bytes before = readFile(song);
        struct stat st0 {};
        stat(song.c_str(), &st0);
        TID3v2 t;
        Fill(t);
        EXPECT_FALSE(t.SaveToFile(song.string()));
        limit.reset();
        EXPECT_EQ(readFile(song), before);
        struct stat st1 {};
        stat(song.c_str(), &st1);
        // The mode is compared too, so a failed save may not leave the read-only mode changed.
        EXPECT_EQ(st0.st_mode, st1.st_mode);
    }
    TID3v2 t;
    // Saving to a missing path fails and must not create the file.
    EXPECT_FALSE(t.SaveToFile((dir / "missing.mp3").string()));
    EXPECT_FALSE(fs::exists(dir / "missing.mp3"));
}

TEST_F(ID3v2Write, EmptyFieldsWriteNoFrames)
{
    // The object is fresh rather than read from the file. The artist and track it manages are
    // written from its own empty values, so the old TPE1 is not carried over.
    writeFile(song, Tag(3, Frame(3, "TIT2", Text("old")) + Frame(3, "TPE1", Text("gone"))) + SongAudio());
    TID3v2 t;
    t.SetTitle("kept");
    ASSERT_TRUE(t.SaveToFile(song.string()));
    const TID3v2 r = Load();
    EXPECT_EQ(r.Title, "kept");
    EXPECT_EQ(r.Artist, "");
    EXPECT_EQ(r.Track, 0);
}

} // namespace
