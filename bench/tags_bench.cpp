// Reading the tags of 10,000 small song files, as filling a list from a folder does:
// our ID3v2 and ID3v1 readers against TagLib on the same files in the same run.
#include "media/tags/ID3v1.h"
#include "media/tags/ID3v2.h"
#include "bench/support/BenchRatios.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A song folder of this many files; the sanitizer smoke run takes a few.
int FileCount() { return zorvex::bench::SmokeRun() ? 20 : 10000; }

void PutSynchsafe(std::string &s, uint32_t v)
{
    // Writes v as four 7-bit groups, high first, with the top bit of each byte clear: 300 becomes
    // 0, 0, 2, 44.
    for (int shift : {21, 14, 7, 0})
        s += char((v >> shift) & 0x7F);
}

std::string Frame(const char *id, const std::string &text)
{
    std::string f(id);
    // The frame id, then text size + 1 in four big-endian bytes, then three zero bytes and the
    // text; the count covers the text and the last of those zeros.
    const uint32_t n = uint32_t(text.size() + 1);
    for (int shift : {24, 16, 8, 0})
        f += char((n >> shift) & 0xFF);
    f += std::string("\0\0\0", 3) + text;
    return f;
}

// A folder of small tagged MP3 files, made once and removed at exit.
struct TSongFolder {
    fs::path dir;
    std::vector<std::string> files;

    TSongFolder()
    {
        std::string templ = (fs::temp_directory_path() / "zorvex-tags-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so templ then names the real folder; without a
        // folder nothing can be written, so the run aborts.
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        // Each file holds an ID3v2 tag of seven text frames plus 256 zero bytes of padding, four
        // short audio frames, and a 128-byte ID3v1 tag at the end; files differ only in their
        // numbers, and the track runs 1/20 to 20/20, so file 25 is track 6/20.
        for (int i = 0; i < FileCount(); ++i) {
            const std::string n = std::to_string(i);
            std::string frames = Frame("TIT2", "Title " + n) + Frame("TPE1", "Artist " + n) + Frame("TALB", "Album") +
                                 Frame("TRCK", std::to_string(i % 20 + 1) + "/20") + Frame("TYER", "2004") +
                                 Frame("TCON", "(35)House") + Frame("COMM", std::string("eng\0", 4) + "comment " + n);
            std::string tag = "ID3";
            tag += std::string("\3\0\0", 3);
            // The size counts the frames and the padding after them, not the ten header bytes
            // before.
            PutSynchsafe(tag, uint32_t(frames.size() + 256));
            tag += frames + std::string(256, '\0');
            std::string audio;
            for (int k = 0; k < 4; ++k)
                audio += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
            std::string v1(128, '\0');
            v1.replace(0, 3, "TAG");
            v1.replace(3, 8, "Title v1"); // a 128-byte tag: the title field keeps its 30 bytes
            v1[127] = 35;
            const std::string path = (dir / ("song" + n + ".mp3")).string();
            std::FILE *f = std::fopen(path.c_str(), "wb");
            const std::string bytes = tag + audio + v1;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            files.push_back(path);
        }
    }
    ~TSongFolder()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal at exit from throwing.
        fs::remove_all(dir, ec);
    }
};

const TSongFolder &Songs()
{
    static TSongFolder folder;
    return folder;
}

// Both readers must find both tags of a song, or the timing compares different work.
bool BothTagsFound(benchmark::State &state, const std::string &file)
{
    TID3v2 v2;
    TID3v1 v1;
    v2.ReadFromFile(file);
    v1.ReadFromFile(file);
    TagLib::MPEG::File f(file.c_str(), false);
    // Checks only the first file; every file is built the same way, so one check stands for the
    // folder.
    const bool ok = v2.Title.size() > 0 && v1.Title == "Title v1" && f.ID3v2Tag() && f.ID3v1Tag() &&
                    f.ID3v1Tag()->title() == "Title v1";
    if (!ok)
        state.SkipWithError("a reader did not find both tags of the fixture");
    return ok;
}

void BM_ZorvexTags(benchmark::State &state)
{
    const TSongFolder &songs = Songs();
    if (!BothTagsFound(state, songs.files.front()))
        return;
    size_t chars = 0;
    for (auto _ : state) {
        for (const std::string &file : songs.files) {
            TID3v2 v2;
            TID3v1 v1;
            v2.ReadFromFile(file);
            v1.ReadFromFile(file);
            // Summing the string lengths gives the loop a result that DoNotOptimize keeps, so the
            // reads cannot be dropped.
            chars += v2.Title.size() + v2.Artist.size() + v2.Album.size() + v2.Genre.size() + v2.Comment.size() + v1.Title.size();
        }
    }
    benchmark::DoNotOptimize(chars);
    // Items are files, so the report shows files per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * FileCount());
}

void BM_TagLibTags(benchmark::State &state)
{
    const TSongFolder &songs = Songs();
    if (!BothTagsFound(state, songs.files.front()))
        return;
    size_t chars = 0;
    for (auto _ : state) {
        for (const std::string &file : songs.files) {
            // Opened with the same arguments as in BothTagsFound, so the check and the timed work
            // match.
            TagLib::MPEG::File f(file.c_str(), false);
            if (TagLib::ID3v2::Tag *v2 = f.ID3v2Tag())
                chars += v2->title().size() + v2->artist().size() + v2->album().size() + v2->genre().size() +
                         v2->comment().size();
            if (TagLib::ID3v1::Tag *v1 = f.ID3v1Tag())
                chars += v1->title().size();
        }
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(int64_t(state.iterations()) * FileCount());
}

} // namespace

BENCHMARK(BM_ZorvexTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibTags)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Plain names with no round suffix, which Stem leaves as they are.
    return zorvex::bench::RunWithRatios(argc, argv, {{"BM_ZorvexTags", "BM_TagLibTags", "10000 files, ID3v2 and ID3v1"}});
}
