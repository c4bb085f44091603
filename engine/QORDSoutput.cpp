#include "engine/QORDSoutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/Rounding.h"
#include "platform/JackServer.h"
#include "platform/MMTimer.h"

int DSoundDeviceCount = 0;
std::array<TDSoundDevice, MaxDSoundDevices + 1> DSoundDevices;
std::atomic<TDSoutput *> DSMaster{nullptr};
std::atomic<TDSoutput *> DSMonitor{nullptr};

namespace {

struct TDSErrorText {
    HRESULT Code;
    const char *Text;
};

const TDSErrorText DSErrorTexts[] = {
    {DSERR_ALLOCATED, "Zorvex: The request failed because resources, such as a priority level, were already in use by another caller."},
    {DSERR_ALREADYINITIALIZED, "Zorvex: The object is already initialized."},
    {DSERR_BADFORMAT, "Zorvex: The specified wave format is not supported."},
    {DSERR_BUFFERLOST, "Zorvex: The buffer memory has been lost and must be restored."},
    {DSERR_CONTROLUNAVAIL, "Zorvex: The buffer control (volume, pan, and so on) requested by the caller is not available."},
    {DSERR_GENERIC, "Zorvex: An undetermined error occurred inside the DirectSound subsystem."},
    {DSERR_INVALIDCALL, "Zorvex: This function is not valid for the current state of this object."},
    {DSERR_INVALIDPARAM, "Zorvex: An invalid parameter was passed to the returning function."},
    {DSERR_NOAGGREGATION, "Zorvex: The object does not support aggregation."},
    {DSERR_NODRIVER, "Zorvex: No sound driver is available for use."},
    {DSERR_NOINTERFACE, "Zorvex: The requested COM interface is not available."},
    {DSERR_OTHERAPPHASPRIO, "Zorvex: Another application has a higher priority level, preventing this call from succeeding"},
    {DSERR_OUTOFMEMORY, "Zorvex: The DirectSound subsystem could not allocate sufficient memory to complete the caller's request."},
    {DSERR_PRIOLEVELNEEDED, "Zorvex: The caller does not have the priority level required for the function to succeed."},
    {DSERR_UNINITIALIZED, "Zorvex: The IDirectSound::Initialize method has not been called or has not been called successfully before other methods were called."},
    {DSERR_UNSUPPORTED, "Zorvex: The function called is not supported at this time."},
};

const char *const DriverModuleMarkers[] = {".SYS", ".VXD", ".WDM", ".DLL", ".OCX", "{"};

const char *const InitFailedText = "Zorvex: FATAL ERROR\r\nDirectSound Device FAILED TO INITIALIZE.\r\n"
                                   "Please restart Zorvex and choose another audio configuration !";

// Stop is asked of the device, which confirms by clearing the playing bit; a device
// that never confirms must not hang the user-interface thread.
constexpr int StopConfirmPolls = 200;
constexpr int StopConfirmPollMs = 1;
constexpr int FeederExitWaitMs = 1000;
// How often a wanted output looks at its device (and tries it again once it has gone).
constexpr int WatchIntervalMs = 1000;

// The JACK server rate the user was last told of (0: none since an output played).
std::atomic<unsigned> gRateTold{0};

void DSoundTimerProc(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t)
{
    WakeSoundOutputs();
}

int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

void WakeSoundOutputs()
{
    if (TDSoutput *master = DSMaster.load())
        master->Wake();
    if (TDSoutput *monitor = DSMonitor.load())
        monitor->Wake();
}

std::string DSoundErrorText(HRESULT Result)
{
    if (Result == DS_OK)
        return {};
    std::string text = "Zorvex: (undoc.) DirectX error";
    for (const auto &e : DSErrorTexts)
        if (e.Code == Result)
            text = e.Text;
    return text + " - " + std::to_string(Result);
}

std::string DSoundErrorMessage(HRESULT Result)
{
    const std::string text = DSoundErrorText(Result);
    if (!text.empty())
        OutputNotice(onError, text);
    return text;
}

bool DSoundDriverFilter(const std::string &Module)
{
    std::string upper = Module;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *marker : DriverModuleMarkers)
        if (upper.find(marker) != std::string::npos)
            return true;
    return false;
}

bool DSoundEnumCallback(const TGuid *Guid, const char *Description, const char *Module, void *)
{
    if (Guid && DSoundDeviceCount < MaxDSoundDevices && DSoundDriverFilter(Module ? Module : "")) {
        ++DSoundDeviceCount;
        DSoundDevices[DSoundDeviceCount] = {*Guid, Description ? Description : "", Module ? Module : ""};
    }
    return DSoundDeviceCount < MaxDSoundDevices;
}

void EnumerateDSoundDevices()
{
    DSoundDeviceCount = 0;
    DSoundDevices.fill({});
    const HRESULT r = DirectSoundEnumerateA(DSoundEnumCallback, nullptr);
    if (r != DS_OK)
        DSoundErrorMessage(r);
}

int DSoundAddJackDevice(const std::string &Description)
{
    TGuid guid;
    if (!DSoundJackDevice(Description, guid))
        return 0;
    for (int i = 1; i <= DSoundDeviceCount; ++i)
        if (DSoundDevices[i].Guid == guid)
            return i;
    if (DSoundDeviceCount >= MaxDSoundDevices)
        return 0;
    ++DSoundDeviceCount;
    DSoundDevices[DSoundDeviceCount] = {guid, Description, "{0.0.0.00000000}." + GuidToString(guid)};
    return DSoundDeviceCount;
}

TDSoutput::TDSoutput() = default;

TDSoutput::~TDSoutput()
{
    deINIT();
}

void TDSoutput::INIT(uint8_t Mode_, void *OwnerWindow, bool FourChannel_, bool Split_, TOutputCallback Second,
                     TOutputCallback First, TOutputCallback Plain, uint32_t BlockCount_, uint32_t BlockBytes_,
                     const TGuid &Device)
{
    if (Initialised_)
        return;
    OwnerWindow_ = OwnerWindow;
    FourChannelAsked = FourChannel_;
    SplitAsked = Split_;
    SecondCallback = Second;
    FirstCallback = First;
    PlainCallback = Plain;
    BlockCountAsked = BlockCount_;
    BlockBytesAsked = BlockBytes_;
    Device_ = Device;
    Mode = Mode_;
    Wanted = true;
    GoneTold = false;
    if (GoneShown) // a failed open tried again: what it told is told afresh
        OutputNotice(onDeviceBack, "");
    GoneShown = false;
    Open();
    if (!WatchTimer && HaveUiPoster())
        WatchTimer = std::make_unique<TTimerThread>(TThreadPriority::Normal, true, WatchIntervalMs, [this] { Watch(); });
}

void TDSoutput::Watch()
{
    if (!Wanted || (Initialised_ && !DeviceLost()))
        return;
    if (Initialised_ && !GoneTold) {
        GoneTold = true;
        GoneShown = !OtherOutputTold();
        if (GoneShown)
            OutputNotice(onDeviceGone, "Zorvex: the sound device \"" + DeviceName() +
                                           "\" has gone away. The sound comes back by itself once the device is "
                                           "there again.");
    }
    Close();
    Quiet_ = true;
    Open();
    Quiet_ = false;
    if (Initialised_) {
        if (GoneShown)
            OutputNotice(onDeviceBack, "Zorvex: the sound device \"" + DeviceName() + "\" plays again.");
        GoneTold = false;
        GoneShown = false;
    }
}

bool TDSoutput::DeviceLost() const
{
    uint32_t status = 0;
    return Initialised_ && SecondaryBuffer && SecondaryBuffer->GetStatus(&status) == DS_OK &&
           (status & DSBSTATUS_BUFFERLOST) && !(status & DSBSTATUS_PLAYING);
}

// The master and the monitor on one device: the user hears of its going once.
bool TDSoutput::OtherOutputTold() const
{
    for (const TDSoutput *other : {DSMaster.load(), DSMonitor.load()})
        if (other && other != this && other->Wanted && other->Device_ == Device_ && other->GoneTold)
            return true;
    return false;
}

std::string TDSoutput::DeviceName() const
{
    for (int i = 1; i <= DSoundDeviceCount; ++i)
        if (DSoundDevices[i].Guid == Device_)
            return DSoundDevices[i].Description;
    return GuidToString(Device_);
}

void TDSoutput::Open()
{
    const bool split = SplitAsked && !FourChannelAsked;
    Split = split;
    FourChannel = FourChannelAsked;
    // The work buffers bound the block: anything larger (or not whole frames) is refused
    // rather than written past them.
    const uint32_t BlockBytes_ = BlockBytesAsked, BlockCount_ = BlockCountAsked;
    const bool sizeOk = BlockBytes_ > 0 && BlockBytes_ <= HalfBlockBytes && BlockBytes_ % 4 == 0 && BlockCount_ >= 2;
    BlockBytes = FourChannel ? BlockBytes_ * 2 : BlockBytes_;
    BlockCount = BlockCount_;
    FirstError_ = DS_OK;
    if (!sizeOk || !CreateBuffers(OwnerWindow_, Device_)) {
        ReleaseBuffers();
        TellOpenFailed(FirstError_);
        return;
    }
    // What went wrong on the way without stopping the open (the format, the level).
    if (!Quiet_ && FirstError_ != DS_OK)
        DSoundErrorMessage(FirstError_);
    Feeder_ = std::make_unique<TFeeder>();
    TFeeder &f = *Feeder_;
    f.SecondaryBuffer = SecondaryBuffer;
    f.BlockBytes = BlockBytes;
    f.BlockCount = BlockCount;
    f.Split = Split;
    f.FourChannel = FourChannel;
    f.PlainCallback = PlainCallback;
    f.FirstCallback = FirstCallback;
    f.SecondCallback = SecondCallback;
    f.FrameBytes = FourChannel ? 8 : 4;
    f.RingBytes = BlockBytes * BlockCount;
    f.LeadBytes = BlockBytes * (BlockCount - 1);
    // The new buffer's silence stands for the first lead: it plays from position 0.
    f.LastCursor = 0;
    f.WritePos = f.LeadBytes;
    f.Ahead = f.LeadBytes;
    // Half the lead, at most a block: whatever the feeder sleeps through, at least half
    // the lead stays written ahead of the cursor.
    const int64_t blockNs = int64_t(BlockBytes / f.FrameBytes) * 1000000000 / 44100;
    f.QuietHoldNs = std::min<int64_t>(blockNs * (BlockCount - 1) / 2, blockNs);
    Event.Reset();
    Feeder = std::thread(FeederMain, Feeder_.get(), &Event);

    if (Mode == 1) {
        TTimeCaps caps;
        timeGetDevCaps(&caps, sizeof caps);
        MinPeriod = std::max<uint32_t>(1, caps.wPeriodMin);
        timeBeginPeriod(MinPeriod);
        // Six ticks a block: the doubled four-channel block plays at twice the bytes a second.
        const double bytesPerMs = FourChannel ? 2116.8 : 1058.4;
        TimerPeriod_ = std::max<uint32_t>(static_cast<uint32_t>(RoundHalfEven(BlockBytes / bytesPerMs)), MinPeriod);
        TimerId = timeSetEvent(TimerPeriod_, 0, DSoundTimerProc, 0, TIME_PERIODIC);
    }
    SecondaryBuffer->SetCurrentPosition(0);
    const HRESULT played = SecondaryBuffer->Play(0, 0, DSBPLAY_LOOPING);
    Initialised_ = true;
    if (played == DS_OK)
        gRateTold = 0;
    // A device that will not play would leave an output that looks open and is silent.
    if (played != DS_OK) {
        Close();
        if (!TellServerRate(played))
            TellOpenFailed(played);
    }
}

// A JACK device refuses our format when its server runs at another rate: the user is
// told the rate once (for both outputs), and the output is tried again by its watch, so
// a server started again at 44100 Hz plays. True when that is what the failure was.
bool TDSoutput::TellServerRate(HRESULT Played)
{
    const unsigned rate = LastJackServerRate();
    if (Played != DSERR_BADFORMAT || rate == 0 || rate == 44100)
        return false;
    if (gRateTold.exchange(rate) != rate)
        OutputNotice(onDeviceNote, "Zorvex: the JACK server of the sound device \"" + DeviceName() + "\" runs at " +
                                  std::to_string(rate) +
                                  " Hz; Zorvex needs 44100 Hz. Start the server at 44100 Hz: the sound then comes "
                                  "back by itself.");
    return true;
}

// One message for a failed open (none for a retry): a device that does not answer now
// (its JACK server is not running) is opened by the watch as soon as it does, so that is
// what the user is told; anything else is the result's text and the fatal-error text.
void TDSoutput::TellOpenFailed(HRESULT Result)
{
    if (Quiet_)
        return;
    if (Result == DSERR_NODRIVER) {
        GoneShown = true;
        OutputNotice(onDeviceGone, "Zorvex: the sound device \"" + DeviceName() +
                                       "\" does not answer now. The sound starts by itself once the device is "
                                       "there again; or choose another device in the settings.");
        return;
    }
    const std::string why = DSoundErrorText(Result);
    OutputNotice(onPlain, why.empty() ? std::string(InitFailedText) : why + "\n" + InitFailedText);
}

bool TDSoutput::CreateBuffers(void *OwnerWindow, const TGuid &Device)
{
    // The first problem is kept for Open to tell, with what it means for the open.
    const auto DSoundErrorMessage = [this](HRESULT Result) {
        if (FirstError_ == DS_OK)
            FirstError_ = Result;
    };
    HRESULT r = DirectSoundCreate(&Device, &DirectSound, nullptr);
    DSoundErrorMessage(r);
    if (r != DS_OK)
        return false;
    DSoundErrorMessage(DirectSound->SetCooperativeLevel(OwnerWindow, DSSCL_PRIORITY));

    TDSBufferDesc primary;
    primary.dwSize = 36;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STICKYFOCUS;
    r = DirectSound->CreateSoundBuffer(&primary, &PrimaryBuffer, nullptr);
    DSoundErrorMessage(r);
    if (r != DS_OK)
        return false;

    Format2 = {};
    Format2.wFormatTag = WAVE_FORMAT_PCM;
    Format2.nChannels = 2;
    Format2.nSamplesPerSec = 44100;
    Format2.wBitsPerSample = 16;
    Format2.nBlockAlign = 4;
    Format2.nAvgBytesPerSec = 176400;
    Format2.cbSize = 0;
    Format4 = {};
    Format4.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    Format4.nChannels = 4;
    Format4.nSamplesPerSec = 44100;
    Format4.wBitsPerSample = 16;
    Format4.nBlockAlign = 8;
    Format4.nAvgBytesPerSec = 352800;
    Format4.cbSize = 22;
    Format4.wValidBitsPerSample = 16;
    Format4.dwChannelMask = 0x33; // front left, front right, back left, back right
    Format4.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    const TDSWaveFormat *format = FourChannel ? &Format4 : &Format2;
    r = PrimaryBuffer->SetFormat(format);
    if (FourChannel) {
        if (r != DS_OK)
            return false;
    } else {
        DSoundErrorMessage(r);
    }

    BufferDesc = {};
    BufferDesc.dwSize = 36;
    BufferDesc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    BufferDesc.dwBufferBytes = BlockBytes * BlockCount;
    BufferDesc.lpwfxFormat = format;
    if (DirectSound->CreateSoundBuffer(&BufferDesc, &SecondaryBuffer, nullptr) != DS_OK)
        return false;
    IDirectSoundBuffer *newer = nullptr;
    if (SecondaryBuffer->QueryInterface8(&newer) == DS_OK && newer) {
        SecondaryBuffer->Release();
        SecondaryBuffer = newer;
    }
    return true;
}

void TDSoutput::ReleaseBuffers()
{
    if (SecondaryBuffer)
        SecondaryBuffer->Release();
    if (PrimaryBuffer)
        PrimaryBuffer->Release();
    if (DirectSound)
        DirectSound->Release();
    SecondaryBuffer = nullptr;
    PrimaryBuffer = nullptr;
    DirectSound = nullptr;
}

void TDSoutput::deINIT()
{
    Wanted = false;
    if (WatchTimer)
        WatchTimer->Stop();
    WatchTimer.reset();
    // What was told about the device no longer holds: the output is not wanted there.
    if (GoneShown)
        OutputNotice(onDeviceBack, "");
    GoneShown = false;
    Close();
}

void TDSoutput::Close()
{
    if (!Initialised_)
        return;
    Feeder_->Terminate.store(true);
    SecondaryBuffer->Stop();
    for (int i = 0; i < StopConfirmPolls; ++i) {
        uint32_t status = 0;
        if (SecondaryBuffer->GetStatus(&status) != DS_OK || !(status & DSBSTATUS_PLAYING))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(StopConfirmPollMs));
    }
    if (Mode == 1) {
        timeKillEvent(TimerId);
        timeEndPeriod(MinPeriod);
        TimerId = 0;
    }
    Event.Set();
    if (Feeder_->Done.Wait(FeederExitWaitMs)) {
        Feeder.join();
        ReleaseBuffers();
    } else {
        // The feeder is stuck inside a callback: it still uses its own state and the
        // buffer objects, so both are left to it, alive, rather than freed under it.
        OutputNotice(onPlain, "ERROR on TDSoutput.deINIT");
        Feeder.detach();
        Feeder_->KeptDevice = DirectSound;
        Feeder_->KeptPrimary = PrimaryBuffer;
        StrandThread("A DirectSound feeder", &Feeder_.release()->Ended);
        SecondaryBuffer = nullptr;
        PrimaryBuffer = nullptr;
        DirectSound = nullptr;
    }
    Initialised_ = false;
}

// The feeder's thread: it touches only its own state, and the wake-up event until it
// has been told to end.
void TDSoutput::FeederMain(TFeeder *Feeder, TWakeEvent *Event)
{
    SetCurrentThreadTimeCritical();
    SetCurrentThreadFlushDenormals();
    int64_t hold = 0;
    while (!Feeder->Terminate.load()) {
        Event->Wait(-1, hold);
        if (Feeder->Terminate.load())
            break;
        Feeder->Poll();
        Feeder->Polls.fetch_add(1, std::memory_order_release);
        // While all there is to play is silence, the timer's ticks wait half the lead (at
        // most a block): the fill then follows the cursor in those steps, and whatever
        // starts sound wakes the feeder at once.
        hold = !Feeder->Terminate.load() && Feeder->Quiet() ? MonotonicNs() + Feeder->QuietHoldNs : 0;
    }
    Feeder->Done.Set();
    Feeder->Ended.store(true, std::memory_order_release);
}

// Runs on the feeder thread.
bool TDSoutput::TFeeder::Quiet() const
{
    if (Split || FourChannel)
        return FirstCallback.IsQuiet() && SecondCallback.IsQuiet();
    return PlainCallback.IsQuiet();
}

// Runs on the feeder thread: writes what the cursor has played since the last wake,
// so that the lead is whole again.
void TDSoutput::TFeeder::Poll()
{
    uint32_t play = 0;
    if (SecondaryBuffer->GetCurrentPosition(&play, nullptr) != DS_OK)
        return;
    play %= RingBytes;
    play -= play % FrameBytes;
    // A wake comes six times a block, so the cursor cannot have gone a whole lap since
    // the last one unless the feeder was held up for that long; such a lap is not seen.
    const uint32_t moved = (play + RingBytes - LastCursor) % RingBytes;
    LastCursor = play;
    if (moved > Ahead) {
        // The cursor overtook what was written and played last lap's audio there: fresh
        // audio goes on from the cursor, never that stale stretch once more.
        Stale.fetch_add(1, std::memory_order_relaxed);
        WritePos = play;
        Ahead = 0;
    } else {
        Ahead -= moved;
    }
    const uint32_t want = LeadBytes - Ahead;
    if (want == 0 || !Write(WritePos, want))
        return; // a failed lock is tried again, larger, at the next wake
    WritePos = (WritePos + want) % RingBytes;
    Ahead = LeadBytes;
    Fills.fetch_add(1, std::memory_order_relaxed);
}

// Runs on the feeder thread.
void TDSoutput::FillFrom(const TOutputCallback &Callback, uint8_t *Dest, uint32_t Bytes)
{
    while (Bytes > 0) {
        const uint32_t n = std::min<uint32_t>(Bytes, MaxMixerRequestBytes);
        if (!Callback || !Callback(Dest, static_cast<int32_t>(n)))
            std::memset(Dest, 0, n);
        Dest += n;
        Bytes -= n;
    }
}

// Runs on the feeder thread: fills Bytes of the ring from Offset (whole frames), in
// the part that wraps to the ring's start too. False when the buffer cannot be locked.
bool TDSoutput::TFeeder::Write(uint32_t Offset, uint32_t Bytes)
{
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t b1 = 0, b2 = 0;
    HRESULT r = SecondaryBuffer->Lock(Offset, Bytes, &p1, &b1, &p2, &b2, 0);
    if (r == DSERR_BUFFERLOST) {
        SecondaryBuffer->Restore();
        r = SecondaryBuffer->Lock(Offset, Bytes, &p1, &b1, &p2, &b2, 0);
    }
    if (r != DS_OK)
        return false;
    Render(static_cast<uint8_t *>(p1), b1);
    if (p2 && b2 > 0)
        Render(static_cast<uint8_t *>(p2), b2);
    SecondaryBuffer->Unlock(p1, b1, p2, b2);
    return true;
}

// Runs on the feeder thread: fills Bytes (whole frames) through the callbacks of the
// output's mode, in pieces the work buffers hold.
void TDSoutput::TFeeder::Render(uint8_t *Dest, uint32_t Bytes)
{
    while (Bytes > 0) {
        if (FourChannel) {
            // Frame i: master left, master right, headphones left, headphones right.
            const uint32_t n = std::min<uint32_t>(Bytes, 2 * HalfBlockBytes), half = n / 2;
            FillFrom(FirstCallback, FirstHalf.data(), half);
            FillFrom(SecondCallback, SecondHalf.data(), half);
            for (uint32_t f = 0; f < half / 4; ++f) {
                std::memcpy(Dest + f * 8, &FirstHalf[f * 4], 4);
                std::memcpy(Dest + f * 8 + 4, &SecondHalf[f * 4], 4);
            }
            Dest += n;
            Bytes -= n;
        } else if (Split) {
            // The master on the left channel, the headphones on the right.
            const uint32_t n = std::min<uint32_t>(Bytes, HalfBlockBytes);
            FillFrom(FirstCallback, FirstHalf.data(), n);
            FillFrom(SecondCallback, SecondHalf.data(), n);
            for (uint32_t f = 0; f < n / 4; ++f) {
                int16_t m[2], h[2], o[2];
                std::memcpy(m, &FirstHalf[f * 4], 4);
                std::memcpy(h, &SecondHalf[f * 4], 4);
                o[0] = static_cast<int16_t>((m[0] + m[1]) / 2); // C++ division truncates toward zero
                o[1] = static_cast<int16_t>((h[0] + h[1]) / 2);
                std::memcpy(Dest + f * 4, o, 4);
            }
            Dest += n;
            Bytes -= n;
        } else {
            FillFrom(PlainCallback, Dest, Bytes);
            Bytes = 0;
        }
    }
}

void QORDSoutputInit()
{
    // A device's stop or opening that outlives its bound joins the outputs' stranded threads.
    DSoundSetStrandHook(StrandThread);
    EnumerateDSoundDevices();
    DSMaster = new TDSoutput;
    DSMonitor = new TDSoutput;
}

void QORDSoutputFinalize()
{
    TDSoutput *master = DSMaster.load();
    if (master)
        master->deINIT(); // its timer wakes the monitor too
    delete DSMonitor.exchange(nullptr);
    delete DSMaster.exchange(nullptr);
}
