#include "media/tags/OggVorbis.h"
#include "media/tags/TagCommon.h"

#include "common/Rounding.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using tags::NumberBeforeSlash;
using tags::TagFileWritable;
using tags::Trim;

namespace {

constexpr size_t PageHeaderSize = 27;
// Comment items are shown from their first 250 bytes.
constexpr size_t ItemTextLimit = 250;
// A comment packet spread over later pages is followed this far at most when reading.
constexpr size_t PacketLimit = 16 * 1024 * 1024;

enum FieldIndex { nTitle, nArtist, nAlbum, nTrack, nDate, nGenre, nComment, nPerformer, nDescription, FieldCount };
// Index = FieldIndex; the editor edits the first seven.
const char *const FieldNames[FieldCount] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DATE",
                                            "GENRE", "COMMENT", "PERFORMER", "DESCRIPTION"};

// Ogg's CRC-32: polynomial 0x04C11DB7, not reflected, initial value 0, no final inversion.
const std::array<uint32_t, 256> CrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}();

uint32_t OggCrc(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ CrcTable[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The longest prefix that is well-formed UTF-8: decoding stops at the first bad sequence.
std::string ValidUtf8Prefix(const std::string &s)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = p[i];
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            break;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (size_t k = 1; k < len && ok; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            break;
        i += len;
    }
    return s.substr(0, i);
}


// Random access to a file or to bytes in memory.
class TByteSource {
public:
    TByteSource(const uint8_t *data, size_t size) : data_(data), size_(int64_t(size)) {}
    explicit TByteSource(std::FILE *f) : file_(f)
    {
        if (std::fseek(f, 0, SEEK_END) == 0)
            size_ = std::ftell(f);
    }
    int64_t Size() const { return size_; }
    bool ReadAt(int64_t at, void *out, size_t n) const
    {
        if (at < 0 || size_ < 0 || uint64_t(at) + n > uint64_t(size_))
            return false;
        if (n == 0)
            return true;
        if (data_) {
            std::memcpy(out, data_ + at, n);
            return true;
        }
        return std::fseek(file_, long(at), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
    }

private:
    const uint8_t *data_ = nullptr;
    std::FILE *file_ = nullptr;
    int64_t size_ = -1;
};

struct TPage {
    int64_t Offset = 0;
    uint8_t Header[PageHeaderSize] = {};
    std::vector<uint8_t> Lacing;
    int64_t BodySize = 0;

    uint8_t Flags() const { return Header[5]; }
    uint32_t Serial() const { return Le32(Header + 14); }
    int64_t BodyOffset() const { return Offset + int64_t(PageHeaderSize + Lacing.size()); }
    int64_t End() const { return BodyOffset() + BodySize; }
};

bool ReadPage(const TByteSource &src, int64_t at, TPage &page)
{
    page.Offset = at;
    if (!src.ReadAt(at, page.Header, PageHeaderSize) || std::memcmp(page.Header, "OggS", 4) != 0)
        return false;
    page.Lacing.resize(page.Header[26]);
    if (!src.ReadAt(at + int64_t(PageHeaderSize), page.Lacing.data(), page.Lacing.size()))
        return false;
    page.BodySize = 0;
    for (uint8_t v : page.Lacing)
        page.BodySize += v;
    return page.End() <= src.Size();
}

// One comment item as it stands in the file, and which of the nine fields it is.
struct TItem {
    std::string Raw;
    int Field = -1;
};

// Everything reading finds, and where, for the writer.
struct TParsed {
    int64_t FileSize = 0;
    int32_t Id3Size = 0;
    uint8_t Channels = 0;
    int32_t SampleRate = 0;
    int32_t NominalBitRate = 0;
    int32_t Samples = 0;
    TPage First, Second;
    std::vector<uint8_t> Packet;  // the comment packet
    bool EndsOnSecondPage = false;
    size_t PacketSegments = 0;    // lacing values of the packet on the second page
    bool CommentsFound = false;
    bool CommentsComplete = false; // every announced item lay inside the packet
    size_t FieldsEnd = 0;          // packet offset after the last item read
    std::string VendorRaw;
    std::string Vendor;
    std::vector<TItem> Items; // every comment item, in the file's order
    std::array<std::string, FieldCount> Values;
};

int32_t Id3v2SizeOf(const TByteSource &src)
{
    uint8_t h[10];
    if (!src.ReadAt(0, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    const int64_t size = ((int64_t(h[6] & 0x7F) << 21) | (int64_t(h[7] & 0x7F) << 14) | (int64_t(h[8] & 0x7F) << 7) |
                          int64_t(h[9] & 0x7F)) +
                         10 + ((h[5] & 0x10) ? 10 : 0);
    return size > src.Size() ? 0 : int32_t(size);
}

// The comment packet from the start of the second page, followed onto later pages of
// the same stream when it does not end there.
void ReadCommentPacket(const TByteSource &src, TParsed &p)
{
    TPage page = p.Second;
    size_t segment = 0;
    int64_t at = page.BodyOffset();
    for (;;) {
        size_t len = 0;
        bool ended = false;
        while (segment < page.Lacing.size() && !ended) {
            len += page.Lacing[segment];
            ended = page.Lacing[segment++] < 255;
        }
        if (p.Packet.size() + len > PacketLimit)
            return;
        const size_t old = p.Packet.size();
        p.Packet.resize(old + len);
        if (!src.ReadAt(at, p.Packet.data() + old, len)) {
            p.Packet.resize(old);
            return;
        }
        if (ended) {
            if (page.Offset == p.Second.Offset) {
                p.EndsOnSecondPage = true;
                p.PacketSegments = segment;
            }
            return;
        }
        TPage next;
        if (!ReadPage(src, page.End(), next) || next.Serial() != page.Serial() || !(next.Flags() & 0x01))
            return;
        page = next;
        segment = 0;
        at = page.BodyOffset();
    }
}

void ParseComments(TParsed &p)
{
    const std::vector<uint8_t> &k = p.Packet;
    if (k.size() < 7 || k[0] != 3 || std::memcmp(k.data() + 1, "vorbis", 6) != 0)
        return;
    p.CommentsFound = true;
    size_t pos = 7;
    // Every length and count below comes from the file: each is checked against the
    // bytes the packet still has.
    auto item = [&](std::string &out) {
        if (k.size() - pos < 4)
            return false;
        const uint32_t len = Le32(k.data() + pos);
        if (len > k.size() - pos - 4)
            return false;
        out.assign(reinterpret_cast<const char *>(k.data() + pos + 4), len);
        pos += 4 + len;
        return true;
    };
    if (!item(p.VendorRaw))
        return;
    p.Vendor = ValidUtf8Prefix(Trim(p.VendorRaw.substr(0, ItemTextLimit)));
    if (k.size() - pos < 4)
        return;
    const uint32_t count = Le32(k.data() + pos);
    pos += 4;
    p.FieldsEnd = pos;
    for (uint32_t i = 0; i < count; ++i) {
        std::string raw;
        if (!item(raw))
            return;
        p.FieldsEnd = pos;
        const std::string text = Trim(raw.substr(0, ItemTextLimit));
        const size_t eq = text.find('=');
        p.Items.push_back({raw, -1});
        if (eq == std::string::npos) {
            if (p.Vendor.empty())
                p.Vendor = ValidUtf8Prefix(text);
            continue;
        }
        std::string name = text.substr(0, eq);
        for (char &c : name)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        const auto known = std::find_if(std::begin(FieldNames), std::end(FieldNames),
                                        [&](const char *n) { return name == n; });
        if (known == std::end(FieldNames))
            continue;
        p.Items.back().Field = int(known - std::begin(FieldNames));
        p.Values[size_t(p.Items.back().Field)] = ValidUtf8Prefix(Trim(text.substr(eq + 1)));
    }
    p.CommentsComplete = true;
}

// The granule position of the last page: scanned backwards from the end of the file
// within the largest size a page can have.
int32_t LastPageSamples(const TByteSource &src, int64_t start)
{
    const int64_t window = std::min<int64_t>(src.Size() - start, 65536 + 65307);
    if (window < int64_t(PageHeaderSize))
        return 0;
    std::vector<uint8_t> tail(static_cast<size_t>(window));
    if (!src.ReadAt(src.Size() - window, tail.data(), tail.size()))
        return 0;
    for (int64_t i = window - int64_t(PageHeaderSize); i >= 0; --i) {
        const uint8_t *h = tail.data() + i;
        if (h[0] == 'O' && h[1] == 'g' && h[2] == 'g' && h[3] == 'S' && h[4] == 0)
            return int32_t(Le32(h + 6)); // the low 32 bits
    }
    return 0;
}

bool Parse(const TByteSource &src, TParsed &p)
{
    p.FileSize = src.Size();
    if (p.FileSize < 0)
        return false;
    p.Id3Size = Id3v2SizeOf(src);
    if (!ReadPage(src, p.Id3Size, p.First))
        return false;
    uint8_t id[30];
    if (p.First.BodySize < 30 || !src.ReadAt(p.First.BodyOffset(), id, sizeof id) || id[0] != 1 ||
        std::memcmp(id + 1, "vorbis", 6) != 0)
        return false;
    p.Channels = id[11];
    p.SampleRate = int32_t(Le32(id + 12));
    p.NominalBitRate = int32_t(Le32(id + 20));
    p.Samples = LastPageSamples(src, p.Id3Size);
    if (ReadPage(src, p.First.End(), p.Second) && !(p.Second.Flags() & 0x01)) {
        ReadCommentPacket(src, p);
        ParseComments(p);
    }
    return true;
}

} // namespace

// Puts one edited field into the items: the item the reader showed (the last of that
// name) takes the new value under its own spelling of the name; a field emptied loses
// all its items; a field that had none gets one. The second sources (performer,
// description) are fields of their own and stay.
static void ApplyEdit(std::vector<TItem> &items, int field, const std::string &value)
{
    if (value.empty()) {
        items.erase(std::remove_if(items.begin(), items.end(), [&](const TItem &i) { return i.Field == field; }),
                    items.end());
        return;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->Field == field) {
            it->Raw = it->Raw.substr(0, it->Raw.find('=')) + "=" + value;
            return;
        }
    }
    items.push_back({std::string(FieldNames[field]) + "=" + value, field});
}

void TOggVorbis::Reset()
{
    FileSize = 0;
    Channels = 0;
    SampleRate = 0;
    BitRate = 0;
    Samples = 0;
    ID3v2Size = 0;
    Title.clear();
    Artist.clear();
    Album.clear();
    Track = 0;
    Date.clear();
    Genre.clear();
    Comment.clear();
    Vendor.clear();
}

// The reader's fields from what parsing found.
static void TakeFields(TOggVorbis &t, const TParsed &p)
{
    t.FileSize = p.FileSize;
    t.Channels = p.Channels;
    t.SampleRate = p.SampleRate;
    t.BitRate = uint16_t(RoundHalfEven(p.NominalBitRate / 1000.0));
    t.Samples = p.Samples;
    t.ID3v2Size = p.Id3Size;
    const auto &v = p.Values;
    t.Title = v[nTitle];
    t.Artist = v[nArtist].empty() ? v[nPerformer] : v[nArtist];
    t.Album = v[nAlbum];
    t.Track = uint16_t(NumberBeforeSlash(v[nTrack]) & 0xFF);
    t.Date = v[nDate];
    t.Genre = v[nGenre];
    t.Comment = v[nComment].empty() ? v[nDescription] : v[nComment];
    t.Vendor = p.Vendor;
}

bool TOggVorbis::ReadFromFile(const std::string &FileName)
{
    Reset();
    std::FILE *f = tags::OpenTagFile(FileName);
    if (!f)
        return false;
    TParsed p;
    const bool ok = Parse(TByteSource(f), p);
    std::fclose(f);
    if (ok)
        TakeFields(*this, p);
    return ok;
}

bool TOggVorbis::ReadFromBuffer(const uint8_t *Data, size_t Size)
{
    Reset();
    TParsed p;
    if (!Data || !Parse(TByteSource(Data, Size), p))
        return false;
    TakeFields(*this, p);
    return true;
}

double TOggVorbis::Duration() const
{
    if (Samples >= 1 && SampleRate > 0)
        return double(Samples) / SampleRate;
    if (Samples < 1 && BitRate > 0 && Channels > 0)
        return double(FileSize - ID3v2Size) / BitRate / Channels / 125 * 2;
    return 0;
}

int32_t TOggVorbis::DerivedBitRate() const
{
    const double d = Duration();
    return d > 0 ? RoundHalfEven(double(FileSize - ID3v2Size) / d / 125) : 0;
}

bool TOggVorbis::IsValid() const
{
    return (Channels == 1 || Channels == 2) && SampleRate >= 1 && Duration() > 0.1 && DerivedBitRate() != 0;
}

std::string TOggVorbis::ChannelMode() const
{
    static const char *const names[3] = {"Unknown", "Mono", "Stereo"};
    return names[Channels <= 2 ? Channels : 0];
}

bool TOggVorbis::SaveTag(const std::string &FileName)
{
    if (!TagFileWritable(FileName))
        return false;
    std::vector<uint8_t> file;
    if (!tags::ReadWholeFile(FileName, file))
        return false;
    TParsed p;
    if (!Parse(TByteSource(file.data(), file.size()), p) || !p.CommentsComplete || !p.EndsOnSecondPage ||
        p.Second.Serial() != p.First.Serial())
        return false;

    // What the file holds now: a field equal to it was not edited, and its items stay
    // byte for byte (an item longer than what is shown, a text that is no UTF-8, a
    // track beyond 255, a second artist).
    TOggVorbis old;
    TakeFields(old, p);
    std::vector<TItem> items = p.Items;
    auto edit = [&](int field, const std::string &now, const std::string &before) {
        if (now != before)
            ApplyEdit(items, field, Trim(now));
    };
    edit(nTitle, Title, old.Title);
    edit(nArtist, Artist, old.Artist);
    edit(nAlbum, Album, old.Album);
    if (Track != old.Track) {
        // The count after the number ("3/12") is no part of the edit.
        const std::string &before = p.Values[nTrack];
        const size_t slash = before.find('/');
        const std::string count = slash == std::string::npos ? std::string() : before.substr(slash);
        ApplyEdit(items, nTrack, Track ? std::to_string(Track) + count : std::string());
    }
    edit(nDate, Date, old.Date);
    edit(nGenre, Genre, old.Genre);
    edit(nComment, Comment, old.Comment);

    std::vector<uint8_t> packet(p.Packet.begin(), p.Packet.begin() + 7);
    PutLe32(packet, uint32_t(p.VendorRaw.size()));
    packet.insert(packet.end(), p.VendorRaw.begin(), p.VendorRaw.end());
    PutLe32(packet, uint32_t(items.size()));
    for (const TItem &item : items) {
        PutLe32(packet, uint32_t(item.Raw.size()));
        packet.insert(packet.end(), item.Raw.begin(), item.Raw.end());
    }
    // The framing byte, and whatever else followed the items, stays as it was.
    packet.insert(packet.end(), p.Packet.begin() + int64_t(p.FieldsEnd), p.Packet.end());

    // The page's segment count is one byte: a packet that needs more lacing is refused.
    const size_t rest = p.Second.Lacing.size() - p.PacketSegments;
    const size_t segments = packet.size() / 255 + 1 + rest;
    if (segments > 255)
        return false;

    std::vector<uint8_t> page(p.Second.Header, p.Second.Header + PageHeaderSize);
    page[26] = uint8_t(segments);
    std::memset(page.data() + 22, 0, 4);
    page.insert(page.end(), packet.size() / 255, 255);
    page.push_back(uint8_t(packet.size() % 255));
    page.insert(page.end(), p.Second.Lacing.begin() + int64_t(p.PacketSegments), p.Second.Lacing.end());
    page.insert(page.end(), packet.begin(), packet.end());
    page.insert(page.end(), file.begin() + p.Second.BodyOffset() + int64_t(p.Packet.size()),
                file.begin() + p.Second.End());
    const uint32_t crc = OggCrc(page.data(), page.size());
    for (int i = 0; i < 4; ++i)
        page[22 + size_t(i)] = uint8_t(crc >> (8 * i));

    std::vector<uint8_t> out;
    out.reserve(file.size() + page.size());
    out.insert(out.end(), file.begin(), file.begin() + p.Second.Offset);
    out.insert(out.end(), page.begin(), page.end());
    out.insert(out.end(), file.begin() + p.Second.End(), file.end());
    return tags::WriteWholeFile(FileName, out);
}
