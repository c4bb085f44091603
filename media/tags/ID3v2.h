// The ID3v2 tag at the start of a song file: versions 2.2, 2.3 and 2.4 are read, and
// the tag editor's fields are written back as an ID3v2.3 tag. Frames the editor does
// not handle (cover art, lyrics, anything else) are carried over unchanged.
//
// Text is UTF-8 here. In the file it is Latin-1 or UTF-16; a written frame is Latin-1
// when every character fits, else UTF-16 with a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TID3v2 {
public:
    TID3v2() { Reset(); }

    void Reset();
    // True when the file's first 10 bytes could be read, tag or not; the fields hold
    // what was found. False (fields reset) when unreadable or shorter than 10 bytes.
    bool ReadFromFile(const std::string &FileName);
    // The same on the file's first bytes held in memory (at least the whole tag when
    // it fits in the file); FileSize is the size of the whole file.
    bool ReadFromBuffer(const uint8_t *Data, size_t Size, int64_t FileSize);

    // The editor's setters trim blanks and control characters at both ends.
    void SetTitle(const std::string &Value);
    void SetArtist(const std::string &Value);
    void SetAlbum(const std::string &Value);
    void SetYear(const std::string &Value);
    void SetGenre(const std::string &Value);
    void SetComment(const std::string &Value);
    void SetTrack(uint16_t Value) { Track = Value; }

    // Writes the fields as an ID3v2.3 tag: over the old tag's space when it is large
    // enough and at most 4096 bytes, else as a new tag of 4096 bytes (more when the
    // carried frames need it). The whole file is rewritten through a temporary copy, so
    // any failure (false) leaves the song byte for byte as it was. A file without write
    // permission is refused, never unprotected.
    //
    // Only the fields that differ from what the file holds are written; every other
    // frame goes back as it was read, converted only where 2.3 requires it (a 2.4
    // recording time becomes year, date and time frames; UTF-8 and big-endian UTF-16
    // text become UTF-16 with a byte-order mark). A tag that was not understood whole
    // (sizes that do not add up, a frame with no 2.3 form) is refused: false.
    bool SaveToFile(const std::string &FileName);

    // The new tag for a file held in memory, as SaveToFile would write it in front of
    // the audio; OldTagSize receives the size of the tag it replaces. Nothing when the
    // save must be refused.
    std::optional<std::vector<uint8_t>> BuildTag(const uint8_t *File, size_t FileSize, size_t &OldTagSize) const;

    bool Exists = false;
    uint8_t Version = 0; // major version: 2, 3 or 4
    int32_t Size = 0;    // whole tag in bytes, header and footer included; 0 when none
    std::string Title;
    std::string Artist;
    std::string Album;
    uint16_t Track = 0;
    std::string TrackText; // the whole track frame text ("3/12")
    std::string Year;
    std::string Genre;
    std::string Comment;
    std::string Composer;
    std::string Encoder;
    std::string Copyright;
    std::string Language;
    std::string Link;
};
