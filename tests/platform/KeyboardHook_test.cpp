/*
 * Checks how Qt keys and modifiers become virtual-key codes and a modifier byte, and how the
 * keyboard hook offers key events to a procedure. The procedure gets a TKeyHookEvent and returns
 * whether to swallow the key, and a swallowed key reaches no widget. X11 auto-repeat arrives as
 * release/press pairs; the hook drops those releases and marks the repeated presses.
 */
#include "platform/KeyboardHook.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "tests/support/QtTestApp.h"

namespace {

using zorvex::test::TestApplication;

TEST(KeyboardHook, QtKeysBecomeVirtualKeyCodes)
{
    // Each case pairs a Qt key and its modifiers with the expected code; 0 means no virtual key,
    // as for the accented letter and the dead key.
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        uint16_t vk;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 65},
        {Qt::Key_Z, Qt::ShiftModifier, 90},
        {Qt::Key_5, Qt::NoModifier, 53},
        {Qt::Key_Percent, Qt::ShiftModifier, 53},   // Shift+5 on a US layout
        {Qt::Key_5, Qt::KeypadModifier, 101},
        {Qt::Key_Plus, Qt::KeypadModifier, 107},
        {Qt::Key_Plus, Qt::ShiftModifier, 187},     // Shift+= on the main block
        {Qt::Key_Enter, Qt::KeypadModifier, 13},
        {Qt::Key_F1, Qt::NoModifier, 112},
        {Qt::Key_F5, Qt::ControlModifier, 116},
        {Qt::Key_F24, Qt::NoModifier, 135},
        {Qt::Key_Left, Qt::NoModifier, 37},
        {Qt::Key_Down, Qt::KeypadModifier, 40},     // keypad arrows with Num Lock off
        {Qt::Key_Space, Qt::NoModifier, 32},
        {Qt::Key_Backtab, Qt::ShiftModifier, 9},
        {Qt::Key_Colon, Qt::ShiftModifier, 186},
        {Qt::Key_QuoteDbl, Qt::ShiftModifier, 222},
        {Qt::Key_BraceRight, Qt::ShiftModifier, 221},
        {Qt::Key_Shift, Qt::ShiftModifier, 16},
        {Qt::Key_Eacute, Qt::NoModifier, 0},
        {Qt::Key_Dead_Acute, Qt::NoModifier, 0},
    };
    // The key value printed in hex identifies the failing case.
    for (const Case &c : cases)
        EXPECT_EQ(VirtualKeyFromQt(c.qtKey, c.modifiers), c.vk) << "Qt key 0x" << std::hex << c.qtKey;
    EXPECT_EQ(ModifierByteFromQt(Qt::ControlModifier | Qt::ShiftModifier), kbCtrl | kbShift);
    // The keypad modifier adds nothing to the byte; Alt alone is left.
    EXPECT_EQ(ModifierByteFromQt(Qt::AltModifier | Qt::KeypadModifier), kbAlt);
    EXPECT_EQ(VirtualKeyCharacter(65), "A");
    EXPECT_EQ(VirtualKeyCharacter(191), "/");
    // A key with no printable character, such as Left (37), gives an empty string.
    EXPECT_EQ(VirtualKeyCharacter(37), "");
}

TEST(KeyboardHook, AutoRepeatReleasesNeverReachTheProcedure)
{
    TestApplication();
    std::vector<TKeyHookEvent> seen;
    TKeyboardHook hook([&](const TKeyHookEvent &e) {
        seen.push_back(e);
        return false;
    });
    ASSERT_TRUE(hook.Installed());
    // What X11 sends while P is held: press, (release, press) repeated, release.
    hook.Offer(QKeyEvent(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, "p", false));
    // Three repeat pairs, each a release and a press with autorepeat true, follow the first real
    // press.
    for (int i = 0; i < 3; ++i) {
        hook.Offer(QKeyEvent(QEvent::KeyRelease, Qt::Key_P, Qt::NoModifier, "p", true));
        hook.Offer(QKeyEvent(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, "p", true));
    }
    hook.Offer(QKeyEvent(QEvent::KeyRelease, Qt::Key_P, Qt::NoModifier, "p", false));
    // Five offers: the first press, three repeated presses whose releases were dropped, and the
    // final real release.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FALSE(seen[0].KeyUp);
    EXPECT_FALSE(seen[0].AutoRepeat);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(seen[i].KeyUp);
        EXPECT_TRUE(seen[i].AutoRepeat);
    }
    EXPECT_TRUE(seen[4].KeyUp);
    // Key holds the virtual-key code, which for a letter is its upper-case character.
    EXPECT_EQ(seen[4].Key, 'P');
}

TEST(KeyboardHook, EachKeyIsOfferedOnceAndASwallowedKeyReachesNoWidget)
{
    TestApplication();
    QWidget window;
    auto *edit = new QLineEdit(&window);
    window.show();
    edit->setFocus();
    // The focused line edit in the active window is the target of the simulated keys.
    QApplication::setActiveWindow(&window);

    std::vector<TKeyHookEvent> seen;
    bool swallow = false;
    TKeyboardHook hook([&](const TKeyHookEvent &e) {
        seen.push_back(e);
        return swallow;
    });
    // F5 is ignored by the line edit and travels on to the window: one offer each way,
    // between the press and the release of Ctrl itself.
    QTest::keyClick(edit, Qt::Key_F5, Qt::ControlModifier);
    // Ctrl press (17), F5 press with kbCtrl, F5 release, then Ctrl release (17): F5 passes both
    // the edit and the window but is offered once each way.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Key, 17);
    EXPECT_EQ(seen[1].Key, 116);
    EXPECT_EQ(seen[1].Modifiers, kbCtrl);
    EXPECT_FALSE(seen[1].KeyUp);
    EXPECT_EQ(seen[2].Key, 116);
    EXPECT_TRUE(seen[2].KeyUp);
    EXPECT_EQ(seen[3].Key, 17);
    // The same key again is a new key.
    QTest::keyClick(edit, Qt::Key_F5);
    // A second click with no modifier adds only its own press and release.
    EXPECT_EQ(seen.size(), 6u);

    swallow = true;
    // While swallow is true the procedure returns true and the characters never reach the line
    // edit.
    QTest::keyClicks(edit, "ab");
    EXPECT_EQ(edit->text(), "") << "swallowed keys must not type";
    swallow = false;
    QTest::keyClicks(edit, "ab");
    // Once swallowing stops, typing works again, so swallowing leaves no lasting state.
    EXPECT_EQ(edit->text(), "ab");
}

} // namespace
