// The mouse on the skinned controls: a button whose press opened a modal box that took
// the release, and the wheel on the song list and the browser tree, from a wheel's
// whole notches (120) and from a touchpad's small steps, which must add up to the same
// scroll.
#include "skin/QORskinButton.h"
#include "skin/QORskinTreeNode.h"
#include "skin/ZQLista.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

void Wheel(QWidget &w, int delta)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(0, delta), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

// The steps one scroll gesture sends: whole notches from a wheel, eighths from a touchpad.
struct Gesture {
    const char *name;
    int step;
    int count;
};
constexpr Gesture Gestures[] = {{"wheel", -120, 1}, {"touchpad", -15, 8}, {"touchpad up", 15, 8}};

TEST(SkinMouse, ListScrollsFourRowsANotchHoweverTheStepsCome)
{
    zorvex::test::TestApplication();
    for (const Gesture &g : Gestures) {
        TListeZQ c;
        c.resize(400, 200);
        TLista &l = *c.GetList(1);
        l.AddColumn();
        l.GetColumn(1)->Visible = true;
        for (int r = 0; r < 100; ++r)
            l.AddRow();
        c.Redraw();
        l.SetTopRow(20);
        for (int i = 0; i < g.count; ++i)
            Wheel(c, g.step);
        EXPECT_EQ(l.TopRow(), g.step < 0 ? 24 : 16) << g.name;
        // Half a row's worth moves nothing yet.
        Wheel(c, g.step < 0 ? -14 : 14);
        EXPECT_EQ(l.TopRow(), g.step < 0 ? 24 : 16) << g.name;
    }
}

TEST(SkinMouse, TreeScrollsFortyPixelsANotchHoweverTheStepsCome)
{
    zorvex::test::TestApplication();
    zorvex::test::TempDir dir;
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directories(dir / "Desktop" / ("f" + std::to_string(100 + i)));
    zorvex::test::ScopedEnv home("HOME", dir.path().string());
    for (const Gesture &g : Gestures) {
        TListeZQ lists;
        TSKINTreeNode tree(nullptr, &lists);
        tree.resize(200, 200);
        tree.ToggleExpand(tree.GetNodeId(5)); // Desktop, with its sixty folders
        tree.grab();
        if (g.step > 0) {
            tree.MouseWheel(-120);
            tree.MouseWheel(-120);
            tree.grab();
        }
        const int start = tree.FirstVisiblePixel();
        for (int i = 0; i < g.count; ++i)
            Wheel(tree, g.step);
        tree.grab();
        EXPECT_EQ(tree.FirstVisiblePixel() - start, g.step < 0 ? 40 : -40) << g.name;
    }
}

// The press's handler runs a "box" that takes the release (real input, through the
// application's own record of the mouse): the button is up once the handler returns,
// and the next press acts, with either mouse button.
TEST(SkinMouse, APressWhoseReleaseABoxTookLeavesTheButtonUp)
{
    zorvex::test::TestApplication();
    QImage bitmap(100, 100, QImage::Format_RGB32);
    bitmap.fill(Qt::gray);
    TButtonSkin skin;
    skin.Bounds = QRect(0, 0, 40, 20);
    TSKINButton button(nullptr, skin, bitmap);
    button.show();
    QWidget box;
    box.resize(50, 50);
    box.setWindowModality(Qt::ApplicationModal);
    ASSERT_TRUE(button.windowHandle());
    for (const Qt::MouseButton which : {Qt::LeftButton, Qt::RightButton}) {
        int presses = 0;
        const TControlHandler opensBox = [&](ISkinControl &) {
            ++presses;
            // The modal box blocks the button's window: the release never reaches it.
            box.show();
            QTest::mouseRelease(button.windowHandle(), which, {}, QPoint(10, 10));
            box.hide();
        };
        const bool left = which == Qt::LeftButton;
        (left ? button.SetOnLeftDown(opensBox) : button.SetOnRightDown(opensBox));
        QTest::mousePress(button.windowHandle(), which, {}, QPoint(10, 10));
        EXPECT_FALSE(left ? button.LeftPressed() : button.RightPressed()) << which;
        QTest::mousePress(button.windowHandle(), which, {}, QPoint(10, 10));
        EXPECT_EQ(presses, 2) << which;
        QTest::mouseRelease(button.windowHandle(), which, {}, QPoint(10, 10));
    }
}

} // namespace
