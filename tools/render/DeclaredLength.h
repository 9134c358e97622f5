#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace velmora::render
{

/** The containers velmora-render reads, judged by a file's first bytes. */
enum class Container
{
    riff,   // WAV and RF64 (RIFF, RIFX, RF64, BW64)
    wave64,
    aiff,   // AIFF and AIFC
    flac,
    caf,
    ogg,
    mpeg,   // an MPEG audio frame, or an ID3v2 tag before one
    unknown
};

/** Give it at least 16 bytes when the file has them. */
Container sniffContainer (const void* firstBytes, size_t numBytes) noexcept;

/** What a file's own header says about the length of its audio. */
struct DeclaredLength
{
    enum class Kind
    {
        known,            // `frames` (FLAC, MP3, Ogg Vorbis or Opus), `bytes` (RIFF, RF64, W64, CAF), or both (AIFF)
        unknown,          // the header says it does not know, or nothing could say: the audio runs to the end of the file
        complete,         // Ogg of another codec, or chained: no length, but the last page ends its stream
        endsEarly,        // the file ends before the audio it declares, or before its audio is reached
        noAudioButMore,   // an empty audio chunk, followed by bytes that are not a further chunk
        strayBytesAfterAudio   // an audio chunk followed by more bytes than it holds that are no chunks (`strayBytes`);
                               // with a frame count (AIFF) the kind stays known, `strayBytes` set, for the reader to judge
    };

    Kind kind = Kind::unknown;

    // Set only for Kind::known (bytes for strayBytesAfterAudio too, when not 0).
    std::optional<juce::int64> frames = {};   // sample frames, at `framesRate` when that is not 0
    std::optional<juce::int64> bytes = {};    // bytes of sample data, headers and AIFF's SSND offset excluded
    juce::int64 framesMayLack = 0;            // MP3: how many fewer a complete file decodes to (its LAME delay and padding)
    int framesRate = 0;                       // Opus counts at 48 kHz whatever rate it is decoded at
    juce::int64 strayBytes = 0;

    // RF64 whose ds64 says "length unknown": where its 64-bit data size sits, for a reader to be told to read to the end.
    std::optional<juce::int64> endlessSizeAt = {};
};

/** How long the file's audio should be, read from its container's own
    structures without a decoder: a file that holds less than it declares is
    cut short, whatever a decoder makes of it. Every size is checked against
    the stream's real length before it is followed, none is used to allocate
    anything, and the stream is left where it was. With streamGoesOn the
    stream is only the first bytes of a pipe: the audio may run on past its
    end, and what lies after the audio is not known. */
DeclaredLength declaredLength (Container, juce::InputStream&, bool streamGoesOn = false);

} // namespace velmora::render
