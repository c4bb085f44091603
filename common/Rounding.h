// The one rounding rule of the program: a floating-point value becomes an integer by
// rounding to nearest with halves to even (std::nearbyint in the default rounding
// mode). Use these wherever a value is rounded; never std::round or std::lround there.
#pragma once

#include <cmath>
#include <cstdint>

inline int64_t RoundHalfEven64(double x) noexcept
{
    return static_cast<int64_t>(std::nearbyint(x));
}

// Rounds to a 32-bit integer, saturating outside its range (and NaN gives 0), so that
// a wild value can never be undefined behaviour.
inline int32_t RoundHalfEven(double x) noexcept
{
    if (!(x == x))
        return 0;
    const double r = std::nearbyint(x);
    if (r >= 2147483647.0)
        return INT32_MAX;
    if (r <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(r);
}
