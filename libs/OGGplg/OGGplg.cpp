// "OGGplg.dll": Ogg Vorbis files decoded by libvorbisfile, served through the five
// decoder plug-in entry points as 16-bit little-endian interleaved PCM. Seeks are
// sample-exact (ov_pcm_seek).
#include "media/decoders/DecoderPluginContract.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <new>

namespace {

struct TOggDecoder {
    OggVorbis_File file;
    bool open = false;
    int channels = 0;
    long rate = 0;
    // The frame the next ov_read delivers; a request elsewhere seeks first.
    int64_t next = 0;
};

void CloseDecoder(TOggDecoder *d)
{
    if (d->open) {
        ov_clear(&d->file);
        d->open = false;
    }
}

} // namespace

extern "C" {

ZORVEX_PLUGIN_DECLARE_ENTRIES

void *PluginCreateObj()
{
    return new (std::nothrow) TOggDecoder;
}

void PluginDestroyObj(void *handle)
{
    auto *d = static_cast<TOggDecoder *>(handle);
    if (!d)
        return;
    CloseDecoder(d);
    delete d;
}

int32_t PluginOpen(void *handle, const char *fileName, int32_t *info)
{
    auto *d = static_cast<TOggDecoder *>(handle);
    if (!d || !fileName || !info || d->open)
        return 0;
    if (ov_fopen(fileName, &d->file) != 0)
        return 0;
    d->open = true;
    const vorbis_info *vi = ov_info(&d->file, -1);
    const ogg_int64_t total = ov_pcm_total(&d->file, -1);
    if (!vi || vi->channels < 1 || vi->rate < 1 || vi->rate > INT32_MAX || total < 0) {
        CloseDecoder(d);
        return 0;
    }
    d->channels = vi->channels;
    d->rate = vi->rate;
    d->next = 0;
    info[PluginInfoRate] = static_cast<int32_t>(vi->rate);
    info[PluginInfoChannels] = vi->channels;
    info[PluginInfoFormatBits] = 16;
    info[PluginInfoSampleBits] = 16;
    info[PluginInfoUnused] = 0;
    info[PluginInfoFrames] = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return 1;
}

int32_t PluginGetSamples(void *handle, void *buffer, int32_t frames, int32_t firstFrame)
{
    auto *d = static_cast<TOggDecoder *>(handle);
    if (!d || !d->open || !buffer || frames <= 0 || firstFrame < 0)
        return 0;
    if (firstFrame != d->next) {
        if (ov_pcm_seek(&d->file, firstFrame) != 0)
            return 0;
        d->next = firstFrame;
    }
    const long frameBytes = 2L * d->channels;
    const long wanted = static_cast<long>(frames) * frameBytes;
    char *out = static_cast<char *>(buffer);
    long done = 0;
    while (done < wanted) {
        int section = 0;
        const long n = ov_read(&d->file, out + done, static_cast<int>(wanted - done), 0, 2, 1, &section);
        if (n == OV_HOLE)
            continue;
        if (n <= 0)
            break;
        // A chained stream whose next link has another layout ends the song here.
        const vorbis_info *vi = ov_info(&d->file, section);
        if (!vi || vi->channels != d->channels || vi->rate != d->rate)
            break;
        done += n;
    }
    const int32_t got = static_cast<int32_t>(done / frameBytes);
    d->next += got;
    if (done % frameBytes != 0)
        d->next = -1; // a torn frame: the next request seeks
    return got;
}

void PluginClose(void *handle)
{
    auto *d = static_cast<TOggDecoder *>(handle);
    if (d)
        CloseDecoder(d);
}

} // extern "C"
