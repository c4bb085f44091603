// The parts a parser reports, as plain records that tests compare and print.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/LibXmlParser.h"

namespace xmltest {

struct Part {
    TPartType type;
    std::string name;
    std::string content;
    bool operator==(const Part &) const = default;
};

inline void PrintTo(const Part &p, std::ostream *os)
{
    *os << "{" << CPartTypeName[p.type] << " name=\"" << p.name << "\" content=\"" << p.content << "\"}";
}

// Every part up to the end (at most `limit`, so that a runaway parser still ends).
inline std::vector<Part> Collect(TXmlParser &p, size_t limit = 100000)
{
    std::vector<Part> parts;
    while (parts.size() < limit && p.Scan())
        parts.push_back({p.PartType(), p.PartName(), p.PartContent()});
    return parts;
}

inline std::vector<Part> PartsOf(std::string_view doc)
{
    TXmlParser p;
    p.LoadFromBuffer(doc);
    return Collect(p);
}

} // namespace xmltest
