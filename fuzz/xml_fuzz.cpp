// Arbitrary bytes as an XML document held in memory, scanned twice (the second pass
// skips the document type declaration that the first one read). A document from memory
// has no folder, so no external entity reaches the file system.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/LibXmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TXmlParser p;
    p.LoadFromBuffer(std::string_view(reinterpret_cast<const char *>(data), size));
    size_t seen = 0;
    for (int pass = 0; pass < 2; ++pass) {
        p.StartScan();
        while (p.Scan()) {
            if (p.PartType() == ptNone || p.PartType() > ptCData || !p.PartStart() || !p.PartEnd())
                __builtin_trap();
            seen += p.PartName().size() + p.PartContent().size();
            const TAttrList &a = p.Attributes();
            for (size_t i = 0; i < a.Count(); ++i) {
                if (i > 0 && a[i - 1].Name > a[i].Name)
                    __builtin_trap();
                seen += a[i].Value.size();
            }
            seen += a.Value("action").size();
        }
    }
    return seen == SIZE_MAX ? 1 : 0;
}
