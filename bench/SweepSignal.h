#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace velmora::bench
{

/** A full-scale logarithmic sweep, 20 Hz to 20 kHz over the whole signal,
    with a little noise on top: at 12 dB of drive almost every sample is past
    the knee. Plain C++, so that the plug-in host benchmark, which has no
    JUCE of its own, feeds the very same music stand-in. */
inline std::vector<float> sweepSignal (int numFrames, double sampleRate, int channel, std::mt19937& random)
{
    constexpr double pi = 3.141592653589793238;

    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> samples ((size_t) numFrames);
    const auto logRatio = std::log (20000.0 / 20.0);
    const auto duration = numFrames / sampleRate;
    double phase = 0.0;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto frequency = 20.0 * std::exp (logRatio * t / duration);
        phase += 2.0 * pi * frequency / sampleRate;
        samples[i] = (float) std::sin (phase + channel) * 0.95f + noise (random);
    }

    return samples;
}

} // namespace velmora::bench
