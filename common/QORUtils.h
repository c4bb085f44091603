// Plain routines without state that the whole program calls: hit tests, file tests,
// clamping, number texts, and the folder and version questions of the platform.
// None keeps state, none throws.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>

// Every bound inclusive.
bool IsPointInRect(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);

// True when a file (anything but a folder) of that name exists. A name whose last part
// holds the wildcards "*" or "?" is true when any file in that folder matches it
// (case-insensitively, "*.*" matching every name, as the shell patterns of the stored
// settings and lists expect).
bool FileOrFolderExists(const std::string &Name);

// Low when Value < Low, else High when Value > High, else Value: when Low > High,
// Low wins for values below it and High for every other.
int32_t ClampInt(int32_t Value, int32_t Low, int32_t High);

// The divisor of N in 2 .. 2 x Want - 1 nearest to Want (the smaller on a tie); N when
// there is none or Want < 1. Chooses an audio block size near the wanted one.
int32_t NearestDivisor(int32_t N, int32_t Want);

// "07" for 7; numbers from 10 up as they are.
std::string TwoDigitText(int32_t N);

// The string value Name of the key KeyPath (the key's default value when Name is
// empty), cut at its first zero byte; empty when the key or the value is missing, the
// value is not a string or it does not fit the 255 characters the callers allow.
void ReadRegistryText(TRegRoot Root, const std::string &KeyPath, const std::string &Name, std::string &Text);

// Major and Minor from the dotted HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\DirectX"
// "Version" text (its second and third fields, "4.09.00.0904" gives 9 and 0); both 0
// when the text has fewer than three dots. The build writes that value beside the
// program, standing for the sound and media layers our platform folder provides.
void GetDirectXVersion(int32_t &Major, int32_t &Minor);

// Linux has no Administrators group: the process counts as administrator when it runs
// as root (effective user id 0), which is what raw access to CD drives asks for.
bool IsUserAdmin();

// Shared objects carry their version in their file name ("libfoo.so.4.1.2", usually
// reached through a symbolic link such as "libfoo.so"): the major number of the file the
// name finally resolves to; -1 when the file is missing or its name holds no version.
int32_t GetProductMajorVersion(const std::string &FileName);

// The user's documents folder: the first of $HOME, $HOMEDRIVE$HOMEPATH (longer than 3
// characters) and $USERPROFILE that is a folder, with one trailing "/" taken off and
// the XDG documents folder (XDG_DOCUMENTS_DIR, else "Documents") appended when that
// folder exists inside it; empty when none is a folder. A documents folder the user set
// elsewhere (XDG_DOCUMENTS_DIR in the environment or user-dirs.dirs, on another disk)
// comes first when it exists, unless the folder found without it already holds the
// user's "Zorvex Data" and the one set does not.
std::string GetMyDocumentsFolder();
// The documents folder the user set (XDG_DOCUMENTS_DIR or user-dirs.dirs) when it is not
// a folder GetMyDocumentsFolder could use, with the reason in Why; empty when none is set
// or the one set is a folder.
std::string UnusableDocumentsFolder(std::string &Why);

// The folder for temporary files: $TMPDIR when it names a folder, else "/tmp"; empty
// when neither exists. No trailing "/".
std::string GetTempFolder();

// The folder a bare library name is looked for in, standing in for the Windows folder:
// the program folder, so that a registered driver or library named without a folder
// always resolves to one we installed and never to whatever the search path holds.
// "/" when the program folder cannot be told.
std::string GetWindowsFolder();
