// The decoder core on arbitrary bytes: header parsing at every offset, the header
// search, and decoding every frame found from the first header on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/mpeg/MP3decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const int32_t n = int32_t(size);
    TMpegHeader h;
    for (int32_t i = 0; i + 4 <= n && i < 64; ++i)
        ParseFrameHeader(data + i, n - i, h);
    int32_t rate = 0, skipped = 0;
    const int32_t first = FindFrameHeader(data, n, h, rate, skipped);
    if (first <= 0 || !InitDecoder(h, first, 0, 0, int32_t(data[0] & 3), 24000))
        return 0;
    TDecoderInfo info;
    GetDecoderInfo(info);
    std::vector<int16_t> pcm(size_t(info.samplesPerFrame) > 0 ? size_t(info.samplesPerFrame) : 1);
    int32_t pos = skipped;
    for (int frames = 0; pos + 4 <= n && frames < 200; ++frames) {
        const TDecodeResult r = DecodeFrame(data + pos, n - pos, pcm.data());
        if (r.outputBytes > int32_t(pcm.size() * 2))
            __builtin_trap();
        pos += r.inputBytes > 0 ? r.inputBytes : 1;
    }
    return 0;
}
