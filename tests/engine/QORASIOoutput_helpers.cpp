/*
 * Scripted ASIO drivers and helpers for the ASIO output tests. ScriptedFactory looks up a class id
 * in gScripts and makes a driver bound by reference to that script. Each driver answers from the
 * script's fields and counts its creation, disposals, output-ready calls and release in the same
 * script, so a test can inspect them afterwards. Posted window messages are collected under a
 * mutex and drained by TakePosted. TRampSource supplies a counting stereo signal and records the
 * size of every fill request.
 */
#include "tests/engine/QORASIOoutput_helpers.h"

#include <cstring>
#include <stdexcept>

// Keyed by the class id's string form. A driver keeps a reference into its entry, so the entry
// must outlive the driver, and counters add up across every driver made from it.
std::map<std::string, TDriverScript> gScripts;
std::vector<TPostedMessage> gPosted;
std::mutex gPostedMutex;

namespace {

class TScriptedDriver final : public IAsioDriver {
public:
    explicit TScriptedDriver(TDriverScript &s) : s_(s) { ++s_.Made; }
    int32_t init(void *) override
    {
        // Lets a test check how the caller copes with an exception thrown from init.
        if (s_.ThrowInInit)
            throw std::runtime_error("driver fault");
        return s_.InitAnswer;
    }
    void getDriverName(char *name) override { std::strcpy(name, "Scripted"); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char *text) override { std::strcpy(text, ""); }
    ASIOError start() override { return ASE_OK; }
    ASIOError stop() override { return ASE_OK; }
    ASIOError getChannels(int32_t *in, int32_t *out) override
    {
        *in = 0;
        *out = static_cast<int32_t>(s_.Types.size());
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t *in, int32_t *out) override
    {
        *in = *out = 0;
        return ASE_OK;
    }
    // Minimum, maximum and preferred sizes are all Buffer with granularity 0, so the driver offers
    // exactly one buffer size.
    ASIOError getBufferSize(int32_t *mn, int32_t *mx, int32_t *pref, int32_t *gran) override
    {
        *mn = *mx = *pref = s_.Buffer;
        *gran = 0;
        return ASE_OK;
    }
    // Only 44100 is accepted, and only while the script's Rate is set; any other case answers
    // ASE_NoClock.
    ASIOError canSampleRate(double r) override { return s_.Rate && r == 44100.0 ? ASE_OK : ASE_NoClock; }
    ASIOError getSampleRate(double *r) override
    {
        *r = 44100.0;
        return ASE_OK;
    }
    ASIOError setSampleRate(double r) override { return canSampleRate(r); }
    ASIOError getSamplePosition(int64_t *, int64_t *) override { return ASE_OK; }
    ASIOError getChannelInfo(TAsioChannelInfo *info) override
    {
        if (info->channel < 0 || info->channel >= static_cast<int32_t>(s_.Types.size()))
            return ASE_InvalidParameter;
        info->type = s_.Types[info->channel];
        std::snprintf(info->name, 32, "ch%d", info->channel);
        return ASE_OK;
    }
    // Each channel gets two zeroed halves of size*4 bytes, and their pointers are written both
    // into the caller's array and into the recorded copy. For example, count 2 and size 256 give
    // four 1024-byte buffers. A second call replaces memory_, freeing the earlier buffers.
    ASIOError createBuffers(TAsioBufferInfo *infos, int32_t count, int32_t size, const TAsioCallbacks *) override
    {
        s_.Created.assign(infos, infos + count);
        memory_.assign(count * 2, std::vector<uint8_t>(size * 4, 0));
        for (int32_t i = 0; i < count; ++i)
            for (int h = 0; h < 2; ++h)
                infos[i].buffers[h] = s_.Created[i].buffers[h] = memory_[i * 2 + h].data();
        return ASE_OK;
    }
    ASIOError disposeBuffers() override
    {
        ++s_.Disposed;
        return ASE_OK;
    }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(int32_t, void *) override { return ASE_InvalidParameter; }
    ASIOError outputReady() override
    {
        ++s_.Ready;
        return ASE_OK;
    }
    // The driver deletes itself after counting, so nothing may touch it after Release.
    void Release() override
    {
        ++s_.Released;
        delete this;
    }

private:
    TDriverScript &s_;
    std::vector<std::vector<uint8_t>> memory_;
};

} // namespace

// An unknown class id returns a nonzero failure code and leaves *driver unset.
int32_t ScriptedFactory(const TGuid *id, IAsioDriver **driver)
{
    auto it = gScripts.find(GuidToString(*id));
    if (it == gScripts.end())
        return static_cast<int32_t>(0x80040154);
    *driver = new TScriptedDriver(it->second);
    return 0;
}

void AddDriver(const std::string &name, const TGuid &id)
{
    TAsioDriverRecord r;
    r.ClassId = id;
    // snprintf truncates a long name to fit r.Name and keeps it terminated.
    std::snprintf(r.Name, sizeof r.Name, "%s", name.c_str());
    AsioDriverList.push_back(r);
}

void RecordPosted(void *window, uint32_t message, intptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> lock(gPostedMutex);
    gPosted.push_back({window, message, wParam, lParam});
}

std::vector<TPostedMessage> TakePosted()
{
    std::lock_guard<std::mutex> lock(gPostedMutex);
    std::vector<TPostedMessage> out;
    // Swapping hands back everything posted so far and leaves gPosted empty, so each call sees
    // only the messages posted since the previous one.
    out.swap(gPosted);
    return out;
}

// A static callback that receives the source through self. It writes bytes/4 frames, each with the
// low 14 bits of Next times Scale on the left and the negation on the right, then returns Answer.
// With Scale 1, Next 0x4001 gives 1 and -1.
bool TRampSource::Fill(void *self, void *buffer, int32_t bytes)
{
    auto *s = static_cast<TRampSource *>(self);
    auto *out = static_cast<int16_t *>(buffer);
    {
        // Only Sizes is guarded; Next and the written buffer are not.
        std::lock_guard<std::mutex> lock(s->Mutex);
        s->Sizes.push_back(bytes);
    }
    for (int32_t i = 0; i < bytes / 4; ++i) {
        const int16_t v = static_cast<int16_t>((s->Next++ & 0x3FFF) * s->Scale);
        out[2 * i] = v;
        out[2 * i + 1] = static_cast<int16_t>(-v);
    }
    return s->Answer;
}
