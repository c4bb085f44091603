// Reading a whole file that comes from outside (settings hives, skins, language files,
// their external entities). The check that it is a plain file and the read use one open
// descriptor, opened without blocking, so a name swapped for a FIFO or a device between
// a check and the open can never hang or feed the reader for ever.
#pragma once

#include <cstdint>
#include <string>

// The whole contents of a regular file of at most maxBytes bytes; false (out
// untouched) for anything else or on any error.
bool ReadRegularFile(const std::string &path, std::string &out, uint64_t maxBytes);
