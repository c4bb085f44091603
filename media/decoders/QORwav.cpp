#include "media/decoders/QORwav.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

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

bool TDecoderWAV::Open(const std::string &FileName)
{
    if (file_)
        return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
        return false;
    std::FILE *f = std::fopen(FileName.c_str(), "rb");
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
    if (size < HeaderBytes) {
        std::fclose(f);
        return false;
    }
    // The front end counts in 32-bit bytes: a longer file is cut to whole frames
    // below 2 GiB rather than wrap to a negative length.
    int64_t length = static_cast<int64_t>(size) - HeaderBytes;
    if (length > INT32_MAX) {
        const int64_t align = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
        length = INT32_MAX / align * align;
    }
    file_ = f;
    format_ = format;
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
    if (std::fseek(file_, static_cast<long>(HeaderBytes) + Pos, SEEK_SET) != 0)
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
