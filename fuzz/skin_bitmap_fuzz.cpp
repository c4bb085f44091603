// Arbitrary bytes as a skin's bitmap file. Whatever the reader answers, a picture it
// gives is RGB32 of the size the file claims; and whenever its direct road takes the
// file, Qt's reader must read the same picture from it.
#include <QImage>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzFiles.h"
#include "skin/SkinBitmapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TFuzzFolder folder;
    if (!folder.ok() || !folder.write("fz.bmp", data, size))
        return 0;
    const std::string path = folder.file("fz.bmp");
    QImage any;
    if (ReadSkinBitmap(path, any) && (any.isNull() || any.format() != QImage::Format_RGB32))
        __builtin_trap();
    QImage plain;
    if (!ReadPlainSkinBitmap(path, plain))
        return 0;
    QImage qt;
    if (!QImageReader(QString::fromStdString(path)).read(&qt) || qt.isNull())
        __builtin_trap();
    if (qt.convertToFormat(QImage::Format_RGB32) != plain)
        __builtin_trap();
    return 0;
}
