// Drawing of the "Zorvex green" look: the window's panels and every control face.
//
// Every routine draws in the 800 x 600 design space of the skin. The caller sets the
// painter's transform so that one routine serves every edition (the larger one is the
// same picture drawn at a larger scale). No routine writes words: every word on the
// window is a run-time label from the language file. The few single letters that no
// language file names (which meter is which, which band a fader moves) are strokes.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <string>

namespace skingen {

// The palette. Label colours are chosen against the faces they sit on for a contrast
// ratio of at least 4.5 (the tests measure it).
namespace pal {
inline const QColor Window{0x10, 0x14, 0x15};
inline const QColor Panel{0x1b, 0x21, 0x23};
inline const QColor PanelHi{0x23, 0x2b, 0x2e};
inline const QColor Edge{0x2f, 0x3a, 0x3d};
inline const QColor Well{0x0b, 0x0e, 0x0f};
inline const QColor Face{0x2c, 0x35, 0x38};
inline const QColor FaceHi{0x3a, 0x46, 0x4a};
inline const QColor FaceDown{0x17, 0x1c, 0x1e};
inline const QColor Ink{0xe8, 0xee, 0xec};       // button labels and icons
inline const QColor Muted{0x9d, 0xb0, 0xaa};     // section labels on panels
inline const QColor Green{0x3f, 0xd8, 0x7f};     // the Zorvex green, deck A
inline const QColor Amber{0xf2, 0xb5, 0x3c};     // deck B
inline const QColor Red{0xff, 0x4d, 0x40};
} // namespace pal

// The faces a button can show.
enum class FaceState { Up, Over, Down, Sel, SelOver, SelDown };

// What a button shows besides its label.
enum class Icon {
    None, Logo, Minimize, Maximize, Close, Record, Play, Cue, CuePlay, BackToTop,
    Minus, Plus, Prev, Next, LoopIn, LoopOut, LoopSong, Load, Headphones, Power,
    Folder, Sliders, ArrowUp, ArrowDown, SearchNext, PreviewPlay, Zero
};

struct ButtonLook {
    Icon icon = Icon::None;
    QColor accent = pal::Green; // the lamp and fill of a switch that is on
    bool danger = false;        // kill, record and close: the "on" look is red
    // An indicator lit by the program through the hover lock: its over face is its on look.
    bool lampWhenLit = false;
};

void PaintButtonFace(QPainter &p, const QRectF &r, const ButtonLook &look, FaceState s);

// One picture of a knob strip; angle in degrees from the minimum (0..270).
void PaintKnob(QPainter &p, const QRectF &r, double angle, bool bipolar, bool over,
               const QColor &accent);

enum class TrackKind { Fader, Pitch, Cross, Position, Small };
void PaintTrack(QPainter &p, const QRectF &r, TrackKind kind, bool vertical, bool over,
                const QColor &accent);
void PaintCursor(QPainter &p, const QRectF &r, TrackKind kind, bool vertical, bool over,
                 const QColor &accent);
// Black where the cursor covers the track, white where the track shows through.
void PaintCursorMask(QPainter &p, const QRectF &r, TrackKind kind, bool vertical);

void PaintDisplayFace(QPainter &p, const QRectF &r, bool over, const QColor &accent);

// The browser tree's nine 16 x 16 icons and their masks, side by side at 16-pixel steps.
void PaintTreeIcon(QPainter &p, const QRectF &r, int column);
void PaintTreeIconMask(QPainter &p, const QRectF &r, int column);

// The Zorvex mark, dimmed, as a decoration of the window picture.
void PaintEmblem(QPainter &p, const QRectF &r);

// Panel helpers for the window picture.
// Capital letters drawn as strokes, for the few fixed marks of the window picture that
// no language file names (the meters' and band faders' letters). Drawn without a font,
// so the picture is the same on every machine. The text is centred in r; the letters
// are r's height tall. Known letters: A B D H I L M O R W.
void PaintStrokeText(QPainter &p, const QRectF &r, const std::string &text, const QColor &colour);
// The width such text takes at a given letter height.
double StrokeTextWidth(const std::string &text, double height);

void PaintPanel(QPainter &p, const QRectF &r, const QColor &tint);
void PaintWell(QPainter &p, const QRectF &r);
void PaintGroove(QPainter &p, const QRectF &r);

} // namespace skingen
