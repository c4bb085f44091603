// The drivers inside "OpenAsio.dll".
#pragma once

#include "platform/Asio.h"

IAsioDriver *CreateJackAsioDriver();
IAsioDriver *CreateDummyAsioDriver();

// Copies a name into a fixed text field, cut to fit with its terminating zero.
void CopyDriverText(char *Dest, int Size, const char *Text);
