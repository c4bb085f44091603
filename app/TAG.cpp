/*
 * Reads the tags of ".OGG" and ".MP3" files and turns them into row texts. ReadTagInfo picks a
 * reader by the upper-cased extension, copies its fields into a TTagInfo and passes every field
 * through CleanTagText. CleanTagText walks the text one character at a time with Utf8Length and
 * blanks control characters and malformed bytes. GetSongTitle builds a row's shown name from the
 * artist and title, or from the file name.
 */
#include "app/TAG.h"

#include <cstdint>

#include "common/QORUtils.h"
#include "media/tags/ID3v1.h"
#include "media/tags/ID3v2.h"
#include "media/tags/OggVorbis.h"

namespace {

// Length of the well-formed UTF-8 character at s[i], 0 when the bytes are not one.
size_t Utf8Length(const std::string &s, size_t i, uint32_t &cp)
{
    // Bytes are read as unsigned so that the bit masks work on bytes above 0x7F.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A lead byte whose sequence would run past the end counts as malformed, so a character cut
    // off at the end of the text is blanked byte by byte.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are rejected; for example, C0 80
    // decodes to 0, which is below least[2] = 0x80, so it returns 0.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string FileNameOf(const std::string &Path)
{
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

void CleanTagText(std::string &Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        uint32_t cp = 0;
        const size_t n = Utf8Length(Text, i, cp);
        // A bad byte becomes one space and the scan moves on by a single byte, so valid characters
        // after it are still recognised. The output is never longer than the input.
        if (n == 0) {
            out.push_back(' ');
            ++i;
            continue;
        }
        // Code points 0 to 20, including tab, LF and CR, become one space each. A two-byte C1
        // control such as C2 80 also shrinks to a single space.
        if (cp < 21 || (cp >= 0x80 && cp <= 0x9F))
            out.push_back(' ');
        else
            out.append(Text, i, n);
        i += n;
    }
    Text.swap(out);
}

std::string UpperExtension(const std::string &Path)
{
    const std::string name = FileNameOf(Path);
    // The dot is searched for in the file name only, so "a.b/song" gives an empty extension and
    // "song." gives ".".
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot);
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return ext;
}

TTagInfo ReadTagInfo(const std::string &Path)
{
    TTagInfo t;
    if (!FileOrFolderExists(Path))
        return t;
    const std::string ext = UpperExtension(Path);
    if (ext == ".OGG") {
        TOggVorbis ogg;
        if (ogg.ReadFromFile(Path) && ogg.IsValid()) {
            t.Title = ogg.Title;
            t.Artist = ogg.Artist;
            t.Album = ogg.Album;
            t.Genre = ogg.Genre;
            t.Comment = ogg.Comment;
            t.Year = ogg.Date;
            if (ogg.Track != 0)
                t.Track = std::to_string(ogg.Track);
            t.Vendor = ogg.Vendor;
        }
    } else if (ext == ".MP3") {
        TID3v2 v2;
        // ID3v1 is read only when no ID3v2 tag could be read; a present ID3v2 tag wins even when
        // its fields are empty.
        if (v2.ReadFromFile(Path) && v2.Exists) {
            t.Title = v2.Title;
            t.Artist = v2.Artist;
            t.Album = v2.Album;
            t.Genre = v2.Genre;
            t.Comment = v2.Comment;
            t.Year = v2.Year;
            if (v2.Track != 0)
                t.Track = std::to_string(v2.Track);
            t.Composer = v2.Composer;
            t.Encoder = v2.Encoder;
            t.Rights = v2.Copyright;
            t.Language = v2.Language;
            t.Link = v2.Link;
        } else {
            TID3v1 v1;
            if (v1.ReadFromFile(Path) && v1.Exists) {
                t.Title = v1.Title;
                t.Artist = v1.Artist;
                t.Album = v1.Album;
                t.Genre = v1.GetGenre();
                t.Comment = v1.Comment;
                t.Year = v1.Year;
            }
        }
    }
    for (std::string *s : {&t.Artist, &t.Title, &t.Vendor, &t.Link, &t.Language, &t.Rights, &t.Encoder,
                           &t.Composer, &t.Track, &t.Year, &t.Album, &t.Comment, &t.Genre})
        CleanTagText(*s);
    return t;
}

TSongTitle GetSongTitle(const std::string &Path, bool ReadTags)
{
    TSongTitle s;
    TTagInfo t;
    if (ReadTags)
        t = ReadTagInfo(Path);
    // With artist "A" and an empty title, the shown name is "A". With ReadTags false, it is always
    // the file name.
    if (!t.Artist.empty() && !t.Title.empty())
        s.ShownName = t.Artist + " - " + t.Title;
    else if (!t.Artist.empty())
        s.ShownName = t.Artist;
    else if (!t.Title.empty())
        s.ShownName = t.Title;
    else
        s.ShownName = FileNameOf(Path);
    s.Genre = t.Genre;
    s.Album = t.Album;
    s.Comment = t.Comment;
    return s;
}
