// The DirectSound stand-in on a real PortAudio device: PortAudio's JACK host on a JACK
// server of the test's own, with a recorder client reading what the buffer played.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectSound.h"
#include "tests/support/TestSupport.h"

namespace {

struct TFound {
    bool Found = false;
    TGuid Guid;
};

bool FindJackDevice(const TGuid *guid, const char *description, const char *, void *context)
{
    auto *found = static_cast<TFound *>(context);
    if (guid && std::string(description).find("JACK") != std::string::npos && !found->Found) {
        found->Found = true;
        found->Guid = *guid;
    }
    return true;
}

struct TRecorder {
    jack_client_t *Client = nullptr;
    jack_port_t *In[2] = {};
    std::vector<float> Samples[2];
    std::atomic<int64_t> Count{0};

    explicit TRecorder(size_t frames)
    {
        Samples[0].resize(frames);
        Samples[1].resize(frames);
        // Several test servers starting side by side can make one open miss; try again.
        for (int attempt = 0; attempt < 3 && !Client; ++attempt) {
            if (attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Client = jack_client_open("recorder", JackNoStartServer, nullptr);
        }
        if (!Client)
            return;
        In[0] = jack_port_register(Client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        In[1] = jack_port_register(Client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(Client, Process, this);
        jack_activate(Client);
    }
    ~TRecorder()
    {
        if (Client)
            jack_client_close(Client);
    }
    static int Process(jack_nframes_t n, void *self)
    {
        auto *r = static_cast<TRecorder *>(self);
        const int64_t at = r->Count.load();
        if (at + n > static_cast<int64_t>(r->Samples[0].size()))
            return 0;
        for (int c = 0; c < 2; ++c)
            std::memcpy(r->Samples[c].data() + at, jack_port_get_buffer(r->In[c], n), n * sizeof(float));
        r->Count = at + n;
        return 0;
    }
    // Connects the first two audio outputs that are neither physical nor ours.
    bool ConnectPlayer()
    {
        const char **ports = jack_get_ports(Client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        int connected = 0;
        for (int i = 0; ports && ports[i] && connected < 2; ++i) {
            jack_port_t *p = jack_port_by_name(Client, ports[i]);
            if (jack_port_flags(p) & JackPortIsPhysical)
                continue;
            if (jack_connect(Client, ports[i], jack_port_name(In[connected])) == 0)
                ++connected;
        }
        if (ports)
            jack_free(ports);
        return connected == 2;
    }
    int16_t Sample(int c, int64_t i) const { return static_cast<int16_t>(std::lrint(Samples[c][i] * 32768.0)); }
};

// libjack's synchronisation is invisible to the thread checker.
#if defined(__SANITIZE_THREAD__)
#define SKIP_JACK_UNDER_TSAN() GTEST_SKIP() << "libjack is not instrumented"
#else
#define SKIP_JACK_UNDER_TSAN() (void)0
#endif

TEST(DirectSoundPortAudio, ALoopingBufferPlaysThroughAPortAudioDevice)
{
    if (!zorvex::test::haveTool("jackd"))
        GTEST_SKIP() << "jackd is not installed";
    SKIP_JACK_UNDER_TSAN();
    zorvex::test::TestJackServer server;
    ASSERT_TRUE(server.start(44100, 256));
    TFound found;
    DirectSoundEnumerateA(FindJackDevice, &found);
    ASSERT_TRUE(found.Found) << "PortAudio lists no JACK device";

    IDirectSound *ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(&found.Guid, &ds, nullptr), DS_OK);
    TDSWaveFormat format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    TDSBufferDesc desc;
    desc.dwSize = 36;
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    const uint32_t frames = 4000;
    desc.dwBufferBytes = frames * 4;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer *buffer = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    // The buffer holds a ramp of 4000 frames: played looping, every frame follows the one
    // before (mod 4000).
    void *p1, *p2;
    uint32_t b1, b2;
    ASSERT_EQ(buffer->Lock(0, frames * 4, &p1, &b1, &p2, &b2, 0), DS_OK);
    auto *s = static_cast<int16_t *>(p1);
    for (uint32_t f = 0; f < frames; ++f) {
        s[2 * f] = static_cast<int16_t>(f + 1);
        s[2 * f + 1] = static_cast<int16_t>(-static_cast<int>(f + 1));
    }
    buffer->Unlock(p1, b1, p2, b2);

    const int64_t want = 172 * 256; // whole JACK cycles, about a second
    TRecorder rec(want);
    ASSERT_NE(rec.Client, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(rec.ConnectPlayer());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.Count.load() < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(rec.Count.load(), want);
    uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_LT(play, frames * 4);
    buffer->Stop();
    buffer->Release();
    ds->Release();

    // Each connection takes effect at a cycle boundary of its own.
    int64_t first[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        while (first[c] < want && rec.Sample(c, first[c]) == 0)
            ++first[c];
        ASSERT_LT(first[c], want / 2);
    }
    for (int64_t i = first[0] + 1; i < want; ++i) {
        const int prev = rec.Sample(0, i - 1), cur = rec.Sample(0, i);
        ASSERT_EQ(cur, prev % static_cast<int>(frames) + 1) << "frame " << i;
        if (i >= first[1]) {
            ASSERT_EQ(rec.Sample(1, i), -cur) << "frame " << i;
        }
    }
}

} // namespace
