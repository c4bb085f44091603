/*
 * Collects device names from the platform calls: every sound device DirectSound enumerates, in its
 * order, and each MIDI input whose capabilities can be read.
 */
#include "tests/support/DeviceLists.h"

#include "platform/DirectSound.h"
#include "platform/MidiIn.h"

namespace zorvex::test {

std::vector<std::string> ListedSoundDevices()
{
    std::vector<std::string> names;
    DirectSoundEnumerateA(
        [](const TGuid *, const char *description, const char *, void *context) {
            // The context is the names vector; returning true asks for the next device.
            static_cast<std::vector<std::string> *>(context)->push_back(description);
            return true;
        },
        &names);
    return names;
}

std::vector<std::string> ListedMidiDevices()
{
    std::vector<std::string> names;
    const unsigned n = midiInGetNumDevs();
    for (unsigned i = 0; i < n; ++i) {
        MIDIINCAPSA caps;
        // A failing device is skipped, so a name's position may differ from its device number.
        if (midiInGetDevCapsA(i, &caps) == MMSYSERR_NOERROR)
            names.push_back(caps.szPname);
    }
    return names;
}

} // namespace zorvex::test
