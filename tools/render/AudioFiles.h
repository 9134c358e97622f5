#pragma once

#include "Formats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

/*  The audio files velmora-render reads and writes, through libsndfile.
    Files come from anywhere, so nothing a header claims is trusted: a file is
    opened only as one of the formats read (Formats.h), its channels and rate
    are checked against sane bounds, and the length of its audio is taken
    from the container's own header (DeclaredLength.h). A file that holds less
    audio than it declares, or more than it counts, is an error, never a short
    or empty output. Every buffer holds one block, whatever the file says.
*/
namespace velmora::render
{

/** Frames per block, everywhere: read, processed, written. Fixed, so that a
    render never depends on anything but its inputs; large, so that the
    processor's per-block work vanishes beside the file reading and writing. */
constexpr int blockSize = 4096;

/** Rates outside 1 Hz ... this are taken as a damaged header. */
inline constexpr double maximumSampleRate = 768000.0;

/** What an input holds, as checked when it was opened. */
struct InputInfo
{
    juce::String formatName;                 // "WAV", "RF64", "W64", "AIFF", "FLAC", "CAF", "Ogg Vorbis", "Ogg Opus", "MP3"
    std::optional<FileFormat> writtenAs;     // the output format of the same kind, if velmora-render writes it
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInFrames = -1;         // exactly what the header declares, or -1 where it gives no exact count
    bool lengthDeclared = false;             // false: the header says it does not know, so the audio runs to the end of the file
    int bitsPerSample = 0;                   // 0 for lossy codecs, which have no bit depth
    bool floatingPoint = false;
};

/** An audio file opened for reading. The constructor refuses, with a
    Failure naming the file, anything that cannot be rendered: a missing,
    unreadable, unknown, cut or damaged file, other than one or two channels,
    a rate outside 1 Hz ... 768 kHz, or a sample format that is not supported.
    Until it reads, it holds the decoder's state and nothing more. */
class InputFile
{
public:
    explicit InputFile (const juce::File&);

    /** The same, on bytes in memory that outlive it; name is what messages call it. */
    InputFile (const void* data, size_t numBytes, const juce::String& name);

    ~InputFile();

    const InputInfo& info() const noexcept  { return fileInfo; }
    const juce::String& name() const noexcept { return displayName; }

    /** Reads the next frames, at most blockSize, into one array per channel;
        how many, 0 at the end. A Failure if the decoder finds them damaged. */
    int read (float* const* channels, int numFrames);

    /** After the last frame: a Failure if the file held fewer than it declares. */
    void finish();

private:
    void open();

    juce::String displayName;
    InputInfo fileInfo;
    juce::int64 framesExpected = -1, framesMayLack = 0, framesRead = 0;
    bool decoderMayStopShort = false;
    std::unique_ptr<float[]> interleaved;
    struct Handle;
    std::unique_ptr<Handle> handle;

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};

/** A rendered file being written: into a hidden temporary file beside the
    target, which takes the target's place only in commit(). Destroyed
    without a commit (a failure, an interruption), it leaves nothing behind.
    For standard output the temporary file is in the temporary folder, and
    copied down it only whole: libsndfile 1.2.0 refuses to write WAV, AIFF
    or CAF to a pipe, and nothing half-rendered goes down one.
    Integer output is rounded to the nearest step and limited to full scale
    here; float output is written exactly as it is. */
class OutputFile
{
public:
    OutputFile (const juce::File& target, FileFormat, double sampleRate, int numChannels, int bitsPerSample);
    ~OutputFile();

    /** Whether the format can hold audio of these settings (FLAC, for one, has
        its limits on the rate): libsndfile is asked, into memory. */
    static bool canHold (FileFormat, double sampleRate, int numChannels, int bitsPerSample);

    /** numFrames is at most blockSize. */
    void write (const float* const* channels, int numFrames);

    /** Finishes the file, puts it on the disk and moves it over the target
        (or copies it down standard output). */
    void commit();

private:
    [[noreturn]] void failToWrite() const;

    juce::File target;
    juce::TemporaryFile temporary;
    int numChannels, bitsPerSample;
    juce::int64 framesWritten = 0;
    std::unique_ptr<float[]> interleaved;
    std::unique_ptr<int[]> integers;
    struct Handle;
    std::unique_ptr<Handle> handle;   // last: closed before the temporary file goes

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

/** What `-` names on the command line: standard input as an input, standard
    output as the destination. Standard input that is no file is read as a
    pipe; standard output gets the file only once it is whole. */
inline juce::File standardInput()  { return juce::File ("/dev/stdin"); }
inline juce::File standardOutput() { return juce::File ("/dev/stdout"); }

/** Whether two paths name the same existing file (through links too). */
bool isSameFile (const juce::File& a, const juce::File& b);

/** A path as the messages print it: relative to the working folder when inside it. */
juce::String displayPath (const juce::File&);

} // namespace velmora::render
