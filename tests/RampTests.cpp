#include "dsp/ClipEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

/*  The engine's ramp against juce::SmoothedValue, bit for bit: every value of
    getNextValue and of the engine's fills, and the state after each stretch. What a host's
    automation makes of a parameter must not depend on which of the two, or
    which CPU, computes it.
*/
namespace
{
using velmora::ClipEngine;
using velmora::LinearRamp;
using JuceRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float randomRampValue (std::mt19937& random);

/** Takes count values from both ramps, the fast one through fills of random
    sizes (and now and then a single getNextValue), and stops at the first
    value whose bits differ. Two more ramps are stepped beside it, as the
    engine steps four: one with a short ramp of its own, restarted at random,
    that lands on its target at other places, and one idle at -0. */
void expectSameValues (LinearRamp& ramp, JuceRamp& reference, int count, std::mt19937& random)
{
    std::uniform_int_distribution<int> pieceSize (1, 700);
    std::uniform_int_distribution<int> companionLength (1, 300);

    LinearRamp companion, idle;
    JuceRamp companionReference, idleReference;
    const auto length = companionLength (random);
    companion.reset (length);
    companionReference.reset (length);
    idle.setCurrentAndTargetValue (-0.0f);
    idleReference.setCurrentAndTargetValue (-0.0f);

    std::vector<float> values ((size_t) count), companionValues ((size_t) count), idleValues ((size_t) count);

    for (int i = 0; i < count;)
    {
        const auto piece = random() % 5 == 0 ? 1 : std::min (pieceSize (random), count - i);

        if (piece == 1 && random() % 2 == 0)
        {
            values[(size_t) i] = ramp.getNextValue();
            companionValues[(size_t) i] = companion.getNextValue();
            idleValues[(size_t) i] = idle.getNextValue();
        }
        else
        {
            ClipEngine::fillRamp (ramp, values.data() + i, piece);
            ClipEngine::fillRamp (companion, companionValues.data() + i, piece);
            ClipEngine::fillRamp (idle, idleValues.data() + i, piece);
        }

        for (const auto end = i + piece; i < end; ++i)
        {
            ASSERT_EQ (bitsOf (companionValues[(size_t) i]), bitsOf (companionReference.getNextValue())) << "companion, value " << i;
            ASSERT_EQ (bitsOf (idleValues[(size_t) i]), bitsOf (idleReference.getNextValue())) << "idle, value " << i;
        }

        if (random() % 3 == 0)
        {
            const auto target = randomRampValue (random);
            companion.setTargetValue (target);
            companionReference.setTargetValue (target);
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const auto expected = reference.getNextValue();
        ASSERT_EQ (bitsOf (values[(size_t) i]), bitsOf (expected))
            << "value " << i << " of " << count << ": " << values[(size_t) i] << " instead of " << expected;
    }

    ASSERT_EQ (bitsOf (ramp.getCurrentValue()), bitsOf (reference.getCurrentValue()));
    ASSERT_EQ (bitsOf (ramp.getTargetValue()), bitsOf (reference.getTargetValue()));
    ASSERT_EQ (ramp.isSmoothing(), reference.isSmoothing());
}

/** Values of every kind a ramp meets: the parameters' ranges, both signs,
    whole numbers, values near zero and far from one. */
float randomRampValue (std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::uniform_int_distribution<int> decade (-12, 12);

    switch (random() % 6)
    {
        case 0:  return 30.0f * unit (random);
        case 1:  return unit (random);
        case 2:  return (float) (int) (24.0f * unit (random));
        case 3:  return unit (random) * std::pow (10.0f, (float) decade (random));
        case 4:  return 1.0e-3f * unit (random);
        default: return std::round (100.0f * unit (random)) * 0.01f;
    }
}

class LinearRampMatchesJuce : public testing::TestWithParam<bool> // true: denormals flushed, as in processBlock
{
protected:
    void SetUp() override
    {
        if (GetParam())
            noDenormals.emplace();
    }

    void TearDown() override { noDenormals.reset(); }

    std::optional<juce::ScopedNoDenormals> noDenormals;
};

TEST_P (LinearRampMatchesJuce, OverRandomRampsAndRetargets)
{
    std::mt19937 random (GetParam() ? 77 : 78);
    std::uniform_int_distribution<int> anyLength (1, 5000);

    for (int trial = 0; trial < 1500; ++trial)
    {
        const int lengths[] { 1, 2, 3, 17, 1102, 1200, anyLength (random), anyLength (random) };
        const auto steps = lengths[random() % std::size (lengths)];

        LinearRamp ramp;
        JuceRamp reference;
        ramp.reset (steps);
        reference.reset (steps);

        const auto start = randomRampValue (random);
        ramp.setCurrentAndTargetValue (start);
        reference.setCurrentAndTargetValue (start);

        SCOPED_TRACE (testing::Message() << "trial " << trial << ", " << steps << " steps from " << start);

        for (int segment = 0; segment < 4; ++segment)
        {
            // Sometimes across zero, sometimes the same target again, and a
            // stretch that may end mid-ramp (retargeting from there) or run past its end.
            auto target = randomRampValue (random);
            if (random() % 4 == 0) target = -ramp.getCurrentValue();
            if (random() % 8 == 0) target = ramp.getTargetValue();

            ramp.setTargetValue (target);
            reference.setTargetValue (target);

            std::uniform_int_distribution<int> stretch (0, steps + steps / 2 + 2);
            expectSameValues (ramp, reference, stretch (random), random);

            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST_P (LinearRampMatchesJuce, AtRoundingTiesAndBinadeEdges)
{
    constexpr float ulpAtOne = 1.0f / 8388608.0f;   // 2^-23

    struct Case { float start, target; int steps; };
    const Case cases[] {
        { 1.0f, 1.0f + 1500.0f * ulpAtOne, 1000 },               // a step of exactly 1.5 ulp: every sum is a tie
        { 1.0f + ulpAtOne, 1.0f + 1501.0f * ulpAtOne, 1000 },    // the same from an odd mantissa
        { -1.0f, -1.0f - 1500.0f * ulpAtOne, 1000 },              // and negative
        { 1.0f, 1.0f + 500.0f * ulpAtOne, 1000 },                // half an ulp: a tie that never moves from an even value
        { 1.0f, 1.0f - 3.0f * ulpAtOne, 10 },                     // 0.3 ulp downwards from a binade's lower edge: rounds into the finer grid below
        { 1.0f + 64.0f * ulpAtOne, 1.0f - 36.0f * ulpAtOne, 100 }, // whole ulps down onto the lower edge and past it
        { -1.0f - 64.0f * ulpAtOne, -1.0f + 36.0f * ulpAtOne, 100 },
        { 1.0f + 88.0f * ulpAtOne, 1.0f - 132.0f * ulpAtOne, 160 }, // 1.375 ulp per step: the sum past the edge rounds into the finer grid
        { 0.5f, 8.0f, 1200 },                                     // through several binades upwards
        { 8.0f, -8.0f, 1200 },                                    // through zero
        { 24.0f, 0.0f, 1200 },                                    // down to exactly zero
        { 1.0e-38f, -1.0e-38f, 1200 },                            // near the subnormal range
        { 0.0f, 24.0f, 1200 },
        { 3.0e38f, -3.0e38f, 5000 },                              // huge values
    };

    std::mt19937 random (5);

    for (const auto& c : cases)
    {
        LinearRamp ramp;
        JuceRamp reference;
        ramp.reset (c.steps);
        reference.reset (c.steps);
        ramp.setCurrentAndTargetValue (c.start);
        reference.setCurrentAndTargetValue (c.start);
        ramp.setTargetValue (c.target);
        reference.setTargetValue (c.target);

        SCOPED_TRACE (testing::Message() << c.start << " to " << c.target << " in " << c.steps << " steps");
        expectSameValues (ramp, reference, c.steps + 10, random);
    }
}

std::string denormalModeName (const testing::TestParamInfo<bool>& info)
{
    return info.param ? "flushed" : "kept";
}

INSTANTIATE_TEST_SUITE_P (DenormalModes, LinearRampMatchesJuce, testing::Bool(), denormalModeName);

} // namespace
