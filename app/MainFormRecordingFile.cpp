/*
 * Writes the recording's WAV file and runs the thread that fills it. MakeWavHeader builds the
 * 44-byte header from a data size. TRecordingFile creates the file with an empty header, appends
 * whole 4-byte frames, rewrites the header after each second of new data or at the size limit, and
 * on close writes the header and syncs the file and its folder. TRecordingDrain keeps its file,
 * copy buffer, lock and atomics in one shared block: its thread copies the ring into the file from
 * there, and the owner reads State and DataBytes from it. The owner ends the thread with Finish,
 * which joins it, or detaches it once the bound passes.
 */
#include "app/MainFormRecordingFile.h"

#include "engine/OutputCallback.h"
#include "engine/QORbuffer_S.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Little-endian, as RIFF wants: byte i holds bits 8i to 8i+7.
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
    // The RIFF size counts all that follows its own 8 bytes, so 36 header bytes plus the data;
    // 176400 data bytes give 176436.
    Put32(Out + 4, uint32_t(DataBytes + 36));
    std::memcpy(Out + 8, "WAVEfmt ", 8);
    // PCM (1), 2 channels, 44100 Hz, byte rate 44100 x 4 = 176400, block align 4, 16 bits.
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

std::string TRecordingFile::Describe(const char *What, int Errno) const
{
    return std::string(What) + " \"" + Path_ + "\": " + std::strerror(Errno);
}

bool TRecordingFile::Create(const std::string &Path, std::string &Error)
{
    // Lets the object be reused: an open take is finished with its header first.
    std::string ignored;
    Close(ignored);
    Path_ = Path;
    Data_ = 0;
    HeaderAt_ = 0;
    File_ = std::fopen(Path.c_str(), "wb");
    if (!File_) {
        Error = Describe("Cannot create the recording file", errno);
        return false;
    }
    // No stdio buffer: a write answers what reached the file, not what was buffered.
    std::setvbuf(File_, nullptr, _IONBF, 0);
    uint8_t header[WavHeaderBytes];
    MakeWavHeader(0, header);
    if (std::fwrite(header, 1, WavHeaderBytes, File_) != WavHeaderBytes) {
        Error = Describe("Cannot write the recording file", errno);
        std::fclose(File_);
        File_ = nullptr;
        // A take that never started leaves nothing behind.
        std::error_code ec;
        std::filesystem::remove(Path, ec);
        return false;
    }
    return true;
}

bool TRecordingFile::WriteHeader(std::string &Error)
{
    uint8_t header[WavHeaderBytes];
    MakeWavHeader(Data_, header);
    bool ok = std::fseek(File_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, WavHeaderBytes, File_) == WavHeaderBytes;
    const int error = errno;
    // The seek back to the end runs even after a failed header write, so later appends land after
    // the data; errno was kept before it so the message names the write's cause.
    ok = std::fseek(File_, 0, SEEK_END) == 0 && ok;
    if (!ok) {
        Error = Describe("Cannot write the header of the recording file", error);
        return false;
    }
    // Moved only on success, so a failed refresh is tried again at the next append.
    HeaderAt_ = Data_;
    return true;
}

TRecordingFile::TAppend TRecordingFile::Append(const void *Data, int64_t Bytes, std::string &Error)
{
    if (!File_)
        return apFailed;
    // Only whole frames: 10 bytes become 8.
    Bytes -= Bytes % 4;
    // Reaching the limit exactly counts too, so the header is written and apLimitReached answered
    // although everything fit.
    const bool limited = Data_ + Bytes >= MaxData_;
    if (Data_ + Bytes > MaxData_)
        Bytes = MaxData_ - Data_;
    int64_t room = Bytes;
    // Only the test hook lowers room; the short write then reads as a full disk (ENOSPC).
    if (FailAfterBytes >= 0 && FailAfterBytes < room)
        room = FailAfterBytes;
    if (BeforeWrite)
        BeforeWrite();
    const int64_t written = Bytes > 0 ? int64_t(std::fwrite(Data, 1, size_t(room), File_)) : 0;
    int error = errno;
    if (FailAfterBytes >= 0) {
        FailAfterBytes -= written;
        error = ENOSPC;
    }
    if (written < Bytes) {
        Error = Describe("Cannot write the recording file", error);
        // Only whole frames count: a torn frame at the end is cut away, so that the
        // file is exactly the header and the frames it describes.
        Data_ += written / 4 * 4;
        // 10 of 12 bytes written add 8 to Data_ and the 2 stray bytes are cut off.
        if (written % 4 != 0) {
            std::error_code ec;
            std::filesystem::resize_file(Path_, uint64_t(WavHeaderBytes + Data_), ec);
        }
        std::string ignored;
        // Its own error is dropped so that the write's error stays the one reported.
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
    bool ok = WriteHeader(Error);
    // The take is on the disk when it ends, its name with it, not when the system
    // gets round to it: a power cut after the stop keeps the whole file.
    if (ok && !SyncFile(File_)) {
        Error = Describe("Cannot write the recording file to the disk", errno);
        ok = false;
    }
    const bool closed = std::fclose(File_) == 0;
    const int error = errno;
    File_ = nullptr;
    // Only the first error is reported; File_ is null either way, so later Close calls do nothing.
    if (ok && !closed)
        Error = Describe("Cannot close the recording file", error);
    if (ok && closed) {
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::absolute(Path_, ec);
        if (!ec)
            SyncFolder(file.parent_path().string());
    }
    return ok && closed;
}

// ---- the drain ------------------------------------------------------------------------

TRecordingDrain::TRecordingDrain(TBufferSmall &Ring, std::unique_ptr<TRecordingFile> File)
    : Shared_(std::make_unique<TShared>()), S_(Shared_.get())
{
    Path_ = File->Path();
    Shared_->File = std::move(File);
    // One second per copy, so no single append spans more than one header refresh.
    Shared_->Buffer.resize(HeaderRefreshBytes);
    Shared_->Ring = &Ring;
    Thread_ = std::thread(Run, Shared_.get());
}

TRecordingDrain::~TRecordingDrain()
{
    std::string ignored;
    Finish(FinishBound, ignored);
}

std::string TRecordingDrain::Error() const
{
    std::lock_guard<std::mutex> guard(S_->Lock);
    return S_->Error;
}

// The drain's thread.
void TRecordingDrain::Run(TShared *S)
{
    constexpr auto Interval = std::chrono::milliseconds(25);
    const int32_t most = int32_t(S->Buffer.size());
    bool full = false; // the last copy took all it could: more may be waiting
    for (;;) {
        int32_t n = 0;
        bool finish = false;
        {
            std::unique_lock<std::mutex> lock(S->Lock);
            // Waits only when the last copy did not fill the buffer; a full one means more may
            // wait in the ring.
            if (!full && !S->FinishAsked)
                S->Wake.wait_for(lock, Interval, [S] { return S->FinishAsked; });
            finish = S->FinishAsked;
            // Null after a Finish that timed out: nothing more is copied and the loop ends.
            if (S->Ring) {
                n = std::min(S->Ring->FilledBytes(), most);
                // Copied under the lock so that Finish cannot take the ring away mid-read; the
                // file write runs outside it.
                if (n > 0 && !S->Ring->Read(S->Buffer.data(), n))
                    n = 0;
            }
        }
        full = n == most;
        if (n > 0) {
            std::string error;
            const TRecordingFile::TAppend result = S->File->Append(S->Buffer.data(), n, error);
            // Published after every append, failed or not, so the shown time matches the file.
            S->Data.store(S->File->DataBytes(), std::memory_order_relaxed);
            if (result != TRecordingFile::apWritten) {
                std::lock_guard<std::mutex> guard(S->Lock);
                S->Error = error;
                S->State.store(result == TRecordingFile::apLimitReached ? dsLimitReached : dsFailed,
                               std::memory_order_release);
                // The rest of the ring is not read; the file is closed below with its header.
                break;
            }
        }
        // Ends only on a round that found the ring empty, so all that was in it at Finish reaches
        // the file.
        if (finish && n == 0)
            break;
    }
    std::string error;
    S->File->Close(error);
    std::lock_guard<std::mutex> guard(S->Lock);
    S->CloseError = error;
    S->Ended.store(true, std::memory_order_release);
    S->Done.notify_all();
}

bool TRecordingDrain::Finish(std::chrono::milliseconds Bound, std::string &Error)
{
    // A second call (the destructor after Stop) returns at once.
    if (Finished_)
        return true;
    Finished_ = true;
    std::unique_lock<std::mutex> lock(Shared_->Lock);
    Shared_->FinishAsked = true;
    Shared_->Wake.notify_all();
    if (Shared_->Done.wait_for(lock, Bound, [this] { return Shared_->Ended.load(); })) {
        Error = Shared_->CloseError;
        lock.unlock();
        Thread_.join();
        return true;
    }
    // Still writing: it keeps the file and what it needs for good, and leaves the ring.
    Shared_->Ring = nullptr;
    lock.unlock();
    Thread_.detach();
    StrandThread("The recording's writer", &Shared_.release()->Ended);
    return false;
}
