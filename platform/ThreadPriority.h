// Scheduling of the program's threads. The levels follow the callers' names, from idle
// to time-critical; each thread sets its own.
//
// Time-critical and highest (the sound outputs) ask for real-time scheduling
// (SCHED_FIFO), which Linux grants where the user may have it (for example members of
// the "audio" group that the JACK packages set up); refused, the thread goes on at
// normal priority and the program says so once on stderr. Higher (the scratch tick)
// takes the lowest real-time priority where allowed, silently. Lower and lowest (the
// decks' loaders) raise their nice value, idle asks for the idle class; none of that
// needs rights.
#pragma once

enum TPlatformPriority : int {
    ppIdle = 0,
    ppLowest = 1,
    ppLower = 2,
    ppNormal = 3,
    ppHigher = 4,
    ppHighest = 5,
    ppTimeCritical = 6
};

// Applies Level to the calling thread; false when it was refused (the thread keeps
// its normal priority). Levels outside the table count as normal.
bool SetCurrentThreadPriority(int Level);
// The user-interface thread, one step below normal (nice +1, which needs no rights).
void SetCurrentThreadBelowNormal();
// How many real-time requests have been refused in this process.
int RealtimeRefusals();
