// The stream information and comment fields of an Ogg Vorbis file, and the writer that
// puts the editor's fields back by rebuilding the second page (the one holding the
// comment packet) with a fresh checksum. Every other page stays byte for byte.
//
// Text is UTF-8 here and in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TOggVorbis {
public:
    TOggVorbis() { Reset(); }

    void Reset();
    // True once the identification header was found, with or without comments.
    bool ReadFromFile(const std::string &FileName);
    // The same on a whole file held in memory.
    bool ReadFromBuffer(const uint8_t *Data, size_t Size);

    bool IsValid() const;
    // Seconds, from the last page's sample count or else from the nominal bit rate.
    double Duration() const;
    // "Unknown", "Mono" or "Stereo".
    std::string ChannelMode() const;

    // Writes those of title, artist, album, track, date, genre and comment that differ
    // from what the file holds; every other comment item stays byte for byte. Refused
    // (false, file untouched) when the comment packet was not read to its end, does
    // not end on the second page or the page would need more than 255 lacing values,
    // and when the file may not be written.
    bool SaveTag(const std::string &FileName);

    int64_t FileSize = 0;
    uint8_t Channels = 0;
    int32_t SampleRate = 0;
    uint16_t BitRate = 0;  // nominal, kbit/s
    int32_t Samples = 0;   // per channel, from the last page
    int32_t ID3v2Size = 0; // bytes of an ID3v2 tag in front of the first page
    std::string Title;
    std::string Artist;
    std::string Album;
    uint16_t Track = 0; // the low 8 bits of the number read
    std::string Date;
    std::string Genre;
    std::string Comment;
    std::string Vendor;

private:
    int32_t DerivedBitRate() const;
};
