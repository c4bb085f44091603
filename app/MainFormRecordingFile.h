// The recording's WAV file: the canonical 44-byte PCM header (16-bit stereo, 44100 Hz)
// and the master mix after it. The two sizes in the header are written in place after
// every second of audio as well as at the end, so a crash leaves a readable WAV that
// describes all but at most the last second; the data never grows past what the
// header's 32-bit RIFF size can describe. The file is written without a stdio buffer,
// so a write that fails (a full disk) reports exactly what reached the file, and the
// header never counts bytes that are not there.
//
// TRecordingDrain writes the mixer's recording ring into such a file on a thread of its
// own, so that no pause of the user-interface thread costs audio.
//
// Threading: TRecordingFile has one owner thread at a time (the drain's thread while it
// runs). TRecordingDrain: see below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TBufferSmall;

constexpr int32_t WavHeaderBytes = 44;
// The largest data size whose RIFF size (data + 36) fits 32 bits, in whole frames.
constexpr int64_t MaxWavDataBytes = (int64_t(0xFFFFFFFF) - 36) / 4 * 4;
// The header's sizes are brought up to date after this much audio (1 s).
constexpr int64_t HeaderRefreshBytes = 176400;

// The header for DataBytes of audio (clamped to MaxWavDataBytes).
void MakeWavHeader(int64_t DataBytes, uint8_t Out[WavHeaderBytes]);

class TRecordingFile {
public:
    enum TAppend { apWritten, apLimitReached, apFailed };

    explicit TRecordingFile(int64_t MaxDataBytes = MaxWavDataBytes) : MaxData_(MaxDataBytes) {}
    ~TRecordingFile();
    TRecordingFile(const TRecordingFile &) = delete;
    TRecordingFile &operator=(const TRecordingFile &) = delete;

    // Creates (truncates) the file with a header for no audio; false with Error set
    // when it cannot be created or written, and then no file is left behind.
    bool Create(const std::string &Path, std::string &Error);
    // Appends audio (whole frames). apLimitReached: the size limit was met (what fit was
    // written, the header is current); apFailed: the disk refused (Error set; the file
    // holds the whole frames that reached it, and the header describes exactly those).
    TAppend Append(const void *Data, int64_t Bytes, std::string &Error);
    // Writes the header for the audio written so far and closes; false with Error set
    // when the header could not be written.
    bool Close(std::string &Error);
    // Brings the header up to date with the audio written so far (the file stays
    // open); false with Error set when it could not be written.
    bool Sync(std::string &Error) { return !File_ || WriteHeader(Error); }
    bool IsOpen() const { return File_ != nullptr; }
    int64_t DataBytes() const { return Data_; }
    const std::string &Path() const { return Path_; }

    // Tests: the disk is full after this many more bytes of audio (-1: never), and a
    // call made before each write of audio (a slow disk).
    int64_t FailAfterBytes = -1;
    std::function<void()> BeforeWrite;

private:
    bool WriteHeader(std::string &Error);
    std::string Describe(const char *What, int Errno) const;

    std::FILE *File_ = nullptr;
    std::string Path_;
    int64_t Data_ = 0;
    int64_t HeaderAt_ = 0; // data size the header last described
    const int64_t MaxData_;
};

// The recording ring's reader: a thread that moves what the ring holds into an open
// recording file, a second at most per write, and looks again every 25 ms.
//
// Threading: made, asked and finished by one owner thread (the user-interface thread),
// which never waits for the disk: State and DataBytes are plain reads, and Finish waits
// at most its bound. The thread waits for nothing but the disk. While it runs it alone
// reads the ring and touches the file; it holds the drain's lock only while it copies
// from the ring, never while it writes.
class TRecordingDrain {
public:
    enum TState : uint8_t { dsRunning, dsLimitReached, dsFailed };

    // Starts the thread on an open file.
    TRecordingDrain(TBufferSmall &Ring, std::unique_ptr<TRecordingFile> File);
    // Finishes with the default bound.
    ~TRecordingDrain();
    TRecordingDrain(const TRecordingDrain &) = delete;
    TRecordingDrain &operator=(const TRecordingDrain &) = delete;

    // What is left in the ring goes into the file, the header is written and the file
    // closed. True when that was done within Bound (Error set when the file could not
    // be finished). False: the disk is still busy; the thread finishes the file on its
    // own and no longer touches the ring, which the owner may then reset or free.
    bool Finish(std::chrono::milliseconds Bound, std::string &Error);
    // Running until the file refused audio or reached its size limit; the thread has
    // then closed it (with its header) and ended.
    TState State() const { return TState(S_->State.load(std::memory_order_acquire)); }
    int64_t DataBytes() const { return S_->Data.load(std::memory_order_relaxed); }
    // Why the file refused audio (once State is dsFailed).
    std::string Error() const;
    const std::string &Path() const { return Path_; }

    static constexpr std::chrono::milliseconds FinishBound{3000};

private:
    struct TShared {
        std::unique_ptr<TRecordingFile> File;
        std::vector<uint8_t> Buffer;
        std::mutex Lock; // guards Ring, FinishAsked, Ended and the texts
        std::condition_variable Wake, Done;
        TBufferSmall *Ring = nullptr;
        bool FinishAsked = false;
        std::string Error, CloseError;
        std::atomic<int64_t> Data{0};
        std::atomic<uint8_t> State{dsRunning};
        std::atomic<bool> Ended{false};
    };
    static void Run(TShared *S);

    // Owned until a thread that outlived its bound is left it; S_ reaches it either way.
    std::unique_ptr<TShared> Shared_;
    TShared *S_;
    std::thread Thread_;
    std::string Path_;
    bool Finished_ = false;
};
