// Scripted ASIO drivers, a ramp source and a message receiver for the ASIO output tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QORASIOoutput.h"

struct TDriverScript {
    int32_t InitAnswer = 1;
    bool ThrowInInit = false;
    bool Rate = true;
    std::vector<int32_t> Types{ASIOSTInt32LSB, ASIOSTInt32LSB};
    int32_t Buffer = 512;
    // what happened
    int Made = 0;
    int Released = 0;
    int Disposed = 0;
    int Ready = 0;
    std::vector<TAsioBufferInfo> Created;
};
// Keyed by the class identifier's text.
extern std::map<std::string, TDriverScript> gScripts;
int32_t ScriptedFactory(const TGuid *id, IAsioDriver **driver);
void AddDriver(const std::string &name, const TGuid &id);

// The test's receiver of window messages (stands in for the settings dialog).
struct TPostedMessage {
    void *Window;
    uint32_t Message;
    intptr_t WParam, LParam;
};
void RecordPosted(void *window, uint32_t message, intptr_t wParam, intptr_t lParam);
std::vector<TPostedMessage> TakePosted();

// Frame k of the stream is (v, -v) with v = (k mod 16384) x Scale; runs on the output thread.
struct TRampSource {
    std::atomic<int64_t> Next{0};
    int Scale = 1;
    bool Answer = true;
    std::mutex Mutex;
    std::vector<int32_t> Sizes;
    static bool Fill(void *self, void *buffer, int32_t bytes);
    TOutputCallback Callback() { return {Fill, this}; }
};
