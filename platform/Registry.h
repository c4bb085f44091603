// The registry stand-in: keys holding typed values (32-bit integers and strings), one
// text file per hive.
//
// - HKEY_CURRENT_USER lives in "$XDG_CONFIG_HOME/zorvex/HKEY_CURRENT_USER.hive" (else
//   "~/.config/zorvex/"), mode 0600, in a folder made 0700 (its parents too) whatever
//   the umask. A folder there of another user, or one every user may write in, is
//   neither read nor written. The file is the user's alone: a symbolic link or a second
//   hard link in its place is replaced by the new file, never written through.
//   HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT live beside the program
//   ("HKEY_LOCAL_MACHINE.hive", "HKEY_CLASSES_ROOT.hive"), written by the build.
//   HKEY_USERS and HKEY_CURRENT_CONFIG have no file: no key opens there.
// - Key and value names compare without regard to (ASCII) case and keep the case they
//   were made with; subkeys and values are listed in name order, so the files and every
//   enumeration are the same from run to run.
// - A hive file is read when the first handle opens a key of it and is shared by every
//   handle of the process (one in-memory tree per file under its own mutex), so handles
//   see each other's writes at once. A changed hive is rewritten atomically (temporary
//   copy + rename) when a handle closes its key; it is dropped from memory when the last
//   handle lets go of it. A damaged file reads as an empty hive. Other programs may write
//   the file too: a rewrite keeps their values except where this process changed one.
//
// Hive text, one item a line ("\r\n" line ends are accepted):
//     ; comment (also "#"); blank lines are skipped
//     [HKEY_LOCAL_MACHINE\software\asio\JACK]     a key, always named from its root
//     s:description=JACK Audio                     a string value
//     i:Version=-5                                  a 32-bit integer value (decimal)
//     s:=text                                       the key's default (unnamed) value
// In names and texts "%" is written "%25", every control byte as "%" and two hex
// digits, and "=" inside a value name as "%3D"; every other byte (UTF-8 included)
// stands as it is. Key names never hold "\" (it separates them).
//
// Threading: a TRegistry handle belongs to one thread at a time; any number of handles
// on any threads may share a hive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TRegRoot { LocalMachine, ClassesRoot, CurrentUser, Users, CurrentConfig };

enum class TRegDataType { None, Integer, String };

struct TRegHive; // one loaded hive file, shared by the handles that use it
struct TRegKeyNode;

class TRegistry {
public:
    TRegistry() = default;
    ~TRegistry(); // closes the key (writing the hive when it changed)
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Selecting a root closes the open key. The root is HKEY_CURRENT_USER until set.
    void SetRootKey(TRegRoot Root);
    TRegRoot RootKey() const { return root_; }

    // Opens the key at Path ("\"-separated, from the root; leading, trailing and doubled
    // separators are ignored; the empty path is the root itself), closing the open key
    // first. With CanCreate the missing keys on the way are made. False when the key
    // does not exist (and may not be made) or the root has no hive.
    bool OpenKey(const std::string &Path, bool CanCreate);
    // As OpenKey without creating; writes through this handle then fail.
    bool OpenKeyReadOnly(const std::string &Path);
    // Closes the key and writes the hive file when anything in it changed. Answers
    // false only when that write failed.
    bool CloseKey();
    bool KeyIsOpen() const { return node_ != nullptr; }

    // The open key's values; all answer false / None / empty when no key is open.
    bool ValueExists(const std::string &Name) const;
    TRegDataType GetDataType(const std::string &Name) const;
    // False (Value untouched) when the value is missing or of the other type.
    bool ReadInteger(const std::string &Name, int32_t &Value) const;
    bool ReadString(const std::string &Name, std::string &Value) const;
    // A write replaces a value of either type under that name (keeping the stored case
    // of the name). False when no key is open or it was opened read-only.
    bool WriteInteger(const std::string &Name, int32_t Value);
    bool WriteString(const std::string &Name, const std::string &Value);
    // The open key's subkeys and values, in name order (case-insensitive).
    std::vector<std::string> GetKeyNames() const;
    std::vector<std::string> GetValueNames() const;

    // Writes the hive file now when anything in it changed; true when nothing needed
    // writing or the write succeeded.
    bool Flush();
    // Takes what another program wrote to the hive file since this process last read or
    // wrote it, for every value this process has not changed since (a rewrite does the
    // same first, so it never puts an old value back over a newer one).
    void Reload();

private:
    TRegRoot root_ = TRegRoot::CurrentUser;
    std::shared_ptr<TRegHive> hive_;
    TRegKeyNode *node_ = nullptr; // nodes are never removed while the hive is loaded
    bool readOnly_ = false;
};

// The folder of the HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT files: the program folder
// unless a test or the build's hive generator chose another one. An empty Folder goes
// back to the program folder. Takes effect for hives loaded afterwards.
void RegistrySetMachineFolder(const std::string &Folder);
std::string RegistryMachineFolder();
// The hive file of a root; empty for roots without a file.
std::string RegistryHiveFile(TRegRoot Root);

// The folder of the HKEY_CURRENT_USER file, made when missing as the settings store
// makes it (0700, with every missing folder above it, whatever the umask); empty when
// it cannot be made or is not the user's alone (another user's, or writable by every
// user), which the settings store tells when it opens its first key.
std::string RegistryUserFolder();

// Merges text in the hive format into the hives it names and writes their files. All or
// nothing: false, with no change anywhere, when the text is damaged or names a root
// without a file (DamagedLine, when given, then tells the first damaged line from 1, or
// 0 when the text was sound). The build's hive generator uses it.
bool RegistryMergeText(const std::string &Text, int *DamagedLine = nullptr);
