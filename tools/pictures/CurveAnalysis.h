#pragma once

#include "dsp/ClipCurves.h"

#include <vector>

/*  The numbers behind docs/curves.png, docs/harmonics.png and
    docs/aliases.png: the transfer curves through the chain of ClipCurves.h,
    the harmonics of a sine that went through the real processor, and the
    spectrum of one that went through velmora-render. The picture tool draws
    them and the picture tests check them, so a picture never shows what the
    plug-in does not do.
*/
namespace velmora::pictures
{

/** The four continuous controls, as their real values. */
struct CurveSettings
{
    float driveDb, ceilingDb, mix, outputDb;
};

struct TransferPoint
{
    float input, output;
};

/** numPoints points (at least two) of one curve's transfer function, the
    inputs evenly spaced from -inputRange to +inputRange, both included; each
    output is the audio path's per-sample chain, velmora::transfer and makeSafe. */
std::vector<TransferPoint> transferCurvePoints (Curve curve, const CurveSettings& settings,
                                                float inputRange, int numPoints);

/** The test tone. The window holds whole cycles, so every harmonic falls on
    one DFT bin and no window function is needed.

    At 48 kHz one cycle is 48 samples, so the tone's second half cycle is
    the first one negated sample for sample, and an odd-symmetric curve leaves
    the even bins empty to the last bit. The plug-in does not oversample: the
    aliases of harmonics above Nyquist fold onto harmonic bins (33 kHz onto
    15 kHz); at the pictures' settings they move the upper bars of "Hard" and
    "Asym" by up to 2 dB from the curves' own series, and that is what the
    plug-in outputs at this rate. */
namespace tone
{
    constexpr int sampleRate = 48000;
    constexpr int frequency = 1000;
    constexpr float levelDb = -6.0f;

    /** One second: 1000 whole cycles, bins 1 Hz apart. */
    constexpr int windowSamples = sampleRate;

    /** Skipped before the window: four times the 25 ms ramp, although the
        processor starts at its targets, so that no ramp can reach the window. */
    constexpr int settleSamples = sampleRate / 10;

    /** What a host typically hands the processor. */
    constexpr int blockSize = 512;
}

/** What docs/curves.png shows. Drive 6 dB into a -6 dB ceiling bends every
    curve well inside the input range, so the knees sit apart and the tails
    show where each curve settles. */
namespace curvesPicture
{
    inline constexpr CurveSettings settings { 6.0f, -6.0f, 1.0f, 0.0f };
    inline constexpr float inputRange = 1.0f;
}

/** What docs/harmonics.png shows: the default ceiling, driven hard enough that
    every curve clips the tone. */
namespace harmonicsPicture
{
    inline constexpr CurveSettings settings { 12.0f, -1.0f, 1.0f, 0.0f };
    inline constexpr int numHarmonics = 15;
}

/** What docs/aliases.png shows: velmora-render's --oversample on a tone near
    the top of the band, through "Hard", at the file's rate and at 8 times it.
    The frequency is prime, so one second at the tone's rate holds whole
    cycles of it and of every harmonic and alias it makes: each lies on a
    whole bin of a one-second DFT. */
namespace aliasesPicture
{
    inline constexpr CurveSettings settings { 12.0f, -3.0f, 1.0f, 0.0f };
    constexpr Curve curve = Curve::hard;
    constexpr int frequency = 7919;
    constexpr int factors[] { 1, 8 };

    /** The band whose aliases count: the audible one. */
    constexpr int bandLowHz = 20, bandHighHz = 20000;
}

/** Exact silence reads as this many dBFS rather than minus infinity. */
constexpr double silenceDb = -300.0;

/** The analysis window of the tone after a freshly prepared stereo
    VelmoraAudioProcessor at these settings and this curve (left channel). */
std::vector<float> processedTone (Curve curve, const CurveSettings& settings);

/** The level in dBFS (a sine whose peak is 1.0 is 0 dBFS) of the sinusoid that
    completes exactly `cycles` cycles over the samples, 0 < cycles < size / 2:
    one DFT bin, summed in double with exact angles. */
double componentLevelDb (const std::vector<float>& samples, int cycles);

/** Levels of harmonics 1 ... count of the processed tone, in dBFS; element 0
    is the fundamental. Every harmonic counted must lie below Nyquist. */
std::vector<double> harmonicLevels (Curve curve, const CurveSettings& settings, int count);

/** One second (tone::sampleRate samples) from the middle of two seconds of a
    sine at `frequency` and tone::levelDb, rendered by velmora-render's own
    render of a mono file with `oversample` as its --oversample. */
std::vector<float> renderedTone (Curve curve, const CurveSettings& settings, int frequency, int oversample);

/** The level in dBFS of every component of the samples from 1 cycle to
    size / 2 - 1 cycles; element k - 1 holds k cycles (componentLevelDb of each). */
std::vector<double> spectrumDb (const std::vector<float>& samples);

/** The power in the audible band that is neither the tone nor one of its
    harmonics, against the harmonics' power there, in dB: what the clip
    folded back, from spectrumDb of one second of it. */
double foldedBackDb (const std::vector<double>& spectrum, int frequency);

} // namespace velmora::pictures
