// Keeps PortAudio initialised for a while. PortAudio counts its initialisations: while
// one is held, each Pa_Initialize that the DirectSound stand-in makes (it lists the
// devices again for every device it creates) only counts up, instead of asking ALSA and
// a JACK server all over again, which takes tens of milliseconds on a machine without
// sound devices. Start-up holds one from its device-list worker until the outputs are open.
//
// Threading: PortAudio is not to be called from two threads at once. The session is
// made on one thread and may be ended on another only after that thread's work is
// known to be finished (a join or a wait that orders them).
#pragma once

struct TPortAudioLibrary;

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
