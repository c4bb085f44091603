// Ending the program from outside the orderly way: SIGTERM (a logout, a shutdown, a
// kill), SIGHUP (the terminal or session went away) and SIGINT (Ctrl+C) do nothing in
// their handlers but write the signal's number into a pipe. The event loop watches the
// pipe's read end and runs the same shut-down as the Exit menu, so lists, settings and
// a running recording are saved instead of lost.
//
// Threading: install and take on the user-interface thread; the handlers run on
// whatever thread the signal lands on and only write(2).
#pragma once

// Installs the handlers (once; later calls answer the same descriptor). The read end
// of the pipe, non-blocking, or -1 when the pipe could not be made (the signals then
// keep their default action).
int InstallTerminationSignals();
// The read end when the handlers are installed, else -1 (a process that did not ask
// for them, a test, keeps the default actions).
int TerminationSignalDescriptor();
// The number of one signal that arrived and was not taken yet; 0 when none.
int TakeTerminationSignal();
// Back to the default actions (a signal after the shut-down ends the process as usual).
void RestoreTerminationSignals();
