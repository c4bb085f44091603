/*
 * Converts between decibels relative to the 16-bit peak 32767 and amplitudes or gain factors,
 * flooring amplitudes at one step.
 */
#include "engine/QORdynamics.h"

#include <cmath>

namespace {
constexpr double kFullScale = 32767.0;
}

double DbToAmplitude(double Db)
{
    const double amplitude = kFullScale * std::pow(10.0, Db / 20.0);
    return amplitude < 1.0 ? 1.0 : amplitude;
}

double AmplitudeToDb(double Amplitude)
{
    return 20.0 * std::log10(Amplitude / kFullScale);
}

double DbToFactor(double Db)
{
    return DbToAmplitude(Db) / kFullScale;
}
