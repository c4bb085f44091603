/* The five entry points of a decoder plug-in ("QTplg.dll", "OGGplg.dll"), all with C
 * linkage, as both the plug-ins and the decoders over them see them. Handles and
 * buffers are pointers; counts stay 32-bit.
 *
 *   "create_obj"()                                   -> a decoder handle (null: none)
 *   "destroy_obj"(handle)
 *   "open"(handle, file name (UTF-8), int32_t info[6]) -> non-zero on success
 *   "getsamples"(handle, buffer, frame count, first frame) -> frames written
 *   "close"(handle)
 *
 * The information record "open" fills: */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PluginInfoRate = 0,        /* sample rate in Hz */
    PluginInfoChannels = 1,
    PluginInfoFormatBits = 2,  /* bits per sample for the wave format */
    PluginInfoSampleBits = 3,  /* bits per sample for all byte arithmetic */
    PluginInfoUnused = 4,
    PluginInfoFrames = 5,      /* total length in frames */
    PluginInfoCount = 6
};

typedef void *(*TPluginCreateObj)(void);
typedef void (*TPluginDestroyObj)(void *handle);
typedef int32_t (*TPluginOpen)(void *handle, const char *fileName, int32_t *info);
/* Interleaved PCM in the layout of the information record; fewer frames at the end. */
typedef int32_t (*TPluginGetSamples)(void *handle, void *buffer, int32_t frames, int32_t firstFrame);
typedef void (*TPluginClose)(void *handle);

#ifdef __cplusplus
}
#endif

/* A plug-in defines its entry points with these, so that "open" and "close" are
 * exported under the names the loader looks for without clashing with the C
 * library's functions of the same names inside the plug-in. */
#define ZORVEX_PLUGIN_EXPORT __attribute__((visibility("default")))
#define ZORVEX_PLUGIN_ENTRY(name) __asm__(name)

/* Declares the five entry points a plug-in then defines, inside its extern "C" block:
 * PluginCreateObj, PluginDestroyObj, PluginOpen, PluginGetSamples and PluginClose. */
#define ZORVEX_PLUGIN_DECLARE_ENTRIES                                                                   \
    ZORVEX_PLUGIN_EXPORT void *PluginCreateObj(void) ZORVEX_PLUGIN_ENTRY("create_obj");                 \
    ZORVEX_PLUGIN_EXPORT void PluginDestroyObj(void *handle) ZORVEX_PLUGIN_ENTRY("destroy_obj");        \
    ZORVEX_PLUGIN_EXPORT int32_t PluginOpen(void *handle, const char *fileName, int32_t *info)          \
        ZORVEX_PLUGIN_ENTRY("open");                                                                    \
    ZORVEX_PLUGIN_EXPORT int32_t PluginGetSamples(void *handle, void *buffer, int32_t frames,           \
                                                  int32_t firstFrame) ZORVEX_PLUGIN_ENTRY("getsamples"); \
    ZORVEX_PLUGIN_EXPORT void PluginClose(void *handle) ZORVEX_PLUGIN_ENTRY("close");
