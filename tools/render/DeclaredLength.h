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
        known,            // the header declares `frames` (AIFF's COMM, FLAC's STREAMINFO, an MP3's Xing/Info frame),
                          // `bytes` of sample data (the data chunk of RIFF, RF64, W64, CAF), or both (AIFF)
        unknown,          // the header says it does not know, or there is no header that could say: the audio
                          // runs to the end of the file (a streaming writer's all-ones WAV/RF64 data size, CAF's
                          // data size of -1, a FLAC total of 0, an MP3 without Xing/Info, an unknown container)
        complete,         // Ogg: no length in any header, but the last page ends its stream
        endsEarly,        // the file ends before the audio it declares, or before its audio is reached
        noAudioButMore    // RIFF/W64: an empty data chunk, followed by bytes that are not a further chunk
    };

    Kind kind = Kind::unknown;

    // Set only for Kind::known. No Ogg length is given: its granule positions
    // count in the codec's own units (Opus: at 48 kHz, its pre-skip included).
    std::optional<juce::int64> frames;   // sample frames
    std::optional<juce::int64> bytes;    // bytes of sample data, headers and AIFF's SSND offset excluded

    // MP3: how many fewer frames than `frames` a complete file decodes to: the
    // encoder's delay and padding from its LAME tag, the decoder's own delay
    // taken out of the padding.
    juce::int64 framesMayLack = 0;
};

/** Reads the declaration from the container's own structures: only what it
    needs, every step bounded by the stream's real length, nothing allocated
    from a declared size. Leaves the stream's position where it was. */
DeclaredLength declaredLength (Container, juce::InputStream&);

} // namespace velmora::render
