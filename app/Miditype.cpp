/*
 * Builds one system-exclusive buffer whose header points at its own data.
 */
#include "app/Miditype.h"

TMyMidiHdr::TMyMidiHdr(uint16_t bufferSize) : data_(bufferSize)
{
    header_.lpData = data_.data();
    header_.dwBufferLength = bufferSize;
    header_.dwUser = reinterpret_cast<uintptr_t>(this);
}
