// Whole-file rewrites that a crash can never leave half-written, and that two writers
// at once can never mix: the new contents go to a temporary file of a unique name in
// the same folder (hidden, so that no song list takes it for a song), are flushed to
// the disk and then renamed over the file, under an advisory lock on the file; the
// folder is flushed after the rename, so that a write that returned lasts.
//
// - A symbolic link is written through: its target gets the new contents, the link
//   stays a link.
// - A file with several hard links stays one file: the new contents are copied back
//   into it in place, under the lock, once the temporary copy holds them safely.
// - The file keeps its permission bits, owner and group (the owner and group as far as
//   the writer may set them: always when run as root).
// - Only a regular file (or a missing one) is ever written: a folder, FIFO or device
//   in its place is refused.
//
// Files inside the private folder (the user's data folder, once it is set) are the
// user's alone: a rewrite leaves them 0600 whatever they were, and a symbolic link in a
// file's place is replaced by the file instead of written through, so that a link
// planted there can never make the program write over another file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

// Writes `size` bytes as the new contents of `path`. A new file gets `newFileMode`.
// False (and `path` untouched, the temporary copy removed) on any failure; only when
// the copy back into a hard-linked file fails half-way does the (hidden) temporary
// copy stay, as the one whole copy of the new contents.
bool WriteFileAtomically(const std::string &path, const void *data, size_t size, mode_t newFileMode = 0644);

// As WriteFileAtomically, the file written as one of the private folder's wherever it
// lies (the settings file): 0600, a symbolic link in its place replaced, a hard-linked
// file replaced by a file of its own.
bool WritePrivateFileAtomically(const std::string &path, const void *data, size_t size);
// Makes what was done to the names in Folder so far (renames, new files, removals)
// last through a power cut: the folder's own fsync. Without it the file system may keep
// an older name after a rename that a later step relies on. False when it failed.
bool SyncFolder(const std::string &Folder);
// Puts what was written to File on the disk (its fsync); false when it failed.
bool SyncFile(std::FILE *File);

// Names the private folder (absolute; empty: none). Set once at start-up, before the
// first write.
void SetPrivateFolder(const std::string &Folder);
// Makes Folder and every missing folder above it with mode 0700, whatever the umask;
// a folder that is there keeps its mode. False when Folder is not a folder afterwards,
// with errno telling why.
bool MakePrivateFolder(const std::string &Folder);

// The file a write of `path` lands in: `path` with every symbolic link along its last
// component followed (a link to a file not yet made gives that file's name). Empty for
// a loop of links.
std::string WriteTargetOf(const std::string &path);

// Removes what interrupted rewrites left in Folder: the hidden temporary copies
// ("." + name + "." + six letters or digits, as the writer names them) of the files
// whose names OurFile accepts; only regular files of this user, and never the copy
// beside a hard-linked file (it may be the one whole copy of its new contents). Call
// it only while no other writer of those files runs. Answers how many were removed.
int RemoveInterruptedWrites(const std::string &Folder, const std::function<bool(const std::string &Name)> &OurFile);
