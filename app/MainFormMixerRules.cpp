/*
 * Converts mixer control positions into engine values and display texts: equalizer dB, fader
 * scales, cut-off hertz, volume, the crossfader curve, the headphone mix and mixing-time steps.
 */
#include "app/MainFormMixerRules.h"

#include "common/QORUtils.h"
#include "common/Rounding.h"

#include <cmath>

double EqBandDb(int32_t Position, int32_t Scale, bool Killed)
{
    if (Killed || Scale == 0)
        return EqKillDb;
    // Shifts the position by 14, scales it by Scale/10, rounds half-even and shifts back: position
    // 7 at scale 6 gives 12.6, rounded to 13, giving -1 dB.
    const int32_t v = RoundHalfEven((Position + 14) * Scale / 10.0);
    return ClampInt(v - 14, -14, 14);
}

void EqFaderScales(int32_t f, int32_t &ScaleA, int32_t &ScaleB)
{
    ScaleA = 10;
    ScaleB = 10;
    if (f < 0)
        ScaleB = f + 10;
    else if (f > 0)
        ScaleA = 10 - f;
}

double CutoffHz(int32_t p)
{
    if (p < 0)
        return std::pow(1.106, p + 99);
    if (p > 0)
        return std::pow(1.106, p + 34);
    return -1.0;
}

std::string CutoffText(double Hz, const std::string &OffText)
{
    const int32_t f = RoundHalfEven(Hz);
    // 1234 Hz shows as "1.2 KHz".
    if (f == -1)
        return OffText;
    if (f >= 1000)
        return std::to_string(f / 1000) + "." + std::to_string((f % 1000) / 100) + " KHz";
    return std::to_string(f) + " Hz";
}

double VolumeDb(int32_t v)
{
    if (v <= 0)
        return -318.0;
    // Position 127 gives 0 dB.
    return -(std::pow(1.0361568984921885, 127 - v) - 1.0);
}

TCrossfaderTable BuildCrossfaderTable(int32_t c, bool CutMode)
{
    TCrossfaderTable t{};
    if (CutMode) {
        for (int i = 0; i < 128; ++i)
            t[i] = i < 64 ? 0.0 : -130.0;
        return t;
    }
    c = ClampInt(c, 40, 120);
    for (int i = 0; i < 128; ++i)
        t[i] = i < c ? 0.0 : 1.0 - std::pow(91.0, double(i - c) / double(127 - c));
    return t;
}

double CrossfaderDeckDb(double TableDb, bool Boost, bool Mute)
{
    if (Mute)
        return -90.0;
    return Boost ? 4.0 : TableDb;
}

void CueMix(int32_t m, double &CueLevel, double &MasterShare)
{
    m = ClampInt(m, -100, 100);
    if (m <= 0) {
        CueLevel = 1.0;
        // m = -40 gives cue 1.0 and master 0.6, while m = 40 gives master 1.0 and cue 0.6.
        MasterShare = (m + 100) / 100.0;
    } else {
        MasterShare = 1.0;
        CueLevel = (100 - m) / 100.0;
    }
}

std::string MixTimeText(int32_t Tenths)
{
    return std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10);
}

int32_t MixTimeMore(int32_t Tenths) { return Tenths < 200 ? Tenths + 5 : Tenths; }
int32_t MixTimeLess(int32_t Tenths) { return Tenths > 30 ? Tenths - 5 : Tenths; }
