// A tiny main window for the skin tests: it paints the skin bitmap as its background,
// owns four level meters, and records what the loader does to the song list, the
// search box and the browser tree.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "skin/QORLevel.h"
#include "skin/SkinHost.h"

namespace zorvex::test {

// The one QApplication of a test program (offscreen platform).
QApplication &EnsureApp();
// Sends a real mouse event to a widget at a point of its own.
void SendMouse(QWidget *Target, QEvent::Type Type, QPoint Pos, Qt::MouseButton Button, Qt::MouseButtons Held);

// A first member that makes the application before any widget member.
struct AppFirst {
    AppFirst() { EnsureApp(); }
};

class SkinTestWindow : public QWidget {
public:
    SkinTestWindow();

protected:
    void paintEvent(QPaintEvent *event) override;
};

struct FakeSongList : ISkinSongList {
    void SetBounds(const QRect &r) override { bounds = r; }
    void SetVisible(bool v) override { visible = v; }
    void SetImage(const QImage &bitmap, const QRect &source) override { image = bitmap.copy(source); }
    void SetListFont(const TSkinFont &f) override { font = f; }
    int ListCount() const override { return lists; }
    void ApplyListStyle(int i, const TListStyle &s) override { styled.push_back(i), style = s; }
    void Redraw() override { ++redraws; }

    QRect bounds;
    bool visible = false;
    QImage image;
    TSkinFont font;
    int lists = 3;
    std::vector<int> styled;
    TListStyle style;
    int redraws = 0;
};

struct FakeSearchBox : ISkinSearchBox {
    void SetBounds(const QRect &r) override { bounds = r; }
    void SetBackColor(TColor c) override { back = c; }
    void SetSearchFont(const TSkinFont &f) override { font = f; }
    void SetVisible(bool v) override { visible = v; }

    QRect bounds;
    TColor back = 1;
    TSkinFont font;
    bool visible = false;
};

class FakeTree : public QWidget, public ISkinBrowserTree {
public:
    FakeTree(QWidget *parent, const TBrowserTreeSkin &s, int *alive);
    ~FakeTree() override;
    void SetOnStartChange(std::function<void()> h) override { start = std::move(h); }
    void SetOnEndChange(std::function<void()> h) override { end = std::move(h); }
    void SetOnDrop(std::function<void()> h) override { drop = std::move(h); }

    TBrowserTreeSkin skin;
    std::function<void()> start, end, drop;
    int *alive;
};

class SkinTestHost : public ISkinHost {
public:
    SkinTestHost();
    ~SkinTestHost() override;

    QWidget *SkinParent() override { return &window; }
    void SetSkinWindowSize(int w, int h) override { window.resize(w, h); }
    void SkinChanged() override { ++changes; window.update(); }
    ISkinSongList *SongList() override { return &list; }
    ISkinSearchBox *SearchBox() override { return &search; }
    TQORLevel *LevelMeter(TLevelMeterId which) override { return meters[which]; }
    std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *parent, const TBrowserTreeSkin &skin,
                                                        const QImage &bitmap) override;
    void ListStartChange() override { ++startChanges; }
    void ListEndChange() override { ++endChanges; }
    void DoDropList() override { ++drops; }

    // The window as it shows now, with every child control.
    QImage Grab();

    AppFirst appFirst; // the application exists before the window
    SkinTestWindow window;
    FakeSongList list;
    FakeSearchBox search;
    std::array<TQORLevel *, LevelMeterCount> meters{};
    FakeTree *tree = nullptr;
    int treesAlive = 0;
    int changes = 0, startChanges = 0, endChanges = 0, drops = 0;
};

// Writes a skin pair base + ".xml" / base + ".bmp".
void WriteSkin(const std::filesystem::path &base, const std::string &xml, const QImage &bitmap);
// The root element's start for a test skin.
std::string SkinXml(const std::string &elements, const std::string &rootAttrs = "targetversion=\"5\"");

// Solid colour blocks: a bitmap filled with `background`, with each named rectangle
// filled in its colour (colours as QRgb).
struct ColorBlock {
    QRect rect;
    QRgb color;
};
QImage BlockBitmap(int w, int h, QRgb background, const std::vector<ColorBlock> &blocks);

// Saves a picture as "<name>.png" in the build folder's "screenshots", for people to
// look at, wherever the test runs from.
bool SaveScreenshot(const QImage &picture, const std::string &name);

} // namespace zorvex::test
