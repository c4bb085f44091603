// An XML document read from a file, with external entities and subsets read from the
// files beside it. The input up to its first zero byte is "doc.xml", the rest
// "ent.xml"; beside them stand a FIFO ("fifo.xml"), a link to an endless device
// ("zero.xml") and a link out of the folder ("out.xml"), which the documents may name
// and which must be refused without a hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "common/LibXmlParser.h"
#include "fuzz/FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const uint8_t *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t docSize = zero ? size_t(zero - data) : size;
    TFuzzFolder dir;
    if (!dir.ok() || !dir.write("doc.xml", data, docSize) ||
        !dir.write("ent.xml", zero ? zero + 1 : data, zero ? size - docSize - 1 : 0))
        return 0;
    mkfifo(dir.file("fifo.xml").c_str(), 0600);
    std::error_code ec;
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.xml"), ec);
    std::filesystem::create_symlink("/etc/hostname", dir.file("out.xml"), ec);
    TXmlParser p;
    if (!p.LoadFromFile(dir.file("doc.xml")))
        return 0;
    size_t seen = 0;
    for (int pass = 0; pass < 2; ++pass) {
        p.StartScan();
        while (p.Scan()) {
            if (p.PartType() == ptNone || p.PartType() > ptCData)
                __builtin_trap();
            seen += p.PartName().size() + p.PartContent().size();
            const TAttrList &a = p.Attributes();
            for (size_t i = 0; i < a.Count(); ++i)
                seen += a[i].Value.size();
        }
    }
    return seen == SIZE_MAX ? 1 : 0;
}
