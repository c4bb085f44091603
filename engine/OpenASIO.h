// The loader of "OpenAsio.dll", which makes ASIO driver objects from their class
// identifiers. Loaded once at start-up from the program folder, freed at the end.
#pragma once

#include <string>

#include "platform/Asio.h"

// Start-up step: loads "<ProgramFolder>/OpenAsio.dll" and binds "CreateOpenAsio".
void OpenASIOInit(const std::string &ProgramFolder);
void OpenASIOFinalize();

// True when the library loaded and its export was found (or a test factory is set).
bool OpenAsioAvailable();
// Makes the driver of that class into Driver (owned by the caller, ended by Release);
// false without a call when the library is not available, or when the export fails.
bool CreateOpenAsio(const TGuid &ClassId, IAsioDriver *&Driver);

// Tests: a factory used in place of the library's export; null restores the library.
void OpenASIOUseFactory(TCreateOpenAsio Factory);
