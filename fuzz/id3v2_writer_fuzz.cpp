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
    if (size < 1 || size > (1 << 20))
        return 0;
    const size_t titleLength = std::min<size_t>(data[0], size - 1);
    const std::string title(reinterpret_cast<const char *>(data + 1), titleLength);
    const uint8_t *file = data + 1 + titleLength;
    const size_t fileSize = size - 1 - titleLength;
    TFuzzFolder dir;
    if (!dir.ok() || !dir.write("song.mp3", file, fileSize))
        return 0;
    const std::string path = dir.file("song.mp3");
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
