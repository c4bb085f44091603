// Uncompressed PCM from ".WAV" files that begin with the canonical header (the layout
// our own recordings are written in: "RIFF", "WAVE" and a 16-byte PCM format chunk).
// The sample data is the "data" chunk: any chunks before or after it are passed over.
//
// Threading: used only by the decoder front end, under the decoder lock.
#pragma once

#include "media/QORdsp_resampling.h"

#include <cstdint>
#include <cstdio>
#include <string>

class TDecoderWAV {
public:
    // The canonical header's size: in our own recordings sample data starts here.
    static constexpr int32_t HeaderBytes = 44;

    TDecoderWAV() = default;
    ~TDecoderWAV();
    TDecoderWAV(const TDecoderWAV &) = delete;
    TDecoderWAV &operator=(const TDecoderWAV &) = delete;

    // False when already open, when there is no such file or when the header is not the
    // canonical PCM one. Channels, bits and rate are taken as they stand; the front end
    // judges them.
    bool Open(const std::string &FileName);
    // Source bytes of the data chunk; 0 when not open. A file of 2 GiB or more is cut to
    // the largest whole number of frames below 2 GiB.
    int32_t GetLength() const;
    const TWaveFormatEx &GetFormat() const { return format_; }
    // Up to Count bytes from source byte Pos; fewer at the end, 0 past it or when not open.
    int32_t GetData(int32_t Pos, void *Buffer, int32_t Count);
    void Close();

    bool IsOpen() const { return file_ != nullptr; }

private:
    std::FILE *file_ = nullptr;
    TWaveFormatEx format_;
    int64_t dataOffset_ = HeaderBytes;
    int32_t length_ = 0;
};

// True when the 44 bytes are a header the decoder accepts; fills Format from it.
bool ParseWavHeader(const uint8_t *Header, TWaveFormatEx &Format);
