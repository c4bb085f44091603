// "DXplg.dll": the library of built-in effects. This first version offers no effects:
// the enumeration calls back for none, loading answers 0, the rest does nothing.
#include <cstdint>

#define DXPLG_EXPORT extern "C" __attribute__((visibility("default")))

using TDxEnumCallback = void (*)(const char *Identifier, const char *Name);

DXPLG_EXPORT void enumeratedirectshowfilters(TDxEnumCallback) {}
DXPLG_EXPORT intptr_t loadplugin(void *, const char16_t *, int32_t, int32_t) { return 0; }
DXPLG_EXPORT void unloadplugin(intptr_t) {}
DXPLG_EXPORT void processshortint(intptr_t, int16_t *, int32_t) {}
DXPLG_EXPORT void process() {}
DXPLG_EXPORT void showpluginproperties(intptr_t) {}
DXPLG_EXPORT void hidepluginproperties(intptr_t) {}
DXPLG_EXPORT void changeplugintab(intptr_t) {}
