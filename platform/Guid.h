// A 16-byte class or device identifier in the Windows layout, with its registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <string>

struct TGuid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    bool operator==(const TGuid &) const = default;
};

// Upper-case text with braces.
std::string GuidToString(const TGuid &Guid);
// Accepts the text with or without braces, in any case; false (and Guid untouched)
// when it is not a well-formed identifier.
bool GuidFromString(const std::string &Text, TGuid &Guid);
// A stable identifier derived from a name (the same name always gives the same one),
// for devices that have no identifier of their own.
TGuid GuidFromName(const std::string &Name);
