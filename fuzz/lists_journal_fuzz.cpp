// The journal of a list save ("lists.journal") lies in the user's data folder, where a
// damaged disk or another program may have left anything: a start must either finish
// the change it holds (the index then names exactly its lists) or set it aside and load
// the lists from their files; either way every list is sound and saves again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include "app/MainFormLists.h"
#include "platform/AtomicFile.h"
#include "skin/ZQLista.h"

namespace fs = std::filesystem;

// Fontconfig keeps its caches until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
fs::path MakeFolder()
{
    char pattern[] = "/tmp/zorvex-lists-journal-XXXXXX";
    const char *made = mkdtemp(pattern);
    static fs::path folder = made ? fs::path(made) : fs::path();
    std::atexit([] {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    });
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static int argc = 1;
    static char name[] = "lists_journal_fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = (setenv("QT_QPA_PLATFORM", "offscreen", 0), new QApplication(argc, argv));
    (void)app;
    static const fs::path dir = MakeFolder();
    if (dir.empty())
        return 0;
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
    for (int32_t i = 1; i <= control.ListCount(); ++i)
        if (control.GetList(i)->Name.size() > 255 || !control.GetList(i)->CheckInvariants().empty())
            __builtin_trap();
    if (!ops.SaveAllLists())
        __builtin_trap();
    return 0;
}
