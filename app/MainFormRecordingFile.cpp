#include "app/MainFormRecordingFile.h"

#include <cerrno>
#include <cstring>

namespace {

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace

void MakeWavHeader(int64_t DataBytes, uint8_t Out[WavHeaderBytes])
{
    if (DataBytes < 0)
        DataBytes = 0;
    if (DataBytes > MaxWavDataBytes)
        DataBytes = MaxWavDataBytes;
    std::memcpy(Out, "RIFF", 4);
    Put32(Out + 4, uint32_t(DataBytes + 36));
    std::memcpy(Out + 8, "WAVEfmt ", 8);
    Put32(Out + 16, 16);
    Put16(Out + 20, 1);
    Put16(Out + 22, 2);
    Put32(Out + 24, 44100);
    Put32(Out + 28, 176400);
    Put16(Out + 32, 4);
    Put16(Out + 34, 16);
    std::memcpy(Out + 36, "data", 4);
    Put32(Out + 40, uint32_t(DataBytes));
}

TRecordingFile::~TRecordingFile()
{
    std::string ignored;
    Close(ignored);
}

std::string TRecordingFile::Describe(const char *What) const
{
    return std::string(What) + " \"" + Path_ + "\": " + std::strerror(errno);
}

bool TRecordingFile::Create(const std::string &Path, std::string &Error)
{
    std::string ignored;
    Close(ignored);
    Path_ = Path;
    Data_ = 0;
    HeaderAt_ = 0;
    File_ = std::fopen(Path.c_str(), "wb");
    if (!File_) {
        Error = Describe("Cannot create the recording file");
        return false;
    }
    uint8_t header[WavHeaderBytes];
    MakeWavHeader(0, header);
    if (std::fwrite(header, 1, WavHeaderBytes, File_) != WavHeaderBytes || std::fflush(File_) != 0) {
        Error = Describe("Cannot write the recording file");
        std::fclose(File_);
        File_ = nullptr;
        return false;
    }
    return true;
}

bool TRecordingFile::WriteHeader(std::string &Error)
{
    uint8_t header[WavHeaderBytes];
    MakeWavHeader(Data_, header);
    bool ok = std::fflush(File_) == 0 && std::fseek(File_, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, WavHeaderBytes, File_) == WavHeaderBytes && std::fflush(File_) == 0;
    ok = std::fseek(File_, 0, SEEK_END) == 0 && ok;
    if (!ok) {
        Error = Describe("Cannot write the header of the recording file");
        return false;
    }
    HeaderAt_ = Data_;
    return true;
}

TRecordingFile::TAppend TRecordingFile::Append(const void *Data, int64_t Bytes, std::string &Error)
{
    if (!File_)
        return apFailed;
    Bytes -= Bytes % 4;
    const bool limited = Data_ + Bytes >= MaxData_;
    if (Data_ + Bytes > MaxData_)
        Bytes = MaxData_ - Data_;
    int64_t room = Bytes;
    if (FailAfterBytes >= 0 && FailAfterBytes < room)
        room = FailAfterBytes;
    size_t written = Bytes > 0 ? std::fwrite(Data, 1, size_t(room), File_) : 0;
    if (FailAfterBytes >= 0) {
        FailAfterBytes -= int64_t(written);
        if (int64_t(written) < Bytes)
            errno = ENOSPC;
    }
    bool failed = int64_t(written) < Bytes || std::fflush(File_) != 0;
    if (failed) {
        Error = Describe("Cannot write the recording file");
        // Only whole frames that surely reached the file count; cut a torn tail away.
        const int64_t kept = Data_ + int64_t(written) / 4 * 4;
        std::fflush(File_);
        Data_ = kept;
        std::string ignored;
        WriteHeader(ignored);
        return apFailed;
    }
    Data_ += Bytes;
    if (Data_ - HeaderAt_ >= HeaderRefreshBytes || limited) {
        if (!WriteHeader(Error))
            return apFailed;
    }
    return limited ? apLimitReached : apWritten;
}

bool TRecordingFile::Close(std::string &Error)
{
    if (!File_)
        return true;
    const bool ok = WriteHeader(Error);
    const bool closed = std::fclose(File_) == 0;
    File_ = nullptr;
    if (ok && !closed)
        Error = Describe("Cannot close the recording file");
    return ok && closed;
}
