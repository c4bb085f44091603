// Fixture effect libraries for the effect host's tests and benchmark, compiled from the
// C sources below with the system's C compiler into a folder the caller owns:
// - an own-format effect that halves the signal (or inverts it, with INVERT) and logs
//   its calls (version, missing "clear", a slow process and a guard against being
//   destroyed while processing are chosen by defines);
// - a "DXplg.dll" stand-in with a fixed list of effect names that logs its calls;
// - a LADSPA library with a stereo identity effect, a mono identity effect and one
//   that answers NaN and infinities.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/QOReffects.h"

extern char **environ;

namespace zorvex::test {

// Runs a slot just switched on through the switch's fade, so that what it processes
// next is the effect alone.
inline void PassTheSwitchFade(TEffectPlugin &Slot)
{
    std::vector<int16_t> silence(2 * TEffectPlugin::SwitchFadeFrames);
    Slot.Process(silence.data(), static_cast<int32_t>(silence.size() * 2), 0.0);
}

// The lines a logging fixture wrote.
inline std::vector<std::string> ReadLog(const std::filesystem::path &p)
{
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline const char *OwnEffectSource = R"C(
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#ifndef DSP_VERSION
#define DSP_VERSION 2
#endif
#define EXPORT __attribute__((visibility("default")))
static void log_line(const char *text) {
    const char *path = getenv("FIXTURE_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (f) { fputs(text, f); fputc('\n', f); fclose(f); }
}
typedef struct { int alive; int busy; } inst;
EXPORT int32_t getdspversion(void) { log_line("getdspversion"); return DSP_VERSION; }
EXPORT const char *getname(void) { log_line("getname"); return "Fixture Effect"; }
EXPORT intptr_t create(void *w) { (void)w; log_line("create"); inst *i = calloc(1, sizeof *i); i->alive = 1; return (intptr_t)i; }
EXPORT void destroy(intptr_t h) {
    if (__atomic_load_n(&((inst *)h)->busy, __ATOMIC_SEQ_CST)) { fputs("destroyed while processing\n", stderr); abort(); }
    log_line("destroy"); ((inst *)h)->alive = 0; free((void *)h);
}
EXPORT void edit(intptr_t h) { (void)h; log_line("edit"); }
EXPORT void start(intptr_t h) { (void)h; log_line("start"); }
EXPORT void stop(intptr_t h) {
    if (__atomic_load_n(&((inst *)h)->busy, __ATOMIC_SEQ_CST)) { fputs("stopped while processing\n", stderr); abort(); }
    (void)h; log_line("stop");
}
#ifndef NO_CLEAR
EXPORT void clear(intptr_t h) { (void)h; log_line("clear"); }
#endif
EXPORT void process(intptr_t h, int16_t *buf, int32_t bytes, double tempo) {
    __atomic_store_n(&((inst *)h)->busy, 1, __ATOMIC_SEQ_CST);
    if (!((inst *)h)->alive) { fputs("processed after destroy\n", stderr); abort(); }
#ifdef SLOW_PROCESS
    usleep(SLOW_PROCESS);
#else
    char text[80];
    snprintf(text, sizeof text, "process %d %.4f", (int)bytes, tempo);
    log_line(text);
#endif
#ifdef INVERT
    for (int32_t i = 0; i < bytes / 2; ++i) buf[i] = (int16_t)(buf[i] == -32768 ? 32767 : -buf[i]);
#else
    for (int32_t i = 0; i < bytes / 2; ++i) buf[i] = (int16_t)(buf[i] / 2);
#endif
    __atomic_store_n(&((inst *)h)->busy, 0, __ATOMIC_SEQ_CST);
}
)C";

inline const char *DxFixtureSource = R"C(
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define EXPORT __attribute__((visibility("default")))
static void log_line(const char *text, intptr_t h) {
    const char *path = getenv("FIXTURE_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (f) { fprintf(f, "%s %ld\n", text, (long)h); fclose(f); }
}
static const char *names[] = {"Reverb Hall Large", "Echo Delay", "Flanger", "Reverb Hall Small", "Echo",
                              "Chorus Deluxe", "Chorus Deluxe Stereo", "Reverb Plate", "Zap", "Wah In Wah"};
typedef void (*cb_t)(const char *, const char *);
EXPORT void enumeratedirectshowfilters(cb_t cb) {
    char id[16];
    for (int i = 0; i < (int)(sizeof names / sizeof names[0]); ++i) { snprintf(id, sizeof id, "id%d", i); cb(id, names[i]); }
}
EXPORT intptr_t loadplugin(void *w, const uint16_t *id, int32_t frames, int32_t rate) {
    (void)w;
    char text[64];
    int n = 0;
    while (id[n] && n < 15) { text[n] = (char)id[n]; ++n; }
    text[n] = 0;
    if (frames != 8192 || rate != 44100) return 0;
    log_line(text, 0);
    if (text[0] != 'i' || text[1] != 'd') return 0;
    return 100 + atoi(text + 2);
}
EXPORT void unloadplugin(intptr_t h) { log_line("unload", h); }
EXPORT void processshortint(intptr_t h, int16_t *buf, int32_t frames) { (void)h; for (int32_t i = 0; i < frames * 2; ++i) buf[i] = (int16_t)-buf[i]; }
EXPORT void process(void) {}
EXPORT void showpluginproperties(intptr_t h) { log_line("show", h); }
EXPORT void hidepluginproperties(intptr_t h) { log_line("hide", h); }
#ifndef NO_CHANGETAB
EXPORT void changeplugintab(intptr_t h) { log_line("tab", h); }
#endif
)C";

inline const char *LadspaFixtureSource = R"C(
#include <ladspa.h>
#include <math.h>
#include <stdlib.h>
#define EXPORT __attribute__((visibility("default")))
typedef struct { LADSPA_Data *port[4]; int kind; } plug;
static LADSPA_Handle inst(const LADSPA_Descriptor *d, unsigned long rate) {
    (void)rate; plug *p = calloc(1, sizeof *p); p->kind = (int)d->UniqueID; return p;
}
static void connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data) { ((plug *)h)->port[port] = data; }
static void run(LADSPA_Handle h, unsigned long n) {
    plug *p = h;
    for (unsigned long i = 0; i < n; ++i) {
        if (p->kind == 9003) {
            p->port[2][i] = (i % 3 == 0) ? NAN : (i % 3 == 1 ? INFINITY : -INFINITY);
            p->port[3][i] = 2.0f;
        } else if (p->kind == 9002) {
            p->port[1][i] = p->port[0][i];
        } else {
            p->port[2][i] = p->port[0][i];
            p->port[3][i] = p->port[1][i];
        }
    }
}
static void cleanup(LADSPA_Handle h) { free(h); }
static const LADSPA_PortDescriptor stereo_ports[] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char *const stereo_names[] = {"In L", "In R", "Out L", "Out R"};
static const LADSPA_PortDescriptor mono_ports[] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char *const mono_names[] = {"In", "Out"};
static const LADSPA_PortRangeHint hints[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
static LADSPA_Descriptor descs[3] = {
    {9001, "zidentity", 0, "Zorvex Test Identity", "Zorvex", "None", 4, stereo_ports, stereo_names, hints, 0,
     inst, connect, 0, run, 0, 0, 0, cleanup},
    {9002, "zmono", 0, "Zorvex Test Mono", "Zorvex", "None", 2, mono_ports, mono_names, hints, 0,
     inst, connect, 0, run, 0, 0, 0, cleanup},
    {9003, "znan", 0, "Zorvex Test Wild", "Zorvex", "None", 4, stereo_ports, stereo_names, hints, 0,
     inst, connect, 0, run, 0, 0, 0, cleanup},
};
EXPORT const LADSPA_Descriptor *ladspa_descriptor(unsigned long i) { return i < 3 ? &descs[i] : 0; }
)C";

// Compiles Source into a shared library at Output with the given -D defines; true on
// success. Runs the system's C compiler without a shell. In a program built with the
// address checker the fixture is checked too, so a test that hands it a buffer shorter
// than the length it passes fails at the write instead of corrupting the heap unseen.
inline bool CompileFixture(const std::string &Source, const std::filesystem::path &Output,
                           const std::vector<std::string> &Defines = {})
{
    const std::filesystem::path source = Output.string() + ".c";
    std::ofstream(source) << Source;
    std::vector<std::string> args = {"cc", "-shared", "-fPIC", "-O1", "-o", Output.string(), source.string(), "-lm"};
#if defined(__SANITIZE_ADDRESS__)
    args.insert(args.begin() + 1, {"-fsanitize=address", "-fno-omit-frame-pointer"});
#endif
    for (const auto &d : Defines)
        args.push_back("-D" + d);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cc", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace zorvex::test
