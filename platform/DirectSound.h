// The DirectSound interface our outputs are written against: device enumeration,
// a device object, a primary buffer that takes the output format, and looping
// secondary buffers whose play cursor the backend advances as it plays.
//
// Devices: every PortAudio output device (sound played through a PortAudio stream; none
// when the library cannot be loaded, see DeviceLibraries.h), plus the always-present
// "Null output", which plays into nothing at 44100 frames a second of the steady clock:
// no thread runs for it, its cursor is worked out from the time whenever it is read, and
// Stop freezes it. Tests can replace the whole list by
// Null-backed devices and run the Null clock by hand (DSoundSetManualClock /
// DSoundNullAdvance).
//
// Threading: a buffer may be filled (Lock/Unlock) by one thread while the backend's
// thread plays it; the backend only reads, and the cursor is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"

using HRESULT = int32_t;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000A);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001E);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032);
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064);
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078);
constexpr HRESULT DSERR_ALREADYINITIALIZED = static_cast<HRESULT>(0x88780082);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096);
constexpr HRESULT DSERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x887800A0);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AA);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002);

constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;

constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr uint32_t DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr uint32_t DSBPLAY_LOOPING = 0x00000001;

constexpr uint32_t DSBSTATUS_PLAYING = 0x00000001;
constexpr uint32_t DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr uint32_t DSBSTATUS_LOOPING = 0x00000004;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// WAVEFORMATEX followed by the WAVEFORMATEXTENSIBLE part (read when the tag says so).
struct TDSWaveFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t wValidBitsPerSample = 0;
    uint32_t dwChannelMask = 0;
    TGuid SubFormat;
};

// The PCM sub-format identifier of an extensible format.
extern const TGuid KSDATAFORMAT_SUBTYPE_PCM;

struct TDSBufferDesc {
    uint32_t dwSize = 0;
    uint32_t dwFlags = 0;
    uint32_t dwBufferBytes = 0;
    uint32_t dwReserved = 0;
    const TDSWaveFormat *lpwfxFormat = nullptr;
    TGuid guid3DAlgorithm;
};

class TDSDevice;

class IDirectSoundBuffer {
public:
    virtual ~IDirectSoundBuffer() = default;
    // Primary buffers only: the format the device plays.
    virtual HRESULT SetFormat(const TDSWaveFormat *Format) = 0;
    virtual HRESULT Lock(uint32_t Offset, uint32_t Bytes, void **Ptr1, uint32_t *Bytes1, void **Ptr2,
                         uint32_t *Bytes2, uint32_t Flags) = 0;
    virtual HRESULT Unlock(void *Ptr1, uint32_t Bytes1, void *Ptr2, uint32_t Bytes2) = 0;
    virtual HRESULT GetCurrentPosition(uint32_t *Play, uint32_t *Write) = 0;
    virtual HRESULT SetCurrentPosition(uint32_t Position) = 0;
    virtual HRESULT Play(uint32_t Reserved, uint32_t Priority, uint32_t Flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT GetStatus(uint32_t *Status) = 0;
    // The newer buffer interface: the same object with one more reference.
    virtual HRESULT QueryInterface8(IDirectSoundBuffer **Out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};

class IDirectSound {
public:
    virtual ~IDirectSound() = default;
    virtual HRESULT SetCooperativeLevel(void *Window, uint32_t Level) = 0;
    virtual HRESULT CreateSoundBuffer(const TDSBufferDesc *Desc, IDirectSoundBuffer **Out, void *Outer) = 0;
    virtual uint32_t Release() = 0;
};

// The callback answers true to go on with the next device.
using TDSEnumCallback = bool (*)(const TGuid *Guid, const char *Description, const char *Module,
                                 void *Context);

// Lists the primary sound driver (no identifier) and then every device.
HRESULT DirectSoundEnumerateA(TDSEnumCallback Callback, void *Context);
// A null device identifier means the primary sound driver (the first device).
HRESULT DirectSoundCreate(const TGuid *Device, IDirectSound **Out, void *Outer);

// The identifier of the always-present "Null output".
extern const TGuid DSoundNullOutputGuid;

// The devices of PortAudio's JACK host are named "JACK Audio Connection Kit: <client>"
// and played through a JACK client of our own, so one can be played whether or not
// PortAudio saw a server when it listed its devices (PortAudio lists them once a run).
// When Description names such a device: true, with its identifier, and the device is
// listed (before the "Null output") and can be created from then on. Any thread.
bool DSoundJackDevice(const std::string &Description, TGuid &Guid);
// Whether Description is such a name.
bool DSoundJackDeviceName(const std::string &Description);

// A device's stop and a JACK device's opening wait a bound for the device; a worker
// still inside it then is left running with what it uses, and handed here with the flag
// it raises as it ends (the program keeps a list of such threads). Without a hook the
// fact is said on stderr. Any thread.
using TDSoundStrandHook = void (*)(const char *Owner, std::atomic<bool> *Ended);
void DSoundSetStrandHook(TDSoundStrandHook Hook);

// Test hooks.
struct TDSTestDevice {
    bool HasGuid = true;
    TGuid Guid;
    std::string Description;
    std::string Module;
};
// Replaces the device list (a copy is kept; every listed device behaves as the Null
// output); an empty optional list (nullptr) brings the real list back.
void DSoundSetTestDevices(const std::vector<TDSTestDevice> *Devices);
// In manual mode Null-output buffers made afterwards advance only through
// DSoundNullAdvance, and what they play is kept for DSoundNullTakePlayed.
void DSoundSetManualClock(bool Manual);
// Plays Frames frames on every playing Null-output buffer.
void DSoundNullAdvance(uint32_t Frames);
// Everything played so far on that device's buffers (manual mode), then forgets it.
std::vector<uint8_t> DSoundNullTakePlayed(const TGuid &Device);
// Every live Null-output buffer loses its memory (as when another program takes the
// device); Lock answers DSERR_BUFFERLOST until Restore.
void DSoundNullLoseBuffers();
// While set, Stop leaves the playing bit set, as a device that never confirms.
void DSoundNullSetStickyPlaying(bool Sticky);
// While set, Play on a Null-output buffer fails with DSERR_NODRIVER (a device that went
// away between enumeration and use).
void DSoundNullSetPlayFails(bool Fails);
// How many Null-output buffers are playing right now.
int DSoundNullPlayingCount();
