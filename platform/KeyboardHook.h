// The keyboard hook: every key event of the user-interface thread, offered once to one
// procedure before any widget sees it, with the key given as the virtual-key code that
// shortcut files store (so a file written on one machine binds the same keys on another).
//
// Virtual-key codes made from Qt keys (a US key layout is assumed for the symbol keys,
// because the codes name key positions, not characters):
//   A-Z                      65-90      (as the upper-case letter)
//   0-9 (main row)           48-57      (shifted symbols "!@#$%^&*()" give their digit)
//   keypad 0-9               96-105     (digits that carry Qt's keypad modifier)
//   keypad * + - . /         106, 107, 109, 110, 111; keypad Enter gives 13 like Enter
//   F1-F24                   112-135
//   Left Up Right Down       37-40
//   Backspace 8, Tab 9 (and Shift+Tab), Clear 12, Enter 13, Shift 16, Ctrl 17, Alt 18,
//   Pause 19, Caps Lock 20, Esc 27, Space 32, Pg Up 33, Pg Down 34, End 35, Home 36,
//   Select 41, Print 42, Execute 43, Print Screen 44, Insert 45, Delete 46, Help 47,
//   Meta (left) 91, Menu 93, Num Lock 144, Scroll Lock 145
//   ; :  186    = +  187    , <  188    - _  189    . >  190    / ?  191    ` ~  192
//   [ {  219    \ |  220    ] }  221    ' "  222
// A key with no code here (dead keys, letters of other alphabets) gives 0: it cannot be
// bound, and the hook passes it on.
//
// X11 sends a held key as pairs of release and press. The releases of such pairs never
// reach the procedure, so a held key reads as one press followed by repeated presses and
// one release at the end, as a button shortcut needs.
//
// Threading: user-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

class QKeyEvent;

// Modifier byte bits, as stored with every key binding.
enum : uint8_t { kbShift = 1, kbAlt = 2, kbCtrl = 4 };

// The virtual-key code of a Qt key event's key, or 0.
uint16_t VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
// Shift 1, Alt 2, Ctrl 4 from Qt's modifier state.
uint8_t ModifierByteFromQt(Qt::KeyboardModifiers modifiers);
// The character a virtual-key code stands for on the key ("A", "7", ";"), or "" when it
// names no character.
std::string VirtualKeyCharacter(uint16_t key);

struct TKeyHookEvent {
    uint16_t Key = 0;        // virtual-key code, never 0 when offered
    uint8_t Modifiers = 0;   // modifier byte
    bool KeyUp = false;
    bool AutoRepeat = false; // a press made by holding the key
};

// Answers true to swallow the event (no widget gets it).
using TKeyHookProc = std::function<bool(const TKeyHookEvent &event)>;

// Installed on the application; removed by destruction.
class TKeyboardHook : public QObject {
public:
    explicit TKeyboardHook(TKeyHookProc proc);
    ~TKeyboardHook() override;
    TKeyboardHook(const TKeyboardHook &) = delete;
    TKeyboardHook &operator=(const TKeyboardHook &) = delete;

    // Whether installation succeeded (false without a QApplication).
    bool Installed() const { return installed_; }
    // Offers one Qt key event as the application would (tests call it directly).
    bool Offer(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TKeyHookProc proc_;
    bool installed_ = false;
    bool IsPropagation(const QObject *watched, const QKeyEvent &event) const;

    // Qt shows a key event that a widget ignores to each of its parents in turn, and an
    // application filter sees every one of those deliveries (and the window's own one
    // before them): only the first delivery to a widget is offered.
    struct {
        int type = 0;
        int qtKey = 0;
        quint64 timestamp = 0;
        bool autoRepeat = false;
        bool swallowed = false;
        QPointer<QObject> widget;
    } last_;
};
