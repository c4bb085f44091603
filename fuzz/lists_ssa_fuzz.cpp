// The list index "lists.ssa" comes from the user's data folder: any bytes must load as
// whole records (names within 255 bytes), set a damaged file aside instead of losing it,
// and save again as whole records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/MainFormLists.h"
#include "fuzz/FuzzLists.h"
#include "platform/AtomicFile.h"
#include "skin/ZQLista.h"

namespace fs = std::filesystem;

// Fontconfig keeps its caches until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
fs::path MakeFolder()
{
    char pattern[] = "/tmp/zorvex-lists-ssa-XXXXXX";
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
    FuzzApplication();
    static const fs::path dir = MakeFolder();
    if (dir.empty())
        return 0;
    fs::remove_all(dir / "lists");
    fs::create_directories(dir / "lists");
    if (!WriteFileAtomically((dir / "lists" / "lists.ssa").string(), Data, Size))
        return 0;

    for (size_t i = 0; i + ListRecordBytes <= Size; i += ListRecordBytes) {
        const TListRecord r = DecodeListRecord(Data + i);
        uint8_t again[ListRecordBytes];
        EncodeListRecord(r, again);
        const TListRecord back = DecodeListRecord(again);
        if (back.Name != CutUtf8(r.Name, 255) || back.Value1 != r.Value1 || back.Value2 != r.Value2)
            __builtin_trap();
    }

    TListeZQ control;
    TMainFormLists ops(control, dir.string(), dir.string());
    std::string message;
    ops.Hooks.ShowMessage = [&](const std::string &m) { message = m; };
    ops.LoadAllLists();
    const size_t records = Size / ListRecordBytes;
    if (records > 0 && control.ListCount() != static_cast<int32_t>(records))
        __builtin_trap();
    if (Size % ListRecordBytes != 0 && !fs::exists(dir / "lists" / "lists.ssa.damaged"))
        __builtin_trap();
    if (!ListsSoundAndSaved(control, ops))
        __builtin_trap();
    if (fs::file_size(dir / "lists" / "lists.ssa") != ListRecordBytes * static_cast<size_t>(control.ListCount()))
        __builtin_trap();
    return 0;
}
