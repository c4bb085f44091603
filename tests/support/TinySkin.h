// A small skin of our own for start-up tests: an 800 x 600 window picture with one
// deck-A play button, whose down face is a colour the window picture never shows.
#pragma once

#include <QColor>
#include <QRect>
#include <filesystem>
#include <string>

namespace zorvex::test {

// Where the button sits on the window, and its faces' colours.
inline const QRect TinySkinPlayButton(100, 100, 80, 40);
inline const QColor TinySkinBackground(30, 60, 40);
inline const QColor TinySkinButtonUp(70, 140, 90);
inline const QColor TinySkinButtonDown(230, 200, 40);

// Writes base + ".xml" and base + ".bmp"; the skin's shown name is
// "<name> (800x600) - [multi-language]".
void WriteTinySkin(const std::filesystem::path &base, const std::string &name);

} // namespace zorvex::test
