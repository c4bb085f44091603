// M4A/MP4 files (AAC, ALAC) decoded by the "QTplg.dll" plug-in. The front end offers
// it every song but ".WMA" first; the plug-in takes only the MP4 family.
// A missing plug-in makes every Open fail, nothing more.
//
// Threading: used only by the decoder front end, under the decoder lock.
#pragma once

#include "media/decoders/QORPluginDecoder.h"

#include <string>

class TDecoderQT : public TPluginDecoder {
public:
    TDecoderQT();

    // The unit's start-up step: loads "QTplg.dll" from Folder. False when it is
    // missing or incomplete.
    static bool StartUp(const std::string &Folder);
    // The shut-down step; decoders made before it must be gone or unused.
    static void ShutDown();
    static bool Available();
};
