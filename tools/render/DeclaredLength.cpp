#include "DeclaredLength.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

namespace velmora::render
{
namespace
{
using juce::int64, juce::uint64, juce::ByteOrder;
using Kind = DeclaredLength::Kind;

bool isId (const unsigned char* bytes, const char* id) noexcept { return std::memcmp (bytes, id, 4) == 0; }
bool isPrintable (const unsigned char* id) noexcept { return std::all_of (id, id + 4, [] (auto c) { return c >= 0x20 && c < 0x7f; }); }

/** The stream, read at absolute positions, never past its real end, and put back where it was when done. */
struct Source
{
    Source (juce::InputStream& s, bool pipeGoesOn) : stream (s), start (s.getPosition()), length (s.getTotalLength()), goesOn (pipeGoesOn) {}
    ~Source() { stream.setPosition (start); }

    /** Compared with the room that is left: position + size would overflow for a hostile size. */
    bool fits (int64 at, uint64 size) const noexcept { return at >= 0 && at <= length && size <= static_cast<uint64> (length - at); }

    /** Whether the file may hold the bytes: past the first bytes of a pipe, it may. */
    bool holds (int64 at, uint64 size) const noexcept { return fits (at, size) || (goesOn && at >= 0); }

    int readUpTo (int64 at, void* dest, int numBytes)
    {
        if (! fits (at, 0) || ! stream.setPosition (at))
            return 0;

        return std::max (0, stream.read (dest, static_cast<int> (std::min<int64> (numBytes, length - at))));
    }

    bool read (int64 at, void* dest, int numBytes) { return readUpTo (at, dest, numBytes) == numBytes; }

    juce::InputStream& stream;
    const int64 start, length;
    const bool goesOn;
};

constexpr uint64 allOnes32 = 0xffffffff, allOnes64 = ~uint64 {};   // sizes a streaming writer leaves for "not known yet"

/** How a container of chunks lays them out, a row each, all walked by chunkLength. */
struct ChunkLayout
{
    Container container;
    const char* magic;              // the row is for files starting with this (RIFX: big-endian RIFF), or for any
    int64 firstChunk;
    int idSize, sizeBytes;          // Wave64's ids are 16-byte GUIDs; sizes are 4 or 8 bytes
    bool bigEndian;
    uint64 sizeCounts, alignment;   // header bytes a size counts too (Wave64's all 24); chunks start at multiples of alignment
    const char* audioId;
    uint64 audioLead;               // bytes opening the audio chunk that are not audio
    uint64 sizeToEndOfFile;         // the audio size that means "to the end of the file", if any
    uint64 soxPipeSize;             // the audio bytes sox declares in a pipe, where it cannot go back for the real
                                    // number: this, rounded down to whole frames; 0 for none
};

constexpr ChunkLayout chunkLayouts[]
{
    { Container::riff,   "RIFX",  12, 4, 4,  true,  0,  2, "data", 0, allOnes32, 0x7ffff000 },
    { Container::riff,   nullptr, 12, 4, 4,  false, 0,  2, "data", 0, allOnes32, 0x7ffff000 },
    { Container::wave64, nullptr, 40, 16, 8, false, 24, 8, "data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 0, 0, 0 },
    { Container::aiff,   nullptr, 12, 4, 4,  true,  0,  2, "SSND", 8, 0, 0x7f000000 },        // SSND's offset and block size
    { Container::caf,    nullptr, 8,  4, 8,  true,  0,  1, "data", 4, allOnes64, 0 },         // the edit count; a size of -1
};

/** The chunks up to the audio, each bounded by the file's real length; then
    the rest, which must be whole chunks where it holds more than the audio
    (a header hiding its audio behind a small or empty audio chunk). RF64's
    ds64 holds a data size too big for 32 bits, AIFF's COMM the frame count. */
DeclaredLength chunkLength (Source& in, const ChunkLayout& layout)
{
    const auto headerSize = layout.idSize + layout.sizeBytes;
    const auto aiff = layout.container == Container::aiff;
    unsigned char h[24], fields[8];
    std::optional<int64> frames, bytes, ds64SizeAt;
    uint64 frameBytes = 0;   // from WAV's fmt (its block align) or AIFF's COMM
    auto pos = layout.firstChunk;

    while (in.read (pos, h, headerSize))
    {
        const auto* s = h + layout.idSize;
        auto size = layout.sizeBytes == 8 ? (layout.bigEndian ? ByteOrder::bigEndianInt64 (s) : ByteOrder::littleEndianInt64 (s))
                                          : (layout.bigEndian ? ByteOrder::bigEndianInt (s) : ByteOrder::littleEndianInt (s));
        const auto body = pos + headerSize;
        const auto sizeFits = size >= layout.sizeCounts;
        size -= std::min (size, layout.sizeCounts);

        // After the audio, whatever is not a whole chunk ends the walk.
        if (bytes.has_value() && ! (sizeFits && (layout.idSize != 4 || isPrintable (h)) && in.holds (body, size)))
            break;

        const auto isAudio = ! bytes.has_value() && std::memcmp (h, layout.audioId, static_cast<size_t> (layout.idSize)) == 0;

        // The data size from ds64, all ones there too (or no ds64) for "length unknown".
        if (isAudio && layout.sizeToEndOfFile != 0 && size == layout.sizeToEndOfFile)
        {
            size = ds64SizeAt.has_value() && in.read (*ds64SizeAt, fields, 8) ? ByteOrder::littleEndianInt64 (fields) : allOnes64;

            if (size == allOnes64)
            {
                DeclaredLength endless;
                endless.endlessSizeAt = ds64SizeAt;
                return endless;
            }
        }

        // sox's "not known yet", in a pipe: to its end.
        if (isAudio && in.goesOn && frameBytes > 0
            && size - std::min (size, layout.audioLead) == layout.soxPipeSize / frameBytes * frameBytes)
            return {};

        if (! sizeFits || ! in.holds (body, size))
            return { Kind::endsEarly };

        // AIFF: the audio starts past SSND's own offset field too.
        const auto offset = aiff && isAudio && size >= layout.audioLead && in.read (body, fields, 4) ? ByteOrder::bigEndianInt (fields) : 0u;

        if (isAudio)
            bytes = static_cast<int64> (size - std::min (size, layout.audioLead + offset));

        // ds64: the RIFF size, then the data size, both 64-bit.
        if (isId (h, "ds64") && size >= 16)
            ds64SizeAt = body + 8;

        // fmt: the block align, 12 bytes in.
        if (layout.container == Container::riff && isId (h, "fmt ") && size >= 14 && in.read (body + 12, fields, 2))
            frameBytes = layout.bigEndian ? ByteOrder::bigEndianShort (fields) : ByteOrder::littleEndianShort (fields);

        // COMM: channels (2 bytes), the frame count (4), bits per sample (2).
        if (aiff && isId (h, "COMM") && size >= 6 && in.readUpTo (body, fields, 8) >= 6)
        {
            frames = ByteOrder::bigEndianInt (fields + 2);
            frameBytes = size >= 8 ? ByteOrder::bigEndianShort (fields) * ((ByteOrder::bigEndianShort (fields + 6) + 7u) / 8) : 0;
        }

        pos = body + static_cast<int64> ((size + layout.alignment - 1) / layout.alignment * layout.alignment);
    }

    if (! bytes.has_value())
        return frames == 0 ? DeclaredLength { Kind::known, frames } : DeclaredLength { Kind::endsEarly };

    // Fewer bytes than a chunk header are padding, not audio.
    const auto stray = in.length - pos;
    DeclaredLength length { Kind::known, frames, bytes };

    // (What follows the audio of a pipe is not there yet: no check for it.)
    if (! in.goesOn && stray >= headerSize && stray > *bytes)
    {
        length.strayBytes = stray;

        // A frame count saying more than the chunk holds means a cut file, which only its reader can tell.
        if (! frames.has_value())
            length.kind = *bytes == 0 ? Kind::noAudioButMore : Kind::strayBytesAfterAudio;

        if (*bytes == 0)
            length.bytes.reset();
    }

    return length;
}

/** FLAC: metadata blocks up to the one flagged last (0x80); STREAMINFO (type
    0) holds the total in 36 bits, 0 when the encoder did not know it. */
DeclaredLength flacLength (Source& in)
{
    unsigned char h[4], info[18];
    int64 total = 0;

    for (int64 pos = 4; in.read (pos, h, 4); )
    {
        const auto body = pos + 4;
        const uint64 size = (static_cast<uint64> (h[1]) << 16) | (static_cast<uint64> (h[2]) << 8) | h[3];

        if (! in.holds (body, size))
            break;

        if ((h[0] & 0x7f) == 0 && size >= sizeof (info) && in.read (body, info, sizeof (info)))
            total = (static_cast<int64> (info[13] & 0x0f) << 32) | ByteOrder::bigEndianInt (info + 14);

        if ((h[0] & 0x80) != 0)
            return total == 0 ? DeclaredLength {} : DeclaredLength { Kind::known, total };

        pos = body + static_cast<int64> (size);
    }

    return { Kind::endsEarly };
}

/** Ogg: pages walked by their headers and segment tables, up to the last,
    which must end its stream; bytes after it that start no page are ignored,
    as Ogg readers do. A lone Vorbis or Opus stream's last granule position is
    its length: Vorbis at its own rate, Opus at 48 kHz, its pre-skip included. */
DeclaredLength oggLength (Source& in)
{
    constexpr int headerSize = 27, flagsAt = 5, granuleAt = 6, segmentCountAt = 26, opusPreSkipAt = 10;
    constexpr uint64 noGranule = allOnes64;   // a page on which no packet ends
    unsigned char h[headerSize], segments[255], head[opusPreSkipAt + 2] {};
    auto ended = false;
    int streams = 0;
    uint64 lastGranule = noGranule;

    for (int64 pos = 0;; )
    {
        const auto got = in.readUpTo (pos, h, headerSize);

        if (got < 4 || ! isId (h, "OggS"))
            break;

        const int numSegments = h[segmentCountAt];

        if (got < headerSize || ! in.read (pos + headerSize, segments, numSegments))
            return { Kind::endsEarly };

        const auto bodySize = std::accumulate (segments, segments + numSegments, int64 {});
        const auto body = pos + headerSize + numSegments;

        if (! in.holds (body, static_cast<uint64> (bodySize)))
            return { Kind::endsEarly };

        // A stream's first page (flag 2) opens with the codec's identification header.
        if ((h[flagsAt] & 0x02) != 0 && ++streams == 1)
            in.readUpTo (body, head, static_cast<int> (std::min<int64> (bodySize, sizeof (head))));

        if (const auto granule = ByteOrder::littleEndianInt64 (h + granuleAt); granule != noGranule)
            lastGranule = granule;

        ended = (h[flagsAt] & 0x04) != 0;   // the stream's last page
        pos = body + bodySize;
    }

    if (! ended)
        return { Kind::endsEarly };

    const auto vorbis = std::memcmp (head, "\x01vorbis", 7) == 0, opus = std::memcmp (head, "OpusHead", 8) == 0;

    if (streams != 1 || lastGranule == noGranule || ! (vorbis || opus))
        return { Kind::complete };

    const auto preSkip = opus ? static_cast<int64> (ByteOrder::littleEndianShort (head + opusPreSkipAt)) : 0;
    return { Kind::known, std::max<int64> (0, static_cast<int64> (lastGranule) - preSkip), {}, 0, opus ? 48000 : 0 };
}

/** MP3: after any ID3v2 tags, a Xing or Info first frame counts the frames; a
    LAME tag after its fields gives the encoder's delay and padding. Measured
    with libsndfile 1.2.0 (libmpg123, LAME 3.100), a complete file decodes to
    frames x samples per frame - delay - max (padding, 529), the decoder's own
    delay of 529 taken out of the padding; one cut by two frames falls short. */
DeclaredLength mpegLength (Source& in)
{
    constexpr int framesField = 1, bytesField = 2, tocField = 4, qualityField = 8, lameTagSize = 24, lameDelayAt = 21;
    constexpr int probeSize = 4 + 32 + 8 + 4 + 4 + 100 + 4 + lameTagSize;   // frame header, longest side information, Xing, LAME
    unsigned char b[probeSize] {};
    int64 pos = 0;
    auto got = in.readUpTo (pos, b, probeSize);

    // ID3v2: a 10-byte header with a syncsafe size (seven bits a byte), the tag, an optional 10-byte footer.
    for (; got >= 3 && std::memcmp (b, "ID3", 3) == 0; got = in.readUpTo (pos, b, probeSize))
    {
        const auto tagSize = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f))
                           + ((b[5] & 0x10) != 0 ? 10 : 0);

        if (got < 10 || ! in.holds (pos, static_cast<uint64> (tagSize)))
            return { Kind::endsEarly };

        pos += tagSize;
    }

    if (got < 4)
        return { Kind::endsEarly };

    const auto version = (b[1] >> 3) & 3;   // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const auto layer = (b[1] >> 1) & 3;     // 1: Layer III, 2: Layer II, 3: Layer I
    const auto isFrame = b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && version != 1 && layer != 0
                      && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
    const auto mpeg1 = version == 3, mono = (b[3] >> 6) == 3;
    const int64 samplesPerFrame = layer == 3 ? 384 : (layer == 2 || mpeg1) ? 1152 : 576;
    const auto xingAt = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));   // after the side information
    const auto flagsAt = xingAt + 4;

    if (! isFrame || got < flagsAt || ! (isId (b + xingAt, "Xing") || isId (b + xingAt, "Info")))
        return {};

    if (got < flagsAt + 8)
        return { Kind::endsEarly };

    const auto flags = ByteOrder::bigEndianInt (b + flagsAt), xingFrames = ByteOrder::bigEndianInt (b + flagsAt + 4);

    if ((flags & framesField) == 0 || xingFrames == 0)
        return {};

    // The stream's size in bytes, this frame included, when the encoder gave it.
    if ((flags & bytesField) != 0 && got >= flagsAt + 12 && ! in.holds (pos, ByteOrder::bigEndianInt (b + flagsAt + 8)))
        return { Kind::endsEarly };

    const auto lameAt = flagsAt + 8 + ((flags & bytesField) != 0 ? 4 : 0) + ((flags & tocField) != 0 ? 100 : 0)
                      + ((flags & qualityField) != 0 ? 4 : 0);

    if (got < lameAt)
        return { Kind::endsEarly };

    // The tag opens with the encoder's name and version ("LAME3.100", "Lavc..."); the delay and padding take 12 bits each.
    const auto lame = got >= lameAt + lameTagSize && isPrintable (b + lameAt);
    const auto* d = b + lameAt + lameDelayAt;
    const int64 delay = lame ? d[0] << 4 | d[1] >> 4 : 0, padding = lame ? (d[1] & 0x0f) << 8 | d[2] : 0;

    return { Kind::known, xingFrames * samplesPerFrame, {}, delay + std::max<int64> (padding, 529) };
}
} // namespace

//==============================================================================
Container sniffContainer (const void* firstBytes, size_t numBytes) noexcept
{
    static constexpr std::pair<std::string_view, Container> magics[]
    {
        { "RIFF", Container::riff }, { "RIFX", Container::riff }, { "RF64", Container::riff }, { "BW64", Container::riff },
        { { "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16 }, Container::wave64 }, { "FORM", Container::aiff },
        { "fLaC", Container::flac }, { "caff", Container::caf }, { "OggS", Container::ogg }, { "ID3", Container::mpeg }
    };

    const std::string_view start (static_cast<const char*> (firstBytes), numBytes);

    for (const auto& [magic, container] : magics)
        if (start.compare (0, magic.size(), magic) == 0)
            return container;

    // An MPEG audio frame's sync word.
    const auto* b = static_cast<const unsigned char*> (firstBytes);
    return numBytes >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 ? Container::mpeg : Container::unknown;
}

DeclaredLength declaredLength (Container container, juce::InputStream& stream, bool streamGoesOn)
{
    Source in (stream, streamGoesOn);
    unsigned char magic[4] {};

    // Ogg's length is on its last page, which a pipe gives only at its end.
    if (in.length < 0 || (streamGoesOn && container == Container::ogg)) return {};
    if (container == Container::flac)  return flacLength (in);
    if (container == Container::ogg)   return oggLength (in);
    if (container == Container::mpeg)  return mpegLength (in);

    in.read (0, magic, sizeof (magic));

    for (const auto& layout : chunkLayouts)
        if (layout.container == container && (layout.magic == nullptr || isId (magic, layout.magic)))
            return chunkLength (in, layout);

    return {};
}

} // namespace velmora::render
