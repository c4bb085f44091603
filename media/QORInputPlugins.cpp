#include "media/QORInputPlugins.h"
#include "platform/RegularFile.h"

#include "common/Rounding.h"
#include "media/decoders/QORDirectShow.h"
#include "media/decoders/QORcda.h"
#include "media/decoders/QORogg.h"
#include "media/decoders/QORqt.h"
#include "media/decoders/QORmp3.h"
#include "media/decoders/QORwav.h"
#include "platform/ProcessInfo.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>

std::recursive_mutex &DecoderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

uint8_t *Mp3ScratchBuffer()
{
    static uint8_t buffer[Mp3ScratchBytes];
    return buffer;
}

void InputPluginsStartUp(const std::string &ProgramFolder)
{
    const std::string folder = ProgramFolder.empty() ? ::ProgramFolder() : ProgramFolder;
    TDecoderQT::StartUp(folder);
    TDecoderOGG::StartUp(folder);
    Mp3DecoderStartUp(folder);
}

void InputPluginsShutDown()
{
    Mp3DecoderShutDown();
    TDecoderOGG::ShutDown();
    TDecoderQT::ShutDown();
}

namespace {

constexpr int32_t TargetBytesPerSec = 176400;
constexpr int32_t TargetFrameBytes = 4;
constexpr int32_t MaxTargetBytes = INT32_MAX / TargetFrameBytes * TargetFrameBytes;

const std::array<const char *, 9> SupportedExtensions = {
    ".MP3", ".WAV", ".OGG", ".WMA", ".AIF", ".AIFF", ".AU", ".M4A", ".MP4",
};

std::string UpperExtension(const std::string &FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = FileName.substr(dot);
    for (char &c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

int32_t ClampTargetBytes(int64_t n)
{
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, MaxTargetBytes));
}

} // namespace

TDataProvider::TDataProvider()
    : wav_(std::make_unique<TDecoderWAV>()), ogg_(std::make_unique<TDecoderOGG>()),
      qt_(std::make_unique<TDecoderQT>()), mp3_(std::make_unique<TDecoderMP3>()),
      cda_(std::make_unique<TDecoderCDA>())
{
    WaveFormatInit(targetFormat_, 16, 2, 44100);
}

TDataProvider::~TDataProvider()
{
    Close();
}

bool TDataProvider::IsSupportedFile(const std::string &Ext)
{
    if (Ext == ".CDA")
        return CDAccessMethod() > 0;
    return std::find_if(SupportedExtensions.begin(), SupportedExtensions.end(),
                        [&](const char *e) { return Ext == e; }) != SupportedExtensions.end();
}

int32_t TDataProvider::ToTargetBytes(int64_t n, uint32_t SourceBytesPerSec)
{
    if (SourceBytesPerSec == 0 || n <= 0)
        return 0;
    const long double exact = static_cast<long double>(n) * TargetBytesPerSec / SourceBytesPerSec;
    if (exact >= static_cast<long double>(MaxTargetBytes))
        return MaxTargetBytes;
    const int64_t r = RoundHalfEven64(static_cast<double>(exact));
    const int64_t rem = r % 4;
    const int64_t r4 = rem == 0 ? r : (r + 2) / 4 * 4;
    return ClampTargetBytes(r4);
}

// Calls fn with the file decoder that serves the open song, or with nothing.
template <typename Fn> auto TDataProvider::WithDecoder(Fn &&fn)
{
    switch (kind_) {
    case TKind::WAV:
        return fn(wav_.get());
    case TKind::OGG:
        return fn(ogg_.get());
    case TKind::QT:
        return fn(qt_.get());
    case TKind::MP3:
        return fn(mp3_.get());
    case TKind::CDA:
        return fn(cda_.get());
    default:
        return fn(static_cast<TDecoderWAV *>(nullptr));
    }
}

bool TDataProvider::Open(const std::string &FileName)
{
    if (opened_) {
        LastError = -2;
        return false;
    }
    kind_ = TKind::None;
    const std::string ext = UpperExtension(FileName);
    if (!IsSupportedFile(ext)) {
        LastError = -1;
        return false;
    }
    // A CD track names a drive, not a file; every other song must be a regular file: a
    // FIFO or device under a song's name would hang the decoders or feed them for ever.
    if (ext != ".CDA" && PathKind(FileName) != TPathKind::Regular) {
        LastError = -1;
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(DecoderLock());
    bool ok = false;
    try {
        ok = OpenLocked(FileName, ext);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        CloseLocked();
        LastError = -1;
        return false;
    }
    opened_ = true;
    return true;
}

// Pre: the decoder lock is held. On false the caller closes every decoder.
bool TDataProvider::OpenLocked(const std::string &FileName, const std::string &Ext)
{
    // The extension's own decoder, when the QT plug-in does not serve the song.
    struct TExtensionKind {
        const char *Ext;
        TKind Kind;
    };
    static const TExtensionKind kinds[] = {
        {".MP3", TKind::MP3},        {".WAV", TKind::WAV},        {".CDA", TKind::CDA},
        {".OGG", TKind::OGG},        {".WMA", TKind::DirectShow}, {".AU", TKind::DirectShow},
        {".AIF", TKind::DirectShow}, {".AIFF", TKind::DirectShow},
    };
    auto takeFrom = [&](auto *d, int64_t &length) {
        if (!d->Open(FileName))
            return false;
        length = d->GetLength();
        sourceFormat_ = d->GetFormat();
        return true;
    };

    int64_t length = 0;
    // The plug-in gets the first word on every song but ".WMA" (it takes only the MP4
    // family, so our own decoders keep their files).
    if (Ext != ".WMA") {
        if (takeFrom(qt_.get(), length) && length >= 1)
            kind_ = TKind::QT;
        else
            qt_->Close();
    }
    if (kind_ == TKind::None) {
        for (const TExtensionKind &k : kinds)
            if (Ext == k.Ext)
                kind_ = k.Kind;
        if (kind_ == TKind::None)
            return false;
        if (kind_ == TKind::DirectShow) {
            directShow_ = std::make_unique<TDirectShowFileReader>(FileName);
            sourceFormat_ = directShow_->Format();
            dsNextFrame_ = 0;
        } else if (!WithDecoder([&](auto *d) { return d && takeFrom(d, length); })) {
            return false;
        }
    }

    // Only layouts the conversion can take: anything else would divide by zero or
    // overrun the scratch area.
    if (!IsConvertibleFormat(sourceFormat_))
        return false;
    needsConversion_ = sourceFormat_.nSamplesPerSec != targetFormat_.nSamplesPerSec ||
                       sourceFormat_.wBitsPerSample != targetFormat_.wBitsPerSample ||
                       sourceFormat_.nChannels != targetFormat_.nChannels;
    if (kind_ == TKind::DirectShow) {
        // The duration is already a length in target bytes.
        const int64_t duration = directShow_->Duration();
        if (duration <= 0 || duration > INT64_MAX / TargetBytesPerSec)
            return false;
        Length = ClampTargetBytes(duration * TargetBytesPerSec / 10000000 / TargetFrameBytes * TargetFrameBytes);
        sourceFrames_ = duration * sourceFormat_.nSamplesPerSec / 10000000;
    } else {
        // At least one whole source frame.
        if (length < sourceFormat_.nBlockAlign)
            return false;
        sourceFrames_ = length / sourceFormat_.nBlockAlign;
        Length = needsConversion_ ? ToTargetBytes(length, sourceFormat_.nAvgBytesPerSec)
                                  : ClampTargetBytes(length / TargetFrameBytes * TargetFrameBytes);
    }
    return Length >= TargetFrameBytes;
}

int32_t TDataProvider::ReadData(int32_t Pos, void *Dest, int32_t Count)
{
    if (!opened_)
        return 0;
    if (!Dest || Pos < 0 || Count <= 0)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(DecoderLock());
    if (!opened_)
        return 0; // closed by another thread while this one waited
    try {
        return ReadLocked(Pos, static_cast<uint8_t *>(Dest), Count);
    } catch (...) {
        dsNextFrame_ = -1;
        return 0;
    }
}

// Pre: the decoder lock is held.
int32_t TDataProvider::ReadLocked(int32_t Pos, uint8_t *Dest, int32_t Count)
{
    if (Pos >= Length)
        return 0;
    if (!needsConversion_ && kind_ != TKind::DirectShow) {
        const int32_t want = std::min(Count, Length - Pos);
        const int32_t got = WithDecoder([&](auto *d) { return d ? d->GetData(Pos, Dest, want) : 0; });
        return std::clamp(got, 0, want);
    }
    // Positions inside a frame are taken from the frame's start.
    const int64_t first = Pos / TargetFrameBytes;
    const int64_t frames = std::min<int64_t>(Count / TargetFrameBytes, Length / TargetFrameBytes - first);
    if (frames <= 0)
        return 0;
    const int64_t done = needsConversion_ ? ReadConverted(first, Dest, frames) : FetchSource(first, frames, Dest);
    return static_cast<int32_t>(done * TargetFrameBytes);
}

// Delivers target frames [FirstFrame, FirstFrame + Frames) into Dest through the
// scratch area, piece by piece, each piece's source frames fetched whole. Every target
// frame comes from the same source frame whatever the read's start and size, so blocks
// read one after another join seamlessly. Answers the frames delivered.
// Pre: the decoder lock is held.
int64_t TDataProvider::ReadConverted(int64_t FirstFrame, uint8_t *Dest, int64_t Frames)
{
    const uint32_t srcRate = sourceFormat_.nSamplesPerSec;
    const uint32_t dstRate = targetFormat_.nSamplesPerSec;
    // An MP3 song at half the rate with the deck's channels and sample size (22050 Hz
    // stereo): the decoder places every frame twice straight into Dest, the bits of
    // the conversion below (target frame j from source frame j / 2) without its pass
    // over the scratch area.
    if (kind_ == TKind::MP3 && uint64_t(srcRate) * 2 == dstRate &&
        sourceFormat_.wBitsPerSample == targetFormat_.wBitsPerSample &&
        sourceFormat_.nChannels == targetFormat_.nChannels) {
        const int32_t bytes = static_cast<int32_t>(Frames * TargetFrameBytes);
        return mp3_->GetDataTwice(static_cast<int32_t>(FirstFrame * TargetFrameBytes), Dest, bytes) / TargetFrameBytes;
    }
    const int64_t srcAlign = sourceFormat_.nBlockAlign;
    const uint8_t silence = sourceFormat_.wBitsPerSample == 8 ? 0x80 : 0x00;
    // A piece's source frames, plus one for the rounding at each end, fit the scratch.
    const int64_t scratchFrames = Mp3ScratchBytes / srcAlign;
    const int64_t pieceFrames = std::max<int64_t>(1, (scratchFrames - 2) * dstRate / srcRate);
    uint8_t *scratch = Mp3ScratchBuffer();

    int64_t done = 0;
    while (done < Frames) {
        const int64_t j = FirstFrame + done;
        const int64_t m = std::min(Frames - done, pieceFrames);
        const int64_t sFirst = ConvertSourceFrameOf(j, srcRate, dstRate);
        const int64_t sEnd = ConvertSourceFrameOf(j + m - 1, srcRate, dstRate) + 1;
        const int64_t span = sEnd - sFirst;
        // The rounded length may reach a frame or two past the source's last frame:
        // those target frames are silence, not a short read.
        const int64_t wanted = std::clamp<int64_t>(sourceFrames_ - sFirst, 0, span);
        const int64_t got = wanted > 0 ? std::clamp<int64_t>(FetchSource(sFirst, wanted, scratch), 0, wanted) : 0;
        std::memset(scratch + got * srcAlign, silence, static_cast<size_t>((span - got) * srcAlign));
        const int64_t validEnd = got < wanted ? sFirst + got : sEnd;
        const int64_t valid = std::min(m, ConvertDestFrames(validEnd, srcRate, dstRate) - j);
        if (valid <= 0)
            break;
        const int32_t written =
            ConvertPCMAt(targetFormat_, Dest + done * TargetFrameBytes, static_cast<int32_t>(valid * TargetFrameBytes),
                         sourceFormat_, scratch, static_cast<int32_t>(span * srcAlign), sFirst, j);
        done += written / TargetFrameBytes;
        if (written < m * TargetFrameBytes)
            break;
    }
    return done;
}

// Source frames [FirstFrame, FirstFrame + Frames) into Buffer; answers the frames
// delivered. Pre: the decoder lock is held.
int64_t TDataProvider::FetchSource(int64_t FirstFrame, int64_t Frames, uint8_t *Buffer)
{
    const int64_t align = sourceFormat_.nBlockAlign;
    if (kind_ == TKind::DirectShow) {
        // The reader goes in sequence: it seeks only when a read does not start where
        // the last one ended, or one frame before it (the conversion may take a frame
        // twice across two reads; that frame is kept).
        int64_t carried = 0;
        if (FirstFrame == dsNextFrame_ - 1 && dsNextFrame_ > 0) {
            std::memcpy(Buffer, dsCarry_, static_cast<size_t>(align));
            carried = 1;
        } else if (FirstFrame != dsNextFrame_) {
            dsNextFrame_ = -1;
            // The first 100-ns tick inside the frame: the reader maps it back to it.
            directShow_->Seek(FirstFrame * 10000000 / sourceFormat_.nSamplesPerSec);
            dsNextFrame_ = FirstFrame;
        }
        const int64_t got = ReadDirectShow(Buffer + carried * align, (Frames - carried) * align) / align;
        dsNextFrame_ += got;
        const int64_t total = carried + got;
        if (total > 0)
            std::memcpy(dsCarry_, Buffer + (total - 1) * align, static_cast<size_t>(align));
        return total;
    }
    const int64_t pos = FirstFrame * align;
    if (pos > INT32_MAX)
        return 0;
    const int32_t got = WithDecoder([&](auto *d) {
        return d ? d->GetData(static_cast<int32_t>(pos), Buffer, static_cast<int32_t>(Frames * align)) : 0;
    });
    return std::max(got, 0) / align;
}

// Reads in sequence until Bytes or the end of the stream. Pre: the decoder lock is held.
int64_t TDataProvider::ReadDirectShow(uint8_t *Buffer, int64_t Bytes)
{
    int64_t done = 0;
    while (done < Bytes) {
        const int32_t n = directShow_->Read(Buffer + done, static_cast<int32_t>(std::min<int64_t>(Bytes - done, INT32_MAX)));
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void TDataProvider::Close()
{
    if (!opened_)
        return;
    std::lock_guard<std::recursive_mutex> guard(DecoderLock());
    CloseLocked();
}

// Pre: the decoder lock is held.
void TDataProvider::CloseLocked()
{
    opened_ = false;
    directShow_.reset();
    wav_->Close();
    ogg_->Close();
    qt_->Close();
    mp3_->Close();
    cda_->Close();
    kind_ = TKind::None;
    needsConversion_ = false;
    sourceFrames_ = 0;
    dsNextFrame_ = 0;
}
