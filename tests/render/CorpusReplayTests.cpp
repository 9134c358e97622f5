#include "RenderTestFiles.h"

#include <regex>
#include <string>

using namespace velmora::render;
using namespace velmora::render::test;

/*  The file fuzzer's seeds, replayed on every plain test run, through the
    path the program itself takes (the input opened by its path, not from
    memory): each file is refused with a one-line message or rendered whole,
    finite and within +-4. The fuzzer runs only in the sanitizer build; this
    keeps a regression on a seed from waiting for it.
*/
namespace
{
juce::File audioCorpus() { return juce::File (VELMORA_AUDIO_CORPUS); }

/** The seed names the generator gives, each as a whole file or as the
    prefix of its cut copies ("wav-pcm16.wav" is only ever cut). */
std::vector<std::string> generatedNames()
{
    const auto script = audioCorpus().getSiblingFile ("make_audio_corpus.py").loadFileAsString().toStdString();
    const std::regex quoted (R"re("([a-z0-9-]+)\.(wav|w64|aiff|aifc|caf|flac|ogg|opus|mp3)")re");
    std::vector<std::string> names;

    for (std::sregex_iterator it (script.begin(), script.end(), quoted), end; it != end; ++it)
        names.push_back ((*it)[1].str() + "." + (*it)[2].str());

    return names;
}

/** What goes wrong with one file, or nothing. */
std::string replay (const juce::File& file, const juce::File& scratch)
{
    try
    {
        InputFile input (file);
        const auto info = input.info();
        const auto rendered = scratch.getChildFile ("out.wav");
        juce::int64 numSamples = 0;

        {
            OutputFile output (rendered, FileFormat::wav, info.sampleRate, info.numChannels, 32);   // float: written as rendered
            numSamples = renderInput (input, output, false, {}, {}).numSamples;
            output.commit();
        }

        const auto samples = readWithLibsndfile (rendered).samples;

        if (samples.getNumChannels() != info.numChannels || numSamples != juce::int64 { samples.getNumSamples() } * info.numChannels)
            return "the output holds other frames than the render reports";

        if (info.lengthInFrames >= 0 && samples.getNumSamples() != info.lengthInFrames)
            return "rendered " + std::to_string (samples.getNumSamples()) + " frames of the "
                 + std::to_string (info.lengthInFrames) + " it declares";

        for (int ch = 0; ch < samples.getNumChannels(); ++ch)
            for (int i = 0; i < samples.getNumSamples(); ++i)
                if (const auto x = samples.getSample (ch, i); ! (std::isfinite (x) && std::abs (x) <= 4.0f))
                    return "output sample " + std::to_string (i) + " of channel " + std::to_string (ch) + " is " + std::to_string (x);
    }
    catch (const Failure& failure)
    {
        const juce::String message (failure.what());

        if (message.isEmpty() || message.containsAnyOf ("\r\n"))
            return "refused with a message that is not one line: \"" + message.toStdString() + "\"";
    }

    return {};
}
} // namespace

TEST (CorpusReplay, CorpusHoldsEverySeedTheGeneratorWrites)
{
    const auto names = generatedNames();
    ASSERT_GT (names.size(), 100u);

    for (const auto& name : names)
    {
        const juce::String whole (name);
        const auto cuts = whole.upToLastOccurrenceOf (".", false, false) + "-cut-in-*" + whole.fromLastOccurrenceOf (".", true, false);

        EXPECT_TRUE (audioCorpus().getChildFile (whole).existsAsFile()
                     || ! audioCorpus().findChildFiles (juce::File::findFiles, false, cuts).isEmpty())
            << name << ", whole or cut, is missing from " << audioCorpus().getFullPathName();
    }
}

TEST (CorpusReplay, EverySeedIsRefusedInOneLineOrRenderedWholeAndBounded)
{
    const auto files = audioCorpus().findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty());
    ScratchFolder scratch;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());   // names the file in the read-back's own failures too

        if (const auto problem = replay (file, scratch.folder); ! problem.empty())
            ADD_FAILURE() << file.getFileName() << ": " << problem;
    }
}
