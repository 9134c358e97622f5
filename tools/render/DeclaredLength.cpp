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
    DeclaredLength length;
    length.kind = kind;
    length.frames = frames;
    length.bytes = bytes;
    length.framesMayLack = framesMayLack;
    return length;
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

/** How a container of chunks lays them out: a row each for WAV (RIFF, and
    RIFX big-endian, RF64/BW64), Sony Wave64, AIFF/AIFC and CAF, all walked
    by chunkLength below. */
struct ChunkLayout
{
    int64 firstChunk;
    int idSize;                         // 4, or Wave64's 16-byte GUIDs
    int sizeBytes;                      // 4 or 8
    bool bigEndian;
    bool sizeCountsHeader;              // Wave64's sizes count their own header
    int64 alignment;                    // where the next chunk starts: a multiple of this
    const unsigned char* audioId;
    int64 audioLead;                    // bytes opening the audio chunk that are not audio (CAF's edit count)
    uint64 sizeToEndOfFile;             // the audio size that means "to the end of the file", if any
};

constexpr unsigned char dataId[] { 'd', 'a', 't', 'a' };
constexpr unsigned char ssndId[] { 'S', 'S', 'N', 'D' };

constexpr ChunkLayout riffLayout   { 12, 4, 4, false, false, 2, dataId, 0, allOnes32 };
constexpr ChunkLayout rifxLayout   { 12, 4, 4, true, false, 2, dataId, 0, allOnes32 };
constexpr ChunkLayout wave64Layout { 40, 16, 8, false, true, 8, wave64DataGuid, 0, 0 };
constexpr ChunkLayout aiffLayout   { 12, 4, 4, true, false, 2, ssndId, 8, 0 };   // SSND's offset and block size
constexpr ChunkLayout cafLayout    { 8, 4, 8, true, false, 1, dataId, 4, allOnes64 };   // -1

/*  The chunks up to the audio, each bounded by the file's real size; then
    the rest of the file, which must be chunks too where it holds more than
    the audio does (a header that hid its audio behind a small or empty audio
    chunk). Two chunks carry more than their size: RF64's ds64 holds a data
    size that does not fit 32 bits, and AIFF's COMM the frame count, before
    or after SSND.
*/
DeclaredLength chunkLength (Source& in, const ChunkLayout& layout)
{
    const auto headerSize = layout.idSize + layout.sizeBytes;
    unsigned char h[24], fields[16];
    std::optional<int64> frames, bytes;
    std::optional<uint64> ds64DataSize;
    std::optional<int64> ds64DataSizeAt;

    const auto sizeIn = [&] (const unsigned char* p) -> uint64
    {
        if (layout.sizeBytes == 8)
            return layout.bigEndian ? ByteOrder::bigEndianInt64 (p) : ByteOrder::littleEndianInt64 (p);

        return layout.bigEndian ? ByteOrder::bigEndianInt (p) : ByteOrder::littleEndianInt (p);
    };

    auto pos = layout.firstChunk;

    for (; in.read (pos, h, headerSize); )
    {
        auto size = sizeIn (h + layout.idSize);
        const auto body = pos + headerSize;
        const auto sizeFits = ! layout.sizeCountsHeader || size >= static_cast<uint64> (headerSize);

        if (layout.sizeCountsHeader && sizeFits)
            size -= static_cast<uint64> (headerSize);

        // After the audio, whatever is not a whole chunk ends the walk.
        if (bytes.has_value() && ! (sizeFits && (layout.idSize != 4 || isPrintable (h, 4)) && in.holds (body, size)))
            break;

        if (! sizeFits)
            return declared (Kind::endsEarly);

        if (! bytes.has_value() && std::memcmp (h, layout.audioId, static_cast<size_t> (layout.idSize)) == 0)
        {
            if (layout.sizeToEndOfFile != 0 && size == layout.sizeToEndOfFile)
            {
                if (! ds64DataSize.has_value() || *ds64DataSize == allOnes64)
                {
                    auto endless = declared (Kind::unknown);
                    endless.endlessSizeAt = ds64DataSizeAt;
                    return endless;
                }

                size = *ds64DataSize;
            }

            if (! in.holds (body, size))
                return declared (Kind::endsEarly);

            // AIFF: the audio starts past SSND's own offset field.
            auto lead = static_cast<uint64> (layout.audioLead);

            if (layout.audioId == ssndId && size >= lead && in.read (body, fields, 4))
                lead += ByteOrder::bigEndianInt (fields);

            bytes = static_cast<int64> (size - std::min (size, lead));
        }
        else if (! in.holds (body, size))
        {
            return declared (Kind::endsEarly);
        }

        // ds64: the RIFF size, then the data size, both 64-bit.
        if (isId (h, "ds64") && size >= 16 && in.read (body, fields, 16))
        {
            ds64DataSize = ByteOrder::littleEndianInt64 (fields + 8);
            ds64DataSizeAt = body + 8;
        }

        // COMM: channels (2 bytes), then the frame count.
        if (layout.audioId == ssndId && isId (h, "COMM") && size >= 6 && in.read (body, fields, 6))
            frames = ByteOrder::bigEndianInt (fields + 2);

        pos = body + static_cast<int64> ((size + static_cast<uint64> (layout.alignment - 1))
                                         / static_cast<uint64> (layout.alignment) * static_cast<uint64> (layout.alignment));
    }

    if (! bytes.has_value())
        return frames == 0 ? declared (Kind::known, frames) : declared (Kind::endsEarly);

    // Fewer bytes than a chunk header are padding, not audio.
    const auto stray = in.length - pos;

    auto length = declared (Kind::known, frames, bytes);

    if (stray >= headerSize && stray > *bytes)
    {
        length.strayBytes = stray;

        // Where a frame count says more than the chunk holds, the file is cut,
        // which only its reader can tell: it is left to decide.
        if (! frames.has_value())
            length.kind = *bytes == 0 ? Kind::noAudioButMore : Kind::strayBytesAfterAudio;

        if (*bytes == 0)
            length.bytes.reset();
    }

    return length;
}

DeclaredLength riffLength (Source& in)
{
    unsigned char magic[4];

    if (! in.read (0, magic, sizeof (magic)))
        return declared (Kind::endsEarly);

    return chunkLength (in, isId (magic, "RIFX") ? rifxLayout : riffLayout);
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
    ignore them. A single Vorbis or Opus stream declares its length in its
    last granule position: Vorbis counts frames at the stream's rate, Opus at
    48 kHz, its pre-skip (the decoder's start-up) included. */
DeclaredLength oggLength (Source& in)
{
    constexpr int headerSize = 27, granuleAt = 6, segmentCountAt = 26, flagsAt = 5, beginningOfStream = 0x02, endOfStream = 0x04;
    constexpr int opusPreSkipAt = 10, opusCountRate = 48000;
    constexpr uint64 noGranule = allOnes64;   // a page on which no packet ends
    unsigned char h[headerSize], segments[255], head[opusPreSkipAt + 2] {};
    auto ended = false;
    int streams = 0;
    uint64 lastGranule = noGranule;

    for (int64 pos = 0;;)
    {
        const auto got = in.readUpTo (pos, h, headerSize);

        if (got < 4 || ! isId (h, "OggS"))
        {
            if (! ended)
                return declared (Kind::endsEarly);

            const auto vorbis = std::memcmp (head, "\x01vorbis", 7) == 0, opus = std::memcmp (head, "OpusHead", 8) == 0;

            if (streams != 1 || lastGranule == noGranule || ! (vorbis || opus))
                return declared (Kind::complete);

            const auto preSkip = opus ? static_cast<int64> (ByteOrder::littleEndianShort (head + opusPreSkipAt)) : 0;
            auto length = declared (Kind::known, std::max<int64> (0, static_cast<int64> (lastGranule) - preSkip));
            length.framesRate = opus ? opusCountRate : 0;
            return length;
        }

        const int numSegments = h[segmentCountAt];

        if (got < headerSize || ! in.read (pos + headerSize, segments, numSegments))
            return declared (Kind::endsEarly);

        const auto bodySize = std::accumulate (segments, segments + numSegments, int64 {});
        const auto body = pos + headerSize + numSegments;

        if (! in.holds (body, static_cast<uint64> (bodySize)))
            return declared (Kind::endsEarly);

        // The first page of a stream opens with the codec's identification header.
        if ((h[flagsAt] & beginningOfStream) != 0 && ++streams == 1)
            in.readUpTo (body, head, static_cast<int> (std::min<int64> (bodySize, sizeof (head))));

        if (const auto granule = ByteOrder::littleEndianInt64 (h + granuleAt); granule != noGranule)
            lastGranule = granule;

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
        case Container::wave64:  return chunkLength (in, wave64Layout);
        case Container::aiff:    return chunkLength (in, aiffLayout);
        case Container::flac:    return flacLength (in);
        case Container::caf:     return chunkLength (in, cafLayout);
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
