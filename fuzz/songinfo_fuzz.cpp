// The song-information cache is read from the user's data folder, where any program or
// a torn write may have left anything: every record image must decode, be found by
// key and be applied to a deck without a crash or an undefined value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/QORSoundCore.h"

namespace {
class NoSong final : public TSongReader {
public:
    bool Open(const std::string &) override { return false; }
    int64_t Length() override { return 0; }
    int32_t ReadData(int32_t, void *, int32_t) override { return 0; }
    void Close() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static TSoundSource deck(true, std::make_unique<NoSong>(), /*ManualLoader=*/true);
    for (size_t i = 0; (i + 1) * SongInfoRecordBytes <= Size; ++i) {
        const TSongInfoRecord r = DecodeSongInfoRecord(Data + i * SongInfoRecordBytes);
        TSongInfoRecord found;
        size_t index = 0;
        if (!FindSongInfoRecord(Data, Size, r.Key, found, &index) || index > i)
            __builtin_trap();
        deck.ApplySongInfo(r);
        const int32_t cueIndex = deck.CueIndex.load();
        if (cueIndex < 1 || cueIndex > 8 || deck.GainKnobValue.load() < -32 || deck.GainKnobValue.load() > 55)
            __builtin_trap();
        if (deck.BPMLocked.load() && (deck.StoredBPM.load() < 75 || deck.StoredBPM.load() > 150))
            __builtin_trap();
        uint8_t again[SongInfoRecordBytes];
        EncodeSongInfoRecord(r, again);
        const TSongInfoRecord back = DecodeSongInfoRecord(again);
        if (back.Key != r.Key || back.CuePoints != r.CuePoints)
            __builtin_trap();
    }
    return 0;
}
