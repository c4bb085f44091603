// The records the MIDI input component hands around: one system-exclusive buffer lent
// to the driver, and one received event as its taker gets it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/MidiIn.h"

// One system-exclusive buffer: the driver's header and its data block. The header's
// user field points back at this object.
class TMyMidiHdr {
public:
    explicit TMyMidiHdr(uint16_t bufferSize);
    TMyMidiHdr(const TMyMidiHdr &) = delete;
    TMyMidiHdr &operator=(const TMyMidiHdr &) = delete;

    MIDIHDR *Header() { return &header_; }

private:
    MIDIHDR header_;
    std::vector<uint8_t> data_;
};

// One event taken out of the ring. A system-exclusive event has status 0xF0, both data
// bytes 0 and its own copy of the bytes.
struct TMyMidiEvent {
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
    uint32_t Time = 0;
    uint16_t SysexLength = 0;
    std::vector<uint8_t> Sysex;
};
