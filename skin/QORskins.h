// Skins: the scan of the "skins" folder, and the building and removal of a skin's
// controls on the main window.
//
// A skin is a pair of files with one base path: base + ".xml" places the controls and
// says where each face lies in base + ".bmp", the one picture every control draws
// from (SkinBitmap). The loader reads and checks both files before it touches the
// current skin, so a broken skin never leaves the window without one.
//
// User-interface thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/LibXmlParser.h"
#include "skin/QORgraphics.h"
#include "skin/SkinHost.h"

class TSKINButton;
class TSKINSlider;
class TSKINRoundSlider;
class TSKINBeatDisplay;
class TSKINTextArea;
class TSKINDropArea;

// The skin's layer on the main window: a child covering the whole window, below the
// window's own widgets (song list, browser tree, search box, level meters). It paints
// the skin bitmap as the window's background and every skinned control's picture in
// one pass, repainting only the rectangles the controls ask for, and routes the mouse
// to the control under it (the controls are its children but are never shown as
// widgets of their own). The main window paints nothing under it.
class TSkinSurface : public QWidget {
public:
    explicit TSkinSurface(QWidget *window);

    // Adds a control; later controls lie above earlier ones.
    void AddControl(QWidget *control, bool takesMouse);
    void RemoveControl(QWidget *control);
    // The topmost control that takes the mouse at a point of the surface, or nullptr.
    QWidget *ControlAt(const QPoint &pos) const;
    // Paints the window picture and every control within `dirty` (surface coordinates).
    void Paint(QPainter &p, const QRect &dirty);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Entry {
        QWidget *control;
        bool takesMouse;
    };
    void Forward(QWidget *to, QMouseEvent *event);
    void HoverTo(QWidget *control);
    // With no button held: ends a capture whose release never came and lights the control
    // under the pointer, or none when the pointer is elsewhere.
    void FollowPointer();

    std::vector<Entry> controls_;
    QPointer<QWidget> hovered_;
    QPointer<QWidget> captured_;
};

// The loaded skin's surface, or nullptr.
TSkinSurface *SkinSurface();

// One entry of the list of installed skins.
struct TDataSkin {
    std::string Name;     // "skinname (WxH)" with the multi-language and emulated notes
    int32_t Width = 800;
    int32_t Height = 600;
    std::string BasePath; // folder + "/" + file name without ".xml"
};

constexpr int MaxSkins = 100;
// How many controls of each kind one skin may have.
constexpr int MaxSkinButtons = 260;
constexpr int MaxSkinSliders = 42;
constexpr int MaxSkinRoundSliders = 42;
constexpr int MaxSkinBeatDisplays = 2;
constexpr int MaxSkinTextAreas = 146;
constexpr int MaxSkinDropAreas = 2;

// The installed skins, sorted by file name so every machine lists them in the same order
// (the settings store an index into this list).
const std::vector<TDataSkin> &SkinList();
// Rebuilds the list from the folder (the program folder + "/skins").
void EnumerateSkins(const std::string &folder);

// Builds the skin on the host's window. True on success; on failure the skin that was
// loaded before stays in place, unchanged.
bool LoadSkin(const std::string &basePath, ISkinHost &host);
// Starts reading a skin's two files (decoding the bitmap is most of a load's time) on a
// thread of its own, so that a later LoadSkin of the same skin finds them read. Only a
// hint: LoadSkin waits for that thread, then uses what it read only when both files
// are still the very files it read (same identity, size and change times), and reads
// for itself otherwise. A second prefetch replaces the first.
void PrefetchSkin(const std::string &basePath);
// Waits for a prefetch that no LoadSkin took and drops it (at shut-down).
void ForgetSkinPrefetch();
// Removes the loaded skin's controls; nothing when no skin is loaded. Call it before
// the host goes away.
void UnloadSkin();
bool SkinLoaded();
// The scale factor of the last loaded skin (1.0 before any).
double SkinScaleFactor();
// The main window's width and height as the last loaded skin set them.
int SkinWindowWidth();
int SkinWindowHeight();

// The controls of the loaded skin in creation order (an index is what the control
// model binds by).
const std::vector<QPointer<TSKINButton>> &SkinButtons();
const std::vector<QPointer<TSKINSlider>> &SkinSliders();
const std::vector<QPointer<TSKINRoundSlider>> &SkinRoundSliders();
const std::vector<QPointer<TSKINBeatDisplay>> &SkinBeatDisplays();
const std::vector<QPointer<TSKINTextArea>> &SkinTextAreas();
const std::vector<QPointer<TSKINDropArea>> &SkinDropAreas();
// The kept style of the "list" element.
const TListStyle &SkinListStyle();
// Applies the kept list style to one list of the host's song-list control, or of the
// given control: every list made while the program runs (after the skin styled the
// others) takes it, so it looks like them at once. Nothing when the loaded skin has no
// "list" element, or no skin is loaded.
void ApplyListStyle(ISkinHost &host, int listIndex);
void ApplyListStyle(ISkinSongList &list, int listIndex);

// ---- Attribute values of the parser's current tag ------------------------------------
// These read the attribute as written: no scaling. Only the skin loader scales, with
// its own factor (the shortcut and language files hold key codes and MIDI numbers,
// which must never be scaled).

// A whole integer, decimal or hexadecimal after "$"; -1 when missing or not an integer.
int32_t ReadSkinInt(std::string_view name, const TXmlParser &parser);
// "#RRGGBB" (or "$" and the digits, or the decimal number) as 0x00BBGGRR; 0 when
// missing or bad.
TColor ReadSkinColor(std::string_view name, const TXmlParser &parser);
// True exactly when the upper-cased text is "YES".
bool ReadSkinBool(std::string_view name, const TXmlParser &parser);
std::string ReadSkinString(std::string_view name, const TXmlParser &parser);
// "CENTER" gives 1, "RIGHT" 2, anything else 0.
int ReadSkinAlign(std::string_view name, const TXmlParser &parser);

// The value rules on plain text, for the readers above and for tests. ParseSkinInt
// answers false for a text that is not a whole 32-bit integer.
bool ParseSkinInt(std::string_view text, int32_t &value);
TColor ParseSkinColor(std::string_view text);
// Scales an integer written in a skin (a missing one is never scaled): font sizes are rounded
// down, everything else to the nearest integer with halves to even.
int32_t ScaleSkinInt(int32_t value, double factor, bool roundDown);
