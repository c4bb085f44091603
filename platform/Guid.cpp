/*
 * Converts identifiers to and from their braced hexadecimal text and derives one from a name by
 * hashing; the text reader checks the whole layout before it converts anything.
 */
#include "platform/Guid.h"

#include <cctype>
#include <cstdio>

std::string GuidToString(const TGuid &g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(const std::string &Text, TGuid &Guid)
{
    std::string t = Text;
    // Braces are stripped only as a pair around 36 characters; a lone brace leaves a length that
    // fails the next check.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36)
        return false;
    std::string hex;
    for (size_t i = 0; i < t.size(); ++i) {
        // The four dashes sit at fixed places and every other character must be a hex digit, so
        // hex ends with exactly 32 digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (t[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(t[i]))) {
            return false;
        } else {
            hex += t[i];
        }
    }
    auto field = [&](size_t at, size_t len) {
        return static_cast<uint32_t>(std::stoul(hex.substr(at, len), nullptr, 16));
    };
    TGuid g;
    g.Data1 = field(0, 8);
    g.Data2 = static_cast<uint16_t>(field(8, 4));
    g.Data3 = static_cast<uint16_t>(field(12, 4));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
    Guid = g;
    return true;
}

TGuid GuidFromName(const std::string &Name)
{
    // Two FNV-1a hashes with different seeds fill the 16 bytes; the version nibble
    // marks the identifier as name-based so it never collides with a registered one.
    uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (unsigned char c : Name) {
        h1 = (h1 ^ c) * 0x100000001b3ull;
        h2 = (h2 ^ c) * 0x100000001b3ull;
    }
    TGuid g;
    g.Data1 = static_cast<uint32_t>(h1 >> 32);
    g.Data2 = static_cast<uint16_t>(h1 >> 16);
    // Keeps the low 12 bits of h1 and sets the top nibble to 5, so low bits 0xABCD become 0x5BCD.
    g.Data3 = static_cast<uint16_t>((h1 & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(h2 >> (8 * i));
    // The top two bits of the first Data4 byte become binary 10, so 0xFF becomes 0xBF.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}
