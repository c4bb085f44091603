/*
 * Ties every M4A/MP4 decoder and the static start-up, shut-down and availability calls to one
 * shared plug-in library object.
 */
#include "media/decoders/QORqt.h"

namespace {

TPluginLibrary &Library()
{
    // Created on the first call, then reused.
    static TPluginLibrary library("QTplg.dll");
    return library;
}

} // namespace

TDecoderQT::TDecoderQT() : TPluginDecoder(Library())
{
}

bool TDecoderQT::StartUp(const std::string &Folder)
{
    return Library().Load(Folder);
}

void TDecoderQT::ShutDown()
{
    Library().Unload();
}

bool TDecoderQT::Available()
{
    return Library().Available();
}
