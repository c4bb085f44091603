// The DirectSound device that PortAudio's JACK host offers, for the engine tests that
// play on a private JACK server.
#pragma once

#include "engine/QORDSoutput.h"

#include <string>

namespace zorvex::test {

// The first listed device (an index of DSoundDevices, from 1) whose name holds "JACK";
// 0 when none is listed.
inline int FirstJackDSoundDevice()
{
    for (int i = 1; i <= DSoundDeviceCount; ++i)
        if (DSoundDevices[i].Description.find("JACK") != std::string::npos)
            return i;
    return 0;
}

} // namespace zorvex::test
