// The ID3v2 writer on arbitrary files. The first byte is the new title's length, the
// title follows, the rest is the file. A save either fails and leaves the file byte for
// byte as it was, or succeeds with a file that starts with a readable tag.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzFiles.h"
#include "media/tags/ID3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TFuzzFolder dir;
    TTitleAndSong in;
    if (!SplitTitleAndSong(data, size, dir, "song.mp3", in))
        return 0;
    const std::string &title = in.Title;
    const size_t titleLength = title.size();
    const std::string &path = in.Path;
    const uint8_t *file = in.File;
    const size_t fileSize = in.FileSize;
    TID3v2 tag;
    tag.ReadFromFile(path);
    tag.SetTitle(title);
    tag.SetComment(title.substr(titleLength / 2));
    tag.SetTrack(static_cast<uint16_t>(titleLength));
    if (tag.SaveToFile(path)) {
        TID3v2 back;
        if (!back.ReadFromFile(path) || !back.Exists)
            __builtin_trap(); // a save that answered true left no readable tag
    } else {
        const std::vector<uint8_t> now = dir.read("song.mp3");
        if (now.size() != fileSize || !std::equal(now.begin(), now.end(), file))
            __builtin_trap(); // a failed save changed the file
    }
    return 0;
}
