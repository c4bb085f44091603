// What the last look at the JACK server found. A JACK client that cannot connect for want
// of a server costs milliseconds (libjack starts and stops a helper thread, one client at
// a time), so a caller that only probes may skip its own connection when another look
// has just found no server.
#pragma once

enum class TJackServerSeen { Unknown, Running, Absent };

// Any thread. A client that opened says Running; one refused for want of a server, Absent.
void NoteJackServer(TJackServerSeen Seen);
TJackServerSeen LastJackServerSeen();

// The sample rate (Hz) a client of ours last found the server running at; 0 before any.
void NoteJackServerRate(unsigned Rate);
unsigned LastJackServerRate();

// A look at the server that JACK_DEFAULT_SERVER names (a client of ours that connects
// and closes again), on a thread of its own: starts one unless one is still under way
// (a server that does not answer holds only that thread), and answers what the last
// finished look found, Unknown before any. Any thread; never waits.
TJackServerSeen LookForJackServer();
// A look is under way (its thread is inside libjack). Whoever ends the process waits for
// it a bounded time first: libjack's own clean-up at exit must not run under it.
bool JackServerLookRunning();
