#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/*  How long a file's audio should be, as its container's own header bytes say,
    read without a decoder: a file that holds less than it declares is cut
    short, whatever a decoder makes of it. Files come from anywhere, so every
    size read here is checked against the file's real length before it is
    followed, and none is ever used to allocate anything.
*/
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
        known,            // the header declares `frames` (AIFF's COMM, FLAC's STREAMINFO, an MP3's Xing/Info frame,
                          // the last granule position of an Ogg Vorbis or Opus stream), `bytes` of sample data (the
                          // audio chunk of RIFF, RF64, W64, CAF), or both (AIFF)
        unknown,          // the header says it does not know, or there is no header that could say: the audio
                          // runs to the end of the file (a streaming writer's all-ones WAV/RF64 data size, CAF's
                          // data size of -1, a FLAC total of 0, an MP3 without Xing/Info, an unknown container)
        complete,         // Ogg of another codec, or chained: no length, but the last page ends its stream
        endsEarly,        // the file ends before the audio it declares, or before its audio is reached
        noAudioButMore,   // an empty audio chunk, followed by bytes that are not a further chunk
        strayBytesAfterAudio   // an audio chunk followed by more bytes than it holds (`strayBytes`) that are no chunks;
                               // with a frame count (AIFF) the kind stays known, `strayBytes` set, for the reader to judge
    };

    Kind kind = Kind::unknown;

    // Set only for Kind::known (bytes for strayBytesAfterAudio too, when not 0).
    std::optional<juce::int64> frames;   // sample frames, at `framesRate` when that is not 0
    std::optional<juce::int64> bytes;    // bytes of sample data, headers and AIFF's SSND offset excluded

    // MP3: how many fewer frames than `frames` a complete file decodes to: the
    // encoder's delay and padding from its LAME tag, the decoder's own delay
    // taken out of the padding.
    juce::int64 framesMayLack = 0;

    /** The rate `frames` counts at, where it is not the file's own: Opus
        counts at 48 kHz whatever rate it is decoded at. */
    int framesRate = 0;

    juce::int64 strayBytes = 0;

    /** RF64 whose ds64 says "length unknown": where its 64-bit data size
        sits, for a reader that must be told to read to the end. */
    std::optional<juce::int64> endlessSizeAt;
};

/** Reads the declaration from the container's own structures: only what it
    needs, every step bounded by the stream's real length, nothing allocated
    from a declared size. Leaves the stream's position where it was. */
DeclaredLength declaredLength (Container, juce::InputStream&);

} // namespace velmora::render
