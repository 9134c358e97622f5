#pragma once

#include "dsp/ClipCurves.h"

#include <cmath>

/*  What the tests say about the chain's settings, shared by the in-process
    tests and the JUCE-free engine tests.
*/
namespace velmora::test
{

/** The five parameters as their real values: decibels, the mix fraction and the curve. */
struct Settings
{
    float drive = 0.0f, ceiling = 0.0f, mix = 1.0f, output = 0.0f;
    Curve curve = Curve::soft;
};

/** The decibel-to-gain conversion that the chain is specified with: JUCE's
    Decibels::decibelsToGain with its -100 dB floor, written out here so that
    the tests do not take the product's own conversion as their reference. */
inline float referenceGain (float decibels)
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

} // namespace velmora::test
