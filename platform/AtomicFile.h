// Whole-file rewrites that a crash can never leave half-written: the new contents go
// to a temporary copy named as the file with "~" appended, are flushed to the disk and
// then renamed over the file.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes `size` bytes as the new contents of `path`. The file keeps its permission
// bits when it exists, else gets `newFileMode`. False (and `path` untouched, the
// temporary copy removed) on any failure.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, mode_t newFileMode = 0644);
