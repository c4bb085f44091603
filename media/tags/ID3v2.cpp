#include "media/tags/ID3v2.h"
#include "media/tags/TagCommon.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using tags::NumberBeforeSlash;
using tags::ReadWholeFile;
using tags::TagFileWritable;
using tags::Trim;

namespace {

constexpr int HeaderSize = 10;
constexpr int WrittenTagSize = 4096;
// Text frames are interpreted from their first 500 bytes at most.
constexpr size_t ContentLimit = 500;

enum FrameIndex {
    fTitle, fArtist, fAlbum, fTrack, fYear, fGenre, fComment, fComposer,
    fEncoder, fCopyright, fLanguage, fLink, fDate, fOrigArtist, fGroup, fOrigAlbum,
    FrameCount,
    EditedFrames = fLink + 1, // the frames the editor writes; the rest only stand in
};

struct TFrameIds {
    const char *v34;
    const char *v22;
};

// Index = FrameIndex.
const TFrameIds FrameTable[FrameCount] = {
    {"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TRCK", "TRK"},
    {"TYER", "TYE"}, {"TCON", "TCO"}, {"COMM", "COM"}, {"TCOM", "TCM"},
    {"TENC", "TEN"}, {"TCOP", "TCR"}, {"TLAN", "TLA"}, {"WXXX", "WXX"},
    {"TDRC", "TOR"}, {"TOPE", "TOA"}, {"TIT1", "TT1"}, {"TOAL", "TOT"},
};

// Version 2.2 frames that are carried into a 2.3 tag with the same content layout.
// Picture frames change layout (PIC -> APIC) and are converted on their own.
const TFrameIds CarriedV22[] = {
    {"TIT1", "TT1"}, {"TIT3", "TT3"}, {"TPE2", "TP2"}, {"TPE3", "TP3"},
    {"TPE4", "TP4"}, {"TXXX", "TXX"}, {"TOPE", "TOA"}, {"TOAL", "TOT"}, {"TORY", "TOR"},
    {"TBPM", "TBP"}, {"TPOS", "TPA"}, {"TPUB", "TPB"}, {"TKEY", "TKE"}, {"TSSE", "TSS"},
    {"TMED", "TMT"}, {"TLEN", "TLE"}, {"TSRC", "TRC"}, {"TEXT", "TXT"}, {"TOLY", "TOL"},
    {"TOFN", "TOF"}, {"TDAT", "TDA"}, {"TIME", "TIM"}, {"TRDA", "TRD"}, {"TSIZ", "TSI"},
    {"TDLY", "TDY"}, {"TFLT", "TFT"}, {"USLT", "ULT"}, {"WOAF", "WAF"}, {"WOAR", "WAR"},
    {"WOAS", "WAS"}, {"WCOM", "WCM"}, {"WCOP", "WCP"}, {"WPUB", "WPB"}, {"UFID", "UFI"},
    {"PCNT", "CNT"}, {"POPM", "POP"}, {"GEOB", "GEO"}, {"SYLT", "SLT"}, {"ETCO", "ETC"},
    {"MCDI", "MCI"}, {"IPLS", "IPL"}, {"RVAD", "RVA"}, {"EQUA", "EQU"},
};

uint32_t Synchsafe(const uint8_t *p)
{
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}

uint32_t BigEndian(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Whole tag size from a header (footer included); 0 when the bytes are no tag header.
int64_t TotalTagSize(const uint8_t *h)
{
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3')
        return 0;
    return int64_t(Synchsafe(h + 6)) + HeaderSize + ((h[5] & 0x10) ? HeaderSize : 0);
}

void AppendUtf8(std::string &s, uint32_t cp)
{
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for U+FFFD.
std::vector<uint32_t> DecodeUtf8(const std::string &s)
{
    std::vector<uint32_t> out;
    out.reserve(s.size());
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + size_t(k)] & 0x3F);
        }
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += size_t(len);
        }
    }
    return out;
}

std::string Latin1ToUtf8(const uint8_t *p, size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        AppendUtf8(s, p[i]);
    return s;
}

// UTF-16 up to a zero unit or the end of the bytes, whichever comes first. A leading
// byte-order mark decides the byte order (BigEndian without one) and is dropped.
std::string Utf16ToUtf8(const uint8_t *p, size_t n, bool BigEndian = false)
{
    bool big = BigEndian;
    size_t i = 0;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        big = false;
        i = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        big = true;
        i = 2;
    }
    auto unit = [&](size_t at) { return big ? uint32_t(p[at] << 8 | p[at + 1]) : uint32_t(p[at + 1] << 8 | p[at]); };
    std::string s;
    s.reserve(n / 2);
    while (i + 2 <= n) {
        uint32_t u = unit(i);
        i += 2;
        if (u == 0)
            break;
        if (u == 0xFEFF)
            continue; // a stray mark in the middle of a text
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= n) {
            const uint32_t lo = unit(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 2;
                AppendUtf8(s, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                continue;
            }
        }
        AppendUtf8(s, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return s;
}

// UTF-8 up to a zero byte; a malformed sequence becomes U+FFFD.
std::string Utf8Text(const uint8_t *p, size_t n)
{
    const void *z = std::memchr(p, 0, n);
    const size_t len = z ? size_t(static_cast<const uint8_t *>(z) - p) : n;
    std::string s;
    for (uint32_t cp : DecodeUtf8(std::string(reinterpret_cast<const char *>(p), len)))
        AppendUtf8(s, cp);
    return s;
}

// Text in encoding 0 (Latin-1), 1 (UTF-16 with a byte-order mark), 2 (UTF-16
// big-endian) or 3 (UTF-8); the last two exist from version 2.4 on.
std::string DecodeText(uint8_t encoding, const uint8_t *p, size_t n)
{
    switch (encoding) {
    case 1:
        return Utf16ToUtf8(p, n);
    case 2:
        return Utf16ToUtf8(p, n, true);
    case 3:
        return Utf8Text(p, n);
    default:
        return Latin1ToUtf8(p, n);
    }
}

// Bytes of a zero-terminated string in that encoding, terminator included (all of
// them when it has none).
size_t SkipTerminated(uint8_t encoding, const uint8_t *p, size_t n)
{
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 2 <= n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0)
                return i + 2;
        return n;
    }
    const void *z = std::memchr(p, 0, n);
    return z ? size_t(static_cast<const uint8_t *>(z) - p) + 1 : n;
}

// One frame of a tag, its content with any per-frame transformations undone.
struct TFrame {
    char Id[5] = {};
    uint8_t Flags[2] = {};
    std::vector<uint8_t> Content;
};

std::vector<uint8_t> Deunsynchronise(const uint8_t *p, size_t n)
{
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

// Walks the frames of a whole tag (Tag holds Total bytes, header first) and hands each
// one to Visit. Every size comes from the file, so a frame that claims more room than
// the tag has ends the walk; so does padding or any id not starting with A..Z.
template <typename Fn> void WalkFrames(const uint8_t *Tag, size_t Total, Fn &&Visit)
{
    const uint8_t version = Tag[3];
    const uint8_t flags = Tag[5];
    size_t end = Total;
    if (version == 4 && (flags & 0x10))
        end -= HeaderSize; // footer
    std::vector<uint8_t> body;
    const uint8_t *b = Tag + HeaderSize;
    size_t n = end > HeaderSize ? end - HeaderSize : 0;
    if (version <= 3 && (flags & 0x80)) { // whole-tag unsynchronisation
        body = Deunsynchronise(b, n);
        b = body.data();
        n = body.size();
    }
    size_t pos = 0;
    if (version >= 3 && (flags & 0x40) && n >= 4) { // extended header
        const uint64_t ext = version == 3 ? uint64_t(BigEndian(b, 4)) + 4 : Synchsafe(b);
        if (ext > n)
            return;
        pos = size_t(ext);
    }
    const size_t hdr = version == 2 ? 6 : 10;
    while (pos + hdr <= n) {
        const uint8_t *h = b + pos;
        if (h[0] < 'A' || h[0] > 'Z')
            break;
        uint64_t size;
        if (version == 2)
            size = BigEndian(h + 3, 3);
        else if (version == 3)
            size = BigEndian(h + 4, 4);
        else
            size = Synchsafe(h + 4);
        if (size > n - pos - hdr)
            break;
        TFrame f;
        std::memcpy(f.Id, h, version == 2 ? 3 : 4);
        const uint8_t *c = h + hdr;
        size_t cn = size_t(size);
        if (version >= 3) {
            f.Flags[0] = h[8];
            f.Flags[1] = h[9];
        }
        if (version == 4) {
            if (f.Flags[1] & 0x02) { // this frame unsynchronised
                f.Content = Deunsynchronise(c, cn);
                f.Flags[1] &= uint8_t(~0x02);
            } else {
                f.Content.assign(c, c + cn);
            }
            if ((f.Flags[1] & 0x01) && f.Content.size() >= 4 && !(f.Flags[1] & 0x0C)) {
                f.Content.erase(f.Content.begin(), f.Content.begin() + 4); // data length indicator
                f.Flags[1] &= uint8_t(~0x01);
            }
        } else {
            f.Content.assign(c, c + cn);
        }
        Visit(f, version);
        pos += hdr + size_t(size);
    }
}

// Compressed or encrypted frames hold no readable text.
bool Packed(const TFrame &f, uint8_t version)
{
    if (version == 3)
        return (f.Flags[1] & 0xC0) != 0;
    if (version == 4)
        return (f.Flags[1] & 0x0C) != 0;
    return false;
}

int FrameIndexOf(const char *id, uint8_t version)
{
    for (int i = 0; i < FrameCount; ++i)
        if (std::strcmp(id, version == 2 ? FrameTable[i].v22 : FrameTable[i].v34) == 0)
            return i;
    return -1;
}

// The first n characters (not bytes) of a UTF-8 text.
std::string FirstChars(const std::string &s, size_t n)
{
    size_t i = 0;
    for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
        ++i;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return s.substr(0, i);
}

// ---- writing ----

void PutBigEndian(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

bool FitsLatin1(const std::vector<uint32_t> &cps)
{
    for (uint32_t c : cps)
        if (c > 0xFF)
            return false;
    return true;
}

void PutEncoded(std::vector<uint8_t> &out, const std::vector<uint32_t> &cps, bool utf16)
{
    if (!utf16) {
        for (uint32_t c : cps)
            out.push_back(uint8_t(c));
        return;
    }
    out.push_back(0xFF);
    out.push_back(0xFE);
    auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (uint32_t c : cps) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
}

void PutFrame(std::vector<uint8_t> &out, const char *id, const uint8_t flags[2], const std::vector<uint8_t> &content)
{
    out.insert(out.end(), id, id + 4);
    PutBigEndian(out, uint32_t(content.size()));
    out.push_back(flags[0]);
    out.push_back(flags[1]);
    out.insert(out.end(), content.begin(), content.end());
}

// The content of one edited frame: encoding byte first, then the frame's layout.
std::vector<uint8_t> EditedContent(int index, const std::string &text)
{
    std::vector<uint8_t> c;
    if (index == fLink) {
        // The address itself is always Latin-1; ours has no description.
        c.push_back(0);
        c.push_back(0);
        for (uint32_t cp : DecodeUtf8(text))
            c.push_back(cp <= 0xFF ? uint8_t(cp) : uint8_t('?'));
        return c;
    }
    const std::vector<uint32_t> cps = DecodeUtf8(text);
    const bool utf16 = !FitsLatin1(cps);
    c.push_back(utf16 ? 1 : 0);
    if (index == fComment) {
        c.insert(c.end(), {'e', 'n', 'g'});
        PutEncoded(c, {}, utf16); // empty description
        c.push_back(0);
        if (utf16)
            c.push_back(0);
    }
    PutEncoded(c, cps, utf16);
    return c;
}

// A 2.2 picture frame (3-letter image format) rewritten as a 2.3 one (MIME type).
std::vector<uint8_t> PictureFromV22(const std::vector<uint8_t> &pic)
{
    if (pic.size() < 5)
        return {};
    std::string format(reinterpret_cast<const char *>(pic.data() + 1), 3);
    for (char &ch : format)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string mime = format == "jpg" ? "image/jpeg" : "image/" + format;
    std::vector<uint8_t> out;
    out.push_back(pic[0]);
    out.insert(out.end(), mime.begin(), mime.end());
    out.push_back(0);
    out.insert(out.end(), pic.begin() + 4, pic.end());
    return out;
}

// The frames of an old tag that the editor does not write, as 2.3 frames.
std::vector<uint8_t> CarriedFrames(const uint8_t *Tag, size_t Total)
{
    std::vector<uint8_t> out;
    const uint8_t version = Tag[3];
    if (version < 2 || version > 4)
        return out;
    WalkFrames(Tag, Total, [&](const TFrame &f, uint8_t v) {
        const int index = FrameIndexOf(f.Id, v);
        if (index >= 0 && index < EditedFrames)
            return;
        static constexpr uint8_t noFlags[2] = {0, 0};
        if (v == 3) {
            PutFrame(out, f.Id, f.Flags, f.Content);
        } else if (v == 4) {
            if (f.Flags[1] & 0x4C)
                return; // grouped, compressed or encrypted: no 2.3 form of its bytes
            // 2.4 keeps its status flags one bit lower than 2.3.
            const uint8_t flags[2] = {uint8_t((f.Flags[0] << 1) & 0xE0), 0};
            PutFrame(out, f.Id, flags, f.Content);
        } else if (std::strcmp(f.Id, "PIC") == 0) {
            const std::vector<uint8_t> apic = PictureFromV22(f.Content);
            if (!apic.empty())
                PutFrame(out, "APIC", noFlags, apic);
        } else {
            for (const TFrameIds &m : CarriedV22)
                if (std::strcmp(f.Id, m.v22) == 0 && std::strlen(m.v34) == 4) {
                    PutFrame(out, m.v34, noFlags, f.Content);
                    break;
                }
        }
    });
    return out;
}

} // namespace

void TID3v2::Reset()
{
    Exists = false;
    Version = 0;
    Size = 0;
    Title.clear();
    Artist.clear();
    Album.clear();
    Track = 0;
    TrackText.clear();
    Year.clear();
    Genre.clear();
    Comment.clear();
    Composer.clear();
    Encoder.clear();
    Copyright.clear();
    Language.clear();
    Link.clear();
}

bool TID3v2::ReadFromFile(const std::string &FileName)
{
    Reset();
    std::FILE *f = tags::OpenTagFile(FileName);
    if (!f)
        return false;
    std::vector<uint8_t> data(HeaderSize);
    bool ok = std::fread(data.data(), 1, HeaderSize, f) == HeaderSize && std::fseek(f, 0, SEEK_END) == 0;
    const long fileSize = ok ? std::ftell(f) : -1;
    ok = ok && fileSize >= HeaderSize;
    const int64_t total = ok ? TotalTagSize(data.data()) : 0;
    if (ok && total > HeaderSize && total <= fileSize) {
        data.resize(size_t(total));
        ok = std::fseek(f, HeaderSize, SEEK_SET) == 0 &&
             std::fread(data.data() + HeaderSize, 1, data.size() - HeaderSize, f) == data.size() - HeaderSize;
    }
    std::fclose(f);
    if (!ok)
        return false;
    return ReadFromBuffer(data.data(), data.size(), fileSize);
}

bool TID3v2::ReadFromBuffer(const uint8_t *Data, size_t DataSize, int64_t FileSize)
{
    Reset();
    if (!Data || DataSize < HeaderSize || FileSize < HeaderSize)
        return false;
    if (Data[0] != 'I' || Data[1] != 'D' || Data[2] != '3')
        return true;
    Exists = true;
    Version = Data[3];
    const int64_t total = TotalTagSize(Data);
    Size = total <= FileSize ? int32_t(total) : 0;
    if (Version < 2 || Version > 4 || Size < 1 || size_t(Size) > DataSize)
        return true;

    std::array<std::string, FrameCount> text;
    WalkFrames(Data, size_t(Size), [&](const TFrame &f, uint8_t v) {
        const int index = FrameIndexOf(f.Id, v);
        if (index < 0 || Packed(f, v) || f.Content.empty())
            return;
        const uint8_t encoding = f.Content[0];
        if (encoding > 3)
            return;
        const uint8_t *p = f.Content.data() + 1;
        size_t n = std::min(f.Content.size(), ContentLimit) - 1;
        if (index == fComment) {
            const size_t lang = std::min<size_t>(n, 3);
            p += lang;
            n -= lang;
        }
        if (index == fComment || index == fLink) {
            const size_t d = SkipTerminated(encoding, p, n);
            p += d;
            n -= d;
        }
        text[size_t(index)] = Trim(index == fLink ? Latin1ToUtf8(p, n) : DecodeText(encoding, p, n));
    });

    auto either = [&](int a, int b) { return text[size_t(a)].empty() ? text[size_t(b)] : text[size_t(a)]; };
    Title = either(fTitle, fGroup);
    Artist = either(fArtist, fOrigArtist);
    Album = either(fAlbum, fOrigAlbum);
    TrackText = text[fTrack];
    Track = uint16_t(NumberBeforeSlash(TrackText, 0xFFFF));
    Year = text[fYear].empty() ? FirstChars(text[fDate], 4) : text[fYear];
    // A genre may start with a reference to the ID3v1 list, "(13)Pop"; the name follows.
    Genre = text[fGenre];
    if (Genre.size() > 1 && Genre[0] == '(' && Genre[1] != '(') {
        const size_t close = Genre.find(')');
        if (close != std::string::npos)
            Genre = Trim(Genre.substr(close + 1));
    }
    Comment = text[fComment];
    Composer = text[fComposer];
    Encoder = text[fEncoder];
    Copyright = text[fCopyright];
    Language = text[fLanguage];
    Link = text[fLink];
    return true;
}

void TID3v2::SetTitle(const std::string &Value) { Title = Trim(Value); }
void TID3v2::SetArtist(const std::string &Value) { Artist = Trim(Value); }
void TID3v2::SetAlbum(const std::string &Value) { Album = Trim(Value); }
void TID3v2::SetYear(const std::string &Value) { Year = Trim(Value); }
void TID3v2::SetGenre(const std::string &Value) { Genre = Trim(Value); }
void TID3v2::SetComment(const std::string &Value) { Comment = Trim(Value); }

bool TID3v2::SaveToFile(const std::string &FileName)
{
    if (!TagFileWritable(FileName))
        return false;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(FileName, file))
        return false;

    int64_t oldTotal = file.size() >= HeaderSize ? TotalTagSize(file.data()) : 0;
    if (oldTotal > int64_t(file.size()))
        return false; // a header that claims more than the file: where the audio starts is unknown
    std::vector<uint8_t> carried;
    if (oldTotal > 0)
        carried = CarriedFrames(file.data(), size_t(oldTotal));

    const std::string contents[EditedFrames] = {
        Title, Artist, Album, Track ? std::to_string(Track) : std::string(), Year, Genre,
        Comment, Composer, Encoder, Copyright, Language, Link,
    };
    std::vector<uint8_t> frames;
    static constexpr uint8_t noFlags[2] = {0, 0};
    for (int i = 0; i < EditedFrames; ++i)
        if (!contents[i].empty())
            PutFrame(frames, FrameTable[i].v34, noFlags, EditedContent(i, contents[i]));
    frames.insert(frames.end(), carried.begin(), carried.end());

    const int64_t needed = HeaderSize + int64_t(frames.size());
    int64_t size;
    if (oldTotal >= needed && oldTotal <= WrittenTagSize)
        size = oldTotal; // the audio stays where it is
    else
        size = std::max<int64_t>(WrittenTagSize, needed);
    if (size - HeaderSize > 0x0FFFFFFF)
        return false; // beyond what a synchsafe size can say

    std::vector<uint8_t> out;
    out.reserve(size_t(size) + file.size() - size_t(oldTotal));
    const uint32_t body = uint32_t(size - HeaderSize);
    out.insert(out.end(), {'I', 'D', '3', 3, 0, 0, uint8_t((body >> 21) & 0x7F), uint8_t((body >> 14) & 0x7F),
                           uint8_t((body >> 7) & 0x7F), uint8_t(body & 0x7F)});
    out.insert(out.end(), frames.begin(), frames.end());
    out.resize(size_t(size), 0); // padding
    out.insert(out.end(), file.begin() + oldTotal, file.end());
    return tags::WriteWholeFile(FileName, out);
}
