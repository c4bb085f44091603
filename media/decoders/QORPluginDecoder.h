// What the two plug-in decoders (TDecoderQT over "QTplg.dll", TDecoderOGG over
// "OGGplg.dll") share: the loaded library with its five entry points, and a decoder
// that asks it for PCM. The plug-in is outside code: everything its information
// record says is checked before it is used.
//
// Threading: Load and Unload run in the start-up and shut-down steps, while no
// decoder is in use; decoders run under the decoder lock.
#pragma once

#include "media/QORdsp_resampling.h"
#include "media/decoders/DecoderPluginContract.h"
#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <string>

class TPluginLibrary {
public:
    explicit TPluginLibrary(const char *FileName) : fileName_(FileName) {}
    TPluginLibrary(const TPluginLibrary &) = delete;
    TPluginLibrary &operator=(const TPluginLibrary &) = delete;

    // Loads the library from Folder by absolute path; Available only when it loaded
    // and has all five entry points.
    bool Load(const std::string &Folder);
    void Unload();
    // Serves from these entry points as if a loaded library had them (tests put a
    // plug-in of their own here).
    void UseEntries(TPluginCreateObj Create, TPluginDestroyObj Destroy, TPluginOpen Open, TPluginGetSamples Get,
                    TPluginClose Close);
    bool Available() const { return available_; }
    // Changes with every load and unload, so a decoder can tell that a handle it holds
    // came from a library that is gone.
    uint32_t Generation() const { return generation_; }

    TPluginCreateObj CreateObj = nullptr;
    TPluginDestroyObj DestroyObj = nullptr;
    TPluginOpen OpenFile = nullptr;
    TPluginGetSamples GetSamples = nullptr;
    TPluginClose CloseFile = nullptr;

private:
    const char *fileName_;
    TDynamicLibrary library_;
    bool available_ = false;
    uint32_t generation_ = 0;
};

class TPluginDecoder {
public:
    explicit TPluginDecoder(TPluginLibrary &Library) : lib_(Library) {}
    ~TPluginDecoder();
    TPluginDecoder(const TPluginDecoder &) = delete;
    TPluginDecoder &operator=(const TPluginDecoder &) = delete;

    // False unless the library is available, nothing is open, the file exists, the
    // plug-in opens it and its information record holds up.
    bool Open(const std::string &FileName);
    // Source bytes (64-bit product, cut to whole frames below 2 GiB); 0 when not open.
    int32_t GetLength() const;
    const TWaveFormatEx &GetFormat() const { return format_; }
    // Whole frames from source byte Pos; never more than Count bytes, whatever the
    // plug-in answers.
    int32_t GetData(int32_t Pos, void *Buffer, int32_t Count);
    void Close();

private:
    TPluginLibrary &lib_;
    bool opened_ = false;
    void *handle_ = nullptr;
    uint32_t handleGeneration_ = 0;
    int32_t length_ = 0;
    int32_t info_[PluginInfoCount] = {};
    int32_t frameBytes_ = 0;
    TWaveFormatEx format_;
};
