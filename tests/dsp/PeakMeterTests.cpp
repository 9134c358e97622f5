#include "dsp/PeakMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

/*  The meter against the formula it stands for, max (before - fall,
    gainToDecibels (peak)), bit for bit, with the peaks aimed at the edge
    where the shortcut has to give way to the logarithm.
*/
namespace
{
using velmora::PeakMeter;
using velmora::gainToDecibels;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

float straightforward (float meterDb, float fallDb, float peak)
{
    return std::max (meterDb - fallDb, gainToDecibels (peak));
}

float afterOneBlock (PeakMeter& meter, float meterDb, float fallDb, float peak)
{
    meter.beginBlock (meterDb, fallDb);
    return meter.endBlock (peak);
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

} // namespace

TEST (PeakMeter, EqualsTheFormulaAtTheEdge)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> meters (-110.0f, 40.0f);
    std::uniform_real_distribution<float> falls (0.0f, 1.0f);
    const std::array<float, 7> offsetsDb { 0.0f, 1.0e-5f, 3.0e-4f, 0.002f, 0.004f, 0.05f, 3.0f };
    PeakMeter meter;

    for (int i = 0; i < 200000; ++i)
    {
        const auto meterDb = meters (random);
        const auto fallDb = falls (random);
        const auto offset = offsetsDb[random() % offsetsDb.size()] * (random() % 2 == 0 ? 1.0f : -1.0f);
        auto peak = velmora::decibelsToGain (meterDb - fallDb + offset);

        // A few ulps either way, and now and then the very peak before.
        for (auto ulps = static_cast<int> (random() % 9) - 4; ulps != 0; ulps += ulps > 0 ? -1 : 1)
            peak = std::nextafter (peak, ulps > 0 ? infinity : 0.0f);

        const auto expected = straightforward (meterDb, fallDb, peak);
        const auto actual = afterOneBlock (meter, meterDb, fallDb, peak);
        ASSERT_TRUE (sameBits (actual, expected)) << meterDb << " - " << fallDb << ", peak " << peak << ": " << actual << " against " << expected;

        if (i % 3 == 0) // the same peak again takes the remembered level
        {
            ASSERT_TRUE (sameBits (afterOneBlock (meter, meterDb, fallDb, peak), expected));
        }
    }
}

TEST (PeakMeter, EqualsTheFormulaForOddValues)
{
    const float peaks[] { 0.0f, 1.0e-45f, 1.0e-38f, 1.0e-5f, 0.5f, 1.0f, 4.0f, std::numeric_limits<float>::max() };
    const float meters[] { -100.0f, -99.999f, -99.9f, -60.0f, 0.0f, 700.0f, 771.0f, 1.0e30f, infinity, -infinity, quietNaN };

    for (const auto meterDb : meters)
        for (const auto fallDb : { 0.0f, 0.001f, 0.192f })
            for (const auto peak : peaks)
            {
                PeakMeter meter;
                EXPECT_TRUE (sameBits (afterOneBlock (meter, meterDb, fallDb, peak), straightforward (meterDb, fallDb, peak)))
                    << meterDb << " - " << fallDb << ", peak " << peak;
            }
}

TEST (PeakMeter, TheShortcutsThresholdIsSafeAndClose)
{
    // Below the threshold a peak must stay under the falling value; the
    // threshold itself must not sit more than a few thousandths of a dB low,
    // or the logarithm runs for nothing.
    for (float falling = -99.99f; falling < 760.0f; falling += 0.0137f)
    {
        const auto threshold = PeakMeter::smallestLiftingPeak (falling);
        ASSERT_GT (threshold, 0.0f) << falling;
        ASSERT_LT (gainToDecibels (threshold), falling) << falling;
        ASSERT_GT (gainToDecibels (threshold), falling - 0.004f) << falling;
    }

    for (const auto falling : { -100.0f, -100.001f, -150.0f, -infinity, quietNaN })
        EXPECT_EQ (PeakMeter::smallestLiftingPeak (falling), 0.0f) << falling;

    EXPECT_EQ (PeakMeter::smallestLiftingPeak (infinity), infinity);
}
