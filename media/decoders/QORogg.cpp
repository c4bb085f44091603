/*
 * Ties every Ogg decoder and the static start-up, shut-down and availability calls to one shared
 * plug-in library object.
 */
#include "media/decoders/QORogg.h"

namespace {

TPluginLibrary &Library()
{
    // Created on the first call, then reused.
    static TPluginLibrary library("OGGplg.dll");
    return library;
}

} // namespace

TDecoderOGG::TDecoderOGG() : TPluginDecoder(Library())
{
}

bool TDecoderOGG::StartUp(const std::string &Folder)
{
    return Library().Load(Folder);
}

void TDecoderOGG::ShutDown()
{
    Library().Unload();
}

bool TDecoderOGG::Available()
{
    return Library().Available();
}
