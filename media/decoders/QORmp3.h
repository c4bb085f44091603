// The MP3 decoder front end: MPEG audio files (".MP3") as 16-bit PCM for the decoder
// front end, through our own decoder core (media/mpeg).
//
// Threading: TDecoderMP3 is not safe for concurrent use, and the decoder core it drives
// holds one decoding state for the whole process. The front end calls every decoder
// only under the decoder lock, which also keeps the users of the shared MP3 scratch
// buffer apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "media/QORdsp_resampling.h"
#include "media/mpeg/MP3decoder.h"

// The start-up step: binds "get_mpeg_first_frame_pos" of "xcore.dll" in the program
// folder (the executable's folder when none is given). Without it the decoders find
// the first frame by their own scan.
void Mp3DecoderStartUp(const std::string &ProgramFolder = std::string());
void Mp3DecoderShutDown();

// The decoder's six processor-mask bits from a CPU feature word and back.
uint8_t CpuFlagsToDecoderMask(uint32_t Features);
uint32_t DecoderMaskToCpuFlags(uint8_t Mask);

// A ring-buffered reader over a file that lets the frame code see contiguous bytes.
class TMPStreamReader {
public:
    explicit TMPStreamReader(int32_t Capacity);
    ~TMPStreamReader();
    TMPStreamReader(const TMPStreamReader &) = delete;
    TMPStreamReader &operator=(const TMPStreamReader &) = delete;

    // Starts reading the file from its current start; Sized: the file has a size and
    // can seek.
    void Attach(std::FILE *Stream, bool Sized);
    void Detach();
    // At least n bytes buffered from the read point (false when the file ends first).
    bool Fill(int32_t n);
    // The same, and the n bytes lie contiguous at Peek().
    bool Ensure(int32_t n);
    const uint8_t *Peek() const { return ring_.data() + readIndex_; }
    // Moves the read point on by n bytes; false for a negative n or past the end.
    bool Skip(int32_t n);
    // Origin 0: from the start, 1: from the read point, 2: from the end.
    bool Seek(int64_t Offset, int Origin);

    int32_t Position() const { return position_; }
    int32_t Size() const { return size_; }
    int32_t Buffered() const { return buffered_; }
    int32_t Contiguous() const { return contiguous_; }
    bool Attached() const { return attached_; }

private:
    void Linearize();
    void Empty();

    std::FILE *stream_ = nullptr;
    int32_t size_ = 0;
    bool sized_ = false;
    bool attached_ = false;
    std::vector<uint8_t> ring_;
    int32_t readIndex_ = 0;
    int32_t buffered_ = 0;
    int32_t capacity_;
    int32_t position_ = 0;
    int32_t contiguous_ = 0;
};

class TDecoderMP3 {
public:
    TDecoderMP3();
    ~TDecoderMP3();
    TDecoderMP3(const TDecoderMP3 &) = delete;
    TDecoderMP3 &operator=(const TDecoderMP3 &) = delete;

    // True only when a test decode of the file succeeded.
    bool Open(const std::string &FileName);
    // PCM bytes of the source format; 0 when it cannot be computed.
    int32_t GetLength() const;
    const TWaveFormatEx &GetFormat() const { return waveFormat_; }
    // Count PCM bytes from source byte Pos into Buffer (which may be the shared scratch
    // buffer itself); answers Count, with silence for what cannot be decoded.
    int32_t GetData(int32_t Pos, void *Buffer, int32_t Count);
    // The same stream with every sample frame twice (a 22050 Hz song at 44100 Hz: out
    // frame j is the song's frame j / 2): Count bytes from byte Pos of it, the bits of
    // GetData's frames doubled. Answers Count.
    int32_t GetDataTwice(int32_t Pos, void *Buffer, int32_t Count);
    void Close();

    // For tests: where the audio starts and how many bytes it has.
    int32_t AudioStart() const { return audioStart_; }
    int32_t AudioBytes() const { return audioBytes_; }

private:
    bool FindFirstFrame();
    int32_t FrameLength();
    bool InitLayer();
    void ReadVbrHeader();
    bool HeadersChain();
    bool NextHeaderFollows(int32_t len);
    bool TestDecode();
    void KeepLeadFrames();
    bool FindNextFrame();
    void WalkFrames();
    int32_t DecodeNextFrame();
    void SkipGarbage();
    bool SkipToFrame();
    using TPlace = std::function<void(const uint8_t *Pcm, int64_t At, int64_t Bytes)>;
    int64_t DecodeRange(int32_t Pos, int64_t Start, int64_t End, const TPlace &Place);
    void SeekFrame(int64_t Pos);
    bool ScanFrame();
    bool CanGoOnTo(int64_t Start, int32_t Pos) const;

    std::FILE *stream_ = nullptr;
    TMPStreamReader reader_;
    int32_t frameLength_ = 0;
    TMpegHeader header_;
    uint8_t rawHeader_[4] = {};
    std::vector<int32_t> seekTable_;
    int32_t skipCount_ = 0;
    int32_t audioStart_ = 0;
    int32_t audioBytes_ = 0;
    std::string fileName_;
    int mpegVersion_ = 0;
    int layer_ = 0;
    int32_t bitRate_ = 0;
    int32_t sampleRate_ = 0;
    std::vector<uint8_t> frameOutput_;
    int32_t pending_ = 0;
    int64_t firstOutput_ = 0;
    int32_t frameOutputBytes_ = 0;
    int32_t vbrLength_ = 0; // the song's PCM length, from the frames it holds
    bool needsInit_ = true;
    bool endOfAudio_ = false;
    bool lastFrameDecoded_ = false;
    bool garbageSeen_ = false;
    uint8_t processorMask_ = 0;
    // Reads that follow one another go on decoding without a seek. Valid while
    // streaming_ and while the core's generation is still coreGeneration_ (no other
    // stream was set up in between): nextOutput_ is the PCM position of the frame at
    // the reader, lastFrameAt_ that of the frame still held in frameOutput_ (-1: none).
    bool streaming_ = false;
    uint32_t coreGeneration_ = 0;
    int64_t nextOutput_ = 0;
    int64_t lastFrameAt_ = -1;
    // The PCM of the song's first frames as the test decode of Open gave them: a read
    // from the start takes it instead of decoding those frames again. leadFrames_ counts
    // them; testEnd_ is where the reader stood after them; testComplete_: the test ran
    // its full length (not cut by the end of the song).
    std::vector<uint8_t> leadPcm_;
    int32_t leadFrames_ = 0;
    int32_t testEnd_ = 0;
    bool testComplete_ = false;
    TWaveFormatEx waveFormat_;
};
