// Frame headers and frame sizes.
#include <gtest/gtest.h>

#include <vector>

#include "media/mpeg/MP3decoder.h"

namespace {

// One four-byte header, a description for failure messages, and the size ParseFrameHeader must
// return, or 0 when it must reject the header.
struct THeaderCase {
    const char *what;
    uint8_t b[4];
    int32_t size;
};

TEST(MpegHeader, FrameSizes)
{
    const THeaderCase cases[] = {
        {"MPEG-1 Layer III 128 kbit/s 44100 Hz", {0xFF, 0xFB, 0x90, 0x64}, 417},
        {"the same with padding (padding is not counted)", {0xFF, 0xFB, 0x92, 0x64}, 417},
        {"MPEG-1 Layer III 320 kbit/s 48000 Hz", {0xFF, 0xFB, 0xE4, 0x00}, 960},
        {"MPEG-2 Layer III 64 kbit/s 22050 Hz", {0xFF, 0xF3, 0x80, 0x00}, 208},
        {"MPEG-2.5 Layer III 8 kbit/s 8000 Hz", {0xFF, 0xE3, 0x18, 0xC0}, 72},
        {"MPEG-1 Layer II 192 kbit/s 44100 Hz", {0xFF, 0xFD, 0xA0, 0x00}, 626},
        {"MPEG-1 Layer I 384 kbit/s 48000 Hz", {0xFF, 0xFF, 0xC4, 0x00}, 384},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}, 0},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, 0},
        {"reserved version (0xFFE with id 1)", {0xFF, 0xEB, 0x90, 0x64}, 0},
        {"no sync", {0xFE, 0xFB, 0x90, 0x64}, 0},
        {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x64}, 0},
    };
    for (const auto &c : cases) {
        TMpegHeader h;
        EXPECT_EQ(ParseFrameHeader(c.b, 4, h), c.size) << c.what;
    }
}

TEST(MpegHeader, FieldsAreReadInOrder)
{
    const uint8_t b[4] = {0xFF, 0xFA, 0x93, 0x6D}; // CRC, padding, private, joint, ext 2, copy, orig, emph 1
    TMpegHeader h;
    ASSERT_EQ(ParseFrameHeader(b, 4, h), 417);
    // The sync field is stored as a flag, 1 here, not as the run of sync bits.
    EXPECT_EQ(h.sync, 1);
    EXPECT_EQ(h.id, 1);
    // The layer holds the raw field, so 1 stands for Layer III.
    EXPECT_EQ(h.layer, 1);
    EXPECT_EQ(h.protection, 0);
    EXPECT_EQ(h.bitRateIndex, 9);
    EXPECT_EQ(h.sampleRateIndex, 0);
    EXPECT_EQ(h.padding, 1);
    EXPECT_EQ(h.privateBit, 1);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.modeExtension, 2);
    EXPECT_EQ(h.copyright, 1);
    EXPECT_EQ(h.original, 1);
    EXPECT_EQ(h.emphasis, 1);
}

TEST(MpegHeader, FreeFormatSizeIsMeasuredFromRepeatingFrames)
{
    // Frames every 600 bytes, the first padded: size = 600 - padding.
    std::vector<uint8_t> buf(3000, 0);
    // Writes headers at 0, 600, 1200, 1800 and 2400. Bit-rate index 0 marks free format, so the
    // size can only come from their spacing.
    for (size_t p = 0; p + 4 <= buf.size(); p += 600) {
        buf[p] = 0xFF;
        buf[p + 1] = 0xFB;
        buf[p + 2] = 0x02 | (p == 0 ? 0 : 0);
        buf[p + 3] = 0x00;
    }
    TMpegHeader h;
    // 599 is the 600-byte spacing minus the padding byte that every header here sets.
    EXPECT_EQ(ParseFrameHeader(buf.data(), int32_t(buf.size()), h), 599);
    int32_t rate = 0, skipped = -1;
    // Five bytes of 0x11 come before the first header, and none of them can start a sync word.
    // FindFrameHeader must therefore skip exactly five.
    std::vector<uint8_t> shifted(5, 0x11);
    shifted.insert(shifted.end(), buf.begin(), buf.end());
    EXPECT_EQ(FindFrameHeader(shifted.data(), int32_t(shifted.size()), h, rate, skipped), 599);
    EXPECT_EQ(skipped, 5);
    // Only checks that a measured free-format bit rate was reported.
    EXPECT_GT(rate, 0);
    // A negative count means no bytes are available, never a large buffer.
    EXPECT_EQ(ParseFrameHeader(buf.data(), -1, h), 0);
}

TEST(MpegHeader, FrontEndValidityTest)
{
    const uint8_t good[4] = {0xFF, 0xFB, 0x90, 0x64};
    const uint8_t freeFormat[4] = {0xFF, 0xFB, 0x00, 0x64};
    const uint8_t emphasis2[4] = {0xFF, 0xFB, 0x90, 0x66};
    const uint8_t rate3[4] = {0xFF, 0xFB, 0x9C, 0x64};
    // IsValidMpegHeader is stricter than ParseFrameHeader. It refuses free format, which the
    // parser measures when frames repeat, as well as emphasis 2 and sample-rate index 3.
    EXPECT_TRUE(IsValidMpegHeader(good));
    EXPECT_FALSE(IsValidMpegHeader(freeFormat));
    EXPECT_FALSE(IsValidMpegHeader(emphasis2));
    EXPECT_FALSE(IsValidMpegHeader(rate3));
}

TEST(MpegHeader, InitDecoderReportsTheTrueOutputRate)
{
    // samples counts a frame across all channels. Per channel that is 576 for MPEG-2 and 2.5 Layer
    // III, 1152 for Layer II and 384 for Layer I. So 8000 Hz mono gives 576, 11025 Hz stereo gives
    // 1152, and Layer II stereo gives 2304.
    struct {
        uint8_t b[4];
        int32_t rate, channels, samples;
    } cases[] = {
        {{0xFF, 0xE3, 0x18, 0xC0}, 8000, 1, 576},    // MPEG-2.5 8000 Hz mono
        {{0xFF, 0xE3, 0x10, 0x00}, 11025, 2, 1152},  // MPEG-2.5 11025 Hz stereo
        {{0xFF, 0xE3, 0x14, 0x00}, 12000, 2, 1152},  // MPEG-2.5 12000 Hz
        {{0xFF, 0xF3, 0x84, 0x00}, 24000, 2, 1152},  // MPEG-2 24000 Hz
        {{0xFF, 0xFD, 0xA0, 0x00}, 44100, 2, 2304},  // Layer II
        {{0xFF, 0xFF, 0xC4, 0xC0}, 48000, 1, 384},   // Layer I mono
    };
    for (const auto &c : cases) {
        TMpegHeader h;
        ASSERT_GT(ParseFrameHeader(c.b, 4, h), 0);
        // The same arguments the final accepted call of the next test uses; 1 means accepted.
        ASSERT_EQ(InitDecoder(h, 100, 0, 0, 0, 24000), 1);
        TDecoderInfo info;
        GetDecoderInfo(info);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplesPerFrame, c.samples);
        EXPECT_EQ(info.bitsPerSample, 16);
    }
}

TEST(MpegHeader, InitDecoderRefusesWhatTheStandardForbids)
{
    TMpegHeader h;
    // Layer II allows only some pairs of bit rate and mode; this one and the next fall outside
    // them.
    const uint8_t layer2Stereo32k[4] = {0xFF, 0xFD, 0x10, 0x00}; // Layer II stereo at 32 kbit/s
    ASSERT_GT(ParseFrameHeader(layer2Stereo32k, 4, h), 0);
    EXPECT_EQ(InitDecoder(h, 100, 0, 0, 0, 24000), 0);
    const uint8_t layer2Mono384k[4] = {0xFF, 0xFD, 0xE0, 0xC0};
    ASSERT_GT(ParseFrameHeader(layer2Mono384k, 4, h), 0);
    EXPECT_EQ(InitDecoder(h, 100, 0, 0, 0, 24000), 0);
    const uint8_t mpeg25Layer2[4] = {0xFF, 0xE5, 0x10, 0x00};
    // The parse result is not asserted, since the parser may reject MPEG-2.5 Layer II itself.
    // InitDecoder must refuse either way.
    ParseFrameHeader(mpeg25Layer2, 4, h);
    EXPECT_EQ(InitDecoder(h, 100, 0, 0, 0, 24000), 0);
    const uint8_t ok[4] = {0xFF, 0xFB, 0x90, 0x64};
    ASSERT_GT(ParseFrameHeader(ok, 4, h), 0);
    // Each refused call changes one argument of the accepted final call, and the streamed word
    // names which.
    EXPECT_EQ(InitDecoder(h, 417, 1, 0, 0, 24000), 0) << "reduction";
    EXPECT_EQ(InitDecoder(h, 417, 0, 0, 0x100, 24000), 0) << "8-bit output";
    EXPECT_EQ(InitDecoder(h, 417, 0, 0, 0, 999), 0) << "frequency limit";
    EXPECT_EQ(InitDecoder(h, 417, 0, 0, 0, 24000), 1);
}

} // namespace
