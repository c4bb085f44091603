// The DirectSound output: the master and monitor outputs, each a looping buffer of
// `count` blocks fed by a feeder thread of its own. The master owns the periodic timer
// that wakes both feeders six times a block.
//
// The feeder keeps the audio written ahead of the play cursor at (count - 1) blocks:
// at every wake it writes, from where it stopped, the frames the cursor has played
// since. So the latency is steady at (count - 1) blocks (the buffer count is a margin
// against dropouts), and a control's change is rendered at the next wake, a sixth of
// a block later at most, instead of waiting for a block boundary. The first (count - 1)
// blocks after INIT play the new buffer's silence. When the cursor has overtaken what
// was written (an underrun: it played stale audio there), that is counted and writing
// starts again at the cursor, (count - 1) blocks ahead of it.
//
// A device that goes away while open (its JACK server ends) is watched for: the user is
// told once, and the output opens again by itself as soon as the device is back, for as
// long as it is wanted (from INIT until deINIT). A JACK server that runs at another rate
// than 44100 Hz is told once with its rate.
//
// Threading: INIT, deINIT and Watch run on the user-interface thread. While open, the
// feeder thread alone touches the secondary buffer and calls the mixer callbacks; the
// timer thread only sets events.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/OutputCallback.h"
#include "engine/QORSoundCore.h"
#include "platform/DirectSound.h"
#include "platform/Event.h"

// The device list, filled once at start-up: entries 1 .. DSoundDeviceCount.
constexpr int MaxDSoundDevices = 20;
struct TDSoundDevice {
    TGuid Guid;
    std::string Description;
    std::string Module;
};
extern int DSoundDeviceCount;
extern std::array<TDSoundDevice, MaxDSoundDevices + 1> DSoundDevices;

void EnumerateDSoundDevices();
// The JACK device of that name ("JACK Audio Connection Kit: system"), listed when it was
// not (its server was away when the list was made): its entry number, 0 when the name
// is no JACK device's or the list is full. User-interface thread.
int DSoundAddJackDevice(const std::string &Description);
bool DSoundEnumCallback(const TGuid *Guid, const char *Description, const char *Module, void *Context);
bool DSoundDriverFilter(const std::string &Module);
// Shows the text of a DirectSound result (nothing for DS_OK); answers the text shown.
std::string DSoundErrorMessage(HRESULT Result);
// The text alone: "Zorvex: <meaning> - <result>", empty for DS_OK.
std::string DSoundErrorText(HRESULT Result);

class TDSoutput {
public:
    static constexpr uint32_t HalfBlockBytes = 32004;

    TDSoutput();
    ~TDSoutput();
    TDSoutput(const TDSoutput &) = delete;
    TDSoutput &operator=(const TDSoutput &) = delete;

    // Mode 1 master (owns the timer), 2 monitor. Block bytes at most 32004, a multiple
    // of 4; the block count at least 2. Does nothing when already open; a failure shows
    // the fatal-error text and leaves the output closed.
    void INIT(uint8_t Mode, void *OwnerWindow, bool FourChannel, bool Split, TOutputCallback Second,
              TOutputCallback First, TOutputCallback Plain, uint32_t BlockCount, uint32_t BlockBytes,
              const TGuid &Device);
    void deINIT();
    // Once a second while the output is wanted, on the user-interface thread (a timer
    // made by INIT when the application hands calls to that thread; tests call it):
    // when the device has gone, says so once and tries to open the output again.
    void Watch();
    // The open output's device went away (it plays nothing until opened again).
    bool DeviceLost() const;

    bool Initialised() const { return Initialised_; }
    bool SplitMode() const { return Split; }
    bool FourChannelMode() const { return FourChannel; }
    uint32_t BlockBytesInUse() const { return BlockBytes; }
    uint32_t BlockCountInUse() const { return BlockCount; }
    uint32_t TimerPeriod() const { return TimerPeriod_; }
    // The master's multimedia timer event while open (0 for the monitor, or closed).
    uint32_t TimerIdInUse() const { return TimerId; }
    // Wakes the feeder (the timer's job).
    void Wake() { Event.Set(); }
    // How many wake-ups the feeder has handled since INIT (tests wait on it).
    uint32_t Polls() const { return Feeder_ ? Feeder_->Polls.load(std::memory_order_acquire) : 0; }
    // Pieces written (one per wake that found frames to write), and underruns (wakes
    // that found the cursor past what was written, so that it played stale audio)
    // since INIT: the output's health in a long run.
    uint32_t Fills() const { return Feeder_ ? Feeder_->Fills.load(std::memory_order_relaxed) : 0; }
    uint32_t StaleBlocks() const { return Feeder_ ? Feeder_->Stale.load(std::memory_order_relaxed) : 0; }

private:
    // Everything the feeder thread touches. It lives apart from the output so that a
    // feeder stuck in a callback past deINIT's wait can be left with it, alive, while
    // the output itself is reused or freed.
    struct TFeeder {
        std::atomic<bool> Ended{false}; // first: the stranded list points here
        std::atomic<bool> Terminate{false};
        TWakeEvent Done;
        IDirectSoundBuffer *SecondaryBuffer = nullptr;
        // Held only when the feeder is left running: the rest of its device.
        IDirectSound *KeptDevice = nullptr;
        IDirectSoundBuffer *KeptPrimary = nullptr;
        uint32_t BlockBytes = 0;
        uint32_t BlockCount = 0;
        bool Split = false;
        bool FourChannel = false;
        TOutputCallback PlainCallback;
        TOutputCallback FirstCallback;
        TOutputCallback SecondCallback;
        uint32_t FrameBytes = 4;
        // The ring's bytes and the write-ahead kept, (count - 1) blocks.
        uint32_t RingBytes = 0;
        uint32_t LeadBytes = 0;
        // The cursor at the last wake, the next byte to write and how far that is ahead
        // of the cursor (at most LeadBytes).
        uint32_t LastCursor = 0;
        uint32_t WritePos = 0;
        uint32_t Ahead = 0;
        // How long the timer's ticks wait while the callbacks are quiet: half the lead,
        // at most a block.
        int64_t QuietHoldNs = 0;
        std::atomic<uint32_t> Polls{0};
        std::atomic<uint32_t> Fills{0};
        std::atomic<uint32_t> Stale{0};
        std::array<uint8_t, HalfBlockBytes> FirstHalf{};
        std::array<uint8_t, HalfBlockBytes> SecondHalf{};

        void Poll();
        bool Quiet() const;
        bool Write(uint32_t Offset, uint32_t Bytes);
        void Render(uint8_t *Dest, uint32_t Bytes);
    };

    // INIT and deINIT without the watch: Open tells nothing when Quiet_ (a retry).
    void Open();
    void Close();
    std::string DeviceName() const;
    bool OtherOutputTold() const;
    bool TellServerRate(HRESULT Played);
    bool CreateBuffers(void *OwnerWindow, const TGuid &Device);
    void TellOpenFailed(HRESULT Result);
    void ReleaseBuffers();
    static void FeederMain(TFeeder *Feeder, TWakeEvent *Event);
    // Calls a mixer callback in pieces the mixer can take; a false piece is silent.
    static void FillFrom(const TOutputCallback &Callback, uint8_t *Dest, uint32_t Bytes);

    std::thread Feeder;
    std::unique_ptr<TFeeder> Feeder_;
    TWakeEvent Event;
    IDirectSound *DirectSound = nullptr;
    IDirectSoundBuffer *PrimaryBuffer = nullptr;
    TDSBufferDesc BufferDesc;
    IDirectSoundBuffer *SecondaryBuffer = nullptr;
    TDSWaveFormat Format2;
    TDSWaveFormat Format4;
    uint32_t BlockBytes = 0;
    uint32_t BlockCount = 0;
    TOutputCallback PlainCallback;
    TOutputCallback FirstCallback;
    TOutputCallback SecondCallback;
    bool Initialised_ = false;
    uint8_t Mode = 0;
    bool Split = false;
    bool FourChannel = false;

    // What INIT was asked for, to open again after the device came back.
    void *OwnerWindow_ = nullptr;
    bool FourChannelAsked = false;
    bool SplitAsked = false;
    uint32_t BlockCountAsked = 0;
    uint32_t BlockBytesAsked = 0;
    TGuid Device_;
    bool Wanted = false;
    bool Quiet_ = false;
    bool GoneTold = false;
    // This output told the user its device was gone (or not there): it tells the return.
    bool GoneShown = false;
    // The first DirectSound error of the open under way.
    HRESULT FirstError_ = DS_OK;
    std::unique_ptr<TTimerThread> WatchTimer;

    uint32_t TimerId = 0;
    uint32_t MinPeriod = 0;
    uint32_t TimerPeriod_ = 0;
};

// The two outputs of the run, made by QORDSoutputInit (after the device list) and freed
// by QORDSoutputFinalize (monitor first, once the master's timer is stopped).
extern std::atomic<TDSoutput *> DSMaster;
extern std::atomic<TDSoutput *> DSMonitor;
void QORDSoutputInit();
void QORDSoutputFinalize();
