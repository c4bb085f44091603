// The platform's multimedia streaming, as the file readers need it: the first audio
// stream of a media file decoded to interleaved 16-bit signed PCM at the file's own
// rate and channel count, read in sequence and positioned by frame or by media time
// (100-ns units) to the exact frame. Backed by FFmpeg.
//
// Threading: one object is used by one thread at a time. No call waits on another
// thread; every blocking step of reading the file gives up after the stream's timeout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

class TMediaStream {
public:
    TMediaStream() = default;
    ~TMediaStream();
    TMediaStream(const TMediaStream &) = delete;
    TMediaStream &operator=(const TMediaStream &) = delete;

    // 0 when the file opened and has a decodable audio stream, else a negative error
    // code (ErrorText explains it). Opening again closes the previous file first.
    int Open(const std::string &FileName);
    void Close();
    bool IsOpen() const { return format_ != nullptr; }

    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    int FrameBytes() const { return channels_ * 2; }
    // The demuxer's short names ("mov,mp4,m4a,3gp,3g2,mj2", "aiff", "au", "asf") and
    // the decoder's name ("aac", "alac", "wmav2", "pcm_s16be").
    const std::string &ContainerName() const { return container_; }
    const std::string &CodecName() const { return codec_; }
    // The length that decodes, in frames and in 100-ns units (measured at Open: what a
    // file declares can differ); 0 when nothing decodes.
    int64_t DurationFrames() const { return durationFrames_; }
    int64_t Duration100ns() const;

    // Decodes up to Bytes bytes (whole frames) into Buffer, going on where the last
    // read or seek left off; answers the bytes written, 0 at the end of the stream, or
    // a negative error code.
    int64_t Read(void *Buffer, int64_t Bytes);
    // The next read starts at this frame (clamped at 0). 0 or a negative error code.
    int SeekFrame(int64_t Frame);
    // The next read starts at the first frame at or after Time (100-ns units).
    int SeekTime(int64_t Time100ns);
    // The frame the next read starts at.
    int64_t Position() const { return position_; }

    // How long one blocking step of reading may take before it is given up.
    void SetTimeoutMs(int Ms) { timeoutMs_ = Ms; }

    static std::string ErrorText(int Code);

private:
    int OpenFile(const std::string &FileName, bool MeasureTheLength);
    void MeasureLength();
    int DecodeMore();
    int TakeFrame();
    int Rewind();
    int DecodeThrough(int64_t Frame);
    void Arm();
    static int Interrupted(void *Self);

    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ctx_ = nullptr;
    SwrContext *swr_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    std::string fileName_;
    std::string container_;
    std::string codec_;
    int64_t durationFrames_ = 0;

    // Decoded frames not yet handed out, and the frame index of the first of them.
    std::vector<uint8_t> pending_;
    int64_t pendingBytes_ = 0;
    int64_t pendingOffset_ = 0;
    int64_t position_ = 0;
    // The frame index the next decoded frame starts at, or -1 while a seek has yet
    // to learn it from the frame's time stamp.
    int64_t decodedFrame_ = 0;
    // Frames before this one are decoded and dropped (after a seek).
    int64_t skipTo_ = 0;
    // The demuxer has reached the end and the decoder was told to give out the rest.
    bool drained_ = false;
    // Frame 0's time stamp (the stream's time base) and sample count, learnt from the
    // first frame decoded after opening; time stamps are coarser than one sample.
    bool calibrating_ = false;
    int64_t firstTs_ = INT64_MIN;
    int frameSamples_ = 0;
    bool coarseClock_ = false;
    int timeoutMs_ = 10000;
    int64_t deadlineNs_ = 0;
};
