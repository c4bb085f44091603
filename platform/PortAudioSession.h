// PortAudio's initialisation for the whole program, and a session that keeps it for a
// while. PortAudio counts its initialisations: while one is held, each one more that the
// DirectSound stand-in makes (it lists the devices again for every device it creates)
// only counts up, instead of asking ALSA and a JACK server all over again, which takes
// tens of milliseconds on a machine without sound devices. Start-up holds a session from
// its device-list worker until the end of the run.
//
// An initialisation that found a JACK server is kept to the end of the process: its
// JACK client cannot be ended once that server has gone (PortAudio aborts the process on
// the failed close), and nobody can tell beforehand whether it will go. The device list
// is then the one of that first look.
//
// Threading: PortAudio is not to be called from two threads at once. Every call goes
// through TPortAudioLock, which waits for another thread's calls at most a bound: a
// thread stuck inside PortAudio (a device that never answers) makes the others go
// without PortAudio instead of waiting for it.
#pragma once

struct TPortAudioLibrary;

// Holds PortAudio's calls for this thread, or fails after waiting the bound.
class TPortAudioLock {
public:
    TPortAudioLock();
    ~TPortAudioLock();
    TPortAudioLock(const TPortAudioLock &) = delete;
    TPortAudioLock &operator=(const TPortAudioLock &) = delete;
    bool Held() const { return held_; }

private:
    bool held_ = false;
};

// With a TPortAudioLock held: Pa_Initialize (once more), or false when PortAudio cannot
// be used; each true answer is ended by one PortAudioTerminate.
bool PortAudioInitialize(const TPortAudioLibrary &Pa);
void PortAudioTerminate(const TPortAudioLibrary &Pa);

class TPortAudioSession {
public:
    TPortAudioSession();
    ~TPortAudioSession();
    TPortAudioSession(const TPortAudioSession &) = delete;
    TPortAudioSession &operator=(const TPortAudioSession &) = delete;
    // False when PortAudio could not be loaded or initialised (then nothing is held).
    bool Held() const { return held_; }

private:
    const TPortAudioLibrary *pa_ = nullptr;
    bool held_ = false;
};
