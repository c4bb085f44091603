// Text and file helpers shared by the tag readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tags {

// The text without leading and trailing spaces and control bytes.
std::string Trim(const std::string &s);
// The number before the first "/" of a text ("07/12" gives 7); 0 when that is no
// number or above Limit.
uint32_t NumberBeforeSlash(const std::string &Text, uint32_t Limit = UINT32_MAX);
// True for a regular file that is not read-only and that we may write: a tag write
// never touches a read-only song.
bool TagFileWritable(const std::string &FileName);
// The whole file, for a rewrite through a temporary copy; false on any read error.
bool ReadWholeFile(const std::string &FileName, std::vector<uint8_t> &Out);

} // namespace tags
