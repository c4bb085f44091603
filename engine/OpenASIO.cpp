#include "engine/OpenASIO.h"

#include "platform/DeviceLibraries.h"
#include "platform/DynamicLibrary.h"

namespace {
TDynamicLibrary *gLibrary = nullptr;
TCreateOpenAsio gExport = nullptr;
TCreateOpenAsio gTestFactory = nullptr;
} // namespace

void OpenASIOInit(const std::string &ProgramFolder)
{
    OpenASIOFinalize();
    gLibrary = new TDynamicLibrary;
    // The JACK driver inside uses the same libjack: its messages go to our handlers
    // before the driver first asks for a server.
    JackLibrary();
    if (gLibrary->Load(ProgramFolder + "/OpenAsio.dll"))
        gLibrary->Bind("CreateOpenAsio", gExport);
}

void OpenASIOFinalize()
{
    gExport = nullptr;
    delete gLibrary;
    gLibrary = nullptr;
}

bool OpenAsioAvailable()
{
    return gTestFactory != nullptr || gExport != nullptr;
}

bool CreateOpenAsio(const TGuid &ClassId, IAsioDriver *&Driver)
{
    Driver = nullptr;
    TCreateOpenAsio create = gTestFactory ? gTestFactory : gExport;
    if (!create)
        return false;
    IAsioDriver *made = nullptr;
    if (create(&ClassId, &made) < 0 || !made)
        return false;
    Driver = made;
    return true;
}

void OpenASIOUseFactory(TCreateOpenAsio Factory)
{
    gTestFactory = Factory;
}
