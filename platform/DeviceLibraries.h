// The sound and MIDI device libraries (PortAudio, RtMidi's C interface, libjack), opened
// by their sonames when they are first used instead of being linked to the program:
// loading them and what they pull in (alsa-lib, Berkeley DB) cost milliseconds before
// main, and the program first needs them on the start-up workers that list the sound and
// MIDI devices. A bare soname is looked up as the dynamic linker looks up a linked
// library (the system's library path), never in the current folder. The libraries stay
// loaded to the end of the process.
//
// Every entry point is bound and checked when a library is loaded: a library that lacks
// one is not used at all. A library that cannot be used leaves its devices out (the
// "Null output" stays), and DeviceLibrariesProblem says which and what to install.
//
// Threading: any thread. The first use of each library loads it (once, whichever thread
// comes first; the others wait for it).
#pragma once

#include <jack/jack.h>
#include <portaudio.h>
#include <rtmidi/rtmidi_c.h>

#include <string>

#define ZORVEX_PORTAUDIO_ENTRIES(X) \
    X(Pa_Initialize)                \
    X(Pa_Terminate)                 \
    X(Pa_GetDeviceCount)            \
    X(Pa_GetDefaultOutputDevice)    \
    X(Pa_GetDeviceInfo)             \
    X(Pa_GetHostApiCount)           \
    X(Pa_GetHostApiInfo)            \
    X(Pa_OpenStream)                \
    X(Pa_StartStream)               \
    X(Pa_StopStream)                \
    X(Pa_AbortStream)               \
    X(Pa_CloseStream)               \
    X(Pa_IsStreamActive)

#define ZORVEX_RTMIDI_ENTRIES(X)  \
    X(rtmidi_get_compiled_api)    \
    X(rtmidi_in_create)           \
    X(rtmidi_in_free)             \
    X(rtmidi_in_get_current_api)  \
    X(rtmidi_in_ignore_types)     \
    X(rtmidi_in_set_callback)     \
    X(rtmidi_get_port_count)      \
    X(rtmidi_get_port_name)       \
    X(rtmidi_open_port)           \
    X(rtmidi_close_port)

#define ZORVEX_JACK_ENTRIES(X) \
    X(jack_client_open)        \
    X(jack_client_close)       \
    X(jack_get_ports)          \
    X(jack_free)               \
    X(jack_set_error_function) \
    X(jack_set_info_function)  \
    X(jack_activate)           \
    X(jack_deactivate)         \
    X(jack_on_shutdown)        \
    X(jack_set_process_callback) \
    X(jack_port_register)      \
    X(jack_port_get_buffer)    \
    X(jack_connect)            \
    X(jack_port_name)          \
    X(jack_get_sample_rate)

#define ZORVEX_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
#define ZORVEX_VISIT_ENTRY(name) visit(#name, name);

// The entry points of each library, named as the library names them.
struct TPortAudioLibrary {
    ZORVEX_PORTAUDIO_ENTRIES(ZORVEX_DECLARE_ENTRY)
    // Whether this PortAudio was built with its JACK host API (it then exports the
    // JACK-only PaJack_SetClientName): only then does a missing JACK host API after
    // Pa_Initialize mean that no JACK server runs.
    bool HasJackHostApi = false;
    template <typename TVisit> void ForEachEntry(TVisit &&visit) { ZORVEX_PORTAUDIO_ENTRIES(ZORVEX_VISIT_ENTRY) }
};
struct TRtMidiLibrary {
    ZORVEX_RTMIDI_ENTRIES(ZORVEX_DECLARE_ENTRY)
    template <typename TVisit> void ForEachEntry(TVisit &&visit) { ZORVEX_RTMIDI_ENTRIES(ZORVEX_VISIT_ENTRY) }
};
struct TJackLibrary {
    ZORVEX_JACK_ENTRIES(ZORVEX_DECLARE_ENTRY)
    template <typename TVisit> void ForEachEntry(TVisit &&visit) { ZORVEX_JACK_ENTRIES(ZORVEX_VISIT_ENTRY) }
};

// alsa-lib's error handler (alsa/error.h): printf-like, after the place it reports from.
using TAlsaErrorHandler = void (*)(const char *File, int Line, const char *Function, int Err, const char *Format, ...);
struct TAlsaLibrary {
    int (*snd_lib_error_set_handler)(TAlsaErrorHandler) = nullptr;
    template <typename TVisit> void ForEachEntry(TVisit &&visit)
    {
        visit("snd_lib_error_set_handler", snd_lib_error_set_handler);
    }
};

#undef ZORVEX_DECLARE_ENTRY
#undef ZORVEX_VISIT_ENTRY

// The library with every entry point bound, or null when it cannot be used. The first
// call loads it. A table handed out stays valid to the end of the process.
const TPortAudioLibrary *PortAudioLibrary();
const TRtMidiLibrary *RtMidiLibrary();
const TJackLibrary *JackLibrary();
// Null when alsa-lib cannot be bound (then its messages are left as they are).
const TAlsaLibrary *AlsaLibrary();

// alsa-lib and libjack print their own messages on the error output, some sixty lines on
// a machine without a sound card or a JACK server each time the devices are listed. They
// go to handlers of ours instead, set before anything asks them for a device: when
// PortAudio or libjack is first used (alsa-lib comes with PortAudio; it is bound like
// the others, every entry point checked, and left alone when it cannot be). The
// handlers only keep count of what they were told.
struct TDeviceLibraryMessages {
    int Alsa = 0;         // alsa-lib's messages
    int Jack = 0;         // libjack's error messages
    bool NoAlsaCard = false;    // alsa-lib found no sound card
    bool NoJackServer = false;  // libjack found no server to connect to
};
TDeviceLibraryMessages DeviceLibraryMessages();
// The one line of ours that stands for them when the device list came out empty (no
// device but the "Null output"): what was not found.
std::string NoSoundDeviceLine();
// The line is said once a process: true for the one call that should print it.
bool TakeNoSoundDeviceLine();

// One message for the user about every device library that was tried and could not be
// used: the library file, why, what is missing because of it, and the Debian package to
// install before starting Zorvex again. "" when there is nothing to say. Libraries not
// used yet are not tried here.
std::string DeviceLibrariesProblem();

// Tests only: the sonames the next loads use (null: the real one), and every library is
// loaded afresh at its next use. Pre: no other thread uses the libraries meanwhile.
void DeviceLibrariesUseSonamesForTest(const char *portAudio, const char *rtMidi, const char *jack);
// Tests only: the counts of routed messages start again, and the line may be said again.
void ResetDeviceLibraryMessagesForTest();
