// A 100,000-row library of seven columns: our list against Qt's QStandardItemModel with
// a QSortFilterProxyModel on the same rows in the same run (sorting by a column, one
// search keystroke), plus the list file's load and save, a page repaint, marking every
// row, unmarking them and removing the marked rows (against plain vectors), the memory a
// list takes, and filling a list from a folder of 10,000 tagged MP3 files (against
// TagLib reading the same tags into the Qt model).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <string>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <vector>

#include "app/MainFormLists.h"
#include "skin/ZQLista.h"

namespace {

namespace fs = std::filesystem;
// The smoke run under the sanitizers only needs every path taken once.
const bool Smoke = std::getenv("ZORVEX_BENCH_SMOKE") != nullptr;
const int Rows = Smoke ? 2000 : 100000;
const int FolderFiles = Smoke ? 50 : 10000;

// Creates the one QApplication on first call and never deletes it. The overwrite flag 0 keeps a
// QT_QPA_PLATFORM already set in the environment. argc and argv are static because QApplication
// keeps references to them for its whole life.
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "lists_bench";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// Generated tags: the same rows for both sides.
struct Library {
    std::vector<std::array<std::string, 7>> rows;
    // Seed 42 makes every run, and both sides of each comparison, see the same rows. Column 0
    // stays empty. The title in column 1 ends with the row index, so titles are unique. BPM is 90
    // to 149. A "Remix" text appears only when rng() % 3 is 0, about one row in three. The path is
    // built from the genre and the title.
    Library()
    {
        static const char *const words[] = {"Night", "Dance", "Love", "Deep", "Sun", "Bass", "City", "Fire", "Blue",
                                            "Storm", "Zero", "Echo", "Gold", "Rain", "Wave", "Star"};
        static const char *const genres[] = {"House", "Techno", "Trance", "Drum & Bass", "Pop", "Hip-Hop", "Disco"};
        std::mt19937 rng(42);
        rows.resize(Rows);
        for (int i = 0; i < Rows; ++i) {
            // Captures rng by reference, so each call advances the same generator.
            auto w = [&] { return std::string(words[rng() % std::size(words)]); };
            auto &r = rows[i];
            r[0] = "";
            r[1] = w() + " " + w() + " - " + w() + " " + w() + " " + std::to_string(i);
            r[2] = std::to_string(90 + rng() % 60);
            r[3] = genres[rng() % std::size(genres)];
            r[4] = (rng() % 3) ? "" : "Remix " + w();
            r[5] = w() + " Sessions";
            r[6] = "/home/dj/Music/" + r[3] + "/" + r[1] + ".mp3";
        }
    }
};

// Built on first use and shared by Fill, FillQt and BM_RemoveMarked_Vector.
const Library &Lib()
{
    static Library lib;
    return lib;
}

// Sets up the list's columns before adding rows, and wraps the adds in BeginBulk/EndBulk. Each row
// goes into row RowCount(), the last one. List columns 2..7 take r[1]..r[6], so the empty r[0] is
// never written. For example, column 4 gets r[3], the genre.
void Fill(TLista &l)
{
    SetupDefaultList(l);
    l.BeginBulk();
    for (const auto &r : Lib().rows) {
        l.AddRow();
        for (int c = 2; c <= 7; ++c)
            l.SetCell(l.RowCount(), c, r[c - 1]);
    }
    l.EndBulk();
}

// Filled once and kept for the process. The sort, save and load benchmarks all use this one list,
// so whatever sort order one of them leaves carries into the next.
TLista &Ours()
{
    static TLista *l = [] {
        auto *x = new TLista;
        Fill(*x);
        return x;
    }();
    return *l;
}

// Writes all seven strings, including the empty column 0. Model column c therefore holds r[c], one
// less than the list's column for the same value.
void FillQt(QStandardItemModel &m)
{
    m.setColumnCount(7);
    for (const auto &r : Lib().rows) {
        QList<QStandardItem *> items;
        for (int c = 0; c < 7; ++c)
            items.append(new QStandardItem(QString::fromStdString(r[c])));
        m.appendRow(items);
    }
}

struct QtSide {
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    // The filter looks only at model column 1, the titles. Filtering and sorting both ignore case,
    // as the search on the list side does.
    QtSide()
    {
        FillQt(model);
        proxy.setSourceModel(&model);
        proxy.setFilterKeyColumn(1);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    }
};

// The application is created before any Qt object. The Qt side is never deleted.
QtSide &QtLib()
{
    EnsureApp();
    static QtSide *q = new QtSide;
    return *q;
}

// ---- sorting by a column

void BM_Sort_Ours(benchmark::State &state)
{
    TLista &l = Ours();
    for (auto _ : state) {
        // range(0) is 2 or 4 (title or genre) as registered below. Our list counts columns from 1.
        l.SortByColumn(static_cast<int32_t>(state.range(0))); // each call flips the direction
        // Reads row 1's title so the sort's result is used.
        benchmark::DoNotOptimize(l.GetCell(1, 2));
    }
}

void BM_Sort_QtProxy(benchmark::State &state)
{
    QtSide &q = QtLib();
    // An empty filter makes the sort cover every row.
    q.proxy.setFilterFixedString(QString());
    // Flips the order on each call, as our sort does, so every iteration really reorders the rows.
    bool up = true;
    for (auto _ : state) {
        // The model counts columns from 0, so list column 2 becomes model column 1, the same
        // titles.
        q.proxy.sort(static_cast<int>(state.range(0)) - 1, up ? Qt::AscendingOrder : Qt::DescendingOrder);
        up = !up;
        benchmark::DoNotOptimize(q.proxy.index(0, 1).data());
    }
}

// ---- one search keystroke (a text found nowhere: the whole list is searched)

void BM_SearchKeystroke_Ours(benchmark::State &state)
{
    EnsureApp();
    // Built once. List 1 holds the whole library.
    static TListeZQ *control = [] {
        auto *c = new TListeZQ;
        Fill(*c->GetList(1));
        return c;
    }();
    TMainFormLists ops(*control, "/nonexistent", "/nonexistent");
    for (auto _ : state)
        benchmark::DoNotOptimize(ops.FindRow("storm wavx", 1));
}

void BM_SearchKeystroke_QtProxy(benchmark::State &state)
{
    QtSide &q = QtLib();
    // Sorting on column -1 returns the proxy to source order, so only the filter is timed.
    q.proxy.sort(-1);
    bool flip = false;
    for (auto _ : state) {
        // Two different texts so that the proxy cannot keep its last answer.
        q.proxy.setFilterFixedString(flip ? "storm wavx" : "storm wavy");
        flip = !flip;
        benchmark::DoNotOptimize(q.proxy.rowCount());
    }
    // Clears the filter so that later users of the proxy see all rows.
    q.proxy.setFilterFixedString(QString());
}

// ---- the list file

void BM_SaveLst_Ours(benchmark::State &state)
{
    TLista &l = Ours();
    // The same file is overwritten on each iteration and removed after the loop.
    const std::string path = (fs::temp_directory_path() / "zorvex-lists-bench.lst").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(l.SaveToFile(path));
    fs::remove(path);
}

void BM_LoadLst_Ours(benchmark::State &state)
{
    const std::string path = (fs::temp_directory_path() / "zorvex-lists-bench-load.lst").string();
    // Saved once from the shared list before timing, so only loading is measured. Each iteration
    // loads into the same list l.
    Ours().SaveToFile(path);
    TLista l;
    for (auto _ : state)
        benchmark::DoNotOptimize(l.LoadFromFile(path).Ok);
    fs::remove(path);
}

// The same rows through Qt's own serialisation of the item model.
void BM_SaveLoad_QtStream(benchmark::State &state)
{
    QtSide &q = QtLib();
    for (auto _ : state) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            for (int r = 0; r < q.model.rowCount(); ++r)
                for (int c = 0; c < 7; ++c)
                    q.model.item(r, c)->write(out);
        }
        QStandardItemModel back;
        back.setColumnCount(7);
        QDataStream in(bytes);
        // Reads exactly Rows × 7 items, the count that was written.
        for (int r = 0; r < Rows; ++r) {
            QList<QStandardItem *> items;
            for (int c = 0; c < 7; ++c) {
                auto *it = new QStandardItem;
                it->read(in);
                items.append(it);
            }
            back.appendRow(items);
        }
        benchmark::DoNotOptimize(back.rowCount());
    }
}

// ---- scrolling a page

void BM_PageRepaint_Ours(benchmark::State &state)
{
    EnsureApp();
    static TListeZQ *control = [] {
        auto *c = new TListeZQ;
        // A fixed size, so the page holds the same number of rows on every run.
        c->resize(630, 400);
        Fill(*c->GetList(1));
        return c;
    }();
    TLista &l = *control->GetList(1);
    // The first paint is done before timing.
    control->Redraw();
    int32_t top = 1;
    for (auto _ : state) {
        // Moves down one page per iteration and wraps to row 1 when the next page would pass the
        // end. With 20 rows per page and 100,000 rows, the last top row is 99981, and 99981 + 20 =
        // 100001 > 100000 sends it back to 1.
        top = top + l.PageRows > Rows ? 1 : top + l.PageRows;
        l.SetTopRow(top);
        control->Redraw();
    }
    state.counters["rows_per_page"] = l.PageRows;
}

// ---- marking and removing across the whole list: the operations as the user runs them
// (Ctrl+A, Ctrl+A again, Delete on the marked rows), against the same shapes on plain
// vectors as the lower bound: one mark per row set or cleared, and the rows with one
// order per column kept where they are not marked.

struct Marking {
    TListeZQ control;
    // Declared after control so that control exists when ops is built from it.
    TMainFormLists ops{control, "/nonexistent", "/nonexistent"};
    // Confirm always answers yes, so removing never waits for a user.
    Marking() { ops.Hooks.Confirm = [](const std::string &) { return true; }; }
    TLista &List() { return *control.GetList(1); }
};

void BM_MarkAll_Ours(benchmark::State &state)
{
    EnsureApp();
    Marking m;
    Fill(m.List());
    for (auto _ : state) {
        state.PauseTiming();
        // Only the marking is timed. The clearing before it is paused.
        m.List().ClearMarks();
        state.ResumeTiming();
        // On a list with no marks, InsertAllSongs marks every row. The check after the loop relies
        // on that.
        m.ops.InsertAllSongs();
    }
    if (m.List().MarkCount() != Rows)
        state.SkipWithError("not every row was marked");
}

void BM_UnmarkAll_Ours(benchmark::State &state)
{
    EnsureApp();
    Marking m;
    Fill(m.List());
    for (auto _ : state) {
        state.PauseTiming();
        // The paused call marks every row. The timed call below, on a fully marked list, clears
        // them all.
        m.ops.InsertAllSongs();
        state.ResumeTiming();
        m.ops.InsertAllSongs();
    }
    if (m.List().MarkCount() != 0)
        state.SkipWithError("marks were left");
}

void BM_MarkUnmarkAll_Vector(benchmark::State &state)
{
    // Slot 3 of each row holds its mark value, and -1 means unmarked. marks keeps the order in
    // which rows were marked.
    std::vector<std::array<int32_t, 4>> rowMarks(Rows, {-1, -1, -1, -1});
    std::vector<int32_t> marks;
    for (auto _ : state) {
        for (int32_t r = 0; r < Rows; ++r) {
            rowMarks[r][3] = static_cast<int32_t>(marks.size()) + 3;
            marks.push_back(r);
        }
        benchmark::DoNotOptimize(marks.data());
        // Unmarking walks only the rows that were marked.
        for (int32_t r : marks)
            rowMarks[r][3] = -1;
        // clear keeps the capacity, so later iterations do not reallocate.
        marks.clear();
        benchmark::ClobberMemory();
    }
}

// Every second row marked, the selection on a marked row.
void BM_RemoveMarked_Ours(benchmark::State &state)
{
    EnsureApp();
    Marking m;
    for (auto _ : state) {
        state.PauseTiming();
        // The list is refilled while timing is paused, because each removal leaves only half the
        // rows.
        Fill(m.List());
        // Odd rows 1, 3, …, 99999 are set in column 3: half the rows, matching the check of Rows /
        // 2 below.
        for (int32_t p = 1; p <= Rows; p += 2)
            m.List().SetCursor(3, p);
        // Row 50001 is odd, so the cursor is on a marked row (row 1001 in the smoke run).
        m.List().SetCursor(0, Rows / 2 + 1);
        state.ResumeTiming();
        m.ops.RemoveButtonClick();
    }
    if (m.List().RowCount() != Rows / 2)
        state.SkipWithError("the marked rows were not all removed");
}

void BM_RemoveMarked_Vector(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::vector<std::string>> cells;
        cells.reserve(Rows);
        // The copy of the rows is made while timing is paused.
        for (const auto &r : Lib().rows)
            cells.emplace_back(r.begin(), r.end());
        // Six orders, each the rows in reverse.
        std::vector<std::vector<int32_t>> orders(6, std::vector<int32_t>(Rows));
        for (auto &o : orders)
            for (int32_t r = 0; r < Rows; ++r)
                o[r] = Rows - 1 - r;
        std::vector<char> marked(Rows);
        // Even 0-based indices are the same rows as the odd 1-based rows marked on our side.
        for (int32_t r = 0; r < Rows; r += 2)
            marked[r] = 1;
        state.ResumeTiming();
        size_t kept = 0;
        // Stable compaction: each kept row moves forward once.
        for (size_t r = 0; r < cells.size(); ++r)
            if (!marked[r])
                cells[kept++] = std::move(cells[r]);
        cells.resize(kept);
        for (auto &o : orders)
            std::erase_if(o, [&](int32_t r) { return marked[r] != 0; });
        benchmark::DoNotOptimize(cells.data());
        state.PauseTiming();
        cells.clear(); // the rows that stay are not freed on our side either
        state.ResumeTiming();
    }
}

// ---- memory

void BM_Memory_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        // uordblks is the number of bytes malloc has handed out and not freed. The difference
        // around Fill is the list's size, scaled to 100,000 rows. For example, 8 MB for the 2,000
        // smoke rows reports 400 MB.
        const size_t before = mallinfo2().uordblks;
        auto *l = new TLista;
        Fill(*l);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_100k_rows"] = double(after - before) * 100000.0 / Rows;
        delete l;
    }
}

void BM_Memory_QtModel(benchmark::State &state)
{
    // The application is created before the first reading, so it is not counted in the model's
    // bytes.
    EnsureApp();
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto *m = new QStandardItemModel;
        FillQt(*m);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_100k_rows"] = double(after - before) * 100000.0 / Rows;
        delete m;
    }
}

// ---- filling from a folder of tagged songs

void PutSynchsafe(std::string &s, uint32_t v)
{
    for (int shift : {21, 14, 7, 0})
        s += char((v >> shift) & 0x7F);
}

// Builds an ID3v2.3 text frame: the 4-character id, a plain big-endian 4-byte size, two flag bytes
// and an encoding byte of 0, then the text. The size counts the text plus that encoding byte, so
// "Title 5" gives 8.
std::string Frame(const char *id, const std::string &text)
{
    std::string f(id);
    const uint32_t n = uint32_t(text.size() + 1);
    for (int shift : {24, 16, 8, 0})
        f += char((n >> shift) & 0xFF);
    return f + std::string("\0\0\0", 3) + text;
}

struct SongFolder {
    fs::path dir;
    SongFolder()
    {
        std::string templ = (fs::temp_directory_path() / "zorvex-lists-bench-XXXXXX").string();
        // mkdtemp replaces XXXXXX with a unique name and creates the folder.
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        for (int i = 0; i < FolderFiles; ++i) {
            const std::string n = std::to_string(i);
            const std::string frames = Frame("TIT2", "Title " + n) + Frame("TPE1", "Artist " + n) +
                                       Frame("TALB", "Album") + Frame("TCON", "House") +
                                       Frame("COMM", std::string("eng\0", 4) + "comment " + n);
            std::string tag = "ID3";
            // Version bytes 3 and 0, then a flags byte of 0.
            tag += std::string("\3\0\0", 3);
            // The size counts the frames plus 64 bytes of zero padding, not the 10-byte header.
            PutSynchsafe(tag, uint32_t(frames.size() + 64));
            tag += frames + std::string(64, '\0');
            // Four 417-byte blocks follow the tag, each opening with the same four bytes.
            for (int k = 0; k < 4; ++k)
                tag += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
            std::FILE *f = std::fopen((dir / ("song" + n + ".mp3")).c_str(), "wb");
            std::fwrite(tag.data(), 1, tag.size(), f);
            std::fclose(f);
        }
    }
    ~SongFolder()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
};

const SongFolder &Folder()
{
    // Made once, before either folder benchmark starts its loop, and removed when the program
    // exits.
    static SongFolder f;
    return f;
}

void BM_AddFolder_Ours(benchmark::State &state)
{
    EnsureApp();
    const SongFolder &folder = Folder();
    TListeZQ control;
    // The column setup is done once. Each iteration only clears the rows.
    SetupDefaultList(*control.GetList(1));
    TMainFormLists ops(control, "/nonexistent", "/nonexistent");
    for (auto _ : state) {
        control.GetList(1)->ClearRows();
        ops.AddFolder(folder.dir.string(), false, 1);
        // The songs are read on the adding thread and reach the list through the event
        // loop (a timer takes them every 40 ms): the add ends when its last row is in.
        const QDeadlineTimer bound(std::chrono::minutes(5));
        while (ops.Adding() && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // A short count means the add stalled or timed out. The run stops there.
        if (control.GetList(1)->RowCount() != FolderFiles) {
            state.SkipWithError("not every file was added");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FolderFiles);
}

void BM_AddFolder_TagLibQtModel(benchmark::State &state)
{
    EnsureApp();
    const SongFolder &folder = Folder();
    for (auto _ : state) {
        QStandardItemModel m;
        m.setColumnCount(7);
        std::vector<fs::path> files;
        // Sorting the listing makes the order fixed and the same on every iteration. The order is
        // by name, so song10 comes before song2.
        for (const auto &e : fs::directory_iterator(folder.dir))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto &p : files) {
            // false reads only the tags, not the audio properties.
            TagLib::FileRef f(p.c_str(), false);
            // Files without a readable tag are skipped and give no row.
            if (f.isNull() || !f.tag())
                continue;
            const TagLib::Tag *t = f.tag();
            QList<QStandardItem *> items;
            // Columns follow the library's layout: 1 is "artist - title", 3 genre, 4 comment, 5
            // album, 6 path. Columns 0 and 2 stay empty.
            items.append(new QStandardItem);
            items.append(new QStandardItem(QString::fromStdString(t->artist().to8Bit(true) + " - " + t->title().to8Bit(true))));
            items.append(new QStandardItem);
            items.append(new QStandardItem(QString::fromStdString(t->genre().to8Bit(true))));
            items.append(new QStandardItem(QString::fromStdString(t->comment().to8Bit(true))));
            items.append(new QStandardItem(QString::fromStdString(t->album().to8Bit(true))));
            items.append(new QStandardItem(QString::fromStdString(p.string())));
            m.appendRow(items);
        }
        benchmark::DoNotOptimize(m.rowCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FolderFiles);
}

} // namespace

// 2 and 4 are our list's title and genre columns, 1 and 3 on the Qt side.
BENCHMARK(BM_Sort_Ours)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_QtProxy)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke_QtProxy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLst_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLst_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLoad_QtStream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageRepaint_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkAll_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnmarkAll_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MarkUnmarkAll_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveMarked_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RemoveMarked_Vector)->Unit(benchmark::kMillisecond)->Iterations(5);
// One iteration each: the counter is one reading, not an average.
BENCHMARK(BM_Memory_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Memory_QtModel)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddFolder_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddFolder_TagLibQtModel)->Unit(benchmark::kMillisecond)->Iterations(3);
