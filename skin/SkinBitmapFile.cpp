#include "skin/SkinBitmapFile.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/RegularFile.h"

namespace {

constexpr size_t FileHeaderBytes = 14;
constexpr uint32_t InfoHeaderBytes = 40;     // BITMAPINFOHEADER
constexpr uint32_t V5HeaderBytes = 124;      // the largest header a plain file carries
constexpr size_t ChunkBytes = 256 * 1024;    // rows are read and converted this much at a time

uint16_t U16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t U32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t I32(const unsigned char *p)
{
    return static_cast<int32_t>(U32(p));
}

// A file laid out the way this reader takes it; anything else is Qt's.
struct TPlainLayout {
    int Width = 0;
    int Height = 0;
    bool TopDown = false;
    int BytesPerPixel = 0;
    uint64_t PixelOffset = 0;
    size_t Stride = 0; // rows are padded to four bytes
};

// "BM"; an info header of 40 bytes, or of 108 or 124 at 24 bits (the larger headers only
// add colour masks and a colour space, which Qt also ignores without compression); one
// plane; 24 or 32 bits; no compression; every row inside the file, after the headers; an
// image within Qt's allocation limit.
std::optional<TPlainLayout> PlainLayout(const unsigned char *h, uint64_t fileSize)
{
    if (h[0] != 'B' || h[1] != 'M')
        return std::nullopt;
    const unsigned char *info = h + FileHeaderBytes;
    const uint32_t infoSize = U32(info);
    const int32_t width = I32(info + 4), height = I32(info + 8);
    const uint16_t planes = U16(info + 12), bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    const bool headerTaken = infoSize == InfoHeaderBytes || (bits == 24 && (infoSize == 108 || infoSize == V5HeaderBytes));
    if (!headerTaken || planes != 1 || (bits != 24 && bits != 32) || compression != 0)
        return std::nullopt;
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min())
        return std::nullopt;
    TPlainLayout l;
    l.Width = width;
    l.Height = height < 0 ? -height : height;
    l.TopDown = height < 0;
    l.BytesPerPixel = bits / 8;
    l.PixelOffset = U32(h + 10);
    l.Stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const int limitMB = QImageReader::allocationLimit();
    const uint64_t imageBytes = uint64_t(l.Width) * uint64_t(l.Height) * 4;
    if (limitMB > 0 && imageBytes > uint64_t(limitMB) * 1024 * 1024)
        return std::nullopt;
    if (l.PixelOffset < FileHeaderBytes + infoSize || l.PixelOffset > fileSize ||
        uint64_t(l.Stride) * uint64_t(l.Height) > fileSize - l.PixelOffset)
        return std::nullopt;
    return l;
}

// Stored rows hold blue, green, red (and an unused byte at 32 bits): read as a
// little-endian word, that is RGB32's order already. A 24-bit pixel is read as a whole
// word too, so the row's last pixel reads one byte past it (the chunk has room).
void ConvertRow(const unsigned char *from, int width, int bytesPerPixel, uint32_t *to)
{
    for (int x = 0; x < width; ++x, from += bytesPerPixel) {
        uint32_t word;
        std::memcpy(&word, from, sizeof word);
        to[x] = 0xFF000000u | (qFromLittleEndian(word) & 0x00FFFFFFu);
    }
}

struct TFileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// The direct road on an open file, read from its start.
bool ReadPlain(std::FILE *file, QImage &image)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    unsigned char header[FileHeaderBytes + V5HeaderBytes] = {};
    const size_t got = std::fread(header, 1, sizeof header, file);
    if (got < FileHeaderBytes + InfoHeaderBytes)
        return false;
    const std::optional<TPlainLayout> l = PlainLayout(header, static_cast<uint64_t>(size));
    if (!l || got < FileHeaderBytes + U32(header + FileHeaderBytes))
        return false;
    if (l->PixelOffset > uint64_t(std::numeric_limits<long>::max()) ||
        std::fseek(file, static_cast<long>(l->PixelOffset), SEEK_SET) != 0)
        return false;

    QImage out(l->Width, l->Height, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    const int rowsPerChunk = static_cast<int>(std::max<size_t>(1, ChunkBytes / l->Stride));
    std::vector<unsigned char> chunk(static_cast<size_t>(rowsPerChunk) * l->Stride + sizeof(uint32_t));
    for (int stored = 0; stored < l->Height; stored += rowsPerChunk) {
        const int rows = std::min(rowsPerChunk, l->Height - stored);
        const size_t bytes = static_cast<size_t>(rows) * l->Stride;
        if (std::fread(chunk.data(), 1, bytes, file) != bytes)
            return false;
        for (int r = 0; r < rows; ++r) {
            const int y = l->TopDown ? stored + r : l->Height - 1 - (stored + r);
            ConvertRow(chunk.data() + static_cast<size_t>(r) * l->Stride, l->Width, l->BytesPerPixel,
                       reinterpret_cast<uint32_t *>(out.scanLine(y)));
        }
    }
    image = std::move(out);
    return true;
}

// The file as Qt's reader sees it, noting every read that comes back short. Qt's
// bitmap reader stops at the first row it cannot read and still answers with the whole
// image, the rows it never reached left as the allocator gave them; a short read is
// how such a file shows. Unbuffered, so every read is one the reader asked for.
class TShortReadFile : public QFile {
public:
    bool ReadShort() const { return short_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        if (n < maxSize)
            short_ = true;
        return n;
    }

private:
    bool short_ = false;
};

} // namespace

bool ReadPlainSkinBitmap(const std::string &path, QImage &image)
{
    TFile file(OpenRegularFileForReading(path));
    return file && ReadPlain(file.get(), image);
}

bool ReadSkinBitmap(const std::string &path, QImage &image)
{
    image = QImage();
    // One descriptor for both roads, opened only when it is a regular file: a FIFO or a
    // device in the skin's place is refused at once instead of hanging the load.
    TFile file(OpenRegularFileForReading(path));
    if (!file)
        return false;
    if (ReadPlain(file.get(), image))
        return true;
    unsigned char magic[2] = {};
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    const bool bitmap = std::fread(magic, 1, 2, file.get()) == 2 && magic[0] == 'B' && magic[1] == 'M';
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    TShortReadFile device;
    if (!device.open(file.get(), QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QImageReader reader(&device);
    QImage read;
    if (!reader.read(&read) || read.isNull())
        return false;
    // Other formats read ahead in blocks of their own, so a short read is normal there;
    // a bitmap's reader asks for exactly the rows it needs.
    if (bitmap && device.ReadShort())
        return false;
    image = read.convertToFormat(QImage::Format_RGB32);
    return !image.isNull();
}
