#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <optional>

/*  The audio files velmora-render reads and writes: WAV, AIFF and FLAC
    through JUCE's readers and writers, guarded so that a damaged or hostile
    file ends in a one-line error instead of a hang, a crash or a file that
    is silently cut short, and so that an output appears only when complete.
*/
namespace velmora::render
{

enum class FileFormat
{
    wav,
    aiff,
    flac
};

inline constexpr std::array<FileFormat, 3> allFormats { FileFormat::wav, FileFormat::aiff, FileFormat::flac };

std::unique_ptr<juce::AudioFormat> createAudioFormat (FileFormat);

juce::String formatName (FileFormat);                               // "WAV", "AIFF", "FLAC"
std::optional<FileFormat> formatFromName (const juce::String&);     // wav, aiff or flac, in any letter case
std::optional<FileFormat> formatFromExtension (const juce::File&);  // any extension JUCE gives the format

/** The bit depths JUCE writes the format with; 32 is floating point. */
juce::Array<int> bitDepthsOf (FileFormat);

/** Whether JUCE's writer for the format takes these settings (FLAC, for one,
    has its limits on the rate). */
bool canWrite (FileFormat, double sampleRate, int numChannels, int bitsPerSample);

/** The name a rendered file gets in an output folder: the input's name, with
    the input's extension where it belongs to the format, the format's own
    otherwise. */
juce::String outputFileName (const juce::File& input, FileFormat);

/** Rates outside this are taken as a damaged header. */
inline constexpr double maximumSampleRate = 768000.0;

/** An audio file opened for reading. The constructor refuses, with a
    Failure naming the file, anything that cannot be rendered: a missing,
    unreadable or unknown file, a damaged header, other than one or two
    channels, or a sample format JUCE's reader would not convert. */
class InputFile
{
public:
    explicit InputFile (const juce::File&);
    ~InputFile();

    juce::AudioFormatReader& reader() noexcept              { return *audioReader; }
    const juce::AudioFormatReader& reader() const noexcept  { return *audioReader; }
    FileFormat format() const noexcept                      { return fileFormat; }
    const juce::File& file() const noexcept                 { return source; }

    /** Reads the next numSamples samples of every channel from position.
        Throws a Failure if the file turned out shorter than its header said:
        JUCE's readers would hand over silence for what is missing. */
    void read (float* const* channels, juce::int64 position, int numSamples);

    struct ReadLog;

private:
    juce::File source;
    FileFormat fileFormat = FileFormat::wav;
    std::shared_ptr<ReadLog> log;
    std::unique_ptr<juce::AudioFormatReader> audioReader;

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};

/** A rendered file being written: into a hidden temporary file beside the
    target, which takes the target's place only in commit(). Destroyed
    without a commit (a failure, an interruption), it leaves nothing behind. */
class OutputFile
{
public:
    OutputFile (const juce::File& target, FileFormat, double sampleRate, int numChannels, int bitsPerSample);
    ~OutputFile();

    void write (const float* const* channels, int numChannels, int numSamples);

    /** Finishes the file and moves it over the target. */
    void commit();

    struct WriteLog;

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::shared_ptr<WriteLog> log;
    std::unique_ptr<juce::AudioFormatWriter> writer;   // last: closed before the temporary file goes

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

/** Whether two paths name the same existing file (through links too). */
bool isSameFile (const juce::File& a, const juce::File& b);

/** A path as the messages print it: relative to the working folder when inside it. */
juce::String displayPath (const juce::File&);

} // namespace velmora::render
