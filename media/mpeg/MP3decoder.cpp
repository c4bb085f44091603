// Frame headers, the free-format size search, and the three operations through which
// the front end drives the core (InitDecoder, DecodeFrame, GetDecoderInfo).
#include "media/mpeg/MP3decoder.h"

#include <algorithm>
#include <cstring>

#include "media/mpeg/MP3decoderInternal.h"
#include "media/mpeg/MP3tables.h"

namespace mpeg {

TCoreState g;

void ReadHeaderFields(const uint8_t *b, TMpegHeader &h)
{
    h.sync = ((b[1] & 0xF0) == 0xF0) ? 1 : 2;
    h.id = (b[1] >> 3) & 1;
    h.layer = (b[1] >> 1) & 3;
    h.protection = b[1] & 1;
    h.bitRateIndex = b[2] >> 4;
    h.sampleRateIndex = (b[2] >> 2) & 3;
    h.padding = (b[2] >> 1) & 1;
    h.privateBit = b[2] & 1;
    h.mode = b[3] >> 6;
    h.modeExtension = (b[3] >> 4) & 3;
    h.copyright = (b[3] >> 3) & 1;
    h.original = (b[3] >> 2) & 1;
    h.emphasis = b[3] & 3;
}

namespace {

int32_t TableBitRate(const TMpegHeader &h)
{
    const int id = h.id & 1;
    switch (h.layer) {
    case 3: return kBitRateLayer1[id][h.bitRateIndex & 15];
    case 2: return kBitRateLayer2[id][h.bitRateIndex & 15];
    case 1: return kBitRateLayer3[id][h.bitRateIndex & 15];
    default: return 0;
    }
}

// A sync is 0xFFF, or 0xFFE followed by the MPEG-2 id bit 0 (MPEG-2.5); 0xFFE with
// id 1 is the reserved version.
bool HasSync(const uint8_t *b)
{
    if (b[0] != 0xFF)
        return false;
    if ((b[1] & 0xF0) == 0xF0)
        return true;
    return (b[1] & 0xF8) == 0xE0;
}

// The free-format search: the offset of the next frame whose first two bytes repeat
// the header's, confirmed by a walk over the whole buffer.
int32_t FreeFormatSize(const uint8_t *bytes, int32_t count, const TMpegHeader &h)
{
    const int slot = (h.layer == 3) ? 4 : 1;
    for (int32_t k = 24; k < count - 3 && k < 1999; ++k) {
        if (bytes[k] != bytes[0] || bytes[k + 1] != bytes[1])
            continue;
        const int32_t size = k - h.padding * slot;
        if (size < 1)
            continue;
        bool ok = true;
        int32_t pos = 0;
        while (pos < count - 3) {
            if (bytes[pos] != bytes[0] || bytes[pos + 1] != bytes[1]) {
                ok = false;
                break;
            }
            pos += size + ((bytes[pos + 2] >> 1) & 1) * slot;
        }
        if (ok)
            return size;
    }
    return 0;
}

} // namespace

int32_t HeaderFrameBytes(const TMpegHeader &h)
{
    if (h.sampleRateIndex == 3 || h.layer == 0)
        return 0;
    const int32_t br = TableBitRate(h);
    const int32_t sr50 = kSampleRate50[h.id & 1][h.sampleRateIndex];
    if (br <= 0 || sr50 <= 0)
        return 0;
    switch (h.layer) {
    case 3: return 240 * br / sr50 * 4;
    case 2: return 2880 * br / sr50;
    default: return (h.id == 0 && h.sync == 1) ? 1440 * br / sr50 : 2880 * br / sr50;
    }
}

} // namespace mpeg

using namespace mpeg;

int32_t ParseFrameHeader(const uint8_t *bytes, int32_t available, TMpegHeader &header)
{
    // A negative count means nothing is available (it used to mean 10,000).
    if (available < 0)
        available = 0;
    if (available > 10000)
        available = 10000;
    if (!bytes || available < 4 || !HasSync(bytes))
        return 0;
    ReadHeaderFields(bytes, header);
    if (header.layer == 0 || header.sampleRateIndex == 3)
        return 0;
    if (header.bitRateIndex == 0)
        return FreeFormatSize(bytes, available, header);
    return HeaderFrameBytes(header);
}

int32_t FindFrameHeader(const uint8_t *buffer, int32_t count, TMpegHeader &header, int32_t &bitRate,
                        int32_t &skipped)
{
    bitRate = 0;
    skipped = 0;
    if (!buffer || count < 2)
        return 0;
    int32_t i = 0;
    while (i < count - 1 && !(buffer[i] == 0xFF && ((buffer[i + 1] & 0xF0) == 0xF0 || (buffer[i + 1] & 0xF0) == 0xE0)))
        ++i;
    if (i >= count - 1)
        return 0;
    skipped = i;
    const int32_t size = ParseFrameHeader(buffer + i, count - i, header);
    if (size <= 0)
        return 0;
    const int64_t sr50 = kSampleRate50[header.id & 1][header.sampleRateIndex];
    if (header.bitRateIndex != 0) {
        bitRate = TableBitRate(header) * 1000;
    } else if (header.layer == 1) {
        const int64_t bits = header.sync == 2 ? 4 : 8;
        bitRate = int32_t(sr50 * size * bits * 125 / (header.id == 1 ? 2880 : 1440));
    } else if (header.layer == 2) {
        bitRate = int32_t(sr50 * size * 1000 / 2880);
    } else {
        bitRate = int32_t(sr50 * size * 1000 / 960);
    }
    return size;
}

namespace {
uint32_t gGeneration = 0;
} // namespace

uint32_t DecoderGeneration()
{
    return gGeneration;
}

int32_t InitDecoder(const TMpegHeader &header, int32_t frameBytes, int32_t reduction, int32_t /*transform*/,
                    int32_t conversion, int32_t frequencyLimit)
{
    ++gGeneration;
    static bool tablesBuilt = false;
    if (!tablesBuilt) {
        InitSynthesisTables();
        InitLayer3Tables();
        InitLayer12Tables();
        if (!gRoutines.windowMono)
            SetDecoderCpuFlags(0);
        tablesBuilt = true;
    }
    g.ready = false;
    if (reduction != 0 || (conversion & 0x100) || conversion < 0 || frequencyLimit < 1000)
        return 0;
    if (header.sampleRateIndex < 0 || header.sampleRateIndex > 2 || header.bitRateIndex < 0 ||
        header.bitRateIndex > 14 || header.mode < 0 || header.mode > 3)
        return 0;
    switch (header.layer) {
    case 3: g.layer = 1; break;
    case 2: g.layer = 2; break;
    case 1: g.layer = 3; break;
    default: return 0;
    }
    if (header.id == 1)
        g.version = 0;
    else
        g.version = header.sync == 2 ? 2 : 1;
    if (g.version == 2 && g.layer != 3)
        return 0;
    static const int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int32_t rate = kRates[g.version][header.sampleRateIndex];
    g.sampleRateIndex = header.sampleRateIndex;
    g.streamChannels = header.mode == 3 ? 1 : 2;
    g.conversion = conversion & 3;
    g.outChannels = (g.streamChannels == 1 || g.conversion != 0) ? 1 : 2;
    // The output keeps the first frame's channels for the whole stream: a mono stream's
    // stereo frames (a joined file, a radio recording that switches) are mixed into it.
    if (g.streamChannels == 1 && g.conversion == 0)
        g.conversion = 1;
    // Every sub-band up to the frequency limit, the top one included.
    g.subbands = std::clamp<int>(int((int64_t(frequencyLimit) * 64 + rate / 2) / rate), 1, 32);
    g.freeFrameBytes = std::max<int32_t>(frameBytes, 0);

    int samples = 384;
    if (g.layer == 2)
        samples = 1152;
    else if (g.layer == 3)
        samples = g.version == 0 ? 1152 : 576;

    if (g.layer == 3)
        InitLayer3();
    else if (!InitLayer12(header))
        return 0;

    ResetSynthesis();
    g.info.channels = g.outChannels;
    g.info.samplesPerFrame = samples * g.outChannels;
    g.info.sampleRate = rate;
    g.info.bitsPerSample = 16;
    g.info.frameBytes = frameBytes;
    g.info.type = 0;
    g.ready = true;
    return 1;
}

TDecodeResult DecodeFrame(const uint8_t *frame, int32_t available, int16_t *pcm)
{
    if (!g.ready || !frame || !pcm || available < 4)
        return {};
    if (frame[0] != 0xFF)
        return {};
    const bool sync12 = (frame[1] & 0xF0) == 0xF0;
    // MPEG-2 Layer III also takes the 11-bit sync and then is MPEG-2.5.
    if (!sync12 && !(g.layer == 3 && g.version != 0 && (frame[1] & 0xF8) == 0xE0))
        return {};
    TMpegHeader h;
    ReadHeaderFields(frame, h);
    const int layer = h.layer == 3 ? 1 : h.layer == 2 ? 2 : h.layer == 1 ? 3 : 0;
    const int version = h.id == 1 ? 0 : (h.sync == 2 ? 2 : 1);
    // A frame of another layer, version or rate is not this stream's. The channel mode
    // may change from frame to frame; the output's channels stay as InitDecoder set them.
    if (layer != g.layer || h.sampleRateIndex != g.sampleRateIndex)
        return {};
    if ((version == 0) != (g.version == 0))
        return {};
    int32_t size = h.bitRateIndex ? HeaderFrameBytes(h) : g.freeFrameBytes;
    if (size <= 0 || h.bitRateIndex == 15)
        return {};
    const int32_t total = size + h.padding * (layer == 1 ? 4 : 1);
    const int32_t copied = std::min<int32_t>({total, available, int32_t(sizeof(g.frame) - kReadPadding)});
    std::memcpy(g.frame, frame, size_t(copied));
    // Layers I and II read a fixed pattern that a damaged header can make longer than
    // the frame: the rest of the copy is zeros, and large enough for any pattern. Only
    // what an earlier, longer frame left behind needs clearing.
    if (g.frameDirty > copied)
        std::memset(g.frame + copied, 0, size_t(g.frameDirty - copied));
    g.frameDirty = copied;
    g.streamChannels = h.mode == 3 ? 1 : 2;

    TDecodeResult r;
    switch (layer) {
    case 1: r = DecodeLayer1(h, copied, pcm); break;
    case 2: r = DecodeLayer2(h, copied, pcm); break;
    default: r = DecodeLayer3(h, copied, pcm); break;
    }
    if (r.outputBytes > 0)
        r.inputBytes = total;
    return r;
}

void GetDecoderInfo(TDecoderInfo &info)
{
    info = g.info;
}
