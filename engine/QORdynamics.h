// Level conversions through which every level and gain of the program is set. Full
// scale is the 16-bit peak 32767; the factor never falls below one step of it, so a
// gain turned fully down is about -90.3 dB rather than silence.
#pragma once

// 32767 x 10^(dB / 20), at least 1.0.
double DbToAmplitude(double Db);
// 20 x log10(Amplitude / 32767); callers pass only positive amplitudes.
double AmplitudeToDb(double Amplitude);
// DbToAmplitude(dB) / 32767: 1.0 at 0 dB, never below 1 / 32767.
double DbToFactor(double Db);
