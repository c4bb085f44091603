// A tag save changes only what the user edited: every other frame reads back as it
// was (converted only where 2.3 needs it), the audio stays byte for byte, and a tag
// that was not understood whole is refused with the file untouched. Checked frame by
// frame on the written bytes and with TagLib as an independent reader.
#include "media/tags/ID3v2.h"

#include "tests/media/tags/TagFixtures.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/urllinkframe.h>

using namespace tagfix;
using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

// The bytes of a UTF-8 text.
Bytes Utf8(const std::string &s) { return Latin1(s); }

// Plain big-endian 32-bit value, the form 2.3 frame sizes take. The expected compressed TXXX frame
// also carries its unpacked size in this form.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Seven bits per byte with the top bit clear, as 2.4 sizes are stored; for example 300 = 2 × 128 +
// 44 gives 00 00 02 2C.
Bytes Synchsafe(uint32_t v)
{
    return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

// A zlib stream of the bytes, as compressed frames hold it.
Bytes Zlib(const Bytes &b)
{
    // qCompress uses zlib, so dropping its 4-byte length prefix leaves the stream a compressed
    // frame carries.
    const QByteArray q = qCompress(reinterpret_cast<const uchar *>(b.data()), int(b.size()));
    return Bytes(q.begin() + 4, q.end()); // qCompress puts the size in front
}

// Picture data that holds bytes of every value, so that a size read the wrong way
// lands on nothing that looks like a frame.
Bytes PictureBytes(size_t n)
{
    Bytes b{0xFF, 0xD8, 0xFF, 0xE0};
    // Each byte after the first four has its top bit set. No run of them can look like an
    // upper-case frame id or zero padding to a reader that walks off course.
    while (b.size() < n)
        b.push_back(uint8_t(0x80 | (b.size() * 13)));
    return b;
}

// One frame as found in a written 2.3 tag: the 4-character id, both flag bytes as stored, and the
// content. Equality compares all four, so changed flags fail a test as surely as changed data.
struct TFrame23 {
    std::string id;
    uint8_t flags0, flags1;
    Bytes data;
    bool operator==(const TFrame23 &o) const
    {
        return id == o.id && flags0 == o.flags0 && flags1 == o.flags1 && data == o.data;
    }
};

// Used by gtest in failure messages: id, flags, size and up to 40 content bytes in hex, switching
// back to decimal after each byte.
std::ostream &operator<<(std::ostream &os, const TFrame23 &f)
{
    os << f.id << " flags " << int(f.flags0) << "," << int(f.flags1) << " [" << f.data.size() << "]";
    for (size_t i = 0; i < f.data.size() && i < 40; ++i)
        os << ' ' << std::hex << int(f.data[i]) << std::dec;
    return os;
}

// The frames of the 2.3 tag at the start of a file, read plainly; ids as given.
std::vector<TFrame23> Frames23(const Bytes &file)
{
    std::vector<TFrame23> out;
    // Only a 2.3 tag is parsed: byte 3 is the major version, and anything else gives an empty
    // list.
    if (file.size() < 10 || file[3] != 3)
        return out;
    // The tag size in header bytes 6 to 9 is synchsafe and excludes the 10-byte header. For
    // example 00 00 01 00 gives 128, so frames end at byte 138.
    const size_t end = 10 + ((size_t(file[6]) << 21) | (size_t(file[7]) << 14) | (size_t(file[8]) << 7) | file[9]);
    size_t at = 10;
    // The walk stops at the first zero byte, taken as padding, or when less than a whole 10-byte
    // frame header is left.
    while (at + 10 <= end && file[at] != 0) {
        // Frame sizes are read as plain 32-bit big-endian values, the 2.3 form the writer must
        // produce.
        const size_t n = (size_t(file[at + 4]) << 24) | (size_t(file[at + 5]) << 16) | (size_t(file[at + 6]) << 8) | file[at + 7];
        out.push_back({std::string(file.begin() + long(at), file.begin() + long(at + 4)), file[at + 8], file[at + 9],
                       Bytes(file.begin() + long(at + 10), file.begin() + long(at + 10 + n))});
        at += 10 + n;
    }
    return out;
}

std::vector<TFrame23> Without(std::vector<TFrame23> frames, const std::string &id)
{
    // Works on its own copy and removes every frame with the id, so the edited title can be left
    // out before comparing the rest.
    frames.erase(std::remove_if(frames.begin(), frames.end(), [&](const TFrame23 &f) { return f.id == id; }), frames.end());
    return frames;
}

// What TagLib reads from the file's ID3v2 tag: one line per frame with every part of
// it that a user could see, in TagLib's own order.
std::multimap<std::string, std::string> TagLibView(const fs::path &p)
{
    // Reads the file with TagLib as a second, independent reader. An empty map means TagLib found
    // no ID3v2 tag. The multimap keeps one entry per frame even when ids repeat, and equal keys
    // keep their insertion order, so comparing two views also compares the order of same-id
    // frames.
    std::multimap<std::string, std::string> out;
    TagLib::MPEG::File f(p.c_str());
    TagLib::ID3v2::Tag *tag = f.ID3v2Tag();
    if (!tag)
        return out;
    for (TagLib::ID3v2::Frame *frame : tag->frameList()) {
        // An id with no data becomes an empty key instead of a string built from a null pointer.
        const std::string id = frame->frameID().data() ? std::string(frame->frameID().data(), frame->frameID().size()) : "";
        std::ostringstream s;
        if (auto *c = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(frame)) {
            // Comments are keyed by language, description and text, so each of several COMM frames
            // stays distinct.
            s << std::string(c->language().data(), c->language().size()) << "|" << c->description().to8Bit(true) << "|" << c->text().to8Bit(true);
        } else if (auto *a = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame)) {
            // Pictures are compared by size and checksum rather than by their bytes.
            s << a->mimeType().to8Bit(true) << "|" << int(a->type()) << "|" << a->description().to8Bit(true) << "|"
              << a->picture().size() << "|" << a->picture().checksum();
        } else if (auto *u = dynamic_cast<TagLib::ID3v2::UserUrlLinkFrame *>(frame)) {
            s << u->description().to8Bit(true) << "|" << u->url().to8Bit(true);
        } else if (auto *t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
            // Every value of a text frame is joined with "|", so extra values count in the
            // comparison.
            s << t->fieldList().toString("|").to8Bit(true);
        } else {
            s << frame->toString().to8Bit(true);
        }
        out.emplace(id, s.str());
    }
    return out;
}

// Each test gets a fresh temporary directory, with the song path inside it.
class ID3v2Keep : public ::testing::Test {
protected:
    TempDir dir;
    fs::path song = dir / "song.mp3";
};

// The faults seen on real collections, each as a small tag. After a title edit every
// other frame must come back as listed (the 2.3 form of what was read), in order.
TEST_F(ID3v2Keep, ATitleEditKeepsEveryOtherFrame)
{
    // APIC content: an encoding byte, the MIME type and its terminator, a type byte, a description
    // and its terminator, then 3000 bytes of picture data.
    const Bytes picture = Bytes{0} + Latin1("image/jpeg") + Bytes{0, 3} + Latin1("cover") + Bytes{0} + PictureBytes(3000);
    // At 300 bytes this frame's size reads differently as plain and as synchsafe, so a misread
    // size shows up.
    const Bytes longText = Text(std::string(300, 'x'));
    // Three comments with different descriptions and languages. The reader must show the one with
    // an empty description, and the save must keep all three in order.
    const Bytes itunes = Bytes{0} + Latin1("eng") + Latin1("iTunNORM") + Bytes{0} + Latin1(" 000001A0 000001B0");
    const Bytes real = Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("the real comment");
    const Bytes other = Bytes{0} + Latin1("deu") + Latin1("Songs-DB_Custom1") + Bytes{0} + Latin1("anders");
    // The same picture in the 2.2 form, with a 3-letter format, and in the 2.3 form, with a MIME
    // type, that the writer must turn it into.
    const Bytes pic22 = Bytes{0} + Latin1("PNG") + Bytes{3} + Latin1("cover") + Bytes{0} + PictureBytes(500);
    const Bytes pic23 = Bytes{0} + Latin1("image/png") + Bytes{0, 3} + Latin1("cover") + Bytes{0} + PictureBytes(500);
    // Raw contents for the 2.2 BUF, STC and REV frames, which must reach the file byte for byte
    // under their 4-letter ids.
    const Bytes buffer = {0, 0x10, 0, 1, 0, 0, 0, 0};
    const Bytes tempo = {2, 0, 0, 0, 10, 120};
    const Bytes reverb(12, 7);
    // Over 200 bytes of TXXX text, long enough for compression to matter. Its zlib form is stored
    // in a compressed 2.4 frame.
    const Bytes txxxData = Bytes{0} + Latin1("mood") + Bytes{0} + Latin1("dark and long ") + Bytes(200, 'z');
    const Bytes compressed = Zlib(txxxData);
    // Three user links, the first with an empty description, all of which must survive in order.
    const Bytes wxxx1 = Bytes{0, 0} + Latin1("http://artist.example/");
    const Bytes wxxx2 = Bytes{0} + Latin1("shop") + Bytes{0} + Latin1("http://shop.example/");
    const Bytes wxxx3 = Bytes{0} + Latin1("label") + Bytes{0} + Latin1("http://label.example/");

    // kept lists the frames expected in the written tag once TIT2 is removed. read runs on both
    // the first reader and the read-back one, so a field must read the same before and after the
    // save.
    struct Case {
        const char *name;
        Bytes tag;
        std::vector<TFrame23> kept; // every frame but the title, as it must be written
        std::function<void(const TID3v2 &)> read = [](const TID3v2 &) {};
        bool taglib = true; // TagLib reads the same before and after
        std::vector<std::string> taglibSkips = {}; // ids TagLib names or splits its own way
    };
    // In the compressed case, 2.4 format flags 09 become 2.3 flags 00 80 with the unpacked size in
    // front as a plain value. Flags 20/40 become 40/20, the group byte 7 stays first in the
    // content, and the synchsafe length in TALB is dropped. In the UTF-8 case, UTF-8 and UTF-16BE
    // text is written as UTF-16 with encoding byte 1, since 2.3 has no such encodings, and TDRC
    // 2004-05-01 splits into TYER 2004 and TDAT 0105. In the unsynchronised case, each zero after
    // an FF is removed.
    const Case cases[] = {
        {"2.4 tag with plain frame sizes and a picture",
         // Frame(3, ...) gives plain 32-bit sizes; the picture's size reads wrong as synchsafe
         Tag(4, Frame(3, "TIT2", Text("Old")) + Frame(3, "APIC", picture) + Frame(3, "TPE1", Text("Artist")) +
                    Frame(3, "TALB", Text("Album")) + Frame(3, "TDRC", Text("2004")) + Frame(3, "TRCK", Text("5/12")) +
                    Frame(3, "TXXX", longText) + Frame(3, "TCON", Text("Techno")),
             64),
         {{"APIC", 0, 0, picture}, {"TPE1", 0, 0, Text("Artist")}, {"TALB", 0, 0, Text("Album")}, {"TYER", 0, 0, Text("2004")},
          {"TRCK", 0, 0, Text("5/12")}, {"TXXX", 0, 0, longText}, {"TCON", 0, 0, Text("Techno")}},
         [](const TID3v2 &t) {
             EXPECT_EQ(t.Artist, "Artist");
             EXPECT_EQ(t.Album, "Album");
             EXPECT_EQ(t.Year, "2004");
             EXPECT_EQ(t.Track, 5);
             EXPECT_EQ(t.Genre, "Techno");
         }},
        {"several comment frames",
         Tag(3, Frame(3, "TIT2", Text("Old")) + Frame(3, "COMM", itunes) + Frame(3, "COMM", real) + Frame(3, "COMM", other)),
         {{"COMM", 0, 0, itunes}, {"COMM", 0, 0, real}, {"COMM", 0, 0, other}},
         [](const TID3v2 &t) { EXPECT_EQ(t.Comment, "the real comment"); }},
        {"2.2 frames the old table did not map",
         Tag(2, Frame(2, "TT2", Text("Old")) + Frame(2, "TP1", Text("Artist")) + Frame(2, "TCP", Text("1")) +
                    Frame(2, "TSP", Text("Sort Artist")) + Frame(2, "BUF", buffer) + Frame(2, "STC", tempo) +
                    Frame(2, "REV", reverb) + Frame(2, "LNK", Latin1("TP1") + Latin1("http://x.example/") + Bytes{0}) +
                    Frame(2, "PIC", pic22)),
         {{"TPE1", 0, 0, Text("Artist")}, {"TCMP", 0, 0, Text("1")}, {"TSOP", 0, 0, Text("Sort Artist")},
          {"RBUF", 0, 0, buffer}, {"SYTC", 0, 0, tempo}, {"RVRB", 0, 0, reverb},
          {"LINK", 0, 0, Latin1("TPE1") + Latin1("http://x.example/") + Bytes{0}}, {"APIC", 0, 0, pic23}},
         [](const TID3v2 &t) { EXPECT_EQ(t.Artist, "Artist"); },
         true,
         {"LNK", "LINK"}}, // TagLib leaves a 2.2 link frame unconverted
        {"several link frames",
         Tag(3, Frame(3, "TIT2", Text("Old")) + Frame(3, "WXXX", wxxx1) + Frame(3, "WXXX", wxxx2) + Frame(3, "WXXX", wxxx3)),
         {{"WXXX", 0, 0, wxxx1}, {"WXXX", 0, 0, wxxx2}, {"WXXX", 0, 0, wxxx3}}},
        {"compressed and grouped 2.4 frames",
         // compressed with its data length; grouped (group 7, file alter preservation)
         Tag(4, Frame(4, "TIT2", Text("Old")) +
                    Frame(4, "TXXX", Synchsafe(uint32_t(txxxData.size())) + compressed, 0, 0x09) +
                    Frame(4, "TPE1", Bytes{7} + Text("Grouped artist"), 0x20, 0x40) +
                    Frame(4, "TALB", Bytes{7} + Synchsafe(6) + Text("Album"), 0, 0x41)),
         {{"TXXX", 0, 0x80, Be32(uint32_t(txxxData.size())) + compressed},
          {"TPE1", 0x40, 0x20, Bytes{7} + Text("Grouped artist")},
          {"TALB", 0, 0x20, Bytes{7} + Text("Album")}},
         [](const TID3v2 &t) {
             EXPECT_EQ(t.Artist, "Grouped artist");
             EXPECT_EQ(t.Album, "Album");
         },
         false}, // TagLib reads grouped frames with the group byte as text
        {"2.4 recording time and UTF-8 text",
         Tag(4, Frame(4, "TIT2", Text("Old")) + Frame(4, "TPE1", Bytes{3} + Utf8("Bj\xC3\xB6rk \xE2\x99\xAB")) +
                    Frame(4, "TDRC", Bytes{3} + Utf8("2004-05-01")) +
                    Frame(4, "COMM", Bytes{3} + Latin1("eng") + Utf8("note \xC3\xA9") + Bytes{0} + Utf8("text \xE2\x99\xAB")) +
                    Frame(4, "TXXX", Bytes{3} + Utf8("key") + Bytes{0} + Utf8("v\xC3\xA4lue")) +
                    Frame(4, "TPE2", Bytes{2, 0, 'B', 0, 'a', 0, 'n', 0, 'd'})),
         {{"TPE1", 0, 0, Utf16Text(u"Bj\u00f6rk \u266B")},
          {"TYER", 0, 0, Text("2004")},
          {"TDAT", 0, 0, Text("0105")},
          {"COMM", 0, 0, Bytes{1} + Latin1("eng") + Utf16Bytes(u"note \u00e9") + Bytes{0, 0} + Utf16Bytes(u"text \u266B")},
          {"TXXX", 0, 0, Bytes{1} + Utf16Bytes(u"key") + Bytes{0, 0} + Utf16Bytes(u"v\u00e4lue")},
          {"TPE2", 0, 0, Utf16Text(u"Band")}},
         [](const TID3v2 &t) {
             EXPECT_EQ(t.Artist, "Bj\xC3\xB6rk \xE2\x99\xAB");
             EXPECT_EQ(t.Year, "2004");
         },
         true,
         {"TDAT"}}, // TagLib joins the date into its TDRC and also lists TDAT, empty
        {"2.4 tag unsynchronised as a whole",
         // the header's flag stands for every frame, whether or not the frame says so
         Tag(4, Frame(4, "TIT2", Text("Old")) + Frame(4, "PRIV", Latin1("me") + Bytes{0, 0xFF, 0, 0xE0, 0xFF, 0, 0}) +
                    Frame(4, "TPE1", Text("A\xFF\x00"), 0, 0x02), 0, 0x80),
         {{"PRIV", 0, 0, Latin1("me") + Bytes{0, 0xFF, 0xE0, 0xFF, 0}}, {"TPE1", 0, 0, Text("A\xFF")}},
         [](const TID3v2 &) {},
         false}, // TagLib reads the header's flag for 2.3 tags only
        {"frame id with a blank, as old writers left it",
         Tag(3, Frame(3, "TIT2", Text("Old")) + Frame(3, "COM ", Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("kept"))),
         {{"COM ", 0, 0, Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("kept")}}},
        {"genre as a number of the old list",
         Tag(3, Frame(3, "TIT2", Text("Old")) + Frame(3, "TCON", Text("(17)")) + Frame(3, "TPE1", Text("Artist"))),
         {{"TCON", 0, 0, Text("(17)")}, {"TPE1", 0, 0, Text("Artist")}}},
    };
    const Bytes audio = SongAudio();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten on each pass, so every case starts from its own tag in front of
        // the same audio.
        writeFile(song, c.tag + audio);
        // TagLib's view is taken before the save, so the comparison later does not depend on our
        // reader.
        const auto before = TagLibView(song);
        TID3v2 t;
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        // Checked before the edit as well, to show the reader saw the field and not just the
        // writer.
        c.read(t);
        t.SetTitle("New title");
        ASSERT_TRUE(t.SaveToFile(song.string()));

        const Bytes after = readFile(song);
        TID3v2 r;
        ASSERT_TRUE(r.ReadFromFile(song.string()));
        EXPECT_EQ(r.Title, "New title");
        c.read(r);
        // The audio must end the file unchanged, and the tag size read back plus the audio length
        // must equal the file length, so no stray bytes sit between them.
        ASSERT_GE(after.size(), audio.size());
        EXPECT_EQ(Bytes(after.end() - long(audio.size()), after.end()), audio) << "audio changed";
        EXPECT_EQ(size_t(r.Size) + audio.size(), after.size());
        // Compared in order: the rest of the frames must keep the sequence they had.
        EXPECT_EQ(Without(Frames23(after), "TIT2"), c.kept);

        if (c.taglib) {
            auto expected = before, got = TagLibView(song);
            // Skipped ids are removed from both views, so only frames TagLib reads the same way
            // are compared.
            for (const std::string &id : c.taglibSkips) {
                expected.erase(id);
                got.erase(id);
            }
            expected.erase("TIT2");
            // The title must appear exactly once in TagLib's view, so an old title frame left
            // behind would fail here.
            ASSERT_EQ(got.count("TIT2"), 1u);
            EXPECT_EQ(got.find("TIT2")->second, "New title");
            got.erase("TIT2");
            EXPECT_EQ(got, expected);
        }
    }
}

// An edit changes its own field only: the frame the reader showed, with the rest of
// that frame's layout; the other frames stay.
TEST_F(ID3v2Keep, AnEditChangesOnlyItsField)
{
    // iTunNORM and Notiz are comments with a description, so they are not the comment the reader
    // shows. The edit must leave both untouched.
    const Bytes itunes = Bytes{0} + Latin1("eng") + Latin1("iTunNORM") + Bytes{0} + Latin1(" 000001A0");
    const Bytes other = Bytes{0} + Latin1("deu") + Latin1("Notiz") + Bytes{0} + Latin1("anders");
    struct Case {
        const char *name;
        Bytes tag;
        std::function<void(TID3v2 &)> edit;
        std::vector<TFrame23> frames; // the whole written tag
    };
    // TDRC 2004-05-01T10:20 yields TYER, TDAT 0105 and TIME 1020; only TYER takes the new year.
    // The comment edited is the one with an empty description, written as UTF-16 because the note
    // sign is not Latin-1, in its own place and with its language "fra" kept. 3/12 becomes 5/12,
    // keeping the count. 2004/05 has no 2.3 form, so only TYER is written.
    const Case cases[] = {
        {"year over a recording time",
         Tag(4, Frame(4, "TDRC", Text("2004-05-01T10:20")) + Frame(4, "TPE1", Text("A"))),
         [](TID3v2 &t) { t.SetYear("2010"); },
         {{"TYER", 0, 0, Text("2010")}, {"TDAT", 0, 0, Text("0105")}, {"TIME", 0, 0, Text("1020")}, {"TPE1", 0, 0, Text("A")}}},
        {"comment among others",
         Tag(3, Frame(3, "COMM", itunes) + Frame(3, "COMM", Bytes{0} + Latin1("fra") + Bytes{0} + Latin1("old")) +
                    Frame(3, "COMM", other)),
         [](TID3v2 &t) { t.SetComment("new \u266B"); },
         {{"COMM", 0, 0, itunes},
          {"COMM", 0, 0, Bytes{1} + Latin1("fra") + Utf16Bytes(u"") + Bytes{0, 0} + Utf16Bytes(u"new \u266B")},
          {"COMM", 0, 0, other}}},
        {"track number with a count",
         Tag(3, Frame(3, "TRCK", Text("3/12")) + Frame(3, "TPE1", Text("A"))),
         [](TID3v2 &t) { t.SetTrack(5); },
         {{"TRCK", 0, 0, Text("5/12")}, {"TPE1", 0, 0, Text("A")}}},
        {"year over a recording time of no 2.3 form",
         Tag(4, Frame(4, "TPE1", Text("A")) + Frame(4, "TDRC", Text("2004/05"))),
         [](TID3v2 &t) { t.SetYear("2010"); },
         {{"TPE1", 0, 0, Text("A")}, {"TYER", 0, 0, Text("2010")}}},
        {"title over duplicate and compressed title frames",
         Tag(3, Frame(3, "TIT2", Bytes{0, 0, 0, 4} + Zlib(Text("zip")), 0, 0x80) + Frame(3, "TPE1", Text("A")) +
                    Frame(3, "TIT2", Text("first")) + Frame(3, "TIT2", Text("shown"))),
         [](TID3v2 &t) {
             // Of the three title frames the reader shows the last plain one, passing over the
             // compressed one. The save writes a single TIT2 where that frame stood and drops the
             // other two.
             EXPECT_EQ(t.Title, "shown");
             t.SetTitle("New");
         },
         {{"TPE1", 0, 0, Text("A")}, {"TIT2", 0, 0, Text("New")}}},
        {"artist emptied",
         Tag(3, Frame(3, "TPE1", Text("A")) + Frame(3, "TALB", Text("B"))),
         [](TID3v2 &t) { t.SetArtist(""); },
         {{"TALB", 0, 0, Text("B")}}},
        {"album added",
         Tag(3, Frame(3, "TPE1", Text("A"))),
         [](TID3v2 &t) { t.SetAlbum("B"); },
         {{"TPE1", 0, 0, Text("A")}, {"TALB", 0, 0, Text("B")}}},
    };
    // An emptied field removes its frame, and a newly set field is appended after the existing
    // frames, as the last two cases expect.
    const Bytes audio = SongAudio();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(song, c.tag + audio);
        TID3v2 t;
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        c.edit(t);
        ASSERT_TRUE(t.SaveToFile(song.string()));
        const Bytes after = readFile(song);
        EXPECT_EQ(Frames23(after), c.frames);
        EXPECT_EQ(Bytes(after.end() - long(audio.size()), after.end()), audio);
    }
}

// Nothing edited: a 2.3 tag goes back byte for byte.
TEST_F(ID3v2Keep, NoEditWritesTheSameTag)
{
    // Padding of 300 is part of what must come back unchanged, so the writer may not resize a tag
    // that needs no more room.
    const Bytes tag = Tag(3, Frame(3, "TIT2", Text("Title")) + Frame(3, "TPE1", Utf16Text(u"Artist \u266B")) +
                                 Frame(3, "COMM", Bytes{0} + Latin1("eng") + Bytes{0} + Latin1("c")) +
                                 Frame(3, "PRIV", Latin1("owner") + Bytes{0, 1, 2, 3}),
                          300);
    writeFile(song, tag + SongAudio());
    const Bytes before = readFile(song);
    TID3v2 t;
    ASSERT_TRUE(t.ReadFromFile(song.string()));
    ASSERT_TRUE(t.SaveToFile(song.string()));
    EXPECT_EQ(readFile(song), before);
}

// A tag the reader did not understand whole is never rewritten.
TEST_F(ID3v2Keep, ATagNotUnderstoodWholeIsRefused)
{
    struct Case {
        const char *name;
        Bytes tag;
    };
    // The 8 bytes land at 10 + 14 + 8 = 32, inside the padding that follows the 14-byte title
    // frame, so the padding is no longer all zero.
    Bytes junkAfterFrames = Tag(3, Frame(3, "TIT2", Text("Old")), 40);
    std::copy_n("\xFF\xFB\x90\x64junk", 8, junkAfterFrames.begin() + 10 + 14 + 8);
    // The APIC frame header starts at 10 + 14 = 24, so index 31 is the lowest byte of its size.
    Bytes plainSizeTooLarge = Tag(4, Frame(3, "TIT2", Text("Old")) + Frame(3, "APIC", PictureBytes(300)));
    plainSizeTooLarge[10 + 14 + 7] = 0xFF; // the picture's size beyond the tag under both readings
    // The other cases cover a synchsafe size of 7F7F7F7F, an id byte below the letters, major
    // version 5, a 2.2 frame with no 2.3 form, an unknown 2.2 id, a 2.4 frame flagged compressed
    // (08) without its length flag, and a 2.2 header with flag 40.
    const Case cases[] = {
        {"frame size beyond the tag", Tag(4, Frame(4, "TIT2", Text("Old")) + Latin1("TPE1") + Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0, 0} + Text("A"))},
        {"plain 2.4 size that does not add up either", plainSizeTooLarge},
        {"bytes after the frames that are no padding", junkAfterFrames},
        {"frame id that is no frame", Tag(3, Frame(3, "TIT2", Text("Old")) + Frame(3, "\x01IT2", Text("x")))},
        {"unknown major version", [] {
             Bytes b = Tag(3, Frame(3, "TIT2", Text("Old")));
             b[3] = 5;
             return b;
         }()},
        {"2.2 frame without a 2.3 form", Tag(2, Frame(2, "TT2", Text("Old")) + Frame(2, "CRM", Latin1("x\0secret")))},
        {"unknown 2.2 frame", Tag(2, Frame(2, "TT2", Text("Old")) + Frame(2, "XYZ", Text("mine")))},
        {"compressed 2.4 frame without its size", Tag(4, Frame(4, "TIT2", Text("Old")) + Frame(4, "TXXX", Zlib(Text("x")), 0, 0x08))},
        {"compressed 2.2 tag", Tag(2, Frame(2, "TT2", Text("Old")), 0, 0x40)},
    };
    const Bytes audio = SongAudio();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(song, c.tag + audio);
        const Bytes before = readFile(song);
        TID3v2 t;
        // Reading still succeeds on each of these, and only the save refuses. A tag the reader
        // could only partly follow gives fields, but writing it back would lose what was skipped.
        ASSERT_TRUE(t.ReadFromFile(song.string()));
        t.SetTitle("New title");
        EXPECT_FALSE(t.SaveToFile(song.string()));
        EXPECT_EQ(readFile(song), before);
        // The file must be byte-identical, and no file with a trailing ~ may be left beside it.
        EXPECT_FALSE(fs::exists(song.string() + "~"));
    }
}

} // namespace
