/*
 * Wraps the platform media stream as a PCM reader. The constructor opens the file and takes its
 * channel count, rate and duration, and Read and Seek pass through to the stream. Any non-zero
 * stream result becomes an EAudioReadError, whose text ErrorMessage takes from the fixed table or
 * else from the platform.
 */
#include "media/decoders/QORDirectShow.h"

#include <climits>

namespace {

struct TResultText {
    uint32_t Code;
    const char *Text;
};

// The texts of the streaming interface's own result codes.
const TResultText ResultTexts[] = {
    {0x80004002u, "No interface."},
    {0x80004003u, "This method tried to access an invalid pointer."},
    {0x80004004u, "The update aborted."},
    {0x80040110u, "This class cannot be created as part of an aggregate."},
    {0x80040154u, "A specified class is not registered in the registration database."},
    {0x80040401u, "An IMediaStream object could not be removed from an IMultiMediaStream object because it still "
                  "contains at least one allocated sample."},
    {0x80040402u, "The specified purpose ID can't be used for the call."},
    {0x80040403u, "No stream can be found with the specified attributes."},
    {0x80040404u, "One or more media streams don't support seeking."},
    {0x80040405u, "The stream formats are not compatible."},
    {0x80040406u, "This sample already has a pending update."},
    {0x80040407u, "The object can't accept the call because its initialize function or equivalent has not been "
                  "called."},
    {0x80040408u, "Source already defined."},
    {0x80040409u, "The stream type is not valid for this operation."},
    {0x8004040Au, "The IMultiMediaStream object is not in running state."},
    {0x80070057u, "One of the parameters is invalid."},
    {0x00040001u, "The asynchronous update is pending."},
    {0x00040002u, "Sample was not updated after forced completion."},
    {0x00040003u, "Reached the end of the stream; the sample wasn't updated."},
    {0x08000001u, "Invalid buffer size."},
};

// Platform texts longer than this many bytes are cut to it.
constexpr size_t MaxPlatformText = 300;

} // namespace

std::string TDirectShowFileReader::ErrorMessage(int32_t Result)
{
    for (const TResultText &t : ResultTexts)
        if (t.Code == static_cast<uint32_t>(Result))
            return t.Text;
    std::string text = TMediaStream::ErrorText(Result);
    if (text.empty())
        return "Unrecognized error value.";
    if (text.size() > MaxPlatformText)
        text.resize(MaxPlatformText);
    return text;
}

void TDirectShowFileReader::CheckStreamResult(int32_t Result)
{
    if (Result != 0)
        throw EAudioReadError(ErrorMessage(Result), Result);
}

TDirectShowFileReader::TDirectShowFileReader(const std::string &FileName)
{
    try {
        CheckStreamResult(stream_.Open(FileName));
        // The output format is 16-bit here, whatever the source's own sample width.
        WaveFormatInit(format_, 16, static_cast<uint16_t>(stream_.Channels()),
                       static_cast<uint32_t>(stream_.SampleRate()));
        duration_ = stream_.Duration100ns();
    } catch (...) {
        duration_ = 0;
    }
}

int32_t TDirectShowFileReader::Read(void *Buffer, int32_t Count, int64_t)
{
    if (!stream_.IsOpen() || Count <= 0)
        return 0;
    const int64_t got = stream_.Read(Buffer, Count);
    // A negative count is a stream result code; CheckStreamResult throws for it, so only counts of
    // zero or more are returned.
    if (got < 0)
        CheckStreamResult(static_cast<int32_t>(got));
    return static_cast<int32_t>(got);
}

void TDirectShowFileReader::Seek(int64_t Time)
{
    if (!stream_.IsOpen())
        CheckStreamResult(static_cast<int32_t>(0x8004040Au));
    CheckStreamResult(stream_.SeekTime(Time));
}
