/*
 * Reads the 128-byte tag at the end of a file into the TID3v1 fields and maps genre bytes to
 * names. ReadFromFile only fetches the file's last 128 bytes and hands them to ReadFromTail, which
 * does all the parsing. Both start with Reset, so a failed or tagless read leaves the defaults
 * (Version 1, Track 0, Genre 255). Each fixed Latin-1 field passes through Field to become UTF-8.
 */
#include "media/tags/ID3v1.h"
#include "media/tags/TagCommon.h"

#include <cstdio>

namespace {

// Index = genre byte. The names are the ones players have always shown, spelling
// slips included ("Psychadelic", "Bebob", "Progessive Rock", "Trash Metal").
const char *const GenreNames[TID3v1::GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass",
    "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "Synthpop",
};

// A fixed-size Latin-1 field: trailing blanks, zeros and control bytes cut, then UTF-8.
std::string Field(const uint8_t *p, int n)
{
    // Only trailing bytes at or below a blank are cut, so "Abc\0\0 " becomes "Abc"; leading blanks
    // stay.
    while (n > 0 && p[n - 1] <= ' ')
        --n;
    std::string s;
    // Each input byte yields at most two output bytes, so twice the length is the worst case.
    s.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else {
            // A byte of 0x80 or more becomes two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9
            // (0x80 | 0x29).
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

} // namespace

void TID3v1::Reset()
{
    Exists = false;
    Version = 1;
    Title.clear();
    Artist.clear();
    Album.clear();
    Year.clear();
    Comment.clear();
    Track = 0;
    Genre = 255;
}

bool TID3v1::ReadFromFile(const std::string &FileName)
{
    Reset();
    std::FILE *f = tags::OpenTagFile(FileName);
    if (!f)
        return false;
    uint8_t tail[TagSize];
    // The seek to 128 bytes before the end fails on a shorter file, which makes ok false.
    const bool ok = std::fseek(f, -TagSize, SEEK_END) == 0 && std::fread(tail, 1, TagSize, f) == TagSize;
    std::fclose(f);
    if (!ok)
        return false;
    return ReadFromTail(tail, TagSize);
}

bool TID3v1::ReadFromTail(const uint8_t *Tail, size_t Size)
{
    Reset();
    if (!Tail || Size < TagSize)
        return false;
    // Tail may hold more than the tag; the tag is always its last 128 bytes.
    const uint8_t *t = Tail + (Size - TagSize);
    // Without "TAG" the read still succeeds, with Exists left false.
    if (t[0] != 'T' || t[1] != 'A' || t[2] != 'G')
        return true;
    Exists = true;
    // A zero (or blank) at byte 125 followed by a non-zero (non-blank) byte 126 marks v1.1. For
    // example, t[125] = 0 and t[126] = 7 give Version 2, Track 7 and a 28-byte comment.
    const bool v11 = (t[125] == 0 && t[126] != 0) || (t[125] == ' ' && t[126] != ' ');
    Version = v11 ? 2 : 1;
    Title = Field(t + 3, 30);
    Artist = Field(t + 33, 30);
    Album = Field(t + 63, 30);
    Year = Field(t + 93, 4);
    Comment = Field(t + 97, v11 ? 28 : 30);
    Track = v11 ? t[126] : 0;
    Genre = t[127];
    return true;
}

std::string TID3v1::GetGenre(int Index)
{
    // Anything outside 0..147 yields an empty name, including the default Genre of 255.
    if (Index < 0 || Index >= GenreCount)
        return {};
    return GenreNames[Index];
}
