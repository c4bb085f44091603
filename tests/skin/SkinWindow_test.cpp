// A whole made-up skin in a window: every kind of control drawn together, saved as a
// screenshot under the build folder for people to look at, and checked at a few pixels.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "skin/QORLevel.h"
#include "skin/QORskinBeatDisplay.h"
#include "skin/QORskinButton.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskinTextArea.h"
#include "skin/QORskins.h"
#include "tests/skin/SkinTestHost.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

// The window picture in the top 400 x 300, the faces below it.
QImage DemoBitmap()
{
    // Rows 0 to 299 are the window picture, matching screenwidth 400 and screenheight 300 in the
    // test's root attributes. Rows 300 to 419 hold the faces and knob strip that kDemoSkin points
    // at through its over, down, sel, cursorup and up coordinates.
    QImage img(400, 420, QImage::Format_RGB32);
    img.fill(QColor(40, 44, 52));
    QPainter p(&img);
    // Window: panels behind the controls.
    p.fillRect(QRect(10, 10, 380, 280), QColor(55, 60, 70));
    // Each up face sits exactly where its button's posx, posy, width and height put the control,
    // so the window picture is what an idle button shows.
    p.fillRect(QRect(20, 20, 60, 24), QColor(70, 90, 120));  // play button, up face
    p.fillRect(QRect(100, 20, 60, 24), QColor(70, 90, 120)); // switch, up face
    p.fillRect(QRect(20, 60, 160, 20), QColor(30, 30, 30));  // slider track
    p.fillRect(QRect(20, 69, 160, 2), QColor(120, 120, 120));
    p.fillRect(QRect(200, 20, 20, 120), QColor(30, 30, 30)); // vertical track
    p.fillRect(QRect(209, 20, 2, 120), QColor(120, 120, 120));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(90, 90, 100));
    p.setPen(Qt::NoPen);
    // The dot knob's face fills the round slider at 240,20 of size 40, inset by 2 pixels.
    p.drawEllipse(QRect(242, 22, 36, 36)); // dot knob face
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(20, 100, 160, 40), QColor(10, 20, 10)); // beat displays
    p.fillRect(QRect(20, 150, 160, 40), QColor(10, 10, 25));
    p.fillRect(QRect(20, 220, 160, 16), QColor(60, 30, 30)); // transparent text's panel
    // Faces.
    p.fillRect(QRect(0, 300, 60, 24), QColor(90, 120, 170));  // over
    p.fillRect(QRect(60, 300, 60, 24), QColor(40, 60, 90));   // down
    p.fillRect(QRect(120, 300, 60, 24), QColor(200, 120, 40)); // selected
    p.fillRect(QRect(180, 300, 60, 24), QColor(230, 150, 60)); // selected, over
    // 12 by 20 at 0,330 matches the horizontal slider's cursorwidth, cursorheight, cursorupx and
    // cursorupy; the red bar at columns 5 and 6 is its centre line.
    p.fillRect(QRect(0, 330, 12, 20), QColor(200, 200, 210)); // horizontal cursor
    p.fillRect(QRect(5, 330, 2, 20), QColor(220, 40, 40));
    // The vertical slider's 20 by 12 cursor, with the red bar across rows 335 and 336.
    p.fillRect(QRect(20, 330, 20, 12), QColor(200, 200, 210)); // vertical cursor
    p.fillRect(QRect(20, 335, 20, 2), QColor(220, 40, 40));
    // Knob strip: eight pictures with the pointer turned 45 degrees each.
    for (int i = 0; i < 8; ++i) {
        const QRect r(i * 40, 360, 40, 40);
        p.fillRect(r, QColor(55, 60, 70));
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(120, 110, 90));
        p.drawEllipse(r.adjusted(3, 3, -3, -3));
        // The angles run from 135 degrees for i = 0 to 405, that is 45, for i = 7, in steps of
        // 270/7 (about 38.6 degrees), a 270 degree sweep; with y growing downward, 135 points down
        // and to the left.
        const double a = (135 + i * 270.0 / 7) * M_PI / 180;
        p.setPen(QPen(QColor(250, 240, 200), 3));
        // QRect::center of a 40 pixel square is at offset 19, so the half pixel puts the pointer's
        // start on that pixel's centre under antialiasing.
        p.drawLine(QPointF(r.center()) + QPointF(0.5, 0.5),
                   QPointF(r.center()) + QPointF(0.5 + 14 * std::cos(a), 0.5 + 14 * std::sin(a)));
        p.setPen(Qt::NoPen);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    return img;
}

const char *kDemoSkin = R"(
  <button posx="20" posy="20" width="60" height="24" overx="0" overy="300" downx="60" downy="300" showlabel="yes"
          fontcolor="#FFFFFF" fontsize="9"/>
  <button posx="100" posy="20" width="60" height="24" overx="0" overy="300" downx="60" downy="300" isswitch="yes"
          selx="120" sely="300" overselx="180" oversely="300" showlabel="yes" fontcolor="#000000" fontsize="9"/>
  <slider posx="20" posy="60" width="160" height="20" cursorwidth="12" cursorheight="20" cursorupx="0" cursorupy="330"
          markercolor="#FFFF00"/>
  <slider posx="200" posy="20" width="20" height="120" cursorwidth="20" cursorheight="12" cursorupx="20" cursorupy="330"/>
  <roundslider posx="240" posy="20" size="40" radius="13" cursorsize="6" cursorcolor="#FF8000" focusedcursorcolor="#FFFF00"/>
  <roundslider posx="300" posy="20" size="40" upx="0" upy="360" positions="8" rotation="315"/>
  <beatdisplay posx="20" posy="100" width="160" height="40" datacolor="#40FF40" loopcolor="#4080FF" cuecolor="#FF4040"
               cursorcolor="#FFFFFF"/>
  <beatdisplay posx="20" posy="150" width="160" height="40" datacolor="#60A0FF" loopcolor="#4080FF" cuecolor="#FF4040"
               cursorcolor="#FFFFFF" beatdiffvisible="yes" beatdiffx="4" beatdiffy="2"/>
  <textarea posx="20" posy="200" width="160" height="16" backcolor="#101010" fontcolor="#E0E0E0" fontsize="8"/>
  <textarea posx="20" posy="220" width="160" height="16" transparent="yes" fontcolor="#FFD040" fontsize="9"
            fontalign="center" fontbold="yes"/>
  <textarea posx="240" posy="200" width="100" height="16" backcolor="#202040" fontcolor="#FFFFFF" fontsize="8"
            fontalign="right" bordervisible="yes"/>
  <droparea posx="196" posy="150" width="90" height="40" bordervisible="yes"/>
  <vumeter action="masterl" posx="350" posy="100" width="12" height="190" colorlow="#00C000" colormid="#E0E000"
           colorhigh="#FF2020" backcolorlow="#003000" backcolormid="#303000" backcolorhigh="#300000"/>
  <vumeter action="masterr" posx="366" posy="100" width="12" height="190" colorlow="#00C000" colormid="#E0E000"
           colorhigh="#FF2020" backcolorlow="#003000" backcolormid="#303000" backcolorhigh="#300000"/>
)";

TEST(SkinWindow, DemoSkinDrawsEveryKindOfControl)
{
    EnsureApp();
    TempDir dir;
    SkinTestHost host;
    WriteSkin(dir / "demo", SkinXml(kDemoSkin, R"(targetversion="5" screenwidth="400" screenheight="300")"),
              DemoBitmap());
    // ASSERT stops here because everything below indexes the loaded control lists, which the test
    // reads in the order the elements appear in kDemoSkin.
    ASSERT_TRUE(LoadSkin((dir / "demo").string(), host));

    SkinButtons()[0]->SetLabel("PLAY");
    SkinButtons()[1]->SetLabel("SYNC");
    // Being selected makes the switch show its selected face, which is checked at 102,22.
    SkinButtons()[1]->SetSelected(true);
    // Hovering puts the play button on its over face, which the check at 22,22 expects.
    SkinButtons()[0]->MouseEnter();
    for (auto &s : SkinSliders()) {
        s->SetMin(0);
        s->SetMax(127);
        s->SetPosition(90);
    }
    // A yellow marker at 40 of the 0 to 127 range, while every slider's position is 90.
    SkinSliders()[0]->SetMarker(40);
    SkinRoundSliders()[0]->SetMin(-14);
    SkinRoundSliders()[0]->SetMax(14);
    SkinRoundSliders()[0]->SetPosition(7);
    SkinRoundSliders()[1]->SetMin(0);
    SkinRoundSliders()[1]->SetMax(100);
    SkinRoundSliders()[1]->SetPosition(60);

    // Each beat sample is 56 for two of every 40 samples and otherwise 20 + 18 sin(t/3), which
    // lies between 2 and 38. Each wave sample stays within 12000 ± 10000.
    std::vector<uint16_t> beat(320), wave(320);
    for (size_t i = 0; i < beat.size(); ++i) {
        const double t = static_cast<double>(i);
        beat[i] = static_cast<uint16_t>(i % 40 < 2 ? 56 : 20 + 18 * std::sin(t / 3));
        wave[i] = static_cast<uint16_t>(12000 + 10000 * std::sin(t / 5) * std::sin(t / 23));
    }
    beat[60] = 65534;
    beat[200] = 65534;
    beat[130] = 65531;
    SkinBeatDisplays()[0]->SetBeatData(&beat);
    SkinBeatDisplays()[1]->SetMode(1);
    SkinBeatDisplays()[1]->SetBeatDifference(-27);
    SkinBeatDisplays()[1]->SetBeatData(&beat);
    SkinBeatDisplays()[1]->SetWaveData(&wave);
    SkinTextAreas()[0]->SetShorten(true);
    SkinTextAreas()[0]->SetText("Some Artist - A Rather Long Song Title (Extended Mix)");
    SkinTextAreas()[1]->SetText("128.00 BPM");
    SkinTextAreas()[2]->SetText("-01:23");
    host.meters[lmMasterL]->SetValueDB(-3);
    host.meters[lmMasterR]->SetValueDB(-20);

    host.window.show();
    const QImage shot = host.Grab();
    // The save result is ignored, so a failed save does not fail the test.
    SaveScreenshot(shot, "skin_demo");
    // The window picture shows where no control lies; controls show their faces.
    EXPECT_EQ(shot.pixel(12, 12), QColor(55, 60, 70).rgb());
    EXPECT_EQ(shot.pixel(22, 22), QColor(90, 120, 170).rgb());  // play, hovered
    EXPECT_EQ(shot.pixel(102, 22), QColor(200, 120, 40).rgb()); // switch, selected
    // 31,101 lies inside the first beat display at 20,100, where the colour of its window picture
    // is expected.
    EXPECT_EQ(shot.pixel(10 + 20 + 1, 101), QColor(10, 20, 10).rgb());
    // Column 99 is offset 79 in the first display, which is 160 wide, so it sits next to the
    // middle; white is the display's cursorcolor.
    EXPECT_EQ(shot.pixel(20 + 79, 120), QColor(255, 255, 255).rgb()); // play cursor
    // The masterl meter spans x 350 to 361 and y 100 to 289, so 352,285 is near its bottom, where
    // the colorlow #00C000 segment lies.
    EXPECT_EQ(shot.pixel(352, 285), QColor(0, 0xC0, 0).rgb());         // lowest segment, once painted
}

} // namespace
