// Hand-built tags and small encoded songs for the tag tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tagfix {

using Bytes = std::vector<uint8_t>;

Bytes Latin1(const std::string &s);
Bytes operator+(Bytes a, const Bytes &b);

// Text frame content: encoding byte 0 and the bytes as given.
Bytes Text(const std::string &latin1);
// Encoding byte 1, byte-order mark (FF FE, or FE FF when bigEndian) and the units.
Bytes Utf16Text(const std::u16string &s, bool bigEndian = false);
// Byte-order mark FF FE and the little-endian units, no encoding byte.
Bytes Utf16Bytes(const std::u16string &s);
// Frame in the layout of that major version (2: 3-letter id, 24-bit size; 3: plain
// 32-bit size; 4: synchsafe size).
Bytes Frame(int version, const std::string &id, const Bytes &content, uint8_t flags0 = 0, uint8_t flags1 = 0);
// Whole tag: header, frames, zero padding; a footer when version 4 and flags has 0x10.
Bytes Tag(int version, const Bytes &frames, size_t padding = 0, uint8_t flags = 0);
// 128-byte ID3v1 tag from raw fields (no conversion), comment given as all 30 bytes.
Bytes Id3v1(const std::string &title, const std::string &artist, const std::string &album,
            const std::string &year, const Bytes &comment30, uint8_t genre);

// A short MP3 made by lame at test time (no tags), or empty when lame is missing.
const Bytes &Mp3Audio();
// Audio that stands in for a song: real MPEG frames when lame is there, else bytes
// that no tag reader takes for a tag.
Bytes SongAudio();
// An Ogg Vorbis file made by oggenc at test time with the given "NAME=value" comments.
bool MakeOgg(const std::filesystem::path &out, const std::vector<std::string> &comments, double seconds = 1.0);

struct OggPage {
    size_t offset;
    Bytes bytes;
};
// The pages of an Ogg stream, split by their own headers (from `start`).
std::vector<OggPage> OggPages(const Bytes &file, size_t start = 0);
// Recomputes the checksum of the page at `offset`, bit by bit.
void SetOggPageCrc(Bytes &file, size_t offset);
// The items of the comment packet that starts the second page, as stored.
std::vector<std::string> OggCommentItems(const Bytes &file, size_t start = 0);

} // namespace tagfix
