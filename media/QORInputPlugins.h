// The decoder front end: the one door through which decks and the preview player get
// a song as the system's sample stream (interleaved 16-bit signed stereo, 44100 Hz,
// 4 bytes a frame), addressed by byte position in that stream.
//
// Threading: Open (after its extension test), ReadData and Close of every provider in
// the process run one at a time under the process-wide decoder lock. No exception
// leaves Open, ReadData or Close: a decoder's failure is answered as a failed Open or
// a short read, with the lock released.
#pragma once

#include "media/QORdsp_resampling.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The process-wide decoder lock (recursive: a decoder may call back into code that
// takes it again).
std::recursive_mutex &DecoderLock();

// The one scratch buffer (8 s of the sample stream) through which the front end's
// conversion reads its source: a decoder may be asked to fill it (the MP3 decoder
// writes straight into whatever buffer it is given). Only the decoder lock keeps its
// users apart.
constexpr int32_t Mp3ScratchBytes = 1411200;
uint8_t *Mp3ScratchBuffer();

// The unit's start-up step: loads the decoder plug-ins ("QTplg.dll", "OGGplg.dll")
// from ProgramFolder, or from the folder of the running program when it is empty.
// Call once before the first Open; a missing plug-in only makes its files unplayable.
void InputPluginsStartUp(const std::string &ProgramFolder = std::string());
// The shut-down step: unloads the plug-ins. Every provider must be closed by then.
void InputPluginsShutDown();

class TDecoderWAV;
class TDecoderMP3;
class TDecoderCDA;
class TDecoderOGG;
class TDecoderQT;
class TDirectShowFileReader;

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
    // delivered (0 when nothing is open, fewer at the end of the song). Never writes
    // more than Count bytes into Dest.
    int32_t ReadData(int32_t Pos, void *Dest, int32_t Count);
    // Harmless when nothing is open.
    void Close();

    bool IsOpen() const { return opened_.load(std::memory_order_relaxed); }

    // Source bytes as target bytes at SourceBytesPerSec: n x 176400 / S rounded half
    // to even, then to a multiple of 4 (remainder 1 down, 2 and 3 up); saturates at
    // the largest multiple of 4 that fits 32 bits.
    static int32_t ToTargetBytes(int64_t n, uint32_t SourceBytesPerSec);

    // Length of the open song in target bytes; valid only while open.
    int32_t Length = 0;
    // 0 after creation, -1 after a failed Open, -2 after Open on an open provider.
    int32_t LastError = 0;

private:
    // Which decoder serves the open song.
    enum class TKind : uint8_t { None, MP3, CDA, WAV, OGG, DirectShow, QT };

    template <typename Fn> auto WithDecoder(Fn &&fn);
    bool OpenLocked(const std::string &FileName, const std::string &Ext);
    int32_t ReadLocked(int32_t Pos, uint8_t *Dest, int32_t Count);
    int64_t ReadConverted(int64_t FirstFrame, uint8_t *Dest, int64_t Frames);
    int64_t FetchSource(int64_t FirstFrame, int64_t Frames, uint8_t *Buffer);
    int64_t ReadDirectShow(uint8_t *Buffer, int64_t Bytes);
    void CloseLocked();

    // Read without the lock by ReadData's first test, so that a closed provider
    // answers at once.
    std::atomic<bool> opened_{false};
    TKind kind_ = TKind::None;
    TWaveFormatEx sourceFormat_;
    TWaveFormatEx targetFormat_;
    bool needsConversion_ = false;
    // Source frames the serving decoder announced.
    int64_t sourceFrames_ = 0;

    std::unique_ptr<TDecoderWAV> wav_;
    std::unique_ptr<TDecoderOGG> ogg_;
    std::unique_ptr<TDecoderQT> qt_;
    std::unique_ptr<TDirectShowFileReader> directShow_;
    std::unique_ptr<TDecoderMP3> mp3_;
    std::unique_ptr<TDecoderCDA> cda_;
    // The source frame the DirectShow reader delivers next (-1: unknown, seek first),
    // and the last frame it delivered, kept because the rate conversion may need a
    // frame again at the start of the next read.
    int64_t dsNextFrame_ = 0;
    uint8_t dsCarry_[4] = {};
};
