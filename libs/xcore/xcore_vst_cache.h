// "xcore.dll": the remembered result of the effect plug-in search, so that a start
// does not read every LV2 description and open every LADSPA library again when
// nothing in their folders changed.
//
// Correctness comes before speed: an entry is used only while what it was made from is
// unchanged, to the nanosecond of its change time.
//  - The whole file stands only for the same format, the same "xcore.dll" and the same
//    lilv library (their files' identities and change times), so new rules of ours or a
//    new lilv never meet an old list.
//  - The LV2 list stands for one fingerprint of every folder of the LV2 path and every
//    file and folder inside them, at any depth (lilv merges descriptions across
//    bundles, so any change anywhere makes the whole list again).
//  - Each LADSPA library's offer stands for that file's identity and change times.
//    Only libraries that could be opened are remembered: one that failed is tried
//    again at every start.
// A file that is damaged (cut short, changed, of another format) is never trusted: it
// reads as no cache at all, and the search runs in full and writes a new one.
//
// Threads: the functions touch no shared state; the caller keeps one cache per search.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TCachedLv2Plugin {
    std::string Path; // the plug-in's library file
    std::string Name;
    std::string Uri;
};

struct TCachedLadspaPlugin {
    unsigned long Index = 0; // the descriptor's index in its library
    std::string Name;
    std::string Label; // the descriptor's own label: with the library, the plug-in's identity
};

struct TCachedLadspaLibrary {
    std::string Key; // FileKey of the library when it was opened
    std::vector<TCachedLadspaPlugin> Plugins;
};

struct TEffectSearchCache {
    std::string HeaderKey; // format, "xcore.dll" and lilv (EffectCacheHeaderKey)
    bool HasLv2 = false;
    std::string Lv2Key; // Lv2FolderKey of the folders when the list was made
    std::vector<TCachedLv2Plugin> Lv2;
    std::map<std::string, TCachedLadspaLibrary> Ladspa; // by the library's path
};

// "$XDG_CACHE_HOME/zorvex/effects.cache", else "$HOME/.cache/zorvex/effects.cache";
// empty when neither names an absolute folder.
std::string EffectCachePath();
// A file's identity: device, inode, type, size, modification and change times, of the
// name itself and, for a symbolic link, of what it points to. Empty when the name does
// not exist.
std::string FileKey(const std::string &Path);
// The key every entry of the file shares: the format, this library's own file and the
// lilv library's file.
std::string EffectCacheHeaderKey();
// Every folder of the list and everything inside it (names and FileKeys), depth first in
// name order. A missing folder counts too, so that its appearance is a change.
std::string Lv2FolderKey(const std::vector<std::string> &Folders);

// False, with Cache left empty, when the file is missing, damaged or of another format.
bool ReadEffectCache(const std::string &Path, TEffectSearchCache &Cache);
// Replaces the file whole (a temporary file renamed over it); false when it cannot be
// written, which only costs the next start its speed.
bool WriteEffectCache(const std::string &Path, const TEffectSearchCache &Cache);
// Removes the temporary files that writes cut short (a kill between the write and the
// rename) left beside the file: Path + "." + six letters or digits, regular files of
// this user only. Call it only while no other write of the file runs (one copy of the
// program runs per user). Answers how many went.
int RemoveEffectCacheLeftovers(const std::string &Path);
