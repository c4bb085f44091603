// The list operations: the index file, loading and saving every list (damaged files,
// failed writes), filling from folders and playlists, rows, search, the preview, the
// export page, the BPM column and the tag helpers; and the lists part of the main window
// wired to the message boxes, the control model and the language.
#include "app/MainFormLists.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>

#include "app/MainFormListsPart.h"
#include "app/MainFormUnit.h"
#include "app/QORLanguages.h"
#include "app/TAG.h"
#include "engine/QORSoundCore.h"
#include "engine/QORmixer.h"
#include "platform/AtomicFile.h"
#include "skin/QORActions.h"
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"
#include "tests/skin/FakeSkinControls.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zorvex::test::readFile;
using zorvex::test::TempDir;
using zorvex::test::writeFile;

namespace {


// A data folder and a program folder, a list control and the operations over them.
struct ListsWorld {
    // Each world has its own temporary root, and the data and program folders are made under it,
    // so the lists written by one world are never seen by another.
    TempDir dir;
    std::string data, program;
    // Every text passed to ShowMessage lands in messages, and every text passed to Confirm lands
    // in questions. Checks count them exactly, so a phase that expects fresh counts clears them
    // first.
    std::vector<std::string> messages, questions;
    // The operations hold a reference to *control. The control has to outlive ops, which is why
    // Reset drops ops before it replaces the control.
    std::unique_ptr<TListeZQ> control;
    std::unique_ptr<TMainFormLists> ops;
    // One reply serves both Confirm and AskInformation. Setting it to false lets a case check that
    // a cancelled question leaves rows, marks and files as they were.
    bool answer = true;

    // Both folders get their "lists" subfolder before any operations exist, so loading and saving
    // find the folder and need not create it.
    ListsWorld()
    {
        zorvex::test::TestApplication();
        data = (dir / "data").string();
        program = (dir / "program").string();
        fs::create_directories(data + "/lists");
        fs::create_directories(program + "/lists");
        Reset();
    }
    // Reset rebuilds the control and the operations over the same folders, as a restart would. A
    // LoadAllLists after it reads only what the last SaveAllLists put on disk.
    void Reset()
    {
        // The old operations refer to the old control, so they must go before make_unique on the
        // next line destroys that control.
        ops.reset();
        control = std::make_unique<TListeZQ>();
        ops = std::make_unique<TMainFormLists>(*control, data, program);
        ops->Hooks.ShowMessage = [this](const std::string &m) { messages.push_back(m); };
        ops->Hooks.Confirm = [this](const std::string &q) {
            questions.push_back(q);
            return answer;
        };
        // Information questions get the same answer as confirmations.
        ops->Hooks.AskInformation = [this](const std::string &) { return answer; };
        // Documents are swallowed so that nothing opens during a run. The export case replaces
        // this hook to capture the written path.
        ops->Hooks.OpenDocument = [](const std::string &) {};
    }
    // Lists are numbered from 1 here, as every GetList call in these cases shows.
    TLista &List(int i) { return *control->GetList(i); }
    std::string Lists() const { return data + "/lists"; }
    // Songs are read on the adding thread: the window's events run until all arrived.
    void WaitForAdds() const { ASSERT_TRUE(QTest::qWaitFor([this] { return !ops->Adding(); }, 60000)); }
};

// Builds a list index as fixed-size records laid end to end, one per name, with no header. Both
// texts of each record are the name and both values are zero, so three names give 3 *
// ListRecordBytes bytes.
void WriteIndex(const std::string &path, const std::vector<std::string> &names)
{
    // The buffer is sized up front, so each record is encoded straight into its own slice at
    // offset i * ListRecordBytes.
    std::vector<uint8_t> bytes(ListRecordBytes * names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EncodeListRecord({names[i], names[i], 0, 0}, bytes.data() + i * ListRecordBytes);
    writeFile(path, bytes);
}

// A list of the default look holding the given shown names.
void SaveList(const std::string &path, const std::vector<std::string> &names)
{
    // A default-look list has seven columns, which later checks rely on. The path cells name files
    // under /music that need not exist, because loading a list does not look at them.
    TLista l;
    SetupDefaultList(l);
    for (const auto &n : names) {
        l.AddRow();
        l.SetCell(l.RowCount(), ColName, n);
        l.SetCell(l.RowCount(), ColPath, "/music/" + n + ".mp3");
    }
    ASSERT_TRUE(l.SaveToFile(path));
}

TEST(ListIndex, RecordsHaveTheirFixedLayoutAndNamesAreCutAtCharacters)
{
    // The record is filled with 0xEE first, and the expected record is all zeros apart from its
    // fields. The comparison therefore fails if the encoder leaves any byte unwritten.
    uint8_t rec[ListRecordBytes];
    std::memset(rec, 0xEE, sizeof rec);
    EncodeListRecord({"Database", "Data", 7, 200}, rec);
    // The layout as the expected bytes give it: a length byte at 0 with the name from 1, a length
    // byte at 256 with the second text from 257, and the two values at 512 and 513.
    std::vector<uint8_t> want(ListRecordBytes, 0);
    want[0] = 8;
    std::memcpy(&want[1], "Database", 8);
    want[256] = 4;
    std::memcpy(&want[257], "Data", 4);
    want[512] = 7;
    want[513] = 200;
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + ListRecordBytes), want);
    const TListRecord back = DecodeListRecord(rec);
    EXPECT_EQ(back.Name, "Database");
    EXPECT_EQ(back.SecondText, "Data");
    EXPECT_EQ(back.Value2, 200);

    // 254 ASCII bytes then a two-byte character: the character does not fit and goes.
    const std::string longName = std::string(254, 'x') + "\xC3\xA9" + "tail";
    // A 254-byte prefix plus a two-byte character needs 256 bytes, one more than a text field
    // holds. The whole character is dropped rather than split, so the stored length is 254.
    EncodeListRecord({longName, longName, 0, 0}, rec);
    EXPECT_EQ(rec[0], 254);
    // CutUtf8 keeps only whole characters within the byte limit. A limit of 255 stops before the
    // two-byte character, and 256 just fits it. With two three-byte characters, a limit of 4 keeps
    // one.
    EXPECT_EQ(CutUtf8(longName, 255), std::string(254, 'x'));
    EXPECT_EQ(CutUtf8(longName, 256), std::string(254, 'x') + "\xC3\xA9");
    EXPECT_EQ(CutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

TEST(ListFiles, ThreeRecordsLoadThreeListsAndSavingEmptiesTheHistory)
{
    ListsWorld s;
    WriteIndex(s.Lists() + "/lists.ssa", {"Database", "History", "Friday"});
    SaveList(s.Lists() + "/list1.lst", {"a", "b", "c"});
    SaveList(s.Lists() + "/list2.lst", {"played"});
    SaveList(s.Lists() + "/list3.lst", {"x"});
    // LoadAllLists makes one list per index record and fills list N from listN.lst. The texts of
    // the column caption are the language keys themselves, because this world installs no UIString
    // hook.
    s.ops->LoadAllLists();
    EXPECT_TRUE(s.messages.empty());
    ASSERT_EQ(s.control->ListCount(), 3);
    EXPECT_EQ(s.List(1).RowCount(), 3);
    EXPECT_EQ(s.List(3).Name, "Friday");
    EXPECT_EQ(s.List(1).GetColumn(ColName)->Caption, "tag_artist - tag_title  [ 3 main_songs ]");
    // SaveAllLists writes the index too. Its size afterwards is exactly three records, so the
    // saved index has one record per list and nothing more.
    ASSERT_TRUE(s.ops->SaveAllLists());
    EXPECT_EQ(fs::file_size(s.Lists() + "/lists.ssa"), 3 * ListRecordBytes);
    s.Reset();
    s.ops->LoadAllLists();
    EXPECT_EQ(s.List(1).RowCount(), 3);
    // After saving and reloading, the second list (named History) comes back with no rows even
    // though "played" was saved into it. This is the emptying that the case's name refers to.
    EXPECT_EQ(s.List(2).RowCount(), 0);
    EXPECT_EQ(s.List(3).GetCell(1, ColName), "x");
    // Saved again unchanged, every file is byte for byte the same.
    const auto before = readFile(s.Lists() + "/list1.lst");
    ASSERT_TRUE(s.ops->SaveAllLists());
    EXPECT_EQ(readFile(s.Lists() + "/list1.lst"), before);
}

TEST(ListFiles, ADamagedListIsReportedKeptAsideAndNeverOverwritten)
{
    ListsWorld s;
    WriteIndex(s.Lists() + "/lists.ssa", {"Database", "History", "Three", "Four", "Mine"});
    for (int i = 1; i <= 5; ++i)
        SaveList(s.Lists() + "/list" + std::to_string(i) + ".lst", {"song" + std::to_string(i)});
    auto damaged = readFile(s.Lists() + "/list5.lst");
    // Cutting the last 100 bytes damages list5.lst partway through its data, while the other four
    // files stay intact.
    damaged.erase(damaged.end() - 100, damaged.end());
    writeFile(s.Lists() + "/list5.lst", damaged);
    s.ops->LoadAllLists();
    // A damaged file gives exactly one message. It names the file and the ".damaged" copy the user
    // can find.
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_NE(s.messages[0].find("list5.lst"), std::string::npos) << s.messages[0];
    EXPECT_NE(s.messages[0].find(".damaged"), std::string::npos) << s.messages[0];
    EXPECT_EQ(s.List(1).GetCell(1, ColName), "song1");
    EXPECT_EQ(s.List(4).GetCell(1, ColName), "song4");
    // The rows read before the damage are kept, and the column layout still comes out whole at
    // seven columns.
    ASSERT_EQ(s.List(5).RowCount(), 1) << "the rows before the damage load";
    EXPECT_EQ(s.List(5).GetCell(1, ColName), "song5");
    EXPECT_EQ(s.List(5).ColumnCount(), 7);
    // The damaged bytes are set aside unchanged. The save that follows writes a fresh list5.lst
    // but must leave that copy alone.
    EXPECT_EQ(readFile(s.Lists() + "/list5.lst.damaged"), damaged);
    ASSERT_TRUE(s.ops->SaveAllLists());
    EXPECT_EQ(readFile(s.Lists() + "/list5.lst.damaged"), damaged);
    // A damaged index: whole records are used and the file set aside.
    auto index = readFile(s.Lists() + "/lists.ssa");
    // One extra byte leaves the index with five whole records and a stray tail. The five lists
    // still load, and the index itself is set aside as lists.ssa.damaged.
    index.push_back(1);
    writeFile(s.Lists() + "/lists.ssa", index);
    s.messages.clear();
    s.Reset();
    s.ops->LoadAllLists();
    EXPECT_EQ(s.control->ListCount(), 5);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_TRUE(fs::exists(s.Lists() + "/lists.ssa.damaged"));
}

TEST(ListFiles, AFailedWriteLeavesThatFileWholeAndIsReported)
{
    ListsWorld s;
    WriteIndex(s.Lists() + "/lists.ssa", {"Database", "History", "Three", "Four"});
    for (int i = 1; i <= 4; ++i)
        SaveList(s.Lists() + "/list" + std::to_string(i) + ".lst", {"old" + std::to_string(i)});
    // failAt counts write calls, and the message must name files[failAt]. This order is therefore
    // the order in which SaveAllLists writes: list1 to list4, then the index last.
    const std::vector<std::string> files = {"list1.lst", "list2.lst", "list3.lst", "list4.lst", "lists.ssa"};
    // Each round makes a different write fail and starts again from a fresh load, so the earlier
    // rounds' successful writes are what the next round reads.
    for (size_t failAt = 0; failAt < files.size(); ++failAt) {
        s.Reset();
        s.messages.clear();
        s.ops->LoadAllLists();
        std::map<std::string, std::vector<uint8_t>> old;
        for (const auto &f : files)
            old[f] = readFile(s.Lists() + "/" + f);
        // Lists 1 and 3 are changed so that the save has real new content to write, not only
        // unchanged bytes.
        s.List(1).SetCell(1, ColName, "new");
        s.List(3).SetCell(1, ColName, "new");
        size_t call = 0;
        // This hook takes over every file write of the save. call counts the writes made in this
        // round only, because it is reset each round.
        s.ops->Hooks.WriteFile = [&](const std::string &path, const void *data, size_t size) {
            // Only the chosen write fails. The rest go through the atomic writer, so the files
            // before it are complete new versions.
            if (call++ == failAt) {
                // The write breaks off half way: only the temporary copy saw anything.
                writeFile(path + ".part", std::vector<uint8_t>(static_cast<const uint8_t *>(data),
                                                               static_cast<const uint8_t *>(data) + size / 2));
                return false;
            }
            return WriteFileAtomically(path, data, size);
        };
        EXPECT_FALSE(s.ops->SaveAllLists());
        ASSERT_EQ(s.messages.size(), 1u);
        EXPECT_NE(s.messages[0].find(files[failAt]), std::string::npos) << s.messages[0];
        // The file whose write failed must still hold its old bytes exactly.
        EXPECT_EQ(readFile(s.Lists() + "/" + files[failAt]), old[files[failAt]]) << files[failAt];
        // The leftover temporary file is removed before the next round.
        fs::remove(s.Lists() + "/" + files[failAt] + ".part");
        // Every file still loads.
        s.Reset();
        s.messages.clear();
        s.ops->LoadAllLists();
        // After any single failed write, every list file and the index must load without a
        // message: the files before it hold new whole contents, and the failed one holds its old
        // contents.
        EXPECT_TRUE(s.messages.empty()) << "no load problem expected after a failed write to " << files[failAt];
    }
}

TEST(ListFilling, PlaylistsTakeCrLfRelativeAndNonAsciiLinesAndSkipTheRest)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const fs::path music = s.dir / "music";
    fs::create_directories(music / "sub");
    writeFile(music / "one.mp3", std::string("x"));
    writeFile(music / "sub" / "Bj\xC3\xB6rk.mp3", std::string("x"));
    writeFile(music / "three.wav", std::string("x"));
    // The playlist mixes a comment, a relative name, a blank line, a non-ASCII name in a
    // subfolder, a name with no file and an absolute path ending in a bare LF. Only the missing
    // name is counted as a line that names no file.
    const std::string m3u = "#EXTM3U\r\n#EXTINF:123,One\r\none.mp3\r\n\r\nsub/Bj\xC3\xB6rk.mp3\r\nmissing.mp3\r\n" +
                            (music / "three.wav").string() + "\n";
    // A UTF-8 byte order mark is put in front. Its line must still parse as "#EXTM3U" rather than
    // as a name.
    writeFile(music / "list.m3u", "\xEF\xBB\xBF" + m3u);
    s.ops->LoadM3UFile((music / "list.m3u").string());
    s.WaitForAdds();
    ASSERT_EQ(s.List(1).RowCount(), 3);
    EXPECT_EQ(s.List(1).GetCell(1, ColName), "one.mp3");
    EXPECT_EQ(s.List(1).GetCell(2, ColName), "Bj\xC3\xB6rk.mp3");
    EXPECT_EQ(s.List(1).GetCell(2, ColPath), (music / "sub" / "Bj\xC3\xB6rk.mp3").string());
    EXPECT_EQ(s.List(1).GetCell(3, ColPath), (music / "three.wav").string());
    // The line that names no file is counted after the import.
    ASSERT_EQ(s.messages.size(), 1u);
    // Comment lines and blank lines are not counted, so the message starts with "1 line of the
    // playlist".
    EXPECT_EQ(s.messages[0].rfind("1 line of the playlist", 0), 0u) << s.messages[0];
    s.messages.clear();
    // A playlist that is not there gives one message naming it, and no rows are added.
    s.ops->LoadM3UFile((music / "none.m3u").string());
    s.WaitForAdds();
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_NE(s.messages[0].find("none.m3u"), std::string::npos);
}

TEST(ListFilling, PlaylistLinesWrittenByOtherProgramsNameTheirFiles)
{
    // PlaylistLineFile resolves one playlist line against the playlist's folder and returns the
    // song's path, or "" when the line names no file that exists.
    TempDir dir;
    const fs::path music = dir / "Music";
    const std::string m = music.string(), d = dir.path().string();
    // These files make each case in the table resolvable. The "../real/inner/keep" entry exists
    // only to create dir/real/inner as the target for the folder link below.
    for (const char *name : {"Sub/song.mp3", "a b.mp3", "Caf\xE9.mp3", "Caf\xC3\xA9 2.mp3", "back\\slash.mp3",
                             " lead.mp3", "../songs/x.mp3", "../real/x.mp3", "../real/inner/keep"}) {
        fs::create_directories((music / name).parent_path());
        writeFile(music / name, std::string("x"));
    }
    // music/link points at dir/real/inner. "link/../x.mp3" must then resolve through the file
    // system to dir/real/x.mp3, not to music/x.mp3 as dropping the ".." step by name would give.
    fs::create_directory_symlink(dir / "real" / "inner", music / "link");
    // From the expectations: a drive-letter path, written with either kind of slash, resolves to
    // the part after the drive's first folder under the playlist's folder, but only when that file
    // exists. A file URL needs an empty host or "localhost", and a broken percent escape names no
    // file.
    struct Case {
        std::string line, want; // want: empty for no file
    } cases[] = {
        {"Sub/song.mp3", m + "/Sub/song.mp3"},
        {"Sub\\song.mp3", m + "/Sub/song.mp3"},
        {"Sub\\song.mp3\r", m + "/Sub/song.mp3"},
        {m + "/Sub/song.mp3", m + "/Sub/song.mp3"},
        {"C:\\Music\\Sub\\song.mp3", m + "/Sub/song.mp3"},
        {"d:/Other/Sub/song.mp3", m + "/Sub/song.mp3"},
        {"C:\\Music\\Gone\\song.mp3", ""},
        {"file://" + m + "/a%20b.mp3", m + "/a b.mp3"},
        {"FILE://localhost" + m + "/a%20b.mp3", m + "/a b.mp3"},
        {"file:///C:/Music/Sub/song.mp3", m + "/Sub/song.mp3"},
        {"file://elsewhere" + m + "/a%20b.mp3", ""},
        {"file://" + m + "/a%2", ""},
        // Linux names are bytes: a Latin-1 name on disk as it stands, else the line
        // read as Latin-1.
        {"Caf\xE9.mp3", m + "/Caf\xE9.mp3"},
        {"Caf\xE9 2.mp3", m + "/Caf\xC3\xA9 2.mp3"},
        {"file://" + m + "/Caf%E9%202.mp3", m + "/Caf\xC3\xA9 2.mp3"},
        // A backslash that is part of a name is kept when that name is there.
        {"back\\slash.mp3", m + "/back\\slash.mp3"},
        {"missing.mp3", ""},
        {"#EXTINF:123,Sub\\song.mp3", ""},
        {"", ""},
        // "." and ".." steps are taken out by name: one song, one path, even through a
        // folder that is not there (any more).
        {"../songs/x.mp3", d + "/songs/x.mp3"},
        {"..\\songs\\x.mp3", d + "/songs/x.mp3"},
        {"./Sub/song.mp3", m + "/Sub/song.mp3"},
        {"Sub/./../Sub//song.mp3", m + "/Sub/song.mp3"},
        {m + "/Renamed/../Sub/song.mp3", m + "/Sub/song.mp3"},
        {"file://" + d + "/Music/../songs/x.mp3", d + "/songs/x.mp3"},
        // Out of a linked folder only the file system's ".." finds it: its real path.
        {"link/../x.mp3", fs::canonical(dir / "real" / "x.mp3").string()},
        // Blanks and double quotes around a name; a name's own blank is kept.
        {"  Sub/song.mp3\t", m + "/Sub/song.mp3"},
        {"\"Sub/song.mp3\"", m + "/Sub/song.mp3"},
        {" \" ./a b.mp3 \"  ", m + "/a b.mp3"},
        {" lead.mp3", m + "/ lead.mp3"},
        {"  #EXTINF:1,song.mp3", ""},
        {" \t ", ""},
        {"\"\"", ""},
        // "file:" with one slash.
        {"file:" + m + "/a%20b.mp3", m + "/a b.mp3"},
        {"file:/C:/Music/Sub/song.mp3", m + "/Sub/song.mp3"},
        {"file:song.mp3", ""},
    };
    // Each line is resolved on its own against m. The failing line is printed so a mismatch shows
    // which form broke.
    for (const Case &c : cases)
        EXPECT_EQ(PlaylistLineFile(c.line, m), c.want) << "line: " << c.line;
}

TEST(ListFilling, PlaylistFilesAreSplitAtEveryLineEndAndReadInUtf16)
{
    // The helper builds a UTF-16 file: a byte order mark, then each code unit as two bytes in the
    // chosen order. One char16_t per character is enough because every character used lies in the
    // basic plane.
    const auto utf16 = [](const std::u16string &text, bool little) {
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : text) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            bytes += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return bytes;
    };
    using Lines = std::vector<std::string>;
    // want lists the lines in UTF-8. A CR followed by LF ends a line once, while two CRs in a row
    // give an empty line between them.
    struct Case {
        std::string bytes;
        Lines want;
    } cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},                   // old Macintosh line ends
        {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
        {"\xEF\xBB\xBF#EXTM3U\rx.mp3", {"#EXTM3U", "x.mp3"}},
        {utf16(u"#EXTM3U\r\nBj\u00F6rk.mp3\r\u0130stanbul.mp3\r\n", true),
         {"#EXTM3U", "Bj\xC3\xB6rk.mp3", "\xC4\xB0stanbul.mp3"}},
        {utf16(u"a\nB\u00F6\n", false), {"a", "B\xC3\xB6"}},
        {"", {}},
    };
    // PlaylistLines takes the raw bytes, drops a UTF-8 or UTF-16 byte order mark, decodes UTF-16
    // into UTF-8 and splits at CR, LF or CRLF. Empty input gives no lines, and a final line end
    // adds no empty line.
    for (const Case &c : cases)
        EXPECT_EQ(PlaylistLines(c.bytes), c.want) << "bytes: " << testing::PrintToString(c.bytes);
}

// A playlist in UTF-16 with old Macintosh line ends, lines that step out of its folder,
// quoted and with blanks: its songs come under their plain paths, and the one line that
// names no file is counted.
TEST(ListFilling, AUtf16PlaylistWithCrLineEndsBringsItsSongsUnderPlainPaths)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const fs::path m3u = s.dir / "m3u", songs = s.dir / "songs";
    fs::create_directories(m3u);
    fs::create_directories(songs);
    writeFile(songs / "x.mp3", std::string("x"));
    writeFile(m3u / "y.mp3", std::string("x"));
    writeFile(songs / "\xC4\xB0stanbul.mp3", std::string("x"));
    // The lines use CR alone. " ./y.mp3 " must be trimmed and resolved in the playlist's own
    // folder, the quotes around the "../songs" name must be dropped, and the empty line from
    // "\r\r" must not be counted.
    const std::u16string text = u"#EXTM3U\r../songs/x.mp3\r  ./y.mp3 \r\r\"../songs/\u0130stanbul.mp3\"\r"
                                u"../songs/gone.mp3\r";
    // The bytes are written by hand in little-endian order after an FF FE mark, as a file from
    // another program would have them.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text)
        bytes += std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    writeFile(m3u / "mac.m3u", bytes);
    s.ops->LoadM3UFile((m3u / "mac.m3u").string());
    s.WaitForAdds();
    // Three of the four named songs exist. The fourth line (gone.mp3) is the one counted in the
    // message.
    ASSERT_EQ(s.List(1).RowCount(), 3);
    EXPECT_EQ(s.List(1).GetCell(1, ColPath), (songs / "x.mp3").string());
    EXPECT_EQ(s.List(1).GetCell(2, ColPath), (m3u / "y.mp3").string());
    EXPECT_EQ(s.List(1).GetCell(3, ColPath), (songs / "\xC4\xB0stanbul.mp3").string());
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].rfind("1 line of the playlist", 0), 0u) << s.messages[0];
}

TEST(ListFilling, FolderWalksNeverFollowFolderLinksAndVisitEachFolderOnce)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const fs::path top = s.dir / "top";
    fs::create_directories(top / "a" / "b");
    writeFile(top / "1.mp3", std::string("x"));
    writeFile(top / "a" / "2.ogg", std::string("x"));
    writeFile(top / "a" / "b" / "3.MP3", std::string("x"));
    writeFile(top / "a" / "notes.txt", std::string("x"));
    // The "loop" link points back up from a/b and would send a walk that follows folder links
    // round forever. "proc" points at a large system tree. Neither may be entered.
    fs::create_directory_symlink("..", top / "a" / "b" / "loop");
    fs::create_directory_symlink("/proc", top / "proc");
    // A link to a file is still taken as a song, and it shows up as link.mp3. Only links to
    // folders are skipped.
    fs::create_symlink(top / "1.mp3", top / "a" / "link.mp3");
    s.ops->AddFolderRecursive(top.string(), false, 1);
    s.WaitForAdds();
    std::vector<std::string> names;
    for (int r = 1; r <= s.List(1).RowCount(); ++r)
        names.push_back(s.List(1).GetCell(r, ColName));
    // notes.txt is left out as not a song, and 3.MP3 is taken despite its upper-case extension.
    // The order matches visiting each folder's entries by name and descending into a subfolder
    // where its name falls, so 3.MP3 from a/b comes before link.mp3 in a.
    EXPECT_EQ(names, (std::vector<std::string>{"1.mp3", "2.ogg", "3.MP3", "link.mp3"}));
    s.List(1).ClearRows();
    // Without recursion only the top folder's own songs come in, so just 1.mp3.
    s.ops->AddFolder(top.string(), false, 1);
    s.WaitForAdds();
    EXPECT_EQ(s.List(1).RowCount(), 1);
    // Through a link to the top folder the walk still ends.
    fs::create_directory_symlink(top, s.dir / "toplink");
    s.List(1).ClearRows();
    // When the starting path is itself a link to a folder, the walk goes through it, finds the
    // same four songs and still ends.
    s.ops->AddFolderRecursive((s.dir / "toplink").string(), false, 1);
    s.WaitForAdds();
    EXPECT_EQ(s.List(1).RowCount(), 4);
}

TEST(ListRows, RemoveSearchMarkAndMove)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    for (const char *n : {"Alpha", "Beta", "GAMMA RAY", "Delta"})
        s.ops->SetSongRow(1, std::string("/m/") + n, false, "", "", "", n);
    TLista &l = s.List(1);
    // SetCursor kind 0 moves the selection and kind 3 marks a row, as the later checks through
    // SelectedRow, IsRowMarked and MarkCount show. With nothing marked, the remove takes row 4 and
    // the selection moves to the new last row.
    l.SetCursor(0, 4);
    s.ops->RemoveButtonClick();
    EXPECT_EQ(l.RowCount(), 3);
    EXPECT_EQ(l.SelectedRow(), 3);
    // Typing searches only after SearchEnter, so this text leaves the selection where it was.
    s.ops->SearchChange("mma"); // typing is not on yet
    EXPECT_EQ(l.SelectedRow(), 3);
    s.ops->SearchEnter();
    l.SetCursor(0, 1);
    // The leading blank is dropped but the inner blank counts, and case is folded: " mma r" finds
    // "GAMMA RAY" at row 3 even though the selection starts at row 1.
    s.ops->SearchChange(" mma r");
    EXPECT_EQ(l.SelectedRow(), 3);
    // SearchChange looks from the top, so "a" finds Alpha at row 1 although the selection was at
    // row 3.
    s.ops->SearchChange("a");
    EXPECT_EQ(l.SelectedRow(), 1);
    // SearchNext looks from the row after the selection: Beta at row 2.
    s.ops->SearchNext("a");
    EXPECT_EQ(l.SelectedRow(), 2);
    // Alpha lies only above the selection, and the search does not wrap round, so the selection
    // stays at row 2.
    s.ops->SearchNext("alpha"); // no wrapping
    EXPECT_EQ(l.SelectedRow(), 2);
    // InsertSong marks the selected row and moves the selection down one, so the next press marks
    // the next row.
    s.ops->InsertSong();
    EXPECT_TRUE(l.IsRowMarked(2));
    EXPECT_EQ(l.SelectedRow(), 3);
    // The first InsertAllSongs marks all three rows. The second finds row 1 marked and clears
    // every mark.
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 3);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 0);
    // DragUpClick moves the selected row up one place, and the selection goes with it.
    s.ops->DragUpClick();
    EXPECT_EQ(l.GetCell(2, ColName), "GAMMA RAY");
    EXPECT_EQ(l.SelectedRow(), 2);
    // Non-ASCII search folds case too.
    s.ops->SetSongRow(1, "/m/e", false, "", "", "", "\xC3\x89t\xC3\xA9");
    // FindRow(text, from) returns the row that matches or -1. Case folding also covers letters
    // outside ASCII.
    EXPECT_EQ(s.ops->FindRow("\xC3\xA9T\xC3\x89", 1), 4);
}

// A list of rows "r1".."rN" as the shown names.
void FillRows(ListsWorld &s, int n)
{
    SetupDefaultList(s.List(1));
    for (int i = 1; i <= n; ++i)
        s.ops->SetSongRow(1, "/m/r" + std::to_string(i), false, "", "", "", "r" + std::to_string(i));
}

std::vector<std::string> Names(const TLista &l)
{
    std::vector<std::string> v;
    for (int32_t p = 1; p <= l.RowCount(); ++p)
        v.push_back(l.GetCell(p, ColName));
    return v;
}

std::string SelectedName(const TLista &l)
{
    // With no selection, SelectedRow is not positive and the name is "".
    return l.SelectedRow() > 0 ? l.GetCell(l.SelectedRow(), ColName) : "";
}

TEST(ListRows, RemoveTakesTheMarkedRowsOrElseTheCursorRow)
{
    using V = std::vector<std::string>;
    // cursor -1 means no row is selected. selected is the name selected afterwards, "" for none.
    // question is the single confirmation expected, "" when none is asked.
    struct Case {
        const char *what;
        std::vector<int32_t> marks;
        int32_t cursor;
        bool answer;
        V rows;
        std::string selected, question;
    } cases[] = {
        {"marks around the cursor", {2, 4}, 3, true, {"r1", "r3", "r5"}, "r3",
         "main_confirmremovesongs 2 main_confirm_part2"},
        {"every row marked", {1, 2, 3, 4, 5}, 1, true, {}, "", "main_confirmremovesongs 5 main_confirm_part2"},
        {"the marked cursor row", {1, 2}, 2, true, {"r3", "r4", "r5"}, "",
         "main_confirmremovesongs 2 main_confirm_part2"},
        {"marks, cancelled", {2, 4}, 3, false, {"r1", "r2", "r3", "r4", "r5"}, "r3",
         "main_confirmremovesongs 2 main_confirm_part2"},
        {"no marks: the cursor row", {}, 2, true, {"r1", "r3", "r4", "r5"}, "r3", ""},
        {"no marks: the last row", {}, 5, true, {"r1", "r2", "r3", "r4"}, "r4", ""},
        {"no marks and no cursor", {}, -1, true, {"r1", "r2", "r3", "r4", "r5"}, "", ""},
    };
    // Each case starts from a fresh world with rows r1 to r5. Marked rows go only after a
    // confirmation whose text carries their count, while with no marks the cursor row goes without
    // a question.
    for (const Case &c : cases) {
        ListsWorld s;
        FillRows(s, 5);
        TLista &l = s.List(1);
        for (int32_t m : c.marks)
            l.SetCursor(3, m);
        // Marks are set before the selection, so the selection is the last cursor placed.
        if (c.cursor > 0)
            l.SetCursor(0, c.cursor);
        s.answer = c.answer;
        s.ops->RemoveButtonClick();
        EXPECT_EQ(Names(l), c.rows) << c.what;
        EXPECT_EQ(SelectedName(l), c.selected) << c.what;
        // A confirmed removal leaves no marks, and a cancelled one keeps every mark it found.
        EXPECT_EQ(l.MarkCount(), c.answer ? 0 : static_cast<int32_t>(c.marks.size())) << c.what;
        EXPECT_EQ(s.questions, c.question.empty() ? V{} : V{c.question}) << c.what;
        // CheckInvariants gives "" when the list finds its own bookkeeping consistent. Each
        // removal path must leave it so.
        EXPECT_EQ(l.CheckInvariants(), "") << c.what;
        // The caption's counter follows the row count after a removal: "[ main_empty ]" for none,
        // otherwise "[ N main_songs ]".
        if (c.rows.size() < 5) { // the counter follows a removal
            const std::string count =
                c.rows.empty() ? "[ main_empty ]" : "[ " + std::to_string(c.rows.size()) + " main_songs ]";
            EXPECT_NE(l.GetColumn(ColName)->Caption.find(count), std::string::npos) << c.what;
        }
    }
}

TEST(ListRows, MarkAllMarksEveryRowUnlessTheFirstIsMarked)
{
    ListsWorld s;
    // On a list with no rows and no columns, mark-all must do nothing harmful.
    s.ops->InsertAllSongs(); // an empty list
    FillRows(s, 5);
    TLista &l = s.List(1);
    l.SetCursor(3, 3);
    l.SetCursor(0, 2);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkedRows(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(l.CursorCount(), 3 + 5);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 0);
    EXPECT_EQ(l.CursorCount(), 4);
    // Clearing every mark leaves the selection on row 2, where it was before.
    EXPECT_EQ(l.SelectedRow(), 2);
    // Row 1 alone decides: with it marked, every mark goes.
    l.SetCursor(3, 1);
    l.SetCursor(3, 4);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 0);
    EXPECT_EQ(l.CheckInvariants(), "");
}

TEST(ListSearch, ErasingTheTextLeavesTheCursorWhereItIs)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    for (const char *n : {"Alpha", "Beta", "Gamma"})
        s.ops->SetSongRow(1, std::string("/m/") + n, false, "", "", "", n);
    TLista &l = s.List(1);
    s.ops->SearchEnter();
    s.ops->SearchChange("gam");
    EXPECT_EQ(l.SelectedRow(), 3);
    // Erasing the text, even down to nothing or a lone blank, must not move the selection back to
    // the top.
    for (const char *erased : {"ga", "g", "", " "}) {
        s.ops->SearchChange(erased);
        EXPECT_EQ(l.SelectedRow(), 3) << "\"" << erased << "\"";
    }
    s.ops->SearchNext("");
    EXPECT_EQ(l.SelectedRow(), 3);
    // An empty text matches no row.
    EXPECT_EQ(s.ops->FindRow("", 1), -1);
    s.ops->SearchChange("a");
    EXPECT_EQ(l.SelectedRow(), 1);
}

TEST(ListSearch, EveryScriptIsFoundWhateverTheCaseTyped)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const char *const names[] = {"Plain ASCII Song", "Ay\xC5\x9F" "e Y\xC4\xB1lmaz - G\xC3\xB6ky\xC3\xBCz\xC3\xBC",
                                 "Die Stra\xC3\x9F" "e", "\xEF\xAC\x81re Starter",
                                 "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 Nights",
                                 "\xCE\x9F\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x8D\xCF\x82", "\xC4\xB0zmir",
                                 "\xC4\xB0stanbul Geceleri"};
    for (const char *n : names)
        s.ops->SetSongRow(1, "/m/x.mp3", false, "", "", "", n);
    struct Case {
        const char *text;
        int32_t row; // -1: none
    } cases[] = {
        {"yilmaz", 2}, {"YILMAZ", 2}, {"Y\xC4\xB1LMAZ", 2}, {"y\xC4\xB1lmaz", 2}, {"ay\xC5\x9F" "e", 2},
        {"AY\xC5\x9E" "E", 2}, {"G\xC3\x96KY\xC3\x9CZ", 2}, {"ascii", 1},
        {"strasse", 3}, {"STRASSE", 3}, {"stra\xC3\x9F" "e", 3},    // sharp s upper-cases to SS
        {"fire", 4}, {"FI", 4},                                      // the ligature
        {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", 5},     // Cyrillic
        {"\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x8D\xCF\x83", 6}, // Greek, final sigma
        {"\xC4\xB0ZMIR", 7}, {"\xC4\xB0zmir", 7}, {"izmir", 7},
        // The dotted capital I upper-cases to itself, and is found as "I" too.
        {"istanbul", 8}, {"ISTANBUL", 8}, {"\xC4\xB0stanbul", 8}, {"\xC4\xB0STANBUL", 8}, {"stanbul gece", 8},
        {"\xC4\xB0STANBUL GECE", 8}, {"\xC4\xB1stanbul", 8},
        {"yilmazz", -1}, {"strasze", -1},
    };
    // Matching folds by upper case. ß becomes SS, so "strasse" finds "Straße". The fi ligature is
    // found by "fire", the final sigma matches a medial one, and the dotless ı and the dotted İ
    // both match plain I.
    for (const Case &c : cases)
        EXPECT_EQ(s.ops->FindRow(c.text, 1), c.row) << "\"" << c.text << "\"";

    // An ASCII text at every place of ASCII names of every length around eight bytes,
    // found only where it is whole.
    ListsWorld t;
    SetupDefaultList(t.List(1));
    // This sweep puts "aBc" at every offset in a name of dots, from length 1 to 20, including
    // offsets where the end of the name cuts it short. For example, length 4 at offset 1 gives
    // ".aBc", which is found, and offset 2 gives "..aB", which is not.
    for (size_t length = 1; length <= 20; ++length)
        for (size_t at = 0; at + 3 <= length + 2; ++at) {
            std::string name(length, '.');
            const size_t from = std::min(at, length);
            name.replace(from, std::string::npos, std::string("aBc").substr(0, length - from));
            t.List(1).ClearRows();
            t.ops->SetSongRow(1, "/m/x.mp3", false, "", "", "", name);
            const bool whole = name.size() >= 3 && name.find("aBc") != std::string::npos;
            EXPECT_EQ(t.ops->FindRow("AbC", 1), whole ? 1 : -1) << "\"" << name << "\"";
        }
}

// Every character whose upper case holds an ASCII letter (the dotted capital I counting
// as "I"): the name made of it alone is found by that letter.
TEST(ListSearch, AnAsciiTextFindsEveryCharacterThatUpperCasesToIt)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    s.ops->SetSongRow(1, "/m/x.mp3", false, "", "", "", "x");
    int found = 0;
    // Every code point outside the surrogate range is tried, each as a one-character name in the
    // same row.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString upper = QString::fromUcs4(&c, 1).toUpper().replace(QChar(0x130), u'I');
        // Only the first ASCII character of the upper case is used. For ß, whose upper case is
        // "SS", that is "S", and searching "S" must find the name ß.
        const auto ascii = std::find_if(upper.begin(), upper.end(), [](QChar q) { return q.unicode() < 0x80; });
        if (ascii == upper.end())
            continue;
        ++found;
        const std::string name = QString::fromUcs4(&c, 1).toStdString();
        s.List(1).SetCell(1, ColName, name);
        EXPECT_EQ(s.ops->FindRow(std::string(1, static_cast<char>(ascii->unicode())), 1), 1)
            << "U+" << std::hex << static_cast<uint32_t>(c);
    }
    // This check makes sure the loop found at least one such character, so the checks above were
    // actually made.
    EXPECT_GT(found, 0);
}

TEST(ListPreview, TheSliderIsEnabledOnlyForASongThatOpensWithOverTwoSeconds)
{
    // The slider's maximum is the byte count divided by 176400, minus one. Worked through: 0 gives
    // -1, 352799 gives 0, 352800 gives 1, and 300 * 176400 + 5 gives 299. The slider is enabled,
    // at position 1, only when that maximum is at least 1.
    struct Case {
        int64_t bytes;
        std::string want;
    } cases[] = {
        {0, "disable max=-1 off"},
        {2 * 176400 - 1, "disable max=0 off"},
        {2 * 176400, "disable max=1 position=1 enable on"},
        {300 * 176400 + 5, "disable max=299 position=1 enable on"},
    };
    for (const Case &c : cases) {
        ListsWorld s;
        FillRows(s, 2);
        std::string log, opened;
        // The open hook records the path it was given and reports the case's byte count as the
        // song's size.
        s.ops->Hooks.PreviewOpen = [&](const std::string &path) {
            opened = path;
            return c.bytes;
        };
        // The log keeps the order of the calls: the slider is always disabled first, and enabled
        // and switched on only at the end.
        s.ops->Hooks.EnablePreviewSlider = [&](bool on) { log += on ? " enable" : " disable"; };
        s.ops->Hooks.SetPreviewMax = [&](int32_t max) { log += " max=" + std::to_string(max); };
        s.ops->Hooks.SetPreviewPosition = [&](int32_t p) { log += " position=" + std::to_string(p); };
        s.ops->Hooks.SetPreviewOn = [&](bool on) { log += on ? " on" : " off"; };
        // PopupClick picks row 2 for the menu, and Preview opens that row's path.
        s.ops->PopupClick(2);
        s.ops->Preview();
        EXPECT_EQ(opened, "/m/r2");
        EXPECT_EQ(log, " " + c.want) << c.bytes << " bytes";
    }
}

TEST(ListRows, SongsAddedToAListWithoutColumnsGetTheDefaultColumns)
{
    ListsWorld s;
    // A fresh list has no columns. The first song added gives it the seven default ones, and the
    // list written to a stream reads back with the path in place.
    ASSERT_EQ(s.List(1).ColumnCount(), 0);
    s.ops->SetSongRow(1, "/m/a.mp3", false, "", "", "", "a");
    EXPECT_EQ(s.List(1).ColumnCount(), 7);
    const auto image = s.List(1).SaveToStream();
    TLista back;
    EXPECT_TRUE(back.LoadFromStream(image.data(), image.size()).Ok);
    EXPECT_EQ(back.GetCell(1, ColPath), "/m/a.mp3");
}

// The questions in the built-in English read as sentences; a language file of the older
// form (no "%1" for the list's name) is asked as it stands.
TEST(ListQuestions, TheCountAndTheListNameStandInTheirSentences)
{
    // texts override English keys. want holds, in order, the questions for removing marked rows,
    // deleting the files from disk and deleting a list.
    struct Case {
        const char *language;
        std::vector<std::pair<const char *, const char *>> texts; // over the English
        std::vector<std::string> want;                            // remove, delete files, delete list
    } cases[] = {
        {"English", {},
         {"Remove 4 marked songs?", "Delete 4 files from the disk? This cannot be undone!",
          "Delete the list Warm-up?"}},
        {"older file",
         {{"main_confirmremovesongs", "Entferne"}, {"main_confirm_part2", "markierte Titel?"},
          {"main_confirmdeletelist", "Diese Liste l\xC3\xB6schen?"}},
         {"Entferne 4 markierte Titel?", "Delete 4 files from the disk? This cannot be undone!",
          "Diese Liste l\xC3\xB6schen?"}},
    };
    for (const Case &c : cases) {
        // UIStrings is global, so it is reset before each case and again at the end. The overrides
        // must not leak into other cases.
        ResetUIStringsToEnglish();
        for (const auto &[key, text] : c.texts)
            UIStrings[LanguageKeyIndex(key)] = text;
        ListsWorld s;
        // A tree browser over the control gives NewList and DeleteList nodes to work on.
        TSKINTreeNode tree(nullptr, s.control.get());
        s.ops->SetBrowser(&tree);
        s.ops->Hooks.UIString = [](const std::string &key) { return UIString(key); };
        s.ops->Hooks.InputBox = [](const std::string &, const std::string &, std::string &value) {
            value = "Warm-up";
            return true;
        };
        // Every question is refused, so nothing is removed, deleted or dropped, and all three
        // questions are still asked.
        s.answer = false;
        FillRows(s, 5);
        for (int32_t r = 1; r <= 4; ++r)
            s.List(1).SetCursor(3, r);
        s.ops->RemoveButtonClick();
        s.ops->PhysicalDelete();
        while (s.control->ListCount() < 4) // the four fixed lists come first
            s.control->AddList();
        s.ops->NewList();
        // The new list's node is selected in the tree so that DeleteList asks about that list.
        const int32_t node = s.List(s.control->ListCount()).NodeId;
        for (int32_t r = 0; r < tree.RowCount(); ++r)
            if (tree.GetNodeId(r) == node)
                tree.SetSelectedRow(r);
        s.ops->DeleteList();
        // The older text has no "%1" and is asked word for word. The delete-files question stays
        // in English because this case does not override it.
        EXPECT_EQ(s.questions, c.want) << c.language;
    }
    ResetUIStringsToEnglish();
}

// LOAD of a row whose song is gone says so instead of doing nothing; a row that is
// there loads.
TEST(ListRows, LoadingARowWhoseSongIsGoneTellsTheUser)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const std::string there = (s.dir / "there.mp3").string(), gone = (s.dir / "gone.mp3").string();
    writeFile(there, std::string("x"));
    s.ops->SetSongRow(1, there, false, "", "", "", "there");
    s.ops->SetSongRow(1, gone, false, "", "", "", "gone");
    std::vector<std::string> loads;
    // A load records "deck:row" only when the song was actually handed to a deck.
    s.ops->Hooks.LoadInDeck = [&](int deck, int32_t row, const std::string &) {
        loads.push_back(std::to_string(deck) + ":" + std::to_string(row));
    };
    struct Case {
        const char *how;
        std::function<void()> load;
    } cases[] = {
        {"menu A", [&] { s.ops->LoadInDeckA(); }},
        {"menu B", [&] { s.ops->LoadInDeckB(); }},
        {"dragged onto deck B", [&] { s.ops->DroppedOnDeck(1); }},
    };
    for (const Case &c : cases) {
        for (int32_t row : {1, 2}) {
            loads.clear();
            s.messages.clear();
            // The menu row and the selection are both set, so loads that go by either one see the
            // same row.
            s.ops->PopupClick(row);
            s.List(1).SetCursor(0, row);
            c.load();
            if (row == 1) {
                EXPECT_EQ(loads.size(), 1u) << c.how;
                EXPECT_TRUE(s.messages.empty()) << c.how;
            } else {
                EXPECT_TRUE(loads.empty()) << c.how;
                ASSERT_EQ(s.messages.size(), 1u) << c.how;
                // A gone song gives this message word for word and no load.
                EXPECT_EQ(s.messages[0], "The file \"" + gone +
                                             "\" does NOT exist anymore !\nYou should remove all the dead files "
                                             "from the list !");
            }
        }
    }
}

TEST(ListRows, DeletingFilesAndDeadRows)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    const fs::path a = s.dir / "a.mp3", b = s.dir / "b.mp3";
    writeFile(a, std::string("x"));
    writeFile(b, std::string("x"));
    for (const fs::path &p : {a, b, s.dir / "gone.mp3"})
        s.ops->SetSongRow(1, p.string(), false, "", "", "", p.filename().string());
    TLista &l = s.List(1);
    l.SetCursor(0, 3);
    // Only the row whose file is missing goes. The selection was on that last row and moves to the
    // new last row.
    s.ops->RemoveDeadSongs();
    EXPECT_EQ(l.RowCount(), 2);
    EXPECT_EQ(l.SelectedRow(), 2);
    l.SetCursor(3, 1);
    // With row 1 marked and the confirmation answered yes, a.mp3 is deleted from the disk along
    // with its row, and b.mp3 is left alone.
    s.ops->PhysicalDelete();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(l.RowCount(), 1);
}

TEST(ListExport, CellsAreEscapedAndRowsAlternate)
{
    ListsWorld s;
    TSKINTreeNode tree(nullptr, s.control.get());
    s.ops->SetBrowser(&tree);
    SetupDefaultList(s.List(1));
    s.List(1).Name = "Mine <b>";
    s.ops->SetSongRow(1, "/m/1", false, "<script>alert(1)</script>", "", "Tom & Jerry's \"best\"", "One");
    s.ops->SetSongRow(1, "/m/2", false, "", "", "", "Two");
    s.ops->SetSongRow(1, "/m/3", false, "", "", "", "Thr\xC3\xA9\x65");
    std::string opened;
    s.ops->Hooks.OpenDocument = [&](const std::string &p) { opened = p; };
    s.ops->ListExport();
    // The page goes to list.html in the data folder and is handed to OpenDocument.
    ASSERT_EQ(opened, s.data + "/list.html");
    const auto bytes = readFile(opened);
    const std::string html(bytes.begin(), bytes.end());
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 0), 0u);
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    // Ampersands, angle brackets, double quotes and apostrophes in cells and in the list's name
    // come out as entities, so no tag from the data reaches the page.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("Tom &amp; Jerry&#39;s &quot;best&quot;"), std::string::npos);
    EXPECT_NE(html.find("Mine &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("Thr\xC3\xA9\x65"), std::string::npos);
    EXPECT_NE(html.find("&nbsp;"), std::string::npos);
    // The first LF after the end of the first line must come straight after a CR. This shows that
    // the later lines also end in CR LF.
    EXPECT_EQ(html.find("\n", html.find("\r\n") + 2), html.find("\r\n", html.find("\r\n") + 2) + 1)
        << "lines end in CR LF";
    std::vector<std::string> colours;
    // bgcolor is collected from each table row: the header row's colour first, then the three song
    // rows alternating between two colours.
    for (size_t at = 0; (at = html.find("<tr bgcolor=\"#", at)) != std::string::npos; ++at)
        colours.push_back(html.substr(at + 13, 7));
    EXPECT_EQ(colours, (std::vector<std::string>{"#d1d1d1", "#ffffff", "#f4f4f4", "#ffffff"}));
    // An empty cell is written as a non-breaking space, so its table cell still shows.
    EXPECT_EQ(HtmlText(""), "&nbsp;");
}

TEST(ListBpm, TheCacheGivesThreeDigitsInsideTheBpmRange)
{
    ListsWorld s;
    const std::string cache = (s.dir / "songinfo.ssa").string();
    struct Case {
        const char *file;
        double bpm;
        const char *want;
    } cases[] = {{"a.mp3", 99.6, "100"}, {"b.mp3", 74.2, "074"}, {"c.mp3", 73.0, ""},
                 {"d.mp3", -128.4, "128"}, {"e.mp3", 155.4, "155"}, {"f.mp3", 155.6, ""}};
    std::vector<uint8_t> bytes(SongInfoRecordBytes * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        TSongInfoRecord r;
        r.Key = cases[i].file;
        r.BPM = cases[i].bpm;
        EncodeSongInfoRecord(r, bytes.data() + i * SongInfoRecordBytes);
    }
    writeFile(cache, bytes);
    // The path of the song-information file is global, so it is saved here and put back at the
    // end.
    const std::string before = SongInfoPath();
    SetSongInfoPath(cache);
    for (const auto &c : cases)
        EXPECT_EQ(s.ops->ReadSongInfoBPM(std::string("/any/folder/") + c.file), c.want) << c.file;
    EXPECT_EQ(s.ops->ReadSongInfoBPM("/x/unknown.mp3"), "");
    SetSongInfoPath(before);
}

TEST(ListBrowser, DroppedRowsAreCopiedToTheListUnderThePointerAndUnmarked)
{
    ListsWorld s;
    s.control->AddList();
    s.control->AddList();
    s.control->AddList();
    s.control->AddList();
    for (int i = 1; i <= 5; ++i)
        SetupDefaultList(s.List(i));
    s.List(5).Name = "Target";
    TSKINTreeNode tree(nullptr, s.control.get());
    s.ops->SetBrowser(&tree);
    s.control->SetCurrentList(1);
    for (const char *n : {"one", "two", "three"})
        s.ops->SetSongRow(1, std::string("/m/") + n, false, "g", "c", "a", n);
    s.List(1).SetCursor(3, 1);
    s.List(1).SetCursor(3, 3);
    ASSERT_TRUE(tree.DragOverAt(18 * 4 + 5 + 9)); // row 4: "Target"
    // The marked rows 1 and 3 are copied to "Target" with all their cells, so row 2 there is
    // "three" with album "a". The marks in the source list are cleared.
    s.ops->DoDropList();
    ASSERT_EQ(s.List(5).RowCount(), 2);
    EXPECT_EQ(s.List(5).GetCell(2, ColName), "three");
    EXPECT_EQ(s.List(5).GetCell(2, ColAlbum), "a");
    EXPECT_EQ(s.List(1).MarkCount(), 0);
    // Dropping on the list that is showing does nothing.
    ASSERT_TRUE(tree.DragOverAt(18 * 1 + 5 + 9));
    s.List(1).SetCursor(0, 2);
    s.ops->DoDropList();
    EXPECT_EQ(s.List(1).RowCount(), 3);
    // New lists: names cut at a character, made from the default look.
    s.ops->Hooks.InputBox = [](const std::string &, const std::string &, std::string &v) {
        // The name is 254 bytes plus a three-byte character, 257 in all. Cut at a character within
        // 255 bytes, it keeps only the 254 bytes before that character.
        v = std::string(254, 'n') + "\xE2\x82\xAC";
        return true;
    };
    s.ops->NewList();
    ASSERT_EQ(s.control->ListCount(), 6);
    EXPECT_EQ(s.List(6).Name, std::string(254, 'n'));
    // A node id of zero or more shows that the new list got a node in the browser.
    EXPECT_GE(s.List(6).NodeId, 0);
    EXPECT_EQ(s.List(6).ColumnCount(), 7);
}

TEST(TagHelpers, CleaningBlanksControlsAndKeepsEveryPrintableCharacter)
{
    // From the cases: tabs and line ends become blanks, and printable characters of any length
    // pass through. A two-byte control character becomes one blank, while each byte of a broken
    // sequence becomes its own blank.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"a\tb\nc", "a b c"},
        {std::string("x\x14y\x15z", 5), "x y\x15z"},
        {"\xC3\xB6\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xB6\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"\xC2\x85mid", " mid"},
        {"bad\xC8 byte", "bad  byte"},
        {"\xE2\x82", "  "},
    };
    for (const auto &c : cases) {
        std::string t = c.in;
        CleanTagText(t);
        EXPECT_EQ(t, c.want) << c.in;
    }
}

TEST(TagHelpers, ShownNameFallsBackToTheFileName)
{
    TempDir dir;
    const auto p = dir / "My Song.Mp3";
    writeFile(p, std::string(200, '\0'));
    // A file with no tag is shown under its file name, with the case as on disk.
    EXPECT_EQ(GetSongTitle(p.string(), true).ShownName, "My Song.Mp3");
    EXPECT_EQ(GetSongTitle("/dev/sr0/Track07.cda", true).ShownName, "Track07.cda");
    // Only the last path component's extension counts, so the dot in "b.c" does not. It comes back
    // upper-cased with its dot, and "" when there is none.
    EXPECT_EQ(UpperExtension("/a/b.c/Song.mP3"), ".MP3");
    EXPECT_EQ(UpperExtension("/a/b.c/noext"), "");
}

} // namespace

namespace {

TEST(InstalledLists, TheDefaultFilesLoadWithSevenColumnsAndFourLists)
{
    TLista l;
    // The build writes the default list files into its binary folder. A failed load reports the
    // error.
    const auto res = l.LoadFromFile(std::string(ZORVEX_BIN_DIR) + "/lists/default.lst");
    ASSERT_TRUE(res.Ok) << res.Error << " (the build writes this file into the program folder)";
    EXPECT_EQ(l.ColumnCount(), 7);
    EXPECT_EQ(l.RowCount(), 0);
    EXPECT_TRUE(l.GetColumn(ColNumber)->Numbered);
    const auto index = readFile(std::string(ZORVEX_BIN_DIR) + "/lists/default_lists.ssa");
    // The default index holds exactly four records, beginning with Database and History.
    ASSERT_EQ(index.size(), 4 * ListRecordBytes);
    EXPECT_EQ(DecodeListRecord(index.data()).Name, "Database");
    EXPECT_EQ(DecodeListRecord(index.data() + ListRecordBytes).Name, "History");
    // A first run: the data folder holds copies of the defaults, and every list loads.
    ListsWorld s;
    fs::copy_file(std::string(ZORVEX_BIN_DIR) + "/lists/default_lists.ssa", s.Lists() + "/lists.ssa");
    for (int i = 1; i <= 4; ++i)
        fs::copy_file(std::string(ZORVEX_BIN_DIR) + "/lists/default.lst", s.Lists() + "/list" + std::to_string(i) + ".lst");
    s.ops->LoadAllLists();
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(s.control->ListCount(), 4);
    EXPECT_EQ(s.List(1).GetColumn(ColName)->Caption, "tag_artist - tag_title  [ main_empty ]");
}

} // namespace

// ---- the lists part of the main window: the operations wired to the control model,
// the message boxes and the language.

namespace {

// One message box as the sink received it: its kind, its text and whether it asked a question.
struct Box {
    TMessageKind kind;
    std::string text;
    bool question;
};

class ListsPartTest : public ::testing::Test {
protected:
    // The data and program folders are globals, so they are saved here and pointed at the
    // temporary root. Actions are created from the form's operations only after the part has added
    // its operations.
    void SetUp() override
    {
        zorvex::test::TestApplication();
        savedData = DataFolder;
        savedProgram = ProgramFolder;
        DataFolder = (dir / "data").string();
        ProgramFolder = (dir / "program").string();
        fs::create_directories(dir / "data/lists");
        // Every box is recorded and answered yes, so questions never block.
        SetMessageSink([this](TMessageKind kind, const std::string &text, bool question) {
            boxes.push_back({kind, text, question});
            return true;
        });
        form = new TMainForm;
        auto p = std::make_unique<TMainFormListsPart>(*form);
        part = p.get();
        form->AddPart(std::move(p));
        part->AddOperations(*form);
        CreateActions(form->Operations());
    }
    // Actions are freed while the form still exists. The mixer, the message sink, the language
    // texts and the folders are all globals that some cases change, so each is put back.
    void TearDown() override
    {
        FreeActions();
        delete form;
        ::Mixer.reset();
        SetMessageSink(nullptr);
        ResetUIStringsToEnglish();
        DataFolder = savedData;
        ProgramFolder = savedProgram;
    }
    TLista &List() { return *part->ListControl().GetList(1); }
    // SetText overrides one global language text. TearDown restores English afterwards.
    static void SetText(const char *key, const std::string &text) { UIStrings[LanguageKeyIndex(key)] = text; }

    TempDir dir;
    std::string savedData, savedProgram;
    std::vector<Box> boxes;
    TMainForm *form = nullptr;
    TMainFormListsPart *part = nullptr;
};

// Separators are skipped, so the captions can be compared as a plain list.
QStringList Captions(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *a : menu.actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

TEST_F(ListsPartTest, TheExportQuestionIsAnInformationBox)
{
    // An information question goes to the sink as an information box with the question flag set,
    // and the sink's answer comes back.
    ASSERT_TRUE(part->Lists().Hooks.AskInformation("export?"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, mkInformation);
    EXPECT_TRUE(boxes[0].question);
    EXPECT_EQ(boxes[0].text, "export?");
}

TEST_F(ListsPartTest, ThePreviewSliderIsEnabledOnlyWhileASongOpened)
{
    ::Mixer = std::make_unique<TQORMixer>();
    TSliderAction &slider = *SliderActions[FindSliderAction("preview")];
    zorvex::test::FakeSlider bound;
    bound.minimum = 0;
    bound.maximum = 100;
    // The bound fake slider mirrors the action, so its enabled flag shows what the window would
    // show.
    slider.Bind(0, &bound);
    const fs::path song = dir / "three.wav";
    // Three seconds of 44100 Hz stereo give a maximum of 2 with the slider at 1, which matches the
    // maximum being seconds minus one.
    zorvex::test::writeWav(song, std::vector<int16_t>(3 * 44100 * 2, 1000), 2, 44100);
    part->Lists().SetSongRow(1, song.string(), false, "", "", "", "three seconds");
    part->Lists().SetSongRow(1, (dir / "gone.wav").string(), false, "", "", "", "gone");

    part->Lists().PopupClick(1);
    part->Lists().Preview();
    EXPECT_TRUE(slider.GetEnabled());
    EXPECT_TRUE(bound.enabled);
    EXPECT_EQ(slider.GetMax(), 2);
    EXPECT_EQ(slider.GetPosition(), 1);
    EXPECT_TRUE(::Mixer->PreviewOn.load());

    // A row whose file is gone cannot be opened, so the slider is disabled again.
    part->Lists().PopupClick(2);
    part->Lists().Preview();
    EXPECT_FALSE(slider.GetEnabled());
    EXPECT_FALSE(bound.enabled);
    slider.Unbind();
}

// The preview switch's lamp (turned over by its own press) ends up showing whether the
// preview plays.
TEST_F(ListsPartTest, ThePreviewLampIsLitOnlyWhileAPreviewPlays)
{
    ::Mixer = std::make_unique<TQORMixer>();
    TButtonAction &lamp = *ButtonActions[FindButtonAction("ss_preview")];
    const fs::path song = dir / "three.wav", short_ = dir / "short.wav";
    zorvex::test::writeWav(song, std::vector<int16_t>(3 * 44100 * 2, 1000), 2, 44100);
    zorvex::test::writeWav(short_, std::vector<int16_t>(44100 * 2, 1000), 2, 44100);
    part->Lists().SetSongRow(1, song.string(), false, "", "", "", "three seconds");
    part->Lists().SetSongRow(1, short_.string(), false, "", "", "", "one second");
    part->Lists().SetSongRow(1, (dir / "gone.wav").string(), false, "", "", "", "gone");
    struct Case {
        int32_t row;
        bool playing; // before the press
        bool lit;
    } cases[] = {{1, false, true}, {1, true, false}, {2, false, false}, {3, false, false}, {0, false, false}};
    for (const Case &c : cases) {
        ::Mixer->PreviewOn.store(c.playing);
        if (c.row > 0)
            List().SetCursor(0, c.row);
        else
            List().ClearCursor(0, List().SelectedRow());
        // The press has already flipped the lamp itself. StopPreviewClick must set it to match
        // whether the preview actually plays.
        lamp.SetSelected(!c.playing); // what the press itself did
        part->Lists().StopPreviewClick();
        EXPECT_EQ(lamp.GetSelected(), c.lit) << "row " << c.row;
        EXPECT_EQ(::Mixer->PreviewOn.load(), c.lit) << "row " << c.row;
    }
    // A song that plays, then one that cannot be opened from the list's menu: off.
    part->Lists().PopupClick(1);
    part->Lists().Preview();
    EXPECT_TRUE(lamp.GetSelected());
    part->Lists().PopupClick(3);
    part->Lists().Preview();
    EXPECT_FALSE(lamp.GetSelected());
    EXPECT_FALSE(::Mixer->PreviewOn.load());
}

TEST_F(ListsPartTest, MenuCaptionsComeFromTheLanguage)
{
    SetText("main_createnewlist", "Neue Liste");
    SetText("main_editlist", "Liste umbenennen");
    SetText("main_exportlist", "Liste exportieren");
    SetText("main_lockcolumnsorting", "Sortierung sperren");
    SetText("main_lockcolumnsize", "Spaltenbreiten sperren");
    SetText("listmenu_preview", "Vorhören");
    // The delete item takes its caption from the delete button's hint, not from the language
    // texts.
    ButtonActions[FindButtonAction("list_delete")]->SetHint("Liste l\xC3\xB6schen");

    QMenu playlist;
    // A playlist node's menu has four items, and any other node's menu has only the new-list item.
    ASSERT_TRUE(part->BuildNodeMenu(playlist, TSKINTreeNode::MenuPlaylist));
    EXPECT_EQ(Captions(playlist),
              (QStringList{"Neue Liste", "Liste umbenennen", "Liste l\u00f6schen", "Liste exportieren"}));
    QMenu others;
    ASSERT_TRUE(part->BuildNodeMenu(others, TSKINTreeNode::MenuOthers));
    EXPECT_EQ(Captions(others), QStringList{"Neue Liste"});
    QMenu rows;
    part->BuildListMenu(rows);
    // The first item of the row menu is the preview.
    EXPECT_EQ(Captions(rows).value(0), "Vorhören");

    // The column menu, opened by its button in the list's header.
    TListeZQ &control = part->ListControl();
    // The control is given a size and painted so that the header button has a rectangle to aim at.
    control.resize(630, 240);
    control.Picture();
    const QPoint button = control.ButtonRect(0).center();
    QMouseEvent down(QEvent::MouseButtonPress, button, control.mapToGlobal(button), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    // A press followed by a release on the button opens the column menu, which is then found as
    // the child named "Context".
    QApplication::sendEvent(&control, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, button, control.mapToGlobal(button), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&control, &up);
    const QMenu *columns = control.findChild<QMenu *>("Context");
    ASSERT_NE(columns, nullptr);
    const QStringList texts = Captions(*columns);
    ASSERT_GE(texts.size(), 2);
    // The two lock items come last in the column menu.
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{"Sortierung sperren", "Spaltenbreiten sperren"}));
}

} // namespace
