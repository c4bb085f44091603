// The decoder front end: the one door through which decks and the preview player get
// a song as the system's sample stream (interleaved 16-bit signed stereo, 44100 Hz,
// 4 bytes a frame), addressed by byte position in that stream.
//
// Threading: Open (after its extension test), ReadData and Close of every provider in
// the process run one at a time under the process-wide decoder lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The process-wide decoder lock (recursive: a decoder may call back into code that
// takes it again).
std::recursive_mutex &DecoderLock();

// The one scratch buffer (8 s of the sample stream) shared by every MP3 decoder and by
// the front end's conversion; only the decoder lock keeps its users apart.
constexpr int32_t Mp3ScratchBytes = 1411200;
uint8_t *Mp3ScratchBuffer();

class TDataProvider {
public:
    TDataProvider();
    ~TDataProvider();
    TDataProvider(const TDataProvider &) = delete;
    TDataProvider &operator=(const TDataProvider &) = delete;

    // Ext is the extension with its dot, already upper case (".MP3").
    static bool IsSupportedFile(const std::string &Ext);

    // Opens a song; false with LastError -1 (unsupported, unreadable, rejected) or
    // -2 (already open).
    bool Open(const std::string &FileName);
    // Reads Count target bytes from target byte position Pos; answers the bytes
    // delivered (0 when nothing is open, fewer at the end of the song).
    int32_t ReadData(int32_t Pos, void *Dest, int32_t Count);
    // Harmless when nothing is open.
    void Close();

    bool IsOpen() const { return opened_; }

    // Length of the open song in target bytes; valid only while open.
    int32_t Length = 0;
    // 0 after creation, -1 after a failed Open, -2 after Open on an open provider.
    int32_t LastError = 0;

private:
    bool opened_ = false;
    // The implementation adds the decoders, kind flags and conversion records here.
};
