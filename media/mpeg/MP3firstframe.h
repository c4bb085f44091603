// Finding where the MPEG audio of a file begins: past every leading ID3v2 tag, the
// first frame header that the front end accepts and that the following header(s)
// confirm. Used by "xcore.dll" and by the front end's own fallback.
#pragma once

#include <cstdint>

// The size of the ID3v2 tag at b (10-byte header, footer included), 0 when there is none.
int64_t Id3v2TagSize(const uint8_t *b, int64_t available);

// The size in bytes of the frame whose header is at b, padding included; 0 when the
// header fails the front end's test (free format among others).
int32_t MpegFrameBytes(const uint8_t *b);

// True when the two headers belong to the same stream (version, layer, sample rate).
bool SameMpegStream(const uint8_t *a, const uint8_t *b);

// The offset of the first confirmed frame of the file, -1 when there is none (or the
// file cannot be read). Scans a bounded window after the tags; never throws.
int64_t FindFirstMpegFrame(const char *fileName);
