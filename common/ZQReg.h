// The settings store: named values under one registry key, every read with a default
// (a missing value is first written with it), nothing ever thrown to the caller.
//
// The error flag marks a key that could not be opened, or a write that failed; while it
// is set reads give their defaults and writes are dropped, until the next SetPath opens
// the key. A read that finds its value missing (with create off) or stored with the
// other type (a hand edit) answers its default and is reported by LastReadFailed only:
// it does not stop later reads and writes, so one bad value never costs every setting
// written at exit. A later write of that name replaces the value with the right type.
//
// Threading: one thread (the user-interface thread) at a time.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>

class TRegZQ {
public:
    TRegZQ();
    ~TRegZQ();
    TRegZQ(const TRegZQ &) = delete;
    TRegZQ &operator=(const TRegZQ &) = delete;

    // Keeps N and selects the root of (N and 127) from the root table; other numbers
    // leave the root as it was. Opens nothing: SetPath follows.
    void SetRootKeyNumber(int32_t N);
    // Closes the key and selects root N (0 for any number outside 0..5); nothing when N
    // is already the root number.
    void ChangeRootKey(int32_t N);
    // Closes the key, takes a leading root name ("HKEY_CURRENT_USER\...") off the path
    // and opens the key once (creating it when create is on).
    void SetPath(const std::string &Path);

    int32_t ReadInteger(const std::string &Name, int32_t Default);
    void ReadString(const std::string &Name, const std::string &Default, std::string &Value);
    bool ReadBool(const std::string &Name, bool Default);
    void WriteInteger(const std::string &Name, int32_t Value);
    void WriteString(const std::string &Name, const std::string &Value);
    void WriteBool(const std::string &Name, bool Value);
    // Writes the settings file now (atomically) when anything in it changed, so that
    // what was written survives a crash or a kill; the key stays open. False when the
    // file could not be written (the user is told once through the file-problem
    // handler) or no key is open.
    bool Flush();

    int32_t RootKeyNumber() const { return FRootKeyNumber; }
    const std::string &Path() const { return FPath; }
    bool Error() const { return FError; }
    bool KeyOpen() const { return FKeyOpen; }
    bool LastReadFailed() const { return FLastReadFailed; }
    bool CanCreate() const { return FCreate; }
    void SetCanCreate(bool Create) { FCreate = Create; }
    // 0 string, 1 integer, 2 boolean: the kind of the last read or write.
    uint8_t LastKind() const { return FKind; }
    int32_t LastInteger() const { return FLastInteger; }
    const std::string &LastString() const { return FLastString; }
    bool LastBool() const { return FLastBool; }

private:
    void ParsePath(const std::string &Path);
    void SetOpen(bool Open);
    bool ValueMissing(const std::string &Name);

    int32_t FRootKeyNumber = 3;
    TRegistry FRegistry;
    std::string FPath = "\\Software";
    uint8_t FKind = 0;
    int32_t FLastInteger = 0;
    std::string FLastString;
    bool FLastBool = false;
    bool FError = false;
    bool FCreate = true;
    bool FInsideSetPath = false;
    bool FKeyOpen = false;
    bool FLastReadFailed = false;
};
