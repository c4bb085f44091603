// TMidiInput: receives MIDI messages from one input device. The driver callback queues
// each event in a ring and posts to a hidden window; the window, on the thread that made
// the component (the user-interface thread), fires OnMidiInput, whose handler takes the
// events out one by one with NextEvent. System-exclusive messages arrive in buffers the
// component keeps lent to the driver. Every failure raises EMidiInputError.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Circbuf.h"
#include "app/MidiCallback.h"
#include "app/Miditype.h"
#include "platform/MidiIn.h"

class EMidiInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMidiInput {
public:
    using TNotifyEvent = std::function<void(TMidiInput &sender)>;
    enum class TState : uint8_t { Open = 0, Closed = 1, Creating = 2 };

    // Selects device 0, so it raises "Invalid device ID" when there is no input device.
    TMidiInput();
    ~TMidiInput();
    TMidiInput(const TMidiInput &) = delete;
    TMidiInput &operator=(const TMidiInput &) = delete;

    void OpenDevice();
    void StartInput();
    void CloseDevice();
    unsigned PendingCount() const;
    // The oldest event, or null when closed or nothing waits.
    std::unique_ptr<TMyMidiEvent> NextEvent();
    static std::string ErrorText(MMRESULT code);

    const std::string &GetProductName() const { return productName_; }
    void SetProductName(const std::string &name);
    uint16_t GetDeviceID() const { return deviceId_; }
    void SetDeviceID(uint16_t id);
    uint16_t GetCapacity() const { return capacity_; }
    // Takes effect at the next open; kept within 1..MaxCircBufCapacity.
    void SetCapacity(uint16_t capacity);
    uint16_t GetError() const { return error_; }
    uint16_t GetSysexBufferSize() const { return sysexBufferSize_; }
    void SetSysexBufferSize(uint16_t size);
    uint16_t GetSysexBufferCount() const { return sysexBufferCount_; }
    void SetSysexBufferCount(uint16_t count);
    bool GetSysexOnly() const { return sysexOnly_; }
    void SetSysexOnly(bool sysexOnly);
    TState GetState() const { return state_; }
    unsigned GetNumDevs() const { return numDevs_; }
    uint32_t GetDriverVersion() const { return driverVersion_; }

    TNotifyEvent OnMidiInput;
    TNotifyEvent OnOverflow;

private:
    void HiddenWndProc(unsigned message);
    // Records the result of a driver call; raises its text when it failed.
    void Check(MMRESULT result);
    void FreeSysexBuffers();

    std::unique_ptr<TMidiMessageWindow> window_;
    HMIDIIN handle_ = nullptr;
    TState state_ = TState::Creating;
    uint32_t driverVersion_ = 0;
    uint16_t mid_ = 0;
    uint16_t pid_ = 0;
    unsigned numDevs_ = 0;
    TCircularBuffer *ring_ = nullptr;
    std::list<std::unique_ptr<TMyMidiHdr>> sysexBuffers_;
    std::unique_ptr<TMidiCtlInfo> ctl_;

    std::string productName_;
    uint16_t deviceId_ = 0;
    uint16_t capacity_ = 1024;
    uint16_t error_ = 0;
    uint16_t sysexBufferSize_ = 4096;
    uint16_t sysexBufferCount_ = 16;
    bool sysexOnly_ = false;
};
