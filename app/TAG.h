// The tag routines the song lists use to fill rows: the thirteen tag texts of a song by
// its extension, made printable, and the name a row shows.
#pragma once

#include <string>

struct TTagInfo {
    std::string Artist, Title, Vendor, Link, Language, Rights, Encoder, Composer, Track, Year, Album,
        Comment, Genre;
};

// Blanks every control character (below 21, and the C1 controls U+0080..U+009F) and
// every byte that is not part of a well-formed UTF-8 character; every other character,
// whatever its script, stays.
void CleanTagText(std::string &Text);

// The tags of an ".OGG" (Vorbis comments) or ".MP3" (ID3v2, else ID3v1) file, cleaned;
// all empty for a missing file or another extension.
TTagInfo ReadTagInfo(const std::string &Path);

struct TSongTitle {
    std::string ShownName, Genre, Album, Comment;
};

// "artist - title", the one present, or else the file name with its extension.
TSongTitle GetSongTitle(const std::string &Path, bool ReadTags);

// The upper-cased extension with its dot (".MP3"), empty when the name has none.
std::string UpperExtension(const std::string &Path);
