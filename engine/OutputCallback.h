// How the sound outputs reach the mixer: a plain function with its object (a method
// pointer), so that an output can be wired to any source without allocation, and the
// hooks through which the outputs talk to the user and to the settings dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Fills Bytes bytes of 16-bit stereo; false means "play silence for this block".
// Runs on the output thread that calls it.
struct TOutputCallback {
    bool (*Code)(void *Object, void *Buffer, int32_t Bytes) = nullptr;
    void *Object = nullptr;
    // Optional: true while what the source gives is silence and stays silence until
    // something wakes the outputs (WakeSoundOutputs). An output may then take its time.
    bool (*Quiet)(void *Object) = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    bool operator()(void *Buffer, int32_t Bytes) const { return Code(Object, Buffer, Bytes); }
    bool IsQuiet() const { return Code && Quiet && Quiet(Object); }
};

// Wakes the sound outputs that feed themselves at once, so that sound that starts now
// is written without waiting for their next tick. Lock-free: any thread may call it.
void WakeSoundOutputs();

// A flag whose raising starts sound (a deck's play or scratch, the preview): raising it
// wakes the outputs, which let their ticks wait while all they play is silence. Used
// like the atomic it wraps.
template <typename T> class TSoundStartFlag {
public:
    constexpr TSoundStartFlag(T Value = T{}) : Value_(Value) {}
    TSoundStartFlag(const TSoundStartFlag &) = delete;
    TSoundStartFlag &operator=(const TSoundStartFlag &) = delete;

    T load(std::memory_order Order = std::memory_order_seq_cst) const { return Value_.load(Order); }
    void store(T Value, std::memory_order Order = std::memory_order_seq_cst)
    {
        Value_.store(Value, Order);
        if (Value)
            WakeSoundOutputs();
    }
    TSoundStartFlag &operator=(T Value)
    {
        store(Value);
        return *this;
    }
    operator T() const { return load(); }

private:
    std::atomic<T> Value_;
};

// The largest request any output makes of the mixer: its work buffers hold 2205 frames.
constexpr int32_t MaxMixerRequestFrames = 2205;
constexpr int32_t MaxMixerRequestBytes = MaxMixerRequestFrames * 4;

// Message boxes of the outputs. The engine has no user interface: the application
// installs a hook that shows the text (kinds below); without one the text is dropped.
// onDeviceGone tells that a wanted output's device has gone (or is not there) and that
// the output opens again by itself; onDeviceBack, from the same output, that it has: the
// application withdraws what it showed for the going. onDeviceNote is told beside them
// (a JACK server back at another rate) and goes with them. None waits for an answer.
enum TOutputNoticeKind : int {
    onError = 0,
    onInformation = 1,
    onPlain = 2,
    onDeviceGone = 3,
    onDeviceBack = 4,
    onDeviceNote = 5
};
using TOutputNoticeHook = void (*)(int Kind, const std::string &Text);
void SetOutputNoticeHook(TOutputNoticeHook Hook);
void OutputNotice(int Kind, const std::string &Text);

// Window messages to a window of the application (the ASIO output's 2676 to the
// settings dialog). The application's hook queues the message for its user-interface
// thread; it must return at once, as it is called from driver threads.
using TPostMessageHook = void (*)(void *Window, uint32_t Message, intptr_t WParam, intptr_t LParam);
void SetPostMessageHook(TPostMessageHook Hook);
void PostOutputMessage(void *Window, uint32_t Message, intptr_t WParam, intptr_t LParam);

// Threads that would not stop in time. A thread is joined before anything it uses is
// freed; when the bounded wait for it passes, what it uses is kept alive instead: its
// owner hands that over here (it stays reachable for the rest of the run) with the flag
// the thread raises as it ends, and the fact is said once on stderr.
void StrandThread(const char *Owner, std::atomic<bool> *Ended);
// Stranded threads that have not ended yet.
int StrandedThreadsRunning();
