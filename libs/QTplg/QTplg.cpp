// "QTplg.dll": M4A/MP4 files holding AAC or ALAC, decoded by FFmpeg and served through
// the five decoder plug-in entry points as 16-bit interleaved PCM. Every other file is
// refused, so that the program's own decoders serve WAV, MP3 and the rest.
#include "media/decoders/DecoderPluginContract.h"
#include "platform/MediaStream.h"

#include <climits>
#include <new>
#include <string>

namespace {

struct TQtDecoder {
    TMediaStream stream;
    bool open = false;
};

bool IsMp4Family(const std::string &container)
{
    // FFmpeg names the one demuxer of the whole ISO media family by all its members.
    return container.find("mp4") != std::string::npos || container.find("m4a") != std::string::npos;
}

bool IsServedCodec(const std::string &codec)
{
    return codec == "aac" || codec == "aac_fixed" || codec == "alac";
}

} // namespace

extern "C" {

ZORVEX_PLUGIN_DECLARE_ENTRIES

void *PluginCreateObj()
{
    return new (std::nothrow) TQtDecoder;
}

void PluginDestroyObj(void *handle)
{
    delete static_cast<TQtDecoder *>(handle);
}

int32_t PluginOpen(void *handle, const char *fileName, int32_t *info)
{
    auto *d = static_cast<TQtDecoder *>(handle);
    if (!d || !fileName || !info || d->open)
        return 0;
    try {
        TMediaStream &s = d->stream;
        if (s.Open(fileName) != 0)
            return 0;
        if (!IsMp4Family(s.ContainerName()) || !IsServedCodec(s.CodecName()) || s.DurationFrames() <= 0) {
            s.Close();
            return 0;
        }
        d->open = true;
        info[PluginInfoRate] = s.SampleRate();
        info[PluginInfoChannels] = s.Channels();
        info[PluginInfoFormatBits] = 16;
        info[PluginInfoSampleBits] = 16;
        info[PluginInfoUnused] = 0;
        info[PluginInfoFrames] = s.DurationFrames() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.DurationFrames());
        return 1;
    } catch (...) {
        d->stream.Close();
        return 0;
    }
}

int32_t PluginGetSamples(void *handle, void *buffer, int32_t frames, int32_t firstFrame)
{
    auto *d = static_cast<TQtDecoder *>(handle);
    if (!d || !d->open || !buffer || frames <= 0 || firstFrame < 0)
        return 0;
    try {
        TMediaStream &s = d->stream;
        if (s.Position() != firstFrame && s.SeekFrame(firstFrame) != 0)
            return 0;
        if (s.Position() != firstFrame)
            return 0;
        const int64_t got = s.Read(buffer, static_cast<int64_t>(frames) * s.FrameBytes());
        return got > 0 ? static_cast<int32_t>(got / s.FrameBytes()) : 0;
    } catch (...) {
        return 0;
    }
}

void PluginClose(void *handle)
{
    auto *d = static_cast<TQtDecoder *>(handle);
    if (d) {
        d->stream.Close();
        d->open = false;
    }
}

} // extern "C"
