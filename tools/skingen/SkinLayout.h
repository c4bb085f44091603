// The layout of the "Zorvex green" skin: every control's place, size, faces and
// attributes, described once in the 800 x 600 design space.
//
// BuildLayout records the XML elements and the pictures the bitmap needs (window panels,
// faces in a face atlas below the window picture, knob strips, tree icons). An edition
// then paints those pictures at its own scale and writes the same elements: the larger
// edition's XML keeps the 800-wide numbers and asks the loader to scale them.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SkinPainter.h"

namespace skingen {

constexpr int kDesignWidth = 800;
constexpr int kDesignHeight = 600;

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
};

// A picture of the atlas, drawn into its rectangle (design units) under a transform
// that maps the rectangle onto the edition's pixels.
struct FaceJob {
    QRect rect;
    std::function<void(QPainter &, const QRectF &)> paint;
};

// A knob's picture strip, laid out by the loader's rule: pictures side by side, and the
// ones whose right edge would pass the window's width one row further down.
struct StripJob {
    int x, y, size, positions;
    bool bipolar, over;
    QColor accent;
};

struct Layout {
    std::vector<Element> elements;
    std::vector<FaceJob> faces;
    std::vector<StripJob> strips;
    QPoint treeIcons;  // the tree's icon strip (icons and, 25 rows lower, their masks)
    int atlasBottom = kDesignHeight; // design rows the bitmap needs
};

Layout BuildLayout();

// The loader's scaling of a design integer for a window of the given width: every
// integer is multiplied by width / 800 and rounded to the nearest, halves to even.
int Scaled(int value, int windowWidth);

// Where picture `index` of a knob strip lies in the bitmap of an edition whose window
// is windowWidth wide (all values already in that edition's pixels).
QRect StripFrame(int x, int y, int size, int gap, int index, int windowWidth);

// Paints the whole bitmap of an edition.
QImage PaintEdition(const Layout &layout, int windowWidth, int windowHeight);

// The XML text of an edition.
std::string WriteSkinXml(const Layout &layout, int windowWidth, int windowHeight);

} // namespace skingen
