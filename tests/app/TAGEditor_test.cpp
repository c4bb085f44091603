/*
 * Tests the tag editor dialog against songs built byte by byte, with ID3v2.3 tags assembled from
 * UTF-16 text frames in front of a fixed audio pattern, and against one Ogg file made with oggenc.
 * The fixture gives the editor hooks that record whether the main window is enabled and which
 * messages it shows, plus a song list whose selected row the editor may rewrite. Each test opens a
 * song, sets fields through the editor's line edits, presses OK, then reads the file back with the
 * tag readers and checks the tag, the untouched audio, the list row and the messages.
 */
#include "app/TAGEditor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MainFormLists.h"
#include "media/tags/ID3v2.h"
#include "media/tags/OggVorbis.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes a by value and appends b to it, so frames can be joined with + without changing either
// operand.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2.3 text frame holding UTF-16 with a byte-order mark.
Bytes TextFrame(const std::string &id, const std::u16string &text)
{
    // Encoding byte 1, then the byte-order mark FF FE; each char16_t goes low byte first and two
    // zero bytes end the text, so u"t" gives 01 FF FE 74 00 00 00, seven bytes.
    Bytes content{1, 0xFF, 0xFE};
    for (char16_t c : text) {
        content.push_back(uint8_t(c & 0xFF));
        content.push_back(uint8_t(c >> 8));
    }
    content.push_back(0);
    content.push_back(0);
    Bytes f(id.begin(), id.end());
    const uint32_t n = uint32_t(content.size());
    // The frame size is a plain big-endian 32-bit count, not syncsafe, followed by two zero flag
    // bytes; for u"t" it reads 00 00 00 07.
    f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
    f.insert(f.end(), content.begin(), content.end());
    return f;
}

Bytes Tag23(const Bytes &frames, size_t padding = 64)
{
    // The tag size counts frames and padding but not the ten-byte header written below.
    const uint32_t n = uint32_t(frames.size() + padding);
    // The size is stored syncsafe, seven bits per byte with the high bit clear: 200 bytes become
    // 00 00 01 48, because 200 = 1*128 + 72 and 72 is 0x48.
    Bytes t{'I', 'D', '3', 3, 0, 0, uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F),
            uint8_t(n & 0x7F)};
    t.insert(t.end(), frames.begin(), frames.end());
    t.resize(t.size() + padding, 0);
    return t;
}

// Stands for the audio: the editor never looks at it, and it must come back unchanged.
const Bytes &Audio()
{
    // Built once, with byte i equal to i*7+3 modulo 256, so a shifted or altered byte fails a
    // comparison.
    static const Bytes audio = [] {
        Bytes a(3000);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = uint8_t(i * 7 + 3);
        return a;
    }();
    return audio;
}

struct TagEditorTest : ::testing::Test {
    void SetUp() override
    {
        TestApplication();
        list = std::make_unique<TListeZQ>();
        list->AddList();
        SetupDefaultList(*list->GetList(0)); // the seven song columns
        TTagEditorHooks h;
        // UIString hands back the key itself, so expected texts read as keys, such as "tag_exists:
        // no", followed by what the editor appends.
        h.SetMainWindowEnabled = [this](bool on) { mainEnabled = on; };
        h.ShowMessage = [this](const std::string &t) { messages.push_back(t); };
        h.UIString = [](std::string_view key) { return std::string(key); };
        h.SongList = [this] { return list.get(); };
        editor = std::make_unique<TfileTAG>(h);
    }
    // A list row showing the song, selected.
    void ShowInList(const fs::path &song, const std::string &name)
    {
        TLista *l = list->GetList(0);
        l->AddRow();
        // The row index is taken from RowCount() after AddRow; column 2 holds the shown name, and
        // column 7 holds the path that ties the row to the song being edited.
        const int row = l->RowCount();
        l->SetCell(row, 2, name);
        l->SetCell(row, 7, song.string());
        l->SetCursor(0, row);
    }
    std::string Cell(int col) const { return list->GetList(0)->GetCell(list->GetList(0)->SelectedRow(), col); }
    void Set(TfileTAG::TField f, const char *text) { editor->Edit(f)->setText(QString::fromUtf8(text)); }
    std::string Get(TfileTAG::TField f) const { return editor->Edit(f)->text().toStdString(); }

    TempDir dir;
    std::unique_ptr<TListeZQ> list;
    std::unique_ptr<TfileTAG> editor;
    bool mainEnabled = true;
    std::vector<std::string> messages;
};

TEST_F(TagEditorTest, ASongWithoutTagsShowsItsNameInTitleAndArtist)
{
    const fs::path song = dir / "song.mp3";
    writeFile(song, Audio());
    editor->Open(song.string());
    // Opening disables the main window until the editor closes.
    EXPECT_FALSE(mainEnabled);
    // With no tag present, the file name without its extension fills both title and artist.
    EXPECT_EQ(Get(TfileTAG::fTitle), "song");
    EXPECT_EQ(Get(TfileTAG::fArtist), "song");
    EXPECT_EQ(editor->TagExistsText(), "tag_exists: no");
}

TEST_F(TagEditorTest, UnknownOrMissingSongsCloseTheEditor)
{
    // A missing song and a .txt file both close the editor at once and re-enable the window
    // without a message.
    for (const fs::path &p : {dir / "missing.mp3", dir / "notes.txt"}) {
        if (p.extension() == ".txt")
            writeFile(p, std::string("x"));
        editor->Open(p.string());
        EXPECT_FALSE(editor->isVisible()) << p;
        EXPECT_TRUE(mainEnabled);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(TagEditorTest, ATitleEditUpdatesTheFileAndTheSelectedRowAndKeepsEverythingElse)
{
    const fs::path song = dir / "Track.Mp3"; // extensions in any case
    Bytes file = Tag23(TextFrame("TIT2", u"night drive") + TextFrame("TALB", u"Caf\u00e9 \u00d6lmusik \u65e5\u672c") +
                       TextFrame("TCOM", u"Someone"));
    file.insert(file.end(), Audio().begin(), Audio().end());
    writeFile(song, file);
    ShowInList(song, "old name");

    editor->Open(song.string());
    EXPECT_EQ(editor->TagExistsText(), "tag_exists: yes");
    EXPECT_EQ(Get(TfileTAG::fTitle), "night drive");
    EXPECT_EQ(Get(TfileTAG::fAlbum), "Caf\u00e9 \u00d6lmusik \u65e5\u672c") << "non-ASCII letters stay";
    Set(TfileTAG::fTitle, "night drive (edit)");
    Set(TfileTAG::fTrack, "07");
    editor->OKClick();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(mainEnabled);
    EXPECT_FALSE(editor->isVisible());

    TID3v2 back;
    ASSERT_TRUE(back.ReadFromFile(song.string()));
    EXPECT_EQ(back.Title, "night drive (edit)");
    EXPECT_EQ(back.Album, "Caf\u00e9 \u00d6lmusik \u65e5\u672c");
    EXPECT_EQ(back.Composer, "Someone") << "frames the editor does not show are kept";
    // The track text "07" comes back as the number 7.
    EXPECT_EQ(back.Track, 7);
    const Bytes written = readFile(song);
    ASSERT_GE(written.size(), Audio().size());
    // The audio is compared with the file's last 3000 bytes, because the rewritten tag may change
    // length.
    EXPECT_TRUE(std::equal(Audio().begin(), Audio().end(), written.end() - Audio().size())) << "audio untouched";

    EXPECT_EQ(Cell(2), "Night drive (edit)") << "a title alone is the shown name, first letter raised";
    EXPECT_EQ(Cell(6), "Caf\u00e9 \u00d6lmusik \u65e5\u672c");
}

TEST_F(TagEditorTest, TrackTextsThatAreNotAWholeNumberSaveTrackZero)
{
    const fs::path song = dir / "t.mp3";
    // The file is rewritten each round, so the track starts at 5; "0", "-3" and "4x" all save as
    // 0, just as "abc" does.
    for (const char *text : {"abc", "0", "-3", "4x"}) {
        Bytes file = Tag23(TextFrame("TIT2", u"t") + TextFrame("TRCK", u"5"));
        file.insert(file.end(), Audio().begin(), Audio().end());
        writeFile(song, file);
        editor->Open(song.string());
        EXPECT_EQ(Get(TfileTAG::fTrack), "5");
        Set(TfileTAG::fTrack, text);
        editor->OKClick();
        TID3v2 back;
        ASSERT_TRUE(back.ReadFromFile(song.string()));
        EXPECT_EQ(back.Track, 0) << text;
    }
}

TEST_F(TagEditorTest, AFailedSaveSaysWhy)
{
    struct Case {
        const char *name;
        void (*spoil)(const fs::path &);
        std::string why;
    } cases[] = {
        {"read-only.mp3",
         [](const fs::path &p) {
             // Only read bits are left, so the save fails with the system's permission error.
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "Permission denied"},
        {"gone.mp3", [](const fs::path &p) { fs::remove(p); }, "No such file or directory"},
    };
    for (const Case &c : cases) {
        const fs::path song = dir / c.name;
        Bytes file = Tag23(TextFrame("TIT2", u"kept"));
        file.insert(file.end(), Audio().begin(), Audio().end());
        writeFile(song, file);
        ShowInList(song, "Kept");
        editor->Open(song.string());
        c.spoil(song);
        Set(TfileTAG::fTitle, "new title");
        messages.clear();
        editor->OKClick();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        // The message joins the key, the song's path and the system's error text.
        EXPECT_EQ(messages[0], "tag_cantsavetag: " + song.string() + ": " + c.why);
        EXPECT_EQ(Cell(2), "Kept") << c.name;
    }
}

TEST_F(TagEditorTest, AFailedSaveLeavesTheRowAsTheFileIs)
{
    // Frame sizes that do not add up under any reading: the writer refuses the tag.
    const fs::path song = dir / "broken.mp3";
    Bytes file = Tag23(TextFrame("TIT2", u"kept"), 0);
    // Byte 17 is the lowest size byte of TIT2, after the 10-byte header and 4-byte id; its content
    // size of 13 becomes 127, with no padding behind it.
    file[10 + 4 + 3] = 0x7F; // TIT2 claims far more bytes than the tag holds
    file.insert(file.end(), Audio().begin(), Audio().end());
    writeFile(song, file);
    ShowInList(song, "Kept");
    editor->Open(song.string());
    Set(TfileTAG::fTitle, "new title");
    editor->OKClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "tag_cantsavetag: " + song.string() + ": its tag is not one this program can rewrite");
    EXPECT_EQ(Cell(2), "Kept");
    // The whole file is compared, so a refused tag leaves both the tag and the audio unwritten.
    EXPECT_EQ(readFile(song), file) << "the song is byte for byte as it was";
    EXPECT_TRUE(mainEnabled);
}

TEST_F(TagEditorTest, EditingAnotherSongLeavesTheListAlone)
{
    const fs::path shown = dir / "shown.mp3";
    const fs::path other = dir / "other.mp3";
    writeFile(shown, Audio());
    writeFile(other, Audio());
    ShowInList(shown, "Shown");
    editor->Open(other.string());
    Set(TfileTAG::fArtist, "Artist");
    Set(TfileTAG::fTitle, "Title");
    editor->OKClick();
    EXPECT_TRUE(messages.empty());
    // The selected row shows another path, so its name stays.
    EXPECT_EQ(Cell(2), "Shown");
    TID3v2 back;
    ASSERT_TRUE(back.ReadFromFile(other.string()));
    EXPECT_EQ(back.Artist, "Artist");
}

TEST_F(TagEditorTest, OggRoundTripKeepsNonAsciiTitles)
{
    if (!haveTool("oggenc"))
        FAIL() << "oggenc (vorbis-tools) is needed to make the Ogg fixture";
    const fs::path wav = dir / "tone.wav";
    std::vector<int16_t> pcm(44100);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(8000 * ((i / 50) % 2 ? 1 : -1));
    writeWav(wav, pcm, 1, 44100);
    const fs::path song = dir / "tone.ogg";
    // oggenc writes the title with -t and the artist with -a, both non-ASCII.
    ASSERT_EQ(runTool({"oggenc", "-Q", "-q", "0", "-t", "Grüße", "-a", "Ærø", "-o", song.string(), wav.string()}), 0);
    ShowInList(song, "x");
    editor->Open(song.string());
    EXPECT_EQ(Get(TfileTAG::fTitle), "Grüße");
    Set(TfileTAG::fAlbum, "Ünïcödé");
    editor->OKClick();
    EXPECT_TRUE(messages.empty());
    TOggVorbis back;
    ASSERT_TRUE(back.ReadFromFile(song.string()));
    EXPECT_EQ(back.Title, "Grüße");
    EXPECT_EQ(back.Artist, "Ærø");
    EXPECT_EQ(back.Album, "Ünïcödé");
    // With an artist present the shown name is "artist - title", unlike the title alone shown
    // earlier.
    EXPECT_EQ(Cell(2), "Ærø - Grüße");
}

} // namespace
