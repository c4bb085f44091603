// The skinned window's drawing cost, against one plain QPainter::drawImage of the
// whole 800 x 600 window picture in the same run.
//  - BM_FullRepaint: the skin's surface paints the whole window (the window picture and
//    every control); with argument 1 every control's picture is rebuilt first. The
//    counter x_drawImage is its time over the reference's, both timed in the same
//    iterations (the goal: at most 3).
//  - BM_WindowRender: the same through QWidget::render, Qt's widget dispatch included.
//  - BM_DisplayTick: one display tick's updates (both beat displays scrolled, four
//    meters, a dozen texts) and the repaint of what they changed, on a shown window
//    (the goal: at most 1 ms).
//  - BM_SkinBitmapRead: reading a skin bitmap of the default skin's size (800 x 1859, 24
//    bits) from the disk cache, by our reader (argument 0) and by QImageReader (1), the
//    start-up's largest single read.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QWidget>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"
#include "skin/SkinBitmapFile.h"

namespace {

class BenchWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, SkinBitmap());
    }
};

class BenchHost : public ISkinHost {
public:
    BenchHost()
    {
        window.setAttribute(Qt::WA_OpaquePaintEvent);
        for (auto &m : meters)
            m = new TQORLevel(&window);
    }
    QWidget *SkinParent() override { return &window; }
    void SetSkinWindowSize(int w, int h) override { window.resize(w, h); }
    void SkinChanged() override { window.update(); }
    ISkinSongList *SongList() override { return nullptr; }
    ISkinSearchBox *SearchBox() override { return nullptr; }
    TQORLevel *LevelMeter(TLevelMeterId which) override { return meters[which]; }
    std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *, const TBrowserTreeSkin &, const QImage &) override
    {
        return nullptr;
    }
    void ListStartChange() override {}
    void ListEndChange() override {}
    void DoDropList() override {}

    BenchWindow window;
    std::array<TQORLevel *, LevelMeterCount> meters{};
};

// A two-deck layout of the size of a full skin: per deck 30 buttons, 6 knobs, pitch and
// volume faders, a beat display and 20 text areas; a crossfader and four meters.
std::string BenchSkinXml()
{
    std::string x = "<zorvxskin targetversion=\"5\" screenwidth=\"800\" screenheight=\"600\">\n";
    auto add = [&x](const std::string &e) { x += e + "\n"; };
    for (int deck = 0; deck < 2; ++deck) {
        const int ox = deck * 400;
        for (int i = 0; i < 30; ++i)
            add("<button posx=\"" + std::to_string(ox + 10 + (i % 6) * 62) + "\" posy=\"" +
                std::to_string(400 + (i / 6) * 22) + "\" width=\"60\" height=\"20\" overx=\"0\" overy=\"600\"" +
                " downx=\"60\" downy=\"600\" showlabel=\"yes\" fontsize=\"7\" fontcolor=\"#FFFFFF\"/>");
        for (int i = 0; i < 6; ++i)
            add("<roundslider posx=\"" + std::to_string(ox + 10 + i * 44) + "\" posy=\"90\" size=\"36\"" +
                " radius=\"12\" cursorsize=\"5\" cursorcolor=\"#FF8000\"/>");
        add("<slider posx=\"" + std::to_string(ox + 360) + "\" posy=\"140\" width=\"20\" height=\"200\"" +
            " cursorwidth=\"20\" cursorheight=\"12\" cursorupx=\"120\" cursorupy=\"600\"/>");
        add("<slider posx=\"" + std::to_string(ox + 330) + "\" posy=\"190\" width=\"20\" height=\"150\"" +
            " cursorwidth=\"20\" cursorheight=\"12\" cursorupx=\"120\" cursorupy=\"600\"/>");
        add("<beatdisplay posx=\"" + std::to_string(ox + 10) + "\" posy=\"20\" width=\"380\" height=\"60\"" +
            " datacolor=\"#40FF40\" loopcolor=\"#4080FF\" cuecolor=\"#FF4040\" cursorcolor=\"#FFFFFF\"" +
            " beatdiffvisible=\"yes\" beatdiffx=\"4\" beatdiffy=\"2\"/>");
        for (int i = 0; i < 20; ++i)
            add("<textarea posx=\"" + std::to_string(ox + 10 + (i % 2) * 150) + "\" posy=\"" +
                std::to_string(140 + (i / 2) * 24) + "\" width=\"140\" height=\"18\" fontsize=\"8\"" +
                " fontcolor=\"#E0E0E0\"" + (i % 3 == 0 ? " transparent=\"yes\"" : " backcolor=\"#101010\"") + "/>");
    }
    add("<slider posx=\"300\" posy=\"560\" width=\"200\" height=\"20\" cursorwidth=\"12\" cursorheight=\"20\"" +
        std::string(" cursorupx=\"140\" cursorupy=\"600\" maskx=\"160\" masky=\"600\"/>"));
    const char *meters[] = {"decka", "deckb", "masterl", "masterr"};
    for (int i = 0; i < 4; ++i)
        add(std::string("<vumeter action=\"") + meters[i] + "\" posx=\"" + std::to_string(384 + (i % 2) * 8 +
            (i / 2) * 16) + "\" posy=\"100\" width=\"6\" height=\"280\" colorlow=\"#00C000\" colormid=\"#E0E000\"" +
            " colorhigh=\"#FF2020\" backcolorlow=\"#003000\" backcolormid=\"#303000\" backcolorhigh=\"#300000\"/>");
    x += "</zorvxskin>\n";
    return x;
}

QImage BenchBitmap()
{
    QImage img(800, 640, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = qRgb(40 + x % 50, 44 + y % 40, 60 + (x + y) % 30);
    }
    return img;
}

struct BenchWorld {
    BenchWorld()
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "skin_bench";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        folder = std::filesystem::temp_directory_path() / ("zorvex_skin_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "bench.xml") << BenchSkinXml();
        BenchBitmap().save(QString::fromStdString((folder / "bench.bmp").string()), "BMP");
        host = std::make_unique<BenchHost>();
        if (!LoadSkin((folder / "bench").string(), *host))
            std::abort();
        for (const auto &b : SkinButtons())
            b->SetLabel("CUE");
        for (const auto &s : SkinSliders()) {
            s->SetMin(0);
            s->SetMax(127);
            s->SetPosition(64);
        }
        for (const auto &k : SkinRoundSliders()) {
            k->SetMin(-12);
            k->SetMax(12);
            k->SetPosition(3);
        }
        for (auto &d : data)
            d.assign(2000, 0);
        for (size_t i = 0; i < data[0].size(); ++i) {
            data[0][i] = static_cast<uint16_t>(i % 50 < 2 ? 56 : 20 + 18 * std::sin(i / 3.0));
            data[1][i] = static_cast<uint16_t>(12000 + 10000 * std::sin(i / 5.0));
        }
        for (const auto &d : SkinBeatDisplays()) {
            d->SetBeatData(&data[0]);
            d->SetWaveData(&data[1]);
        }
        SkinBeatDisplays()[1]->SetMode(1);
        int n = 0;
        for (const auto &t : SkinTextAreas())
            t->SetText("Text " + std::to_string(n++) + " - 128.00 BPM");
    }
    ~BenchWorld()
    {
        UnloadSkin();
        host.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::unique_ptr<QApplication> app;
    std::filesystem::path folder;
    std::unique_ptr<BenchHost> host;
    std::array<std::vector<uint16_t>, 2> data;
};

BenchWorld &World()
{
    // Never destroyed: Qt's own globals are gone by the time static objects are, and a
    // widget destroyed then crashes.
    static BenchWorld *world = new BenchWorld;
    return *world;
}

template <class T>
void MarkStale(const std::vector<QPointer<T>> &controls)
{
    for (const auto &c : controls)
        c->Redraw();
}

void BM_DrawImageReference(benchmark::State &state)
{
    World();
    QImage target(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&target);
        p.drawImage(0, 0, SkinBitmap(), 0, 0, 800, 600);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

// Times `work` against the reference drawImage in the same iterations and reports the
// ratio as the counter x_drawImage.
template <class Work>
void AgainstDrawImage(benchmark::State &state, Work work)
{
    QImage target(800, 600, QImage::Format_RGB32);
    using Clock = std::chrono::steady_clock;
    double measured = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            QPainter p(&target);
            p.drawImage(0, 0, SkinBitmap(), 0, 0, 800, 600);
        }
        const auto t1 = Clock::now();
        work(target);
        const auto t2 = Clock::now();
        reference += std::chrono::duration<double>(t1 - t0).count();
        const double m = std::chrono::duration<double>(t2 - t1).count();
        measured += m;
        state.SetIterationTime(m);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["x_drawImage"] = reference > 0 ? measured / reference : 0;
}

// The whole window painted by the skin's surface: the window picture and every
// control's picture. state.range(0) = 1: every picture is rebuilt first (a skin just
// loaded, or every control changed at once).
void BM_FullRepaint(benchmark::State &state)
{
    World();
    const bool rebuild = state.range(0) != 0;
    AgainstDrawImage(state, [rebuild](QImage &target) {
        if (rebuild) {
            MarkStale(SkinButtons());
            MarkStale(SkinSliders());
            MarkStale(SkinRoundSliders());
            MarkStale(SkinBeatDisplays());
            MarkStale(SkinTextAreas());
        }
        QPainter p(&target);
        SkinSurface()->Paint(p, QRect(0, 0, 800, 600));
    });
}

// For comparison: the same window through QWidget::render, which adds Qt's own widget
// dispatch (the level meters, paint events, clip regions) to the surface's paint.
void BM_WindowRender(benchmark::State &state)
{
    BenchWorld &w = World();
    AgainstDrawImage(state, [&w](QImage &target) { w.host->window.render(&target); });
}

void BM_DisplayTick(benchmark::State &state)
{
    BenchWorld &w = World();
    w.host->window.show();
    QApplication::processEvents();
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        // The decks move their data along; the displays hold references to it.
        for (auto &d : w.data)
            std::rotate(d.begin(), d.begin() + 2, d.end());
        for (const auto &d : SkinBeatDisplays()) {
            d->SetBeatData(&w.data[0]);
            d->SetWaveData(&w.data[1]);
        }
        for (auto *m : w.host->meters)
            m->SetValueDB(-20.0 + (tick % 20));
        for (int i = 0; i < 12; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "0%d:%02d.%d", tick / 600 % 10, 10 + tick % 50, i);
            SkinTextAreas()[i]->SetText(text);
        }
        QApplication::processEvents();
    }
}

void BM_SkinBitmapRead(benchmark::State &state)
{
    const std::string path = (World().folder / "bench_bitmap.bmp").string();
    QImage picture(800, 1859, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u));
    if (!picture.save(QString::fromStdString(path), "BMP")) {
        state.SkipWithError("cannot write the bitmap");
        return;
    }
    const bool ours = state.range(0) == 0;
    for (auto _ : state) {
        QImage read;
        const bool ok = ours ? ReadSkinBitmap(path, read)
                             : QImageReader(QString::fromStdString(path)).read(&read) && !read.isNull();
        if (!ok) {
            state.SkipWithError("the bitmap was not read");
            break;
        }
        if (!ours)
            read = read.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(read.constBits());
    }
}

} // namespace

BENCHMARK(BM_DrawImageReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowRender)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkinBitmapRead)->ArgName("qt")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
