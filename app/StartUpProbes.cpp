#include "app/StartUpProbes.h"

#include <QFontDatabase>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <exception>

TStartUpProbe::TStartUpProbe(std::string What, std::function<void()> Work)
    : what_(std::move(What)), state_(std::make_shared<TState>())
{
    // The thread holds the state too: a probe left running never writes freed memory.
    thread_ = std::thread([state = state_, work = std::move(Work), what = what_] {
        // No exception leaves the thread: what the work did up to it stands.
        try {
            work();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "Zorvex: %s failed: %s\n", what.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "Zorvex: %s failed.\n", what.c_str());
        }
        std::lock_guard<std::mutex> lock(state->Mutex);
        state->Done = true;
        state->Cond.notify_all();
    });
}

TStartUpProbe::~TStartUpProbe()
{
    if (Wait(AbandonWaitMs))
        thread_.join();
    else
        thread_.detach();
}

bool TStartUpProbe::Wait(int TimeoutMs)
{
    std::unique_lock<std::mutex> lock(state_->Mutex);
    if (state_->Cond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return state_->Done; }))
        return true;
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "Zorvex: %s did not finish within %d ms; it is left to run on its own.\n",
                     what_.c_str(), TimeoutMs);
    }
    return false;
}

bool TStartUpProbe::Finished() const
{
    std::lock_guard<std::mutex> lock(state_->Mutex);
    return state_->Done;
}

void PrefetchFontList()
{
    QFontDatabase::families();
}

// ---- The effect plug-ins of "xcore.dll" ----------------------------------------------

namespace {

// Written by the probe's thread only, read on the user-interface thread only after the
// probe's Wait has answered true (the wait orders the two).
std::vector<TFoundVstPlugin> gFound;
bool gFoundValid = false;

int32_t RecordVstPlugin(const char *Path, const char *Name, int32_t Index)
{
    gFound.push_back({Path ? Path : "", Name ? Name : "", Index});
    return 1;
}

} // namespace

void PrefetchVstPlugins(TVstEnumerate Enumerate)
{
    gFound.clear();
    gFoundValid = false;
    if (!Enumerate)
        return;
    Enumerate(RecordVstPlugin);
    gFoundValid = true;
}

bool ReplayVstPlugins(TVstEnumCallback Callback)
{
    if (!gFoundValid)
        return false;
    gFoundValid = false;
    const std::vector<TFoundVstPlugin> found = std::move(gFound);
    gFound.clear();
    if (Callback)
        for (const TFoundVstPlugin &p : found)
            Callback(p.Path.c_str(), p.Name.c_str(), p.Index);
    return true;
}

void ForgetVstPlugins()
{
    gFound.clear();
    gFoundValid = false;
}
