#pragma once

#include <cstdint>
#include <cstring>

/*  Small pieces of double arithmetic that the DSP's tables and bounds share. */
namespace velmora::doubleMath
{

constexpr double ln2 = 0.69314718055994530942;

/** e^x to a few ulp of a double, at compile time: a Taylor series at x / 64,
    squared six times. */
constexpr double compileTimeExp (double x) noexcept
{
    const auto y = x / 64.0;
    double term = 1.0, sum = 1.0;

    for (int k = 1; k < 24; ++k)
    {
        term *= y / k;
        sum += term;
    }

    for (int i = 0; i < 6; ++i)
        sum *= sum;

    return sum;
}

/** 2^exponent, exactly, for exponents in the normal range of a double,
    straight from the bits. */
inline double powerOfTwo (int exponent) noexcept
{
    const auto bits = static_cast<std::uint64_t> (exponent + 1023) << 52;
    double result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

} // namespace velmora::doubleMath
