// An application object and an event loop for the MIDI tests: the component delivers
// on the thread that made it, from that thread's Qt event loop.
#pragma once

#include <chrono>
#include <functional>

namespace zorvex::test {

// The process's one QCoreApplication, made on first use.
void EnsureCoreApplication();
// Runs the event loop until done() is true or the time is up; answers done().
bool RunEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);
// Runs the event loop for a while, for events that must NOT come.
void RunEventsFor(std::chrono::milliseconds time);

} // namespace zorvex::test
