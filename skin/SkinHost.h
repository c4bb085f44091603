// What the skin loader reaches outside its own controls.
//
// LoadSkin and UnloadSkin (QORskins) build and remove the skinned controls, but the
// window they live on, the song-list control, the search box and the four level meters
// belong to the main window, and the browser tree is built by the song-list code. The
// main window implements ISkinHost and hands it to LoadSkin; the song-list code
// implements ISkinSongList and ISkinBrowserTree. Plain C++ and Qt types only.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

#include "skin/QORgraphics.h"

class QWidget;
class TQORLevel;

// The "list" element's style values, kept by the loader and applied to every list of
// the song-list control. Colours are 0x00BBGGRR; a missing colour attribute reads as 0
// (black), a missing integer as -1.
struct TListStyle {
    TSkinFont Font;              // "fontname" (default "Arial"), "fontsize", "fontcolor"
    TColor CursorFontColor = 0;  // first cursor: bar with coloured text
    TColor NextSongColor = 0;    // second cursor: bar and text
    TColor InsertedColor = 0;    // marks of inserted rows (text only)
    int BetweenLines = -1;       // spacing between rows
    int BeforeHeader = -1;       // space before the header
    int AfterHeader = -1;        // space after the header
    TColor GridColor = 0;        // grid lines
    TColor CursorColor = 0;      // the three colours of the first cursor's rectangle
    TColor SliderColor = 0;      // scroll-bar rectangles
    TColor GeneralOverColor = 0; // hover colour of the control's rectangles
    TColor HeaderColor = 0;      // header fills, also every column header's
    TColor HeaderBorderColor = 0;
    TColor HeaderOverColor = 0;  // hover borders of the headers
};

// The main window's song-list control (TListeZQ), as the skin loader sees it.
class ISkinSongList {
public:
    virtual ~ISkinSongList() = default;
    virtual void SetBounds(const QRect &rect) = 0;
    virtual void SetVisible(bool visible) = 0;
    // The background ("Fundal") image: `source` is a rectangle of the skin bitmap, the
    // list's own place on the window; the list copies it.
    virtual void SetImage(const QImage &skinBitmap, const QRect &source) = 0;
    virtual void SetListFont(const TSkinFont &font) = 0;
    // Lists are counted from 1 to ListCount.
    virtual int ListCount() const = 0;
    // Applies the style to one list (and its column headers take the style's font name
    // and size). The loader calls it for every list, then Redraw.
    virtual void ApplyListStyle(int listIndex, const TListStyle &style) = 0;
    virtual void Redraw() = 0;
};

// The main window's search box ("search" element).
class ISkinSearchBox {
public:
    virtual ~ISkinSearchBox() = default;
    virtual void SetBounds(const QRect &rect) = 0;
    virtual void SetBackColor(TColor color) = 0;
    // Name, size, colour, bold and italic.
    virtual void SetSearchFont(const TSkinFont &font) = 0;
    virtual void SetVisible(bool visible) = 0;
};

// The "listsview" element's values: what the browser tree is made from.
struct TBrowserTreeSkin {
    QRect Bounds;             // "posx", "posy", "width", "height" on the window
    QPoint Up, Over;          // faces in the skin bitmap (defaults already applied)
    TColor LinesColor = 0, TextColor = 0, TextSelectedColor = 0, TextFocusedColor = 0,
           CursorColor = 0, CursorFocusedColor = 0, ScrollSliderColor = 0,
           ScrollSliderBorderColor = 0;
    TSkinFont Font;           // "fontname" (default "Arial"), "fontsize", bold, italic
    QPoint Icons;             // "iconx", "icony": the icon strip in the skin bitmap
};

// The browser tree (TSKINTreeNode). The object is a QWidget child of the window it was
// made on; destroying it through this face removes it from the window.
class ISkinBrowserTree {
public:
    virtual ~ISkinBrowserTree() = default;
    // The tree's three events; an empty function clears one.
    virtual void SetOnStartChange(std::function<void()> handler) = 0;
    virtual void SetOnEndChange(std::function<void()> handler) = 0;
    virtual void SetOnDrop(std::function<void()> handler) = 0;
};

// The main window's four level meters, in the order of the "vumeter" action names
// "decka", "deckb", "masterl", "masterr".
enum TLevelMeterId { lmDeckA = 0, lmDeckB = 1, lmMasterL = 2, lmMasterR = 3, LevelMeterCount = 4 };

class ISkinHost {
public:
    virtual ~ISkinHost() = default;
    // The window the skin is shown on. LoadSkin puts one child on it, the skin's
    // surface (TSkinSurface, QORskins.h), covering the whole window below the
    // window's own widgets: it paints the skin bitmap as the window's background and
    // every skinned control, and routes the mouse to them. The window itself need
    // paint nothing under it.
    virtual QWidget *SkinParent() = 0;
    // Sets the window's client size to the skin's screen size.
    virtual void SetSkinWindowSize(int width, int height) = 0;
    // Repaints the whole window (new background) after a load.
    virtual void SkinChanged() = 0;
    // The song-list control, the search box and a level meter; nullptr when the
    // window has none (the loader then skips that element).
    virtual ISkinSongList *SongList() = 0;
    virtual ISkinSearchBox *SearchBox() = 0;
    // The meters are the window's own, made with it and living for the whole run; the
    // loader places, colours and shows them, the unloader hides them.
    virtual TQORLevel *LevelMeter(TLevelMeterId which) = 0;
    // Makes the browser tree on `parent` from the "listsview" values and the skin
    // bitmap; nullptr when the window has no tree.
    virtual std::unique_ptr<ISkinBrowserTree> CreateBrowserTree(QWidget *parent, const TBrowserTreeSkin &skin,
                                                                const QImage &skinBitmap) = 0;
    // The main window's handlers the tree's events are connected to.
    virtual void ListStartChange() = 0;
    virtual void ListEndChange() = 0;
    virtual void DoDropList() = 0;
};
