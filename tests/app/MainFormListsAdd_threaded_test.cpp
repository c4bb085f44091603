// Adding songs reads them on the adding thread: the rows and their order are those of
// reading every song in turn on the window's thread, the window's events go on while
// the reads are slow, and a deleted list or an exit in the middle harms nothing.
#include "app/MainFormLists.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "engine/QORSoundCore.h"
#include "media/tags/ID3v2.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvex::test::TempDir;
using zorvex::test::writeFile;

namespace {

// A gate the adding thread waits at before reading the song named Path, until Open (or
// half a minute, so that a read on the window's thread fails the test, not hangs it).
class ReadGate {
public:
    explicit ReadGate(std::string Path) : path_(std::move(Path)) {}
    void operator()(const std::string &Path)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (Path != path_)
            return;
        reached_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 30s, [this] { return open_; });
    }
    bool Reached()
    {
        std::lock_guard<std::mutex> lock(m_);
        return reached_;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::string path_;
    std::mutex m_;
    std::condition_variable cv_;
    bool reached_ = false, open_ = false;
};

struct AddWorld {
    bool app = (zorvex::test::TestApplication(), true);
    TempDir dir;
    std::unique_ptr<TListeZQ> control = std::make_unique<TListeZQ>();
    std::unique_ptr<TMainFormLists> ops;
    std::vector<std::string> messages;

    AddWorld()
    {
        fs::create_directories(dir / "program" / "lists");
        ops = std::make_unique<TMainFormLists>(*control, (dir / "data").string(), (dir / "program").string());
        ops->Hooks.ShowMessage = [this](const std::string &m) { messages.push_back(m); };
        SetupDefaultList(*control->GetList(1));
        control->AddList();
        SetupDefaultList(*control->GetList(2));
    }
    // A song file; with a title, an ID3v2 tag names it.
    std::string Song(const std::string &name, const std::string &title = {})
    {
        const fs::path p = dir / "music" / name;
        fs::create_directories(p.parent_path());
        writeFile(p, std::string(64, '\0'));
        if (!title.empty()) {
            TID3v2 tag;
            tag.SetArtist("Artist");
            tag.SetTitle(title);
            EXPECT_TRUE(tag.SaveToFile(p.string()));
        }
        return p.string();
    }
    bool WaitForAdds() const { return QTest::qWaitFor([this] { return !ops->Adding(); }, 60000); }
    // Every cell of the song columns, row by row.
    static std::vector<std::vector<std::string>> Rows(const TLista &l)
    {
        std::vector<std::vector<std::string>> rows;
        for (int32_t r = 1; r <= l.RowCount(); ++r) {
            rows.emplace_back();
            for (int32_t c = ColName; c <= ColPath; ++c)
                rows.back().push_back(l.GetCell(r, c));
        }
        return rows;
    }
};

TEST(SongsAdded, RowsAndOrderAreThoseOfReadingEverySongInTurn)
{
    AddWorld w;
    const std::string music = (w.dir / "music").string();
    const std::string a = w.Song("a.mp3", "First"), b = w.Song("b.wav"), c = w.Song("sub/c.mp3", "Third"),
                      d = w.Song("sub/deep/d.ogg"), notes = music + "/notes.txt";
    writeFile(notes, std::string("x"));
    const std::string m3u = music + "/list.m3u";
    writeFile(m3u, "#EXTM3U\r\nsub/c.mp3\r\n" + a + "\r\nmissing.mp3\r\n");
    // The song-information file gives b its BPM.
    const std::string cache = (w.dir / "songinfo.ssa").string();
    std::vector<uint8_t> bytes(SongInfoRecordBytes);
    TSongInfoRecord rec;
    rec.Key = "b.wav";
    rec.BPM = 128.2;
    EncodeSongInfoRecord(rec, bytes.data());
    writeFile(cache, bytes);
    const std::string before = SongInfoPath();
    SetSongInfoPath(cache);

    struct Case {
        const char *name;
        std::function<void(TMainFormLists &)> add;
        std::vector<std::string> songs; // what reading in turn gives, in order
        bool bpm;
    } cases[] = {
        {"folder", [&](TMainFormLists &o) { o.AddFolder(music, true, 2); }, {a, b}, true},
        {"folder tree", [&](TMainFormLists &o) { o.AddFolderRecursive(music, false, 2); }, {a, b, c, d}, false},
        {"playlist", [&](TMainFormLists &o) { o.LoadM3UFile(m3u); }, {c, a}, true},
        {"chosen files", [&](TMainFormLists &o) { o.AddFiles({d, notes, m3u, b}); }, {d, c, a, b}, true},
        {"drop", [&](TMainFormLists &o) { o.DropExplorerDropExplorer({b, music + "/sub", notes, m3u}, 5, 5); },
         {b, c, d, c, a}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (int i = 1; i <= 2; ++i)
            w.control->GetList(i)->ClearRows();
        w.control->SetCurrentList(2);
        k.add(*w.ops);
        // Another list made current meanwhile changes nothing: the rows go where meant.
        w.control->SetCurrentList(1);
        ASSERT_TRUE(w.WaitForAdds());
        for (const std::string &s : k.songs)
            w.ops->AddSong(s, k.bpm, 1);
        EXPECT_EQ(AddWorld::Rows(*w.control->GetList(2)), AddWorld::Rows(*w.control->GetList(1)));
        EXPECT_EQ(w.control->GetList(2)->RowCount(), static_cast<int32_t>(k.songs.size()));
    }
    EXPECT_EQ(w.control->GetList(1)->GetCell(1, ColName), "b.wav");
    EXPECT_EQ(w.control->GetList(1)->GetCell(1, ColBpm), "128");
    EXPECT_EQ(w.control->GetList(1)->GetCell(2, ColName), "Artist - Third");
    SetSongInfoPath(before);
}

TEST(SongsAdded, TheWindowRunsWhileReadsAreSlowAndRowsArriveAsTheyAreRead)
{
    AddWorld w;
    std::vector<std::string> songs;
    for (int i = 0; i < 40; ++i)
        songs.push_back(w.Song("s" + std::to_string(100 + i) + ".mp3"));
    // Every read is slow, and the 21st does not end until the test says so.
    auto gate = std::make_shared<ReadGate>(songs[20]);
    w.ops->SetReadSeam([gate](const std::string &p) {
        std::this_thread::sleep_for(2ms);
        (*gate)(p);
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    w.ops->AddFolder((w.dir / "music").string(), false, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Reached(); }, 60000));
    // The window's events go on while the read hangs, and the rows read before it
    // are in the list.
    const int before = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 5 && w.control->GetList(1)->RowCount() == 20; },
                                60000));
    EXPECT_TRUE(w.ops->Adding());
    // Meanwhile the periodic save keeps the rows read so far, and the other lists' edits
    // (here a new list's, which goes through the journal).
    EXPECT_TRUE(w.ops->SaveChangedLists());
    TLista saved;
    ASSERT_TRUE(saved.LoadFromFile((w.dir / "data" / "lists" / "list1.lst").string()).Ok);
    EXPECT_EQ(saved.RowCount(), 20);
    const int32_t lists = w.control->AddList();
    SetupDefaultList(*w.control->GetList(lists));
    w.control->GetList(lists)->AddRow();
    w.control->GetList(lists)->SetCell(1, ColName, "a new list's row");
    EXPECT_TRUE(w.ops->SaveChangedLists());
    ASSERT_TRUE(saved.LoadFromFile((w.dir / "data" / "lists" / "list3.lst").string()).Ok);
    EXPECT_EQ(saved.GetCell(1, ColName), "a new list's row");
    gate->Open();
    ASSERT_TRUE(w.WaitForAdds());
    EXPECT_EQ(w.control->GetList(1)->RowCount(), 40);
    EXPECT_EQ(w.control->GetList(1)->GetCell(40, ColPath), songs.back());
    EXPECT_TRUE(w.ops->SaveChangedLists());
    ASSERT_TRUE(saved.LoadFromFile((w.dir / "data" / "lists" / "list1.lst").string()).Ok);
    EXPECT_EQ(saved.RowCount(), 40);
}

TEST(SongsAdded, ADeletedListGetsNoMoreRowsAndTheNextRequestStillRuns)
{
    AddWorld w;
    const int32_t extra = w.control->AddList();
    SetupDefaultList(*w.control->GetList(extra));
    for (int i = 0; i < 6; ++i)
        w.Song("s" + std::to_string(i) + ".mp3");
    const std::string later = w.Song("other/later.mp3");
    auto gate = std::make_shared<ReadGate>((w.dir / "music" / "s3.mp3").string());
    w.ops->SetReadSeam([gate](const std::string &p) { (*gate)(p); });
    w.ops->AddFolder((w.dir / "music").string(), false, extra);
    w.ops->AddFolder((w.dir / "music" / "other").string(), false, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Reached(); }, 60000));
    w.control->DeleteList(extra);
    gate->Open();
    ASSERT_TRUE(w.WaitForAdds());
    EXPECT_EQ(w.control->ListCount(), extra - 1);
    ASSERT_EQ(w.control->GetList(1)->RowCount(), 1);
    EXPECT_EQ(w.control->GetList(1)->GetCell(1, ColPath), later);
}

// The rows still to come for a deleted list reach no list made after it, not even one
// made at the very address the deleted list had. Returns what went wrong ("" for
// nothing); Reused tells whether such a list was made.
std::string RowsOfADeletedListGoNowhere(bool &Reused)
{
    AddWorld w;
    const int32_t extra = w.control->AddList();
    SetupDefaultList(*w.control->GetList(extra));
    for (int i = 0; i < 6; ++i)
        w.Song("s" + std::to_string(i) + ".mp3");
    auto gate = std::make_shared<ReadGate>((w.dir / "music" / "s3.mp3").string());
    w.ops->SetReadSeam([gate](const std::string &p) { (*gate)(p); });
    w.ops->AddFolder((w.dir / "music").string(), false, extra);
    if (!QTest::qWaitFor([&] { return gate->Reached(); }, 60000))
        return "the read never reached the gate";
    if (!QTest::qWaitFor([&] { return w.control->GetList(extra)->RowCount() == 3; }, 60000))
        return "the first three rows never arrived";
    const TLista *deleted = w.control->GetList(extra);
    w.control->DeleteList(extra);
    // New lists until one is given the freed address (the first, where freed memory is
    // handed out again at once).
    Reused = false;
    for (int k = 0; k < 64 && !Reused; ++k)
        Reused = w.control->GetList(w.control->AddList()) == deleted;
    gate->Open();
    if (!w.WaitForAdds())
        return "the add never ended";
    std::string wrong;
    for (int32_t i = extra; i <= w.control->ListCount(); ++i)
        if (const int32_t rows = w.control->GetList(i)->RowCount(); rows != 0)
            wrong += "list " + std::to_string(i) + " made after the deletion got " + std::to_string(rows) + " rows; ";
    return wrong;
}

TEST(SongsAdded, RowsOfADeletedListReachNoListMadeAtItsAddress)
{
    // AddressSanitizer's quarantine never hands a freed address out again, which would
    // hide a list found by its address: the case runs in a child process without it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
                               .c_str(),
           1);
    EXPECT_EXIT(
        {
            bool reused = false;
            const std::string wrong = RowsOfADeletedListGoNowhere(reused);
            std::fprintf(stderr, "%s%s\n", reused ? "address reused: yes; " : "address reused: no; ", wrong.c_str());
            std::fflush(stderr);
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "address reused: yes; \n");
    if (old)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

TEST(SongsAdded, AnExitInTheMiddleKeepsWhatWasReadAndWaitsABoundedTime)
{
    struct Case {
        const char *name;
        bool readHangs;
    } cases[] = {{"slow reads", false}, {"a read that hangs", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        AddWorld w;
        for (int i = 0; i < 30; ++i)
            w.Song("s" + std::to_string(100 + i) + ".mp3");
        auto gate = std::make_shared<ReadGate>((w.dir / "music" / "s110.mp3").string());
        w.ops->SetReadSeam([gate, hang = k.readHangs](const std::string &p) {
            std::this_thread::sleep_for(5ms);
            if (hang)
                (*gate)(p);
        });
        w.ops->AddFolder((w.dir / "music").string(), false, 1);
        if (k.readHangs)
            ASSERT_TRUE(QTest::qWaitFor([&] { return gate->Reached(); }, 60000));
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.control->GetList(1)->RowCount() >= 3; }, 60000));
        QElapsedTimer clock;
        clock.start();
        w.ops->StopAdding(300ms);
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_FALSE(w.ops->Adding());
        // What was read is in the list and saved with it.
        const int32_t rows = w.control->GetList(1)->RowCount();
        EXPECT_GE(rows, k.readHangs ? 10 : 3);
        EXPECT_LT(rows, 30);
        EXPECT_TRUE(w.ops->SaveAllLists());
        TLista saved;
        ASSERT_TRUE(saved.LoadFromFile((w.dir / "data" / "lists" / "list1.lst").string()).Ok);
        EXPECT_EQ(saved.RowCount(), rows);
        // The window goes; a read that hung ends afterwards and touches nothing of it.
        w.ops.reset();
        w.control.reset();
        gate->Open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate.use_count() == 1; }, 60000)) << "the adding thread never ended";
    }
}

} // namespace
