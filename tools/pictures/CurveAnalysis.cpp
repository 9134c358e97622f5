#include "CurveAnalysis.h"

#include "JuceCompat.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace velmora::pictures
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** sin (2 pi k / n) for the integer k reduced modulo n, so that the angle is
    exact however many cycles came before: the tone repeats bit for bit. For
    an even n the second half turn is the first one negated, exactly. */
double sineOfTurn (std::int64_t k, std::int64_t n)
{
    k %= n;

    if (n % 2 == 0 && k >= n / 2)
        return -sineOfTurn (k - n / 2, n);

    return std::sin (twoPi * static_cast<double> (k) / static_cast<double> (n));
}
} // namespace

std::vector<TransferPoint> transferCurvePoints (Curve curve, const CurveSettings& settings,
                                                float inputRange, int numPoints)
{
    jassert (numPoints >= 2);

    const auto driveGain   = decibelsToGain (settings.driveDb);
    const auto ceilingGain = decibelsToGain (settings.ceilingDb);
    const auto outputGain  = decibelsToGain (settings.outputDb);
    const auto normalisers = CurveNormalisers::compute();

    std::vector<TransferPoint> points;
    points.reserve (static_cast<size_t> (numPoints));

    for (int i = 0; i < numPoints; ++i)
    {
        // Points i and numPoints - 1 - i get inputs of exactly opposite sign.
        const auto t = static_cast<float> (2 * i - (numPoints - 1)) / static_cast<float> (numPoints - 1);
        const auto x = t * inputRange;
        points.push_back ({ x, makeSafe (transfer (curve, x, driveGain, ceilingGain, settings.mix, outputGain, normalisers)) });
    }

    return points;
}

std::vector<float> processedTone (Curve curve, const CurveSettings& settings)
{
    constexpr int numChannels = 2;

    VelmoraAudioProcessor processor;

    namespace ID = parameters::ID;
    using parameters::setRealValue;
    setRealValue (processor.apvts, ID::drive, settings.driveDb);
    setRealValue (processor.apvts, ID::ceiling, settings.ceilingDb);
    setRealValue (processor.apvts, ID::mix, settings.mix);
    setRealValue (processor.apvts, ID::output, settings.outputDb);
    setRealValue (processor.apvts, ID::mode, static_cast<float> (curve));

    processor.setRateAndBufferSizeDetails (tone::sampleRate, tone::blockSize);
    processor.prepareToPlay (tone::sampleRate, tone::blockSize);

    const auto amplitude = static_cast<double> (decibelsToGain (tone::levelDb));
    const auto totalSamples = tone::settleSamples + tone::windowSamples;

    std::vector<float> window;
    window.reserve (static_cast<size_t> (tone::windowSamples));

    juce::AudioBuffer<float> buffer (numChannels, tone::blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples; start += tone::blockSize)
    {
        const auto length = std::min (tone::blockSize, totalSamples - start);
        buffer.setSize (numChannels, length, false, false, true);

        for (int i = 0; i < length; ++i)
        {
            const auto x = static_cast<float> (amplitude * sineOfTurn (std::int64_t { tone::frequency } * (start + i), tone::sampleRate));

            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, x);
        }

        processor.processBlock (buffer, midi);

        for (int i = 0; i < length; ++i)
            if (start + i >= tone::settleSamples)
                window.push_back (buffer.getSample (0, i));
    }

    return window;
}

namespace
{
/** One turn of a window of n samples, tabulated once: sample i of the phasor
    of a bin of k cycles is entry (k * i) mod n, exact however far into the window. */
std::vector<std::complex<double>> turnOf (std::int64_t n)
{
    std::vector<std::complex<double>> phasors (static_cast<size_t> (n));

    for (std::int64_t j = 0; j < n; ++j)
    {
        const auto angle = twoPi * static_cast<double> (j) / static_cast<double> (n);
        phasors[static_cast<size_t> (j)] = { std::cos (angle), -std::sin (angle) };
    }

    return phasors;
}

double levelDb (const std::vector<float>& samples, std::int64_t cycles, const std::vector<std::complex<double>>& turn)
{
    const auto n = static_cast<std::int64_t> (samples.size());

    // The DC and Nyquist bins have no mirror image, so the factor 2 below would be wrong there.
    jassert (cycles > 0 && 2 * cycles < n);

    std::complex<double> sum;

    for (std::int64_t i = 0, at = 0; i < n; ++i)
    {
        sum += static_cast<double> (samples[static_cast<size_t> (i)]) * turn[static_cast<size_t> (at)];
        at += cycles;
        at -= at >= n ? n : 0;
    }

    // A sinusoid of peak A puts A/2 into each of its two bins, +f and -f.
    const auto amplitude = 2.0 * std::abs (sum) / static_cast<double> (n);
    return amplitude > 0.0 ? std::max (silenceDb, 20.0 * std::log10 (amplitude)) : silenceDb;
}
} // namespace

double componentLevelDb (const std::vector<float>& samples, int cycles)
{
    return samples.empty() ? silenceDb : levelDb (samples, cycles, turnOf (static_cast<std::int64_t> (samples.size())));
}

std::vector<double> spectrumDb (const std::vector<float>& samples)
{
    const auto n = static_cast<std::int64_t> (samples.size());
    const auto turn = turnOf (n);
    std::vector<double> levels;

    for (std::int64_t cycles = 1; 2 * cycles < n; ++cycles)
        levels.push_back (levelDb (samples, cycles, turn));

    return levels;
}

double foldedBackDb (const std::vector<double>& spectrum, int frequency)
{
    double harmonics = 0.0, folded = 0.0;

    for (auto hz = aliasesPicture::bandLowHz; hz <= aliasesPicture::bandHighHz; ++hz)
        (hz % frequency == 0 ? harmonics : folded) += std::pow (10.0, spectrum[static_cast<size_t> (hz - 1)] / 10.0);

    return 10.0 * std::log10 (folded / harmonics);
}

std::vector<float> renderedTone (Curve curve, const CurveSettings& settings, int frequency, int oversample)
{
    // Half a second either side of the window, where the file starts and
    // ends and the filters with it.
    constexpr int margin = tone::sampleRate / 2;
    const auto amplitude = static_cast<double> (decibelsToGain (tone::levelDb));

    // A mono float WAV in memory, rendered to one on disk as the command does it.
    juce::AudioBuffer<float> signal (1, margin + tone::windowSamples + margin);

    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, static_cast<float> (amplitude * sineOfTurn (std::int64_t { frequency } * i, tone::sampleRate)));

    juce::MemoryBlock wav;
    {
        std::unique_ptr<juce::OutputStream> stream (new juce::MemoryOutputStream (wav, false));
        juce::WavAudioFormat format;
        auto writer = velmora::compat::createWriterFor (format, stream, tone::sampleRate, 1, 32);
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }

    namespace ID = parameters::ID;
    render::RenderSettings renderSettings { {}, { { ID::drive, settings.driveDb }, { ID::ceiling, settings.ceilingDb },
                                                  { ID::mix, settings.mix }, { ID::output, settings.outputDb },
                                                  { ID::mode, static_cast<float> (curve) } }, false, oversample };
    const juce::TemporaryFile rendered (".wav");
    {
        render::InputFile input (wav.getData(), wav.getSize(), "tone");
        render::OutputFile output (rendered.getFile(), render::FileFormat::wav, tone::sampleRate, 1, 32);
        render::renderInput (input, output, false, renderSettings, {});
        output.commit();
    }

    render::InputFile result (rendered.getFile());
    std::vector<float> all (static_cast<size_t> (signal.getNumSamples()));

    for (auto* at = all.data(); const auto n = result.read (&at, render::blockSize);)
        at += n;

    return { all.begin() + margin, all.begin() + margin + tone::windowSamples };
}

std::vector<double> harmonicLevels (Curve curve, const CurveSettings& settings, int count)
{
    const auto samples = processedTone (curve, settings);

    // The window lasts windowSamples / sampleRate seconds: harmonic k completes k * frequency * that many cycles.
    constexpr int cyclesOfFundamental = tone::frequency * tone::windowSamples / tone::sampleRate;
    static_assert (cyclesOfFundamental * tone::sampleRate == tone::frequency * tone::windowSamples,
                   "the window must hold whole cycles of the tone");

    jassert (2 * count * tone::frequency < tone::sampleRate);

    std::vector<double> levels;

    for (int harmonic = 1; harmonic <= count; ++harmonic)
        levels.push_back (componentLevelDb (samples, harmonic * cyclesOfFundamental));

    return levels;
}

} // namespace velmora::pictures
