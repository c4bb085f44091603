// An Ogg comment save changes only the fields the user edited: every other item is
// written back byte for byte and in its place, and the pages around the comment page
// stay as they were. Checked on the stored items and with TagLib as an independent reader.
#include "media/tags/OggVorbis.h"

#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

using namespace tagfix;
using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::vector<std::string>> TagLibView(const fs::path &p)
{
    std::map<std::string, std::vector<std::string>> out;
    TagLib::Ogg::Vorbis::File f(p.c_str());
    if (!f.isValid() || !f.tag())
        return out;
    for (const auto &[name, values] : f.tag()->fieldListMap())
        for (const TagLib::String &v : values)
            out[name.to8Bit(true)].push_back(v.to8Bit(true));
    return out;
}

std::vector<std::string> Without(std::vector<std::string> items, const std::string &prefix)
{
    items.erase(std::remove_if(items.begin(), items.end(), [&](const std::string &i) { return i.rfind(prefix, 0) == 0; }),
                items.end());
    return items;
}

class OggKeep : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("oggenc"))
            GTEST_SKIP() << "oggenc missing";
    }
    // An Ogg file with these comments; "\x01" in a comment stands for a byte that oggenc
    // would not let through (put in afterwards, with the page's checksum mended).
    Bytes Make(const std::vector<std::string> &comments, uint8_t stand)
    {
        std::vector<std::string> clean = comments;
        for (std::string &c : clean)
            std::replace(c.begin(), c.end(), '\x01', 'X');
        EXPECT_TRUE(MakeOgg(song, clean));
        Bytes b = readFile(song);
        for (const std::string &c : comments) {
            if (c.find('\x01') == std::string::npos)
                continue;
            std::string x = c;
            std::replace(x.begin(), x.end(), '\x01', 'X');
            const auto at = std::search(b.begin(), b.end(), x.begin(), x.end());
            EXPECT_NE(at, b.end());
            if (at == b.end())
                continue;
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i] == '\x01')
                    at[long(i)] = stand;
            SetOggPageCrc(b, OggPages(b).at(1).offset);
        }
        writeFile(song, b);
        return b;
    }
    TempDir dir;
    fs::path song = dir / "song.ogg";
};

// The faults seen on real collections: after a title edit every other item is the
// same, byte for byte and in its place.
TEST_F(OggKeep, ATitleEditKeepsEveryOtherItem)
{
    const std::string longComment = "COMMENT=" + std::string(400, 'c');
    struct Case {
        const char *name;
        std::vector<std::string> comments;
        std::function<void(const TOggVorbis &)> read = [](const TOggVorbis &) {};
    };
    const Case cases[] = {
        {"track beyond 255 with a count", {"TITLE=Old", "TRACKNUMBER=300/12", "ARTIST=A"},
         [](const TOggVorbis &t) { EXPECT_EQ(t.Track, 300 & 0xFF); }},
        {"item longer than 250 bytes", {"TITLE=Old", longComment},
         [](const TOggVorbis &t) { EXPECT_EQ(t.Comment.size(), 250u - 8); }},
        {"genre in Latin-1", {"TITLE=Old", "GENRE=Caf\x01", "ALBUM=Album"},
         [](const TOggVorbis &t) { EXPECT_EQ(t.Genre, "Caf"); }},
        {"repeated artist, performer and description",
         {"ARTIST=First", "TITLE=Old", "ARTIST=Second", "PERFORMER=P1", "PERFORMER=P2", "DESCRIPTION=D1",
          "DESCRIPTION=D2", "COMMENT=C", "DATE=2001", "date=2002"},
         [](const TOggVorbis &t) {
             EXPECT_EQ(t.Artist, "Second");
             EXPECT_EQ(t.Date, "2002");
         }},
        {"no title before", {"ARTIST=A", "ALBUMARTIST=Someone", "REPLAYGAIN_TRACK_GAIN=-6.5 dB"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = Make(c.comments, 0xE9);
        const auto viewBefore = TagLibView(song);
        ASSERT_FALSE(viewBefore.empty());
        TOggVorbis t;
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        c.read(t);
        t.Title = "New title";
        ASSERT_TRUE(t.SaveTag(song.string()));

        const Bytes after = readFile(song);
        const std::vector<std::string> itemsBefore = OggCommentItems(before), itemsAfter = OggCommentItems(after);
        EXPECT_EQ(Without(itemsAfter, "TITLE="), Without(itemsBefore, "TITLE="));
        EXPECT_EQ(std::count(itemsAfter.begin(), itemsAfter.end(), "TITLE=New title"), 1);

        const std::vector<OggPage> a = OggPages(before), b = OggPages(after);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (i != 1) {
                EXPECT_EQ(a[i].bytes, b[i].bytes) << "page " << i << " changed";
            }
        }

        TOggVorbis r;
        ASSERT_TRUE(r.ReadFromFile(song.string()));
        EXPECT_EQ(r.Title, "New title");
        c.read(r);

        auto expected = viewBefore, got = TagLibView(song);
        expected.erase("TITLE");
        ASSERT_EQ(got["TITLE"], std::vector<std::string>{"New title"});
        got.erase("TITLE");
        EXPECT_EQ(got, expected);
    }
}

// An edit changes its own field only: the item the reader showed, under its own
// spelling of the name; the other items stay.
TEST_F(OggKeep, AnEditChangesOnlyItsField)
{
    struct Case {
        const char *name;
        std::vector<std::string> comments;
        std::function<void(TOggVorbis &)> edit;
        std::vector<std::string> items; // the whole written list
    };
    const Case cases[] = {
        {"track number with a count", {"TRACKNUMBER=3/12", "ARTIST=A"}, [](TOggVorbis &t) { t.Track = 5; },
         {"TRACKNUMBER=5/12", "ARTIST=A"}},
        {"the artist shown among two", {"ARTIST=First", "ARTIST=Second", "PERFORMER=P"},
         [](TOggVorbis &t) { t.Artist = "New"; }, {"ARTIST=First", "ARTIST=New", "PERFORMER=P"}},
        {"artist shown from the performer", {"PERFORMER=P", "ALBUM=B"}, [](TOggVorbis &t) { t.Artist = "New"; },
         {"PERFORMER=P", "ALBUM=B", "ARTIST=New"}},
        {"name in lower case", {"title=old", "ALBUM=B"}, [](TOggVorbis &t) { t.Title = "New"; },
         {"title=New", "ALBUM=B"}},
        {"comment emptied", {"COMMENT=one", "DESCRIPTION=D", "comment=two"}, [](TOggVorbis &t) { t.Comment = ""; },
         {"DESCRIPTION=D"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.comments, 0);
        TOggVorbis t;
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        c.edit(t);
        ASSERT_TRUE(t.SaveTag(song.string()));
        EXPECT_EQ(OggCommentItems(readFile(song)), c.items);
    }
}

} // namespace
