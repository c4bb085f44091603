// The MIDI input component on an arbitrary byte stream from a device: each message is
// a length byte and that many bytes (short messages, system-exclusive pieces, stray
// data bytes, anything). Every event the component hands out must be well formed.
#include <QCoreApplication>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/MidiIn.h"

namespace {

struct TRig {
    TRig()
    {
        static int argc = 1;
        static char name[] = "zorvex-fuzz";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // lives as long as the process
        device = std::make_unique<TMidiInFixtureDevice>("Fuzz Keys");
        midi = std::make_unique<TMidiInput>();
        midi->SetProductName("Fuzz Keys");
        midi->SetCapacity(256);
        midi->SetSysexBufferSize(64);
        midi->SetSysexBufferCount(4);
        midi->OnMidiInput = [](TMidiInput &sender) {
            while (auto e = sender.NextEvent()) {
                if (e->Status == 0xF0) {
                    if (e->SysexLength != e->Sysex.size() || e->Sysex.size() > 64)
                        __builtin_trap();
                } else if (e->Status < 0x80 || !e->Sysex.empty()) {
                    __builtin_trap();
                }
            }
        };
        midi->OpenDevice();
        midi->StartInput();
    }
    std::unique_ptr<TMidiInFixtureDevice> device;
    std::unique_ptr<TMidiInput> midi;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TRig rig;
    uint32_t time = 0;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        rig.device->Send(std::vector<uint8_t>(data + at + 1, data + at + 1 + n), time++);
        at += 1 + n;
        // Let the component drain now and then, so that buffers go back to the device.
        if (time % 16 == 0)
            QCoreApplication::processEvents();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (rig.midi->PendingCount() > 0 && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents();
    return 0;
}
