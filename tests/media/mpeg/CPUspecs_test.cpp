// The processor feature word, from processors described register by register.
#include <gtest/gtest.h>

#include <cstring>

#include "media/decoders/QORmp3.h"
#include "media/mpeg/CPUspecs.h"
#include "media/mpeg/MP3decoderInternal.h"
#include "media/mpeg/MP3decoder.h"

namespace {

// A processor as the fake CPUID reports it; with hasCpuid false, every query fails, and the last
// case uses that.
struct TFakeCpu {
    // Copied four bytes at a time into three registers, so it must hold at least 12 bytes; the
    // terminator is never copied.
    const char *vendor; // 12 characters
    uint32_t family;
    uint32_t standardEdx;
    uint32_t extendedEdx;
    bool hasCpuid;
};
// FakeCpuid reads the processor from here because its signature carries no context. Each case
// points it at its own processor before detecting, so it must not be null when the detector calls
// back.
const TFakeCpu *gCpu = nullptr;

bool FakeCpuid(uint32_t leaf, uint32_t regs[4])
{
    if (!gCpu->hasCpuid)
        return false;
    // Leaves not handled below answer all zeros, so the detector finds no feature bits in them.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) {
        // regs holds EAX, EBX, ECX, EDX. The vendor goes into EBX, EDX and ECX in that order, so
        // "GenuineIntel" splits as "Genu", "ineI", "ntel".
        std::memcpy(&regs[1], gCpu->vendor, 4);
        std::memcpy(&regs[3], gCpu->vendor + 4, 4);
        std::memcpy(&regs[2], gCpu->vendor + 8, 4);
    } else if (leaf == 1) {
        // The family sits in bits 8 to 11 of EAX, with no model or stepping bits. Family 15
        // becomes 0xF00.
        regs[0] = gCpu->family << 8;
        regs[3] = gCpu->standardEdx;
    } else if (leaf == 0x80000001u) {
        regs[3] = gCpu->extendedEdx;
    }
    return true;
}

TEST(CPUspecs, FeatureWordFromRegisters)
{
    const uint32_t mmx = 1u << 23, cmov = 1u << 15, sse = 1u << 25;
    // By this table, an Intel family-4 part gets no MMX or SSE flag despite its register bits. SSE
    // brings kCpuMmxExt. AMD's extended bits 31, 30 and 22 give 3DNow!, its extension and MmxExt.
    // Centaur's extended bit 15 gives Cmov. Family 15 reports kCpuFamily6, and a processor without
    // CPUID reads as an Intel family-4 part with an FPU.
    struct {
        TFakeCpu cpu;
        uint32_t word;
    } cases[] = {
        {{"GenuineIntel", 4, mmx | sse, 0, true}, kCpuFpu | kCpuIntel | kCpuFamily4},
        {{"GenuineIntel", 6, mmx | cmov | sse, 0, true},
         kCpuFpu | kCpuIntel | kCpuFamily6 | kCpuMmx | kCpuCmov | kCpuSse | kCpuMmxExt},
        {{"AuthenticAMD", 5, mmx, (1u << 31) | (1u << 30) | (1u << 22), true},
         kCpuFpu | kCpuAmd | kCpuFamily5 | kCpuMmx | kCpu3DNow | kCpu3DNowExt | kCpuMmxExt},
        {{"CyrixInstead", 5, 0, 0, true}, kCpuFpu | kCpuCyrix | kCpuFamily5},
        {{"CentaurHauls", 6, 0, 1u << 15, true}, kCpuFpu | kCpuCentaur | kCpuFamily6 | kCpuCmov},
        {{"SomeoneElse!", 15, 0, 0, true}, kCpuFpu | kCpuOtherVendor | kCpuFamily6},
        {{"------------", 0, 0, 0, false}, kCpuFpu | kCpuIntel | kCpuFamily4},
    };
    for (const auto &c : cases) {
        gCpu = &c.cpu;
        EXPECT_EQ(DetectCPUFeatures(FakeCpuid), c.word) << c.cpu.vendor << " family " << c.cpu.family;
    }
}

TEST(CPUspecs, ThisProcessorIsDetectedOnceAndHasSse)
{
    const uint32_t word = GetCPUFeatures();
    EXPECT_NE(word, 0u);
    // A second call must give the same word.
    EXPECT_EQ(GetCPUFeatures(), word);
#if defined(__x86_64__)
    // Every x86-64 processor has SSE, so on such a build the flag and the MMX extensions it
    // implies must both be set.
    EXPECT_TRUE(word & kCpuSse);
    EXPECT_TRUE(word & kCpuMmxExt) << "SSE brings the MMX extensions";
#endif
}

TEST(CPUspecs, DecoderMaskRoundTripsAndVariantHookAdjusts)
{
    // All 64 six-bit masks survive the trip through CPU flags and back, so the six decoder bits
    // and six CPU flags map one to one.
    for (uint32_t mask = 0; mask < 64; ++mask)
        EXPECT_EQ(CpuFlagsToDecoderMask(DecoderMaskToCpuFlags(uint8_t(mask))), mask);
    EXPECT_EQ(CpuFlagsToDecoderMask(kCpuMmx | kCpu3DNow | kCpuSse | kCpu3DNowExt | kCpuCmov | kCpuMmxExt), 0x3F);
    // SetDecoderCpuFlags filters its input: kCpu3DNowExt is dropped here because kCpu3DNow is
    // absent, while kCpuCmov passes.
    SetDecoderCpuFlags(kCpu3DNowExt | kCpuCmov);
    EXPECT_EQ(DecoderCpuFlags(), uint32_t(kCpuCmov)) << "extended 3DNow! needs 3DNow!";
    SetDecoderCpuFlags(kCpu3DNowExt | kCpu3DNow);
    EXPECT_EQ(DecoderCpuFlags(), uint32_t(kCpu3DNowExt | kCpu3DNow));
    // Restores the processor's own flags, so later tests start from the detected state.
    SetDecoderCpuFlags(GetCPUFeatures());
}

TEST(CPUspecs, DecoderTakesTheWidestRoutinesTheProcessorRuns)
{
    // Whatever the feature word says: its 3DNow! and x87 bits choose nothing here.
    for (uint32_t word : {0u, uint32_t(kCpu3DNowExt | kCpu3DNow | kCpuCmov), GetCPUFeatures()}) {
        SetDecoderCpuFlags(word);
        // The level depends only on AVX2 with FMA: AVX2 routines if present, SSE2 otherwise.
        EXPECT_EQ(mpeg::CurrentRoutineLevel(), CpuHasAvx2Fma() ? mpeg::kRoutinesAvx2 : mpeg::kRoutinesSse2);
    }
    // A forced level lasts through the next open, until the processor's choice returns.
    EXPECT_TRUE(mpeg::ForceRoutineLevel(mpeg::kRoutinesScalar));
    SetDecoderCpuFlags(GetCPUFeatures());
    EXPECT_EQ(mpeg::CurrentRoutineLevel(), mpeg::kRoutinesScalar);
    // Forcing AVX2 is accepted exactly when the processor has AVX2 and FMA.
    EXPECT_EQ(mpeg::ForceRoutineLevel(mpeg::kRoutinesAvx2), CpuHasAvx2Fma());
    EXPECT_TRUE(mpeg::ForceRoutineLevel(mpeg::kRoutinesAuto));
    // Auto gives back the processor's choice, which is AVX2 or SSE2 and so never scalar.
    EXPECT_NE(mpeg::CurrentRoutineLevel(), mpeg::kRoutinesScalar);
}

} // namespace
