// The processor feature word from which the MP3 decoder picks its routines, detected
// once with the CPUID instruction and kept for the rest of the run.
//
// Detection only reads the processor's identification: it never changes the
// floating-point or SSE control registers of any thread.
#pragma once

#include <cstdint>

// Bits of the feature word.
enum : uint32_t {
    kCpuFpu = 0x1,
    kCpuMmx = 0x2,
    kCpu3DNow = 0x4,
    kCpuSse = 0x8,
    kCpuCmov = 0x10,
    kCpu3DNowExt = 0x20,
    kCpuMmxExt = 0x40,
    kCpuIntel = 0x100,
    kCpuAmd = 0x200,
    kCpuCyrix = 0x400,
    kCpuCentaur = 0x800,
    kCpuOtherVendor = 0x8000,
    kCpuFamily4 = 0x100000,
    kCpuFamily5 = 0x200000,
    kCpuFamily6 = 0x400000,
};

// One CPUID query: fills eax, ebx, ecx, edx of the leaf; false when the processor has
// no CPUID instruction.
using TCpuidSource = bool (*)(uint32_t leaf, uint32_t regs[4]);

// The feature word of the processor that the source describes.
uint32_t DetectCPUFeatures(TCpuidSource source);

// The feature word of this processor: the first call detects, later calls answer the
// kept word (a word of 0 is detected again).
uint32_t GetCPUFeatures();

// True when the processor and the operating system run AVX2 and FMA instructions. The
// feature word has no bit for them: the MP3 decoder asks this beside it when it chooses
// its routines.
bool CpuHasAvx2Fma();
