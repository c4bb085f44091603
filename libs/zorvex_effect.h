/* The contract of a Zorvex effect library (the "effects" folder beside the program).
 *
 * A library exports these nine entry points with the C calling convention; the host
 * refuses a library that lacks any of them or whose getdspversion() is not
 * ZORVEX_DSP_VERSION.
 *
 * Threads: getdspversion, getname, create, destroy, edit, start and stop are called on
 * the user-interface thread; process on the audio thread, and never at the same time
 * as destroy or stop of the same instance. process must not allocate, lock, wait or
 * touch files. clear is bound but never called by the host.
 */
#ifndef ZORVEX_EFFECT_H
#define ZORVEX_EFFECT_H

#include <stdint.h>

#define ZORVEX_DSP_VERSION 2

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t ZorvexEffectInstance;

/* Must answer ZORVEX_DSP_VERSION. */
typedef int32_t (*zorvex_getdspversion_fn)(void);
/* The effect's name, zero-terminated UTF-8, valid while the library is loaded. */
typedef const char *(*zorvex_getname_fn)(void);
/* A new instance; MainWindow is the program's main window (a QWidget *). */
typedef ZorvexEffectInstance (*zorvex_create_fn)(void *MainWindow);
typedef void (*zorvex_instance_fn)(ZorvexEffectInstance Instance); /* destroy, edit, start, stop, clear */
/* Processes Bytes bytes of interleaved 16-bit stereo samples at 44100 Hz in place;
 * Tempo is the deck's current tempo in beats per minute (0 when unknown). */
typedef void (*zorvex_process_fn)(ZorvexEffectInstance Instance, int16_t *Buffer, int32_t Bytes, double Tempo);

#ifdef __cplusplus
}
#endif

#endif
