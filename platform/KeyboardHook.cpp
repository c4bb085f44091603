/*
 * Turns Qt key events into virtual-key codes by range checks and table lookups, and offers each
 * key event once to a procedure through a filter installed on the application. The filter
 * remembers the last delivery it offered, so the copies Qt shows to a widget's parents get the
 * same answer instead of a second offer.
 */
#include "platform/KeyboardHook.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <array>
#include <string>

namespace {

struct TKeyPair {
    int qtKey;
    uint16_t vk;
};

// Keys that are the same on every layout.
constexpr std::array<TKeyPair, 29> FixedKeys = {{
    {Qt::Key_Backspace, 8},  {Qt::Key_Tab, 9},        {Qt::Key_Backtab, 9},
    {Qt::Key_Clear, 12},     {Qt::Key_Return, 13},    {Qt::Key_Enter, 13},
    {Qt::Key_Shift, 16},     {Qt::Key_Control, 17},   {Qt::Key_Alt, 18},
    {Qt::Key_Pause, 19},     {Qt::Key_CapsLock, 20},  {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32},     {Qt::Key_PageUp, 33},    {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},       {Qt::Key_Home, 36},      {Qt::Key_Left, 37},
    {Qt::Key_Up, 38},        {Qt::Key_Right, 39},     {Qt::Key_Down, 40},
    {Qt::Key_Select, 41},    {Qt::Key_Printer, 42},   {Qt::Key_Execute, 43},
    {Qt::Key_Print, 44},     {Qt::Key_Insert, 45},    {Qt::Key_Delete, 46},
    {Qt::Key_Help, 47},      {Qt::Key_NumLock, 144},
}};

constexpr std::array<TKeyPair, 4> MoreFixedKeys = {{
    {Qt::Key_ScrollLock, 145}, {Qt::Key_Meta, 91}, {Qt::Key_Menu, 93}, {Qt::Key_AltGr, 18},
}};

// Symbol keys of the US layout: both characters of a key give the key's code.
struct TSymbolKey {
    char plain, shifted;
    uint16_t vk;
};
constexpr std::array<TSymbolKey, 21> SymbolKeys = {{
    {'1', '!', 49}, {'2', '@', 50}, {'3', '#', 51}, {'4', '$', 52}, {'5', '%', 53},
    {'6', '^', 54}, {'7', '&', 55}, {'8', '*', 56}, {'9', '(', 57}, {'0', ')', 48},
    {';', ':', 186}, {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189}, {'.', '>', 190},
    {'/', '?', 191}, {'`', '~', 192}, {'[', '{', 219}, {'\\', '|', 220}, {']', '}', 221},
    {'\'', '"', 222},
}};

uint16_t KeypadKey(int qtKey)
{
    // Keypad digits count up from 96, so keypad 7 gives 103.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<uint16_t>(96 + (qtKey - Qt::Key_0));
    switch (qtKey) {
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Period:
    case Qt::Key_Comma: return 110;
    case Qt::Key_Slash: return 111;
    default: return 0; // navigation keys of the keypad (Num Lock off) map as usual
    }
}

} // namespace

uint16_t VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Keypad keys are tried first, so a keypad digit never falls through to its main-row code;
    // keypad Enter has no keypad code and reaches the Enter entry below.
    if (modifiers & Qt::KeypadModifier) {
        if (const uint16_t vk = KeypadKey(qtKey))
            return vk;
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<uint16_t>(qtKey); // Qt's letter keys are the upper-case codes
    // Function keys count up from 112, so F5 gives 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<uint16_t>(112 + (qtKey - Qt::Key_F1));
    for (const auto &k : FixedKeys)
        if (k.qtKey == qtKey)
            return k.vk;
    for (const auto &k : MoreFixedKeys)
        if (k.qtKey == qtKey)
            return k.vk;
    // Printable characters arrive as their own character codes, so a shifted symbol finds its key:
    // '!' (33) gives 49.
    if (qtKey > 0 && qtKey < 128) {
        for (const auto &s : SymbolKeys)
            if (s.plain == qtKey || s.shifted == qtKey)
                return s.vk;
    }
    return 0;
}

uint8_t ModifierByteFromQt(Qt::KeyboardModifiers modifiers)
{
    uint8_t byte = 0;
    // The bits combine, so Ctrl with Shift gives 5.
    if (modifiers & Qt::ShiftModifier)
        byte |= kbShift;
    if (modifiers & Qt::AltModifier)
        byte |= kbAlt;
    if (modifiers & Qt::ControlModifier)
        byte |= kbCtrl;
    return byte;
}

std::string VirtualKeyCharacter(uint16_t key)
{
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, static_cast<char>(key));
    // Only the punctuation rows (186 and up) are looked up here, giving the unshifted character:
    // 186 gives ";", while keypad codes give "".
    for (const auto &s : SymbolKeys)
        if (s.vk == key && s.vk >= 186)
            return std::string(1, s.plain);
    return {};
}

TKeyboardHook::TKeyboardHook(TKeyHookProc proc) : proc_(std::move(proc))
{
    // Without an application the hook stays uninstalled and never sees an event.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        installed_ = true;
    }
}

TKeyboardHook::~TKeyboardHook()
{
    // Removed only when it was installed and the application still exists.
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool TKeyboardHook::Offer(const QKeyEvent &event)
{
    const bool up = event.type() == QEvent::KeyRelease;
    // The release half of an auto-repeat pair: the key is still held.
    if (up && event.isAutoRepeat())
        return false;
    TKeyHookEvent e;
    e.Key = VirtualKeyFromQt(event.key(), event.modifiers());
    // An unmapped key or an empty procedure passes the event on untouched.
    if (e.Key == 0 || !proc_)
        return false;
    e.Modifiers = ModifierByteFromQt(event.modifiers());
    e.KeyUp = up;
    e.AutoRepeat = event.isAutoRepeat();
    return proc_(e);
}

bool TKeyboardHook::IsPropagation(const QObject *watched, const QKeyEvent &event) const
{
    if (!last_.widget || last_.type != event.type() || last_.qtKey != event.key() ||
        last_.timestamp != event.timestamp() || last_.autoRepeat != event.isAutoRepeat())
        return false;
    // A delivery counts as propagation only when the watched object is an ancestor of the widget
    // first offered; the QPointer turns null once that widget is destroyed, which ends the match.
    for (const QObject *p = last_.widget->parent(); p; p = p->parent())
        if (p == watched)
            return true;
    return false;
}

bool TKeyboardHook::eventFilter(QObject *watched, QEvent *event)
{
    // Other events and non-widget receivers go to the default filter.
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
        !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<const QKeyEvent *>(event);
    // A propagated copy gets the answer of the first delivery without a second offer.
    if (IsPropagation(watched, *key))
        return last_.swallowed;
    const bool swallowed = Offer(*key);
    // The record is taken after Offer, so the procedure's answer is what later copies repeat.
    last_.type = key->type();
    last_.qtKey = key->key();
    last_.timestamp = key->timestamp();
    last_.autoRepeat = key->isAutoRepeat();
    last_.swallowed = swallowed;
    last_.widget = watched;
    return swallowed;
}
