/*
 * Builds the byte fixtures that the tag tests feed to the readers: ID3v2 frames and tags, raw
 * ID3v1 blocks, and audio made by external encoders when they are installed. The builders nest:
 * Text or Utf16Text gives frame content, Frame wraps it with an id and a size, and Tag wraps the
 * joined frames with a header and padding. The Ogg helpers split a stream into pages by each
 * page's own header. SetOggPageCrc and OggCommentItems both go through OggPages, so they only see
 * pages that start with "OggS" and fit inside the buffer.
 */
#include "tests/media/tags/TagFixtures.h"

#include "tests/support/TestSupport.h"

#include <cmath>
#include <cstring>

namespace tagfix {

namespace fs = std::filesystem;
using namespace zorvex::test;

Bytes Latin1(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Takes the left side by value, so a chain such as x + y + z appends into one moving buffer and
// leaves its arguments unchanged.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string &latin1) { return Bytes{0} + Latin1(latin1); }

Bytes Utf16Text(const std::u16string &s, bool bigEndian)
{
    Bytes out{1};
    out.push_back(bigEndian ? 0xFE : 0xFF);
    out.push_back(bigEndian ? 0xFF : 0xFE);
    for (char16_t u : s) {
        if (bigEndian) {
            out.push_back(uint8_t(u >> 8));
            out.push_back(uint8_t(u));
        } else {
            out.push_back(uint8_t(u));
            out.push_back(uint8_t(u >> 8));
        }
    }
    return out;
}

// Builds the ID3v2 form and then drops its leading encoding byte 1, leaving the little-endian BOM
// and the units.
Bytes Utf16Bytes(const std::u16string &s)
{
    Bytes b = Utf16Text(s);
    b.erase(b.begin());
    return b;
}

// Keeps seven bits per byte with the top bit clear, so no size byte can look like a sync byte. For
// example, 200 becomes 00 00 01 48.
static Bytes Synchsafe(uint32_t v)
{
    return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

// Version 2 has a 3-byte size and no flag bytes. Any other version gets 4 size bytes and then the
// two flag bytes. For a 300-byte content, version 3 writes 00 00 01 2C and version 4 writes 00 00
// 02 2C.
Bytes Frame(int version, const std::string &id, const Bytes &content, uint8_t flags0, uint8_t flags1)
{
    Bytes out = Latin1(id);
    const uint32_t n = uint32_t(content.size());
    if (version == 2) {
        out = out + Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    } else {
        out = out + (version == 4 ? Synchsafe(n) : Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out = out + Bytes{flags0, flags1};
    }
    return out + content;
}

Bytes Tag(int version, const Bytes &frames, size_t padding, uint8_t flags)
{
    // The size field counts the frames plus the padding. It leaves out the 10-byte header and any
    // footer.
    const uint32_t body = uint32_t(frames.size() + padding);
    Bytes out = Bytes{'I', 'D', '3', uint8_t(version), 0, flags} + Synchsafe(body) + frames;
    out.resize(out.size() + padding, 0);
    // The footer repeats the header with "3DI" and the same size, but its version byte is always
    // 4.
    if (version == 4 && (flags & 0x10))
        out = out + Bytes{'3', 'D', 'I', 4, 0, flags} + Synchsafe(body);
    return out;
}

Bytes Id3v1(const std::string &title, const std::string &artist, const std::string &album,
            const std::string &year, const Bytes &comment30, uint8_t genre)
{
    // Fixed layout: "TAG", title at 3, artist at 33, album at 63 (30 bytes each), year at 93,
    // comment at 97 and genre in the last byte. Longer strings are cut off and shorter ones stay
    // zero-filled.
    Bytes t(128, 0);
    t[0] = 'T';
    t[1] = 'A';
    t[2] = 'G';
    auto put = [&](size_t at, const std::string &s, size_t n) {
        for (size_t i = 0; i < s.size() && i < n; ++i)
            t[at + i] = uint8_t(s[i]);
    };
    put(3, title, 30);
    put(33, artist, 30);
    put(63, album, 30);
    put(93, year, 4);
    for (size_t i = 0; i < 30 && i < comment30.size(); ++i)
        t[97 + i] = comment30[i];
    t[127] = genre;
    return t;
}

const Bytes &Mp3Audio()
{
    // Encoded once per process. An empty result, whether lame is missing or failed, is cached as
    // well.
    static const Bytes audio = [] {
        Bytes out;
        if (!haveTool("lame"))
            return out;
        TempDir dir;
        std::vector<int16_t> pcm;
        // Builds 11025 stereo frames (a quarter second at 44100 Hz) of a 440 Hz tone, with the
        // same sample pushed for both channels.
        for (int i = 0; i < 44100 / 4; ++i) {
            const auto v = int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 44100));
            pcm.push_back(v);
            pcm.push_back(v);
        }
        writeWav(dir / "tone.wav", pcm, 2, 44100);
        if (runTool({"lame", "--silent", "-b", "64", (dir / "tone.wav").string(), (dir / "tone.mp3").string()}) == 0)
            out = readFile(dir / "tone.mp3");
        return out;
    }();
    return audio;
}

Bytes SongAudio()
{
    const Bytes &mp3 = Mp3Audio();
    if (!mp3.empty())
        return mp3;
    // Fallback: 4000 bytes of the pattern i*7+3, cut to a byte, so the data starts 03 0A 11 and
    // repeats every 256 bytes.
    Bytes b(4000);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 7 + 3);
    return b;
}

bool MakeOgg(const fs::path &out, const std::vector<std::string> &comments, double seconds)
{
    if (!haveTool("oggenc"))
        return false;
    std::vector<int16_t> pcm;
    const int frames = int(44100 * seconds);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(6000 * std::sin(i * 2 * M_PI * 330 / 44100));
        pcm.push_back(v);
        // The right channel is the negated left channel.
        pcm.push_back(int16_t(-v));
    }
    // The WAV is written beside the output, with ".wav" appended, and is removed whether or not
    // oggenc succeeded.
    const fs::path wav = out.string() + ".wav";
    writeWav(wav, pcm, 2, 44100);
    std::vector<std::string> argv{"oggenc", "-Q", "-q", "1", "-o", out.string()};
    for (const std::string &c : comments) {
        argv.push_back("-c");
        argv.push_back(c);
    }
    argv.push_back(wav.string());
    const bool ok = runTool(argv) == 0;
    fs::remove(wav);
    return ok;
}

std::vector<OggPage> OggPages(const Bytes &file, size_t start)
{
    std::vector<OggPage> pages;
    size_t at = start;
    // A page's length is its 27-byte header, plus one lacing byte per segment, plus the sum of
    // those bytes. With segs 2 and lacing 255, 10, that is 27+2+265 = 294. Splitting stops at the
    // first spot without "OggS".
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const size_t segs = file[at + 26];
        size_t len = 27 + segs;
        for (size_t i = 0; i < segs && at + 27 + i < file.size(); ++i)
            len += file[at + 27 + i];
        // A page that runs past the end of the buffer is dropped, and so is everything after it.
        if (at + len > file.size())
            break;
        pages.push_back({at, Bytes(file.begin() + long(at), file.begin() + long(at + len))});
        at += len;
    }
    return pages;
}

// Only the first page found at offset is rewritten, and only if one is there. The CRC is computed
// MSB-first from 0 with no final xor, over a copy whose checksum field at bytes 22..25 is zeroed.
void SetOggPageCrc(Bytes &file, size_t offset)
{
    for (const OggPage &p : OggPages(file, offset)) {
        Bytes page = p.bytes;
        std::memset(page.data() + 22, 0, 4);
        uint32_t crc = 0;
        for (uint8_t b : page) {
            crc ^= uint32_t(b) << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        // The checksum is stored least significant byte first.
        for (int i = 0; i < 4; ++i)
            file[offset + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
        return;
    }
}

std::vector<std::string> OggCommentItems(const Bytes &file, size_t start)
{
    std::vector<std::string> items;
    const std::vector<OggPage> pages = OggPages(file, start);
    if (pages.size() < 2)
        return items;
    const Bytes &page = pages[1].bytes;
    const size_t segs = page[26];
    size_t len = 0;
    // Only the first packet on the second page is read. Lacing values add up until one is below
    // 255, which ends the packet.
    for (size_t i = 0; i < segs; ++i) {
        len += page[27 + i];
        if (page[27 + i] < 255)
            break;
    }
    const Bytes packet(page.begin() + long(27 + segs), page.begin() + long(27 + segs + len));
    // Skips the 7-byte packet header (type byte and codec name). The next field is the vendor
    // string's length, which is then skipped as well.
    size_t at = 7;
    auto le32 = [&] {
        const uint32_t v = uint32_t(packet[at]) | uint32_t(packet[at + 1]) << 8 | uint32_t(packet[at + 2]) << 16 |
                           uint32_t(packet[at + 3]) << 24;
        at += 4;
        return v;
    };
    at += le32(); // vendor
    const uint32_t count = le32();
    for (uint32_t i = 0; i < count && at + 4 <= packet.size(); ++i) {
        const uint32_t n = le32();
        items.emplace_back(packet.begin() + long(at), packet.begin() + long(at + n));
        at += n;
    }
    return items;
}

} // namespace tagfix
