// The WAV header and the conversion it drives: any 44 bytes are parsed, and when the
// decoder would take them, the bytes after them are converted into the sample stream
// with that format into a destination of a fixed size.
#include "media/QORdsp_resampling.h"
#include "media/decoders/QORwav.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < TDecoderWAV::HeaderBytes)
        return 0;
    TWaveFormatEx source;
    if (!ParseWavHeader(data, source))
        return 0;
    TWaveFormatEx target;
    WaveFormatInit(target, 16, 2, 44100);
    const uint8_t *samples = data + TDecoderWAV::HeaderBytes;
    const int32_t bytes = static_cast<int32_t>(size - TDecoderWAV::HeaderBytes);
    // A destination exactly as large as asked for: AddressSanitizer sees any overrun.
    const int32_t capacity = 4 * 1024;
    std::vector<uint8_t> dst(static_cast<size_t>(capacity));
    const int32_t written = ConvertPCM(target, dst.data(), capacity, source, samples, bytes);
    if (written < 0 || written > capacity || written % 4 != 0)
        __builtin_trap();
    if (written > 0 && !IsConvertibleFormat(source) &&
        !(source.nChannels == 2 && source.wBitsPerSample == 16 && source.nSamplesPerSec == 44100))
        __builtin_trap();
    // The same stream from the middle.
    if (IsConvertibleFormat(source) && bytes > 0) {
        const int64_t first = ConvertSourceFrameOf(7, source.nSamplesPerSec, 44100);
        const int64_t skip = first * source.nBlockAlign;
        if (skip < bytes)
            ConvertPCMAt(target, dst.data(), capacity, source, samples + skip, static_cast<int32_t>(bytes - skip),
                         first, 7);
    }
    return 0;
}
