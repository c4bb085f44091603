// The skin bitmap reader: the plain layouts it reads itself must give exactly Qt's
// picture, and every other file must come out as Qt reads it (or be refused as Qt
// refuses it); a file cut short, or one that is not a regular file, is refused.
#include <gtest/gtest.h>

#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "skin/SkinBitmapFile.h"
#include "tests/support/TestSupport.h"

using namespace zorvex::test;

namespace {

void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A bitmap file as the reader meets it in the wild.
struct TBmp {
    int Width = 5;
    int Height = 3;         // negative: rows stored top-down
    int Bits = 24;          // 8 writes a grey palette
    uint32_t InfoSize = 40; // 40, 108 or 124
    uint32_t Compression = 0;
    int64_t PixelOffset = -1; // -1: right after the headers (and palette)
    size_t CutBytes = 0;      // bytes cut off the end of the file
};

// The colour of a pixel, different in each channel, row and column.
uint32_t PixelAt(int x, int y)
{
    return uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t((x * 5 + y * 71 + 9) & 0xFF) << 8 |
           uint32_t((x * 113 + y * 3 + 200) & 0xFF);
}

std::vector<uint8_t> BmpBytes(const TBmp &f)
{
    const int rows = f.Height < 0 ? -f.Height : f.Height;
    const size_t stride = (size_t(f.Width) * f.Bits + 31) / 32 * 4;
    const size_t palette = f.Bits == 8 ? 256 * 4 : f.Compression == 3 ? 12 : 0;
    const size_t headers = 14 + f.InfoSize + palette;
    const size_t offset = f.PixelOffset < 0 ? headers : size_t(f.PixelOffset);
    std::vector<uint8_t> b(std::max(headers, offset) + stride * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, f.InfoSize);
    Put32(b, 18, uint32_t(f.Width));
    Put32(b, 22, uint32_t(f.Height));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(f.Bits));
    Put32(b, 30, f.Compression);
    Put32(b, 34, uint32_t(stride * rows));
    if (f.Bits == 8)
        for (int i = 0; i < 256; ++i)
            Put32(b, 14 + f.InfoSize + 4 * i, uint32_t(i * 0x010101));
    if (f.Compression == 3) { // bit fields: the masks follow a 40-byte header
        Put32(b, 54, 0x00FF0000);
        Put32(b, 58, 0x0000FF00);
        Put32(b, 62, 0x000000FF);
    }
    for (int r = 0; r < rows; ++r) {
        const int y = f.Height < 0 ? r : rows - 1 - r;
        for (int x = 0; x < f.Width; ++x) {
            const uint32_t c = PixelAt(x, y);
            const size_t at = offset + r * stride + size_t(x) * (f.Bits / 8);
            if (at + f.Bits / 8 > b.size())
                continue;
            if (f.Bits == 8) {
                b[at] = uint8_t(c);
                continue;
            }
            b[at] = uint8_t(c);
            b[at + 1] = uint8_t(c >> 8);
            b[at + 2] = uint8_t(c >> 16);
            if (f.Bits == 32)
                b[at + 3] = uint8_t(x * 7 + y); // unused byte, not alpha
        }
    }
    b.resize(b.size() - std::min(f.CutBytes, b.size()));
    return b;
}

QImage QtReads(const std::string &path)
{
    QImage image;
    if (!QImageReader(QString::fromStdString(path)).read(&image) || image.isNull())
        return QImage();
    return image.convertToFormat(QImage::Format_RGB32);
}

// The first pixel that differs, or "" when the two pictures are the same.
std::string Difference(const QImage &a, const QImage &b)
{
    if (a.isNull() != b.isNull())
        return std::string("null ") + (a.isNull() ? "ours" : "Qt's");
    if (a.size() != b.size())
        return "size " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " against " +
               std::to_string(b.width()) + "x" + std::to_string(b.height());
    if (a.format() != b.format())
        return "format";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + hexText(a.constScanLine(y) + 4 * x, 4) +
                       " against " + hexText(b.constScanLine(y) + 4 * x, 4);
    return "";
}

struct TCase {
    const char *Name;
    TBmp File;
    bool Plain;           // read by the direct road
    bool Refused = false; // cut short: refused on both roads, whatever Qt makes of it
};

TEST(SkinBitmapFile, ReadsEveryLayoutAsQtDoes)
{
    const TCase cases[] = {
        {"24 bits, one pixel", {1, 1}, true},
        {"24 bits, rows padded by 1", {1, 3}, true},
        {"24 bits, rows padded by 2", {2, 3}, true},
        {"24 bits, rows padded by 3", {5, 3}, true},
        {"24 bits, rows unpadded", {4, 4}, true},
        {"24 bits, top-down", {5, -3}, true},
        {"24 bits, 108-byte header", {3, 2, 24, 108}, true},
        {"24 bits, 124-byte header, top-down", {7, -2, 24, 124}, true},
        {"24 bits, gap before the pixels", {3, 2, 24, 40, 0, 200}, true},
        {"32 bits, unused byte ignored", {3, 4, 32}, true},
        {"32 bits, top-down", {6, -5, 32}, true},
        {"8 bits with a palette", {5, 3, 8}, false},
        {"32 bits with bit fields", {3, 2, 32, 40, 3}, false},
        {"32 bits, 124-byte header", {3, 2, 32, 124}, false},
        {"run-length compressed", {5, 3, 24, 40, 1}, false},
        {"offset inside the headers", {5, 3, 24, 40, 0, 20}, false},
        {"offset past the end", {5, 3, 24, 40, 0, 5000, 4990}, false, true},
        {"last row cut short", {5, 3, 24, 40, 0, -1, 2}, false, true},
        {"half the rows missing", {8, 8, 24, 40, 0, -1, 100}, false, true},
        {"only the headers", {8, 8, 24, 40, 0, -1, 8 * 24}, false, true},
        {"headers cut", {8, 8, 24, 40, 0, -1, 8 * 24 + 30}, false, true},
        {"8 bits, last row cut short", {5, 3, 8, 40, 0, -1, 1}, false, true},
        {"32 bits with bit fields, a row missing", {3, 2, 32, 40, 3, -1, 12}, false, true},
        {"no width", {0, 3}, false},
        {"no height", {5, 0}, false},
    };
    TempDir dir;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = (dir / "skin.bmp").string();
        writeFile(path, BmpBytes(c.File));
        QImage plain;
        EXPECT_EQ(ReadPlainSkinBitmap(path, plain), c.Plain);
        QImage ours;
        const bool read = ReadSkinBitmap(path, ours);
        if (c.Refused) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(ours.isNull());
            continue;
        }
        const QImage qt = QtReads(path);
        EXPECT_EQ(read, !qt.isNull());
        EXPECT_EQ(Difference(ours, qt), "");
        if (c.Plain) {
            EXPECT_EQ(Difference(plain, qt), "");
            // Orientation and channel order checked without Qt as well.
            ASSERT_FALSE(ours.isNull());
            EXPECT_EQ(ours.pixel(0, 0), 0xFF000000u | PixelAt(0, 0));
            EXPECT_EQ(ours.pixel(ours.width() - 1, ours.height() - 1),
                      0xFF000000u | PixelAt(ours.width() - 1, ours.height() - 1));
        }
    }
}

// A picture larger than Qt lets an image be is refused on both roads.
TEST(SkinBitmapFile, KeepsQtsAllocationLimit)
{
    TempDir dir;
    const std::string path = (dir / "big.bmp").string();
    writeFile(path, BmpBytes({600, 600})); // 1.4 MB as an image
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    QImage read;
    const bool plain = ReadPlainSkinBitmap(path, read);
    const bool any = ReadSkinBitmap(path, read);
    QImageReader::setAllocationLimit(limit);
    EXPECT_FALSE(plain);
    EXPECT_FALSE(any);
    EXPECT_TRUE(read.isNull());
    EXPECT_TRUE(ReadPlainSkinBitmap(path, read));
    EXPECT_EQ(read.size(), QSize(600, 600));
}

TEST(SkinBitmapFile, QtsOwnBitmapsAndNonBitmaps)
{
    TempDir dir;
    QImage picture(13, 7, QImage::Format_RGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            picture.setPixel(x, y, 0xFF000000u | PixelAt(x, y));
    const std::string saved = (dir / "saved.bmp").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(saved), "BMP"));
    QImage read;
    ASSERT_TRUE(ReadSkinBitmap(saved, read));
    EXPECT_EQ(Difference(read, picture), "");

    const std::string text = (dir / "notes.bmp").string();
    writeFile(text, std::string("BM but not a bitmap at all, only words\n"));
    EXPECT_FALSE(ReadSkinBitmap(text, read));
    EXPECT_TRUE(read.isNull());
    EXPECT_FALSE(ReadSkinBitmap((dir / "missing.bmp").string(), read));
}

// An 8-bit run-length picture of 4 x 2: each row one run of four pixels, palette index
// 10 + row. cutBytes off its end.
std::vector<uint8_t> Rle8Bytes(size_t cutBytes)
{
    const uint8_t pixels[] = {4, 10, 0, 0, 4, 11, 0, 1}; // run, end of line, run, end of picture
    std::vector<uint8_t> b(14 + 40 + 256 * 4 + sizeof pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 14 + 40 + 256 * 4);
    Put32(b, 14, 40);
    Put32(b, 18, 4);
    Put32(b, 22, 2);
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 30, 1);
    Put32(b, 34, sizeof pixels);
    for (int i = 0; i < 256; ++i)
        Put32(b, 54 + 4 * i, uint32_t(i * 0x010101));
    std::copy(std::begin(pixels), std::end(pixels), b.begin() + 14 + 40 + 256 * 4);
    b.resize(b.size() - cutBytes);
    return b;
}

// Qt's reader answers a cut run-length picture with the rows it never reached as the
// allocator left them; the file is refused instead.
TEST(SkinBitmapFile, RefusesACutRunLengthPicture)
{
    TempDir dir;
    const std::string path = (dir / "rle.bmp").string();
    writeFile(path, Rle8Bytes(0));
    QImage read;
    ASSERT_TRUE(ReadSkinBitmap(path, read));
    EXPECT_EQ(read.pixel(3, 1), 0xFF0A0A0Au); // bottom-up: the first run is the last row
    EXPECT_EQ(read.pixel(0, 0), 0xFF0B0B0Bu);
    for (size_t cut : {size_t(1), size_t(2), size_t(4), size_t(6)}) {
        SCOPED_TRACE(cut);
        writeFile(path, Rle8Bytes(cut));
        EXPECT_FALSE(ReadSkinBitmap(path, read));
        EXPECT_TRUE(read.isNull());
    }
}

// A whole bitmap smaller than what some of Qt's readers look ahead at while they guess
// a file's format: read as Qt reads it, not taken for a cut one.
TEST(SkinBitmapFile, ATinyWholeBitmapIsRead)
{
    std::vector<uint8_t> b(14 + 40 + 8 + 4, 0); // 1 x 1 at 1 bit, two palette entries
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 14 + 40 + 8);
    Put32(b, 14, 40);
    Put32(b, 18, 1);
    Put32(b, 22, 1);
    Put16(b, 26, 1);
    Put16(b, 28, 1);
    Put32(b, 46, 2);
    Put32(b, 54, 0x000000);
    Put32(b, 58, 0x12C0FE);
    b[62] = 0x80; // the pixel takes entry 1
    TempDir dir;
    const std::string path = (dir / "tiny.bmp").string();
    writeFile(path, b);
    QImage read;
    ASSERT_TRUE(ReadSkinBitmap(path, read));
    EXPECT_EQ(Difference(read, QtReads(path)), "");
    EXPECT_EQ(read.pixel(0, 0), 0xFF12C0FEu);
}

// Only a regular file is read: a FIFO nobody writes to would block the open for ever, a
// device could be read without end.
TEST(SkinBitmapFile, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string fifo = (dir / "fifo.bmp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, dir.path().string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        QImage read;
        EXPECT_FALSE(ReadSkinBitmap(path, read));
        EXPECT_TRUE(read.isNull());
        EXPECT_FALSE(ReadPlainSkinBitmap(path, read));
    }
}

} // namespace
