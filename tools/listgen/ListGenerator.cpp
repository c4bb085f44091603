// Writes "default.lst" and "default_lists.ssa" into the folder named on the command line,
// with the program's own list code, so that the installed files always match it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/MainFormLists.h"
#include "platform/AtomicFile.h"
#include "skin/ZQLista.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lists folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    TLista list;
    SetupDefaultList(list);
    if (!list.SaveToFile(folder + "/default.lst")) {
        std::fprintf(stderr, "cannot write %s/default.lst\n", folder.c_str());
        return 1;
    }
    // The starting lists: the database, the history and the two fixed lists.
    const char *const names[] = {"Database", "History", "Temporary", "Explorer"};
    std::vector<uint8_t> index(ListRecordBytes * std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EncodeListRecord({names[i], names[i], 0, 0}, index.data() + i * ListRecordBytes);
    if (!WriteFileAtomically(folder + "/default_lists.ssa", index.data(), index.size())) {
        std::fprintf(stderr, "cannot write %s/default_lists.ssa\n", folder.c_str());
        return 1;
    }
    return 0;
}
