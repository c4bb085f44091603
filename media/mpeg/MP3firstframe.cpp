#include "media/mpeg/MP3firstframe.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "media/mpeg/MP3decoder.h"
#include "media/mpeg/MP3tables.h"

namespace {

// How far past the tags a first frame is looked for.
constexpr int64_t kScanWindow = 1 << 20;
// Headers that must follow the candidate at its frame spacing (fewer when the file
// ends first).
constexpr int kConfirmations = 2;

struct TFile {
    std::FILE *f = nullptr;
    ~TFile()
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

int64_t Id3v2TagSize(const uint8_t *b, int64_t available)
{
    if (available < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF)
        return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80)
        return 0;
    const int64_t size = (int64_t(b[6]) << 21) | (int64_t(b[7]) << 14) | (int64_t(b[8]) << 7) | b[9];
    const bool footer = b[3] >= 4 && (b[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

int32_t MpegFrameBytes(const uint8_t *b)
{
    if (!IsValidMpegHeader(b))
        return 0;
    const int id = (b[1] >> 3) & 1;
    const bool mpeg25 = (b[1] & 0x10) == 0;
    const int layer = (b[1] >> 1) & 3;
    const int bri = b[2] >> 4;
    const int sri = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;
    const int sr50 = mpeg::kSampleRate50[id][sri];
    switch (layer) {
    case 3: return (240 * mpeg::kBitRateLayer1[id][bri] / sr50 + padding) * 4;
    case 2: return 2880 * mpeg::kBitRateLayer2[id][bri] / sr50 + padding;
    default: return ((id == 0 && !mpeg25) ? 1440 : 2880) * mpeg::kBitRateLayer3[id][bri] / sr50 + padding;
    }
}

bool SameMpegStream(const uint8_t *a, const uint8_t *b)
{
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

int64_t FindFirstMpegFrame(const char *fileName)
{
    try {
        if (!fileName)
            return -1;
        // Only a regular file: a FIFO or device under the name would never end.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(fileName, ec))
            return -1;
        TFile file;
        file.f = std::fopen(fileName, "rb");
        if (!file.f)
            return -1;
        // Every leading tag (files joined or re-tagged may carry several).
        int64_t start = 0;
        for (;;) {
            uint8_t h[10];
            if (std::fseek(file.f, long(start), SEEK_SET) != 0 || std::fread(h, 1, 10, file.f) != 10)
                break;
            const int64_t tag = Id3v2TagSize(h, 10);
            if (tag == 0)
                break;
            start += tag;
        }
        if (std::fseek(file.f, long(start), SEEK_SET) != 0)
            return -1;
        // The window plus room for the confirming frames behind its last candidate.
        std::vector<uint8_t> buf(size_t(kScanWindow + 3 * 8192));
        const size_t got = std::fread(buf.data(), 1, buf.size(), file.f);
        const int64_t n = int64_t(got);
        for (int64_t i = 0; i + 4 <= n && i < kScanWindow; ++i) {
            const uint8_t *c = buf.data() + i;
            int32_t len = MpegFrameBytes(c);
            if (len <= 0)
                continue;
            int64_t next = i + len;
            bool confirmed = true;
            for (int k = 0; k < kConfirmations; ++k) {
                if (next + 4 > n)
                    break; // the file ends: what was there agreed
                const uint8_t *d = buf.data() + next;
                const int32_t l2 = MpegFrameBytes(d);
                if (l2 <= 0 || !SameMpegStream(c, d)) {
                    confirmed = false;
                    break;
                }
                next += l2;
            }
            if (confirmed && (i + len <= n))
                return start + i;
        }
        return -1;
    } catch (...) {
        return -1;
    }
}
