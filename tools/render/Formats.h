#pragma once

#include "DeclaredLength.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/*  The audio formats velmora-render reads and writes, each described once:
    its names, extensions and bit depths, and how libsndfile knows it.
*/
namespace velmora::render
{

/** The formats velmora-render writes. */
enum class FileFormat
{
    wav,
    aiff,
    flac,
    caf
};

inline constexpr std::array<FileFormat, 4> allFormats { FileFormat::wav, FileFormat::aiff, FileFormat::flac, FileFormat::caf };

juce::String formatName (FileFormat);                               // "WAV", "AIFF", "FLAC", "CAF"
std::optional<FileFormat> formatFromExtension (const juce::File&);  // .wav .wave .aif .aiff .aifc .flac .caf
juce::String fileExtensionOf (FileFormat);                          // ".wav", ".aiff", ".flac", ".caf"

/** The bit depths the format is written with, smallest first; 32 is floating point. */
juce::Array<int> bitDepthsOf (FileFormat);

/** libsndfile's format and sample type for writing, 0 for a bit depth the
    format is not written with. */
int sndfileFormatOf (FileFormat, int bitsPerSample);

/** The name a rendered file gets in an output folder: the input's name, with
    the input's extension where it belongs to the format, the format's own
    otherwise. */
juce::String outputFileName (const juce::File& input, FileFormat);

/** A format that is read, as libsndfile reports it, with the container it
    must have been recognised as (libsndfile may find another format inside
    the bytes), or nullptr. */
struct ReadFormat
{
    int majorFormat;
    Container container;
    const char* name;
    std::optional<FileFormat> writtenAs;   // the output format of the same kind
};

const ReadFormat* readFormatOf (int majorFormat, Container);

/** The name of a format libsndfile 1.2.0 cannot read from a pipe, by its
    container and first four bytes, or nullptr. Measured: in a pipe it cannot
    seek back, and FLAC then does not open, CAF reads no audio, RF64 loses
    its last frames, and MP3 reads before its header buffer (AddressSanitizer
    reports a heap-buffer-overflow in libsndfile as it opens one). */
const char* unreadableFromPipe (Container, const unsigned char* magic);

/** A sample format that is read, by libsndfile's sample type, or nullptr;
    its bit depth is 0 for a lossy codec. */
struct SampleFormat
{
    int subtype;
    int bitsPerSample;
    bool floatingPoint;
};

const SampleFormat* sampleFormatOf (int subtype);

/** libsndfile's own name of a sample type, for messages. */
juce::String sampleFormatName (int subtype);

} // namespace velmora::render
