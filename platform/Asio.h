// The ASIO driver interface as our outputs use it: an abstract driver class with the
// calls of the interface in their usual order, and a record of plain callback
// pointers that the host hands to the driver. Drivers are made by "OpenAsio.dll"
// (export "CreateOpenAsio") from a class identifier; the caller owns the driver and
// ends it with Release.
//
// Threading: the host calls the driver from its user-interface thread; the driver
// calls bufferSwitch / bufferSwitchTimeInfo from its own clock thread, and
// asioMessage / sampleRateDidChange from any thread. The callbacks carry no context
// pointer, so a host serves one driver at a time.
#pragma once

#include <cstdint>

#include "platform/Guid.h"

using ASIOError = int32_t;
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types (the interface's numbering).
using ASIOSampleType = int32_t;
constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;

// asioMessage selectors.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;

struct TAsioChannelInfo {
    int32_t channel = 0;
    int32_t isInput = 0;
    int32_t isActive = 0;
    int32_t channelGroup = 0;
    ASIOSampleType type = 0;
    char name[32] = {};
};

struct TAsioBufferInfo {
    int32_t isInput = 0;
    int32_t channelNum = 0;
    void *buffers[2] = {nullptr, nullptr};
};

struct TAsioTimeInfo {
    double speed = 0;
    int64_t systemTime = 0;
    int64_t samplePosition = 0;
    double sampleRate = 0;
    uint32_t flags = 0;
};

struct TAsioTime {
    TAsioTimeInfo timeInfo;
};

struct TAsioCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, int32_t directProcess) = nullptr;
    void (*sampleRateDidChange)(double sampleRate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void *message, double *opt) = nullptr;
    TAsioTime *(*bufferSwitchTimeInfo)(TAsioTime *params, int32_t doubleBufferIndex, int32_t directProcess) = nullptr;
};

class IAsioDriver {
public:
    // Non-zero when the driver is ready for use.
    virtual int32_t init(void *sysHandle) = 0;
    // Up to 32 characters with the terminating zero.
    virtual void getDriverName(char *name) = 0;
    virtual int32_t getDriverVersion() = 0;
    // Up to 124 characters with the terminating zero.
    virtual void getErrorMessage(char *text) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t *inputLatency, int32_t *outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                                    int32_t *granularity) = 0;
    virtual ASIOError canSampleRate(double sampleRate) = 0;
    virtual ASIOError getSampleRate(double *sampleRate) = 0;
    virtual ASIOError setSampleRate(double sampleRate) = 0;
    virtual ASIOError getSamplePosition(int64_t *samplePosition, int64_t *timeStamp) = 0;
    virtual ASIOError getChannelInfo(TAsioChannelInfo *info) = 0;
    virtual ASIOError createBuffers(TAsioBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    const TAsioCallbacks *callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void *opt) = 0;
    virtual ASIOError outputReady() = 0;
    // Ends the driver (the caller's last call).
    virtual void Release() = 0;

protected:
    virtual ~IAsioDriver() = default;
};

// The export of "OpenAsio.dll": a COM-style result, negative on failure.
using TCreateOpenAsio = int32_t (*)(const TGuid *ClassId, IAsioDriver **Driver);
constexpr int32_t S_OK_RESULT = 0;
constexpr int32_t E_NOINTERFACE_RESULT = static_cast<int32_t>(0x80004002);
constexpr int32_t E_POINTER_RESULT = static_cast<int32_t>(0x80004003);

// The drivers "OpenAsio.dll" makes.
extern const TGuid JackAsioClassId;
extern const TGuid DummyAsioClassId;

// Private future() selectors of the dummy driver, for tests.
constexpr int32_t DummyAsioManualClock = 0x5A520001; // opt: non-null = manual; before start
constexpr int32_t DummyAsioTick = 0x5A520002;        // one period on the caller's thread
constexpr int32_t DummyAsioSendMessage = 0x5A520003; // opt: TDummyAsioMessage
constexpr int32_t DummyAsioReadyCount = 0x5A520004;  // opt: int64_t, outputReady calls so far
constexpr int32_t DummyAsioTakePlayed = 0x5A520005;  // opt: TDummyAsioPlayed
constexpr int32_t DummyAsioSetBufferSize = 0x5A520006; // opt: int32_t, before createBuffers

struct TDummyAsioMessage {
    int32_t Selector = 0;
    int32_t Value = 0;
    int32_t Answer = 0;
};

// The dummy plays Int32LSB samples; each tick keeps what it played per channel.
struct TDummyAsioPlayed {
    int32_t Channel = 0;
    int32_t *Samples = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0; // out
};
