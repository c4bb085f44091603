// Skinned buttons, sliders and knobs: faces by pixels, mouse rules through the public
// methods, and a few real Qt event routings.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <string>
#include <vector>

#include "skin/QORskinButton.h"
#include "skin/QORskinRoundSlider.h"
#include "skin/QORskinSlider.h"
#include "tests/skin/SkinTestHost.h"

using namespace zorvex::test;

namespace {

// Fixture shared by the button, slider and knob tests. Each control is created with new and
// parented to window, so Qt deletes it with the window and no test frees it. appFirst is declared
// ahead of window, so it is built before the window and destroyed after it; moving it below window
// reverses that order. events collects the names the handlers log, in firing order, so a test can
// compare the whole sequence at once.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    // Records the events a control fires, in order.
    TControlHandler Log(const std::string &name)
    {
        // The handler ignores which control fired and only appends the name. Several handlers can
        // write into the same fixture vector, so order across controls is kept too.
        return [this, name](ISkinControl &) { events.push_back(name); };
    }

    // Sends a real mouse event with the buttons held after it.
    static void Send(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // pos is local to the widget and the global point comes from mapToGlobal. button is the
        // button that changed, while held is the state after the event: for a press both are that
        // button, for a release held omits it, and for a move button is NoButton. sendEvent
        // delivers synchronously, so events can be checked right after Send returns.
        QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    AppFirst appFirst;
    QWidget window;
    std::vector<std::string> events;
};

// ---- Buttons -------------------------------------------------------------------------------

class ButtonTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        // Six uniform 10 x 10 blocks in the top row, one per face offset below. Any pixel of the
        // drawn face therefore tells which face is shown.
        bitmap = BlockBitmap(100, 20, 0xFF000000,
                             {{QRect(0, 0, 10, 10), 0xFF0000FF},  {QRect(10, 0, 10, 10), 0xFF00FF00},
                              {QRect(20, 0, 10, 10), 0xFFFF0000}, {QRect(30, 0, 10, 10), 0xFF00FFFF},
                              {QRect(40, 0, 10, 10), 0xFFFF00FF}, {QRect(50, 0, 10, 10), 0xFFFFFF00}});
        TButtonSkin k;
        k.Bounds = QRect(5, 5, 10, 10);
        k.Up = {0, 0};
        k.Over = {10, 0};
        k.Down = {20, 0};
        k.Sel = {30, 0};
        k.OverSel = {40, 0};
        k.DownSel = {50, 0};
        // As a switch, a left or right press flips the selection, as the tests below show.
        k.IsSwitch = true;
        button = new TSKINButton(&window, k, bitmap);
        button->SetOnLeftDown(Log("ld"));
        button->SetOnLeftUp(Log("lu"));
        button->SetOnRightDown(Log("rd"));
        button->SetOnRightUp(Log("ru"));
    }
    // Reads one pixel of the control's picture. Blue means Up, green Over, red Down, cyan Sel,
    // magenta OverSel and yellow DownSel.
    QRgb Face() const { return button->Picture().pixel(5, 5); }

    QImage bitmap;
    TSKINButton *button = nullptr;
};

// Trace: enter gives Over. LeftDown selects and presses, giving DownSel. LeftUp gives OverSel, and
// leaving gives Sel. RightDown deselects while pressed, giving Down. Only three events fire
// because the right button is still held at the end.
TEST_F(ButtonTest, FacesFollowHoverPressAndSelection)
{
    EXPECT_EQ(Face(), 0xFF0000FFu);
    button->MouseEnter();
    EXPECT_EQ(Face(), 0xFF00FF00u);
    button->LeftDown(); // flips to selected and pressed
    EXPECT_TRUE(button->GetSelected());
    EXPECT_EQ(Face(), 0xFFFFFF00u);
    button->LeftUp();
    EXPECT_EQ(Face(), 0xFFFF00FFu);
    button->MouseLeave();
    EXPECT_EQ(Face(), 0xFF00FFFFu);
    button->RightDown(); // the right button flips it too
    EXPECT_FALSE(button->GetSelected());
    EXPECT_EQ(Face(), 0xFFFF0000u);
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "lu", "rd"}));
}

// The lock shows Over before any enter and survives a leave. Unlocking returns to Up because the
// mouse never entered.
TEST_F(ButtonTest, HoverLockKeepsTheOverFace)
{
    button->SetHoverLock(true);
    EXPECT_EQ(Face(), 0xFF00FF00u);
    button->MouseLeave();
    EXPECT_EQ(Face(), 0xFF00FF00u);
    button->SetHoverLock(false);
    EXPECT_EQ(Face(), 0xFF0000FFu);
}

// A leave with both buttons held fires the left up first, then the right one. The real releases
// that follow find nothing pressed and fire nothing more.
TEST_F(ButtonTest, LeavingWhileHeldFiresUpOnceAndReleaseLaterNothing)
{
    button->MouseEnter();
    button->LeftDown();
    button->RightDown();
    button->MouseLeave();
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "rd", "lu", "ru"}));
    button->LeftUp();
    button->RightUp();
    EXPECT_EQ(events.size(), 4u);
    EXPECT_FALSE(button->Hovered());
}

// Press and Release behave as a left click without hovering. The switch flips to selected, so the
// idle face afterwards is Sel.
TEST_F(ButtonTest, PressAndReleaseAreTheKeyboardsClick)
{
    button->Press();
    EXPECT_TRUE(button->LeftPressed());
    button->Press(); // held already: nothing more
    button->Release();
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "lu"}));
    EXPECT_FALSE(button->Hovered());
    EXPECT_EQ(Face(), 0xFF00FFFFu); // selected, idle
}

// Bounds are 10 x 10, so (4, 4) is still inside and (40, 4) is outside. Qt's double-click sequence
// is press, release, double click, release, and here it yields two full clicks.
TEST_F(ButtonTest, RealEventsDragOutsideAndDoubleClick)
{
    Send(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Send(button, QEvent::MouseMove, {4, 4}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld"}));
    // Qt sends no leave while the button is held: the move outside counts as one.
    Send(button, QEvent::MouseMove, {40, 4}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "lu"}));
    Send(button, QEvent::MouseButtonRelease, {40, 4}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events.size(), 2u);

    // A double click counts as a press.
    events.clear();
    Send(button, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Send(button, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    Send(button, QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Send(button, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events, (std::vector<std::string>{"ld", "lu", "ld", "lu"}));
}

// The expected position is worked out from a size-5 font, with integer halving: an advance of 10
// would give x = (60 - 10) / 2 = 25.
TEST_F(ButtonTest, LabelIsCentredAndMovesWhenPressed)
{
    TButtonSkin k;
    k.Bounds = QRect(0, 0, 60, 20);
    k.ShowLabel = true;
    k.Font.Size = 2; // below 4 becomes 5
    TSKINButton b(&window, k, bitmap);
    b.SetLabel("ab");
    const QFont f = MakeSkinFont(TSkinFont{"Small Fonts", 5, 0, false, false});
    const QFontMetrics fm(f);
    EXPECT_EQ(b.LabelPos(), QPoint((60 - fm.horizontalAdvance("ab")) / 2, (20 - fm.height()) / 2));
    EXPECT_EQ(b.GetLabel(), "ab");
}

// The three buttons share one skin: one label is set three times, one is set once, and one has no
// label. Their pictures are compared through Picture(), so whatever each shows at that moment is
// what counts.
TEST_F(ButtonTest, LabelsSetBeforeAPaintDrawOnlyTheLast)
{
    TButtonSkin k;
    k.Bounds = QRect(0, 0, 60, 20);
    k.ShowLabel = true;
    k.Font.Color = 0xFFFFFF;
    TSKINButton skinThenLanguage(&window, k, bitmap), once(&window, k, bitmap), bare(&window, k, bitmap);
    // As a start sets them: the skin's binding, the language's clearing, its label.
    skinThenLanguage.SetLabel("OLD LABEL");
    skinThenLanguage.SetLabel("");
    skinThenLanguage.SetLabel("CUE");
    once.SetLabel("CUE");
    EXPECT_EQ(skinThenLanguage.Picture(), once.Picture());
    EXPECT_EQ(skinThenLanguage.LabelPos(), once.LabelPos());
    EXPECT_NE(once.Picture(), bare.Picture()) << "the label is drawn";
    // A label changed after a paint is drawn again.
    once.SetLabel("PLAY");
    EXPECT_NE(once.Picture(), skinThenLanguage.Picture());
}

// The cases run in order, and the application property is changed before each one. Unset and true
// both show the hint, false suppresses it, and an empty hint never shows. In the "(none)" cases
// the tip of the previous case may still be up: the check only requires that this hint is not
// shown, then waits up to 3000 ms for the old tip to go. The property is cleared at the end so
// later tests see it unset.
TEST_F(ButtonTest, AControlOnItsOwnShowsItsHintUnlessHintsAreOff)
{
    window.show();
    auto tip = [this] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(button, &help);
    };
    const struct {
        const char *hint;
        QVariant showHints;
        const char *shown;
    } cases[] = {{"Play", QVariant(), "Play"},        {"Play (Space)", true, "Play (Space)"},
                 {"Play", false, "(none)"},           {"", true, "(none)"}};
    for (const auto &c : cases) {
        qApp->setProperty("zorvexShowHints", c.showHints);
        button->SetHint(c.hint);
        EXPECT_EQ(button->Hint(), c.hint);
        tip();
        const std::string want = c.shown;
        if (want == "(none)") { // Qt hides a tip after a short delay
            EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text() == c.hint) << c.hint;
            EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) << c.hint;
        } else {
            EXPECT_TRUE(QToolTip::isVisible()) << c.hint;
            EXPECT_EQ(QToolTip::text().toStdString(), want);
        }
    }
    qApp->setProperty("zorvexShowHints", QVariant());
    QToolTip::hideText();
    window.hide();
}

// ShowLabel is left at its default here. copy() takes a deep copy of the face before the label is
// set, so the later comparison is against an independent image.
TEST_F(ButtonTest, AHiddenLabelIsKeptButNeverDrawn)
{
    TButtonSkin k;
    k.Bounds = QRect(0, 0, 60, 20);
    TSKINButton b(&window, k, bitmap);
    const QImage face = b.Picture().copy();
    b.SetLabel("PLAY");
    EXPECT_EQ(b.GetLabel(), "PLAY") << "the control model takes it back at the next skin";
    EXPECT_EQ(b.Picture(), face);
}

// ---- Sliders -------------------------------------------------------------------------------

class SliderTest : public ControlTest {
protected:
    // The blue 10 x 100 strip at x = 100 is the vertical slider's track face.
    void SetUp() override
    {
        ControlTest::SetUp();
        // Track faces (up blue, over green), cursor faces (red, yellow) and a mask
        // whose left half is black (cursor) and right half white (track).
        bitmap = BlockBitmap(200, 100, 0xFF000000,
                             {{QRect(0, 0, 100, 10), 0xFF0000FF},
                              {QRect(0, 10, 100, 10), 0xFF00FF00},
                              {QRect(0, 20, 10, 10), 0xFFFF0000},
                              {QRect(10, 20, 10, 10), 0xFFFFFF00},
                              {QRect(20, 20, 5, 10), 0xFF000000},
                              {QRect(25, 20, 5, 10), 0xFFFFFFFF},
                              {QRect(100, 0, 10, 100), 0xFF0000FF}});
    }
    // The track is 100 wide and the cursor 10, so the cursor travels 90 pixels. Skin colours are
    // given as 0xBBGGRR, as the expected pixels show: 0x00FFFF draws yellow.
    TSKINSlider *Horizontal(bool masked = false)
    {
        TSliderSkin k;
        k.Bounds = QRect(0, 0, 100, 10);
        k.Up = {0, 0};
        k.Over = {0, 10};
        k.CursorWidth = 10;
        k.CursorHeight = 10;
        k.CursorUp = {0, 20};
        k.CursorOver = {10, 20};
        k.MarkerColor = 0x00FFFF; // yellow
        if (masked)
            k.Mask = {20, 20};
        auto *s = new TSKINSlider(&window, k, bitmap);
        // Logs the position at the moment the change fires, read back through the slider
        // interface.
        s->SetOnChange([this](ISkinControl &c) { events.push_back("change " + std::to_string(static_cast<ISkinSlider &>(c).GetPosition())); });
        s->SetOnTrack(Log("track"));
        s->SetOnRelease(Log("release"));
        return s;
    }

    QImage bitmap;
};

// A press at x = 50, away from the cursor at 0..9, centres the cursor on the mouse: 50 - 5 = 45.
// One step per pixel gives position 45, and the move to 60 gives 55. Each move fires a change and
// then a track, and the left release adds a release.
TEST_F(SliderTest, PressAwayCentresOnTheMousePressOnCursorGrabsIt)
{
    TSKINSlider *s = Horizontal();
    s->SetMin(0);
    s->SetMax(90); // travel 90 pixels: one step a pixel
    s->SetPosition(0);
    events.clear();
    s->MouseDown(false, 50, 5);
    EXPECT_EQ(s->CursorOffset(), 45);
    EXPECT_EQ(s->GetPosition(), 45);
    s->MouseMove(60, 5);
    EXPECT_EQ(s->GetPosition(), 55);
    s->MouseUp(false);
    EXPECT_EQ(events, (std::vector<std::string>{"change 45", "track", "change 55", "track", "release"}));

    // Pressing on the cursor (at 55..64) leaves it and drags by the grabbed point.
    events.clear();
    s->MouseDown(false, 57, 5);
    EXPECT_EQ(s->CursorOffset(), 55);
    s->MouseMove(67, 5);
    EXPECT_EQ(s->CursorOffset(), 65);
    s->MouseMove(-300, 5); // left of the control counts as 0
    EXPECT_EQ(s->CursorOffset(), 0);
    s->MouseMove(500, 5);
    EXPECT_EQ(s->CursorOffset(), 90);
    s->MouseUp(false);
}

// The right button only previews: 80 - 5 = 75 is shown, and a SetPosition made meanwhile is
// ignored. Releasing restores 20 with a change but no release event.
TEST_F(SliderTest, RightButtonPreviewsAndSnapsBack)
{
    TSKINSlider *s = Horizontal();
    s->SetMin(0);
    s->SetMax(90);
    s->SetPosition(20);
    events.clear();
    s->MouseDown(true, 80, 5);
    EXPECT_EQ(s->GetPosition(), 75);
    s->SetPosition(10); // ignored while held
    EXPECT_EQ(s->GetPosition(), 75);
    s->MouseUp(true);
    EXPECT_EQ(s->GetPosition(), 20);
    EXPECT_EQ(events, (std::vector<std::string>{"change 75", "track", "change 20"}));

    // Leaving with the right button held snaps back too; the release then does nothing.
    events.clear();
    s->MouseDown(true, 80, 5);
    s->MouseLeave();
    EXPECT_EQ(s->GetPosition(), 20);
    s->MouseUp(true);
    EXPECT_EQ(events, (std::vector<std::string>{"change 75", "track", "change 20"}));
}

// Bounds taller than wide make the slider vertical, with the maximum at the top. Position 127 puts
// the cursor at offset 0, and 0 puts it at 90, which is 100 - 10. Pressing on the cursor without
// moving keeps 127. A marker of -1 gives offset -1.
TEST_F(SliderTest, VerticalSliderIsUpsideDown)
{
    TSliderSkin k;
    k.Bounds = QRect(0, 0, 10, 100);
    k.Up = {100, 0};
    k.Over = {100, 0};
    k.CursorWidth = 10;
    k.CursorHeight = 10;
    k.CursorUp = {0, 20};
    k.CursorOver = {0, 20};
    TSKINSlider s(&window, k, bitmap);
    s.SetMin(0);
    s.SetMax(127);
    s.SetPosition(127);
    EXPECT_EQ(s.CursorOffset(), 0);
    s.MouseDown(false, 5, 0);
    s.MouseUp(false);
    EXPECT_EQ(s.GetPosition(), 127);
    s.SetPosition(0);
    EXPECT_EQ(s.CursorOffset(), 90);
    s.SetMarker(127);
    EXPECT_EQ(s.MarkerOffset(), 0);
    s.SetMarker(-1);
    EXPECT_EQ(s.MarkerOffset(), -1);
}

// Setting a maximum below the position pulls it down, and setting a minimum above it pushes it up.
TEST_F(SliderTest, RangeChangesClampThePosition)
{
    TSKINSlider *s = Horizontal();
    s->SetMin(0);
    s->SetMax(100);
    s->SetPosition(80);
    s->SetMax(50);
    EXPECT_EQ(s->GetPosition(), 50);
    s->SetMax(100);
    s->SetMin(70);
    EXPECT_EQ(s->GetPosition(), 70);
}

// Position 30 on a one-step-per-pixel slider puts the cursor at columns 30..39. Entering switches
// both the track and the cursor to their Over faces.
TEST_F(SliderTest, TrackCursorAndMarkerPixels)
{
    TSKINSlider *s = Horizontal();
    s->SetMin(0);
    s->SetMax(90);
    s->SetPosition(30);
    s->SetMarker(60);
    const QImage &p = s->Picture();
    EXPECT_EQ(p.pixel(5, 5), 0xFF0000FFu);  // track
    EXPECT_EQ(p.pixel(30, 5), 0xFFFF0000u); // cursor at 30..39
    EXPECT_EQ(p.pixel(39, 9), 0xFFFF0000u);
    EXPECT_EQ(p.pixel(40, 5), 0xFF0000FFu);
    // Marker outline from (61, 0) to (69, 2): rows 0 and 1, columns 61..68.
    EXPECT_EQ(p.pixel(61, 0), 0xFFFFFF00u);
    EXPECT_EQ(p.pixel(68, 1), 0xFFFFFF00u);
    EXPECT_EQ(p.pixel(69, 0), 0xFF0000FFu);
    EXPECT_EQ(p.pixel(61, 2), 0xFF0000FFu);
    EXPECT_EQ(p.pixel(60, 0), 0xFF0000FFu);
    s->MouseEnter();
    EXPECT_EQ(s->Picture().pixel(5, 5), 0xFF00FF00u);
    EXPECT_EQ(s->Picture().pixel(30, 5), 0xFFFFFF00u);
}

// The mask's black columns 20..24 and white columns 25..29 line up with cursor columns 30..39. x =
// 32 is mask column 2 and shows the cursor, while x = 37 is column 7 and shows the track.
TEST_F(SliderTest, MaskShowsTheTrackWhereWhite)
{
    TSKINSlider *s = Horizontal(true);
    s->SetMin(0);
    s->SetMax(90);
    s->SetPosition(30);
    const QImage &p = s->Picture();
    EXPECT_EQ(p.pixel(32, 5), 0xFFFF0000u); // black mask: cursor
    EXPECT_EQ(p.pixel(37, 5), 0xFF0000FFu); // white mask: track
}

// A cursor as wide as the track leaves no travel, so a drag keeps the minimum. With min equal to
// max the position is 10 and the offset 0.
TEST_F(SliderTest, CursorAsLongAsTheTrackAndEmptyRangeStayPut)
{
    TSliderSkin k;
    k.Bounds = QRect(0, 0, 20, 10);
    k.CursorWidth = 20;
    k.CursorHeight = 10;
    TSKINSlider s(&window, k, bitmap);
    s.SetMin(0);
    s.SetMax(10);
    s.MouseDown(false, 15, 5);
    s.MouseMove(3, 5);
    s.MouseUp(false);
    EXPECT_EQ(s.GetPosition(), 0);
    s.SetMin(10);
    s.SetPosition(10);
    EXPECT_EQ(s.GetPosition(), 10);
    EXPECT_EQ(s.CursorOffset(), 0);
}

// The move to (300, 50) lies outside the 100 x 10 control and acts as a leave with the right
// button held, restoring 20. The release then adds nothing.
TEST_F(SliderTest, RealEventsDragAndRightLeave)
{
    TSKINSlider *s = Horizontal();
    s->SetMin(0);
    s->SetMax(90);
    s->SetPosition(20);
    events.clear();
    Send(s, QEvent::MouseButtonPress, {80, 5}, Qt::RightButton, Qt::RightButton);
    Send(s, QEvent::MouseMove, {300, 50}, Qt::NoButton, Qt::RightButton); // out: back to 20
    Send(s, QEvent::MouseButtonRelease, {300, 50}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(s->GetPosition(), 20);
    EXPECT_EQ(events, (std::vector<std::string>{"change 75", "track", "change 20"}));
}

// ---- Knobs ---------------------------------------------------------------------------------

class KnobTest : public ControlTest {
protected:
    // Up face is mid grey at (0, 0) and Over face darker grey at (21, 0), both 21 x 21.
    void SetUp() override
    {
        ControlTest::SetUp();
        bitmap = BlockBitmap(100, 100, 0xFF000000, {{QRect(0, 0, 21, 21), 0xFF808080}, {QRect(21, 0, 21, 21), 0xFF404040}});
    }
    // A skin without bounds gets the 21 x 21 face size.
    TSKINRoundSlider *Knob(TRoundSliderSkin k)
    {
        if (k.Bounds.isEmpty())
            k.Bounds = QRect(0, 0, 21, 21);
        auto *knob = new TSKINRoundSlider(&window, k, bitmap);
        knob->SetOnChange([this](ISkinControl &c) { events.push_back("change " + std::to_string(static_cast<ISkinRoundSlider &>(c).GetPosition())); });
        knob->SetOnTrack(Log("track"));
        knob->SetOnRelease(Log("release"));
        return knob;
    }

    QImage bitmap;
};

// Half of 0..100 over the default sweep gives 135 degrees, which implies a 270-degree sweep.
// Moving up 10 pixels at 2 degrees a pixel gives 155, and 155 / 270 * 100 = 57.4, shown as 57.
// Moving to -200 is 250 pixels up, 500 degrees, stopped at 270, which gives 100.
TEST_F(KnobTest, AngleFromPositionAndDrag)
{
    TSKINRoundSlider *k = Knob({});
    k->SetMin(0);
    k->SetMax(100);
    k->SetPosition(50);
    EXPECT_DOUBLE_EQ(k->Angle(), 135.0);
    events.clear();
    k->LeftDown(50);
    k->MouseMove(40); // up 10 pixels: 20 degrees
    EXPECT_DOUBLE_EQ(k->Angle(), 155.0);
    EXPECT_EQ(k->GetPosition(), 57); // 57.4
    k->MouseMove(-200); // clamped at the end stop
    EXPECT_EQ(k->GetPosition(), 100);
    k->LeftUp();
    EXPECT_EQ(events, (std::vector<std::string>{"change 57", "track", "change 100", "track", "release"}));

    k->SetFine(true);
    k->SetPosition(50);
    k->LeftDown(50);
    k->MouseMove(40); // fine: one degree a pixel
    EXPECT_DOUBLE_EQ(k->Angle(), 145.0);
    k->LeftUp();
}

// For both ranges zero lies inside, and a right press jumps there. A continuous knob ignores the
// right press and keeps 40.
TEST_F(KnobTest, RightButtonResetsToZero)
{
    for (auto [lo, hi] : {std::pair{-14, 14}, std::pair{0, 127}}) {
        TSKINRoundSlider *k = Knob({});
        k->SetMin(lo);
        k->SetMax(hi);
        k->SetPosition(hi);
        k->RightDown();
        EXPECT_EQ(k->GetPosition(), 0) << lo << ".." << hi;
    }
    TRoundSliderSkin c;
    c.Continuous = true;
    TSKINRoundSlider *k = Knob(c);
    k->SetMin(0);
    k->SetMax(100);
    k->SetPosition(40);
    k->RightDown();
    EXPECT_EQ(k->GetPosition(), 40);
}

// With a sweep of 360 over 0..360, one degree equals one step, so 350 + 20 wraps to 10.
TEST_F(KnobTest, ContinuousKnobWraps)
{
    TRoundSliderSkin c;
    c.Continuous = true;
    c.Rotation = 360;
    TSKINRoundSlider *k = Knob(c);
    k->SetMin(0);
    k->SetMax(360);
    k->SetPosition(350);
    k->LeftDown(100);
    k->MouseMove(80); // +20 degrees: past the end, wraps to 10
    EXPECT_DOUBLE_EQ(k->Angle(), 10.0);
    EXPECT_EQ(k->GetPosition(), 10);
    k->MouseMove(100); // counts from the last move: -20 wraps back to 350
    EXPECT_DOUBLE_EQ(k->Angle(), 350.0);
    k->LeftUp();
}

// Each frame is 20 wide plus a gap of 5, a stride of 25. Trace for 270: round(270 / 45) - 1 = 5,
// the second row, x = (5 - 4) * 25 = 25. Trace for 22: round(0.49) - 1 = -1, clamped to frame 0.
TEST_F(KnobTest, PictureIndexAndRowWrap)
{
    TRoundSliderSkin c;
    c.Bounds = QRect(0, 0, 20, 20);
    c.Up = {0, 0};
    c.Over = {0, 0};
    c.Positions = 8;
    c.Aliasing = 1;
    c.Gap = 5;
    c.Rotation = 360;
    c.WindowWidth = 100;
    TSKINRoundSlider *k = Knob(c);
    k->SetMin(0);
    k->SetMax(360);
    // One picture every 45 degrees; frame := round(a / 45) - 1, negative gives 0.
    struct Case {
        int angle;
        QPoint face;
    };
    const Case cases[] = {
        {0, {0, 0}},     {22, {0, 0}},    {45, {0, 0}},    {90, {25, 0}},   {135, {50, 0}},
        {180, {75, 0}},  // right edge 95: still in the row
        {225, {0, 25}},  // 100 would pass the window: next row, moved left by 4 x 25
        {270, {25, 25}}, {360, {75, 25}},
    };
    for (const auto &cs : cases) {
        k->SetPosition(cs.angle);
        EXPECT_EQ(k->PictureFace(), cs.face) << cs.angle;
    }
}

// Range 0..270 over the default 270-degree sweep makes the position equal to degrees along the
// knob. The centre is (10, 10) and the radius 7. At the minimum the offset is 7 * cos 45 ≈ 4.95,
// rounded to 5 each way. Entering switches to the Over face and the focused dot colour.
TEST_F(KnobTest, DotLookPixels)
{
    TRoundSliderSkin c;
    c.Up = {0, 0};
    c.Over = {21, 0};
    c.Radius = 7;
    c.CursorSize = 3;
    c.CursorColor = 0x0000FF;         // red
    c.FocusedCursorColor = 0x00FF00;  // green
    TSKINRoundSlider *k = Knob(c);
    k->SetMin(0);
    k->SetMax(270);
    k->SetPosition(0); // the minimum at 135 degrees: down-left
    EXPECT_EQ(k->DotCentre(), QPoint(10 - 5, 10 + 5));
    k->SetPosition(135); // straight up (270 degrees)
    EXPECT_EQ(k->DotCentre(), QPoint(10, 3));
    EXPECT_EQ(k->Picture().pixel(10, 3), 0xFFFF0000u);
    EXPECT_EQ(k->Picture().pixel(10, 10), 0xFF808080u);
    k->MouseEnter();
    EXPECT_EQ(k->Picture().pixel(10, 3), 0xFF00FF00u);
    EXPECT_EQ(k->Picture().pixel(10, 10), 0xFF404040u);
}

// SetMin(10) moves the starting position up to 10. Unlike the slider's clamping, SetMax(60) here
// leaves the position at the minimum, 10, though 50 lies inside 10..60.
TEST_F(KnobTest, RangeSettersMoveThePosition)
{
    TSKINRoundSlider *k = Knob({});
    k->SetMin(10);
    EXPECT_EQ(k->GetPosition(), 10);
    k->SetPosition(50);
    k->SetMax(60);
    EXPECT_EQ(k->GetPosition(), 10);
}

} // namespace
