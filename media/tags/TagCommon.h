// Text and file helpers shared by the tag readers and writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tags {

// The text without leading and trailing spaces and control bytes.
std::string Trim(const std::string &s);
// The number before the first "/" of a text ("07/12" gives 7); 0 when that is no
// number or above Limit.
uint32_t NumberBeforeSlash(const std::string &Text, uint32_t Limit = UINT32_MAX);
// The file plumbing of every tag reader and writer. Songs come from anywhere: a FIFO,
// a device or a folder under a song's name is refused at once, never waited on.

// The largest song a tag write rewrites in memory.
constexpr uint64_t kMaxRewriteBytes = uint64_t(1) << 30;

// True for a regular file that is not read-only and that we may write: a tag write
// never touches a read-only song.
bool TagFileWritable(const std::string &FileName);
// The song opened for reading (the caller closes it); nullptr for anything but a
// regular file we may read.
std::FILE *OpenTagFile(const std::string &FileName);
// The whole song, for a rewrite; false on any read error and for a song over
// kMaxRewriteBytes.
bool ReadWholeFile(const std::string &FileName, std::vector<uint8_t> &Out);
// The song's new contents, written whole: a unique temporary file renamed over the
// song under a lock on it, through a symbolic link to its target, hard links, mode,
// owner and group kept (see platform/AtomicFile.h). False, the song untouched, on
// any failure.
bool WriteWholeFile(const std::string &FileName, const std::vector<uint8_t> &Bytes);

} // namespace tags
