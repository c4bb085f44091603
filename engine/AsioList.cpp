/*
 * Builds the driver list from the subkeys of software\asio, opening every registry key read-only.
 * A driver is left out unless its clsid text parses as a GUID and resolves, through
 * GetInprocServerPath, to an existing server file.
 */
#include "engine/AsioList.h"

#include <algorithm>
#include <cstring>

#include "common/QORUtils.h"
#include "platform/Registry.h"

namespace {

// Copies at most 511 characters and always ends with a zero byte, so a 600-character key name
// keeps its first 511.
void CopyText(char (&Dest)[512], const std::string &Text)
{
    const size_t n = std::min<size_t>(Text.size(), sizeof Dest - 1);
    std::memcpy(Dest, Text.data(), n);
    Dest[n] = 0;
}

} // namespace

int GetInprocServerPath(const std::string &ClassIdText, std::string &Path)
{
    TRegistry reg;
    reg.SetRootKey(TRegRoot::ClassesRoot);
    if (!reg.OpenKeyReadOnly("clsid\\" + ClassIdText + "\\InprocServer32"))
        return -1;
    std::string path;
    if (!reg.ReadString("", path) || path.empty())
        return -1;
    // A name with no slash of either kind counts as bare: the program folder and a "/" are put in
    // front of it.
    if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos) {
        // The system folder and the Windows folder are the same folder here.
        path = GetWindowsFolder() + "/" + path;
    }
    if (!FileOrFolderExists(path))
        return -1;
    Path = path;
    return 0;
}

void GetAsioDriverList(TAsioDriverList &List)
{
    List.clear();
    TRegistry root;
    root.SetRootKey(TRegRoot::LocalMachine);
    if (!root.OpenKeyReadOnly("software\\asio"))
        return;
    for (const std::string &name : root.GetKeyNames()) {
        TRegistry key;
        key.SetRootKey(TRegRoot::LocalMachine);
        if (!key.OpenKeyReadOnly("software\\asio\\" + name))
            continue;
        std::string clsid, path;
        TAsioDriverRecord record;
        if (!key.ReadString("clsid", clsid) || !GuidFromString(clsid, record.ClassId))
            continue;
        // The lookup uses the clsid text as read, not the parsed GUID.
        if (GetInprocServerPath(clsid, path) != 0)
            continue;
        CopyText(record.Name, name);
        CopyText(record.Path, path);
        List.push_back(record);
    }
}
