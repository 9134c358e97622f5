/*
 * Turns the outcome of a job into a single line, either readable text or a JSON object; a failure
 * has a JSON form as well. Peaks arrive as linear gains and are converted to decibels here, while
 * loudness figures are already logarithmic. Silence is carried as minus infinity up to the last
 * step, where text shows "-inf" and JSON gets null. The functions keep no state and print nothing:
 * they return the string.
 */
#include "Reports.h"
#include "Parameters.h"

#include <cmath>
#include <limits>

namespace velmora::render
{
namespace
{
namespace ParamID = velmora::parameters::ID;

// A gain of 1.0 gives 0 dB and 0.5 about -6.02 dB. Zero is handled apart, so the logarithm is
// taken of positive values only.
double toDecibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

juce::String decibelText (double decibels, int decimals = 2)
{
    return std::isfinite (decibels) ? juce::String (decibels, decimals) : juce::String ("-inf");
}

// Both counts run over all channels: 50 bent samples of 2000 give 2.5. An empty file gives 0
// instead of a division by zero.
double bentPercent (const Report& report)
{
    return report.numSamples > 0 ? 100.0 * static_cast<double> (report.bentSamples) / static_cast<double> (report.numSamples) : 0.0;
}

juce::String signedText (double decibels)
{
    return (decibels >= 0.0 ? "+" : "") + decibelText (decibels, 1);
}

/** Rounded to what the figure means; JSON has no infinity, so the level of
    silence is null. */
juce::var jsonNumber (double value, int decimals = 2)
{
    // For two decimals the scale is 100: -6.0206 becomes -602.06, is rounded to -602 and comes out
    // as -6.02.
    const auto scale = std::pow (10.0, decimals);
    return std::isfinite (value) ? juce::var (std::round (value * scale) / scale) : juce::var();
}
} // namespace

juce::String summaryLine (const Job& job, const Report& report)
{
    auto line = displayPath (job.input) + " -> " + displayPath (job.output)
              + ": input peak " + decibelText (toDecibels (report.inputPeak)) + " dBFS"
              + ", output peak " + decibelText (toDecibels (report.outputPeak)) + " dBFS"
              + ", bent " + juce::String (bentPercent (report), 2) + " %"
              + ", limited " + juce::String (report.limitedSamples);

    if (report.inputLoudness.has_value() && report.outputLoudness.has_value())
    {
        const auto& in = *report.inputLoudness;
        const auto& out = *report.outputLoudness;
        line << ", loudness " << decibelText (in.lufs, 1) << " -> " << decibelText (out.lufs, 1) << " LUFS";

        // The gain is left out if either side is silent, as a difference with an infinite level
        // means nothing; two infinite levels would even give NaN.
        if (std::isfinite (in.lufs) && std::isfinite (out.lufs))
            line << " (" << signedText (out.lufs - in.lufs) << " LU)";

        line << ", true peak " << decibelText (in.truePeakDb, 1) << " -> " << decibelText (out.truePeakDb, 1) << " dBTP";
    }

    if (report.oversample > 1)
        line << ", oversampled " << report.oversample << "x";

    line << ", " << juce::String (report.seconds, 2) << " s";

    if (! report.lengthDeclared)
        line << " (no length in its header: read to the end)";

    return line;
}

juce::String jsonLine (const Job& job, const Report& report)
{
    juce::DynamicObject::Ptr parameters (new juce::DynamicObject());

    for (const auto& [id, value] : report.parameterValues)
    {
        // The mode is held as a number, the index of its curve, and is written as the choice's
        // name in lower case, so that readers need not know the order of the choices.
        if (id == ParamID::mode)
            parameters->setProperty (id, juce::String (velmora::parameters::mode.choices[static_cast<size_t> (curveFromModeValue (value))]).toLowerCase());
        else
            parameters->setProperty (id, jsonNumber (value, 6));
    }

    // The factor belongs to the render, not to the processor's parameters, but is listed with
    // them.
    parameters->setProperty ("oversample", report.oversample);

    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("input", displayPath (job.input));
    line->setProperty ("output", displayPath (job.output));
    // The var made from this pointer takes its own reference, so the nested object lives as long
    // as the line that holds it.
    line->setProperty ("parameters", parameters.get());
    line->setProperty ("sample_rate", report.sampleRate);
    line->setProperty ("channels", report.numChannels);
    // Back from samples to frames: 2000 samples in 2 channels are 1000 frames. The test avoids
    // dividing by the zero channels of a default Report.
    line->setProperty ("frames", report.numChannels > 0 ? report.numSamples / report.numChannels : 0);
    line->setProperty ("length_declared", report.lengthDeclared);
    line->setProperty ("input_peak_dbfs", jsonNumber (toDecibels (report.inputPeak)));
    line->setProperty ("output_peak_dbfs", jsonNumber (toDecibels (report.outputPeak)));

    // Without measurement these keys are absent; with it they are present, and null for silence.
    if (report.inputLoudness.has_value() && report.outputLoudness.has_value())
    {
        line->setProperty ("input_loudness_lufs", jsonNumber (report.inputLoudness->lufs));
        line->setProperty ("output_loudness_lufs", jsonNumber (report.outputLoudness->lufs));
        // If both sides are silent the difference is NaN, which jsonNumber also turns into null.
        line->setProperty ("loudness_gain_lu", jsonNumber (report.outputLoudness->lufs - report.inputLoudness->lufs));
        line->setProperty ("input_true_peak_dbtp", jsonNumber (report.inputLoudness->truePeakDb));
        line->setProperty ("output_true_peak_dbtp", jsonNumber (report.outputLoudness->truePeakDb));
    }

    line->setProperty ("bent_percent", jsonNumber (bentPercent (report)));
    line->setProperty ("limited_samples", report.limitedSamples);
    line->setProperty ("seconds", jsonNumber (report.seconds, 3));
    // The true asks JUCE for the whole object on one line, so that each result can be read as a
    // line of its own.
    return juce::JSON::toString (line.get(), true);
}

juce::String jsonLine (const Failure& failure)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    // A failure not tied to an input carries an empty File; the key is still written, with null,
    // so the object keeps the same shape.
    line->setProperty ("input", failure.input == juce::File() ? juce::var() : juce::var (displayPath (failure.input)));
    line->setProperty ("error", juce::String (failure.what()));
    return juce::JSON::toString (line.get(), true);
}

} // namespace velmora::render
