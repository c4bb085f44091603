// What the program's device lists offer right now, by name: the DirectSound stand-in's
// sound devices in its order, and the MIDI input devices (a fresh listing, or the last
// prefetched one when a prefetch is pending).
#pragma once

#include <string>
#include <vector>

namespace zorvex::test {

std::vector<std::string> ListedSoundDevices();
std::vector<std::string> ListedMidiDevices();

} // namespace zorvex::test
