#include "media/decoders/QORmp3.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <immintrin.h>
#include <filesystem>
#include <memory>
#include <mutex>

#include "media/QORInputPlugins.h"
#include "media/mpeg/CPUspecs.h"
#include "media/mpeg/MP3firstframe.h"
#include "platform/DynamicLibrary.h"
#include "platform/ProcessInfo.h"
#include "platform/RegularFile.h"

namespace {

constexpr int32_t kReaderCapacity = 65536;
constexpr int32_t kFrameOutputBytes = 5120;
// Bytes skipped in a row without a frame before the audio is taken to end there.
constexpr int32_t kMaxGarbageRun = 16384;
// Frames decoded before the frame of a position, to fill the reservoir and overlap.
constexpr int64_t kPreRollFrames = 9;
// A test decode must deliver this many 4-byte sample units (0.1 s at 44100 Hz).
constexpr int32_t kTestDecodeUnits = 4411;
constexpr int kOpenAttempts = 201;
// Headers that must follow a first frame at its spacing, with the same version, layer
// and rate, before the data is taken for MPEG audio (fewer only when the file ends
// first, but always one): a lone header-like word in a program, a picture or PCM
// is not a song.
constexpr int kChainedHeaders = 3;
constexpr int32_t kNoLimit = INT32_MAX;

using TFirstFrameFn = int32_t (*)(const char *);

struct TFrameFinder {
    std::mutex lock;
    TDynamicLibrary library;
    TFirstFrameFn fn = nullptr;
    bool tried = false;
};

TFrameFinder &Finder()
{
    static TFrameFinder f;
    return f;
}

TFirstFrameFn FirstFrameFunction()
{
    TFrameFinder &f = Finder();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.tried) {
        f.tried = true;
        const std::string folder = ProgramFolder();
        if (!folder.empty() && f.library.Load(folder + "/xcore.dll"))
            f.library.Bind("get_mpeg_first_frame_pos", f.fn);
    }
    return f.fn;
}

int32_t ClampLength(int64_t n)
{
    return int32_t(std::clamp<int64_t>(n, 0, INT32_MAX));
}

} // namespace

void Mp3DecoderStartUp(const std::string &ProgramFolder)
{
    TFrameFinder &f = Finder();
    std::lock_guard<std::mutex> guard(f.lock);
    f.fn = nullptr;
    f.library.Unload();
    f.tried = true;
    const std::string folder = ProgramFolder.empty() ? ::ProgramFolder() : ProgramFolder;
    if (!folder.empty() && f.library.Load(folder + "/xcore.dll"))
        f.library.Bind("get_mpeg_first_frame_pos", f.fn);
}

void Mp3DecoderShutDown()
{
    TFrameFinder &f = Finder();
    std::lock_guard<std::mutex> guard(f.lock);
    f.fn = nullptr;
    f.library.Unload();
    f.tried = false;
}

// Mask bits 1 MMX, 2 3DNow!, 4 SSE, 8 extended 3DNow!, 16 CMOV, 32 MMX extensions.
static const uint32_t kMaskToFeature[6] = {kCpuMmx, kCpu3DNow, kCpuSse, kCpu3DNowExt, kCpuCmov, kCpuMmxExt};

uint8_t CpuFlagsToDecoderMask(uint32_t Features)
{
    uint8_t mask = 0;
    for (int i = 0; i < 6; ++i)
        if (Features & kMaskToFeature[i])
            mask |= uint8_t(1u << i);
    return mask;
}

uint32_t DecoderMaskToCpuFlags(uint8_t Mask)
{
    uint32_t features = 0;
    for (int i = 0; i < 6; ++i)
        if (Mask & (1u << i))
            features |= kMaskToFeature[i];
    return features;
}

// ---------------------------------------------------------------------------------
// TMPStreamReader

TMPStreamReader::TMPStreamReader(int32_t Capacity) : capacity_(std::max<int32_t>(Capacity, 16)) {}

TMPStreamReader::~TMPStreamReader()
{
    Detach();
}

void TMPStreamReader::Attach(std::FILE *Stream, bool Sized)
{
    Detach();
    stream_ = Stream;
    sized_ = Sized;
    attached_ = Stream != nullptr;
    position_ = buffered_ = contiguous_ = readIndex_ = 0;
    ring_.assign(size_t(capacity_), 0);
    size_ = 0;
    if (attached_ && Sized && std::fseek(stream_, 0, SEEK_END) == 0) {
        const long end = std::ftell(stream_);
        size_ = ClampLength(end);
        std::fseek(stream_, 0, SEEK_SET);
    }
}

void TMPStreamReader::Detach()
{
    if (!attached_)
        return;
    stream_ = nullptr;
    attached_ = false;
    contiguous_ = 0;
    size_ = 0;
    buffered_ = 0;
    ring_.clear();
    ring_.shrink_to_fit();
}

bool TMPStreamReader::Fill(int32_t n)
{
    if (!attached_ || n < 0 || n > capacity_)
        return false;
    while (buffered_ < n) {
        int32_t chunk = n - buffered_ < 16384 ? std::min(16384, capacity_ - buffered_) : n - buffered_;
        const int32_t write = (readIndex_ + buffered_) % capacity_;
        chunk = std::min(chunk, capacity_ - write);
        if (chunk <= 0)
            break;
        const size_t got = std::fread(ring_.data() + write, 1, size_t(chunk), stream_);
        if (got == 0)
            break;
        buffered_ += int32_t(got);
    }
    contiguous_ = readIndex_ + buffered_ > capacity_ ? capacity_ - readIndex_ : buffered_;
    return n <= buffered_;
}

bool TMPStreamReader::Ensure(int32_t n)
{
    const bool ok = Fill(n);
    if (attached_ && n > contiguous_ && contiguous_ < buffered_)
        Linearize();
    return ok;
}

void TMPStreamReader::Linearize()
{
    // Only the buffered bytes move, with two plain copies.
    const int32_t first = std::min(buffered_, capacity_ - readIndex_);
    std::vector<uint8_t> held(ring_.begin() + readIndex_, ring_.begin() + readIndex_ + first);
    held.insert(held.end(), ring_.begin(), ring_.begin() + (buffered_ - first));
    std::memcpy(ring_.data(), held.data(), held.size());
    readIndex_ = 0;
    contiguous_ = buffered_;
}

void TMPStreamReader::Empty()
{
    readIndex_ = buffered_ = contiguous_ = 0;
}

bool TMPStreamReader::Skip(int32_t n)
{
    if (!attached_ || n < 0)
        return false;
    if (n <= buffered_) {
        buffered_ -= n;
        readIndex_ = (readIndex_ + n) % capacity_;
        position_ += n;
        contiguous_ = readIndex_ + buffered_ > capacity_ ? capacity_ - readIndex_ : buffered_;
        return true;
    }
    const int64_t target = int64_t(position_) + n;
    if (target > size_) {
        std::fseek(stream_, 0, SEEK_END);
        position_ = size_;
        Empty();
        return false;
    }
    std::fseek(stream_, long(target), SEEK_SET);
    position_ = int32_t(target);
    Empty();
    return true;
}

bool TMPStreamReader::Seek(int64_t Offset, int Origin)
{
    if (!attached_)
        return false;
    int64_t target = Offset;
    if (Origin == 1)
        target += position_;
    else if (Origin == 2)
        target += size_;
    target = std::clamp<int64_t>(target, 0, size_);
    const bool ok = std::fseek(stream_, long(target), SEEK_SET) == 0;
    position_ = int32_t(target);
    Empty();
    return ok;
}

// ---------------------------------------------------------------------------------
// TDecoderMP3

TDecoderMP3::TDecoderMP3() : reader_(kReaderCapacity)
{
    processorMask_ = CpuFlagsToDecoderMask(GetCPUFeatures());
}

TDecoderMP3::~TDecoderMP3()
{
    Close();
}

void TDecoderMP3::Close()
{
    reader_.Detach();
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    frameOutput_.clear();
    fileName_.clear();
    header_ = TMpegHeader();
    std::memset(rawHeader_, 0, sizeof rawHeader_);
    mpegVersion_ = layer_ = 0;
    bitRate_ = sampleRate_ = 0;
    pending_ = 0;
    firstOutput_ = 0;
    frameOutputBytes_ = 0;
    vbrLength_ = 0;
    frameLength_ = 0;
    audioStart_ = audioBytes_ = 0;
    needsInit_ = true;
    streaming_ = false;
    lastFrameAt_ = -1;
    nextOutput_ = 0;
    leadPcm_.clear();
    leadFrames_ = 0;
    testComplete_ = false;
    waveFormat_ = TWaveFormatEx();
}

// The frame size at the read point, padding included; 0 for a header the front end
// does not accept (or, once a stream is open, one of another stream).
int32_t TDecoderMP3::FrameLength()
{
    if (reader_.Contiguous() < 4)
        return 0;
    const uint8_t *b = reader_.Peek();
    if (!IsValidMpegHeader(b))
        return 0;
    if (layer_ != 0 && !SameMpegStream(b, rawHeader_))
        return 0;
    TMpegHeader h;
    const int32_t size = ParseFrameHeader(b, reader_.Contiguous(), h);
    if (size < 1 || h.layer < 1 || h.layer > 3)
        return 0;
    header_ = h;
    return size + (h.layer == 3 ? 4 * h.padding : h.padding);
}

bool TDecoderMP3::FindFirstFrame()
{
    TFirstFrameFn fn = FirstFrameFunction();
    if (fn) {
        int32_t pos = -1;
        try {
            pos = fn(fileName_.c_str());
        } catch (...) {
            pos = -1;
        }
        if (pos >= 0 && pos < reader_.Size()) {
            reader_.Seek(pos, 0);
            return true;
        }
    }
    // Our own scan: past any leading ID3v2 tags, then byte by byte.
    reader_.Seek(0, 0);
    while (reader_.Ensure(10)) {
        const int64_t tag = Id3v2TagSize(reader_.Peek(), reader_.Contiguous());
        if (tag <= 0 || tag > INT32_MAX || !reader_.Skip(int32_t(tag)))
            break;
    }
    for (int step = 0; step < 500000; ++step) {
        if (!reader_.Ensure(4))
            return false;
        if (IsValidMpegHeader(reader_.Peek()))
            return true;
        if (!reader_.Skip(1))
            return false;
    }
    return false;
}

bool TDecoderMP3::InitLayer()
{
    const int32_t size = frameLength_ - (header_.layer == 3 ? 4 * header_.padding : header_.padding);
    if (!InitDecoder(header_, size, 0, 0, 0, 24000))
        return false;
    coreGeneration_ = DecoderGeneration();
    needsInit_ = false;
    skipCount_ = 0;
    return true;
}

void TDecoderMP3::ReadVbrHeader()
{
    const uint8_t *f = reader_.Peek();
    const int32_t avail = std::min(reader_.Contiguous(), frameLength_);
    const bool mono = header_.mode == 3;
    const int32_t base = header_.id == 1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    // Behind a CRC the header sits 2 bytes further on, but LAME writes its tag at the
    // unprotected offset whatever the CRC: both places are looked at.
    const int32_t offsets[2] = {header_.protection == 0 ? base + 2 : base, base};
    bool found = false;
    for (int32_t offset : offsets) {
        // "Info" is the same header in a constant-bit-rate file.
        if (offset + 16 <= avail &&
            (std::memcmp(f + offset, "Xing", 4) == 0 || std::memcmp(f + offset, "Info", 4) == 0)) {
            // Its frame is no audio. Its counts are not used: the length is measured
            // by walking the frames (see WalkFrames), and the byte count leaves out any
            // tag before the frame or inside the song.
            found = true;
            break;
        }
    }
    if (!found && 36 + 18 <= avail && std::memcmp(f + 36, "VBRI", 4) == 0) {
        // The VBRI header sits 32 bytes behind the header whatever the mode.
        found = true;
    }
    if (!found)
        return;
    bitRate_ = 0;
    reader_.Skip(frameLength_);
    audioStart_ += frameLength_;
    audioBytes_ = std::max(0, audioBytes_ - frameLength_);
    frameLength_ = 0;
}

// True when kChainedHeaders headers follow the frame at the read point, each where
// the one before it ends and of the same stream. The reader does not move.
bool TDecoderMP3::HeadersChain()
{
    reader_.Ensure(16384);
    const uint8_t *b = reader_.Peek();
    const int32_t have = reader_.Contiguous();
    const bool fileEnds = int64_t(reader_.Position()) + have >= reader_.Size();
    int32_t at = MpegFrameBytes(b);
    if (at <= 0)
        return false;
    for (int k = 0; k < kChainedHeaders; ++k) {
        if (at + 4 > have)
            return fileEnds && k > 0; // the song ends: what was there agreed
        const int32_t len = MpegFrameBytes(b + at);
        if (len <= 0 || !SameMpegStream(b + at, b))
            return false;
        at += len;
    }
    return true;
}

// True when what follows the frame at the read point (frame length len) is another
// frame of the stream, a tag, or the end of the audio. A false sync inside junk
// rarely has one, so a resync takes it only when it does.
bool TDecoderMP3::NextHeaderFollows(int32_t len)
{
    const int64_t next = int64_t(reader_.Position()) + len;
    if (next >= int64_t(audioStart_) + audioBytes_)
        return true;
    reader_.Ensure(len + 10);
    if (reader_.Contiguous() < len + 4)
        return next >= reader_.Size();
    const uint8_t *b = reader_.Peek() + len;
    if (reader_.Contiguous() >= len + 10 && Id3v2TagSize(b, 10) > 0)
        return true;
    return IsValidMpegHeader(b) && SameMpegStream(b, rawHeader_);
}

bool TDecoderMP3::Open(const std::string &FileName)
{
    Close();
    try {
        stream_ = OpenRegularFileForReading(FileName);
        if (!stream_)
            return false;
        fileName_ = FileName;
        seekTable_.clear();
        reader_.Attach(stream_, true);
        frameOutput_.assign(kFrameOutputBytes, 0);
        // A trailing ID3v1 tag is not audio.
        int32_t audioEnd = reader_.Size();
        if (audioEnd >= 128 && std::fseek(stream_, audioEnd - 128, SEEK_SET) == 0) {
            char tag[3] = {};
            if (std::fread(tag, 1, 3, stream_) == 3 && std::memcmp(tag, "TAG", 3) == 0)
                audioEnd -= 128;
        }
        reader_.Seek(0, 0);
        FindFirstFrame();
        bool decoded = false;
        for (int attempt = 0; attempt < kOpenAttempts && !decoded; ++attempt) {
            // Each attempt starts afresh from where the last one left the reader.
            layer_ = 0;
            vbrLength_ = pending_ = 0;
            firstOutput_ = 0;
            frameLength_ = 0;
            seekTable_.clear();
            reader_.Ensure(16384);
            TMpegHeader h;
            int32_t rate = 0, skipped = 0;
            int32_t size = FindFrameHeader(reader_.Peek(), reader_.Contiguous(), h, rate, skipped);
            if (size > 0 && h.bitRateIndex == 0) {
                // A free-format stream (its frames repeat across the whole buffer):
                // we do not decode those, and guessing would play noise.
                Close();
                return false;
            }
            if (size <= 0) {
                // No sync in what is buffered; a stray 0xFF may have stopped the search.
                if (skipped <= 0 && reader_.Contiguous() < 4)
                    break;
                if (!reader_.Skip(std::max(skipped, 0) + 1))
                    break;
                continue;
            }
            if (skipped > 0 && !reader_.Skip(skipped))
                break;
            audioStart_ = reader_.Position();
            audioBytes_ = std::max(0, audioEnd - audioStart_);
            bitRate_ = rate;
            if (!reader_.Ensure(1441) && reader_.Contiguous() < 4)
                break;
            std::memcpy(rawHeader_, reader_.Peek(), 4);
            frameLength_ = FrameLength(); // fills header_ when the header is good
            layer_ = header_.layer == 1 ? 3 : header_.layer == 2 ? 2 : header_.layer == 3 ? 1 : 0;
            mpegVersion_ = header_.id == 1 ? 1 : header_.sync == 1 ? 2 : 3;
            if (frameLength_ < 1 || layer_ == 0 || !reader_.Ensure(frameLength_) || !HeadersChain() ||
                !InitLayer()) {
                // Not a frame we can decode: look further on.
                layer_ = 0;
                if (!reader_.Skip(1))
                    break;
                continue;
            }
            TDecoderInfo info;
            GetDecoderInfo(info);
            WaveFormatInit(waveFormat_, uint16_t(info.bitsPerSample), uint16_t(info.channels),
                           uint32_t(info.sampleRate));
            sampleRate_ = info.sampleRate;
            frameOutputBytes_ = info.samplesPerFrame * info.bitsPerSample / 8;
            ReadVbrHeader();
            seekTable_.push_back(reader_.Position());
            SetDecoderCpuFlags((GetCPUFeatures() & ~DecoderMaskToCpuFlags(0x3F)) | DecoderMaskToCpuFlags(processorMask_));
            needsInit_ = true;
            decoded = TestDecode();
        }
        if (!decoded) {
            Close();
            return false;
        }
        WalkFrames();
        needsInit_ = true;
        pending_ = 0;
        frameLength_ = 0;
        KeepLeadFrames();
        return true;
    } catch (...) {
        Close();
        return false;
    }
}

bool TDecoderMP3::TestDecode()
{
    firstOutput_ = 0;
    endOfAudio_ = false;
    garbageSeen_ = false;
    testComplete_ = false;
    leadPcm_.clear();
    leadFrames_ = 0;
    int32_t units = 0, empties = 0;
    bool anyDecoded = false;
    while (units < kTestDecodeUnits) {
        const int32_t got = DecodeNextFrame();
        if (got > 0) {
            leadPcm_.insert(leadPcm_.end(), frameOutput_.begin(), frameOutput_.begin() + got);
            ++leadFrames_;
        }
        if (got > 0 && lastFrameDecoded_) {
            units += got / 4;
            empties = 0;
            anyDecoded = true;
        } else if (endOfAudio_) {
            // A song shorter than the test: fine when it is frames up to its end.
            return anyDecoded && !garbageSeen_;
        } else if (++empties > 1000) {
            return false;
        }
        pending_ = 0;
    }
    testComplete_ = true;
    testEnd_ = reader_.Position();
    return true;
}

// Keeps the test decode's PCM for the reads from the song's start, and leaves the
// decoder going on behind it, when the test decoded exactly the song's first frames
// from a fresh start (what a seek to the start would decode, bit for bit): nothing
// skipped, the reader then at the next frame of the seek table, and no other stream
// set up in the core since. Otherwise the PCM is dropped.
void TDecoderMP3::KeepLeadFrames()
{
    const bool exact = testComplete_ && !garbageSeen_ && leadFrames_ > 0 &&
                       size_t(leadFrames_) < seekTable_.size() && seekTable_[size_t(leadFrames_)] == testEnd_ &&
                       int64_t(leadPcm_.size()) == int64_t(leadFrames_) * frameOutputBytes_ &&
                       coreGeneration_ == DecoderGeneration();
    if (!exact) {
        leadPcm_.clear();
        leadFrames_ = 0;
        return;
    }
    reader_.Seek(testEnd_, 0);
    needsInit_ = false;
    endOfAudio_ = false;
    streaming_ = true;
    nextOutput_ = int64_t(leadPcm_.size());
    lastFrameAt_ = -1;
}

// Skips bytes that are no frame of this stream: a whole ID3v2 tag in one step (files
// joined one after another carry one between songs), else byte by byte up to the next
// header; after kMaxGarbageRun bytes without one, the audio ends there.
void TDecoderMP3::SkipGarbage()
{
    frameLength_ = 0;
    garbageSeen_ = true;
    while (skipCount_ < kMaxGarbageRun) {
        if (!reader_.Ensure(10) && reader_.Contiguous() < 4)
            break;
        const int64_t tag = Id3v2TagSize(reader_.Peek(), reader_.Contiguous());
        if (tag > 0 && tag < INT32_MAX) {
            if (!reader_.Skip(int32_t(tag)))
                break;
            continue;
        }
        const int32_t len = FrameLength();
        if (len >= 1 && NextHeaderFollows(len)) {
            frameLength_ = len;
            return;
        }
        if (!reader_.Skip(1))
            break;
        ++skipCount_;
    }
    audioBytes_ = std::max(0, reader_.Position() - audioStart_);
    endOfAudio_ = true;
}

// Leaves the reader at the next frame with frameLength_ set; false when the audio
// ends first (audioBytes_ then ends there).
bool TDecoderMP3::FindNextFrame()
{
    if (frameLength_ > 0)
        return true;
    if (int64_t(reader_.Position()) - audioStart_ >= audioBytes_) {
        endOfAudio_ = true;
        return false;
    }
    if (!reader_.Ensure(4)) {
        audioBytes_ = std::max(0, reader_.Position() - audioStart_);
        endOfAudio_ = true;
        return false;
    }
    frameLength_ = FrameLength();
    if (frameLength_ < 1)
        SkipGarbage();
    return frameLength_ > 0;
}

// Counts the song's frames by walking their headers the way decoding meets them, and
// fills the seek table with every frame's offset. The length follows from the count,
// never from a VBR header's: a cut or damaged file holds fewer frames than its header
// claims, songs joined into one file more (the first song's header counts its own),
// and a song without one (VBR without a header, files without padding) is measured
// rather than estimated from one frame's bit rate. Pre: the seek table's first entry
// is the first audio frame.
void TDecoderMP3::WalkFrames()
{
    const int32_t first = seekTable_.front();
    seekTable_.clear();
    reader_.Seek(first, 0);
    frameLength_ = 0;
    skipCount_ = 0;
    endOfAudio_ = false;
    int32_t end = first;
    for (;;) {
        // The common case first: whole frames of the stream one after another in what
        // is buffered (the same test as FrameLength, without a call per frame).
        reader_.Fill(16384);
        const uint8_t *b = reader_.Peek();
        const int32_t have = reader_.Contiguous();
        const int64_t limit = int64_t(audioStart_) + audioBytes_ - reader_.Position();
        int32_t off = 0;
        while (off + 4 <= have) {
            const int32_t len = MpegFrameBytes(b + off);
            if (len <= 0 || !SameMpegStream(b + off, rawHeader_) || off + len > have || off >= limit)
                break;
            seekTable_.push_back(reader_.Position() + off);
            off += len;
        }
        if (off > 0) {
            reader_.Skip(off);
            end = reader_.Position();
            skipCount_ = 0;
            continue;
        }
        // Anything else (junk, a tag, a frame across the buffer's end, the end of the
        // audio) the way decoding meets it.
        if (!FindNextFrame())
            break;
        if (!reader_.Ensure(frameLength_))
            break; // a frame cut by the end of the file plays nothing
        seekTable_.push_back(reader_.Position());
        reader_.Skip(frameLength_);
        end = reader_.Position();
        frameLength_ = 0;
        skipCount_ = 0;
    }
    if (seekTable_.empty())
        seekTable_.push_back(first);
    audioBytes_ = std::max(0, end - audioStart_);
    vbrLength_ = ClampLength(int64_t(seekTable_.size()) * frameOutputBytes_);
    reader_.Seek(first, 0);
    frameLength_ = 0;
    skipCount_ = 0;
    endOfAudio_ = false;
}

int32_t TDecoderMP3::DecodeNextFrame()
{
    lastFrameDecoded_ = false;
    if (pending_ == 0) {
        if (!FindNextFrame())
            return 0;
        if (needsInit_ && !InitLayer()) {
            reader_.Skip(1);
            SkipGarbage();
            return 0;
        }
        if (!reader_.Ensure(frameLength_)) {
            audioBytes_ = std::max(0, reader_.Position() - audioStart_);
            endOfAudio_ = true;
            return 0;
        }
        const TDecodeResult r =
            DecodeFrame(reader_.Peek(), std::min(reader_.Contiguous(), frameLength_), reinterpret_cast<int16_t *>(frameOutput_.data()));
        reader_.Skip(frameLength_);
        frameLength_ = 0;
        skipCount_ = 0;
        pending_ = frameOutputBytes_;
        if (r.inputBytes == 0)
            std::memset(frameOutput_.data(), 0, size_t(frameOutputBytes_));
        else
            lastFrameDecoded_ = true;
    }
    const int32_t n = pending_;
    pending_ = 0;
    return n;
}

// Passes over one frame without decoding it. Pre: the reader is at a frame or junk.
bool TDecoderMP3::ScanFrame()
{
    for (int step = 0;; ++step) {
        if (step >= kMaxGarbageRun || !reader_.Ensure(4))
            return false;
        const int64_t tag = Id3v2TagSize(reader_.Peek(), reader_.Contiguous());
        if (tag > 0 && tag < INT32_MAX) {
            if (!reader_.Skip(int32_t(tag)))
                return false;
            continue;
        }
        frameLength_ = FrameLength();
        if (frameLength_ >= 1)
            break;
        if (!reader_.Skip(1))
            return false;
    }
    const int32_t len = frameLength_;
    frameLength_ = 0;
    if (int64_t(reader_.Position()) + len > int64_t(audioStart_) + audioBytes_)
        return false;
    return reader_.Skip(len);
}

void TDecoderMP3::SeekFrame(int64_t Pos)
{
    pending_ = 0;
    frameLength_ = 0;
    firstOutput_ = 0;
    needsInit_ = true;
    endOfAudio_ = false;
    if (frameOutputBytes_ <= 0 || seekTable_.empty())
        return;
    int64_t index = (std::max<int64_t>(Pos, 0) + frameOutputBytes_ - 1) / frameOutputBytes_;
    index = std::clamp<int64_t>(index - kPreRollFrames, 0, INT32_MAX);
    if (int64_t(seekTable_.size()) <= index) {
        reader_.Seek(seekTable_.back(), 0);
        if (!ScanFrame()) {
            index = int64_t(seekTable_.size()) - 1;
        } else {
            while (int64_t(seekTable_.size()) <= index) {
                const int32_t here = reader_.Position();
                if (!ScanFrame()) {
                    index = int64_t(seekTable_.size()) - 1;
                    break;
                }
                seekTable_.push_back(here);
            }
        }
    }
    reader_.Seek(seekTable_[size_t(index)], 0);
    firstOutput_ = int64_t(frameOutputBytes_) * index;
}

// True when the core still holds this song's state with the reader at a frame from
// which Start (a PCM byte position) is reached sooner than through a seek. Decoding
// on gives the bits the seek would: at least as many frames were decoded since the
// last seek as a seek's pre-roll, which rebuilds the core's state (overlap, synthesis,
// bit reservoir) exactly. Only where a reservoir reaches back further than the
// pre-roll (at the lowest bit rates) does going on keep data the seek has lost.
bool TDecoderMP3::CanGoOnTo(int64_t Start, int32_t Pos) const
{
    if (!streaming_ || needsInit_ || pending_ != 0 || endOfAudio_ || coreGeneration_ != DecoderGeneration())
        return false;
    if (lastFrameAt_ >= 0 && lastFrameAt_ <= Start && Start < nextOutput_)
        return true;
    const int64_t fob = frameOutputBytes_;
    const int64_t seekIndex = std::max<int64_t>((std::max<int64_t>(Pos, 0) + fob - 1) / fob - kPreRollFrames, 0);
    return nextOutput_ <= Start && nextOutput_ >= seekIndex * fob;
}

// Decodes the stream's bytes [Start, End) (Start a whole sample frame, Pos the read's
// own position, which chooses the seek) and hands each piece of PCM to Place as (PCM,
// its stream position, bytes), parts outside the range included. Answers the position
// up to which the range was covered; what lies behind it could not be decoded.
int64_t TDecoderMP3::DecodeRange(int32_t Pos, int64_t Start, int64_t End, const TPlace &Place)
{
    // A read whose seek would decode from the song's first frame takes that frame and
    // the next ones from the test decode's PCM (the same bits), and decoding goes on
    // behind them.
    const int64_t leadEnd = int64_t(leadPcm_.size());
    const int64_t fob = frameOutputBytes_;
    int64_t from = Start; // where the decoded frames must cover from
    if (Start < leadEnd && (int64_t(std::max(Pos, 0)) + fob - 1) / fob <= kPreRollFrames) {
        Place(leadPcm_.data(), 0, leadEnd);
        if (End <= leadEnd)
            return End;
        from = leadEnd;
    }
    int64_t at = 0; // the PCM position of the next frame's output
    if (CanGoOnTo(from, Pos)) {
        at = nextOutput_;
        if (lastFrameAt_ >= 0 && lastFrameAt_ <= from && from < at)
            Place(frameOutput_.data(), lastFrameAt_, at - lastFrameAt_);
    } else {
        SeekFrame(Pos);
        at = firstOutput_;
        lastFrameAt_ = -1;
    }
    int empties = 0;
    while (empties < 5000 && at < End && !endOfAudio_) {
        const int32_t got = DecodeNextFrame();
        if (got > 0) {
            Place(frameOutput_.data(), at, got);
            lastFrameAt_ = at;
            at += got;
            empties = 0;
        } else {
            ++empties;
        }
    }
    nextOutput_ = at;
    streaming_ = empties < 5000 && lastFrameAt_ >= 0;
    return std::max(at, from);
}

int32_t TDecoderMP3::GetData(int32_t Pos, void *Buffer, int32_t Count)
{
    if (!Buffer || Count <= 0)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(Buffer);
    if (!stream_ || frameOutputBytes_ <= 0) {
        std::memset(out, 0, size_t(Count));
        return Count;
    }
    // Frames go straight from the frame output into the caller's buffer, from the
    // whole sample frame at Pos on (a mono stream's positions are 2-byte steps).
    const int64_t align = std::max<int64_t>(waveFormat_.nBlockAlign, 1);
    const int64_t start = int64_t(std::max(Pos, 0)) / align * align;
    const int64_t end = start + Count;
    const int64_t covered = DecodeRange(Pos, start, end, [&](const uint8_t *pcm, int64_t at, int64_t bytes) {
        const int64_t from = std::max(at, start), to = std::min(at + bytes, end);
        if (from < to)
            std::memcpy(out + (from - start), pcm + (from - at), size_t(to - from));
    });
    // What could not be decoded is silence.
    const int64_t filled = std::clamp<int64_t>(covered - start, 0, Count);
    std::memset(out + filled, 0, size_t(Count - filled));
    return Count;
}

namespace {

// Runs of eight stereo frames, each 32-bit lane twice.
__attribute__((target("avx2"))) void TwiceRunsAvx2(const uint8_t *s, uint8_t *o, int64_t runs)
{
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int64_t r = 0; r < runs; ++r, s += 32, o += 64) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permutevar8x32_epi32(f, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permutevar8x32_epi32(f, high));
    }
}

// Writes each of Frames sample frames of Src (Align bytes each) twice into Out, the
// first copy of the first one at out frame First (which may lie before the buffer),
// inside out frames [0, OutFrames) only.
void PutTwice(uint8_t *Out, int64_t OutFrames, int64_t First, const uint8_t *Src, int64_t Frames, int Align)
{
    auto put = [&](int64_t o, int64_t k) {
        if (o >= 0 && o < OutFrames)
            std::memcpy(Out + o * Align, Src + k * Align, size_t(Align));
    };
    int64_t k = 0;
    for (; k < Frames && First + 2 * k < 0; ++k)
        put(First + 2 * k + 1, k);
    static const bool avx2 = CpuHasAvx2Fma();
    if (Align == 4 && avx2 && k < Frames) {
        const int64_t runs = std::max<int64_t>(0, std::min((Frames - k) / 8, (OutFrames - (First + 2 * k)) / 16));
        TwiceRunsAvx2(Src + 4 * k, Out + (First + 2 * k) * 4, runs);
        k += 8 * runs;
    }
    if (Align == 4 && k < Frames) {
        // Four stereo frames at a time: each 32-bit lane twice.
        const int64_t runs = std::max<int64_t>(0, std::min((Frames - k) / 4, (OutFrames - (First + 2 * k)) / 8));
        const uint8_t *s = Src + 4 * k;
        uint8_t *o = Out + (First + 2 * k) * 4;
        for (int64_t r = 0; r < runs; ++r, s += 16, o += 32) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi32(f, f));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi32(f, f));
        }
        k += 4 * runs;
    }
    for (; k < Frames; ++k) {
        put(First + 2 * k, k);
        put(First + 2 * k + 1, k);
    }
}

} // namespace

int32_t TDecoderMP3::GetDataTwice(int32_t Pos, void *Buffer, int32_t Count)
{
    if (!Buffer || Count <= 0)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(Buffer);
    if (!stream_ || frameOutputBytes_ <= 0) {
        std::memset(out, 0, size_t(Count));
        return Count;
    }
    // Out frame j is the song's frame j / 2: the song's frames [j0 / 2, (j0 + n + 1) / 2)
    // serve out frames [j0, j0 + n), read as GetData reads them.
    const int align = std::max<int>(waveFormat_.nBlockAlign, 1);
    const int64_t j0 = int64_t(std::max(Pos, 0)) / align;
    const int64_t n = Count / align;
    const int64_t start = j0 / 2 * align, end = (j0 + n + 1) / 2 * align;
    const int64_t covered =
        DecodeRange(int32_t(start), start, end, [&](const uint8_t *pcm, int64_t at, int64_t bytes) {
            const int64_t from = std::max(at, start), to = std::min(at + bytes, end);
            if (from < to)
                PutTwice(out, n, 2 * (from / align) - j0, pcm + (from - at), (to - from) / align, align);
        });
    const int64_t filled = std::clamp<int64_t>(2 * (covered / align) - j0, 0, n) * align;
    std::memset(out + filled, 0, size_t(Count - filled));
    return Count;
}

int32_t TDecoderMP3::GetLength() const
{
    if (sampleRate_ >= 1 && vbrLength_ >= 1)
        return vbrLength_;
    if (bitRate_ < 1 || audioBytes_ == kNoLimit)
        return 0;
    const int64_t align = std::max<int64_t>(waveFormat_.nBlockAlign, 1);
    const int64_t n = int64_t(audioBytes_) * 8 * waveFormat_.nAvgBytesPerSec / bitRate_;
    return ClampLength(std::min<int64_t>(n, INT32_MAX) / align * align);
}
