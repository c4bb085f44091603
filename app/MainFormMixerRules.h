// The arithmetic of the mixer operations: equalizer bands with their faders and kills,
// the cut-off filter's frequency and text, the volume curve, the crossfader table, the
// headphone mix, and the auto-DJ's mixing time and crossfade step. No state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// A killed band, or one whose fader scale is 0.
constexpr double EqKillDb = -80.0;

// One equalizer band in dB for a knob at Position (-14..14) under its fader Scale (0..10):
// ClampInt(Round((Position + 14) x Scale / 10) - 14, -14, 14), halves to even.
double EqBandDb(int32_t Position, int32_t Scale, bool Killed);

// The equalizer fader f (-10..10) gives each deck's scale for its band: the side the
// fader leans away from keeps 10.
void EqFaderScales(int32_t Fader, int32_t &ScaleA, int32_t &ScaleB);

// The cut-off filter at knob position p (-64..63): low-pass below 0, high-pass above,
// off (-1) at 0.
double CutoffHz(int32_t Position);
inline bool CutoffIsLowPass(int32_t Position) { return Position <= 0; }
// "19.4 KHz", "345 Hz", or OffText for -1.
std::string CutoffText(double Hz, const std::string &OffText);

// The deck volume fader (0..127) in dB: 0 dB at the top, -318 dB at the bottom.
double VolumeDb(int32_t Position);

// The crossfader's 128 gains in dB.
using TCrossfaderTable = std::array<double, 128>;
TCrossfaderTable BuildCrossfaderTable(int32_t Curve, bool CutMode);
// A deck's crossfader value: its table entry; +4 dB while boosted, -90 dB while muted
// (mute wins).
double CrossfaderDeckDb(double TableDb, bool Boost, bool Mute);
// Whether a deck counts as "in the master" (its lamp).
inline bool InMaster(double Db, bool ExternalMixer) { return Db > -70.0 || ExternalMixer; }

// The headphones' CUE/PGM mix knob (-100..100).
void CueMix(int32_t Position, double &CueLevel, double &MasterShare);

// The auto-DJ mixing time (tenths of a second) as text ("10.0"), its steps and the
// crossfade step per third display tick.
std::string MixTimeText(int32_t Tenths);
int32_t MixTimeMore(int32_t Tenths);
int32_t MixTimeLess(int32_t Tenths);
inline double AutoDjStepFor(int32_t Tenths) { return Tenths > 0 ? 140.0 / Tenths : 140.0; }
