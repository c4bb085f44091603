/*
 * Binds the five plug-in entry points, either from a shared library in a folder or from given
 * function pointers, and drives one decoder handle over them. TPluginLibrary bumps a generation
 * counter whenever its entry set may change. TPluginDecoder records the generation its handle came
 * from and calls close or destroy only while that generation is current. GetLength and GetData
 * return 0 until Open succeeds.
 */
#include "media/decoders/QORPluginDecoder.h"

#include <climits>
#include <filesystem>
#include <system_error>

bool TPluginLibrary::Load(const std::string &Folder)
{
    Unload();
    ++generation_;
    const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(Folder) / fileName_);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !library_.Load(path.string()))
        return false;
    // The && chain stops at the first missing entry, and any missing entry makes the library
    // unavailable and unloads it.
    available_ = library_.Bind("create_obj", CreateObj) && library_.Bind("destroy_obj", DestroyObj) &&
                 library_.Bind("open", OpenFile) && library_.Bind("getsamples", GetSamples) &&
                 library_.Bind("close", CloseFile);
    if (!available_)
        Unload();
    return available_;
}

void TPluginLibrary::Unload()
{
    // The generation is bumped only when something was bound, so unloading an empty library leaves
    // decoders' handles current.
    if (available_ || library_.IsLoaded())
        ++generation_;
    available_ = false;
    CreateObj = nullptr;
    DestroyObj = nullptr;
    OpenFile = nullptr;
    GetSamples = nullptr;
    CloseFile = nullptr;
    library_.Unload();
}

void TPluginLibrary::UseEntries(TPluginCreateObj Create, TPluginDestroyObj Destroy, TPluginOpen Open,
                                TPluginGetSamples Get, TPluginClose Close)
{
    Unload();
    ++generation_;
    CreateObj = Create;
    DestroyObj = Destroy;
    OpenFile = Open;
    GetSamples = Get;
    CloseFile = Close;
    available_ = Create && Destroy && Open && Get && Close;
}

TPluginDecoder::~TPluginDecoder()
{
    Close();
    // A handle from a library that has since gone cannot be given back; it is dropped.
    if (handle_ && lib_.Available() && handleGeneration_ == lib_.Generation())
        lib_.DestroyObj(handle_);
}

bool TPluginDecoder::Open(const std::string &FileName)
{
    if (!lib_.Available() || opened_)
        return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
        return false;
    // A handle is kept across files while the generation holds; after a reload it is replaced
    // without being destroyed. A null handle still records the new generation and is retried on
    // the next Open.
    if (!handle_ || handleGeneration_ != lib_.Generation()) {
        handle_ = lib_.CreateObj();
        handleGeneration_ = lib_.Generation();
        if (!handle_)
            return false;
    }
    int32_t info[PluginInfoCount] = {};
    if (lib_.OpenFile(handle_, FileName.c_str(), info) == 0)
        return false;

    // The record comes from outside code: a zero frame size would divide by zero and
    // a format that differs from the delivered samples would be read as noise.
    const int32_t rate = info[PluginInfoRate];
    const int32_t channels = info[PluginInfoChannels];
    const int32_t bits = info[PluginInfoSampleBits];
    const bool sane = rate >= 1 && channels >= 1 && channels <= 64 && bits >= 8 && bits <= 32 && bits % 8 == 0 &&
                      info[PluginInfoFormatBits] == bits && info[PluginInfoFrames] >= 0;
    if (!sane) {
        lib_.CloseFile(handle_);
        return false;
    }
    for (int i = 0; i < PluginInfoCount; ++i)
        info_[i] = info[i];
    frameBytes_ = channels * (bits / 8);
    // The byte length is clamped to whole frames below INT32_MAX. Stereo 16-bit gives 4-byte
    // frames, so 600,000,000 frames would be 2,400,000,000 bytes, and the length becomes
    // 2,147,483,644.
    int64_t length = static_cast<int64_t>(info[PluginInfoFrames]) * frameBytes_;
    if (length > INT32_MAX)
        length = INT32_MAX / frameBytes_ * frameBytes_;
    length_ = static_cast<int32_t>(length);
    WaveFormatInit(format_, static_cast<uint16_t>(bits), static_cast<uint16_t>(channels), static_cast<uint32_t>(rate));
    opened_ = true;
    return true;
}

int32_t TPluginDecoder::GetLength() const
{
    return opened_ && lib_.Available() ? length_ : 0;
}

int32_t TPluginDecoder::GetData(int32_t Pos, void *Buffer, int32_t Count)
{
    if (!opened_ || !lib_.Available() || !Buffer || Pos < 0 || Count <= 0)
        return 0;
    // Pos and Count are in bytes: with 4-byte frames, Count 4099 asks for 1024 frames and Pos 10
    // starts at frame 2.
    const int32_t frames = Count / frameBytes_;
    if (frames <= 0)
        return 0;
    const int32_t got = lib_.GetSamples(handle_, Buffer, frames, Pos / frameBytes_);
    if (got <= 0)
        return 0;
    // A plug-in that claims more frames than it was asked for has already overrun the
    // buffer; never let the claim travel further.
    return (got > frames ? frames : got) * frameBytes_;
}

void TPluginDecoder::Close()
{
    if (!opened_)
        return;
    opened_ = false;
    length_ = 0;
    // The plug-in's close is skipped when the handle is from an earlier library or the library is
    // gone.
    if (lib_.Available() && handleGeneration_ == lib_.Generation())
        lib_.CloseFile(handle_);
}
