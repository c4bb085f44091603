// A slider that its action object disabled: the skin's surface routes no mouse to it,
// its value can still be set, and the state outlives a change of skin.
#include <gtest/gtest.h>

#include "skin/QORActions.h"
#include "skin/QORskinSlider.h"
#include "skin/QORskins.h"
#include "tests/skin/SkinLoadFixture.h"

using namespace zorvex::test;

namespace {

class DisabledSliderTest : public SkinLoadTest {
protected:
    void Load()
    {
        const auto base = Write("preview", SkinXml(R"(
            <slider posx="0" posy="40" width="60" height="10" cursorwidth="10" cursorheight="10" action="preview"/>)"),
                                Plain());
        ASSERT_TRUE(LoadSkin(base, host));
        ASSERT_EQ(SkinSliders().size(), 1u);
    }
    void Send(QEvent::Type t, QPoint pos, Qt::MouseButton b, Qt::MouseButtons held)
    {
        SendMouse(SkinSurface(), t, pos, b, held);
    }
    // A press at the slider's left end, a drag far to the right and the release.
    void DragRight()
    {
        Send(QEvent::MouseMove, {5, 45}, Qt::NoButton, Qt::NoButton);
        Send(QEvent::MouseButtonPress, {5, 45}, Qt::LeftButton, Qt::LeftButton);
        Send(QEvent::MouseMove, {300, 45}, Qt::NoButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, {300, 45}, Qt::LeftButton, Qt::NoButton);
    }
    TSliderAction &Preview() { return *SliderActions[FindSliderAction("preview")]; }
};

TEST_F(DisabledSliderTest, TakesNoMouseButKeepsItsValueAndComesBackWhenEnabled)
{
    Load();
    TSKINSlider *slider = SkinSliders()[0];
    Preview().SetMax(50);
    Preview().SetPosition(0);
    Preview().SetEnabled(false);
    EXPECT_FALSE(slider->GetEnabled());
    EXPECT_EQ(SkinSurface()->ControlAt({5, 45}), nullptr);
    DragRight();
    EXPECT_EQ(Preview().GetPosition(), 0);
    Preview().SetPosition(7);
    EXPECT_EQ(slider->GetPosition(), 7);

    Preview().SetEnabled(true);
    DragRight();
    EXPECT_EQ(Preview().GetPosition(), 50);
}

TEST_F(DisabledSliderTest, DisabledWhileHeldTheDragStopsThere)
{
    Load();
    Preview().SetMax(50);
    Preview().SetPosition(0);
    Send(QEvent::MouseMove, {5, 45}, Qt::NoButton, Qt::NoButton);
    Send(QEvent::MouseButtonPress, {5, 45}, Qt::LeftButton, Qt::LeftButton);
    Preview().SetEnabled(false); // a key opened a song that did not open
    Send(QEvent::MouseMove, {300, 45}, Qt::NoButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, {300, 45}, Qt::LeftButton, Qt::NoButton);
    Send(QEvent::MouseMove, {20, 45}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Preview().GetPosition(), 0);
}

TEST_F(DisabledSliderTest, TheStateOutlivesAChangeOfSkin)
{
    Preview().SetEnabled(false);
    Load();
    EXPECT_FALSE(SkinSliders()[0]->GetEnabled());
    UnloadSkin();
    Preview().SetEnabled(true);
    Load();
    EXPECT_TRUE(SkinSliders()[0]->GetEnabled());
}

} // namespace
