// "TempoEcho.dll": an echo locked to the deck's tempo, in the program's own effect
// format (libs/zorvex_effect.h). The echo falls a chosen fraction of a beat behind,
// the beat taken from the tempo the host passes with every block (120 BPM while the
// deck has none). Its delay glides to a new tempo instead of jumping, so a pitch move
// bends the echoes rather than clicking.
//
// Threads: process runs on the audio thread (no allocation, lock or wait); the editor
// writes the settings as atomics on the user-interface thread.
#include <QComboBox>
#include <QFormLayout>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "libs/zorvex_effect.h"

#define EFFECT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr double Rate = 44100.0;
constexpr double FallbackBpm = 120.0;
// The longest echo: one beat at 30 BPM.
constexpr int MaxDelayFrames = static_cast<int>(2.0 * Rate) + 4;
// The delay's glide towards its target, per frame (about 20 ms to settle).
constexpr double Glide = 0.0025;
// After a start the input enters the delay line through a 10-ms fade-in, so the first
// echo rises instead of clicking in over the silence before it.
constexpr int FadeInFrames = 441;
constexpr double Fractions[] = {0.25, 1.0 / 3.0, 0.5, 0.75, 1.0};
const char *const FractionNames[] = {"1/4 beat", "1/3 beat", "1/2 beat", "3/4 beat", "1 beat"};

struct TTempoEcho {
    QWidget *MainWindow = nullptr;
    QWidget *Editor = nullptr;
    std::atomic<int> Fraction{2};
    std::atomic<float> Feedback{0.45f};
    std::atomic<float> Mix{0.5f};
    std::vector<float> Line = std::vector<float>(static_cast<size_t>(MaxDelayFrames) * 2, 0.0f);
    int Pos = 0;
    double Delay = -1; // frames; -1: not yet set
    int FreshFrames = 0; // frames since the start, up to FadeInFrames

    float Read(int Channel, double Back) const
    {
        const int whole = static_cast<int>(Back);
        const double frac = Back - whole;
        // Pos holds the last frame written: Back = 1 reads it.
        int a = Pos - whole + 1, b = a - 1;
        if (a < 0)
            a += MaxDelayFrames;
        if (b < 0)
            b += MaxDelayFrames;
        const float x = Line[static_cast<size_t>(a) * 2 + Channel], y = Line[static_cast<size_t>(b) * 2 + Channel];
        return static_cast<float>(x + (y - x) * frac);
    }
};

int16_t ToShort(double x)
{
    if (!(x == x))
        return 0;
    return static_cast<int16_t>(std::clamp(std::nearbyint(x), -32768.0, 32767.0));
}

TTempoEcho *Echo(ZorvexEffectInstance i)
{
    return reinterpret_cast<TTempoEcho *>(i);
}

} // namespace

EFFECT_EXPORT int32_t getdspversion(void)
{
    return ZORVEX_DSP_VERSION;
}

EFFECT_EXPORT const char *getname(void)
{
    return "Tempo Echo";
}

EFFECT_EXPORT ZorvexEffectInstance create(void *MainWindow)
{
    auto *e = new TTempoEcho;
    e->MainWindow = static_cast<QWidget *>(MainWindow);
    return reinterpret_cast<ZorvexEffectInstance>(e);
}

EFFECT_EXPORT void destroy(ZorvexEffectInstance Instance)
{
    if (TTempoEcho *e = Echo(Instance)) {
        delete e->Editor;
        delete e;
    }
}

// The editor: the echo's length in beats, its feedback and its mix.
EFFECT_EXPORT void edit(ZorvexEffectInstance Instance)
{
    TTempoEcho *e = Echo(Instance);
    if (!e)
        return;
    if (!e->Editor) {
        auto *w = new QWidget(e->MainWindow, Qt::Tool);
        w->setWindowTitle("Tempo Echo");
        auto *form = new QFormLayout(w);
        auto *fraction = new QComboBox(w);
        for (const char *name : FractionNames)
            fraction->addItem(name);
        fraction->setCurrentIndex(e->Fraction.load());
        QObject::connect(fraction, &QComboBox::currentIndexChanged, w, [e](int i) { e->Fraction.store(std::max(i, 0)); });
        form->addRow("Echo", fraction);
        const auto slider = [w](float value, std::atomic<float> &target) {
            auto *s = new QSlider(Qt::Horizontal, w);
            s->setRange(0, 100);
            s->setValue(static_cast<int>(std::lround(value * 100)));
            s->setMinimumWidth(200);
            QObject::connect(s, &QSlider::valueChanged, w, [&target](int v) { target.store(v / 100.0f); });
            return s;
        };
        form->addRow("Feedback", slider(e->Feedback.load(), e->Feedback));
        form->addRow("Mix", slider(e->Mix.load(), e->Mix));
        e->Editor = w;
    }
    e->Editor->show();
    e->Editor->raise();
}

// Called while the host does not process: a fresh start has no old echoes.
EFFECT_EXPORT void start(ZorvexEffectInstance Instance)
{
    if (TTempoEcho *e = Echo(Instance)) {
        std::fill(e->Line.begin(), e->Line.end(), 0.0f);
        e->Delay = -1;
        e->FreshFrames = 0;
    }
}

EFFECT_EXPORT void stop(ZorvexEffectInstance) {}

EFFECT_EXPORT void clear(ZorvexEffectInstance Instance)
{
    start(Instance);
}

EFFECT_EXPORT void process(ZorvexEffectInstance Instance, int16_t *Buffer, int32_t Bytes, double Tempo)
{
    TTempoEcho *e = Echo(Instance);
    if (!e || !Buffer || Bytes < 4)
        return;
    const double bpm = Tempo > 30.0 && Tempo < 400.0 ? Tempo : FallbackBpm;
    const double target = std::min(Fractions[e->Fraction.load(std::memory_order_relaxed) % 5] * 60.0 / bpm * Rate,
                                   static_cast<double>(MaxDelayFrames - 2));
    if (e->Delay < 0)
        e->Delay = target;
    const float feedback = e->Feedback.load(std::memory_order_relaxed);
    const float mix = e->Mix.load(std::memory_order_relaxed);
    const int32_t frames = Bytes / 4;
    for (int32_t i = 0; i < frames; ++i) {
        e->Delay += (target - e->Delay) * Glide;
        const float l = Buffer[2 * i], r = Buffer[2 * i + 1];
        const float el = e->Read(0, e->Delay), er = e->Read(1, e->Delay);
        float fresh = 1.0f;
        if (e->FreshFrames < FadeInFrames)
            fresh = static_cast<float>(++e->FreshFrames) / FadeInFrames;
        e->Pos = e->Pos + 1 == MaxDelayFrames ? 0 : e->Pos + 1;
        e->Line[static_cast<size_t>(e->Pos) * 2] = l * fresh + el * feedback;
        e->Line[static_cast<size_t>(e->Pos) * 2 + 1] = r * fresh + er * feedback;
        Buffer[2 * i] = ToShort(l + el * mix);
        Buffer[2 * i + 1] = ToShort(r + er * mix);
    }
}
