/*
 * Converts PCM blocks into the 16-bit sample stream and converts single ASIO channels between
 * sample types and rates. ConvertPCMAt widens 8 or 16 bits to 16 and can copy mono into stereo. It
 * picks one of six ConvertFrames instantiations from the layout, and each changes the rate by
 * dropping or repeating whole frames. TFrameMap steps the mapping from destination frame to source
 * frame, while ConvertSourceFrameOf and ConvertDestFrames give its closed forms, so pieces
 * converted with matching first frames join exactly. The ASIO half lifts each sample onto a 32-bit
 * integer scale with ReadAsio, interpolates linearly when the rates differ, and stores the result
 * with WriteAsio.
 */
#include "media/QORdsp_resampling.h"

#include "common/Rounding.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

void WaveFormatInit(TWaveFormatEx &Format, uint16_t Bits, uint16_t Channels, uint32_t Rate)
{
    Format.wFormatTag = 1;
    Format.nChannels = Channels;
    Format.nSamplesPerSec = Rate;
    Format.wBitsPerSample = Bits;
    // Bytes per frame: 16 bits x 2 channels / 8 = 4, so 44100 Hz gives nAvgBytesPerSec 176400.
    Format.nBlockAlign = static_cast<uint16_t>((static_cast<uint32_t>(Bits) * Channels) / 8);
    Format.nAvgBytesPerSec = static_cast<uint32_t>(Format.nBlockAlign) * Rate;
    Format.cbSize = 0;
}

bool IsConvertibleFormat(const TWaveFormatEx &Format)
{
    return (Format.nChannels == 1 || Format.nChannels == 2) &&
           (Format.wBitsPerSample == 8 || Format.wBitsPerSample == 16) &&
           Format.nSamplesPerSec >= 1 && Format.nSamplesPerSec <= 48000;
}

namespace {

// Floor and ceiling of a / b for b > 0 and any sign of a.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // Division truncates toward zero, so a negative quotient with a remainder is one too high: -7
    // / 2 gives -3, corrected to -4.
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0)
        --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b)
{
    // ceil(a/b) = -floor(-a/b): 7 / 2 gives -floor(-3.5) = 4.
    return -FloorDiv(-a, b);
}

// The source frame of a destination frame, stepped one destination frame at a time
// without a division per frame. Slower or equal source: frame = ceil((j*S - D/2) / D),
// at least 0. Faster source: frame = floor((j*S + S/2) / D).
class TFrameMap {
public:
    TFrameMap(int64_t DstFrame, uint32_t SrcRate, uint32_t DstRate)
        : src_(SrcRate), dst_(DstRate), up_(SrcRate <= DstRate)
    {
        // With S 22050, D 44100 and j 0, num is -22050, which gives frame 0 and rem 22050. Each
        // Next subtracts S, so the frames run 0,0,1,1,2,2.
        if (up_) {
            const int64_t num = DstFrame * src_ - dst_ / 2;
            frame_ = CeilDiv(num, dst_);
            rem_ = frame_ * dst_ - num; // in [0, D)
        } else {
            // With S 48000, D 44100 and j 0, num is 24000, which gives frame 0 and rem 24000. Next
            // adds 48000, giving frame 1 and rem 27900.
            const int64_t num = DstFrame * src_ + src_ / 2;
            frame_ = FloorDiv(num, dst_);
            rem_ = num - frame_ * dst_; // in [0, D)
        }
    }
    // frame_ is negative only for destination frames before 0, and those read source frame 0.
    int64_t Frame() const { return frame_ < 0 ? 0 : frame_; }
    // One destination frame on moves the numerator by S. rem_ holds the distance to the next
    // boundary, so the carry into frame_ needs no division. With S <= D the up loop runs at most
    // once; the down loop may run several times.
    void Next()
    {
        if (up_) {
            rem_ -= src_;
            while (rem_ < 0) {
                ++frame_;
                rem_ += dst_;
            }
        } else {
            rem_ += src_;
            while (rem_ >= dst_) {
                ++frame_;
                rem_ -= dst_;
            }
        }
    }

private:
    int64_t src_, dst_;
    bool up_;
    int64_t frame_ = 0;
    int64_t rem_ = 0;
};

inline int16_t ReadSample(const uint8_t *p, int bytes)
{
    // 8-bit PCM is unsigned around 128, so the byte becomes the high byte with its top bit
    // flipped: 0x80 gives 0, 0xFF gives 32512 and 0x00 gives -32768.
    if (bytes == 1)
        return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) ^ 0x8000));
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void WriteSample(uint8_t *p, int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// The conversion loop with the layout fixed at compile time: per frame, no tests of
// sample sizes or channel counts.
template <int SrcBps, int SrcCh, int DstCh>
int32_t ConvertFrames(uint8_t *dst, int32_t DstCapacity, const uint8_t *src, int64_t srcFrames, int64_t SrcFirstFrame,
                      int64_t DstFirstFrame, uint32_t SrcRate, uint32_t DstRate)
{
    // Bytes per frame on each side; 8-bit mono into 16-bit stereo reads 1 byte and writes 4.
    constexpr int srcAlign = SrcBps * SrcCh, dstAlign = 2 * DstCh;
    int32_t written = 0;
    TFrameMap map(DstFirstFrame, SrcRate, DstRate);
    // The destination frame of a source frame, built once however often it is written.
    auto make = [](const uint8_t *f, uint8_t *out) {
        const int16_t left = ReadSample(f, SrcBps);
        WriteSample(out, left);
        if (DstCh == 2)
            WriteSample(out + 2, SrcCh == 2 ? ReadSample(f + SrcBps, SrcBps) : left);
    };
    uint8_t frame[dstAlign];
    auto put = [&](const uint8_t *f) {
        make(f, frame);
        std::memcpy(dst + written, frame, dstAlign);
        written += dstAlign;
    };
    // A source rate that divides the destination's (22050 or 11025 Hz into 44100):
    // once the first source frame is done, every source frame takes exactly
    // DstRate / SrcRate destination frames, with no stepping per frame.
    if (SrcRate < DstRate && DstRate % SrcRate == 0) {
        // At 11025 into 44100, repeat is 4. The half-frame start gives source frame 0 only
        // destination frames 0..2, so this loop writes that shorter first run, or a partial run
        // when starting mid-stream, through the exact map.
        const int64_t repeat = DstRate / SrcRate;
        const int64_t first = map.Frame();
        // The loop ends on a source frame outside Src or when Dst is full. When Dst is full, the
        // whole-run loops below find no room and the exact map resumes at the same frame.
        while (written + dstAlign <= DstCapacity && map.Frame() == first) {
            const int64_t k = first - SrcFirstFrame;
            if (k < 0 || k >= srcFrames)
                return written;
            put(src + k * srcAlign);
            map.Next();
        }
        int64_t k = map.Frame() - SrcFirstFrame;
        if constexpr (SrcBps == 2 && SrcCh == 2 && DstCh == 2) {
            // 16-bit stereo at half the rate, the common case: each 4-byte frame as it
            // stands, twice.
            if (repeat == 2 && k >= 0) {
                // Each source frame takes 8 destination bytes. n is negative when k is already
                // past Src, hence the max below.
                const int64_t n = std::min<int64_t>(srcFrames - k, (DstCapacity - written) / 8);
                int64_t i = 0;
                // Four frames at a time: each 32-bit lane twice.
                for (; i + 4 <= n; i += 4, written += 32) {
                    // Unpacking f with itself gives lanes f0 f0 f1 f1 and f2 f2 f3 f3, so four
                    // source frames become eight destination frames (32 bytes).
                    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + (k + i) * 4));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + written), _mm_unpacklo_epi32(f, f));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + written + 16), _mm_unpackhi_epi32(f, f));
                }
                for (; i < n; ++i, written += 8) {
                    uint32_t f;
                    std::memcpy(&f, src + (k + i) * 4, 4);
                    // On this little-endian target the 8 bytes hold the 4-byte frame twice in a
                    // row.
                    const uint64_t twice = f | (uint64_t(f) << 32);
                    std::memcpy(dst + written, &twice, 8);
                }
                k += std::max<int64_t>(n, 0);
            }
        }
        // Only whole runs are written here. A run that does not fit is left to the exact loop
        // below, which writes only its leading frames.
        for (; k >= 0 && k < srcFrames && written + repeat * dstAlign <= DstCapacity; ++k) {
            make(src + k * srcAlign, frame);
            for (int64_t r = 0; r < repeat; ++r, written += dstAlign)
                std::memcpy(dst + written, frame, dstAlign);
        }
        // The exact map again for what is left (a part of a source frame's run).
        map = TFrameMap(DstFirstFrame + written / dstAlign, SrcRate, DstRate);
    }
    // This is the general path and also the tail of the fast one: one destination frame per step
    // until Src or Dst runs out.
    while (written + dstAlign <= DstCapacity) {
        const int64_t k = map.Frame() - SrcFirstFrame;
        if (k < 0 || k >= srcFrames)
            break;
        put(src + k * srcAlign);
        map.Next();
    }
    return written;
}

} // namespace

int64_t ConvertSourceFrameOf(int64_t DstFrame, uint32_t SrcRate, uint32_t DstRate)
{
    if (SrcRate == 0 || DstRate == 0)
        return 0;
    return TFrameMap(DstFrame, SrcRate, DstRate).Frame();
}

int64_t ConvertDestFrames(int64_t SrcFrames, uint32_t SrcRate, uint32_t DstRate)
{
    if (SrcFrames <= 0 || SrcRate == 0 || DstRate == 0)
        return 0;
    const int64_t s = SrcRate, d = DstRate;
    if (SrcRate <= DstRate)
        return FloorDiv(d / 2 + (SrcFrames - 1) * d, s) + 1;
    // j counts while j*S + S/2 < n*D. For 48000 into 44100, one frame gives ceil(20100/48000) = 1.
    return std::max<int64_t>(0, CeilDiv(SrcFrames * d - s / 2, s));
}

int32_t ConvertPCM(const TWaveFormatEx &DstFormat, void *Dst, int32_t DstCapacity,
                   const TWaveFormatEx &SrcFormat, const void *Src, int32_t SrcBytes)
{
    return ConvertPCMAt(DstFormat, Dst, DstCapacity, SrcFormat, Src, SrcBytes, 0, 0);
}

int32_t ConvertPCMAt(const TWaveFormatEx &DstFormat, void *Dst, int32_t DstCapacity,
                     const TWaveFormatEx &SrcFormat, const void *Src, int32_t SrcBytes,
                     int64_t SrcFirstFrame, int64_t DstFirstFrame)
{
    if (!Dst || !Src || DstCapacity <= 0 || SrcBytes <= 0 || !IsConvertibleFormat(SrcFormat))
        return 0;
    const int srcBps = SrcFormat.wBitsPerSample / 8;
    const int srcCh = SrcFormat.nChannels;
    const int dstCh = DstFormat.nChannels;
    const int srcAlign = srcBps * srcCh;

    // Same layout: a plain copy of whole frames.
    if (DstFormat.nChannels == SrcFormat.nChannels && DstFormat.nSamplesPerSec == SrcFormat.nSamplesPerSec &&
        DstFormat.wBitsPerSample / 8 == srcBps) {
        // Only whole frames are copied: 1001 bytes of 4-byte frames copy 1000. The frame offsets
        // play no part in this path.
        const int32_t n = std::min(SrcBytes, DstCapacity) / srcAlign * srcAlign;
        std::memcpy(Dst, Src, static_cast<size_t>(n));
        return n;
    }
    // The system only ever widens to 16 bits and never drops channels.
    if (DstFormat.wBitsPerSample != 16 || dstCh < srcCh || dstCh > 2 ||
        DstFormat.nSamplesPerSec < 1)
        return 0;

    const int64_t srcFrames = SrcBytes / srcAlign;
    const uint8_t *src = static_cast<const uint8_t *>(Src);
    uint8_t *dst = static_cast<uint8_t *>(Dst);
    const uint32_t srcRate = SrcFormat.nSamplesPerSec, dstRate = DstFormat.nSamplesPerSec;
    // The index is built from source bytes, source channels and destination channels; 16-bit mono
    // into stereo is 4 + 0 + 1 = 5. Indices 2 and 6 (stereo into mono) were refused above, so
    // default serves only 7.
    const int layout = (srcBps - 1) * 4 + (srcCh - 1) * 2 + (dstCh - 1);
    switch (layout) {
    case 0: return ConvertFrames<1, 1, 1>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    case 1: return ConvertFrames<1, 1, 2>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    case 3: return ConvertFrames<1, 2, 2>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    case 4: return ConvertFrames<2, 1, 1>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    case 5: return ConvertFrames<2, 1, 2>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    default: return ConvertFrames<2, 2, 2>(dst, DstCapacity, src, srcFrames, SrcFirstFrame, DstFirstFrame, srcRate, dstRate);
    }
}

int32_t AsioSampleBytes(int32_t Code) noexcept
{
    switch (Code) {
    case AsioInt16MSB:
    case AsioInt16LSB:
        return 2;
    case AsioInt24MSB:
    case AsioInt24LSB:
        return 3;
    case AsioInt32MSB:
    case AsioFloat32MSB:
    case AsioInt32MSB16:
    case AsioInt32MSB18:
    case AsioInt32MSB20:
    case AsioInt32MSB24:
    case AsioInt32LSB:
    case AsioFloat32LSB:
    case AsioInt32LSB16:
    case AsioInt32LSB18:
    case AsioInt32LSB20:
    case AsioInt32LSB24:
        return 4;
    case AsioFloat64MSB:
    case AsioFloat64LSB:
        return 8;
    case AsioByte:
    case AsioUInt8:
        return 1;
    default:
        return 0;
    }
}

int32_t Unpack24LE(const uint8_t *P) noexcept
{
    // The value is left-justified: bytes 01 02 03 give 0x03020100. The Pack functions store the
    // top three bytes and drop the low one.
    return static_cast<int32_t>((static_cast<uint32_t>(P[0]) << 8) | (static_cast<uint32_t>(P[1]) << 16) |
                                (static_cast<uint32_t>(P[2]) << 24));
}

int32_t Unpack24BE(const uint8_t *P) noexcept
{
    return static_cast<int32_t>((static_cast<uint32_t>(P[2]) << 8) | (static_cast<uint32_t>(P[1]) << 16) |
                                (static_cast<uint32_t>(P[0]) << 24));
}

void Pack24LE(uint8_t *P, int32_t Value) noexcept
{
    const uint32_t u = static_cast<uint32_t>(Value);
    P[0] = static_cast<uint8_t>(u >> 8);
    P[1] = static_cast<uint8_t>(u >> 16);
    P[2] = static_cast<uint8_t>(u >> 24);
}

void Pack24BE(uint8_t *P, int32_t Value) noexcept
{
    const uint32_t u = static_cast<uint32_t>(Value);
    P[2] = static_cast<uint8_t>(u >> 8);
    P[1] = static_cast<uint8_t>(u >> 16);
    P[0] = static_cast<uint8_t>(u >> 24);
}

namespace {

// One sample on the 32-bit integer scale.
double ReadAsio(const uint8_t *p, int32_t type) noexcept
{
    // 16-bit 0x4000 reads as 0x40000000, float 1.0 as 2147483647, and UInt8 255 as 127 x 2^24. Any
    // code not listed reads as 0.
    switch (type) {
    case AsioInt16LSB: {
        const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        return static_cast<double>(s) * 65536.0;
    }
    case AsioInt24LSB:
        return Unpack24LE(p);
    case AsioInt24MSB:
        return Unpack24BE(p);
    case AsioInt32LSB: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case AsioFloat32LSB: {
        float f;
        std::memcpy(&f, p, 4);
        return static_cast<double>(f) * 2147483647.0;
    }
    case AsioFloat64LSB: {
        double d;
        std::memcpy(&d, p, 8);
        return d * 2147483647.0;
    }
    case AsioUInt8:
        return (static_cast<double>(p[0]) - 128.0) * 16777216.0;
    default:
        return 0.0;
    }
}

void WriteAsio(uint8_t *p, int32_t type, double value) noexcept
{
    switch (type) {
    case AsioInt32LSB: {
        const int32_t v = RoundHalfEven(value);
        std::memcpy(p, &v, 4);
        break;
    }
    case AsioInt16LSB: {
        // The shift keeps the top 16 bits of the rounded value, so 0x40000000 becomes 0x4000.
        const int32_t v = RoundHalfEven(value) >> 16;
        const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
        p[0] = static_cast<uint8_t>(u & 0xFF);
        p[1] = static_cast<uint8_t>(u >> 8);
        break;
    }
    case AsioInt24LSB:
        Pack24LE(p, RoundHalfEven(value));
        break;
    case AsioInt24MSB:
        Pack24BE(p, RoundHalfEven(value));
        break;
    case AsioFloat32LSB: {
        const float f = static_cast<float>(value / 2147483647.0);
        std::memcpy(p, &f, 4);
        break;
    }
    case AsioFloat64LSB: {
        const double d = value / 2147483647.0;
        std::memcpy(p, &d, 8);
        break;
    }
    default:
        break; // a type we cannot write: the slot is skipped
    }
}

} // namespace

int32_t ConvertToAsioFormat(const void *Src, int32_t SrcType, int32_t SrcRate, int32_t SrcCount,
                            void *Dst, int32_t DstType, int32_t DstRate, int32_t DstCount) noexcept
{
    const int32_t srcSize = AsioSampleBytes(SrcType);
    const int32_t dstSize = AsioSampleBytes(DstType);
    if (!Src || !Dst || SrcCount < 1 || srcSize == 0 || dstSize == 0)
        return 0;
    const uint8_t *src = static_cast<const uint8_t *>(Src);
    uint8_t *dst = static_cast<uint8_t *>(Dst);

    // Equal rates or a non-positive rate take the plain path, with no interpolation. A DstCount
    // below 1 means as many as the source.
    if (SrcRate == DstRate || SrcRate <= 0 || DstRate <= 0) {
        if (DstCount < 1)
            DstCount = SrcCount;
        const int32_t n = std::min(SrcCount, DstCount);
        if (SrcType == DstType) {
            std::memcpy(dst, src, static_cast<size_t>(n) * static_cast<size_t>(srcSize));
            return n;
        }
        for (int32_t i = 0; i < n; ++i)
            WriteAsio(dst + static_cast<size_t>(i) * dstSize, DstType, ReadAsio(src + static_cast<size_t>(i) * srcSize, SrcType));
        return n;
    }

    // Source samples per output sample; 44100 into 48000 gives 0.91875.
    const long double ratio = static_cast<long double>(SrcRate) / static_cast<long double>(DstRate);
    if (DstCount < 1)
        DstCount = RoundHalfEven(static_cast<double>(SrcCount) * DstRate / SrcRate);
    const int32_t last = SrcCount - 1;
    for (int32_t i = 0; i < DstCount; ++i) {
        // Output 1 gets k 0 and f 0.91875, so it is 0.08125 of sample 0 plus 0.91875 of sample 1.
        const long double p = static_cast<long double>(i) * ratio;
        int64_t k = static_cast<int64_t>(p); // p >= 0: truncation is the floor
        const double f = static_cast<double>(p - static_cast<long double>(k));
        // A faster source reaches past its last sample before the output ends: hold
        // the last sample rather than read beyond the run.
        if (k > last)
            k = last;
        const double a = ReadAsio(src + static_cast<size_t>(k) * srcSize, SrcType);
        // The last output, and any position whose neighbour would pass the run, takes sample k
        // unblended.
        const int64_t kb = (i == DstCount - 1 || k + 1 > last) ? k : k + 1;
        const double b = ReadAsio(src + static_cast<size_t>(kb) * srcSize, SrcType);
        WriteAsio(dst + static_cast<size_t>(i) * dstSize, DstType, (1.0 - f) * a + f * b);
    }
    return DstCount;
}
