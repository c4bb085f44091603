// "xcore.dll": the plug-in host entries. Until the host of outside effects is built
// they answer as a host that finds no effects: loading fails, everything else is a
// harmless no-op.
#include <cstdint>

#define XCORE_EXPORT extern "C" __attribute__((visibility("default")))

using TVstEnumCallback = int32_t (*)(const char *Path, const char *Name, int32_t Index);

XCORE_EXPORT int32_t vst_init(void *) { return 1; }
XCORE_EXPORT void vst_deinit() {}
XCORE_EXPORT void vst_enumerate_plugins(TVstEnumCallback) {}
XCORE_EXPORT intptr_t vst_load(int32_t) { return 0; }
XCORE_EXPORT void vst_unload(intptr_t) {}
XCORE_EXPORT void vst_process(intptr_t, float *, int32_t) {}
XCORE_EXPORT void vst_show_editor(intptr_t, int32_t) {}
XCORE_EXPORT void vst_gui_idle_refresh(intptr_t) {}
