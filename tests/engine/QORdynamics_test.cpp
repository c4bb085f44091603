/*
 * Checks the decibel conversions against fixed values: DbToFactor is 10^(dB/20) with a floor of
 * 1/32767, DbToAmplitude scales that by 32767, and AmplitudeToDb inverts it.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "engine/QORdynamics.h"

TEST(QORdynamics, Conversions)
{
    struct Case {
        double db, factor;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {-6.0, 0.501187233627272},
        {6.0, 1.99526231496888},
        {-20.0, 0.1},
        {-90.0, 3.16227766016838e-5},
        {-130.0, 1.0 / 32767.0}, // floored at one step of full scale
        {-1000.0, 1.0 / 32767.0},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(DbToFactor(c.db), c.factor, 1e-12) << c.db << " dB";
        EXPECT_NEAR(DbToAmplitude(c.db), c.factor * 32767.0, 1e-8) << c.db << " dB";
    }
    EXPECT_EQ(AmplitudeToDb(32767.0), 0.0);
    // 20·log10(1/32767) ≈ -90.31 dB is the floor, so the round trip below starts at -90 dB, just
    // above it.
    EXPECT_NEAR(AmplitudeToDb(1.0), -90.3087, 1e-4);
    // Above the floor the two directions undo each other.
    for (double db = -90.0; db <= 12.0; db += 0.5)
        EXPECT_NEAR(AmplitudeToDb(DbToAmplitude(db)), db, 1e-9) << db;
}
