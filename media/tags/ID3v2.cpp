#include "media/tags/ID3v2.h"
#include "media/tags/TagCommon.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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

// Every version 2.2 frame and its 2.3 name, with the 2.2 names some players use
// beyond the published list. Picture and link frames also change their layout and
// are converted on their own; an encrypted meta frame (CRM) has no 2.3 form.
const TFrameIds V22Names[] = {
    {"RBUF", "BUF"}, {"PCNT", "CNT"}, {"COMM", "COM"}, {"AENC", "CRA"}, {"ETCO", "ETC"},
    {"EQUA", "EQU"}, {"GEOB", "GEO"}, {"IPLS", "IPL"}, {"LINK", "LNK"}, {"MCDI", "MCI"},
    {"MLLT", "MLL"}, {"APIC", "PIC"}, {"POPM", "POP"}, {"RVRB", "REV"}, {"RVAD", "RVA"},
    {"SYLT", "SLT"}, {"SYTC", "STC"}, {"TALB", "TAL"}, {"TBPM", "TBP"}, {"TCOM", "TCM"},
    {"TCON", "TCO"}, {"TCOP", "TCR"}, {"TDAT", "TDA"}, {"TDLY", "TDY"}, {"TENC", "TEN"},
    {"TFLT", "TFT"}, {"TIME", "TIM"}, {"TKEY", "TKE"}, {"TLAN", "TLA"}, {"TLEN", "TLE"},
    {"TMED", "TMT"}, {"TOPE", "TOA"}, {"TOFN", "TOF"}, {"TOLY", "TOL"}, {"TORY", "TOR"},
    {"TOAL", "TOT"}, {"TPE1", "TP1"}, {"TPE2", "TP2"}, {"TPE3", "TP3"}, {"TPE4", "TP4"},
    {"TPOS", "TPA"}, {"TPUB", "TPB"}, {"TSRC", "TRC"}, {"TRDA", "TRD"}, {"TRCK", "TRK"},
    {"TSIZ", "TSI"}, {"TSSE", "TSS"}, {"TIT1", "TT1"}, {"TIT2", "TT2"}, {"TIT3", "TT3"},
    {"TEXT", "TXT"}, {"TXXX", "TXX"}, {"TYER", "TYE"}, {"UFID", "UFI"}, {"USLT", "ULT"},
    {"WOAF", "WAF"}, {"WOAR", "WAR"}, {"WOAS", "WAS"}, {"WCOM", "WCM"}, {"WCOP", "WCP"},
    {"WPUB", "WPB"}, {"WXXX", "WXX"},
    // not in the published list, written by common players
    {"TCMP", "TCP"}, {"TSO2", "TS2"}, {"TSOA", "TSA"}, {"TSOC", "TSC"}, {"TSOP", "TSP"},
    {"TSOT", "TST"}, {"GRP1", "GP1"}, {"MVNM", "MVN"}, {"MVIN", "MVI"}, {"PCST", "PCS"},
    {"TCAT", "TCT"}, {"TDES", "TDS"}, {"TGID", "TID"}, {"WFED", "WFD"}, {"TKWD", "TKW"},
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

using Bytes = std::vector<uint8_t>;

// One frame of a tag in a version-neutral form: the flags as 2.3 writes them, the
// extra bytes that flags announce taken apart, and the frame data with any
// unsynchronisation undone. Compressed or encrypted data stays as it is.
struct TFrame {
    std::string Id;
    uint8_t Status = 0;      // 2.3 status byte: tag/file alter preservation, read only
    uint8_t OtherFormat = 0; // 2.3 format bits without a meaning to us, kept as read
    bool Compressed = false;
    bool Encrypted = false;
    bool Grouped = false;
    uint8_t Method = 0;
    uint8_t Group = 0;
    bool FullSizeKnown = false;
    uint32_t FullSize = 0; // size after decompression
    Bytes Data;

    bool Packed() const { return Compressed || Encrypted; }
    // Text the reader can take: plain data starting with a known encoding byte.
    bool Readable() const { return !Packed() && !Data.empty() && Data[0] <= 3; }
};

// The frames of a tag, and whether the walk understood the tag whole: every frame's
// size added up and nothing but zero padding followed the last frame.
struct TWalk {
    std::vector<TFrame> Frames;
    bool Whole = false;
};

Bytes Deunsynchronise(const uint8_t *p, size_t n)
{
    Bytes out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

bool ValidId(const uint8_t *p, size_t len)
{
    if (p[0] < 'A' || p[0] > 'Z')
        return false;
    for (size_t i = 1; i < len; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9')))
            return false;
    return true;
}

bool AllZero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The frame's extra bytes and data from its content, in the layout of its version.
// In 2.4 the tag header's unsynchronisation flag stands for every frame (TagUnsync).
// False when the content is too short for what the flags announce.
bool TakeContent(TFrame &f, uint8_t version, bool TagUnsync, const uint8_t *h, const uint8_t *c, size_t cn)
{
    if (version == 2) {
        f.Data.assign(c, c + cn);
        return true;
    }
    const uint8_t format = h[9];
    Bytes content;
    if (version == 3) {
        f.Status = h[8];
        f.Compressed = format & 0x80;
        f.Encrypted = format & 0x40;
        f.Grouped = format & 0x20;
        f.OtherFormat = format & 0x1F;
        content.assign(c, c + cn);
    } else {
        // 2.4 keeps its status flags one bit lower than 2.3.
        f.Status = uint8_t((h[8] << 1) & 0xE0);
        f.Grouped = format & 0x40;
        f.Compressed = format & 0x08;
        f.Encrypted = format & 0x04;
        content = (TagUnsync || (format & 0x02)) ? Deunsynchronise(c, cn) : Bytes(c, c + cn);
    }
    size_t at = 0;
    auto take = [&](size_t k) {
        const bool ok = content.size() - at >= k;
        const uint8_t *p = content.data() + at;
        at += ok ? k : 0;
        return ok ? p : nullptr;
    };
    const uint8_t *p = nullptr;
    if (version == 3) { // decompressed size, encryption method, group, in that order
        if (f.Compressed) {
            if (!(p = take(4)))
                return false;
            f.FullSizeKnown = true;
            f.FullSize = BigEndian(p, 4);
        }
        if (f.Encrypted && !(p = take(1)))
            return false;
        if (f.Encrypted)
            f.Method = *p;
        if (f.Grouped && !(p = take(1)))
            return false;
        if (f.Grouped)
            f.Group = *p;
    } else { // group, encryption method, data length, in that order
        if (f.Grouped && !(p = take(1)))
            return false;
        if (f.Grouped)
            f.Group = *p;
        if (f.Encrypted && !(p = take(1)))
            return false;
        if (f.Encrypted)
            f.Method = *p;
        if (format & 0x01) {
            if (!(p = take(4)))
                return false;
            f.FullSizeKnown = true;
            f.FullSize = Synchsafe(p);
        }
    }
    f.Data.assign(content.begin() + int64_t(at), content.end());
    return true;
}

// Walks the frames of a whole tag (Tag holds Total bytes, header first). Every size
// comes from the file: a frame that claims more room than the tag has, or bytes that
// are neither a frame nor zero padding, end the walk with the tag not understood whole.
//
// Some writers put plain 32-bit frame sizes into 2.4 tags. As common readers do, a
// 2.4 size is read plain when its synchsafe reading lands on no frame, padding or
// tag end and the plain reading does.
TWalk Walk(const uint8_t *Tag, size_t Total)
{
    TWalk w;
    const uint8_t version = Tag[3];
    const uint8_t flags = Tag[5];
    if (version < 2 || version > 4 || Total < HeaderSize)
        return w;
    if (version == 2 && (flags & 0x40))
        return w; // 2.2 compression was never defined
    size_t end = Total;
    if (version == 4 && (flags & 0x10))
        end -= HeaderSize; // footer
    Bytes body;
    const uint8_t *b = Tag + HeaderSize;
    size_t n = end > HeaderSize ? end - HeaderSize : 0;
    if (version <= 3 && (flags & 0x80)) { // whole-tag unsynchronisation
        body = Deunsynchronise(b, n);
        b = body.data();
        n = body.size();
    }
    size_t pos = 0;
    if (version >= 3 && (flags & 0x40)) { // extended header
        if (n < 4)
            return w;
        const uint64_t ext = version == 3 ? uint64_t(BigEndian(b, 4)) + 4 : Synchsafe(b);
        if (ext > n)
            return w;
        pos = size_t(ext);
    }
    const size_t idLen = version == 2 ? 3 : 4;
    const size_t hdr = version == 2 ? 6 : 10;
    auto sizeAt = [&](size_t at, bool plain) -> uint64_t {
        const uint8_t *h = b + at;
        if (version == 2)
            return BigEndian(h + 3, 3);
        return (version == 3 || plain) ? BigEndian(h + 4, 4) : Synchsafe(h + 4);
    };
    auto lands = [&](uint64_t next) {
        if (next > n)
            return false;
        if (next == n || AllZero(b + next, n - size_t(next)))
            return true;
        if (next + hdr > n || !ValidId(b + next, idLen))
            return false;
        const uint64_t room = n - size_t(next) - hdr;
        return sizeAt(size_t(next), false) <= room || sizeAt(size_t(next), true) <= room;
    };
    while (pos < n) {
        if (AllZero(b + pos, n - pos))
            break; // padding
        // As readers have always done, a frame is known by the first letter of its id;
        // the stricter test only serves to tell the two 2.4 size readings apart.
        if (pos + hdr > n || b[pos] < 'A' || b[pos] > 'Z')
            return w;
        const uint8_t *h = b + pos;
        uint64_t size = sizeAt(pos, false);
        if (version == 4) {
            const uint64_t plain = sizeAt(pos, true);
            const bool synchsafeBytes = ((h[4] | h[5] | h[6] | h[7]) & 0x80) == 0;
            if (plain != size && (!synchsafeBytes || !lands(pos + hdr + size)) && lands(pos + hdr + plain))
                size = plain;
        }
        if (size > n - pos - hdr)
            return w;
        TFrame f;
        f.Id.assign(reinterpret_cast<const char *>(h), idLen);
        if (!TakeContent(f, version, version == 4 && (flags & 0x80), h, h + hdr, size_t(size)))
            return w;
        w.Frames.push_back(std::move(f));
        pos += hdr + size_t(size);
    }
    w.Whole = true;
    return w;
}

// The description of a comment frame (after its language).
std::string CommentDescription(const TFrame &f)
{
    if (f.Data.size() < 4)
        return {};
    const uint8_t *p = f.Data.data() + 4;
    const size_t n = std::min(f.Data.size(), ContentLimit) - 4;
    return DecodeText(f.Data[0], p, SkipTerminated(f.Data[0], p, n));
}

// The frame whose text the reader shows for an id, or -1: the last readable one, as
// a later frame replaces an earlier one. Comments are the exception: a tag may hold
// many, most of them other programs' values under a description ("iTunNORM"), so the
// comment shown is the first without description, else the first not kept by a
// player for itself, else the first.
int ShownFrame(const std::vector<TFrame> &frames, const std::string &id)
{
    int shown = -1;
    if (id != "COMM" && id != "COM") {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].Id == id && frames[i].Readable())
                shown = int(i);
        return shown;
    }
    int other = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].Id != id || !frames[i].Readable())
            continue;
        const std::string d = CommentDescription(frames[i]);
        if (d.empty())
            return int(i);
        if (shown < 0)
            shown = int(i);
        if (other < 0 && d.rfind("iTun", 0) != 0)
            other = int(i);
    }
    return other >= 0 ? other : shown;
}

// The text of one frame as the reader shows it, from its first 500 bytes.
std::string FrameText(const TFrame &f, int index)
{
    const uint8_t encoding = f.Data[0];
    const uint8_t *p = f.Data.data() + 1;
    size_t n = std::min(f.Data.size(), ContentLimit) - 1;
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
    return Trim(index == fLink ? Latin1ToUtf8(p, n) : DecodeText(encoding, p, n));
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

void PutBigEndian(Bytes &out, uint32_t v)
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

// The code points as Latin-1 bytes or as UTF-16 with a byte-order mark; no terminator.
void PutEncoded(Bytes &out, const std::vector<uint32_t> &cps, bool utf16)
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

void PutTerminator(Bytes &out, bool utf16)
{
    out.push_back(0);
    if (utf16)
        out.push_back(0);
}

void PutFrame(Bytes &out, const TFrame &f)
{
    Bytes extra;
    if (f.Compressed)
        PutBigEndian(extra, f.FullSize);
    if (f.Encrypted)
        extra.push_back(f.Method);
    if (f.Grouped)
        extra.push_back(f.Group);
    out.insert(out.end(), f.Id.begin(), f.Id.end());
    PutBigEndian(out, uint32_t(extra.size() + f.Data.size()));
    out.push_back(f.Status);
    out.push_back(uint8_t((f.Compressed ? 0x80 : 0) | (f.Encrypted ? 0x40 : 0) | (f.Grouped ? 0x20 : 0) | f.OtherFormat));
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), f.Data.begin(), f.Data.end());
}

TFrame PlainFrame(const std::string &id, Bytes data)
{
    TFrame f;
    f.Id = id;
    f.Data = std::move(data);
    return f;
}

// 2.3 knows Latin-1 and UTF-16 with a byte-order mark only. A frame in UTF-16
// big-endian or UTF-8 gets its strings moved to UTF-16, with the rest of its layout
// as it was. Frames whose layout we do not know stay as they are.
void ConvertToUtf16(TFrame &f)
{
    if (!f.Readable() || f.Data[0] < 2)
        return;
    const char *const known[] = {"COMM", "USLT", "WXXX", "APIC", "GEOB", "USER"};
    if (f.Id[0] != 'T' && std::find_if(std::begin(known), std::end(known), [&](const char *k) { return f.Id == k; }) == std::end(known))
        return;
    const uint8_t encoding = f.Data[0];
    const uint8_t *p = f.Data.data();
    const size_t n = f.Data.size();
    size_t at = 1;
    Bytes out{1};
    auto copy = [&](size_t k) {
        k = std::min(k, n - at);
        out.insert(out.end(), p + at, p + at + k);
        at += k;
    };
    auto latin1String = [&] {
        const void *z = std::memchr(p + at, 0, n - at);
        copy(z ? size_t(static_cast<const uint8_t *>(z) - (p + at)) + 1 : n - at);
    };
    auto encodedString = [&] {
        const size_t len = SkipTerminated(encoding, p + at, n - at);
        const std::string text = DecodeText(encoding, p + at, len);
        PutEncoded(out, DecodeUtf8(text), true);
        PutTerminator(out, true);
        at += len;
    };
    auto encodedStrings = [&] { // all that is left: strings, the last one maybe unterminated
        while (at < n) {
            const size_t len = SkipTerminated(encoding, p + at, n - at);
            const bool terminated = len >= (encoding == 3 ? 1u : 2u) && p[at + len - 1] == 0 &&
                                    (encoding == 3 || p[at + len - 2] == 0);
            PutEncoded(out, DecodeUtf8(DecodeText(encoding, p + at, len)), true);
            if (terminated)
                PutTerminator(out, true);
            at += len;
        }
    };
    if (f.Id[0] == 'T') {
        encodedStrings();
    } else if (f.Id == "COMM" || f.Id == "USLT") {
        copy(3);
        encodedString();
        encodedStrings();
    } else if (f.Id == "USER") {
        copy(3);
        encodedStrings();
    } else if (f.Id == "WXXX") {
        encodedString();
        copy(n - at);
    } else if (f.Id == "APIC") {
        latin1String();
        copy(1);
        encodedString();
        copy(n - at);
    } else { // GEOB
        latin1String();
        encodedString();
        encodedString();
        copy(n - at);
    }
    f.Data = std::move(out);
}

Bytes Latin1Text(const std::string &ascii)
{
    Bytes b{0};
    b.insert(b.end(), ascii.begin(), ascii.end());
    return b;
}

// True for a 2.4 time stamp: yyyy, yyyy-MM, yyyy-MM-dd, yyyy-MM-ddTHH, yyyy-MM-ddTHH:mm
// or yyyy-MM-ddTHH:mm:ss.
bool TimeStamp(const std::string &t)
{
    static const char *const forms[] = {"dddd", "dddd-dd", "dddd-dd-dd", "dddd-dd-ddTdd", "dddd-dd-ddTdd:dd",
                                        "dddd-dd-ddTdd:dd:dd"};
    return std::any_of(std::begin(forms), std::end(forms), [&](const char *form) {
        const std::string f = form;
        if (f.size() != t.size())
            return false;
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != f[i])
                return false;
        return true;
    });
}

bool HasFrame(const std::vector<TFrame> &frames, const char *id)
{
    return std::any_of(frames.begin(), frames.end(), [&](const TFrame &f) { return f.Id == id; });
}

// A 2.4 recording time stamp as the 2.3 year, date (DDMM) and time (HHMM) frames;
// frames the tag already has are not repeated. 2.3 keeps no seconds.
void DateFrames(const std::string &stamp, const std::vector<TFrame> &source, std::vector<TFrame> &out)
{
    if (!HasFrame(source, "TYER"))
        out.push_back(PlainFrame("TYER", Latin1Text(stamp.substr(0, 4))));
    if (stamp.size() >= 10 && !HasFrame(source, "TDAT"))
        out.push_back(PlainFrame("TDAT", Latin1Text(stamp.substr(8, 2) + stamp.substr(5, 2))));
    if (stamp.size() >= 16 && !HasFrame(source, "TIME"))
        out.push_back(PlainFrame("TIME", Latin1Text(stamp.substr(11, 2) + stamp.substr(14, 2))));
}

// A 2.2 picture frame (3-letter image format) rewritten as a 2.3 one (MIME type).
Bytes PictureFromV22(const Bytes &pic)
{
    std::string format(reinterpret_cast<const char *>(pic.data() + 1), 3);
    for (char &ch : format)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string mime = format == "-->" ? "-->" : format == "jpg" ? "image/jpeg" : "image/" + format;
    Bytes out;
    out.push_back(pic[0]);
    out.insert(out.end(), mime.begin(), mime.end());
    out.push_back(0);
    out.insert(out.end(), pic.begin() + 4, pic.end());
    return out;
}

const char *V23Name(const std::string &v22)
{
    for (const TFrameIds &m : V22Names)
        if (v22 == m.v22)
            return m.v34;
    return nullptr;
}

// The frames of an old tag as 2.3 frames, each as it was read and converted only
// where 2.3 requires it. Nothing when a frame has no 2.3 form that keeps its data
// (an unknown 2.2 frame, a compressed 2.4 frame without its decompressed size).
std::optional<std::vector<TFrame>> FramesFor23(const std::vector<TFrame> &source, uint8_t version)
{
    std::vector<TFrame> out;
    for (const TFrame &s : source) {
        TFrame f = s;
        if (version == 2) {
            const char *name = V23Name(s.Id);
            if (!name)
                return std::nullopt;
            f.Id = name;
            if (f.Id == "APIC") {
                if (f.Data.size() < 5)
                    return std::nullopt;
                f.Data = PictureFromV22(f.Data);
            } else if (f.Id == "LINK") { // the linked frame's 3-letter name becomes 4 letters
                const char *linked = f.Data.size() >= 3 ? V23Name(std::string(f.Data.begin(), f.Data.begin() + 3)) : nullptr;
                if (!linked)
                    return std::nullopt;
                f.Data.erase(f.Data.begin(), f.Data.begin() + 3);
                f.Data.insert(f.Data.begin(), linked, linked + 4);
            }
        }
        if (f.Compressed && !f.FullSizeKnown)
            return std::nullopt;
        if (!f.Compressed)
            f.FullSizeKnown = false; // 2.3 gives a size to compressed frames only
        // 2.4 time stamps become their 2.3 frames; a text of another form has none and
        // stays as it was, so nothing of it is lost.
        if (version == 4 && (f.Id == "TDRC" || f.Id == "TDOR") && f.Readable()) {
            const std::string text = Trim(DecodeText(f.Data[0], f.Data.data() + 1, f.Data.size() - 1));
            if (TimeStamp(text)) {
                if (f.Id == "TDRC")
                    DateFrames(text, source, out);
                else if (!HasFrame(source, "TORY"))
                    out.push_back(PlainFrame("TORY", Latin1Text(text.substr(0, 4))));
                continue;
            }
        }
        ConvertToUtf16(f);
        out.push_back(std::move(f));
    }
    return out;
}

// The data of an edited text frame: Latin-1 when every character fits, else UTF-16.
Bytes TextData(const std::string &text)
{
    const std::vector<uint32_t> cps = DecodeUtf8(text);
    const bool utf16 = !FitsLatin1(cps);
    Bytes c{uint8_t(utf16 ? 1 : 0)};
    PutEncoded(c, cps, utf16);
    return c;
}

// An edited comment keeps the language and description of the frame it replaces.
Bytes CommentData(const std::string &language, const std::string &description, const std::string &text)
{
    const std::vector<uint32_t> d = DecodeUtf8(description), t = DecodeUtf8(text);
    const bool utf16 = !FitsLatin1(d) || !FitsLatin1(t);
    Bytes c{uint8_t(utf16 ? 1 : 0)};
    c.insert(c.end(), language.begin(), language.end());
    PutEncoded(c, d, utf16);
    PutTerminator(c, utf16);
    PutEncoded(c, t, utf16);
    return c;
}

// An edited link keeps the description of the frame it replaces; the address itself
// is always Latin-1.
Bytes LinkData(const TFrame *old, const std::string &url)
{
    Bytes c;
    if (old) {
        const size_t d = SkipTerminated(old->Data[0], old->Data.data() + 1, old->Data.size() - 1);
        c.assign(old->Data.begin(), old->Data.begin() + int64_t(1 + d));
    } else {
        c = {0, 0};
    }
    for (uint32_t cp : DecodeUtf8(url))
        c.push_back(cp <= 0xFF ? uint8_t(cp) : uint8_t('?'));
    return c;
}

// Puts one edited field into the frame list. Comments and links may come many to a
// tag: the one the reader showed takes the new text, the others stay. A text field
// has one frame: the edited one stands where the shown one stood, and other frames of
// that id (duplicates, compressed ones) go, as other players would show them instead.
// A field emptied loses its frame; a field that had none gets one at the end.
void ApplyEdit(std::vector<TFrame> &frames, int index, const std::string &text)
{
    const std::string id = FrameTable[index].v34;
    const bool many = index == fComment || index == fLink;
    const int shown = ShownFrame(frames, id);
    const TFrame *old = shown >= 0 ? &frames[size_t(shown)] : nullptr;
    std::optional<TFrame> edited;
    if (!text.empty()) {
        Bytes data;
        if (index == fComment) {
            std::string language = "eng", description;
            if (old && old->Data.size() >= 4) {
                language.assign(old->Data.begin() + 1, old->Data.begin() + 4);
                description = CommentDescription(*old);
            }
            data = CommentData(language, description, text);
        } else if (index == fLink) {
            data = LinkData(old, text);
        } else {
            data = TextData(text);
        }
        edited = PlainFrame(id, std::move(data));
        if (old)
            edited->Status = old->Status;
    }
    int at = shown;
    if (at < 0 && !many)
        for (size_t i = 0; i < frames.size() && at < 0; ++i)
            if (frames[i].Id == id)
                at = int(i);
    std::vector<TFrame> out;
    out.reserve(frames.size() + 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (int(i) == at) {
            if (edited)
                out.push_back(std::move(*edited));
            edited.reset();
        } else if (many || frames[i].Id != id) {
            out.push_back(std::move(frames[i]));
        }
    }
    if (edited)
        out.push_back(std::move(*edited));
    frames = std::move(out);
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

    // A tag not understood whole still shows the frames read before the trouble.
    const TWalk walk = Walk(Data, size_t(Size));
    std::array<std::string, FrameCount> text;
    for (int i = 0; i < FrameCount; ++i) {
        const int shown = ShownFrame(walk.Frames, Version == 2 ? FrameTable[i].v22 : FrameTable[i].v34);
        if (shown >= 0)
            text[size_t(i)] = FrameText(walk.Frames[size_t(shown)], i);
    }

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

std::optional<std::vector<uint8_t>> TID3v2::BuildTag(const uint8_t *File, size_t FileSize, size_t &OldTagSize) const
{
    const int64_t oldTotal = FileSize >= HeaderSize ? TotalTagSize(File) : 0;
    if (oldTotal > int64_t(FileSize))
        return std::nullopt; // a header that claims more than the file: where the audio starts is unknown
    OldTagSize = size_t(oldTotal);

    // What the file holds now: a field equal to it was not edited, and its frames stay
    // byte for byte (converted only where 2.3 requires it).
    TID3v2 old;
    std::vector<TFrame> frames;
    if (oldTotal > 0) {
        const TWalk walk = Walk(File, size_t(oldTotal));
        if (!walk.Whole)
            return std::nullopt; // never rewrite what was not understood
        auto converted = FramesFor23(walk.Frames, File[3]);
        if (!converted)
            return std::nullopt;
        frames = std::move(*converted);
        old.ReadFromBuffer(File, FileSize, int64_t(FileSize));
    }

    auto edit = [&](int index, const std::string &now, const std::string &before) {
        if (now != before)
            ApplyEdit(frames, index, now);
    };
    edit(fTitle, Title, old.Title);
    edit(fArtist, Artist, old.Artist);
    edit(fAlbum, Album, old.Album);
    if (Track != old.Track) {
        // The count after the number ("3/12") is no part of the edit.
        const size_t slash = old.TrackText.find('/');
        const std::string count = slash == std::string::npos ? std::string() : old.TrackText.substr(slash);
        ApplyEdit(frames, fTrack, Track ? std::to_string(Track) + count : std::string());
    }
    if (Year != old.Year) {
        ApplyEdit(frames, fYear, Year);
        // A recording time with no 2.3 form would be a second, stale year.
        frames.erase(std::remove_if(frames.begin(), frames.end(), [](const TFrame &f) { return f.Id == "TDRC"; }),
                     frames.end());
    }
    edit(fGenre, Genre, old.Genre);
    edit(fComment, Comment, old.Comment);
    edit(fComposer, Composer, old.Composer);
    edit(fEncoder, Encoder, old.Encoder);
    edit(fCopyright, Copyright, old.Copyright);
    edit(fLanguage, Language, old.Language);
    edit(fLink, Link, old.Link);

    Bytes body;
    for (const TFrame &f : frames)
        PutFrame(body, f);
    const int64_t needed = HeaderSize + int64_t(body.size());
    int64_t size;
    if (oldTotal >= needed && oldTotal <= WrittenTagSize)
        size = oldTotal; // the audio stays where it is
    else
        size = std::max<int64_t>(WrittenTagSize, needed);
    if (size - HeaderSize > 0x0FFFFFFF)
        return std::nullopt; // beyond what a synchsafe size can say

    const uint32_t bodySize = uint32_t(size - HeaderSize);
    Bytes tag{'I', 'D', '3', 3, 0, 0, uint8_t((bodySize >> 21) & 0x7F), uint8_t((bodySize >> 14) & 0x7F),
              uint8_t((bodySize >> 7) & 0x7F), uint8_t(bodySize & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    tag.resize(size_t(size), 0); // padding
    return tag;
}

bool TID3v2::SaveToFile(const std::string &FileName)
{
    if (!TagFileWritable(FileName))
        return false;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(FileName, file))
        return false;

    size_t oldTotal = 0;
    const std::optional<std::vector<uint8_t>> tag = BuildTag(file.data(), file.size(), oldTotal);
    if (!tag)
        return false;

    std::vector<uint8_t> out;
    out.reserve(tag->size() + file.size() - oldTotal);
    out.insert(out.end(), tag->begin(), tag->end());
    out.insert(out.end(), file.begin() + int64_t(oldTotal), file.end());
    return tags::WriteWholeFile(FileName, out);
}
