// "DXplg.dll": the program's own set of small effects behind the DirectX-kind entry
// points: echo, flanger, chorus, distortion, gargle, parametric equalizer and reverb,
// for 16-bit stereo at 44100 Hz. Each effect has a fixed identifier, so a stored bank
// keeps meaning the same effect whatever else is installed.
//
// Threads: every entry point runs on the user-interface thread except
// "processshortint", which runs on the audio thread and never allocates, locks or
// waits. The property pages write the parameters as atomics that the audio thread
// reads once per block; delay lines are made at load time for the largest setting.
// "resetplugin" (which the host calls only while it does not process the effect)
// clears every delay line and filter, so a switch on never replays an earlier song.
// After a load or a reset the input reaches the effect's memory through a short
// fade-in, so the first echo or chorus voice starts without a click.
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/DXplg/DXplgContract.h"

#define DXPLG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int MaxParams = 4;

struct TParamInfo {
    const char *Name;
    float Min, Max, Default;
    const char *Unit;
};

enum TEffectType { etEcho, etFlanger, etChorus, etDistortion, etGargle, etParamEq, etReverb };

struct TEffectInfo {
    const char *Identifier;
    const char *Name;
    std::array<TParamInfo, MaxParams> Params;
    int ParamCount;
};

// The set, in a fixed order. The identifiers never change meaning.
const std::array<TEffectInfo, 7> Effects = {{
    {"zorvex.dx.echo", "Echo",
     {{{"Delay", 1, 2000, 375, "ms"}, {"Feedback", 0, 90, 40, "%"}, {"Mix", 0, 100, 50, "%"}}}, 3},
    {"zorvex.dx.flanger", "Flanger",
     {{{"Depth", 0, 100, 60, "%"}, {"Rate", 0.05f, 5, 0.25f, "Hz"}, {"Feedback", -90, 90, 50, "%"}, {"Mix", 0, 100, 50, "%"}}}, 4},
    {"zorvex.dx.chorus", "Chorus",
     {{{"Delay", 5, 30, 16, "ms"}, {"Depth", 0, 100, 30, "%"}, {"Rate", 0.05f, 5, 1.1f, "Hz"}, {"Mix", 0, 100, 50, "%"}}}, 4},
    {"zorvex.dx.distortion", "Distortion",
     {{{"Drive", 0, 40, 15, "dB"}, {"Level", 0, 100, 50, "%"}}}, 2},
    {"zorvex.dx.gargle", "Gargle",
     {{{"Rate", 1, 1000, 20, "Hz"}, {"Square wave", 0, 1, 0, ""}}}, 2},
    {"zorvex.dx.parameq", "Parametric Equalizer",
     {{{"Centre", 80, 16000, 1000, "Hz"}, {"Bandwidth", 1, 36, 12, "semitones"}, {"Gain", -15, 15, 0, "dB"}}}, 3},
    {"zorvex.dx.reverb", "Reverb",
     {{{"Room size", 0, 100, 70, "%"}, {"Damping", 0, 100, 50, "%"}, {"Mix", 0, 100, 30, "%"}}}, 3},
}};

// A stereo delay line of fixed length, read at a fractional distance.
class TDelayLine {
public:
    void Allocate(int Frames) { Data.assign(static_cast<size_t>(Frames) * 2, 0.0f); Length = Frames; }
    void Clear()
    {
        std::fill(Data.begin(), Data.end(), 0.0f);
        Pos = 0;
    }
    void Write(float l, float r)
    {
        Data[static_cast<size_t>(Pos) * 2] = l;
        Data[static_cast<size_t>(Pos) * 2 + 1] = r;
        Pos = Pos + 1 == Length ? 0 : Pos + 1;
    }
    // The sample written Distance frames ago (1 = the last one), linearly interpolated.
    float Read(int Channel, double Distance) const
    {
        Distance = std::clamp(Distance, 1.0, static_cast<double>(Length - 1));
        const int whole = static_cast<int>(Distance);
        const double frac = Distance - whole;
        const float a = At(Channel, whole), b = At(Channel, whole + 1);
        return static_cast<float>(a + (b - a) * frac);
    }

private:
    float At(int Channel, int Back) const
    {
        int p = Pos - Back;
        if (p < 0)
            p += Length;
        return Data[static_cast<size_t>(p) * 2 + Channel];
    }
    std::vector<float> Data;
    int Length = 1;
    int Pos = 0;
};

// One comb or all-pass filter of the reverb (mono).
struct TReverbLine {
    std::vector<float> Data;
    int Pos = 0;
    float Store = 0;
};

// The reverb's comb and all-pass lengths at 44100 Hz (mutually prime, around 25-40 ms
// and 5-12 ms as in the classic Schroeder design); the right channel is 23 longer.
constexpr std::array<int, 4> CombLengths = {1116, 1277, 1422, 1557};
constexpr std::array<int, 2> AllPassLengths = {556, 341};
constexpr int StereoSpread = 23;

// The fade-in of the input into an effect's memory after a load or reset: 10 ms, so
// the memory's first output rises by under 1/441 of the signal a frame, far below a
// 440 Hz tone's own step (1/16 of its level).
constexpr int MemoryFadeFrames = 441;

class TDxEffect {
public:
    TDxEffect(int Type, QWidget *Window) : Type(Type), Window(Window)
    {
        for (int i = 0; i < MaxParams; ++i)
            Params[i].store(Effects[Type].Params[i].Default, std::memory_order_relaxed);
        if (Type == etEcho)
            Delay.Allocate(2 * 44100 + 2);
        else if (Type == etFlanger || Type == etChorus)
            Delay.Allocate(44100 / 10);
        else if (Type == etReverb)
            for (int c = 0; c < 2; ++c) {
                for (size_t i = 0; i < CombLengths.size(); ++i)
                    Combs[c][i].Data.assign(CombLengths[i] + c * StereoSpread, 0.0f);
                for (size_t i = 0; i < AllPassLengths.size(); ++i)
                    AllPasses[c][i].Data.assign(AllPassLengths[i] + c * StereoSpread, 0.0f);
            }
    }
    ~TDxEffect() { delete Page; }

    float Param(int i) const { return Params[i].load(std::memory_order_relaxed); }

    // Silence in every delay line and filter; the LFOs start over.
    void Reset()
    {
        Delay.Clear();
        for (auto &channel : Combs)
            for (auto &comb : channel) {
                std::fill(comb.Data.begin(), comb.Data.end(), 0.0f);
                comb.Pos = 0;
                comb.Store = 0;
            }
        for (auto &channel : AllPasses)
            for (auto &ap : channel) {
                std::fill(ap.Data.begin(), ap.Data.end(), 0.0f);
                ap.Pos = 0;
            }
        Phase = 0;
        Zl[0] = Zl[1] = Zr[0] = Zr[1] = 0;
        FreshFrames = 0;
    }

    // Audio thread.
    void Process(int16_t *Buffer, int32_t Frames)
    {
        PrepareBlock();
        for (int32_t i = 0; i < Frames; ++i) {
            float l = Buffer[2 * i] / 32768.0f, r = Buffer[2 * i + 1] / 32768.0f;
            ProcessFrame(l, r);
            Buffer[2 * i] = ToShort(l);
            Buffer[2 * i + 1] = ToShort(r);
        }
    }

    void ShowPage();
    void HidePage()
    {
        delete Page;
        Page = nullptr;
        Sliders.clear();
    }
    void RefreshPage()
    {
        for (size_t i = 0; i < Sliders.size(); ++i) {
            const TParamInfo &p = Effects[Type].Params[i];
            const QSignalBlocker quiet(Sliders[i]);
            Sliders[i]->setValue(static_cast<int>(std::lround((Param(static_cast<int>(i)) - p.Min) / (p.Max - p.Min) * 1000)));
        }
    }

private:
    static int16_t ToShort(float x)
    {
        if (!(x == x))
            return 0;
        const double v = std::nearbyint(static_cast<double>(x) * 32768.0);
        return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }

    // Per-block values from the parameters (the page may have moved them).
    void PrepareBlock()
    {
        if (Type == etParamEq) {
            const double f0 = Param(0), octaves = Param(1) / 12.0, gain = Param(2);
            if (f0 != EqF0 || octaves != EqBw || gain != EqGain) {
                EqF0 = f0, EqBw = octaves, EqGain = gain;
                // The peaking filter of the audio-EQ cookbook.
                const double a = std::pow(10.0, gain / 40.0);
                const double w0 = 2 * Pi * f0 / 44100.0;
                const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
                const double a0 = 1 + alpha / a;
                B0 = (1 + alpha * a) / a0, B1 = -2 * std::cos(w0) / a0, B2 = (1 - alpha * a) / a0;
                A1 = -2 * std::cos(w0) / a0, A2 = (1 - alpha / a) / a0;
            }
        }
    }

    void ProcessFrame(float &l, float &r)
    {
        // The share of the input that enters the delay lines (see MemoryFadeFrames).
        float fresh = 1.0f;
        if (FreshFrames < MemoryFadeFrames)
            fresh = static_cast<float>(++FreshFrames) / MemoryFadeFrames;
        switch (Type) {
        case etEcho: {
            const double d = Param(0) * 44.1;
            const float fb = Param(1) / 100.0f, mix = Param(2) / 100.0f;
            const float el = Delay.Read(0, d), er = Delay.Read(1, d);
            Delay.Write(l * fresh + el * fb, r * fresh + er * fb);
            l += el * mix;
            r += er * mix;
            break;
        }
        case etFlanger:
        case etChorus: {
            const bool flanger = Type == etFlanger;
            const double rate = Param(flanger ? 1 : 2), depth = Param(flanger ? 0 : 1) / 100.0;
            const float mix = Param(3) / 100.0f, fb = flanger ? Param(2) / 100.0f : 0.0f;
            Phase += rate / 44100.0;
            if (Phase >= 1)
                Phase -= 1;
            const double lfoL = 0.5 + 0.5 * std::sin(2 * Pi * Phase);
            const double lfoR = 0.5 + 0.5 * std::sin(2 * Pi * Phase + Pi / 2);
            double dl, dr;
            if (flanger) { // 0.1 to 4 ms
                dl = 4.41 + lfoL * depth * 172.0;
                dr = 4.41 + lfoR * depth * 172.0;
            } else {
                const double base = Param(0) * 44.1;
                dl = base * (1 + (lfoL - 0.5) * depth);
                dr = base * (1 + (lfoR - 0.5) * depth);
            }
            const float wl = Delay.Read(0, dl), wr = Delay.Read(1, dr);
            Delay.Write(l * fresh + wl * fb, r * fresh + wr * fb);
            l = l * (1 - mix * 0.5f) + wl * mix;
            r = r * (1 - mix * 0.5f) + wr * mix;
            break;
        }
        case etDistortion: {
            const float drive = std::pow(10.0f, Param(0) / 20.0f), level = Param(1) / 100.0f;
            l = std::tanh(l * drive) * level;
            r = std::tanh(r * drive) * level;
            break;
        }
        case etGargle: {
            Phase += Param(0) / 44100.0;
            if (Phase >= 1)
                Phase -= 1;
            const float g = Param(1) >= 0.5f ? (Phase < 0.5 ? 1.0f : 0.0f)
                                             : static_cast<float>(Phase < 0.5 ? 2 * Phase : 2 - 2 * Phase);
            l *= g;
            r *= g;
            break;
        }
        case etParamEq: {
            const double yl = B0 * l + Zl[0];
            Zl[0] = B1 * l - A1 * yl + Zl[1];
            Zl[1] = B2 * l - A2 * yl;
            const double yr = B0 * r + Zr[0];
            Zr[0] = B1 * r - A1 * yr + Zr[1];
            Zr[1] = B2 * r - A2 * yr;
            l = static_cast<float>(yl);
            r = static_cast<float>(yr);
            break;
        }
        case etReverb: {
            const float room = 0.7f + Param(0) / 100.0f * 0.28f, damp = Param(1) / 100.0f * 0.4f;
            const float mix = Param(2) / 100.0f;
            float in[2] = {l, r};
            for (int c = 0; c < 2; ++c) {
                const float x = in[c] * fresh * 0.015f;
                float sum = 0;
                for (auto &comb : Combs[c]) {
                    float &y = comb.Data[comb.Pos];
                    sum += y;
                    comb.Store = y * (1 - damp) + comb.Store * damp;
                    y = x + comb.Store * room;
                    comb.Pos = comb.Pos + 1 == static_cast<int>(comb.Data.size()) ? 0 : comb.Pos + 1;
                }
                for (auto &ap : AllPasses[c]) {
                    float &b = ap.Data[ap.Pos];
                    const float out = b - sum;
                    b = sum + b * 0.5f;
                    sum = out;
                    ap.Pos = ap.Pos + 1 == static_cast<int>(ap.Data.size()) ? 0 : ap.Pos + 1;
                }
                in[c] = in[c] * (1 - mix) + sum * mix * 3.0f;
            }
            l = in[0];
            r = in[1];
            break;
        }
        }
    }

    const int Type;
    QWidget *const Window;
    std::array<std::atomic<float>, MaxParams> Params{};
    TDelayLine Delay;
    double Phase = 0;
    double EqF0 = -1, EqBw = -1, EqGain = -99;
    double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    double Zl[2] = {0, 0}, Zr[2] = {0, 0};
    int FreshFrames = 0; // frames since the load or reset, up to MemoryFadeFrames
    std::array<std::array<TReverbLine, CombLengths.size()>, 2> Combs;
    std::array<std::array<TReverbLine, AllPassLengths.size()>, 2> AllPasses;
    QWidget *Page = nullptr;
    std::vector<QSlider *> Sliders;
};

// The page: one slider a parameter (1000 steps over its range) with its value shown.
void TDxEffect::ShowPage()
{
    if (!Window)
        return;
    if (!Page) {
        Page = new QWidget(Window);
        auto *form = new QFormLayout(Page);
        const TEffectInfo &info = Effects[Type];
        for (int i = 0; i < info.ParamCount; ++i) {
            const TParamInfo p = info.Params[i];
            auto *row = new QWidget(Page);
            auto *slider = new QSlider(Qt::Horizontal, row);
            slider->setRange(0, 1000);
            slider->setMinimumWidth(260);
            auto *value = new QLabel(row);
            value->setMinimumWidth(110);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(slider);
            h->addWidget(value);
            const auto show = [value, p](float v) {
                value->setText(QString::number(static_cast<double>(v), 'f', p.Max - p.Min > 50 ? 0 : 2) + " " + p.Unit);
            };
            QObject::connect(slider, &QSlider::valueChanged, row, [this, i, p, show](int pos) {
                const float v = p.Min + (p.Max - p.Min) * static_cast<float>(pos) / 1000.0f;
                Params[i].store(v, std::memory_order_relaxed);
                show(v);
            });
            form->addRow(QString::fromUtf8(p.Name), row);
            Sliders.push_back(slider);
            show(Param(i));
        }
        RefreshPage();
    }
    const QSize size = Page->sizeHint().expandedTo(QSize(452, 120));
    Page->setGeometry(0, 0, size.width(), size.height());
    Page->show();
    TWindowMessageEvent message(DxSizeMessage, size.width(), size.height());
    QCoreApplication::sendEvent(Window, &message);
}

TDxEffect *FromHandle(intptr_t Handle)
{
    return reinterpret_cast<TDxEffect *>(Handle);
}

} // namespace

DXPLG_EXPORT void enumeratedirectshowfilters(TDxEnumCallback Callback)
{
    if (Callback)
        for (const auto &e : Effects)
            Callback(e.Identifier, e.Name);
}

DXPLG_EXPORT intptr_t loadplugin(void *Window, const char16_t *Identifier, int32_t, int32_t Rate)
{
    if (!Identifier || Rate != 44100)
        return 0;
    std::string id;
    for (const char16_t *c = Identifier; *c; ++c) {
        if (*c > 0x7F)
            return 0; // our identifiers are plain ASCII
        id.push_back(static_cast<char>(*c));
    }
    for (size_t i = 0; i < Effects.size(); ++i)
        if (id == Effects[i].Identifier)
            return reinterpret_cast<intptr_t>(new TDxEffect(static_cast<int>(i), static_cast<QWidget *>(Window)));
    return 0;
}

DXPLG_EXPORT void unloadplugin(intptr_t Handle)
{
    delete FromHandle(Handle);
}

DXPLG_EXPORT void processshortint(intptr_t Handle, int16_t *Buffer, int32_t Frames)
{
    if (Handle && Buffer && Frames > 0)
        FromHandle(Handle)->Process(Buffer, Frames);
}

// Bound by the host, never called: the 16-bit entry does the work.
DXPLG_EXPORT void process() {}

// Not one of the eight entries the host requires: a host without it never resets.
DXPLG_EXPORT void resetplugin(intptr_t Handle)
{
    if (Handle)
        FromHandle(Handle)->Reset();
}

DXPLG_EXPORT void showpluginproperties(intptr_t Handle)
{
    if (Handle)
        FromHandle(Handle)->ShowPage();
}

DXPLG_EXPORT void hidepluginproperties(intptr_t Handle)
{
    if (Handle)
        FromHandle(Handle)->HidePage();
}

DXPLG_EXPORT void changeplugintab(intptr_t Handle)
{
    if (Handle)
        FromHandle(Handle)->RefreshPage();
}
