// The X display the window opens on, tried before the toolkit starts: the toolkit ends
// the process with an abort when it cannot connect, and its text blames the
// installation, not the display.
#pragma once

#include <string>

// True when a connection to the X display Name (empty: $DISPLAY) can be made; else Why
// says what failed, in a few words.
bool XDisplayReachable(const std::string &Name, std::string &Why);

// ---- Window-manager facts the windows need (X only; elsewhere the answers are neutral)

// True when a window manager runs on the program's X display (the EWMH check window on
// the root names itself); also true off X, where the question does not arise. Without
// one, nobody honours a full-screen request, keeps a dialog above its owner or hands the
// keyboard back when a window goes.
bool WindowManagerRunning();
