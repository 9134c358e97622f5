#include "DeclaredLength.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velmora::render
{
namespace
{
using juce::int64;
using juce::uint64;
using juce::ByteOrder;
using Kind = DeclaredLength::Kind;

DeclaredLength declared (Kind kind, std::optional<int64> frames = {}, std::optional<int64> bytes = {}, int64 framesMayLack = 0) noexcept
{
    return { kind, frames, bytes, framesMayLack };
}

bool isId (const unsigned char* bytes, const char* id) noexcept
{
    return std::memcmp (bytes, id, 4) == 0;
}

bool isPrintable (const unsigned char* bytes, int numBytes) noexcept
{
    return std::all_of (bytes, bytes + numBytes, [] (unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

/** The stream, read at absolute positions and never past its real end. */
class Source
{
public:
    explicit Source (juce::InputStream& s) : stream (s), length (s.getTotalLength()) {}

    /** Whether `size` bytes from `position` lie inside the file. Compared with
        the room that is left, as position + size would overflow for a
        hostile size. */
    bool holds (int64 position, uint64 size) const noexcept
    {
        return position >= 0 && position <= length && size <= static_cast<uint64> (length - position);
    }

    /** Up to numBytes from `position`; how many the file had. */
    int readUpTo (int64 position, void* dest, int numBytes)
    {
        if (! holds (position, 0) || ! stream.setPosition (position))
            return 0;

        return std::max (0, stream.read (dest, static_cast<int> (std::min<int64> (numBytes, length - position))));
    }

    bool read (int64 position, void* dest, int numBytes)
    {
        return readUpTo (position, dest, numBytes) == numBytes;
    }

    juce::InputStream& stream;
    const int64 length;
};

constexpr uint64 allOnes32 = 0xffffffff;   // the size a streaming writer leaves for "not known yet"
constexpr uint64 allOnes64 = ~uint64 {};

constexpr unsigned char wave64RiffGuid[] { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
constexpr unsigned char wave64DataGuid[] { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };

/** WAV, RIFX (big-endian) and RF64/BW64: chunks of an id, a 32-bit size and
    the data, padded to even. The RIFF size is not needed: the walk ends at
    `data` or at the real end of the file. */
DeclaredLength riffLength (Source& in)
{
    constexpr int64 firstChunk = 12, headerSize = 8;
    unsigned char h[headerSize];

    if (! in.read (0, h, 4))
        return declared (Kind::endsEarly);

    const auto bigEndian = isId (h, "RIFX");
    const auto rf64 = isId (h, "RF64") || isId (h, "BW64");
    std::optional<uint64> ds64DataSize;

    for (auto pos = firstChunk; in.read (pos, h, headerSize);)
    {
        const uint64 size = bigEndian ? ByteOrder::bigEndianInt (h + 4) : ByteOrder::littleEndianInt (h + 4);
        const auto body = pos + headerSize;

        if (isId (h, "data"))
        {
            // RF64 moves a size that does not fit 32 bits to ds64; without one there, it is not known.
            const auto dataSize = size == allOnes32 ? ds64DataSize.value_or (allOnes64) : size;

            if (dataSize == allOnes64)
                return declared (Kind::unknown);

            if (! in.holds (body, dataSize))
                return declared (Kind::endsEarly);

            // Audio hidden behind an empty chunk, rather than the next chunk's id.
            if (dataSize == 0 && in.read (body, h, headerSize) && ! isPrintable (h, 4))
                return declared (Kind::noAudioButMore);

            return declared (Kind::known, {}, static_cast<int64> (dataSize));
        }

        if (! in.holds (body, size))
            return declared (Kind::endsEarly);

        // ds64: the RIFF size, then the data size, both 64-bit.
        unsigned char ds64[16];

        if (rf64 && isId (h, "ds64") && size >= sizeof (ds64) && in.read (body, ds64, sizeof (ds64)))
            ds64DataSize = ByteOrder::littleEndianInt64 (ds64 + 8);

        pos = body + static_cast<int64> (size + (size & 1));
    }

    return declared (Kind::endsEarly);
}

/** Sony Wave64: chunks named by GUIDs, with 64-bit sizes that count their
    own 24-byte header, each starting on a multiple of 8. */
DeclaredLength wave64Length (Source& in)
{
    constexpr int64 firstChunk = 40, headerSize = 24, alignment = 8;
    unsigned char h[headerSize];

    // The size of a whole chunk at `pos`, header and body in the file; 0 if there is none.
    const auto chunkAt = [&in, &h] (int64 pos)
    {
        const auto size = in.read (pos, h, headerSize) ? ByteOrder::littleEndianInt64 (h + 16) : 0;
        return size >= headerSize && in.holds (pos, size) ? static_cast<int64> (size) : 0;
    };

    for (auto pos = firstChunk;;)
    {
        const auto size = chunkAt (pos);

        if (size == 0)
            return declared (Kind::endsEarly);

        if (std::memcmp (h, wave64DataGuid, sizeof (wave64DataGuid)) == 0)
        {
            const auto next = pos + headerSize;

            if (size == headerSize && in.holds (next, headerSize) && chunkAt (next) == 0)
                return declared (Kind::noAudioButMore);

            return declared (Kind::known, {}, size - headerSize);
        }

        pos = (pos + size + alignment - 1) / alignment * alignment;
    }
}

/** AIFF and AIFC: big-endian chunks padded to even, COMM and SSND in either order. */
DeclaredLength aiffLength (Source& in)
{
    constexpr int64 firstChunk = 12, headerSize = 8;
    constexpr uint64 ssndHeaderSize = 8;   // offset, block size
    unsigned char h[headerSize], fields[6];
    std::optional<int64> frames, bytes;

    for (auto pos = firstChunk; ! (frames && bytes) && in.read (pos, h, headerSize);)
    {
        const uint64 size = ByteOrder::bigEndianInt (h + 4);
        const auto body = pos + headerSize;

        if (! in.holds (body, size))
            return declared (Kind::endsEarly);

        // COMM: channels (2 bytes), then the frame count.
        if (isId (h, "COMM") && size >= sizeof (fields) && in.read (body, fields, sizeof (fields)))
            frames = ByteOrder::bigEndianInt (fields + 2);

        if (isId (h, "SSND"))
        {
            const uint64 offset = size >= ssndHeaderSize && in.read (body, fields, 4) ? ByteOrder::bigEndianInt (fields) : 0;
            bytes = size > ssndHeaderSize + offset ? static_cast<int64> (size - ssndHeaderSize - offset) : 0;
        }

        pos = body + static_cast<int64> (size + (size & 1));
    }

    if (bytes.has_value() || frames == 0)
        return declared (Kind::known, frames, bytes);

    return declared (Kind::endsEarly);
}

/** CAF: big-endian chunks with signed 64-bit sizes; `data` opens with a
    4-byte edit count. */
DeclaredLength cafLength (Source& in)
{
    constexpr int64 firstChunk = 8, headerSize = 12;
    constexpr uint64 editCountSize = 4, sizeToEndOfFile = allOnes64;   // -1
    unsigned char h[headerSize];

    for (auto pos = firstChunk; in.read (pos, h, headerSize);)
    {
        const auto size = ByteOrder::bigEndianInt64 (h + 4);
        const auto body = pos + headerSize;
        const auto isData = isId (h, "data");

        if (isData && size == sizeToEndOfFile)
            return declared (Kind::unknown);

        if (! in.holds (body, size))
            return declared (Kind::endsEarly);

        if (isData)
            return declared (Kind::known, {}, static_cast<int64> (size - std::min (size, editCountSize)));

        pos = body + static_cast<int64> (size);
    }

    return declared (Kind::endsEarly);
}

/** FLAC: metadata blocks up to the one flagged last; STREAMINFO holds the
    total in 36 bits, 0 when the encoder did not know it. */
DeclaredLength flacLength (Source& in)
{
    constexpr int64 firstBlock = 4, headerSize = 4;
    constexpr int lastBlockFlag = 0x80, typeMask = 0x7f, streamInfoType = 0, totalEnd = 18;
    unsigned char h[headerSize], streamInfo[totalEnd];
    int64 total = 0;

    for (auto pos = firstBlock;;)
    {
        if (! in.read (pos, h, headerSize))
            return declared (Kind::endsEarly);

        const uint64 size = (static_cast<uint64> (h[1]) << 16) | (static_cast<uint64> (h[2]) << 8) | h[3];
        const auto body = pos + headerSize;

        if (! in.holds (body, size))
            return declared (Kind::endsEarly);

        if ((h[0] & typeMask) == streamInfoType && size >= totalEnd && in.read (body, streamInfo, totalEnd))
            total = (static_cast<int64> (streamInfo[13] & 0x0f) << 32) | ByteOrder::bigEndianInt (streamInfo + 14);

        if ((h[0] & lastBlockFlag) != 0)
            break;

        pos = body + static_cast<int64> (size);
    }

    return total == 0 ? declared (Kind::unknown) : declared (Kind::known, total);
}

/** Ogg: pages walked by their headers and segment tables alone, up to the
    last, which must end its stream. Bytes after a page that ended its
    stream, and that do not start another page, are ignored, as Ogg readers
    ignore them. */
DeclaredLength oggLength (Source& in)
{
    constexpr int headerSize = 27, segmentCountAt = 26, flagsAt = 5, endOfStream = 0x04;
    unsigned char h[headerSize], segments[255];
    auto ended = false;

    for (int64 pos = 0;;)
    {
        const auto got = in.readUpTo (pos, h, headerSize);

        if (got < 4 || ! isId (h, "OggS"))
            return declared (ended ? Kind::complete : Kind::endsEarly);

        const int numSegments = h[segmentCountAt];

        if (got < headerSize || ! in.read (pos + headerSize, segments, numSegments))
            return declared (Kind::endsEarly);

        const auto bodySize = std::accumulate (segments, segments + numSegments, int64 {});
        const auto body = pos + headerSize + numSegments;

        if (! in.holds (body, static_cast<uint64> (bodySize)))
            return declared (Kind::endsEarly);

        ended = (h[flagsAt] & endOfStream) != 0;
        pos = body + bodySize;
    }
}

/*  MP3: after any ID3v2 tags, the first frame is a Xing or Info frame when
    the encoder counted the frames; a LAME tag after its fields gives the
    encoder's delay and padding.

    Measured with libsndfile 1.2.0 (libmpg123, LAME 3.100), files of 1 to
    100000 frames, mono and stereo, 8 to 48 kHz, CBR, ABR and VBR: a complete
    file decodes to exactly
        Xing frames x samples per frame - delay - max (padding, 529),
    the decoder taking its own 529-sample delay out of the padding (and out
    of nothing when there is no LAME tag). Without its last two frames a
    file decodes at least 530 fewer than that (LAME pads at most 2 x 576 - 1
    for MPEG-2, 1.5 x 1152 - 1 for MPEG-1); without the last one it may not
    fall short, when that frame held only padding.
*/
DeclaredLength mpegLength (Source& in)
{
    constexpr int id3HeaderSize = 10, id3FooterSize = 10, id3FooterFlag = 0x10, frameHeaderSize = 4;
    constexpr int framesField = 1, bytesField = 2, tocField = 4, qualityField = 8, lameTagSize = 24, lameDelayAt = 21;
    constexpr int probeSize = frameHeaderSize + 32 + 8 + 4 + 4 + 100 + 4 + lameTagSize;   // the longest side information, every Xing field, the LAME tag
    constexpr int64 decoderDelay = 529;
    unsigned char b[probeSize];
    int64 pos = 0;
    auto got = in.readUpTo (pos, b, probeSize);

    while (got >= 3 && std::memcmp (b, "ID3", 3) == 0)
    {
        if (got < id3HeaderSize)
            return declared (Kind::endsEarly);

        // A syncsafe size, seven bits a byte, without the header or footer.
        const auto tagSize = id3HeaderSize + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f))
                           + ((b[5] & id3FooterFlag) != 0 ? id3FooterSize : 0);

        if (! in.holds (pos, static_cast<uint64> (tagSize)))
            return declared (Kind::endsEarly);

        pos += tagSize;
        got = in.readUpTo (pos, b, probeSize);
    }

    if (got < frameHeaderSize)
        return declared (Kind::endsEarly);

    const auto version = (b[1] >> 3) & 3;   // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const auto layer = (b[1] >> 1) & 3;     // 1: Layer III, 2: Layer II, 3: Layer I
    const auto isFrame = b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && version != 1 && layer != 0
                      && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;

    if (! isFrame)
        return declared (Kind::unknown);

    const auto mpeg1 = version == 3, mono = (b[3] >> 6) == 3;
    const int64 samplesPerFrame = layer == 3 ? 384 : (layer == 2 || mpeg1) ? 1152 : 576;
    const auto xingAt = frameHeaderSize + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));   // after the side information
    const auto flagsAt = xingAt + 4;

    if (got < flagsAt || ! (isId (b + xingAt, "Xing") || isId (b + xingAt, "Info")))
        return declared (Kind::unknown);

    if (got < flagsAt + 8)
        return declared (Kind::endsEarly);

    const auto flags = ByteOrder::bigEndianInt (b + flagsAt);
    const auto xingFrames = ByteOrder::bigEndianInt (b + flagsAt + 4);

    if ((flags & framesField) == 0 || xingFrames == 0)
        return declared (Kind::unknown);

    // The stream's size in bytes, this frame included, when the encoder gave it.
    if ((flags & bytesField) != 0 && got >= flagsAt + 12 && ! in.holds (pos, ByteOrder::bigEndianInt (b + flagsAt + 8)))
        return declared (Kind::endsEarly);

    const auto lameAt = flagsAt + 8 + ((flags & bytesField) != 0 ? 4 : 0) + ((flags & tocField) != 0 ? 100 : 0)
                      + ((flags & qualityField) != 0 ? 4 : 0);
    int64 delay = 0, padding = 0;

    if (got < lameAt)
        return declared (Kind::endsEarly);

    // The tag opens with the encoder's name and version ("LAME3.100", "Lavc...").
    if (got >= lameAt + lameTagSize && isPrintable (b + lameAt, 4))
    {
        const auto* d = b + lameAt + lameDelayAt;
        delay = d[0] << 4 | d[1] >> 4;
        padding = (d[1] & 0x0f) << 8 | d[2];
    }

    return declared (Kind::known, xingFrames * samplesPerFrame, {}, delay + std::max (padding, decoderDelay));
}

DeclaredLength lengthIn (Container container, Source& in)
{
    switch (container)
    {
        case Container::riff:    return riffLength (in);
        case Container::wave64:  return wave64Length (in);
        case Container::aiff:    return aiffLength (in);
        case Container::flac:    return flacLength (in);
        case Container::caf:     return cafLength (in);
        case Container::ogg:     return oggLength (in);
        case Container::mpeg:    return mpegLength (in);
        case Container::unknown: break;
    }

    return declared (Kind::unknown);
}
} // namespace

//==============================================================================
Container sniffContainer (const void* firstBytes, size_t numBytes) noexcept
{
    const auto* b = static_cast<const unsigned char*> (firstBytes);

    const auto startsWith = [b, numBytes] (const char* magic)
    {
        const auto length = std::strlen (magic);
        return numBytes >= length && std::memcmp (b, magic, length) == 0;
    };

    if (startsWith ("RIFF") || startsWith ("RIFX") || startsWith ("RF64") || startsWith ("BW64"))
        return Container::riff;

    if (numBytes >= sizeof (wave64RiffGuid) && std::memcmp (b, wave64RiffGuid, sizeof (wave64RiffGuid)) == 0)
        return Container::wave64;

    if (startsWith ("FORM"))  return Container::aiff;
    if (startsWith ("fLaC"))  return Container::flac;
    if (startsWith ("caff"))  return Container::caf;
    if (startsWith ("OggS"))  return Container::ogg;

    // An ID3v2 tag, or an MPEG audio frame's sync word.
    if (startsWith ("ID3") || (numBytes >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0))
        return Container::mpeg;

    return Container::unknown;
}

DeclaredLength declaredLength (Container container, juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    Source in (stream);
    const auto result = in.length < 0 ? declared (Kind::unknown) : lengthIn (container, in);
    stream.setPosition (start);
    return result;
}

} // namespace velmora::render
