// The list operations: the index file, loading and saving every list (damaged files,
// failed writes), filling from folders and playlists, rows, search, the export page,
// the BPM column and the tag helpers.
#include "app/MainFormLists.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>

#include "app/TAG.h"
#include "engine/QORSoundCore.h"
#include "platform/AtomicFile.h"
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zorvex::test::readFile;
using zorvex::test::TempDir;
using zorvex::test::writeFile;

namespace {


// A data folder and a program folder, a list control and the operations over them.
struct ListsWorld {
    TempDir dir;
    std::string data, program;
    std::vector<std::string> messages;
    std::unique_ptr<TListeZQ> control;
    std::unique_ptr<TMainFormLists> ops;
    bool answer = true;

    ListsWorld()
    {
        zorvex::test::TestApplication();
        data = (dir / "data").string();
        program = (dir / "program").string();
        fs::create_directories(data + "/lists");
        fs::create_directories(program + "/lists");
        Reset();
    }
    void Reset()
    {
        ops.reset();
        control = std::make_unique<TListeZQ>();
        ops = std::make_unique<TMainFormLists>(*control, data, program);
        ops->Hooks.ShowMessage = [this](const std::string &m) { messages.push_back(m); };
        ops->Hooks.Confirm = [this](const std::string &) { return answer; };
        ops->Hooks.AskInformation = [this](const std::string &) { return answer; };
        ops->Hooks.OpenDocument = [](const std::string &) {};
    }
    TLista &List(int i) { return *control->GetList(i); }
    std::string Lists() const { return data + "/lists"; }
};

void WriteIndex(const std::string &path, const std::vector<std::string> &names)
{
    std::vector<uint8_t> bytes(ListRecordBytes * names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EncodeListRecord({names[i], names[i], 0, 0}, bytes.data() + i * ListRecordBytes);
    writeFile(path, bytes);
}

// A list of the default look holding the given shown names.
void SaveList(const std::string &path, const std::vector<std::string> &names)
{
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
    uint8_t rec[ListRecordBytes];
    std::memset(rec, 0xEE, sizeof rec);
    EncodeListRecord({"Database", "Data", 7, 200}, rec);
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
    EncodeListRecord({longName, longName, 0, 0}, rec);
    EXPECT_EQ(rec[0], 254);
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
    s.ops->LoadAllLists();
    EXPECT_TRUE(s.messages.empty());
    ASSERT_EQ(s.control->ListCount(), 3);
    EXPECT_EQ(s.List(1).RowCount(), 3);
    EXPECT_EQ(s.List(3).Name, "Friday");
    EXPECT_EQ(s.List(1).GetColumn(ColName)->Caption, "tag_artist - tag_title  [ 3 main_songs ]");
    ASSERT_TRUE(s.ops->SaveAllLists());
    EXPECT_EQ(fs::file_size(s.Lists() + "/lists.ssa"), 3 * ListRecordBytes);
    s.Reset();
    s.ops->LoadAllLists();
    EXPECT_EQ(s.List(1).RowCount(), 3);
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
    damaged.erase(damaged.end() - 100, damaged.end());
    writeFile(s.Lists() + "/list5.lst", damaged);
    s.ops->LoadAllLists();
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_NE(s.messages[0].find("list5.lst"), std::string::npos) << s.messages[0];
    EXPECT_NE(s.messages[0].find(".damaged"), std::string::npos) << s.messages[0];
    EXPECT_EQ(s.List(1).GetCell(1, ColName), "song1");
    EXPECT_EQ(s.List(4).GetCell(1, ColName), "song4");
    EXPECT_EQ(s.List(5).RowCount(), 0);
    EXPECT_EQ(s.List(5).ColumnCount(), 7) << "the damaged list gets the default columns";
    EXPECT_EQ(readFile(s.Lists() + "/list5.lst.damaged"), damaged);
    ASSERT_TRUE(s.ops->SaveAllLists());
    EXPECT_EQ(readFile(s.Lists() + "/list5.lst.damaged"), damaged);
    // A damaged index: whole records are used and the file set aside.
    auto index = readFile(s.Lists() + "/lists.ssa");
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
    const std::vector<std::string> files = {"list1.lst", "list2.lst", "list3.lst", "list4.lst", "lists.ssa"};
    for (size_t failAt = 0; failAt < files.size(); ++failAt) {
        s.Reset();
        s.messages.clear();
        s.ops->LoadAllLists();
        std::map<std::string, std::vector<uint8_t>> old;
        for (const auto &f : files)
            old[f] = readFile(s.Lists() + "/" + f);
        s.List(1).SetCell(1, ColName, "new");
        s.List(3).SetCell(1, ColName, "new");
        size_t call = 0;
        s.ops->Hooks.WriteFile = [&](const std::string &path, const void *data, size_t size) {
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
        EXPECT_EQ(readFile(s.Lists() + "/" + files[failAt]), old[files[failAt]]) << files[failAt];
        fs::remove(s.Lists() + "/" + files[failAt] + ".part");
        // Every file still loads.
        s.Reset();
        s.messages.clear();
        s.ops->LoadAllLists();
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
    const std::string m3u = "#EXTM3U\r\n#EXTINF:123,One\r\none.mp3\r\n\r\nsub/Bj\xC3\xB6rk.mp3\r\nmissing.mp3\r\n" +
                            (music / "three.wav").string() + "\n";
    writeFile(music / "list.m3u", "\xEF\xBB\xBF" + m3u);
    s.ops->LoadM3UFile((music / "list.m3u").string());
    ASSERT_EQ(s.List(1).RowCount(), 3);
    EXPECT_EQ(s.List(1).GetCell(1, ColName), "one.mp3");
    EXPECT_EQ(s.List(1).GetCell(2, ColName), "Bj\xC3\xB6rk.mp3");
    EXPECT_EQ(s.List(1).GetCell(2, ColPath), (music / "sub" / "Bj\xC3\xB6rk.mp3").string());
    EXPECT_EQ(s.List(1).GetCell(3, ColPath), (music / "three.wav").string());
    s.ops->LoadM3UFile((music / "none.m3u").string());
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_NE(s.messages[0].find("none.m3u"), std::string::npos);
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
    fs::create_directory_symlink("..", top / "a" / "b" / "loop");
    fs::create_directory_symlink("/proc", top / "proc");
    fs::create_symlink(top / "1.mp3", top / "a" / "link.mp3");
    s.ops->AddFolderRecursive(top.string(), false, 1);
    std::vector<std::string> names;
    for (int r = 1; r <= s.List(1).RowCount(); ++r)
        names.push_back(s.List(1).GetCell(r, ColName));
    EXPECT_EQ(names, (std::vector<std::string>{"1.mp3", "2.ogg", "3.MP3", "link.mp3"}));
    s.List(1).ClearRows();
    s.ops->AddFolder(top.string(), false, 1);
    EXPECT_EQ(s.List(1).RowCount(), 1);
    // Through a link to the top folder the walk still ends.
    fs::create_directory_symlink(top, s.dir / "toplink");
    s.List(1).ClearRows();
    s.ops->AddFolderRecursive((s.dir / "toplink").string(), false, 1);
    EXPECT_EQ(s.List(1).RowCount(), 4);
}

TEST(ListRows, RemoveSearchMarkAndMove)
{
    ListsWorld s;
    SetupDefaultList(s.List(1));
    for (const char *n : {"Alpha", "Beta", "GAMMA RAY", "Delta"})
        s.ops->SetSongRow(1, std::string("/m/") + n, false, "", "", "", n);
    TLista &l = s.List(1);
    l.SetCursor(0, 4);
    s.ops->RemoveButtonClick();
    EXPECT_EQ(l.RowCount(), 3);
    EXPECT_EQ(l.SelectedRow(), 3);
    s.ops->SearchChange("mma"); // typing is not on yet
    EXPECT_EQ(l.SelectedRow(), 3);
    s.ops->SearchEnter();
    l.SetCursor(0, 1);
    s.ops->SearchChange(" mma r");
    EXPECT_EQ(l.SelectedRow(), 3);
    s.ops->SearchChange("a");
    EXPECT_EQ(l.SelectedRow(), 1);
    s.ops->SearchNext("a");
    EXPECT_EQ(l.SelectedRow(), 2);
    s.ops->SearchNext("alpha"); // no wrapping
    EXPECT_EQ(l.SelectedRow(), 2);
    s.ops->InsertSong();
    EXPECT_TRUE(l.IsRowMarked(2));
    EXPECT_EQ(l.SelectedRow(), 3);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 3);
    s.ops->InsertAllSongs();
    EXPECT_EQ(l.MarkCount(), 0);
    s.ops->DragUpClick();
    EXPECT_EQ(l.GetCell(2, ColName), "GAMMA RAY");
    EXPECT_EQ(l.SelectedRow(), 2);
    // Non-ASCII search folds case too.
    s.ops->SetSongRow(1, "/m/e", false, "", "", "", "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(s.ops->FindRow("\xC3\xA9T\xC3\x89", 1), 4);
}

TEST(ListRows, SongsAddedToAListWithoutColumnsGetTheDefaultColumns)
{
    ListsWorld s;
    ASSERT_EQ(s.List(1).ColumnCount(), 0);
    s.ops->SetSongRow(1, "/m/a.mp3", false, "", "", "", "a");
    EXPECT_EQ(s.List(1).ColumnCount(), 7);
    const auto image = s.List(1).SaveToStream();
    TLista back;
    EXPECT_TRUE(back.LoadFromStream(image.data(), image.size()).Ok);
    EXPECT_EQ(back.GetCell(1, ColPath), "/m/a.mp3");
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
    s.ops->RemoveDeadSongs();
    EXPECT_EQ(l.RowCount(), 2);
    EXPECT_EQ(l.SelectedRow(), 2);
    l.SetCursor(3, 1);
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
    ASSERT_EQ(opened, s.data + "/list.html");
    const auto bytes = readFile(opened);
    const std::string html(bytes.begin(), bytes.end());
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 0), 0u);
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("Tom &amp; Jerry&#39;s &quot;best&quot;"), std::string::npos);
    EXPECT_NE(html.find("Mine &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("Thr\xC3\xA9\x65"), std::string::npos);
    EXPECT_NE(html.find("&nbsp;"), std::string::npos);
    EXPECT_EQ(html.find("\n", html.find("\r\n") + 2), html.find("\r\n", html.find("\r\n") + 2) + 1)
        << "lines end in CR LF";
    std::vector<std::string> colours;
    for (size_t at = 0; (at = html.find("<tr bgcolor=\"#", at)) != std::string::npos; ++at)
        colours.push_back(html.substr(at + 13, 7));
    EXPECT_EQ(colours, (std::vector<std::string>{"#d1d1d1", "#ffffff", "#f4f4f4", "#ffffff"}));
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
        v = std::string(254, 'n') + "\xE2\x82\xAC";
        return true;
    };
    s.ops->NewList();
    ASSERT_EQ(s.control->ListCount(), 6);
    EXPECT_EQ(s.List(6).Name, std::string(254, 'n'));
    EXPECT_GE(s.List(6).NodeId, 0);
    EXPECT_EQ(s.List(6).ColumnCount(), 7);
}

TEST(TagHelpers, CleaningBlanksControlsAndKeepsEveryPrintableCharacter)
{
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
    EXPECT_EQ(GetSongTitle(p.string(), true).ShownName, "My Song.Mp3");
    EXPECT_EQ(GetSongTitle("/dev/sr0/Track07.cda", true).ShownName, "Track07.cda");
    EXPECT_EQ(UpperExtension("/a/b.c/Song.mP3"), ".MP3");
    EXPECT_EQ(UpperExtension("/a/b.c/noext"), "");
}

} // namespace

namespace {

TEST(InstalledLists, TheDefaultFilesLoadWithSevenColumnsAndFourLists)
{
    TLista l;
    const auto res = l.LoadFromFile(std::string(ZORVEX_BIN_DIR) + "/lists/default.lst");
    ASSERT_TRUE(res.Ok) << res.Error << " (the build writes this file into the program folder)";
    EXPECT_EQ(l.ColumnCount(), 7);
    EXPECT_EQ(l.RowCount(), 0);
    EXPECT_TRUE(l.GetColumn(ColNumber)->Numbered);
    const auto index = readFile(std::string(ZORVEX_BIN_DIR) + "/lists/default_lists.ssa");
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
