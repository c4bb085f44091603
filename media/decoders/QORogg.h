// Ogg Vorbis files (".OGG") decoded by the "OGGplg.dll" plug-in.
// A missing plug-in makes every Open fail, nothing more.
//
// Threading: used only by the decoder front end, under the decoder lock.
#pragma once

#include "media/decoders/QORPluginDecoder.h"

#include <string>

class TDecoderOGG : public TPluginDecoder {
public:
    TDecoderOGG();

    // The unit's start-up step: loads "OGGplg.dll" from Folder. False when it is
    // missing or incomplete.
    static bool StartUp(const std::string &Folder);
    // The shut-down step; decoders made before it must be gone or unused.
    static void ShutDown();
    static bool Available();
};
