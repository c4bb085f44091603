// The ASIO output: the master on one pair of a driver's output channels and the
// headphones on another, at 44100 Hz, converted per channel to the channel's sample
// type. At start-up every installed driver is probed once into the probe table, from
// which the settings dialog offers drivers and channel pairs.
//
// Threading: the user-interface thread opens, starts, stops and closes. The driver
// calls the callbacks on its own thread; with direct processing the whole buffer switch
// runs there, otherwise the worker thread (alive for the whole run) does it. Stop,
// DisposeBuffers and Close wait (bounded) until no switch is running before anything
// it uses is freed; a switch still running when the bound passes keeps what it uses
// (its buffers and the driver) alive, and a worker that will not end keeps its own.
//
// A driver that stops playing while it is wanted (from Init until Close; a JACK server
// that went away) is watched for: the user is told once, and the settings dialog is asked
// through window message 2676 every second to open it again, until it plays. A driver
// at another rate than 44100 Hz is told once with its rate. A driver's init (which
// connects to its device) is waited for a bounded time; a driver left in it is released
// by the init's own thread, a stranded thread until then.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/AsioList.h"
#include "engine/OutputCallback.h"
#include "engine/QORSoundCore.h"
#include "platform/Asio.h"
#include "platform/Event.h"

// The window message that carries ASIO requests to the settings dialog: first
// parameter 0 re-opens the driver, 1 processes a buffer, 2 performs a buffer switch.
constexpr uint32_t AsioWindowMessage = 2676;

constexpr int MaxAsioProbeEntries = 21;
constexpr int MaxAsioProbeChannels = 127;

struct TAsioProbeEntry {
    std::string Name;
    // Channel names in order, "do not use" for an unsupported channel, "end" after the
    // last (at most 127 channels are offered).
    std::array<std::string, MaxAsioProbeChannels + 1> ChannelNames;
    int32_t SampleType = 0; // of the last supported channel
    int DriverIndex = -1;
};

extern TAsioDriverList AsioDriverList;
extern int AsioProbeCount;
extern std::array<TAsioProbeEntry, MaxAsioProbeEntries> AsioProbeTable;

// The sample types we convert to.
bool AsioSampleTypeSupported(int32_t Type);

class TASIOoutput {
public:
    TASIOoutput();
    ~TASIOoutput();
    TASIOoutput(const TASIOoutput &) = delete;
    TASIOoutput &operator=(const TASIOoutput &) = delete;

    // Channel numbers outside 0 .. outputs - 1 (negative for "no output") are unused.
    void Init(void *OwnerWindow, int ProbeIndex, TOutputCallback Second, TOutputCallback First, int MasterLeft,
              int MasterRight, int HeadLeft, int HeadRight);
    void OpenDriver(int DriverIndex, bool Probe);
    int32_t BufferBytes() const { return BufferFrames * 4; }
    void Start();
    void Stop();
    void DisposeBuffers();
    // Ends the output: the driver is no longer wanted (nor opened again by Watch).
    void Close();
    // Once a second while the driver is wanted, on the user-interface thread (a timer
    // made by Init when the application hands calls to that thread; tests call it): when
    // it does not play, says so once and asks the settings dialog to open it again.
    void Watch();
    // An open, started driver that still answers.
    bool Playing() const;
    // From Init until Close: the driver is to play (Watch opens it again when it does not).
    bool IsWanted() const { return Wanted; }
    void ControlPanel();
    void ProcessBuffer(int32_t Index);
    // Fills half Index of every channel in use (the driver's thread or the worker).
    void BufferSwitch(int32_t Index);

    bool DriverOpen() const { return Driver != nullptr; }
    bool Started() const { return Started_; }
    bool BuffersCreated() const { return BuffersCreated_; }
    int DriverIndexInUse() const { return DriverIndex; }
    int32_t BufferFrames_() const { return BufferFrames; }
    // The frames of each mixer request: the buffer in equal pieces of at most 2205.
    int32_t PieceFrames() const;
    int32_t UsedChannelCount() const { return RecordCount; }
    IAsioDriver *DriverForTests() const { return Driver; }

private:
    enum { MasterLeft_, MasterRight_, HeadLeft_, HeadRight_, Roles };

    // One set of buffers as the switch fills them: made by CreateBuffers, read by the
    // driver's thread or the worker during a switch, and freed by DisposeBuffers once no
    // switch can be inside it (else left alive with the driver, for the switch to finish).
    struct TSwitch {
        std::atomic<bool> Left{true}; // first: the stranded list points here
        std::atomic<int32_t> Inside{0};
        TAsioBufferInfo *Infos = nullptr;
        int RecordRole[Roles] = {};
        int32_t RecordType[Roles] = {};
        int32_t RecordCount = 0;
        int32_t BufferFrames = 0;
        int32_t PieceFrames = 1;
        int32_t RateState = 0;
        TOutputCallback FirstCallback;
        TOutputCallback SecondCallback;
        IAsioDriver *Driver = nullptr;
        int16_t MasterBlock[MaxMixerRequestFrames * 2] = {};
        int16_t HeadBlock[MaxMixerRequestFrames * 2] = {};
        int16_t Mono[Roles][MaxMixerRequestFrames] = {};

        ~TSwitch() { delete[] Infos; }
        void Run(int32_t Index);
    };
    // The worker's own state, apart from the output so that a worker that cannot be
    // ended in time can be left with it.
    struct TWorker {
        std::atomic<bool> Ended{false}; // first: the stranded list points here
        TWakeEvent Event;
        TWakeEvent Done;
        std::atomic<int32_t> StoredIndex{0};
        std::atomic<bool> Busy{false};
        std::atomic<bool> Running{false};
        std::atomic<bool> Terminate{false};
        std::atomic<TSwitch *> Switch{nullptr};
        // Threads (the worker, the driver's) between taking the switch and leaving it.
        std::atomic<int32_t> InSwitch{0};
    };

    static void CbBufferSwitch(int32_t Index, int32_t DirectProcess);
    static void CbSampleRateDidChange(double Rate);
    static int32_t CbAsioMessage(int32_t Selector, int32_t Value, void *Message, double *Opt);
    static TAsioTime *CbBufferSwitchTimeInfo(TAsioTime *Params, int32_t Index, int32_t DirectProcess);

    void CreateBuffers();
    void CloseDriver();
    void TellDriverRate();
    // True once no switch runs on the worker; false when the bound passed first.
    bool WaitWorkerIdle();
    // True once no thread is inside a switch taken before the switch was withdrawn.
    bool WaitSwitchesLeft();
    static void RunSwitch(TWorker *W, int32_t Index);
    static void WorkerMain(TWorker *Worker);

    int Channels[Roles] = {-1, -1, -1, -1};
    TAsioChannelInfo ChannelInfo;
    bool Started_ = false;
    bool BuffersCreated_ = false;
    TAsioCallbacks Callbacks;
    TOutputCallback FirstCallback;
    TOutputCallback SecondCallback;
    TSwitch *Switch_ = nullptr;
    int32_t RecordCount = 0;
    int32_t BufferFrames = 1000;
    IAsioDriver *Driver = nullptr;
    // The driver was left to a switch that did not finish: never released.
    bool DriverKept = false;
    int32_t SampleType0 = 0;
    int32_t RateState = 0;

    std::thread WorkerThread;
    std::unique_ptr<TWorker> Worker;

    int32_t OutputCount = 0;
    std::atomic<void *> OwnerWindow{nullptr}; // read by the driver's threads in asioMessage
    int DriverIndex = -1;
    TAsioTime LastTime;
    bool Wanted = false;
    bool GoneTold = false;
    double RateTold = 0; // the driver's rate the user was last told of
    std::unique_ptr<TTimerThread> WatchTimer;
};

// The one ASIO output of the run (null when another copy of the program runs).
extern std::atomic<TASIOoutput *> AsioOutput;
// Start-up step: unless another copy runs, reads the driver list and probes it.
void QORASIOoutputInit(bool AnotherCopyRuns);
// The probing part alone, over AsioDriverList as it stands (tests fill it).
void QORASIOoutputCreateAndProbe();
void QORASIOoutputFinalize();
// The listed JACK driver that the probe table does not hold (its server was away at
// start-up), or -1.
int AsioUnprobedJackDriver();
// Probes that driver now, while the output has no driver open: its probe-table entry,
// or -1 (not usable now, the table full, or the output in use). User-interface thread.
int QORASIOoutputProbeLate(int DriverIndex);
