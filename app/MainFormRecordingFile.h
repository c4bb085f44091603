// The recording's WAV file: the canonical 44-byte PCM header (16-bit stereo, 44100 Hz)
// and the master mix after it. The two sizes in the header are written in place after
// every second of audio as well as at the end, so a crash leaves a readable WAV that
// describes all but at most the last second; the data never grows past what the
// header's 32-bit RIFF size can describe.
//
// Threading: one owner thread (the user-interface thread in the program).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
    // when it cannot be created or written.
    bool Create(const std::string &Path, std::string &Error);
    // Appends audio (whole frames). apLimitReached: the size limit was met (what fit was
    // written, the header is current); apFailed: the disk refused (Error set; what was
    // written before stays described by the header).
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

    // Tests: the disk is full after this many more bytes of audio (-1: never).
    int64_t FailAfterBytes = -1;

private:
    bool WriteHeader(std::string &Error);
    std::string Describe(const char *What) const;

    std::FILE *File_ = nullptr;
    std::string Path_;
    int64_t Data_ = 0;
    int64_t HeaderAt_ = 0; // data size the header last described
    const int64_t MaxData_;
};
