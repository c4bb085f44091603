/*
 * Builds, stores and checks the remembered result of the effect search. StatText and FileKey turn
 * a file's stat fields into text, and AddFolder and Lv2FolderKey walk folders into one fingerprint
 * that the caller compares with the stored keys. WriteEffectCache writes every field as a
 * netstring, ends with a 16-digit hex FNV-1a sum of all bytes before it, and renames a mkostemp
 * temporary over the path. ReadEffectCache checks that sum before Parse rebuilds the structures,
 * in the same field order, and leaves Cache empty on any failure. RemoveEffectCacheLeftovers
 * deletes temporaries that interrupted writes left behind.
 */
#include "libs/xcore/xcore_vst_cache.h"

#include "platform/RegularFile.h"

#include <lilv/lilv.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Raise it whenever what a search offers or how the file is laid out changes.
constexpr const char *CacheFormat = "zorvex-effects-cache 2";
// Deeper than any plug-in bundle; stops a symbolic link that loops back on its folder.
constexpr int MaxFolderDepth = 16;
// Far above the file of the largest plug-in collections (the LV2 key holds a line per
// file of the LV2 folders); a larger file is taken for damage and made again.
constexpr uint64_t MaxCacheBytes = 64ull << 20;

std::string StatText(const struct stat &s)
{
    char text[160];
    // Nanoseconds are zero-padded to nine digits, so 12 s 5 ns prints "12.000000005" and cannot
    // collide with 12 s 500000000 ns.
    std::snprintf(text, sizeof text, "%llu:%llu:%o:%lld:%lld.%09ld:%lld.%09ld", (unsigned long long)s.st_dev,
                  (unsigned long long)s.st_ino, (unsigned)s.st_mode, (long long)s.st_size, (long long)s.st_mtim.tv_sec,
                  s.st_mtim.tv_nsec, (long long)s.st_ctim.tv_sec, s.st_ctim.tv_nsec);
    return text;
}

std::string KeyOfLibraryHolding(const void *Address)
{
    // dladdr names the loaded object whose mapping holds Address; when that fails the key is a
    // fixed "?".
    Dl_info info{};
    if (!dladdr(Address, &info) || !info.dli_fname)
        return "?";
    return std::string(info.dli_fname) + "=" + FileKey(info.dli_fname);
}

// Appends one line per entry (depth, name, FileKey) and recurses into subfolders, so any change at
// any depth changes Key; an unreadable folder records its errno instead.
void AddFolder(const std::string &Folder, int Depth, std::string &Key)
{
    DIR *dir = opendir(Folder.c_str());
    if (!dir) {
        Key += "unreadable " + std::to_string(errno) + "\n";
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(dir);
    // Sorting makes the key independent of readdir's order, which may differ between two walks of
    // an unchanged folder.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = Folder + "/" + name;
        Key += std::to_string(Depth) + " " + name + " " + FileKey(path) + "\n";
        struct stat s {};
        // stat follows links, so a linked folder is walked too; MaxFolderDepth ends a link that
        // loops back.
        if (stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
            if (Depth >= MaxFolderDepth)
                Key += "too deep\n";
            else
                AddFolder(path, Depth + 1, Key);
        }
    }
}

// ---- The file's fields: netstrings ("length:bytes,"), then an FNV-1a sum of them ----

uint64_t Fnv1a(std::string_view Text)
{
    // The standard 64-bit FNV-1a offset basis and prime.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : Text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "abc" becomes "3:abc,", and an empty field becomes "0:,".
void Put(std::string &Out, std::string_view Field)
{
    Out += std::to_string(Field.size());
    Out += ':';
    Out += Field;
    Out += ',';
}

class TFieldReader {
public:
    explicit TFieldReader(std::string_view Text) : text_(Text) {}
    bool Get(std::string &Field)
    {
        size_t length = 0, digits = 0;
        // At most ten digits are read; an eleventh stays in place and fails the ':' test below.
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < 10) {
            length = length * 10 + size_t(text_[pos_++] - '0');
            ++digits;
        }
        // Requires length bytes plus the closing comma after the colon. For "3:abc," the colon is
        // at 1, 6 - 1 - 1 = 4 >= 4 passes, and the field is "abc".
        if (digits == 0 || pos_ >= text_.size() || text_[pos_] != ':' || text_.size() - pos_ - 1 < length + 1)
            return false;
        Field.assign(text_.substr(pos_ + 1, length));
        pos_ += 1 + length;
        // In range: the check above guaranteed a byte here.
        if (text_[pos_] != ',')
            return false;
        ++pos_;
        return true;
    }
    bool GetCount(size_t &Value)
    {
        std::string f;
        // One to nine digits only, so stoul can neither throw nor exceed 999999999.
        if (!Get(f) || f.empty() || f.size() > 9 || f.find_first_not_of("0123456789") != std::string::npos)
            return false;
        Value = std::stoul(f);
        return true;
    }
    size_t Pos() const { return pos_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool Parse(std::string_view Body, TEffectSearchCache &Cache)
{
    TFieldReader r(Body);
    std::string format, hasLv2;
    size_t count = 0;
    // The order mirrors WriteEffectCache: format, header key, LV2 flag, LV2 key, LV2 count.
    if (!r.Get(format) || format != CacheFormat || !r.Get(Cache.HeaderKey) || !r.Get(hasLv2) ||
        (hasLv2 != "0" && hasLv2 != "1") || !r.Get(Cache.Lv2Key) || !r.GetCount(count))
        return false;
    Cache.HasLv2 = hasLv2 == "1";
    // Nothing is reserved from count, so a count larger than the fields present fails at the first
    // missing field.
    for (size_t i = 0; i < count; ++i) {
        TCachedLv2Plugin p;
        if (!r.Get(p.Path) || !r.Get(p.Name) || !r.Get(p.Uri))
            return false;
        Cache.Lv2.push_back(std::move(p));
    }
    if (!r.GetCount(count))
        return false;
    for (size_t i = 0; i < count; ++i) {
        std::string path;
        TCachedLadspaLibrary library;
        size_t plugins = 0;
        if (!r.Get(path) || !r.Get(library.Key) || library.Key.empty() || !r.GetCount(plugins))
            return false;
        for (size_t k = 0; k < plugins; ++k) {
            TCachedLadspaPlugin p;
            size_t index = 0;
            if (!r.GetCount(index) || !r.Get(p.Name) || !r.Get(p.Label))
                return false;
            p.Index = index;
            library.Plugins.push_back(std::move(p));
        }
        // A LADSPA path appearing twice rejects the whole file.
        if (!Cache.Ladspa.emplace(std::move(path), std::move(library)).second)
            return false;
    }
    // Bytes left after the last field also reject the file.
    return r.Pos() == Body.size();
}

} // namespace

std::string EffectCachePath()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    // Only an absolute XDG_CACHE_HOME is used; an empty or relative value falls back to HOME.
    if (cache && *cache == '/')
        return std::string(cache) + "/zorvex/effects.cache";
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.cache/zorvex/effects.cache";
    return {};
}

std::string FileKey(const std::string &Path)
{
    struct stat s {};
    // lstat describes the name itself, so replacing a link's target and replacing the link both
    // change the key.
    if (lstat(Path.c_str(), &s) != 0)
        return {};
    std::string key = StatText(s);
    if (S_ISLNK(s.st_mode)) {
        char target[4096];
        // readlink does not end the text with a zero, so its count n sets the length.
        const ssize_t n = readlink(Path.c_str(), target, sizeof target);
        key += " link " + (n > 0 ? std::string(target, size_t(n)) : std::string("?"));
        struct stat t {};
        key += stat(Path.c_str(), &t) == 0 ? " to " + StatText(t) : std::string(" dangling");
    }
    return key;
}

std::string EffectCacheHeaderKey()
{
    // The functions' addresses locate the loaded files holding this code and lilv, so replacing
    // either file changes this key and discards the whole cache.
    return std::string(CacheFormat) + "\n" + KeyOfLibraryHolding(reinterpret_cast<const void *>(&EffectCachePath)) +
           "\n" + KeyOfLibraryHolding(reinterpret_cast<const void *>(&lilv_world_new)) + "\n";
}

std::string Lv2FolderKey(const std::vector<std::string> &Folders)
{
    std::string key;
    for (const std::string &folder : Folders) {
        const std::string self = FileKey(folder);
        // A missing folder still writes a line, so its later appearance changes the key; only
        // existing folders are walked, from depth 1.
        key += "folder " + folder + " " + (self.empty() ? std::string("missing") : self) + "\n";
        if (!self.empty())
            AddFolder(folder, 1, key);
    }
    return key;
}

bool ReadEffectCache(const std::string &Path, TEffectSearchCache &Cache)
{
    // Reset first, so every false return leaves Cache empty.
    Cache = TEffectSearchCache();
    if (Path.empty())
        return false;
    // Through the regular-file reader: a FIFO or a device in the file's place (a link
    // to /dev/zero) reads as no cache, never as a hang or a file without end.
    std::string text;
    if (!ReadRegularFile(Path, text, MaxCacheBytes))
        return false;
    // The last field is the sum of everything before it.
    const size_t tail = text.rfind(",", text.size() >= 2 ? text.size() - 2 : 0);
    if (text.empty() || text.back() != ',' || tail == std::string::npos)
        return false;
    const std::string_view body(text.data(), tail + 1);
    std::string sum;
    TFieldReader last(std::string_view(text).substr(tail + 1));
    char expected[17];
    // The sum must match exactly: 16 zero-padded lowercase hex digits, as the writer prints it.
    std::snprintf(expected, sizeof expected, "%016llx", (unsigned long long)Fnv1a(body));
    // Pos must equal the rest of the text, so the sum field is the whole tail. Parse runs only
    // after the sum matches, and its partial output is cleared on failure.
    if (!last.Get(sum) || last.Pos() != text.size() - tail - 1 || sum != expected || !Parse(body, Cache)) {
        Cache = TEffectSearchCache();
        return false;
    }
    return true;
}

bool WriteEffectCache(const std::string &Path, const TEffectSearchCache &Cache)
{
    const size_t slash = Path.rfind('/');
    // A slash at index 0 would leave an empty folder name.
    if (Path.empty() || slash == std::string::npos || slash == 0)
        return false;
    // The folders up to the file, private to the user like the rest of their cache.
    const std::string folder = Path.substr(0, slash);
    // Creates each prefix in turn: "/a", "/a/b", then the whole folder when find returns npos.
    // EEXIST is accepted, and existing folders keep their mode.
    for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }

    std::string text;
    // The field order here must stay identical to Parse.
    Put(text, CacheFormat);
    Put(text, Cache.HeaderKey);
    Put(text, Cache.HasLv2 ? "1" : "0");
    Put(text, Cache.Lv2Key);
    Put(text, std::to_string(Cache.Lv2.size()));
    for (const TCachedLv2Plugin &p : Cache.Lv2) {
        Put(text, p.Path);
        Put(text, p.Name);
        Put(text, p.Uri);
    }
    Put(text, std::to_string(Cache.Ladspa.size()));
    for (const auto &[path, library] : Cache.Ladspa) {
        Put(text, path);
        Put(text, library.Key);
        Put(text, std::to_string(library.Plugins.size()));
        for (const TCachedLadspaPlugin &p : library.Plugins) {
            Put(text, std::to_string(p.Index));
            Put(text, p.Name);
            Put(text, p.Label);
        }
    }
    char sum[17];
    // Sums exactly the bytes the reader will take as the body.
    std::snprintf(sum, sizeof sum, "%016llx", (unsigned long long)Fnv1a(text));
    Put(text, sum);

    std::string temporary = Path + ".XXXXXX";
    // The temporary sits in the target's folder, so the rename stays within one file system and
    // readers see either the old file or the new one whole.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take fewer bytes than asked; EINTR is retried, and zero or an error stops the loop
    // with done short.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // The result of close counts too, since a write error may surface only there.
    const bool written = close(fd) == 0 && done == text.size();
    if (!written || rename(temporary.c_str(), Path.c_str()) != 0) {
        // On any failure the temporary is removed, so a clean failure leaves no leftover.
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

int RemoveEffectCacheLeftovers(const std::string &Path)
{
    const size_t slash = Path.rfind('/');
    if (Path.empty() || slash == std::string::npos || slash == 0)
        return 0;
    const std::string folder = Path.substr(0, slash);
    const std::string prefix = Path.substr(slash + 1) + ".";
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    // The names first: removing while reading a folder may skip entries.
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir)) {
        const std::string_view name = e->d_name;
        // mkostemp's six characters, letters and digits.
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + long(prefix.size()), name.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            continue;
        names.emplace_back(name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        struct stat s {};
        // lstat keeps links from being followed, and only regular files owned by the effective
        // user are unlinked.
        if (lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == geteuid() && unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}
