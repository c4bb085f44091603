// The X display the window opens on, tried before the toolkit starts: the toolkit ends
// the process with an abort when it cannot connect, and its text blames the
// installation, not the display.
#pragma once

#include <string>

// True when a connection to the X display Name (empty: $DISPLAY) can be made; else Why
// says what failed, in a few words.
bool XDisplayReachable(const std::string &Name, std::string &Why);
