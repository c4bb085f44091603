// The journal of a list save ("lists.journal") lies in the user's data folder, where a
// damaged disk or another program may have left anything: a start must either finish
// the change it holds (the index then names exactly its lists) or set it aside and load
// the lists from their files; either way every list is sound and saves again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/MainFormLists.h"
#include "fuzz/FuzzLists.h"
#include "fuzz/FuzzFiles.h"
#include "platform/AtomicFile.h"
#include "skin/ZQLista.h"

namespace fs = std::filesystem;

// Fontconfig keeps its caches until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    FuzzApplication();
    static const TFuzzFolder folder;
    if (!folder.ok())
        return 0;
    const fs::path dir = folder.file("data");
    fs::remove_all(dir / "lists");
    fs::create_directories(dir / "lists");
    const fs::path journal = dir / "lists" / "lists.journal";
    if (!WriteFileAtomically(journal.string(), Data, Size))
        return 0;

    TListeZQ control;
    TMainFormLists ops(control, dir.string(), dir.string());
    ops.Hooks.ShowMessage = [](const std::string &) {};
    ops.LoadAllLists();
    const bool setAside = fs::exists(dir / "lists" / "lists.journal.damaged");
    if (fs::exists(journal) || (!setAside && fs::file_size(dir / "lists" / "lists.ssa") !=
                                                 ListRecordBytes * static_cast<size_t>(control.ListCount())))
        __builtin_trap();
    if (!ListsSoundAndSaved(control, ops))
        __builtin_trap();
    return 0;
}
