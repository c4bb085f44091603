// TQORLevel: a level meter of the main window. Either 24 segments on a dB scale with a
// falling bar and a peak hold (the VU look, default), or a plain bar in percent with a
// red part above a threshold (the bar look). The main window owns four of them for the
// whole run; the skin places, colours and shows them, the display tick feeds them.
// Falling and holding are counted in paints, that is in display ticks.
// User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>

#include "skin/QORgraphics.h"

class TQORLevel : public QWidget {
public:
    static constexpr int kSegments = 24;
    // Segment thresholds in dB on the meter's own scale (input dB + 11), bottom first.
    static constexpr std::array<double, kSegments> kThresholds = {
        -48, -40, -35, -30, -25, -20, -15, -10, -8.5, -7, -5.5, -4,
        -3, -2, -1, 0, 1, 2, 3, 4, 5.5, 7, 8.5, 10};
    // A peak stays lit for this many paints unless a higher level replaces it.
    static constexpr int kPeakHold = 51;

    explicit TQORLevel(QWidget *parent = nullptr);

    void SetValueDB(double dB);
    int Value() const { return value_; }
    void SetValue(int percent);
    int Point1() const { return point1_; }
    void SetPoint1(int percent);
    bool Reverse() const { return reverse_; }
    void SetReverse(bool reverse);
    bool VUmeter() const { return vumeter_; }
    void SetVUmeter(bool vumeter);

    // Color1..Color4 (lit: low, middle, high, second middle; Color4 of 0 is unset) and
    // Color1D..Color4D (unlit), index 0..3.
    void SetColor(int index, TColor color);
    void SetColorD(int index, TColor color);
    TColor Color(int index) const { return colors_[index]; }
    TColor ColorD(int index) const { return colorsD_[index]; }

    // The segment colours, bottom first.
    const std::array<TColor, kSegments> &LitColors() const { return lit_; }
    const std::array<TColor, kSegments> &UnlitColors() const { return unlit_; }
    int LitIndex() const { return litIndex_; }
    int PeakIndex() const { return peakIndex_; }

    // One paint into a picture of the meter's size: advances the fall and the peak
    // hold (VU look) exactly as a paint on screen does.
    void PaintTo(QImage &picture);
    // The rows [top, bottom) of segment k in a meter of this height.
    static void SegmentRows(int height, int k, int &top, int &bottom);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void UpdateGradients();
    static void Gradient(const std::array<TColor, 4> &c, std::array<TColor, kSegments> &out);
    void PaintVU(QImage &picture);
    void PaintBar(QImage &picture);

    QImage picture_;
    int value_ = 0;
    double level_ = -96 + 11; // silence until the first value arrives
    int point1_ = 50;
    bool reverse_ = false;
    bool vumeter_ = true;
    int litIndex_ = 23;
    int peakIndex_ = -1;
    int holdCount_ = 0;
    std::array<TColor, 4> colors_{};
    std::array<TColor, 4> colorsD_{};
    std::array<TColor, kSegments> lit_{};
    std::array<TColor, kSegments> unlit_{};
};
