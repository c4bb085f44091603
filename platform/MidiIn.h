// Our stand-in for the Windows MIDI input calls the MIDI input component uses: device
// count and names, open with a callback, system-exclusive buffer headers, start, stop,
// reset, close and error texts. Devices are the input ports RtMidi finds over the ALSA
// sequencer, then the MIDI output ports of the JACK graph (named and opened as RtMidi's
// JACK input names and opens them; each tried, a missing one simply lists nothing),
// followed by any fixture devices a test has made. RtMidi (its C interface) and libjack
// are opened at first use (DeviceLibraries.h); without them only the fixtures are listed.
//
// Threads: every call is made from one thread (the user-interface thread), except
// midiInPrefetchDevices, which any thread may make. The callback
// given to midiInOpen runs on the backend's own thread, which may be a real-time one:
// it must only queue. Short messages, system-exclusive buffers and the open and close
// notices reach it; midiInReset and midiInClose call it on the caller's thread after
// the backend has stopped delivering.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

using MMRESULT = uint32_t;

// Result codes (their numbers are the ones the component's error property shows).
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;

// Callback messages.
constexpr unsigned MIM_OPEN = 961;
constexpr unsigned MIM_CLOSE = 962;
constexpr unsigned MIM_DATA = 963;
constexpr unsigned MIM_LONGDATA = 964;
constexpr unsigned MIM_LONGERROR = 966;

constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

// Header flags.
constexpr uint32_t MHDR_DONE = 1;
constexpr uint32_t MHDR_PREPARED = 2;
constexpr uint32_t MHDR_INQUEUE = 4;

// One system-exclusive buffer lent to the device.
struct MIDIHDR {
    uint8_t *lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
};

struct MIDIINCAPSA {
    uint16_t wMid = 0;
    uint16_t wPid = 0;
    uint32_t vDriverVersion = 0;
    std::string szPname;
};

struct TMidiInPort;
using HMIDIIN = TMidiInPort *;
// param1: the packed short message (MIM_DATA) or the MIDIHDR address (MIM_LONGDATA);
// param2: the time stamp in milliseconds since midiInStart.
using TMidiInProc = void (*)(HMIDIIN device, unsigned message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

// Lists the devices again and answers how many there are (but see below).
unsigned midiInGetNumDevs();
// Lists the devices now, on any thread, for the next midiInGetNumDevs to answer from
// instead of listing again: asking the ALSA sequencer and a JACK server that is not
// running takes tens of milliseconds, which start-up spends on a worker thread while it
// builds its windows. Later calls list afresh as before. The prefetch leaves the JACK
// sources out when a look at JACK made just before found no server (JackServer.h).
void midiInPrefetchDevices();
// Capabilities of a device of the last listing.
MMRESULT midiInGetDevCapsA(unsigned deviceId, MIDIINCAPSA *caps);
MMRESULT midiInOpen(HMIDIIN *device, unsigned deviceId, TMidiInProc callback, uintptr_t instance,
                    uint32_t flags);
MMRESULT midiInPrepareHeader(HMIDIIN device, MIDIHDR *header, unsigned headerSize);
MMRESULT midiInUnprepareHeader(HMIDIIN device, MIDIHDR *header, unsigned headerSize);
MMRESULT midiInAddBuffer(HMIDIIN device, MIDIHDR *header, unsigned headerSize);
MMRESULT midiInStart(HMIDIIN device);
MMRESULT midiInStop(HMIDIIN device);
// Stops input and hands every queued buffer back (MIM_LONGDATA, marked done).
MMRESULT midiInReset(HMIDIIN device);
MMRESULT midiInClose(HMIDIIN device);
// The text of a result code, at most 127 characters; MMSYSERR_BADERRNUM for a code
// that has none.
MMRESULT midiInGetErrorTextA(MMRESULT code, std::string *text);

// A device for tests: listed after the real devices while it exists. Send delivers a
// message on the calling thread exactly as a backend thread would.
class TMidiInFixtureDevice {
public:
    explicit TMidiInFixtureDevice(std::string name);
    ~TMidiInFixtureDevice();
    TMidiInFixtureDevice(const TMidiInFixtureDevice &) = delete;
    TMidiInFixtureDevice &operator=(const TMidiInFixtureDevice &) = delete;

    const std::string &Name() const { return name_; }
    // False when the device is not open and started (the message is then lost, as a
    // driver drops input before start).
    bool Send(const std::vector<uint8_t> &message, uint32_t timeStamp);
    bool IsOpen() const;
    // Makes the next midiInOpen of this device fail with the code.
    void FailNextOpen(MMRESULT code);

    struct TState; // shared with the open device; defined in MidiIn.cpp

private:
    std::string name_;
    std::unique_ptr<TState> state_;
};

// The hidden window of the component: messages posted from any thread (also a real-time
// one: no allocation, no lock, one write to an event descriptor) are handed to the window
// procedure on the thread that made the window, from its Qt event loop.
class TMidiMessageWindow {
public:
    using TWindowProc = std::function<void(unsigned message)>;
    // The messages the window accepts, at most four; others are not posted.
    TMidiMessageWindow(std::vector<unsigned> messages, TWindowProc windowProc);
    ~TMidiMessageWindow();
    TMidiMessageWindow(const TMidiMessageWindow &) = delete;
    TMidiMessageWindow &operator=(const TMidiMessageWindow &) = delete;

    // Any thread. Each post makes one call of the window procedure.
    bool Post(unsigned message) noexcept;
    // Runs the window procedure for everything posted so far, in the order of the message
    // list (the event loop calls it; so may a test that runs none).
    void Dispatch();

private:
    static constexpr size_t kMaxMessages = 4;
    std::vector<unsigned> messages_;
    std::array<std::atomic<uint32_t>, kMaxMessages> posted_{};
    TWindowProc windowProc_;
    int eventFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
