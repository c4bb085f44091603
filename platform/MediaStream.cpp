#include "platform/MediaStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <mutex>
#include <type_traits>
#include <vector>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// FFmpeg's libraries are opened with the first stream, not at the program's start:
// they pull in over a hundred libraries of codecs and protocols, and loading them
// before main was most of the program's start-up. Their major versions are the ones
// we were built against; the libraries stay loaded to the end of the process.
#define ZORVEX_STR2(x) #x
#define ZORVEX_STR(x) ZORVEX_STR2(x)
const char *const FFmpegLibraries[] = {
    "libavutil.so." ZORVEX_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." ZORVEX_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." ZORVEX_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." ZORVEX_STR(LIBAVFORMAT_VERSION_MAJOR),
};

#define ZORVEX_FFMPEG_ENTRIES(X) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_log_set_level) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_rescale) \
    X(av_rescale_q) \
    X(av_rescale_rnd) \
    X(av_seek_frame) \
    X(av_strerror) \
    X(avcodec_alloc_context3) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_context) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_open_input) \
    X(avio_feof) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_free) \
    X(swr_get_out_samples) \
    X(swr_init)

struct TFFmpeg {
#define ZORVEX_DECLARE(name) decltype(&::name) name = nullptr;
    ZORVEX_FFMPEG_ENTRIES(ZORVEX_DECLARE)
#undef ZORVEX_DECLARE
    bool Ok = false;
    std::string Error; // why it could not be loaded
};

TFFmpeg gFF;
std::once_flag gFFOnce;

void LoadFFmpeg()
{
    std::vector<void *> handles;
    for (const char *name : FFmpegLibraries) {
        void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char *why = dlerror();
            gFF.Error = std::string("FFmpeg's library \"") + name + "\" cannot be loaded (" + (why ? why : "?") +
                        "); install FFmpeg's libraries (Debian: libavformat" + ZORVEX_STR(LIBAVFORMAT_VERSION_MAJOR) +
                        ") to play these files";
            return;
        }
        handles.push_back(h);
    }
    const auto bind = [&](const char *name, auto &entry) {
        for (void *h : handles)
            if (void *p = dlsym(h, name)) {
                entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(p);
                return true;
            }
        gFF.Error = std::string("FFmpeg's libraries lack \"") + name + "\"; install the version Zorvex was built with";
        return false;
    };
#define ZORVEX_BIND(name) \
    if (!bind(#name, gFF.name))  \
        return;
    ZORVEX_FFMPEG_ENTRIES(ZORVEX_BIND)
#undef ZORVEX_BIND
    gFF.Ok = true;
}

// True once FFmpeg is loaded (the first call loads it; any thread).
bool FFmpegLoaded()
{
    std::call_once(gFFOnce, LoadFFmpeg);
    return gFF.Ok;
}

// The error code a stream answers when FFmpeg cannot be loaded.
constexpr int FFmpegMissing = AVERROR(ENOSYS);


// A seek lands this many frames early and decodes its way to the target, so that
// codecs whose output overlaps the previous packet (AAC, WMA) are settled by then.
constexpr int64_t SeekPrerollFrames = 8192;
// Forward jumps shorter than this are decoded through rather than sought.
constexpr int64_t DecodeThroughFrames = 65536;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TMediaStream::~TMediaStream()
{
    Close();
}

void TMediaStream::Arm()
{
    deadlineNs_ = NowNs() + static_cast<int64_t>(timeoutMs_) * 1000000;
}

int TMediaStream::Interrupted(void *Self)
{
    return NowNs() > static_cast<TMediaStream *>(Self)->deadlineNs_ ? 1 : 0;
}

void TMediaStream::Close()
{
    if (frame_)
        gFF.av_frame_free(&frame_);
    if (packet_)
        gFF.av_packet_free(&packet_);
    if (swr_)
        gFF.swr_free(&swr_);
    if (codec_ctx_)
        gFF.avcodec_free_context(&codec_ctx_);
    if (format_)
        gFF.avformat_close_input(&format_);
    stream_ = -1;
    rate_ = channels_ = 0;
    container_.clear();
    codec_.clear();
    durationFrames_ = 0;
    pendingBytes_ = pendingOffset_ = 0;
    position_ = decodedFrame_ = skipTo_ = 0;
    drained_ = false;
    calibrating_ = false;
    firstTs_ = AV_NOPTS_VALUE;
    frameSamples_ = 0;
    coarseClock_ = false;
}

int TMediaStream::Open(const std::string &FileName)
{
    return OpenFile(FileName, true);
}

int TMediaStream::OpenFile(const std::string &FileName, bool MeasureTheLength)
{
    Close();
    fileName_ = FileName;
    // Only plain files: opening a pipe or a device node could block for ever, and
    // the reader runs under the decoder lock.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
        return AVERROR(ENOENT);
    if (!FFmpegLoaded())
        return FFmpegMissing;
    // Damaged files are answered by result; FFmpeg's own chatter would only reach
    // the terminal from a loader thread.
    gFF.av_log_set_level(AV_LOG_QUIET);
    Arm();
    format_ = gFF.avformat_alloc_context();
    if (!format_)
        return AVERROR(ENOMEM);
    format_->interrupt_callback.callback = &TMediaStream::Interrupted;
    format_->interrupt_callback.opaque = this;
    int r = gFF.avformat_open_input(&format_, FileName.c_str(), nullptr, nullptr);
    if (r < 0) {
        format_ = nullptr; // freed by the failed open
        return r;
    }
    if ((r = gFF.avformat_find_stream_info(format_, nullptr)) < 0) {
        Close();
        return r;
    }
    const AVCodec *decoder = nullptr;
    stream_ = gFF.av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder) {
        r = stream_ < 0 ? stream_ : AVERROR_DECODER_NOT_FOUND;
        Close();
        return r;
    }
    AVStream *st = format_->streams[stream_];
    codec_ctx_ = gFF.avcodec_alloc_context3(decoder);
    if (!codec_ctx_ || (r = gFF.avcodec_parameters_to_context(codec_ctx_, st->codecpar)) < 0) {
        Close();
        return codec_ctx_ ? r : AVERROR(ENOMEM);
    }
    codec_ctx_->pkt_timebase = st->time_base;
    if ((r = gFF.avcodec_open2(codec_ctx_, decoder, nullptr)) < 0) {
        Close();
        return r;
    }
    rate_ = codec_ctx_->sample_rate;
    channels_ = codec_ctx_->ch_layout.nb_channels;
    packet_ = gFF.av_packet_alloc();
    frame_ = gFF.av_frame_alloc();
    if (rate_ <= 0 || channels_ <= 0 || !packet_ || !frame_) {
        Close();
        return packet_ && frame_ ? AVERROR_INVALIDDATA : AVERROR(ENOMEM);
    }
    container_ = format_->iformat->name ? format_->iformat->name : "";
    codec_ = decoder->name ? decoder->name : "";
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        durationFrames_ = gFF.av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        durationFrames_ = gFF.av_rescale(format_->duration, rate_, AV_TIME_BASE);
    const AVRational tb = st->time_base;
    coarseClock_ = tb.den > 0 && int64_t(tb.num) * rate_ > tb.den;
    // The first frame decoded from the start is frame 0: its time stamp fixes how the
    // stream's time stamps map to frames (a codec's own delay shifts them: WMA's first
    // output carries the time stamp of its third packet). It stays pending for the
    // first read.
    calibrating_ = true;
    r = DecodeMore();
    calibrating_ = false;
    if (r < 0) {
        Close();
        return r;
    }
    if (r == 0)
        durationFrames_ = 0; // nothing decodes: no song
    else if (MeasureTheLength)
        MeasureLength();
    return 0;
}

// The length the file declares is not always what decodes (WMA declares its last
// packet's whole span, a damaged file more than it holds): the end of the last frame
// that decodes is found by decoding the last seconds. Leaves the stream at frame 0.
void TMediaStream::MeasureLength()
{
    const int64_t declared = durationFrames_;
    int64_t end = -1;
    if (SeekFrame(std::max<int64_t>(declared - 2 * static_cast<int64_t>(rate_), 0)) == 0) {
        int r;
        while ((r = DecodeMore()) > 0)
            pendingOffset_ = pendingBytes_;
        if (r == 0)
            end = decodedFrame_;
    }
    if (Rewind() == 0 && end > 0)
        durationFrames_ = end;
    else if (end <= 0)
        durationFrames_ = declared;
}

int64_t TMediaStream::Duration100ns() const
{
    if (rate_ <= 0)
        return 0;
    return gFF.av_rescale_rnd(durationFrames_, 10000000, rate_, AV_ROUND_UP);
}

std::string TMediaStream::ErrorText(int Code)
{
    if (!FFmpegLoaded())
        return gFF.Error;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (gFF.av_strerror(Code, text, sizeof text) < 0)
        return std::string();
    return text;
}

// Converts the decoded frame in frame_ into pending_, dropping what lies before
// skipTo_. Answers 1 when frames are pending, 0 when all were dropped, or an error.
int TMediaStream::TakeFrame()
{
    const int n = frame_->nb_samples;
    int64_t ts = frame_->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame_->pts;
    if (calibrating_) {
        firstTs_ = ts;
        frameSamples_ = n;
    }
    if (decodedFrame_ < 0) {
        // The first frame after a seek: its time stamp says where the decoder landed,
        // counted from the time stamp of frame 0.
        const AVStream *st = format_->streams[stream_];
        if (ts != AV_NOPTS_VALUE) {
            if (firstTs_ != AV_NOPTS_VALUE)
                ts -= firstTs_;
            else if (st->start_time != AV_NOPTS_VALUE)
                ts -= st->start_time;
            decodedFrame_ = gFF.av_rescale_q(ts, st->time_base, AVRational{1, rate_});
            // Time stamps coarser than a sample (WMA's milliseconds) are rounded: the
            // frame is the nearest whole number of codec frames from frame 0.
            if (coarseClock_ && frameSamples_ > 0) {
                const int64_t half = decodedFrame_ + frameSamples_ / 2;
                const int64_t whole = half / frameSamples_ - (half % frameSamples_ < 0 ? 1 : 0);
                decodedFrame_ = whole * frameSamples_;
            }
        } else {
            decodedFrame_ = skipTo_;
        }
    }
    if (!swr_) {
        AVChannelLayout out;
        gFF.av_channel_layout_default(&out, channels_);
        int r = gFF.swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &frame_->ch_layout,
                                    static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
        gFF.av_channel_layout_uninit(&out);
        if (r < 0 || (r = gFF.swr_init(swr_)) < 0)
            return r < 0 ? r : AVERROR(EINVAL);
    }
    if (frame_->ch_layout.nb_channels != channels_)
        return AVERROR_INVALIDDATA;
    const int room = gFF.swr_get_out_samples(swr_, n);
    if (room < 0)
        return room;
    const size_t need = static_cast<size_t>(room) * static_cast<size_t>(FrameBytes());
    if (pending_.size() < need)
        pending_.resize(need);
    uint8_t *out = pending_.data();
    const int got = gFF.swr_convert(swr_, &out, room, const_cast<const uint8_t **>(frame_->extended_data), n);
    if (got < 0)
        return got;
    const int64_t start = decodedFrame_;
    decodedFrame_ += got;
    const int64_t drop = std::clamp<int64_t>(skipTo_ - start, 0, got);
    pendingBytes_ = static_cast<int64_t>(got) * FrameBytes();
    pendingOffset_ = drop * FrameBytes();
    if (pendingOffset_ >= pendingBytes_)
        return 0;
    // A seek that landed past its target starts where the decoder could start.
    if (start + drop > position_)
        position_ = start + drop;
    skipTo_ = 0;
    return 1;
}

// Fills pending_ with the next decoded frames. 1: frames pending; 0: end of stream;
// negative: an error.
int TMediaStream::DecodeMore()
{
    for (;;) {
        int r = gFF.avcodec_receive_frame(codec_ctx_, frame_);
        if (r == 0) {
            r = TakeFrame();
            gFF.av_frame_unref(frame_);
            if (r != 0)
                return r;
            continue;
        }
        if (r == AVERROR_EOF)
            return 0;
        if (r != AVERROR(EAGAIN))
            return r;
        if (drained_)
            return 0;
        r = gFF.av_read_frame(format_, packet_);
        if (r == AVERROR_EOF || (r < 0 && format_->pb && gFF.avio_feof(format_->pb))) {
            drained_ = true;
            gFF.avcodec_send_packet(codec_ctx_, nullptr);
            continue;
        }
        if (r < 0)
            return r;
        if (packet_->stream_index == stream_) {
            r = gFF.avcodec_send_packet(codec_ctx_, packet_);
            // A damaged packet costs its own sound only.
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
                gFF.av_packet_unref(packet_);
                return r;
            }
        }
        gFF.av_packet_unref(packet_);
    }
}

int64_t TMediaStream::Read(void *Buffer, int64_t Bytes)
{
    if (!format_ || !Buffer || Bytes <= 0)
        return 0;
    Arm();
    const int fb = FrameBytes();
    Bytes = Bytes / fb * fb;
    uint8_t *dst = static_cast<uint8_t *>(Buffer);
    int64_t done = 0;
    while (done < Bytes) {
        if (pendingOffset_ >= pendingBytes_) {
            const int r = DecodeMore();
            if (r == 0)
                break;
            if (r < 0)
                return done > 0 ? done : r;
        }
        const int64_t n = std::min(Bytes - done, pendingBytes_ - pendingOffset_);
        std::memcpy(dst + done, pending_.data() + pendingOffset_, static_cast<size_t>(n));
        pendingOffset_ += n;
        done += n;
        position_ += n / fb;
    }
    return done;
}

// Back to the first frame, as freshly opened.
int TMediaStream::Rewind()
{
    const std::string name = fileName_;
    const int timeout = timeoutMs_;
    const int64_t length = durationFrames_;
    const int r = OpenFile(name, false);
    timeoutMs_ = timeout;
    if (r == 0)
        durationFrames_ = length; // as measured when the file was opened
    return r;
}

// Moves forward to Frame by passing over pending frames and dropping decoded ones.
int TMediaStream::DecodeThrough(int64_t Frame)
{
    const int64_t pendingFrames = (pendingBytes_ - pendingOffset_) / FrameBytes();
    const int64_t step = std::min(pendingFrames, Frame - position_);
    pendingOffset_ += step * FrameBytes();
    position_ += step;
    if (position_ < Frame) {
        skipTo_ = Frame;
        position_ = Frame;
    }
    return 0;
}

int TMediaStream::SeekFrame(int64_t Frame)
{
    if (!format_)
        return AVERROR(EINVAL);
    Arm();
    Frame = std::max<int64_t>(Frame, 0);
    if (Frame == position_)
        return 0;
    if (Frame > position_ && Frame - position_ <= DecodeThroughFrames)
        return DecodeThrough(Frame);
    const int64_t landing = Frame - SeekPrerollFrames;
    int r = -1;
    if (landing > 0) {
        AVStream *st = format_->streams[stream_];
        int64_t ts = gFF.av_rescale_q(landing, AVRational{1, rate_}, st->time_base);
        if (st->start_time != AV_NOPTS_VALUE)
            ts += st->start_time;
        r = gFF.av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
        if (r >= 0) {
            gFF.avcodec_flush_buffers(codec_ctx_);
            drained_ = false;
            decodedFrame_ = -1;
        }
    }
    if (r < 0) {
        // Near the start, or a file that cannot seek: decode from the beginning, the
        // way the first read did (frame 0 is pending again).
        if ((r = Rewind()) < 0)
            return r;
        return DecodeThrough(Frame);
    }
    pendingBytes_ = pendingOffset_ = 0;
    skipTo_ = Frame;
    position_ = Frame;
    return 0;
}

int TMediaStream::SeekTime(int64_t Time100ns)
{
    if (rate_ <= 0)
        return AVERROR(EINVAL);
    return SeekFrame(gFF.av_rescale_rnd(std::max<int64_t>(Time100ns, 0), rate_, 10000000, AV_ROUND_UP));
}
