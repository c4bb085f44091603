// ".WMA", ".AU", ".AIF" and ".AIFF" files decoded by the platform's media streaming:
// the decoded PCM format, the duration in 100-ns units, reads in sequence and seeks
// by media time. Making a reader never fails (a file it cannot read has duration 0);
// a failing read or seek raises EAudioReadError.
//
// Threading: made, read, sought and freed under the decoder lock. Nothing here waits
// for another thread, and every blocking read of the file gives up after a bound.
#pragma once

#include "media/QORdsp_resampling.h"
#include "platform/MediaStream.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class EAudioReadError : public std::runtime_error {
public:
    EAudioReadError(const std::string &Message, int32_t Code) : std::runtime_error(Message), ErrorCode(Code) {}
    int32_t ErrorCode;
};

class TDirectShowFileReader {
public:
    explicit TDirectShowFileReader(const std::string &FileName);
    ~TDirectShowFileReader() = default;
    TDirectShowFileReader(const TDirectShowFileReader &) = delete;
    TDirectShowFileReader &operator=(const TDirectShowFileReader &) = delete;

    // Up to Count decoded bytes (whole frames) from where the last read or seek left
    // off; 0 at the end of the stream. Time is not used.
    int32_t Read(void *Buffer, int32_t Count, int64_t Time = 0);
    // The next read starts at the first frame at or after Time (100-ns units).
    void Seek(int64_t Time);

    const TWaveFormatEx &Format() const { return format_; }
    int64_t Duration() const { return duration_; }

    // Nothing for 0; any other result raises EAudioReadError with its text.
    static void CheckStreamResult(int32_t Result);
    static std::string ErrorMessage(int32_t Result);

private:
    TMediaStream stream_;
    TWaveFormatEx format_;
    int64_t duration_ = 0;
};
