#include "dsp/PeakMeter.h"

#include <gtest/gtest.h>


/*  The meters' ballistics, worked through by hand: instant attack to the
    block's level, a fall of a fixed amount per block, the floor at -100 dB.
    The processor's tests compare the meters with JUCE's own conversion bit
    for bit; these pin what the numbers mean.
*/
namespace
{
struct MeterCase
{
    const char* what;
    float meterDb, fallDb, peak, expected;
};

const MeterCase meterCases[] {
    { "a peak of 1.0 reads 0 dB at once",                   -100.0f, 0.192f, 1.0f,      0.0f },
    { "a peak of 0.5 reads -6.02 dB",                       -100.0f, 0.192f, 0.5f,      -6.0206f },
    { "a peak below -100 dB reads the floor",               -100.0f, 0.192f, 1.0e-6f,   -100.0f },
    { "silence at 48 kHz, 512 samples: 0.192 dB less",      0.0f,    0.192f, 0.0f,      -0.192f },
    { "a quieter block: the fall, not the block's level",   0.0f,    0.18f,  0.70711f,  -0.18f },
    { "a much quieter block falls no further than its own", -1.0f,   5.0f,   0.70711f,  -3.0103f },
    { "an empty block: no fall, no level",                  -12.5f,  0.0f,   0.0f,      -12.5f },
    { "the output limit reads +12.04 dB",                   -100.0f, 0.192f, 4.0f,      12.0412f },
};

} // namespace

TEST (Meters, RiseAtOnceAndFallByTheBlocksShare)
{
    for (const auto& c : meterCases)
        EXPECT_NEAR (velmora::meterAfterBlock (c.meterDb, c.fallDb, c.peak), c.expected, 1.0e-4f) << c.what;
}

TEST (Meters, NeverReadBelowTheFloor)
{
    for (auto meterDb = -100.0f; meterDb < 20.0f; meterDb += 0.37f)
        for (const auto peak : { 0.0f, 1.0e-45f, 1.0e-9f, 1.0e-5f })
            ASSERT_GE (velmora::meterAfterBlock (meterDb, 0.192f, peak), -100.0f) << meterDb << ", " << peak;
}
