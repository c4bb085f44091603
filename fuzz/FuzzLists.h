// What the fuzz targets of the list files share: the one QApplication the list control
// needs (made at the first input on the offscreen platform, kept to the end of the
// process), and the check that every list loaded is sound and saves again.
#pragma once

#include <cstdlib>

#include <QApplication>

#include "app/MainFormLists.h"
#include "skin/ZQLista.h"

inline void FuzzApplication()
{
    static int argc = 1;
    static char name[] = "zorvex_fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = (setenv("QT_QPA_PLATFORM", "offscreen", 0), new QApplication(argc, argv));
    (void)app;
}

// Names within 255 bytes, orders, cursors and marks that agree, and a save that works.
inline bool ListsSoundAndSaved(TListeZQ &Control, TMainFormLists &Ops)
{
    for (int32_t i = 1; i <= Control.ListCount(); ++i)
        if (Control.GetList(i)->Name.size() > 255 || !Control.GetList(i)->CheckInvariants().empty())
            return false;
    return Ops.SaveAllLists();
}
