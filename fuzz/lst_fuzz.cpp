// A list file comes from the user's data folder, where a torn write or another program
// may have left anything: reading it must stop inside the data, leave a list whose
// orders, cursors and marks agree, and a list read back from its own image must write
// the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "skin/ZQLista.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    TLista list;
    int begins = 0, ends = 0;
    list.OnBeginUpdate = [&] { ++begins; };
    list.OnEndUpdate = [&] { ++ends; };
    const TListLoadResult res = list.LoadFromStream(Data, Size);
    if (begins != ends)
        __builtin_trap();
    if (const std::string bad = list.CheckInvariants(); !bad.empty()) {
        std::fprintf(stderr, "after reading: %s\n", bad.c_str());
        __builtin_trap();
    }
    if (list.GrowthStep() < 1 || list.LineSpacing() < 0)
        __builtin_trap();
    // A damaged file keeps the whole rows before the damage, or nothing.
    if (!res.Ok && list.RowCount() != (res.RowsRead < 0 ? 0 : res.RowsRead))
        __builtin_trap();
    const std::vector<uint8_t> image = list.SaveToStream();
    TLista again;
    if (!again.LoadFromStream(image.data(), image.size()).Ok)
        __builtin_trap();
    if (again.SaveToStream() != image)
        __builtin_trap();
    // The list stays usable.
    if (list.RowCount() > 0 && list.ColumnCount() > 0) {
        list.SortByColumn(1);
        list.SetCell(1, 1, "x");
        list.SetCursor(3, list.RowCount());
        list.DeleteRow(1);
        if (!list.CheckInvariants().empty())
            __builtin_trap();
    }
    return 0;
}
