#include "media/mpeg/CPUspecs.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

bool HardwareCpuid(uint32_t leaf, uint32_t regs[4])
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(leaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return false;
#endif
}

std::atomic<uint32_t> gFeatures{0};

} // namespace

uint32_t DetectCPUFeatures(TCpuidSource source)
{
    // Every processor this builds for has a floating-point unit with SSE enabled by
    // the operating system, so there is nothing to probe (and no control register is
    // touched to find out).
    uint32_t word = kCpuFpu;
    uint32_t regs[4] = {0, 0, 0, 0};
    if (!source || !source(0, regs)) {
        // No CPUID: an old processor, taken as Intel family 4.
        return word | kCpuIntel | kCpuFamily4;
    }
    switch (regs[2]) { // the third word of the vendor string
    case 0x6C65746E: word |= kCpuIntel; break;   // "ntel"
    case 0x444D4163: word |= kCpuAmd; break;     // "cAMD"
    case 0x64616574: word |= kCpuCyrix; break;   // "tead"
    case 0x736C7561: word |= kCpuCentaur; break; // "auls"
    default: word |= kCpuOtherVendor; break;
    }
    source(1, regs);
    const uint32_t family = (regs[0] >> 8) & 0xFF;
    if (family == 4)
        return word | kCpuFamily4;
    word |= family == 5 ? kCpuFamily5 : kCpuFamily6;
    const uint32_t standard = regs[3];
    if (source(0x80000001u, regs)) {
        const uint32_t extended = regs[3];
        if (extended & (1u << 31))
            word |= kCpu3DNow;
        if (extended & (1u << 15))
            word |= kCpuCmov;
        if (extended & (1u << 30))
            word |= kCpu3DNowExt;
        if (extended & (1u << 22))
            word |= kCpuMmxExt;
    }
    if (standard & (1u << 23))
        word |= kCpuMmx;
    if (standard & (1u << 15))
        word |= kCpuCmov;
    if (standard & (1u << 25))
        word |= kCpuMmxExt | kCpuSse;
    return word;
}

uint32_t GetCPUFeatures()
{
    uint32_t word = gFeatures.load(std::memory_order_relaxed);
    if (word == 0) {
        word = DetectCPUFeatures(HardwareCpuid);
        gFeatures.store(word, std::memory_order_relaxed);
    }
    return word;
}

bool CpuHasAvx2Fma()
{
    // The feature word has no bit for these, so the MP3 decoder asks here. The compiler's
    // test also checks that the operating system saves the wide registers.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
