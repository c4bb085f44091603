// The display tick hands a level meter its level only when a paint would change what
// the meter shows.
#include "app/MainTick.h"
#include "skin/QORLevel.h"
#include "tests/support/QtTestApp.h"

#include <gtest/gtest.h>

using namespace zorvex::test;

namespace {

QImage Paint(TQORLevel &meter)
{
    QImage picture(7, 120, QImage::Format_RGB32);
    meter.PaintTo(picture);
    return picture;
}

// Paints the meter at this level until its bar and peak have settled.
QImage Settle(TQORLevel &meter, double db)
{
    QImage last;
    for (int i = 0; i < 3 * TQORLevel::kPeakHold; ++i) {
        meter.SetValueDB(db);
        last = Paint(meter);
    }
    return last;
}

} // namespace

TEST(LevelMeterShows, TrueExactlyWhenAnotherPaintDrawsTheSamePicture)
{
    TestApplication();
    const struct {
        double From, To;
        bool Same; // the picture at To equals the settled picture at From
    } cases[] = {
        {-96, -96, true},  // silence stays silence
        {-20, -20, true},  // a steady level
        {-20, -20.2, true}, // within the same segment
        {-20, -5, false},   // rising: more segments light
        {-5, -20, false},   // falling: the bar falls one segment a paint, the peak holds
        {-96, 3, false},    // over the top segment
        {30, 30, true},     // far over the top stays on the top segment
    };
    for (const auto &c : cases) {
        TQORLevel meter;
        meter.resize(7, 120);
        const QImage settled = Settle(meter, c.From);
        const bool shows = LevelMeterShows(meter, c.To);
        EXPECT_EQ(shows, c.Same) << c.From << " dB then " << c.To << " dB";
        // What the tick relies on: when it says so, one more paint draws the same.
        meter.SetValueDB(c.To);
        if (shows) {
            EXPECT_TRUE(Paint(meter) == settled) << c.From << " dB then " << c.To << " dB";
        }
    }
    // The bar look draws its percent value, never the dB level.
    TQORLevel bar;
    bar.resize(7, 120);
    bar.SetVUmeter(false);
    EXPECT_TRUE(LevelMeterShows(bar, 0.0));
}
