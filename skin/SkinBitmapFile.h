// Reading a skin's bitmap file.
//
// A skin's picture is one large Windows bitmap (several megabytes), nearly always stored
// uncompressed at 24 bits per pixel, sometimes at 32. Qt's reader takes such a file a row
// at a time through its device layers and costs several milliseconds on every start, so
// those two plain layouts are read here straight into the RGB32 image. Every other layout
// (palettes, run-length or bit-field compression, unusual headers) and every file whose
// numbers do not add up goes to QImageReader, so an odd file reads exactly as Qt reads it;
// but a bitmap cut short is refused, where Qt would answer with rows it never read. Qt's
// image allocation limit holds on both roads: a skin is outside input.
//
// Any thread: the result is a plain QImage; no widget is touched.
#pragma once

#include <QImage>
#include <string>

// Reads the bitmap at path into image as QImage::Format_RGB32. False, with image null,
// when the file is missing, not a regular file (a folder, FIFO or device), unreadable,
// cut short (a bitmap whose rows cannot all be read), or Qt refuses it.
bool ReadSkinBitmap(const std::string &path, QImage &image);

// The direct road alone: false, with image untouched, when the file is not one of the
// two plain layouts (or changes while it is read). ReadSkinBitmap tries it first.
bool ReadPlainSkinBitmap(const std::string &path, QImage &image);
