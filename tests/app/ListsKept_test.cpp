// No list is lost to a damaged index: every list file there is loads whatever
// "lists.ssa" holds, a new list never takes the name of a file on disk, the lists of a
// run are written within seconds of a change (the History aside), a list the user
// deleted does not come back and costs no other list, however the save after it ends,
// and a cut list file keeps its rows.
#include "app/MainFormLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/AtomicFile.h"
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

namespace {

// Lists 1-4 and the user's lists named as given, each holding one song of its own name.
void MakeNamedLists(World &w, const std::vector<std::string> &userLists)
{
    std::vector<std::string> names = {"Database", "History", "Temporary", "Explorer"};
    names.insert(names.end(), userLists.begin(), userLists.end());
    std::vector<uint8_t> index(ListRecordBytes * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EncodeListRecord({names[i], names[i], 0, 0}, index.data() + i * ListRecordBytes);
        SaveList(w.File(int(i) + 1), "song of " + names[i]);
    }
    writeFile(w.Lists() + "/lists.ssa", index);
}

// Each list's name with its first song, as the next start shows them.
std::vector<std::string> NamesAndSongs(World &w)
{
    std::vector<std::string> out;
    for (int i = 5; i <= w.control->ListCount(); ++i)
        out.push_back(w.List(i).Name + ": " + (w.List(i).RowCount() ? w.List(i).GetCell(1, ColName) : ""));
    return out;
}

std::vector<std::string> Expected(const std::vector<std::string> &names)
{
    std::vector<std::string> out;
    for (const auto &n : names)
        out.push_back(n + ": song of " + n);
    return out;
}

struct Crash {};

} // namespace

// Whichever list goes, the others keep their own songs at the next start, after the
// periodic save; and a list made after a deletion gets its own rows, not the old file's.
TEST(ListsKept, ADeletedListCostsNoOtherList)
{
    struct Case {
        int deleted;
        std::vector<std::string> left;
    } cases[] = {{5, {"B", "C"}}, {6, {"A", "C"}}, {7, {"A", "B"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("list " + std::to_string(c.deleted) + " deleted");
        World w;
        MakeNamedLists(w, {"A", "B", "C"});
        w.ops->LoadAllLists();
        ASSERT_TRUE(w.ops->SaveChangedLists());
        w.control->SetCurrentList(1);
        w.control->DeleteList(c.deleted);
        ASSERT_TRUE(w.ops->SaveChangedLists());
        EXPECT_FALSE(fs::exists(w.File(7)));
        EXPECT_FALSE(fs::exists(w.Lists() + "/lists.journal"));
        w.Reset();
        w.ops->LoadAllLists();
        EXPECT_EQ(NamesAndSongs(w), Expected(c.left));
        EXPECT_TRUE(w.messages.empty());
    }
    // The last list deleted and a new one made before the save: the new one's rows.
    World w;
    MakeNamedLists(w, {"A", "B", "C"});
    w.ops->LoadAllLists();
    w.control->DeleteList(7);
    w.ops->Hooks.InputBox = [](const std::string &, const std::string &, std::string &v) {
        v = "D";
        return true;
    };
    w.ops->NewList();
    w.List(7).AddRow();
    w.List(7).SetCell(1, ColName, "song of D");
    ASSERT_TRUE(w.ops->SaveChangedLists());
    w.Reset();
    w.ops->LoadAllLists();
    EXPECT_EQ(NamesAndSongs(w), Expected({"A", "B", "D"}));
}

// The save after a deletion, stopped dead before or after each of its writes (as a
// kill would), or with one write failing: the next start shows the lists as they were
// before it or as after it, each list's name with its own songs, and nothing deleted
// comes back.
TEST(ListsKept, AKillAtAnyStepOfTheSaveAfterADeletionLeavesOldOrNewLists)
{
    const std::vector<std::string> before = Expected({"A", "B", "C"}), after = Expected({"B", "C"});
    // The writes of the whole save, in order.
    std::vector<std::string> steps;
    {
        World w;
        MakeNamedLists(w, {"A", "B", "C"});
        w.ops->LoadAllLists();
        ASSERT_TRUE(w.ops->SaveChangedLists()); // the rounds of the session so far
        w.control->DeleteList(5);
        w.ops->Hooks.WriteFile = [&](const std::string &path, const void *data, size_t size) {
            steps.push_back(fs::path(path).filename().string());
            return WriteFileAtomically(path, data, size);
        };
        ASSERT_TRUE(w.ops->SaveChangedLists());
    }
    ASSERT_EQ(steps, (std::vector<std::string>{"lists.journal", "list5.lst", "list6.lst", "lists.ssa"}));

    enum How { KillBefore, KillAfter, Fail };
    std::vector<uint8_t> journal;
    for (How how : {KillBefore, KillAfter, Fail})
        for (size_t at = 0; at < steps.size(); ++at) {
            SCOPED_TRACE(std::string(how == KillBefore ? "killed before " : how == KillAfter ? "killed after " : "failed ") +
                         steps[at]);
            World w;
            MakeNamedLists(w, {"A", "B", "C"});
            w.ops->LoadAllLists();
            ASSERT_TRUE(w.ops->SaveChangedLists());
            w.control->DeleteList(5);
            size_t call = 0;
            w.ops->Hooks.WriteFile = [&](const std::string &path, const void *data, size_t size) {
                const bool here = call++ == at;
                if (here && how == KillBefore)
                    throw Crash();
                if (here && how == Fail)
                    return false;
                const bool ok = WriteFileAtomically(path, data, size);
                if (path.find("lists.journal") != std::string::npos)
                    journal = readFile(path);
                if (here && how == KillAfter)
                    throw Crash();
                return ok;
            };
            bool killed = false;
            try {
                EXPECT_FALSE(w.ops->SaveChangedLists());
            } catch (const Crash &) {
                killed = true;
            }
            EXPECT_EQ(killed, how != Fail);
            w.Reset();
            w.ops->LoadAllLists();
            // Once the journal is whole on the disk, the start finishes the change.
            const bool changed = how == KillAfter || at > 0;
            EXPECT_EQ(NamesAndSongs(w), changed ? after : before);
            EXPECT_TRUE(w.messages.empty()) << w.messages[0];
            EXPECT_FALSE(fs::exists(w.Lists() + "/lists.journal"));
            EXPECT_EQ(fs::exists(w.File(7)), !changed);
            // And the start after that shows the same.
            w.Reset();
            w.ops->LoadAllLists();
            EXPECT_EQ(NamesAndSongs(w), changed ? after : before);
        }

    // Killed after the last step but before the journal went: it is done again.
    World w;
    MakeNamedLists(w, {"A", "B", "C"});
    w.ops->LoadAllLists();
    w.control->DeleteList(5);
    ASSERT_TRUE(w.ops->SaveChangedLists());
    ASSERT_FALSE(journal.empty());
    writeFile(w.Lists() + "/lists.journal", journal);
    w.Reset();
    w.ops->LoadAllLists();
    EXPECT_EQ(NamesAndSongs(w), after);
    EXPECT_FALSE(fs::exists(w.Lists() + "/lists.journal"));

    // A journal that is not whole is not trusted: kept aside, the lists load from their
    // files.
    writeFile(w.Lists() + "/lists.journal", std::vector<uint8_t>(journal.begin(), journal.begin() + journal.size() / 2));
    w.Reset();
    w.ops->LoadAllLists();
    EXPECT_EQ(NamesAndSongs(w), after);
    EXPECT_TRUE(fs::exists(w.Lists() + "/lists.journal.damaged"));
    ASSERT_EQ(w.messages.size(), 1u);
}

// A failed write of the save after a deletion is tried again at the next round, which
// then puts the whole change on the disk, an edit made with the deletion too.
TEST(ListsKept, ASaveAfterADeletionThatFailedIsFinishedAtTheNextRound)
{
    for (const std::string failing : {"lists.journal", "list6.lst", "lists.ssa"}) {
        SCOPED_TRACE(failing);
        World w;
        MakeNamedLists(w, {"A", "B", "C"});
        w.ops->LoadAllLists();
        ASSERT_TRUE(w.ops->SaveChangedLists()); // the rounds of the session so far
        w.List(3).SetCell(1, ColName, "edited with the deletion");
        w.control->DeleteList(5);
        bool fail = true;
        w.ops->Hooks.WriteFile = [&](const std::string &path, const void *data, size_t size) {
            if (fail && fs::path(path).filename() == failing)
                return false;
            return WriteFileAtomically(path, data, size);
        };
        EXPECT_FALSE(w.ops->SaveChangedLists());
        fail = false;
        EXPECT_TRUE(w.ops->SaveChangedLists());
        EXPECT_FALSE(fs::exists(w.Lists() + "/lists.journal"));
        EXPECT_FALSE(fs::exists(w.File(7)));
        w.Reset();
        w.ops->LoadAllLists();
        EXPECT_EQ(NamesAndSongs(w), Expected({"B", "C"}));
        EXPECT_EQ(w.List(3).GetCell(1, ColName), "edited with the deletion");
    }
}

// A list file cut inside what follows its rows comes up with every row, the cut file
// kept aside and the message telling how many rows were read; the next save writes the
// list whole again.
TEST(ListsKept, AListFileCutAfterItsRowsKeepsTheRows)
{
    World w;
    MakeNamedLists(w, {"A"});
    TLista l;
    SetupDefaultList(l);
    for (int r = 1; r <= 3; ++r) {
        l.AddRow();
        l.SetCell(r, ColName, "row " + std::to_string(r));
    }
    auto image = l.SaveToStream();
    image.resize(image.size() - 100); // inside the last column's sort data
    writeFile(w.File(5), image);
    w.ops->LoadAllLists();
    ASSERT_EQ(w.List(5).RowCount(), 3);
    EXPECT_EQ(w.List(5).GetCell(3, ColName), "row 3");
    EXPECT_EQ(readFile(w.File(5) + ".damaged"), image);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("3 of its 3 rows were read"), std::string::npos) << w.messages[0];
    EXPECT_NE(w.messages[0].find("list5.lst.damaged"), std::string::npos) << w.messages[0];
    ASSERT_TRUE(w.ops->SaveChangedLists());
    w.Reset();
    w.messages.clear();
    w.ops->LoadAllLists();
    EXPECT_EQ(w.List(5).RowCount(), 3);
    EXPECT_TRUE(w.messages.empty());
}

namespace {

// A journal as a save writes it, of Count lists and no list file, with an index of as
// many records.
void WriteJournal(const std::string &path, uint32_t count)
{
    std::vector<uint8_t> bytes{'Z', 'V', 'L', 'J', 'R', 'N', 'L', '1'};
    const auto put = [&bytes](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(v >> (8 * k)));
    };
    put(count);
    put(0);
    put(uint32_t(count * ListRecordBytes));
    const size_t at = bytes.size();
    bytes.resize(at + count * ListRecordBytes);
    for (uint32_t i = 0; i < count; ++i)
        EncodeListRecord({"journal" + std::to_string(i + 1), "", 0, 0}, bytes.data() + at + i * ListRecordBytes);
    put(0);
    writeFile(path, bytes);
}

} // namespace

// An index or journal that names far more lists than there are files is damaged: it is
// kept aside, the lists whose files are there load under their names, and the one
// message about it fits on the screen (missing files are counted, the first named).
TEST(ListsKept, AnIndexOrJournalNamingTooManyListsStartsWithAShortMessage)
{
    struct Case {
        const char *what;
        std::function<void(const World &)> damage;
        const char *keptAs; // "" when nothing is set aside
        int lists;
        const char *told;
    };
    const Case cases[] = {
        {"an index of 20,000 lists", [](const World &w) { WriteIndex(w.Lists() + "/lists.ssa", 20000); },
         "lists.ssa.damaged", 6, "lists.ssa.damaged"},
        {"a journal of 100,000 lists", [](const World &w) { WriteJournal(w.Lists() + "/lists.journal", 100000); },
         "lists.journal.damaged", 6, "lists.journal.damaged"},
        {"an index of 300 lists with six files", [](const World &w) { WriteIndex(w.Lists() + "/lists.ssa", 300); },
         "", 300, "294 list files are missing"},
        {"40 lists, 34 of their files damaged",
         [](const World &w) {
             WriteIndex(w.Lists() + "/lists.ssa", 40);
             for (int i = 7; i <= 40; ++i)
                 writeFile(w.File(i), std::string("not a list"));
         },
         "list40.lst.damaged", 40, "more problems with the list files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        WriteIndex(w.Lists() + "/lists.ssa", 6);
        for (int i = 1; i <= 6; ++i)
            SaveList(w.File(i), "song" + std::to_string(i));
        c.damage(w);
        w.ops->LoadAllLists();
        ASSERT_EQ(w.control->ListCount(), c.lists);
        for (int i = 1; i <= 6; ++i) {
            EXPECT_EQ(w.List(i).Name, "name" + std::to_string(i));
            EXPECT_EQ(w.List(i).GetCell(1, ColName), "song" + std::to_string(i));
        }
        if (*c.keptAs) {
            EXPECT_TRUE(fs::exists(w.Lists() + "/" + c.keptAs));
        }
        ASSERT_EQ(w.messages.size(), 1u);
        const std::string &m = w.messages[0];
        EXPECT_NE(m.find(c.told), std::string::npos) << m;
        EXPECT_LE(std::count(m.begin(), m.end(), '\n'), 20) << m;
        EXPECT_LE(m.size(), 2000u) << m;
        // Saved, the lists load again without a word.
        ASSERT_TRUE(w.ops->SaveAllLists());
        w.messages.clear();
        w.Reset();
        w.ops->LoadAllLists();
        EXPECT_EQ(w.control->ListCount(), c.lists);
        EXPECT_TRUE(w.messages.empty()) << w.messages[0];
    }
}

// A new list past the most that are kept is refused: the index would look damaged.
TEST(ListsKept, NoNewListPastTheMostThatAreKept)
{
    World w;
    WriteIndex(w.Lists() + "/lists.ssa", 1000);
    w.ops->LoadAllLists();
    ASSERT_EQ(w.control->ListCount(), 1000);
    w.messages.clear();
    bool asked = false;
    w.ops->Hooks.InputBox = [&asked](const std::string &, const std::string &, std::string &) {
        return asked = true;
    };
    w.ops->NewList();
    EXPECT_EQ(w.control->ListCount(), 1000);
    EXPECT_FALSE(asked);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0], "main_toomanylists") << "the language's text for too many lists";
}

// The copy of a journal that a kill cut off before its rename goes at the next start;
// the journal itself is still finished, and other hidden files stay.
TEST(ListsKept, AJournalCopyLeftByAKillGoesAtTheStart)
{
    World w;
    WriteIndex(w.Lists() + "/lists.ssa", 5);
    for (int i = 1; i <= 5; ++i)
        SaveList(w.File(i), "song" + std::to_string(i));
    const std::string copy = w.Lists() + "/.lists.journal.Ab12Cd", other = w.Lists() + "/.notes.txt.Ab12Cd";
    writeFile(copy, std::string("ZVLJRNL1 half"));
    writeFile(other, std::string("not ours"));
    w.ops->LoadAllLists();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(w.control->ListCount(), 5);
    EXPECT_TRUE(w.messages.empty());
}
