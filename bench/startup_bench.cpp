// Start-up and idle cost of the whole program, offscreen, against a bare QApplication
// showing one empty QWidget, side by side.
//  - BM_ProcessBareFirstPaint / BM_ProcessZorvexFirstPaint: a new process from its spawn
//    to the first paint of its window, then it ends (warm caches: an untimed start
//    comes first). The goal: at most 3 times the bare process, and under
//    500 ms. The children are programs of their own (bench/startup/): the bare one links
//    Qt alone, the Zorvex one what the program links, so neither pays for the reference
//    libraries this benchmark links.
//  - BM_ProcessFirstPaintSideBySide: the two children in turns within each iteration,
//    so that a machine growing busier or quieter weighs on both alike; the time is the
//    Zorvex child's, the counters the medians of both (bare_ms, zorvex_ms) and their
//    ratio x_bare (the goal: at most 3).
//  - BM_BareWidgetFirstPaint / BM_ZorvexFirstPaint: the same inside one running
//    application, which shows what the program's own start-up costs.
//  - BM_BareWidgetIdle / BM_ZorvexIdle: CPU time of the whole process over two seconds
//    of running, Zorvex with both decks loaded and paused (ticks running, sound into
//    the Null output); counter "cpu_percent" of one core, the goal under 2 %.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/MainFormUnit.h"
#include "engine/QORSoundCore.h"

namespace fs = std::filesystem;

namespace {

// A private home, settings and runtime folder for the whole run, and the one application.
struct TBenchEnv {
    fs::path root;
    TBenchEnv()
    {
        char tmpl[] = "/tmp/zorvex-bench-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "home");
        fs::create_directories(root / "run");
        chmod((root / "run").c_str(), 0700);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "startup_bench";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        SetMessageSink([](TMessageKind, const std::string &, bool) { return true; });
        // A 30 s song of quiet noise for the decks.
        const uint32_t frames = 44100 * 30, bytes = frames * 4;
        std::ofstream wav(root / "song.wav", std::ios::binary);
        auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char *>(&v), 2); };
        wav.write("RIFF", 4), u32(36 + bytes), wav.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(44100),
            u32(176400), u16(4), u16(16), wav.write("data", 4), u32(bytes);
        uint32_t seed = 1;
        for (uint32_t i = 0; i < frames * 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            u16(static_cast<uint16_t>((seed >> 16) % 512));
        }
    }
    ~TBenchEnv() { fs::remove_all(root); }
};

TBenchEnv &Env()
{
    static TBenchEnv env;
    return env;
}

// Notes the first paint of the watched window.
class TPaintWatch : public QObject {
public:
    QString Name;
    QWidget *Widget = nullptr;
    bool Painted = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // The window's first frame: a paint of it or of anything on it (the skin's
        // controls cover most of the window, and Qt leaves covered parts unpainted).
        if (e->type() != QEvent::Paint || !o->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(o)->window();
        if (window == Widget || (!Name.isEmpty() && window->objectName() == Name))
            Painted = true;
        return false;
    }
};

void WaitPainted(TPaintWatch &watch)
{
    QElapsedTimer t;
    t.start();
    while (!watch.Painted && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void RunLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_BareWidgetFirstPaint(benchmark::State &state)
{
    Env();
    for (auto _ : state) {
        TPaintWatch watch;
        qApp->installEventFilter(&watch);
        auto *w = new QWidget;
        watch.Widget = w;
        w->resize(800, 600);
        w->show();
        WaitPainted(watch);
        state.PauseTiming();
        qApp->removeEventFilter(&watch);
        delete w;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWidgetFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZorvexFirstPaint(benchmark::State &state)
{
    Env();
    TStartOptions options;
    options.ProgramFolder = ZORVEX_BIN_DIR;
    for (auto _ : state) {
        TPaintWatch watch;
        watch.Name = "MainForm";
        qApp->installEventFilter(&watch);
        if (!StartZorvex(options)) {
            state.SkipWithError("the start failed");
            break;
        }
        WaitPainted(watch);
        state.PauseTiming();
        qApp->removeEventFilter(&watch);
        EndZorvex();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ZorvexFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareWidgetIdle(benchmark::State &state)
{
    Env();
    QWidget w;
    w.resize(800, 600);
    w.show();
    RunLoopFor(200);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        RunLoopFor(2000);
        cpu += ProcessCpuSeconds() - c0;
        wall += 2.0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_BareWidgetIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ZorvexIdle(benchmark::State &state)
{
    TBenchEnv &env = Env();
    TStartOptions options;
    options.ProgramFolder = ZORVEX_BIN_DIR;
    if (!StartZorvex(options)) {
        state.SkipWithError("the start failed");
        EndZorvex();
        return;
    }
    DeckA->LoadFile((env.root / "song.wav").string());
    DeckB->LoadFile((env.root / "song.wav").string());
    RunLoopFor(3000); // loading, analysis and the start picture's fade settle
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        RunLoopFor(2000);
        cpu += ProcessCpuSeconds() - c0;
        wall += 2.0;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    EndZorvex();
}
BENCHMARK(BM_ZorvexIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- Whole processes ------------------------------------------------------------------

extern "C" char **environ;
std::string gBenchFolder;

// Runs the child once and answers an error text, "" when it ended well.
std::string SpawnOnce(const std::string &path)
{
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return "cannot start " + path;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return path + " failed";
    return "";
}

void SpawnAndWait(benchmark::State &state, const char *child)
{
    Env();
    const std::string path = gBenchFolder + "/" + child;
    // One untimed start first: a first start makes the data folder, copies the first-run
    // files and fills the caches, which the figure (warm caches) leaves out.
    if (const std::string error = SpawnOnce(path); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (const std::string error = SpawnOnce(path); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void BM_ProcessBareFirstPaint(benchmark::State &state)
{
    SpawnAndWait(state, "startup_child_bare");
}
BENCHMARK(BM_ProcessBareFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ProcessZorvexFirstPaint(benchmark::State &state)
{
    SpawnAndWait(state, "startup_child_zorvex");
}
BENCHMARK(BM_ProcessZorvexFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_ProcessFirstPaintSideBySide(benchmark::State &state)
{
    Env();
    const std::string children[2] = {gBenchFolder + "/startup_child_bare", gBenchFolder + "/startup_child_zorvex"};
    for (const std::string &c : children)
        if (const std::string error = SpawnOnce(c); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    std::vector<double> ms[2];
    size_t turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int child = (k + int(turn % 2)) % 2; // bare first in even iterations
            QElapsedTimer timer;
            timer.start();
            if (const std::string error = SpawnOnce(children[child]); !error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
            ms[child].push_back(timer.nsecsElapsed() / 1e6);
        }
        state.SetIterationTime(ms[1].back() / 1e3);
        ++turn;
    }
    const double bare = Median(ms[0]), zorvex = Median(ms[1]);
    state.counters["bare_ms"] = bare;
    state.counters["zorvex_ms"] = zorvex;
    state.counters["x_bare"] = bare > 0 ? zorvex / bare : 0;
}
BENCHMARK(BM_ProcessFirstPaintSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    gBenchFolder = fs::canonical("/proc/self/exe").parent_path().string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
