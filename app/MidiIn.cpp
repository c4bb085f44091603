/*
 * Runs the input component's life cycle. The constructor selects device 0 and makes the hidden
 * window. OpenDevice creates the ring and the control block, opens the driver with the callback
 * and lends the system-exclusive buffers; StartInput begins delivery, and CloseDevice takes
 * everything back. While the device is open, the callback fills the ring on the driver's thread,
 * and HiddenWndProc, on the window's thread, fires the handlers, which drain the ring with
 * NextEvent. Each driver result passes through Check, which records it in error_ and raises its
 * text on failure.
 */
#include "app/MidiIn.h"

#include <algorithm>

TMidiInput::TMidiInput()
{
    state_ = TState::Creating;
    sysexOnly_ = false;
    numDevs_ = midiInGetNumDevs();
    deviceId_ = 0;
    // When no input device exists this raises before the window is made, so construction fails.
    SetDeviceID(0);
    capacity_ = 1024;
    sysexBufferSize_ = 4096;
    sysexBufferCount_ = 16;
    window_ = std::make_unique<TMidiMessageWindow>(std::vector<unsigned>{MidiDataMessage, MidiOverflowMessage},
                                                   [this](unsigned message) { HiddenWndProc(message); });
    state_ = TState::Closed;
}

TMidiInput::~TMidiInput()
{
    // A destructor must not throw, so a failing close is dropped here.
    try {
        CloseDevice();
    } catch (const EMidiInputError &) {
        // Shutting down: nothing left to tell.
    }
    window_.reset();
    ctl_.reset();
}

void TMidiInput::Check(MMRESULT result)
{
    error_ = static_cast<uint16_t>(result);
    if (result != MMSYSERR_NOERROR)
        throw EMidiInputError(ErrorText(result));
}

std::string TMidiInput::ErrorText(MMRESULT code)
{
    std::string text;
    // An unknown code, or a code whose text comes back empty, gives the fixed message.
    if (midiInGetErrorTextA(code, &text) != MMSYSERR_NOERROR || text.empty())
        return "Specified error number is out of range";
    return text;
}

void TMidiInput::SetDeviceID(uint16_t id)
{
    if (state_ == TState::Open)
        throw EMidiInputError("Change to DeviceID while device was open");
    if (id >= numDevs_)
        throw EMidiInputError("Invalid device ID");
    // deviceId_ and the caps fields change only after the query succeeds, so a failing query keeps
    // the old selection.
    MIDIINCAPSA caps;
    Check(midiInGetDevCapsA(id, &caps));
    deviceId_ = id;
    productName_ = caps.szPname;
    driverVersion_ = caps.vDriverVersion;
    mid_ = caps.wMid;
    pid_ = caps.wPid;
}

void TMidiInput::SetProductName(const std::string &name)
{
    if (state_ == TState::Open)
        throw EMidiInputError("Change to ProductName while device was open");
    // Devices whose caps query fails are skipped; when two devices share a name, the lowest ID
    // wins.
    for (unsigned i = 0; i < numDevs_; ++i) {
        MIDIINCAPSA caps;
        if (midiInGetDevCapsA(i, &caps) == MMSYSERR_NOERROR && caps.szPname == name) {
            SetDeviceID(static_cast<uint16_t>(i));
            return;
        }
    }
    throw EMidiInputError("MIDI Input Device " + name + " not installed ");
}

void TMidiInput::SetCapacity(uint16_t capacity)
{
    // Only the number is kept. A ring that already exists keeps its size until CloseDevice
    // destroys it, and the next OpenDevice makes one of the new size.
    capacity_ = std::clamp<uint16_t>(capacity, 1, MaxCircBufCapacity);
}

void TMidiInput::SetSysexBufferSize(uint16_t size)
{
    if (state_ == TState::Open)
        throw EMidiInputError("Change to SysexBufferSize while device was open");
    sysexBufferSize_ = size;
}

void TMidiInput::SetSysexBufferCount(uint16_t count)
{
    if (state_ == TState::Open)
        throw EMidiInputError("Change to SysexBuffercount while device was open");
    sysexBufferCount_ = count;
}

void TMidiInput::SetSysexOnly(bool sysexOnly)
{
    // Allowed while open: the callback reads the atomic copy in the control block, so the change
    // applies from its next event.
    sysexOnly_ = sysexOnly;
    if (ctl_)
        ctl_->sysexOnly.store(sysexOnly, std::memory_order_relaxed);
}

void TMidiInput::OpenDevice()
{
    if (state_ == TState::Open)
        return; // a second open would lose the first handle
    // Both close paths destroy the ring, so each open creates a fresh one with capacity_ slots.
    if (!ring_) {
        ring_ = CircBufCreate(capacity_);
        if (!ring_)
            Check(MMSYSERR_NOMEM);
    }
    if (!ctl_)
        ctl_ = std::make_unique<TMidiCtlInfo>();
    // The control block is complete before midiInOpen, because the callback can run as soon as the
    // device is open.
    ctl_->ring = ring_;
    ctl_->window = window_.get();
    ctl_->sysexOnly.store(sysexOnly_, std::memory_order_relaxed);

    Check(midiInOpen(&handle_, deviceId_, &MidiInCallback, reinterpret_cast<uintptr_t>(ctl_.get()),
                     CALLBACK_FUNCTION));
    try {
        // With a zero size or a zero count, no buffer is lent. Every buffer is prepared before any
        // is added.
        if (sysexBufferCount_ > 0 && sysexBufferSize_ > 0 && handle_) {
            for (unsigned i = 0; i < sysexBufferCount_; ++i) {
                auto buffer = std::make_unique<TMyMidiHdr>(sysexBufferSize_);
                Check(midiInPrepareHeader(handle_, buffer->Header(), sizeof(MIDIHDR)));
                sysexBuffers_.push_back(std::move(buffer));
            }
        }
        for (auto &buffer : sysexBuffers_)
            Check(midiInAddBuffer(handle_, buffer->Header(), sizeof(MIDIHDR)));
    } catch (const EMidiInputError &) {
        // Leave nothing half open behind the raised error: the device is closed again.
        const uint16_t failure = error_;
        midiInReset(handle_);
        FreeSysexBuffers();
        midiInClose(handle_);
        handle_ = nullptr;
        // The reset handed the buffers back through the ring; they are gone now.
        ctl_->ring = nullptr;
        CircBufDestroy(ring_);
        ring_ = nullptr;
        error_ = failure;
        throw;
    }
    state_ = TState::Open;
}

void TMidiInput::StartInput()
{
    // A closed component does nothing here; an open device delivers no events until it is started.
    if (state_ == TState::Open)
        Check(midiInStart(handle_));
}

void TMidiInput::FreeSysexBuffers()
{
    for (auto &buffer : sysexBuffers_)
        midiInUnprepareHeader(handle_, buffer->Header(), sizeof(MIDIHDR));
    sysexBuffers_.clear();
}

void TMidiInput::CloseDevice()
{
    if (state_ != TState::Open)
        return;
    // The state is set first, so the component counts as closed even when the final Check raises,
    // and a second call returns at once.
    state_ = TState::Closed;
    // Every step runs even when one fails, so nothing stays lent to the driver; the first
    // failure is raised at the end.
    MMRESULT first = midiInReset(handle_);
    for (auto &buffer : sysexBuffers_) {
        const MMRESULT r = midiInUnprepareHeader(handle_, buffer->Header(), sizeof(MIDIHDR));
        if (first == MMSYSERR_NOERROR)
            first = r;
    }
    sysexBuffers_.clear();
    const MMRESULT closed = midiInClose(handle_);
    if (first == MMSYSERR_NOERROR)
        first = closed;
    handle_ = nullptr;
    // The control block stops pointing at the ring before the ring is destroyed; both happen after
    // the driver is closed.
    if (ctl_)
        ctl_->ring = nullptr;
    CircBufDestroy(ring_);
    ring_ = nullptr;
    // The first failing result is raised only after every resource has been released.
    Check(first);
}

unsigned TMidiInput::PendingCount() const
{
    if (state_ != TState::Open || !ring_)
        return 0;
    return ring_->count.load(std::memory_order_acquire);
}

std::unique_ptr<TMyMidiEvent> TMidiInput::NextEvent()
{
    TMidiBufferItem item;
    // Peek rather than pop: the slot stays in the ring until its contents have been copied.
    if (state_ != TState::Open || !ring_ || !CircBufPeek(ring_, item))
        return nullptr;
    auto event = std::make_unique<TMyMidiEvent>();
    event->Time = item.timestamp;
    if (!item.sysex) {
        // A short message packs its bytes low first: data 0x00403C90 gives status 0x90, Data1 0x3C
        // and Data2 0x40.
        event->Status = static_cast<uint8_t>(item.data & 0xFF);
        event->Data1 = static_cast<uint8_t>((item.data >> 8) & 0xFF);
        event->Data2 = static_cast<uint8_t>((item.data >> 16) & 0xFF);
        CircBufDrop(ring_);
        return event;
    }
    MIDIHDR *header = item.sysex;
    event->Status = 0xF0;
    // A buffer holds at most 65535 bytes (its size is 16-bit), so the narrowing keeps the whole
    // count.
    event->SysexLength = static_cast<uint16_t>(header->dwBytesRecorded);
    if (event->SysexLength != 0)
        event->Sysex.assign(header->lpData, header->lpData + event->SysexLength);
    // The slot goes before the buffer is lent again, so a failure cannot hand the same
    // buffer out twice.
    CircBufDrop(ring_);
    // The header is prepared again and lent back, so the driver can fill it with a later message.
    Check(midiInPrepareHeader(handle_, header, sizeof(MIDIHDR)));
    Check(midiInAddBuffer(handle_, header, sizeof(MIDIHDR)));
    return event;
}

void TMidiInput::HiddenWndProc(unsigned message)
{
    // A handler's EMidiInputError must not unwind into the event loop; the error code
    // stays readable in Error.
    try {
        if (message == MidiDataMessage) {
            // PendingCount skips a data message that arrives after an earlier handler call has
            // already drained the ring.
            if (OnMidiInput && state_ == TState::Open && PendingCount() > 0)
                OnMidiInput(*this);
        } else if (message == MidiOverflowMessage) {
            if (OnOverflow && state_ == TState::Open)
                OnOverflow(*this);
        }
    } catch (const EMidiInputError &) {
    }
}
