// ID3v2 writer on arbitrary tags: the input is a whole file; a title is written into
// it as the tag editor does (read, set the title, save), and whatever the writer
// produces must keep everything that was not edited:
//  - the fields other than the title read back the same;
//  - a 2.3 tag keeps every other frame byte for byte, in its order (text that 2.3
//    cannot hold is moved to UTF-16, so of those frames only id and flags are kept);
//  - saving the written file again with the same title changes nothing;
//  - the audio behind the tag is untouched.
// A refused save writes nothing, so there is nothing to check.
#include "media/tags/ID3v2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "tag save lost data: %s\n", what);
        std::abort();
    }
}

struct TRawFrame {
    std::string Id;
    uint8_t Flags[2];
    Bytes Data;
};

size_t TagEnd(const uint8_t *t)
{
    return 10 + ((size_t(t[6] & 0x7F) << 21) | (size_t(t[7] & 0x7F) << 14) | (size_t(t[8] & 0x7F) << 7) | size_t(t[9] & 0x7F));
}

// The frames of a 2.3 tag without unsynchronisation or extended header, read plainly
// up to the padding; the tag is known to be whole.
std::vector<TRawFrame> Frames23(const uint8_t *t, size_t total)
{
    std::vector<TRawFrame> out;
    size_t at = 10;
    while (at + 10 <= total && t[at] != 0) {
        const size_t n = (size_t(t[at + 4]) << 24) | (size_t(t[at + 5]) << 16) | (size_t(t[at + 6]) << 8) | t[at + 7];
        if (n > total - at - 10)
            break;
        TRawFrame f{std::string(reinterpret_cast<const char *>(t + at), 4), {t[at + 8], t[at + 9]},
                    Bytes(t + at + 10, t + at + 10 + n)};
        out.push_back(std::move(f));
        at += 10 + n;
    }
    return out;
}

// A frame whose strings the writer moves to UTF-16.
bool Reencoded(const TRawFrame &f)
{
    const size_t at = (f.Flags[1] & 0x20) ? 1 : 0; // a group byte comes first
    if ((f.Flags[1] & 0xC0) || f.Data.size() <= at || f.Data[at] < 2 || f.Data[at] > 3)
        return false;
    for (const char *id : {"COMM", "USLT", "WXXX", "APIC", "GEOB", "USER"})
        if (f.Id == id)
            return true;
    return f.Id[0] == 'T';
}

std::vector<TRawFrame> WithoutTitle(std::vector<TRawFrame> frames)
{
    std::vector<TRawFrame> out;
    for (TRawFrame &f : frames)
        if (f.Id != "TIT2")
            out.push_back(std::move(f));
    return out;
}

// Texts that cannot have been cut to the reader's 500 bytes on either side.
void SameShortField(const std::string &before, const std::string &after, const char *what)
{
    if (before.size() < 100)
        Check(before == after, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string title = "Fuzzed title";
    TID3v2 old;
    if (!old.ReadFromBuffer(data, size, int64_t(size)))
        return 0;
    TID3v2 edited = old;
    edited.SetTitle(title);
    size_t oldSize = 0;
    const auto tag = edited.BuildTag(data, size, oldSize);
    if (!tag)
        return 0;
    Check(oldSize <= size, "old tag size beyond the file");

    Bytes file = *tag;
    file.insert(file.end(), data + oldSize, data + size);
    Check(tag->size() >= 10 && TagEnd(tag->data()) == tag->size(), "tag size in the header");

    TID3v2 now;
    Check(now.ReadFromBuffer(file.data(), file.size(), int64_t(file.size())), "written file unreadable");
    Check(now.Version == 3 && size_t(now.Size) == tag->size(), "written tag header");
    Check(now.Title == title, "title not written");
    SameShortField(old.Artist, now.Artist, "artist");
    SameShortField(old.Album, now.Album, "album");
    SameShortField(old.Genre, now.Genre, "genre");
    SameShortField(old.Composer, now.Composer, "composer");
    SameShortField(old.Encoder, now.Encoder, "encoder");
    SameShortField(old.Copyright, now.Copyright, "rights text");
    SameShortField(old.Language, now.Language, "language");
    SameShortField(old.TrackText, now.TrackText, "track");

    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0 && data[3] == 3 && !(data[5] & 0xC0)) {
        const std::vector<TRawFrame> before = WithoutTitle(Frames23(data, oldSize));
        const std::vector<TRawFrame> after = WithoutTitle(Frames23(tag->data(), tag->size()));
        Check(before.size() == after.size(), "a frame was dropped or added");
        for (size_t i = 0; i < before.size(); ++i) {
            Check(before[i].Id == after[i].Id, "frame order or id");
            Check(std::memcmp(before[i].Flags, after[i].Flags, 2) == 0, "frame flags");
            Check(Reencoded(before[i]) || before[i].Data == after[i].Data, "frame contents");
        }
    }

    // A second save of the same edit finds nothing to change.
    size_t againOld = 0;
    const auto again = now.BuildTag(file.data(), file.size(), againOld);
    Check(again.has_value() && againOld == tag->size() && *again == *tag, "second save changed the tag");
    return 0;
}
