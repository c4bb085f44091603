// No list is lost to a damaged index: every list file there is loads whatever
// "lists.ssa" holds, a new list never takes the name of a file on disk, the lists of a
// run are written within seconds of a change (the History aside), and a list the user
// deleted does not come back.
#include "app/MainFormLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/RegularFile.h"
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zorvex::test::readFile;
using zorvex::test::TempDir;
using zorvex::test::writeFile;

namespace {

struct World {
    TempDir dir;
    std::string data, program;
    std::vector<std::string> messages;
    std::unique_ptr<TListeZQ> control;
    std::unique_ptr<TMainFormLists> ops;
    std::unique_ptr<TSKINTreeNode> tree;

    World()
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
        tree.reset();
        ops.reset();
        control = std::make_unique<TListeZQ>();
        ops = std::make_unique<TMainFormLists>(*control, data, program);
        ops->Hooks.ShowMessage = [this](const std::string &m) { messages.push_back(m); };
        ops->Hooks.Confirm = [](const std::string &) { return true; };
        tree = std::make_unique<TSKINTreeNode>(nullptr, control.get());
        ops->SetBrowser(tree.get());
    }
    std::string Lists() const { return data + "/lists"; }
    std::string File(int i) const { return Lists() + "/list" + std::to_string(i) + ".lst"; }
    TLista &List(int i) { return *control->GetList(i); }
    // The first shown name of each list, "" for an empty one.
    std::vector<std::string> FirstSongs()
    {
        std::vector<std::string> out;
        for (int i = 1; i <= control->ListCount(); ++i)
            out.push_back(List(i).RowCount() ? List(i).GetCell(1, ColName) : "");
        return out;
    }
};

void WriteIndex(const std::string &path, int count)
{
    std::vector<uint8_t> bytes(ListRecordBytes * size_t(count));
    for (int i = 0; i < count; ++i)
        EncodeListRecord({"name" + std::to_string(i + 1), "", 0, 0}, bytes.data() + size_t(i) * ListRecordBytes);
    writeFile(path, bytes);
}

void SaveList(const std::string &path, const std::string &song)
{
    TLista l;
    SetupDefaultList(l);
    l.AddRow();
    l.SetCell(1, ColName, song);
    l.SetCell(1, ColPath, "/music/" + song + ".mp3");
    ASSERT_TRUE(l.SaveToFile(path));
}

} // namespace

// Six list files on disk under an index that lost records in different ways.
TEST(ListsKept, EveryListFileLoadsWhateverTheIndexHolds)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
    };
    const Case cases[] = {
        {"cut inside the third record", [](const std::string &p) { fs::resize_file(p, 2 * ListRecordBytes + 100); }},
        {"cut at a record boundary", [](const std::string &p) { fs::resize_file(p, 2 * ListRecordBytes); }},
        {"cut to nothing", [](const std::string &p) { fs::resize_file(p, 0); }},
        {"missing", [](const std::string &p) { fs::remove(p); }},
        {"unreadable (a folder)", [](const std::string &p) { fs::remove(p), fs::create_directory(p); }},
    };
    for (const Case &c : cases) {
        World w;
        WriteIndex(w.Lists() + "/lists.ssa", 6);
        for (int i = 1; i <= 6; ++i)
            SaveList(w.File(i), "song" + std::to_string(i));
        c.damage(w.Lists() + "/lists.ssa");
        w.ops->LoadAllLists();
        EXPECT_EQ(w.FirstSongs(), (std::vector<std::string>{"song1", "song2", "song3", "song4", "song5", "song6"}))
            << c.what;
        // Saving and loading again keeps all six.
        fs::remove_all(w.Lists() + "/lists.ssa");
        ASSERT_TRUE(w.ops->SaveAllLists()) << c.what;
        w.Reset();
        w.ops->LoadAllLists();
        EXPECT_EQ(w.control->ListCount(), 6) << c.what;
        EXPECT_EQ(w.List(6).GetCell(1, ColName), "song6") << c.what;
    }
}

// The new list's file never is one that is there: a file past the known lists (with
// or without a gap before it) is loaded as a list of its own first.
TEST(ListsKept, ANewListNeverTakesTheNameOfAFileOnDisk)
{
    struct Case {
        std::vector<int> extraFiles; // made after the load
        int newListAt;
    };
    const Case cases[] = {{{}, 5}, {{5}, 6}, {{5, 6}, 7}};
    for (const Case &c : cases) {
        World w;
        WriteIndex(w.Lists() + "/lists.ssa", 4);
        for (int i = 1; i <= 4; ++i)
            SaveList(w.File(i), "song" + std::to_string(i));
        w.ops->LoadAllLists();
        for (int k : c.extraFiles)
            SaveList(w.File(k), "late" + std::to_string(k));
        w.ops->Hooks.InputBox = [](const std::string &, const std::string &, std::string &v) {
            v = "fresh";
            return true;
        };
        w.ops->NewList();
        ASSERT_EQ(w.control->ListCount(), c.newListAt);
        EXPECT_EQ(w.List(c.newListAt).Name, "fresh");
        EXPECT_EQ(w.List(c.newListAt).RowCount(), 0);
        ASSERT_TRUE(w.ops->SaveAllLists());
        for (int k : c.extraFiles) {
            w.Reset();
            w.ops->LoadAllLists();
            EXPECT_EQ(w.List(k).GetCell(1, ColName), "late" + std::to_string(k)) << "list " << k;
        }
    }
}

// Edits reach the disk at the next periodic save; the History keeps its file; a
// deleted list's file goes so that it does not come back; a failure is told once.
TEST(ListsKept, ChangedListsAreSavedWithoutAnExitAndDeletedOnesStayDeleted)
{
    World w;
    WriteIndex(w.Lists() + "/lists.ssa", 5);
    for (int i = 1; i <= 5; ++i)
        SaveList(w.File(i), "song" + std::to_string(i));
    w.ops->LoadAllLists();
    ASSERT_TRUE(w.ops->SaveChangedLists());
    const auto history = readFile(w.File(2));
    w.List(1).SetCell(1, ColName, "edited");
    w.List(2).SetCell(1, ColName, "played now");
    const auto stamp3 = fs::last_write_time(w.File(3));
    ASSERT_TRUE(w.ops->SaveChangedLists());
    EXPECT_EQ(readFile(w.File(2)), history) << "the History is written only at exit";
    EXPECT_EQ(fs::last_write_time(w.File(3)), stamp3) << "an unchanged list is not written again";
    {
        World again;
        again.data = w.data;
        again.Reset();
        again.ops->LoadAllLists();
        EXPECT_EQ(again.List(1).GetCell(1, ColName), "edited");
        EXPECT_EQ(again.List(2).GetCell(1, ColName), "song2");
    }
    // List 5 deleted: after the save neither the index nor a file holds it.
    w.control->SetCurrentList(1);
    w.control->DeleteList(5);
    ASSERT_TRUE(w.ops->SaveChangedLists());
    EXPECT_FALSE(fs::exists(w.File(5)));
    w.Reset();
    w.ops->LoadAllLists();
    EXPECT_EQ(w.control->ListCount(), 4);
    ASSERT_TRUE(w.ops->SaveChangedLists());

    // A write that fails is told once, however many saves fail.
    std::vector<std::string> told;
    SetFileProblemHandler([&](const std::string &m) { told.push_back(m); });
    w.ops->Hooks.WriteFile = [](const std::string &, const void *, size_t) { return false; };
    for (int n = 0; n < 3; ++n) {
        w.List(3).SetCell(1, ColName, "change " + std::to_string(n));
        EXPECT_FALSE(w.ops->SaveChangedLists());
    }
    SetFileProblemHandler(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("list3.lst"), std::string::npos) << told[0];
    EXPECT_TRUE(w.messages.empty()) << "no box per periodic save";
}
