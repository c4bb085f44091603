#include "engine/QORASIOoutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "engine/OpenASIO.h"
#include "platform/JackServer.h"
#include "media/QORdsp_resampling.h"

TAsioDriverList AsioDriverList;
int AsioProbeCount = 0;
std::array<TAsioProbeEntry, MaxAsioProbeEntries> AsioProbeTable;
std::atomic<TASIOoutput *> AsioOutput{nullptr};

namespace {

// Drivers that only wrap the system's own sound layers: never offered.
const char *const RefusedDrivers[] = {"ASIO Multimedia", "ASIO DirectX Full Duplex", "ASIO DirectX"};

const int32_t SupportedSampleTypes[] = {ASIOSTInt24MSB, ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB,
                                        ASIOSTFloat32LSB};

// A driver's init connects to its device (the JACK driver to its server): one that does
// not answer within this is given up.
constexpr int DriverInitWaitMs = 1500;

// What a driver's init and the thread that waits for it share. Ended is raised as the
// worker leaves (the stranded list watches it once the waiter has gone on).
struct TDriverInit {
    std::atomic<bool> Ended{false};
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    bool Abandoned = false;
    int32_t Answer = 0;
};

// The driver's init on a worker, waited for at most DriverInitWaitMs: its answer, or
// nothing when the wait passed first; the worker then owns the driver and releases it
// once the init returns.
std::optional<int32_t> InitWithin(IAsioDriver *Made, void *Window, const std::string &Name)
{
    auto *shared = new TDriverInit;
    std::thread worker([shared, Made, Window] {
        int32_t answer = 0;
        try {
            answer = Made->init(Window);
        } catch (...) {
            answer = 0;
        }
        bool abandoned = false;
        {
            std::lock_guard<std::mutex> lock(shared->Lock);
            shared->Answer = answer;
            shared->Done = true;
            abandoned = shared->Abandoned;
            shared->Changed.notify_all();
        }
        if (abandoned)
            Made->Release();
        shared->Ended.store(true, std::memory_order_release);
    });
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(shared->Lock);
        done = shared->Changed.wait_for(lock, std::chrono::milliseconds(DriverInitWaitMs), [shared] { return shared->Done; });
        if (!done)
            shared->Abandoned = true;
    }
    if (!done) {
        worker.detach();
        StrandThread(("The init of the ASIO driver \"" + Name + "\"").c_str(), &shared->Ended);
        return std::nullopt;
    }
    worker.join();
    const int32_t answer = shared->Answer;
    delete shared;
    return answer;
}

// A switch in progress takes at most one buffer's time (22050 frames are 0.5 s).
constexpr int WorkerIdleWaitMs = 1000;
// How often a wanted driver is looked at (and asked for again once it stopped).
constexpr int WatchIntervalMs = 1000;

} // namespace

bool AsioSampleTypeSupported(int32_t Type)
{
    return std::find(std::begin(SupportedSampleTypes), std::end(SupportedSampleTypes), Type) !=
           std::end(SupportedSampleTypes);
}

TASIOoutput::TASIOoutput() : Worker(std::make_unique<TWorker>())
{
    Callbacks.bufferSwitch = CbBufferSwitch;
    Callbacks.sampleRateDidChange = CbSampleRateDidChange;
    Callbacks.asioMessage = CbAsioMessage;
    Callbacks.bufferSwitchTimeInfo = CbBufferSwitchTimeInfo;
    WorkerThread = std::thread(WorkerMain, Worker.get());
}

TASIOoutput::~TASIOoutput()
{
    Close();
    Worker->Terminate = true;
    Worker->Event.Set();
    const bool ended = Worker->Done.Wait(WorkerIdleWaitMs);
    if (ended && WaitSwitchesLeft()) {
        WorkerThread.join();
    } else if (ended) {
        // A driver thread is still inside a switch: the worker's state stays for it.
        WorkerThread.join();
        StrandThread("An ASIO driver thread", &Worker.release()->Ended);
    } else {
        // Still inside a switch: the worker keeps its state (and the switch it is in).
        WorkerThread.detach();
        StrandThread("The ASIO worker", &Worker.release()->Ended);
    }
}

// The worker's thread: it touches only its own state and the switch it takes.
void TASIOoutput::WorkerMain(TWorker *W)
{
    SetCurrentThreadTimeCritical();
    SetCurrentThreadFlushDenormals();
    for (;;) {
        W->Event.Wait();
        if (W->Terminate.load())
            break;
        // Busy is raised before Running is looked at, and the closing side clears
        // Running before it looks at Busy: one of the two always sees the other.
        W->Busy.store(true);
        if (W->Running.load())
            RunSwitch(W, W->StoredIndex.load());
        W->Busy.store(false);
    }
    W->Done.Set();
    W->Ended.store(true, std::memory_order_release);
}

// The count is raised before the switch is taken, and the closing side withdraws the
// switch before it reads the count: a switch is never freed with a thread inside it.
void TASIOoutput::RunSwitch(TWorker *W, int32_t Index)
{
    // The counts are kept by guards: a driver that cancels its thread inside a switch
    // (JACK does on deactivation) unwinds through here and still leaves them right.
    struct TCount {
        std::atomic<int32_t> &N;
        explicit TCount(std::atomic<int32_t> &n) : N(n) { N.fetch_add(1); }
        ~TCount() { N.fetch_sub(1, std::memory_order_release); }
    } inSwitch(W->InSwitch);
    if (TSwitch *s = W->Switch.load()) {
        struct TInside {
            TSwitch &S;
            explicit TInside(TSwitch &s) : S(s)
            {
                S.Inside.fetch_add(1);
                S.Left.store(false);
            }
            ~TInside()
            {
                if (S.Inside.fetch_sub(1) == 1)
                    S.Left.store(true, std::memory_order_release);
            }
        } inside(*s);
        s->Run(Index);
    }
}

bool TASIOoutput::WaitSwitchesLeft()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WorkerIdleWaitMs);
    while (Worker->InSwitch.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool TASIOoutput::WaitWorkerIdle()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WorkerIdleWaitMs);
    while (Worker->Busy.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void TASIOoutput::Init(void *OwnerWindow_, int ProbeIndex, TOutputCallback Second, TOutputCallback First,
                       int MasterLeft, int MasterRight, int HeadLeft, int HeadRight)
{
    Close(); // an open driver is ended properly, never dropped
    DriverIndex = ProbeIndex >= 0 && ProbeIndex < AsioProbeCount ? AsioProbeTable[ProbeIndex].DriverIndex : -1;
    OwnerWindow = OwnerWindow_;
    SecondCallback = Second;
    FirstCallback = First;
    Channels[MasterLeft_] = MasterLeft;
    Channels[MasterRight_] = MasterRight;
    Channels[HeadLeft_] = HeadLeft;
    Channels[HeadRight_] = HeadRight;
    BufferFrames = 1000;
    Started_ = false;
    BuffersCreated_ = false;
    Wanted = DriverIndex >= 0;
    GoneTold = false;
    OpenDriver(DriverIndex, false);
    if (Wanted && !WatchTimer && HaveUiPoster())
        WatchTimer = std::make_unique<TTimerThread>(TThreadPriority::Normal, true, WatchIntervalMs, [this] { Watch(); });
}

bool TASIOoutput::Playing() const
{
    double rate = 0;
    return Driver && Started_ && BuffersCreated_ && Driver->getSampleRate(&rate) == ASE_OK;
}

void TASIOoutput::Watch()
{
    if (!Wanted || Playing())
        return;
    if (!GoneTold) {
        GoneTold = true;
        const bool listed = DriverIndex >= 0 && DriverIndex < static_cast<int>(AsioDriverList.size());
        const std::string name = listed ? AsioDriverList[DriverIndex].Name : "";
        OutputNotice(onDeviceGone, "Zorvex: the ASIO driver \"" + name +
                                       "\" does not play: its device has gone away. The sound comes back by itself "
                                       "once the device is there again.");
    }
    PostOutputMessage(OwnerWindow.load(), AsioWindowMessage, 0, 0);
}

void TASIOoutput::OpenDriver(int Index, bool Probe)
{
    if (Driver)
        CloseDriver();
    if (Index >= 0 && Index < static_cast<int>(AsioDriverList.size())) {
        const std::string name = AsioDriverList[Index].Name;
        // The JACK driver cannot start without a server: when a look at JACK has just found
        // none, its probe would only repeat the failed connection.
        const bool noServer = Probe && AsioDriverList[Index].ClassId == JackAsioClassId &&
                              LastJackServerSeen() == TJackServerSeen::Absent;
        const bool refused = noServer || std::find(std::begin(RefusedDrivers), std::end(RefusedDrivers), name) !=
                                             std::end(RefusedDrivers);
        IAsioDriver *made = nullptr;
        if (!refused && CreateOpenAsio(AsioDriverList[Index].ClassId, made)) {
            // The interface answers a Boolean: 0 is a driver that did not start. A driver
            // left to its init (nothing) belongs to the init's worker.
            const std::optional<int32_t> answer = InitWithin(made, OwnerWindow.load(), name);
            if (answer && *answer <= 0)
                made->Release();
            else if (answer)
                Driver = made;
        }
    }
    if (!Driver)
        return;

    RateState = 0;
    try {
        if (Driver->canSampleRate(44100.0) == ASE_OK && Driver->setSampleRate(44100.0) == ASE_OK)
            RateState = 44100;
    } catch (...) {
        return;
    }
    if (RateState != 44100) {
        if (!Probe)
            TellDriverRate();
        return;
    }
    int32_t inputs = 0, outputs = 0;
    Driver->getChannels(&inputs, &outputs);
    OutputCount = std::max<int32_t>(0, outputs);

    if (Probe) {
        if (AsioProbeCount >= MaxAsioProbeEntries)
            return; // the table is full: later drivers are not offered
        TAsioProbeEntry &entry = AsioProbeTable[AsioProbeCount];
        entry = TAsioProbeEntry{};
        entry.Name = AsioDriverList[Index].Name;
        entry.DriverIndex = Index;
        bool usable = false;
        const int32_t listed = std::min<int32_t>(OutputCount, MaxAsioProbeChannels);
        for (int32_t c = 0; c < listed; ++c) {
            ChannelInfo = TAsioChannelInfo{};
            ChannelInfo.channel = c;
            ChannelInfo.isInput = 0;
            const bool ok = Driver->getChannelInfo(&ChannelInfo) == ASE_OK;
            if (ok && AsioSampleTypeSupported(ChannelInfo.type)) {
                entry.ChannelNames[c] = std::string(ChannelInfo.name, strnlen(ChannelInfo.name, 32));
                entry.SampleType = ChannelInfo.type;
                usable = true;
            } else {
                entry.ChannelNames[c] = "do not use";
            }
        }
        entry.ChannelNames[listed] = "end";
        if (usable)
            ++AsioProbeCount;
        return;
    }

    ChannelInfo = TAsioChannelInfo{};
    ChannelInfo.channel = 0;
    Driver->getChannelInfo(&ChannelInfo);
    SampleType0 = ChannelInfo.type;
    CreateBuffers();
    Start();
    if (Playing()) {
        if (GoneTold)
            OutputNotice(onDeviceBack,
                         std::string("Zorvex: the ASIO driver \"") + AsioDriverList[Index].Name + "\" plays again.");
        GoneTold = false;
        RateTold = 0;
    }
}

// A driver at another rate (a JACK server started again at 48000 Hz) would only be
// reported as gone: the user is told its rate once. The watch keeps asking for it, so
// it plays as soon as it runs at 44100 Hz.
void TASIOoutput::TellDriverRate()
{
    double rate = 0;
    try {
        if (Driver->getSampleRate(&rate) != ASE_OK)
            return;
    } catch (...) {
        return;
    }
    if (rate <= 0 || rate == 44100.0 || rate == RateTold)
        return;
    RateTold = rate;
    const bool listed = DriverIndex >= 0 && DriverIndex < static_cast<int>(AsioDriverList.size());
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", rate);
    OutputNotice(onDeviceNote, "Zorvex: the ASIO driver \"" + std::string(listed ? AsioDriverList[DriverIndex].Name : "") +
                              "\" runs at " + text +
                              " Hz; Zorvex needs 44100 Hz. Set its device to 44100 Hz: the sound then comes back by "
                              "itself.");
}

void TASIOoutput::CreateBuffers()
{
    if (BuffersCreated_)
        DisposeBuffers();
    if (!Driver)
        return;
    int32_t mn = 0, mx = 0, preferred = 0, granularity = 0;
    Driver->getBufferSize(&mn, &mx, &preferred, &granularity);
    BufferFrames = preferred;
    auto s = std::make_unique<TSwitch>();
    RecordCount = 0;
    for (int role = 0; role < Roles; ++role) {
        const int ch = Channels[role];
        if (ch < 0 || ch >= OutputCount)
            continue;
        // Each channel is converted with its own sample type; one we cannot write is
        // left out rather than filled with the wrong format.
        TAsioChannelInfo info;
        info.channel = ch;
        if (Driver->getChannelInfo(&info) != ASE_OK || !AsioSampleTypeSupported(info.type))
            continue;
        s->RecordRole[RecordCount] = role;
        s->RecordType[RecordCount] = info.type;
        ++RecordCount;
    }
    if (RecordCount == 0 || BufferFrames <= 0)
        return;
    s->RecordCount = RecordCount;
    s->BufferFrames = BufferFrames;
    s->PieceFrames = PieceFrames();
    s->RateState = RateState;
    s->FirstCallback = FirstCallback;
    s->SecondCallback = SecondCallback;
    s->Driver = Driver;
    s->Infos = new TAsioBufferInfo[RecordCount];
    for (int32_t r = 0; r < RecordCount; ++r) {
        s->Infos[r].isInput = 0;
        s->Infos[r].channelNum = Channels[s->RecordRole[r]];
    }
    // Published before the driver may call back.
    Switch_ = s.get();
    Worker->Switch.store(Switch_);
    BuffersCreated_ = Driver->createBuffers(s->Infos, RecordCount, BufferFrames, &Callbacks) == ASE_OK;
    if (!BuffersCreated_) {
        Worker->Switch.store(nullptr);
        Switch_ = nullptr;
        return;
    }
    s.release();
}

void TASIOoutput::Start()
{
    if (!Driver)
        return;
    Started_ = Driver->start() == ASE_OK;
    Worker->Running = Started_ && BuffersCreated_;
}

void TASIOoutput::Stop()
{
    if (Started_)
        Driver->stop();
    Started_ = false;
    Worker->Running = false;
    WaitWorkerIdle();
}

void TASIOoutput::DisposeBuffers()
{
    if (!BuffersCreated_)
        return;
    if (Started_)
        Stop();
    Worker->Running = false;
    bool idle = WaitWorkerIdle();
    BuffersCreated_ = false;
    Worker->Switch.store(nullptr);
    // A switch on the driver's own thread (direct processing) is waited for too.
    idle = WaitSwitchesLeft() && idle;
    if (idle) {
        Driver->disposeBuffers();
        delete Switch_;
    } else {
        // A switch is still running in the mixer: its buffers (the driver's too) and the
        // driver stay alive for it rather than be freed under it.
        DriverKept = true;
        StrandThread("An ASIO buffer switch", &Switch_->Left);
    }
    Switch_ = nullptr;
}

void TASIOoutput::Close()
{
    Wanted = false;
    if (WatchTimer)
        WatchTimer->Stop();
    WatchTimer.reset();
    // What was told about the device no longer holds: the driver is not wanted now.
    if (GoneTold)
        OutputNotice(onDeviceBack, "");
    GoneTold = false;
    CloseDriver();
}

void TASIOoutput::CloseDriver()
{
    if (!Driver)
        return;
    if (Started_)
        Stop();
    if (BuffersCreated_)
        DisposeBuffers();
    Worker->Running = false;
    if (!WaitWorkerIdle())
        DriverKept = true;
    if (!DriverKept)
        Driver->Release();
    Driver = nullptr;
    DriverKept = false;
}

void TASIOoutput::ControlPanel()
{
    if (!Driver)
        return;
    try {
        if (Driver->controlPanel() != ASE_OK)
            Driver->controlPanel();
    } catch (...) {
    }
}

void TASIOoutput::ProcessBuffer(int32_t Index)
{
    LastTime = TAsioTime{};
    BufferSwitch(Index);
}

int32_t TASIOoutput::PieceFrames() const
{
    const int32_t n = std::max<int32_t>(1, BufferFrames);
    const int32_t pieces = (n + MaxMixerRequestFrames - 1) / MaxMixerRequestFrames;
    return (n + pieces - 1) / pieces;
}

// Runs on the driver's thread or the worker.
void TASIOoutput::BufferSwitch(int32_t Index)
{
    RunSwitch(Worker.get(), Index);
}

// Runs on the driver's thread or the worker: fills half Index of every channel in use.
void TASIOoutput::TSwitch::Run(int32_t Index)
{
    if (!Infos || (Index != 0 && Index != 1))
        return;
    const int32_t n = BufferFrames;
    const int32_t piece = PieceFrames;
    for (int32_t start = 0; start < n; start += piece) {
        const int32_t m = std::min(piece, n - start);
        if (!FirstCallback || !FirstCallback(MasterBlock, m * 4))
            std::memset(MasterBlock, 0, m * 4);
        if (!SecondCallback || !SecondCallback(HeadBlock, m * 4))
            std::memset(HeadBlock, 0, m * 4);
        for (int32_t f = 0; f < m; ++f) {
            Mono[MasterLeft_][f] = MasterBlock[2 * f];
            Mono[MasterRight_][f] = MasterBlock[2 * f + 1];
            Mono[HeadLeft_][f] = HeadBlock[2 * f];
            Mono[HeadRight_][f] = HeadBlock[2 * f + 1];
        }
        for (int32_t r = 0; r < RecordCount; ++r) {
            auto *dest = static_cast<uint8_t *>(Infos[r].buffers[Index]) +
                         static_cast<size_t>(start) * AsioSampleBytes(RecordType[r]);
            ConvertToAsioFormat(Mono[RecordRole[r]], ASIOSTInt16LSB, 44100, m, dest, RecordType[r], RateState, m);
        }
    }
    Driver->outputReady();
}

void TASIOoutput::CbBufferSwitch(int32_t Index, int32_t DirectProcess)
{
    TASIOoutput *self = AsioOutput.load();
    if (!self)
        return;
    if (DirectProcess == 0) {
        self->LastTime = TAsioTime{};
        self->Worker->StoredIndex = Index;
        self->Worker->Event.Set();
    } else if (DirectProcess == 1) {
        self->ProcessBuffer(Index);
    }
}

TAsioTime *TASIOoutput::CbBufferSwitchTimeInfo(TAsioTime *Params, int32_t Index, int32_t DirectProcess)
{
    TASIOoutput *self = AsioOutput.load();
    if (!self)
        return nullptr;
    if (DirectProcess == 0) {
        if (Params)
            self->LastTime = *Params;
        self->Worker->StoredIndex = Index;
        self->Worker->Event.Set();
    } else if (DirectProcess == 1) {
        self->BufferSwitch(Index);
    }
    return nullptr;
}

void TASIOoutput::CbSampleRateDidChange(double Rate)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", Rate);
    OutputNotice(onInformation, std::string("The sample rate has been changed to ") + text);
}

int32_t TASIOoutput::CbAsioMessage(int32_t Selector, int32_t Value, void *, double *)
{
    TASIOoutput *self = AsioOutput.load();
    void *window = self ? self->OwnerWindow.load() : nullptr;
    switch (Selector) {
    case kAsioSelectorSupported:
        return Value == kAsioEngineVersion || Value == kAsioResetRequest || Value == kAsioResyncRequest ||
                       Value == kAsioLatenciesChanged || Value == kAsioSupportsTimeInfo ||
                       Value == kAsioSupportsTimeCode
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
    case kAsioBufferSizeChange:
        PostOutputMessage(window, AsioWindowMessage, 0, 0);
        return 1;
    case kAsioLatenciesChanged:
        PostOutputMessage(window, AsioWindowMessage, 3, 0);
        return 1;
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

void QORASIOoutputCreateAndProbe()
{
    AsioProbeCount = 0;
    auto *output = new TASIOoutput;
    AsioOutput = output;
    for (int i = 0; i < static_cast<int>(AsioDriverList.size()); ++i)
        output->OpenDriver(i, true);
    output->Close();
}

void QORASIOoutputInit(bool AnotherCopyRuns)
{
    if (AnotherCopyRuns)
        return;
    GetAsioDriverList(AsioDriverList);
    QORASIOoutputCreateAndProbe();
}

void QORASIOoutputFinalize()
{
    delete AsioOutput.exchange(nullptr);
    AsioDriverList.clear();
    AsioProbeCount = 0;
    AsioProbeTable.fill(TAsioProbeEntry{});
}

int AsioUnprobedJackDriver()
{
    for (int i = 0; i < static_cast<int>(AsioDriverList.size()); ++i) {
        if (!(AsioDriverList[i].ClassId == JackAsioClassId))
            continue;
        bool probed = false;
        for (int p = 0; p < AsioProbeCount; ++p)
            probed = probed || AsioProbeTable[p].DriverIndex == i;
        if (!probed)
            return i;
    }
    return -1;
}

int QORASIOoutputProbeLate(int DriverIndex)
{
    TASIOoutput *output = AsioOutput.load();
    if (!output || output->DriverOpen() || DriverIndex < 0 || DriverIndex >= static_cast<int>(AsioDriverList.size()))
        return -1;
    const int before = AsioProbeCount;
    output->OpenDriver(DriverIndex, true);
    output->Close();
    return AsioProbeCount > before ? before : -1;
}
