// Arbitrary bytes as a language file: listed, then loaded into the texts and the
// control model. Whatever the file holds, every text stays a whole string and every
// action keeps its place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/QORLanguages.h"
#include "skin/QORActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made = [] {
        CreateActions({});
        return true;
    }();
    (void)made;
    char folder[] = "/tmp/zorvex-language-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        return 0;
    const std::string path = std::string(folder) + "/fuzz.xml";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    ScanLanguageFiles(folder);
    if (LanguageCount > 1)
        __builtin_trap();
    LoadLanguage(path);
    size_t total = 0;
    for (const auto &s : UIStrings)
        total += s.size();
    for (const auto &b : ButtonActions)
        total += b->GetHint().size();
    ResetUIStringsToEnglish();
    unlink(path.c_str());
    rmdir(folder);
    return total == SIZE_MAX ? 1 : 0;
}
