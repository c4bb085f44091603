/*
 * Tests the ID3v1 reader on the 128-byte tag at the end of a file, given either as a buffer to
 * ReadFromTail or as a path to ReadFromFile. The cases check how the last two bytes of the comment
 * field decide between version 1.0 and 1.1. They also check that Latin-1 fields come back as UTF-8
 * with trailing blanks cut, how empty, short and missing files are reported, and how genre numbers
 * map to names. The tag bytes come from the Id3v1 fixture, with the Comment helper shaping the
 * comment field.
 */
#include "media/tags/ID3v1.h"

#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tagfix;
using zorvex::test::TempDir;
using zorvex::test::writeFile;

namespace {

// Builds the 30-byte comment field. The text is copied up to 30 bytes, the rest stays zero, then
// each (offset, value) pair overwrites one byte. This lets a case put a zero or blank at offset 28
// and a track number at 29. Offsets are used unchecked, so they must stay below 30.
Bytes Comment(const std::string &text, std::initializer_list<std::pair<int, uint8_t>> bytes = {})
{
    Bytes c(30, 0);
    for (size_t i = 0; i < text.size() && i < 30; ++i)
        c[i] = uint8_t(text[i]);
    for (auto [at, v] : bytes)
        c[size_t(at)] = v;
    return c;
}

// Expected outcome of one tag: version 2 for 1.1 and 1 for 1.0, as the cases use them, plus the
// comment and track the reader must give.
struct V1Case {
    const char *name;
    Bytes tag;
    uint8_t version;
    std::string comment;
    uint8_t track;
};

TEST(ID3v1, VersionTrackAndCommentByTheLastBytes)
{
    const V1Case cases[] = {
        // byte 125 = 0, byte 126 = 5: version 1.1 with a 28-byte comment
        {"v1.1 zero", Id3v1("T", "A", "B", "1999", Comment("abcdefghijklmnopqrstuvwxyz0123", {{28, 0}, {29, 5}}), 1), 2,
         "abcdefghijklmnopqrstuvwxyz01", 5},
        // blank then non-blank also marks version 1.1
        {"v1.1 blank", Id3v1("T", "A", "B", "1999", Comment("note", {{28, ' '}, {29, 9}}), 1), 2, "note", 9},
        // blanks to the end with byte 126 a blank: version 1.0, 30-byte field
        {"v1.0 blanks", Id3v1("T", "A", "B", "1999", Comment("hello                         "), 1), 1, "hello", 0},
        {"v1.0 full", Id3v1("T", "A", "B", "1999", Comment("abcdefghijklmnopqrstuvwxyz0123"), 1), 1,
         "abcdefghijklmnopqrstuvwxyz0123", 0},
        {"v1.0 zeros", Id3v1("T", "A", "B", "1999", Comment("short"), 1), 1, "short", 0},
    };
    // In "v1.0 zeros" byte 28 is zero but so is byte 29, and the case expects version 1.0 with
    // track 0: a zero track byte alone does not make a 1.1 tag.
    for (const V1Case &c : cases) {
        TID3v1 tag;
        ASSERT_TRUE(tag.ReadFromTail(c.tag.data(), c.tag.size())) << c.name;
        EXPECT_TRUE(tag.Exists) << c.name;
        EXPECT_EQ(tag.Version, c.version) << c.name;
        EXPECT_EQ(tag.Comment, c.comment) << c.name;
        EXPECT_EQ(tag.Track, c.track) << c.name;
    }
}

TEST(ID3v1, FieldsFromAFileAreLatin1MadeUtf8)
{
    TempDir dir;
    // The 1000 bytes in front make the reader find the tag at the tail. Byte E9 in the title is
    // Latin-1 and must come back as the two UTF-8 bytes C3 A9, and "Art   " must lose its trailing
    // blanks.
    const Bytes tag = Id3v1("Caf\xE9 del Mar", "Art   ", "Album", "2001", Comment("c"), 133);
    writeFile(dir / "a.mp3", Bytes(1000, 0x55) + tag);
    TID3v1 t;
    ASSERT_TRUE(t.ReadFromFile((dir / "a.mp3").string()));
    EXPECT_TRUE(t.Exists);
    EXPECT_EQ(t.Title, "Caf\xC3\xA9 del Mar");
    EXPECT_EQ(t.Artist, "Art");
    EXPECT_EQ(t.Album, "Album");
    EXPECT_EQ(t.Year, "2001");
    EXPECT_EQ(t.Genre, 133);
    EXPECT_EQ(t.GetGenre(), "Afro-Punk");
}

TEST(ID3v1, MissingShortAndUnreadableFiles)
{
    TempDir dir;
    // 300 zero bytes hold no tag, so the read succeeds with Exists false and Genre left at 255.
    // 127 bytes are one short of a tag, so that read fails, as does a missing file.
    writeFile(dir / "notag.mp3", Bytes(300, 0));
    writeFile(dir / "short.mp3", Bytes(127, 'T'));
    TID3v1 t;
    EXPECT_TRUE(t.ReadFromFile((dir / "notag.mp3").string()));
    EXPECT_FALSE(t.Exists);
    EXPECT_EQ(t.Genre, 255);
    EXPECT_FALSE(t.ReadFromFile((dir / "short.mp3").string()));
    EXPECT_FALSE(t.ReadFromFile((dir / "missing.mp3").string()));
    EXPECT_FALSE(t.Exists);
}

TEST(ID3v1, GenreNames)
{
    // Indexes past 147, and negative ones, give an empty name rather than failing.
    const std::pair<int, const char *> cases[] = {
        {0, "Blues"}, {13, "Pop"}, {67, "Psychadelic"}, {85, "Bebob"}, {92, "Progessive Rock"},
        {133, "Afro-Punk"}, {144, "Trash Metal"}, {147, "Synthpop"}, {148, ""}, {255, ""}, {-1, ""},
    };
    for (auto [index, name] : cases)
        EXPECT_EQ(TID3v1::GetGenre(index), name) << index;
}

} // namespace
