// What keeps the user's work however the program ends, beyond the Exit menu:
// - a termination signal (logout, shutdown, Ctrl+C) runs the orderly shut-down, without
//   the exit question (platform/TerminationSignals);
// - the session manager's request to save (Qt's commit-data request) saves everything;
// - song lists and song information that changed are written every few seconds, so a
//   kill, a power cut or a lost display costs at most those seconds;
// - a process ended by exit() from inside a library (Qt ends it so when the X
//   connection breaks) saves what it can and ends at once, before the static objects
//   are torn down under threads that still use them;
// - every file problem reaches the user in a message box, one per problem.
//
// Threading: the user-interface thread, except the file-problem handler (any thread).
#pragma once

// Start-up, first thing: file problems are shown in boxes, and the termination
// signals are watched (when main installed their handlers). A signal during the start
// ends its message boxes and takes effect once the start finished.
void InstallFileProblemBoxes();
void WatchTerminationSignals();
// Once the start finished: periodic saves, the session manager, the exit() guard.
void StartSessionGuard();
// The orderly shut-down is running: the periodic saves and the exit() guard stop.
void StopSessionGuard();
// At the very end: the problems not shown yet are shown (unless the program is ended
// from outside, when nobody is there to answer them), and the handler goes.
void FinishFileProblemBoxes();
// Writes everything that changed now: lists, settings, song information, the
// recording's header.
void SaveWorkNow();
// A termination signal ended the run (the exit status stays 0: an orderly end).
bool EndedFromOutside();
// One periodic save step (tests call it instead of waiting).
void PeriodicSave();
