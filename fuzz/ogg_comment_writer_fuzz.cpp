// The Ogg comment writer on arbitrary files. The first byte is the new title's length,
// the title follows, the rest is the file. A save either fails and leaves the file
// byte for byte as it was, or succeeds with a file that reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "media/tags/OggVorbis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TFuzzFolder dir;
    TTitleAndSong in;
    if (!SplitTitleAndSong(data, size, dir, "song.ogg", in))
        return 0;
    const std::string &title = in.Title;
    const size_t titleLength = title.size();
    const std::string &path = in.Path;
    const uint8_t *file = in.File;
    const size_t fileSize = in.FileSize;
    TOggVorbis tag;
    tag.ReadFromFile(path);
    tag.Title = title;
    tag.Artist = title.substr(0, titleLength / 2);
    tag.Track = static_cast<uint16_t>(titleLength);
    if (tag.SaveTag(path)) {
        TOggVorbis back;
        if (!back.ReadFromFile(path))
            __builtin_trap(); // a save that answered true left a file we cannot read
    } else {
        const std::vector<uint8_t> now = dir.read("song.ogg");
        if (now.size() != fileSize || !std::equal(now.begin(), now.end(), file))
            __builtin_trap(); // a failed save changed the file
    }
    return 0;
}
