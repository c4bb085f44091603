/*
 * Wraps one TRegistry key: only SetPath opens it, and when create is on each read first writes its
 * default into a missing value. Writes keep their value for the Last accessors even when they are
 * dropped. A failed open or write sets FError until the next SetPath, while a failed read sets
 * only FLastReadFailed.
 */
#include "common/ZQReg.h"

namespace {

// Root numbers as the settings code names them; 0 and 3 both mean HKEY_LOCAL_MACHINE.
constexpr TRegRoot kRootTable[6] = {
    TRegRoot::LocalMachine, TRegRoot::ClassesRoot, TRegRoot::CurrentUser,
    TRegRoot::LocalMachine, TRegRoot::Users,       TRegRoot::CurrentConfig,
};

// The numbers are indexes into kRootTable, and HKEY_LOCAL_MACHINE takes 3, not 0.
struct RootPrefix {
    const char *name;
    int32_t number;
};
constexpr RootPrefix kRootPrefixes[] = {
    {"HKEY_CLASSES_ROOT", 1}, {"HKEY_CURRENT_USER", 2}, {"HKEY_LOCAL_MACHINE", 3},
    {"HKEY_USERS", 4},        {"HKEY_CURRENT_CONFIG", 5},
};

enum : uint8_t { kindString = 0, kindInteger = 1, kindBool = 2 };

} // namespace

TRegZQ::TRegZQ()
{
    // This matches the default FRootKeyNumber of 3, which kRootTable maps to LocalMachine.
    FRegistry.SetRootKey(TRegRoot::LocalMachine);
}

TRegZQ::~TRegZQ()
{
    SetOpen(false);
}

bool TRegZQ::Flush()
{
    // With no key open this returns false without flushing the registry.
    return FKeyOpen && FRegistry.Flush();
}

void TRegZQ::SetRootKeyNumber(int32_t N)
{
    FRootKeyNumber = N;
    // The mask keeps index in 0..127, so only 0..5 pick a root: 130 gives 2, CurrentUser, while
    // RootKeyNumber still answers 130.
    const int32_t index = N & 127;
    if (index >= 0 && index <= 5)
        FRegistry.SetRootKey(kRootTable[index]);
}

void TRegZQ::ChangeRootKey(int32_t N)
{
    // Returning before SetOpen(false) leaves an open key open when a path names its current root
    // again.
    if (N == FRootKeyNumber)
        return;
    SetOpen(false);
    FRootKeyNumber = (N >= 0 && N <= 5) ? N : 0;
    FRegistry.SetRootKey(kRootTable[FRootKeyNumber]);
}

void TRegZQ::SetPath(const std::string &Path)
{
    // The nested call from ParsePath lands here and only stores the stripped path, so the key is
    // opened once, below.
    if (FInsideSetPath) {
        FPath = Path;
        return;
    }
    FInsideSetPath = true;
    SetOpen(false);
    ParsePath(Path);
    SetOpen(true);
    FInsideSetPath = false;
}

void TRegZQ::ParsePath(const std::string &Path)
{
    // Only text before the first backslash is tested: "HKEY_CURRENT_USER\Software\X" selects root
    // 2 and stores "Software\X", while "\Software" has an empty head and is stored whole.
    const size_t sep = Path.find('\\');
    const std::string head = sep == std::string::npos ? std::string() : Path.substr(0, sep);
    for (const auto &prefix : kRootPrefixes) {
        if (head == prefix.name) { // case-sensitive, as the stored paths are written
            ChangeRootKey(prefix.number);
            SetPath(Path.substr(sep + 1));
            return;
        }
    }
    SetPath(Path);
}

void TRegZQ::SetOpen(bool Open)
{
    if (!Open) {
        FRegistry.CloseKey();
        FKeyOpen = false;
        return;
    }
    // Only SetPath opens; every read and write asks too, which changes nothing.
    if (FInsideSetPath && !FKeyOpen) {
        // An open that succeeds here is the only way FError clears.
        FKeyOpen = FRegistry.OpenKey(FPath, FCreate);
        FError = !FKeyOpen;
    }
}

bool TRegZQ::ValueMissing(const std::string &Name)
{
    return FKeyOpen && !FError && !FRegistry.ValueExists(Name);
}

int32_t TRegZQ::ReadInteger(const std::string &Name, int32_t Default)
{
    FKind = kindInteger;
    SetOpen(true);
    if (FCreate && ValueMissing(Name))
        WriteInteger(Name, Default);
    FKind = kindInteger;
    int32_t result = Default;
    // Only a successful read clears this, so a closed or failed key also reports the read as
    // failed.
    FLastReadFailed = true;
    if (FKeyOpen && !FError && FRegistry.ReadInteger(Name, result))
        FLastReadFailed = false;
    FLastInteger = result;
    return result;
}

void TRegZQ::ReadString(const std::string &Name, const std::string &Default, std::string &Value)
{
    FKind = kindString;
    SetOpen(true);
    if (FCreate && ValueMissing(Name))
        WriteString(Name, Default);
    FKind = kindString;
    std::string result = Default;
    FLastReadFailed = true;
    if (FKeyOpen && !FError && FRegistry.ReadString(Name, result))
        FLastReadFailed = false;
    FLastString = result;
    Value = std::move(result);
}

bool TRegZQ::ReadBool(const std::string &Name, bool Default)
{
    FKind = kindBool;
    SetOpen(true);
    if (FCreate && ValueMissing(Name))
        WriteBool(Name, Default);
    FKind = kindBool;
    bool result = Default;
    int32_t stored = 0;
    FLastReadFailed = true;
    if (FKeyOpen && !FError && FRegistry.ReadInteger(Name, stored)) {
        // Booleans are stored as integers, and any nonzero value reads as true.
        result = stored != 0;
        FLastReadFailed = false;
    }
    FLastBool = result;
    return result;
}

void TRegZQ::WriteInteger(const std::string &Name, int32_t Value)
{
    FKind = kindInteger;
    FLastInteger = Value;
    SetOpen(true);
    if (!FKeyOpen || FError)
        return;
    // A failed write blocks every later read and write until SetPath opens the key again.
    if (!FRegistry.WriteInteger(Name, Value))
        FError = true;
}

void TRegZQ::WriteString(const std::string &Name, const std::string &Value)
{
    FKind = kindString;
    FLastString = Value;
    SetOpen(true);
    if (!FKeyOpen || FError)
        return;
    if (!FRegistry.WriteString(Name, Value))
        FError = true;
}

void TRegZQ::WriteBool(const std::string &Name, bool Value)
{
    FKind = kindBool;
    FLastBool = Value;
    SetOpen(true);
    if (!FKeyOpen || FError)
        return;
    if (!FRegistry.WriteInteger(Name, Value ? 1 : 0))
        FError = true;
}
