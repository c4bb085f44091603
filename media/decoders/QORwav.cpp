#include "media/decoders/QORwav.h"

#include <climits>
#include <cstring>

#include "platform/RegularFile.h"

namespace {

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

bool ParseWavHeader(const uint8_t *Header, TWaveFormatEx &Format)
{
    if (std::memcmp(Header, "RIFF", 4) != 0 || std::memcmp(Header + 8, "WAVE", 4) != 0 ||
        std::memcmp(Header + 12, "fmt ", 4) != 0 || Le32(Header + 16) != 16 || Le16(Header + 20) != 1)
        return false;
    WaveFormatInit(Format, Le16(Header + 34), Le16(Header + 22), Le32(Header + 24));
    return true;
}

TDecoderWAV::~TDecoderWAV()
{
    Close();
}

// Walks the chunks from the one after the format chunk to "data". Editors and
// converters put "LIST", "fact" and the like before it and tags, cue lists or cover
// art after it; none of that is sound. Answers the audio's offset and byte count
// (bounded by the file); false when there is no data chunk.
static bool FindDataChunk(std::FILE *f, int64_t FileSize, int64_t &Offset, int64_t &Bytes)
{
    int64_t at = 36;
    while (at + 8 <= FileSize) {
        uint8_t chunk[8];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8)
            return false;
        const int64_t size = Le32(chunk + 4);
        const int64_t rest = FileSize - (at + 8);
        if (std::memcmp(chunk, "data", 4) == 0) {
            Offset = at + 8;
            // Writers that cannot seek back leave 0 or 0xFFFFFFFF; a cut file holds
            // less than its size says: the audio then runs to the end of the file.
            Bytes = (size == 0 || size == 0xFFFFFFFF || size > rest) ? rest : size;
            return true;
        }
        at += 8 + size + (size & 1); // chunks are padded to even sizes
    }
    return false;
}

bool TDecoderWAV::Open(const std::string &FileName)
{
    if (file_)
        return false;
    std::FILE *f = OpenRegularFileForReading(FileName);
    if (!f)
        return false;
    uint8_t header[HeaderBytes];
    TWaveFormatEx format;
    if (std::fread(header, 1, sizeof header, f) != sizeof header || !ParseWavHeader(header, format) ||
        std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return false;
    }
    const long size = std::ftell(f);
    int64_t offset = 0, bytes = 0;
    if (size < HeaderBytes || !FindDataChunk(f, size, offset, bytes)) {
        std::fclose(f);
        return false;
    }
    // The front end counts in 32-bit bytes: a longer file is cut to whole frames
    // below 2 GiB rather than wrap to a negative length.
    const int64_t align = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
    int64_t length = bytes;
    if (length > INT32_MAX)
        length = INT32_MAX / align * align;
    file_ = f;
    format_ = format;
    dataOffset_ = offset;
    length_ = static_cast<int32_t>(length);
    return true;
}

int32_t TDecoderWAV::GetLength() const
{
    return file_ ? length_ : 0;
}

int32_t TDecoderWAV::GetData(int32_t Pos, void *Buffer, int32_t Count)
{
    if (!file_ || !Buffer || Pos < 0 || Count <= 0 || Pos >= length_)
        return 0;
    if (Count > length_ - Pos)
        Count = length_ - Pos;
    if (std::fseek(file_, static_cast<long>(dataOffset_ + Pos), SEEK_SET) != 0)
        return 0;
    return static_cast<int32_t>(std::fread(Buffer, 1, static_cast<size_t>(Count), file_));
}

void TDecoderWAV::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    length_ = 0;
}
