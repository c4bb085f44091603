// The 128-byte ID3v1 / ID3v1.1 tag at the end of a song file. Read only: the tag editor
// falls back on it when a file has no ID3v2 text, and names genres through it.
// Text is Latin-1 in the file and UTF-8 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TID3v1 {
public:
    static constexpr int TagSize = 128;
    static constexpr int GenreCount = 148;

    TID3v1() { Reset(); }

    void Reset();
    // False (fields reset) when the file is shorter than 128 bytes or unreadable; true
    // otherwise, with Exists telling whether a tag was there.
    bool ReadFromFile(const std::string &FileName);
    // The same on the last 128 bytes of a file already in memory.
    bool ReadFromTail(const uint8_t *Tail, size_t Size);

    // The genre name for an index below 148, else empty.
    static std::string GetGenre(int Index);
    std::string GetGenre() const { return GetGenre(Genre); }

    bool Exists = false;
    uint8_t Version = 1; // 1 = ID3v1.0, 2 = ID3v1.1
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Year;
    std::string Comment;
    uint8_t Track = 0;   // 0 when absent
    uint8_t Genre = 255; // 255 when absent
};
