// The installed ASIO drivers, read from HKEY_LOCAL_MACHINE "software\asio" (value
// "clsid" of each driver's key) and HKEY_CLASSES_ROOT "clsid\<id>\InprocServer32".
// Runs on the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/Guid.h"

struct TAsioDriverRecord {
    TGuid ClassId;
    char Name[512] = {}; // the registry key name, shown to the user (at most 511 characters)
    char Path[512] = {}; // the full path of the driver's server file
};
using TAsioDriverList = std::vector<TAsioDriverRecord>;

// Empties the list and appends every driver whose server file exists, in key order.
void GetAsioDriverList(TAsioDriverList &List);
// 0 with the server file's path when it exists, -1 otherwise. A bare file name is
// looked for in the system folder, then in the Windows folder (both the program folder
// here, so a registered name never resolves to a stranger's library).
int GetInprocServerPath(const std::string &ClassIdText, std::string &Path);
