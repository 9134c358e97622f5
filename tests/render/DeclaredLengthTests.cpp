/*
 * Checks what declaredLength reads from the headers of RIFF, Wave64, AIFF, CAF, FLAC, Ogg and MP3
 * files. The builders put a file together in memory, and some take a size of their own so that a
 * header can claim more than its body holds. The tests list such files as cases; expectDeclared
 * passes them to declaredIn, which sniffs the container and reads the length. The last test
 * compares the length declared by MP3s that libsndfile wrote with what it decodes from them, whole
 * and cut.
 */
#include "RenderTestFiles.h"
#include "DeclaredLength.h"

using namespace velmora::render;
using namespace velmora::render::test;
using Kind = DeclaredLength::Kind;
using juce::int64;
using juce::uint64;

/*  Each container's length as its header declares it, from files made here
    byte by byte, and from MP3s that libsndfile writes and decodes.
*/
namespace velmora::render
{
// Lets GoogleTest print a kind by name. It has to stand in the namespace that holds
// DeclaredLength, where argument-dependent lookup finds it.
inline std::ostream& operator<< (std::ostream& out, Kind kind)
{
    // Indexed by the enumerator's value, so the names must keep the enum's order, and a new kind
    // needs its name here or the index runs past the array.
    constexpr const char* names[] { "known", "unknown", "complete", "endsEarly", "noAudioButMore", "strayBytesAfterAudio" };
    return out << names[static_cast<int> (kind)];
}
} // namespace velmora::render

namespace
{
// As signed numbers allOnes64 is -1 and twoTo63 the most negative value, so sizes near them show
// up arithmetic that wraps or turns negative.
constexpr uint64 allOnes32 = 0xffffffff, allOnes64 = ~uint64 {}, twoTo63 = uint64 { 1 } << 63;

/** A file written field by field. */
struct Bytes
{
    Bytes& operator<< (const char* text)               { out.write (text, std::strlen (text)); return *this; }
    Bytes& operator<< (const juce::MemoryBlock& block) { out << block; return *this; }
    Bytes& zeros (size_t n)                            { out.writeRepeatedByte (0, n); return *this; }

    Bytes& le (uint64 value, int numBytes) { return put (value, numBytes, false); }
    Bytes& be (uint64 value, int numBytes) { return put (value, numBytes, true); }

    Bytes& put (uint64 value, int numBytes, bool bigEndian)
    {
        // For 0x1234 in two bytes, big-endian shifts by 8, then by 0, and writes 12 34;
        // little-endian writes 34 12. numBytes may be at most 8, as a shift by 64 is undefined.
        for (int i = 0; i < numBytes; ++i)
            out.writeByte (static_cast<char> (value >> (8 * (bigEndian ? numBytes - 1 - i : i))));

        return *this;
    }

    operator juce::MemoryBlock() const { return out.getMemoryBlock(); }

    juce::MemoryOutputStream out;
};

juce::MemoryBlock zeros (size_t n) { return juce::MemoryBlock (n, true); }   // silence, as audio

/** A RIFF, RIFX or AIFF chunk: id, 32-bit size (its body's unless given), body, pad byte. */
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, std::optional<uint64> size = {}, bool bigEndian = false)
{
    // A given size changes the size field alone, which is how a case gets a cut chunk. The pad
    // byte follows the real body: one byte of body makes 4 + 4 + 1 + 1 = 10 bytes.
    return (Bytes() << id).put (size.value_or (body.getSize()), 4, bigEndian) << body << zeros (body.getSize() % 2);
}

juce::MemoryBlock chunkBE (const char* id, const juce::MemoryBlock& body, std::optional<uint64> size = {})
{
    return chunk (id, body, size, true);
}

juce::MemoryBlock manyChunks (int count, bool bigEndian)
{
    Bytes b;

    // Body sizes run 0, 1, 2, 0, 1, 2, so a reader that forgot the pad byte would be one byte off
    // after the second chunk.
    for (int i = 0; i < count; ++i)
        b << chunk ("junk", zeros (static_cast<size_t> (i % 3)), {}, bigEndian);

    return b;
}

juce::MemoryBlock riff (const char* id, const juce::MemoryBlock& chunks, std::optional<uint64> riffSize = {})
{
    // The size counts WAVE and the chunks, not the 8 bytes before them: a fmt chunk of 24 bytes
    // and a data chunk of 408 give 436.
    return (Bytes() << id).put (riffSize.value_or (4 + chunks.getSize()), 4, std::strcmp (id, "RIFX") == 0) << "WAVE" << chunks;
}

const juce::MemoryBlock fmt = chunk ("fmt ", zeros (16));

juce::MemoryBlock ds64 (uint64 dataSize)
{
    // The data size is the second 64-bit field; the RIFF size before it and the sample count and
    // table length after it stay 0.
    return chunk ("ds64", Bytes().le (0, 8).le (dataSize, 8).le (0, 8).le (0, 4));
}

/** Wave64: GUID ids (a name, then one of two tails), 64-bit sizes that count
    the 24-byte header, 8-byte alignment. */
Bytes& guid (Bytes& b, const char* name)
{
    b << name;
    return std::strcmp (name, "riff") == 0 ? b.be (0x2e91cf11a5d628db, 8).be (0x04c10000, 4)
                                           : b.be (0xf3acd3118cd100c0, 8).be (0x4f8edb8a, 4);
}

juce::MemoryBlock w64Chunk (const char* name, const juce::MemoryBlock& body, std::optional<uint64> size = {})
{
    Bytes b;
    // The default counts the id (16) and this field (8) but not the padding, so 18 bytes of body
    // declare 42.
    guid (b, name).le (size.value_or (24 + body.getSize()), 8);
    // The outer remainder keeps an aligned body from getting 8 more bytes: 18 gives 6 zeros, 16
    // gives none.
    return b << body << zeros ((8 - body.getSize() % 8) % 8);
}

juce::MemoryBlock w64 (const juce::MemoryBlock& chunks)
{
    Bytes b;
    guid (b, "riff").le (40 + chunks.getSize(), 8);
    return guid (b, "wave") << chunks;
}

juce::MemoryBlock aiff (const juce::MemoryBlock& chunks, const char* form = "AIFF")
{
    return Bytes() << "FORM" << Bytes().be (4 + chunks.getSize(), 4) << form << chunks;
}

juce::MemoryBlock comm (uint64 frames)
{
    const unsigned char rate44100[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    return chunkBE ("COMM", Bytes().be (2, 2).be (frames, 4).be (16, 2) << juce::MemoryBlock (rate44100, sizeof (rate44100)));
}

juce::MemoryBlock ssnd (size_t audioBytes, uint64 offset = 0, std::optional<uint64> size = {})
{
    // The default size counts the two 4-byte fields and the offset's bytes: 400 bytes of audio
    // after an offset of 12 declare 8 + 12 + 400 = 420.
    return chunkBE ("SSND", Bytes().be (offset, 4).be (0, 4).zeros (offset + audioBytes), size);
}

juce::MemoryBlock caf (const juce::MemoryBlock& chunks)
{
    return Bytes() << "caff" << Bytes().be (1, 2).be (0, 2) << chunks;
}

juce::MemoryBlock cafChunk (const char* id, size_t bodySize, std::optional<uint64> size = {})
{
    // Sizes have 64 bits and no padding follows. For a data chunk, bodySize includes the 4-byte
    // edit count.
    return Bytes() << id << Bytes().be (size.value_or (bodySize), 8).zeros (bodySize);
}

/** STREAMINFO: 34 bytes, the 36-bit total in the low bits of byte 13 and bytes 14 to 17. */
juce::MemoryBlock flac (uint64 totalFrames, const juce::MemoryBlock& blocksAfter = {}, bool streamInfoLast = false)
{
    // 13 + 5 + 16 bytes make the 34. The total is written as 40 bits, so a caller can also set the
    // four bits above it, which belong to the bits per sample.
    return Bytes() << "fLaC" << Bytes().be (streamInfoLast ? 0x80u : 0u, 1).be (34, 3).zeros (13).be (totalFrames, 5).zeros (16)
                   << blocksAfter;
}

juce::MemoryBlock flacBlock (bool last, size_t bodySize, std::optional<uint64> size = {})
{
    return Bytes().be (last ? 0x81u : 0x01u, 1).be (size.value_or (bodySize), 3).zeros (bodySize);
}

constexpr int bos = 0x02, eos = 0x04;

/** An Ogg page: its 27-byte header, the segment table, the body (zeros
    unless given); its granule position is the body's size unless given. */
juce::MemoryBlock oggPage (int flags, size_t bodySize, const juce::MemoryBlock& packet = {}, std::optional<uint64> granule = {})
{
    Bytes b;
    (b << "OggS").le (0, 1).le (static_cast<uint64> (flags), 1).le (granule.value_or (bodySize), 8).le (1, 4).le (0, 4).le (0, 4)
                 .le (bodySize / 255 + 1, 1);

    // 700 bytes become segments of 255, 255 and 190, and an empty body one of 0. The count of
    // segments is a single byte, so bodySize may be at most 254 * 255 + 254 = 65024.
    for (size_t i = 0; i < bodySize / 255; ++i)
        b.le (255, 1);

    // The packet must not be longer than the body, or this unsigned subtraction wraps.
    return b.le (bodySize % 255, 1) << packet << zeros (bodySize - packet.getSize());
}

juce::MemoryBlock cut (const juce::MemoryBlock& file, size_t bytesLess)
{
    // bytesLess is how much goes, not how much stays, and must not exceed the file's size.
    return juce::MemoryBlock (file.getData(), file.getSize() - bytesLess);
}

/** A Layer III frame, padded to 417 bytes, with a Xing/Info frame's fields
    after the side information; header bytes 1 and 3 pick the MPEG version
    and the channels. */
juce::MemoryBlock mp3 (int byte1, int byte3, size_t sideInfo, const char* tag, uint64 flags, uint64 frames,
                       std::optional<std::pair<int, int>> delayAndPadding = std::pair { 576, 1000 })
{
    Bytes b;
    b.be (0xff, 1).be (static_cast<uint64> (byte1), 1).be (0x90, 1).be (static_cast<uint64> (byte3), 1).zeros (sideInfo) << tag;
    // Flags 2, 4 and 8 add room for the byte count, the 100-byte seek table and the quality: 0x0f
    // puts 108 zeros after the frame count, which is written whatever the flags say.
    b.be (flags, 4).be (frames, 4).zeros ((flags & 2 ? 4u : 0u) + (flags & 4 ? 100u : 0u) + (flags & 8 ? 4u : 0u));

    // Delay and padding share three bytes, 12 bits each: 576 is 0x240 and 1000 is 0x3e8, so the
    // bytes are 24 03 e8. Neither may exceed 4095.
    if (delayAndPadding.has_value())
        b << "LAME3.100" << Bytes().zeros (12).be (static_cast<uint64> (delayAndPadding->first << 12 | delayAndPadding->second), 3);

    return b.zeros (417 - b.out.getDataSize());
}

constexpr int mpeg1 = 0xfb, mpeg2 = 0xf3, mpeg25 = 0xe3, mpeg1LayerII = 0xfd, stereo = 0x00, mono = 0xc0;

juce::MemoryBlock id3 (size_t tagBytes, bool footer = false)
{
    Bytes b;
    (b << "ID3").be (4, 1).be (0, 1).be (footer ? 0x10u : 0u, 1);

    // Four bytes of 7 bits each, high bits first: 1000 is 7 * 128 + 104, so the size is written as
    // 0, 0, 7, 104.
    for (int shift = 21; shift >= 0; shift -= 7)
        b.be ((tagBytes >> shift) & 0x7f, 1);

    // The size leaves out the header and the footer, so id3 (1000, true) is 10 + 1000 + 10 bytes
    // long.
    return b.zeros (tagBytes + (footer ? 10 : 0));
}

/** What the file declares, read from a stream part-way through, which must
    be left where it was. */
DeclaredLength declaredIn (const juce::MemoryBlock& file, bool streamGoesOn = false)
{
    juce::MemoryInputStream stream (file, false);
    // Starting inside the headers shows that declaredLength finds the start of the file by itself;
    // a file under 7 bytes is entered at its end.
    const auto start = std::min<int64> (7, static_cast<int64> (file.getSize()));
    stream.setPosition (start);
    const auto result = declaredLength (sniffContainer (file.getData(), file.getSize()), stream, streamGoesOn);
    EXPECT_EQ (stream.getPosition(), start);
    return result;
}

struct Case
{
    const char* name;
    juce::MemoryBlock file;
    Kind kind;
    std::optional<int64> frames = {}, bytes = {};
    // How many of the declared frames decoding may leave out, such as an MP3's delay and padding.
    int64 framesMayLack = 0;
};

/** With streamGoesOn, each file is the first bytes of a pipe. */
void expectDeclared (const std::vector<Case>& cases, bool streamGoesOn = false)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto declared = declaredIn (c.file, streamGoesOn);
        EXPECT_EQ (declared.kind, c.kind);
        EXPECT_EQ (declared.frames, c.frames);
        EXPECT_EQ (declared.bytes, c.bytes);
        EXPECT_EQ (declared.framesMayLack, c.framesMayLack);
    }
}
} // namespace

TEST (DeclaredLength, ContainersAreKnownByTheirFirstBytes)
{
    // The Wave64 file has 40 bytes; cutting 25 leaves 15, one short of its first id. An ff byte
    // followed by 00 lacks the rest of the MPEG sync bits.
    const std::vector<std::pair<juce::MemoryBlock, Container>> cases {
        { riff ("RIFF", {}), Container::riff }, { riff ("RIFX", {}), Container::riff },
        { riff ("RF64", {}), Container::riff }, { riff ("BW64", {}), Container::riff },
        { w64 ({}), Container::wave64 },        { cut (w64 ({}), 40 - 15), Container::unknown },
        { aiff ({}), Container::aiff },         { flac (0), Container::flac },
        { caf ({}), Container::caf },           { oggPage (bos, 0), Container::ogg },
        { id3 (0), Container::mpeg },           { mp3 (mpeg1, stereo, 32, "", 0, 0), Container::mpeg },
        { Bytes().be (0xff00, 2), Container::unknown }, { Bytes() << "RIF", Container::unknown },
        { Bytes() << ".snd", Container::unknown },      { {}, Container::unknown },
    };

    for (const auto& [bytes, container] : cases)
        EXPECT_EQ (sniffContainer (bytes.getData(), bytes.getSize()), container) << bytes.toBase64Encoding();
}

// An empty data chunk is judged by what follows it: 400 bytes that form no chunk mean
// noAudioButMore, but a proper LIST chunk, or 3 bytes, too few for a chunk header, leave a known
// length of 0.
TEST (DeclaredLengthRiff, DataChunkSizeAgainstTheFile)
{
    const auto data400 = chunk ("data", zeros (400));

    // The data size is held against the bytes really there, so 400 declared with 300 present ends
    // early, while a RIFF size of 4 changes nothing. A LIST chunk claiming 1000 bytes with 100
    // present reaches past the whole 408-byte data chunk behind it.
    expectDeclared ({
        { "complete",                               riff ("RIFF", Bytes() << fmt << data400), Kind::known, {}, 400 },
        { "1000 chunks before the audio, odd sizes padded", riff ("RIFF", Bytes() << fmt << manyChunks (1000, false) << data400), Kind::known, {}, 400 },
        { "RIFF size wrong",                        riff ("RIFF", Bytes() << fmt << data400, 4), Kind::known, {}, 400 },
        { "a cut chunk after the audio",            riff ("RIFF", Bytes() << fmt << data400 << cut (chunk ("LIST", zeros (100)), 50)), Kind::known, {}, 400 },
        { "big-endian RIFX",                        riff ("RIFX", Bytes() << chunkBE ("fmt ", zeros (16)) << chunkBE ("data", zeros (400))), Kind::known, {}, 400 },
        { "audio cut",                              riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (300), 400)), Kind::endsEarly },
        { "a chunk before the audio cut",           riff ("RIFF", Bytes() << fmt << chunk ("LIST", zeros (100), 1000) << data400), Kind::endsEarly },
        { "no data chunk",                          riff ("RIFF", fmt), Kind::endsEarly },
        { "a chunk of hostile size",                riff ("RIFF", Bytes() << fmt << chunk ("LIST", zeros (8), allOnes32 - 1)), Kind::endsEarly },
        { "streamed: data size all ones",           riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (400), allOnes32)), Kind::unknown },
        { "streamed: RIFF and data sizes all ones", riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (400), allOnes32), allOnes32), Kind::unknown },
        { "empty, then audio",                      riff ("RIFF", Bytes() << fmt << chunk ("data", {}) << zeros (400)), Kind::noAudioButMore },
        { "empty, then another chunk",              riff ("RIFF", Bytes() << fmt << chunk ("data", {}) << chunk ("LIST", zeros (40))), Kind::known, {}, 0 },
        { "empty, then a few stray bytes",          riff ("RIFF", Bytes() << fmt << chunk ("data", {}) << zeros (3)), Kind::known, {}, 0 },
        { "one byte, then 16 KB of no chunks",      riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (1)) << zeros (16384)), Kind::strayBytesAfterAudio, {}, 1 },
        { "audio, then fewer stray bytes",          riff ("RIFF", Bytes() << fmt << data400 << zeros (300)), Kind::known, {}, 400 },
    });
}

// With streamGoesOn the end of the bytes is not the end of the file, so audio running past it is
// not cut, and what follows the audio is not judged: one byte before 16384 strays is a known 1,
// not strayBytesAfterAudio.
TEST (DeclaredLengthPipe, TheFirstBytesOfAPipeDeclareWhatTheirHeaderSays)
{
    const auto fmtOfFrames = [] (uint64 blockAlign) { return chunk ("fmt ", Bytes().zeros (12).le (blockAlign, 2).zeros (2)); };

    // The placeholder is 0x7ffff000 rounded down to whole frames: 4 divides it, 3 leaves a
    // remainder of 1 and gives 0x7fffefff. One 4-byte frame less, 0x7fffeffc, counts as a real
    // size. In AIFF, 0x1fc00000 frames of 4 bytes are 0x7f000000, to which SSND adds its 8 bytes
    // of fields.
    expectDeclared ({
        { "audio running on past them",       riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (100), 400)), Kind::known, {}, 400 },
        { "then bytes that are no chunks",    riff ("RIFF", Bytes() << fmt << chunk ("data", zeros (1)) << zeros (16384)), Kind::known, {}, 1 },
        { "no audio in them",                 riff ("RIFF", Bytes() << fmt << chunk ("LIST", zeros (100), 100000)), Kind::endsEarly },
        { "sox's placeholder",                riff ("RIFF", Bytes() << fmtOfFrames (4) << chunk ("data", zeros (100), 0x7ffff000)), Kind::unknown },
        { "sox's placeholder, 3-byte frames", riff ("RIFF", Bytes() << fmtOfFrames (3) << chunk ("data", zeros (99), 0x7fffefff)), Kind::unknown },
        { "a frame short of it",              riff ("RIFF", Bytes() << fmtOfFrames (4) << chunk ("data", zeros (100), 0x7fffeffc)), Kind::known, {}, 0x7fffeffc },
        { "AIFF",                             aiff (Bytes() << comm (100) << ssnd (100, 0, 408)), Kind::known, 100, 400 },
        { "sox's AIFF placeholder",           aiff (Bytes() << comm (0x1fc00000) << ssnd (100, 0, 0x7f000008)), Kind::unknown },
        { "Ogg, whose length is on its last page", oggPage (bos, 30, Bytes() << "\x01vorbis"), Kind::unknown },
    }, true);
}

TEST (DeclaredLengthRiff, Rf64TakesTheDataSizeFromDs64)
{
    // All ones in the 32-bit field refer the reader to ds64; a size given there is used instead of
    // the one in ds64.
    const auto rf64 = [] (const char* id, uint64 ds64DataSize, std::optional<uint64> dataSize = allOnes32)
    {
        return riff (id, Bytes() << ds64 (ds64DataSize) << fmt << chunk ("data", zeros (400), dataSize), allOnes32);
    };

    // With 400 bytes of audio, 401 is already one too many. Read as signed, 2^63 is negative and
    // 2^64 - 2 is -2, yet both must end early; 2^64 - 1 means a length not known.
    expectDeclared ({
        { "RF64",                          rf64 ("RF64", 400), Kind::known, {}, 400 },
        { "BW64",                          rf64 ("BW64", 400), Kind::known, {}, 400 },
        { "a 32-bit data size of its own", rf64 ("RF64", 0, 400), Kind::known, {}, 400 },
        { "audio cut",                     rf64 ("RF64", 401), Kind::endsEarly },
        { "hostile size 2^63",             rf64 ("RF64", twoTo63), Kind::endsEarly },
        { "hostile size 2^64 - 2",         rf64 ("RF64", allOnes64 - 1), Kind::endsEarly },
        { "streamed: ds64 all ones",       rf64 ("RF64", allOnes64), Kind::unknown },
        { "no ds64",                       riff ("RF64", Bytes() << fmt << chunk ("data", zeros (400), allOnes32)), Kind::unknown },
    });
}

TEST (DeclaredLengthWave64, DataChunkSizeAgainstTheFile)
{
    const auto fmt64 = w64Chunk ("fmt ", zeros (18));   // padded to 8

    // Cutting 9 bytes from the fmt chunk takes its 6 bytes of padding and 3 of the 18 in its body.
    // A size of 23 is below the 24-byte header it counts. 2^64 - 8 is -8 if read as signed, which
    // would move a reader backwards.
    expectDeclared ({
        { "complete",                  w64 (Bytes() << fmt64 << w64Chunk ("data", zeros (400))), Kind::known, {}, 400 },
        { "audio cut",                 w64 (Bytes() << fmt64 << cut (w64Chunk ("data", zeros (400)), 1)), Kind::endsEarly },
        { "a chunk before it cut",     w64 (Bytes() << cut (fmt64, 9)), Kind::endsEarly },
        { "a size under its header",   w64 (Bytes() << w64Chunk ("fmt ", {}, 23) << w64Chunk ("data", zeros (400))), Kind::endsEarly },
        { "hostile size 2^63",         w64 (Bytes() << fmt64 << w64Chunk ("data", zeros (400), twoTo63)), Kind::endsEarly },
        { "hostile size 2^64 - 8",     w64 (Bytes() << w64Chunk ("fmt ", zeros (16), allOnes64 - 7)), Kind::endsEarly },
        { "empty, then audio",         w64 (Bytes() << fmt64 << w64Chunk ("data", {}) << zeros (400)), Kind::noAudioButMore },
        { "empty, then another chunk", w64 (Bytes() << fmt64 << w64Chunk ("data", {}) << w64Chunk ("list", zeros (40))), Kind::known, {}, 0 },
        { "one byte, then no chunks",  w64 (Bytes() << fmt64 << w64Chunk ("data", zeros (1)) << zeros (16384)), Kind::strayBytesAfterAudio, {}, 1 },
    });
}

TEST (DeclaredLengthAiff, CommFramesAndSsndBytesInEitherOrder)
{
    // The bytes are the SSND size less its 8 bytes of fields and the offset: 420 - 8 - 12 = 400.
    // The frames come from COMM without a check against the bytes, so 4294967295 frames beside 400
    // bytes are known.
    expectDeclared ({
        { "complete",                   aiff (Bytes() << comm (100) << ssnd (400)), Kind::known, 100, 400 },
        { "SSND before COMM",           aiff (Bytes() << ssnd (400) << comm (100)), Kind::known, 100, 400 },
        { "1000 chunks before",         aiff (Bytes() << manyChunks (1000, true) << comm (100) << ssnd (400)), Kind::known, 100, 400 },
        { "AIFC, SSND with an offset",  aiff (Bytes() << chunkBE ("FVER", zeros (4)) << comm (100) << ssnd (400, 12), "AIFC"), Kind::known, 100, 400 },
        { "frame count over 2^31",      aiff (Bytes() << comm (allOnes32) << ssnd (400)), Kind::known, int64 { allOnes32 }, 400 },
        { "audio cut",                  aiff (Bytes() << comm (100) << cut (ssnd (400), 1)), Kind::endsEarly },
        { "a chunk before it cut",      aiff (Bytes() << comm (100) << chunkBE ("NAME", zeros (10), 1000) << ssnd (400)), Kind::endsEarly },
        { "hostile size",               aiff (Bytes() << comm (100) << chunkBE ("NAME", zeros (10), allOnes32)), Kind::endsEarly },
        { "no SSND",                    aiff (comm (100)), Kind::endsEarly },
        { "no SSND for no frames",      aiff (comm (0)), Kind::known, 0 },
    });
}

TEST (DeclaredLengthCaf, DataChunkSizeAgainstTheFile)
{
    const auto desc = cafChunk ("desc", 32);

    // A complete data chunk declares 404 bytes, 4 of them the edit count; the cut one declares the
    // same with 400 present. 2^63 - 1 overflows a signed position once more than 0 is added, and
    // -2 must not pass for the -1 of a streamed file.
    expectDeclared ({
        { "complete (the edit count is not audio)", caf (Bytes() << desc << cafChunk ("data", 4 + 400)), Kind::known, {}, 400 },
        { "streamed: size -1",                      caf (Bytes() << desc << cafChunk ("data", 400, allOnes64)), Kind::unknown },
        { "audio cut",                              caf (Bytes() << desc << cafChunk ("data", 400, 4 + 400)), Kind::endsEarly },
        { "a chunk before it cut",                  caf (Bytes() << cut (desc, 1)), Kind::endsEarly },
        { "no data chunk",                          caf (desc), Kind::endsEarly },
        { "hostile size 2^63 - 1",                  caf (Bytes() << desc << cafChunk ("data", 400, twoTo63 - 1)), Kind::endsEarly },
        { "hostile size -2",                        caf (Bytes() << cafChunk ("desc", 32, allOnes64 - 1)), Kind::endsEarly },
    });
}

TEST (DeclaredLengthFlac, StreamInfoTotalUnlessTheMetadataIsCut)
{
    const auto padding = flacBlock (true, 100);

    // 0xf0 shifted by 32 fills the four bits above the 36-bit total, which must be masked off to
    // leave 44100. The total of 2^35 + 5 would come out as 5 in 32-bit arithmetic.
    expectDeclared ({
        { "complete",                    flac (44100, padding), Kind::known, 44100 },
        { "STREAMINFO alone",            flac (44100, {}, true), Kind::known, 44100 },
        { "bits per sample beside the total", flac ((uint64 { 0xf0 } << 32) | 44100, padding), Kind::known, 44100 },
        { "36-bit total",                flac ((uint64 { 1 } << 35) + 5, padding), Kind::known, (int64 { 1 } << 35) + 5 },
        { "several blocks",              flac (44100, Bytes() << flacBlock (false, 40) << flacBlock (false, 0) << padding), Kind::known, 44100 },
        { "total not known",             flac (0, padding), Kind::unknown },
        { "a block cut",                 flac (44100, cut (padding, 1)), Kind::endsEarly },
        { "cut after a block not last",  flac (44100, flacBlock (false, 40)), Kind::endsEarly },
        { "hostile size",                flac (44100, flacBlock (true, 10, 0xffffff)), Kind::endsEarly },
    });
}

TEST (DeclaredLengthOgg, TheLastPageMustEndTheStream)
{
    const juce::MemoryBlock pages = Bytes() << oggPage (bos, 30) << oggPage (0, 255 * 254 + 3) << oggPage (0, 0);
    const juce::MemoryBlock complete = Bytes() << pages << oggPage (eos, 700);

    // The last page has 27 + 3 + 700 = 730 bytes, so cutting 705 leaves 25, less than its fixed
    // header. Bytes that are no page may follow the end of the stream but not stand between pages,
    // and a page begun after the end must be whole.
    expectDeclared ({
        { "complete",                      complete, Kind::complete },
        { "one page that ends its stream", oggPage (bos | eos, 100), Kind::complete },
        { "chained streams",               Bytes() << complete << oggPage (bos, 30) << oggPage (eos, 10), Kind::complete },
        { "junk after the end",            Bytes() << complete << "junk\n", Kind::complete },
        { "zeros after the end",           Bytes() << complete << zeros (4000), Kind::complete },
        { "cut mid-page",                  cut (complete, 1), Kind::endsEarly },
        { "cut in a page header",          Bytes() << pages << cut (oggPage (eos, 700), 700 + 5), Kind::endsEarly },
        { "cut at a page boundary",        pages, Kind::endsEarly },
        { "junk before the end",           Bytes() << pages << "junk" << oggPage (eos, 700), Kind::endsEarly },
        { "a cut page after the end",      Bytes() << complete << cut (oggPage (bos, 30), 1), Kind::endsEarly },
    });
}

TEST (DeclaredLengthOgg, AVorbisOrOpusStreamCountsItsFramesInItsLastGranulePosition)
{
    const juce::MemoryBlock vorbisHead = Bytes() << "\x01vorbis" << Bytes().le (0, 4).le (2, 1).le (44100, 4);
    const juce::MemoryBlock opusHead = Bytes() << "OpusHead" << Bytes().le (1, 1).le (2, 1).le (312, 2).le (16000, 4);
    // The return type is spelled out so that the chain becomes a block; deduced, it would be
    // Bytes, which cannot be copied because its stream cannot.
    const auto stream = [] (const juce::MemoryBlock& head, uint64 lastGranule) -> juce::MemoryBlock
    {
        return Bytes() << oggPage (bos, 30, head, 0) << oggPage (0, 300, {}, allOnes64) << oggPage (eos, 40, {}, lastGranule);
    };

    // Opus takes its pre-skip of 312 off the last granule position: 1080 gives 768, and 100 gives
    // 0, not -212. Each chained stream counts from its own start, so the last position, 200, is
    // not the file's length and no frames are expected.
    expectDeclared ({
        { "Vorbis",                           stream (vorbisHead, 13230), Kind::known, 13230 },
        { "Opus, at 48 kHz less its pre-skip", stream (opusHead, 1080), Kind::known, 1080 - 312 },
        { "Opus shorter than its pre-skip",   stream (opusHead, 100), Kind::known, 0 },
        { "chained streams",                  Bytes() << stream (vorbisHead, 100) << stream (vorbisHead, 200), Kind::complete },
    });

    // The header's input rate of 16000 Hz must not be taken for the rate that the granule position
    // counts in.
    EXPECT_EQ (declaredIn (stream (opusHead, 1080)).framesRate, 48000);
    EXPECT_EQ (declaredIn (stream (vorbisHead, 13230)).framesRate, 0) << "the stream's own rate";
}

// The cut Info frame keeps 4 + 32 + 6 = 42 bytes, so it ends two bytes into its flags. Four bytes
// of 7f declare an ID3 tag of 2^28 - 1 bytes.
TEST (DeclaredLengthMp3, XingFramesLessTheLameDelayAndPadding)
{
    const auto info = mp3 (mpeg1, stereo, 32, "Info", 0x0f, 100);

    // An MPEG-1 frame here holds 1152 samples per channel, an MPEG-2 or 2.5 frame 576. What may
    // lack is the delay plus the padding, where the padding counts as no less than the decoder's
    // own delay of 529: 100 becomes 529, and without a LAME tag 529 stands alone.
    expectDeclared ({
        { "MPEG-1 stereo",                       info, Kind::known, 100 * 1152, {}, 576 + 1000 },
        { "MPEG-1 mono",                         mp3 (mpeg1, mono, 17, "Xing", 0x0f, 100), Kind::known, 100 * 1152, {}, 576 + 1000 },
        { "MPEG-2 stereo",                       mp3 (mpeg2, stereo, 17, "Info", 0x0f, 100), Kind::known, 100 * 576, {}, 576 + 1000 },
        { "MPEG-2.5 mono",                       mp3 (mpeg25, mono, 9, "Xing", 0x0f, 100), Kind::known, 100 * 576, {}, 576 + 1000 },
        { "Layer II",                            mp3 (mpeg1LayerII, stereo, 32, "Info", 0x0f, 100), Kind::known, 100 * 1152, {}, 576 + 1000 },
        { "frame count alone, then the tag",     mp3 (mpeg1, stereo, 32, "Xing", 0x01, 100), Kind::known, 100 * 1152, {}, 576 + 1000 },
        { "padding under the decoder's delay",   mp3 (mpeg1, stereo, 32, "Info", 0x0f, 100, std::pair { 576, 100 }), Kind::known, 100 * 1152, {}, 576 + 529 },
        { "no LAME tag",                         mp3 (mpeg1, stereo, 32, "Xing", 0x0f, 100, std::nullopt), Kind::known, 100 * 1152, {}, 529 },
        { "after an ID3 tag with a footer",      Bytes() << id3 (1000, true) << info, Kind::known, 100 * 1152, {}, 576 + 1000 },
        { "no Xing or Info",                     mp3 (mpeg1, stereo, 32, "", 0, 0), Kind::unknown },
        { "no frame count",                      mp3 (mpeg1, stereo, 32, "Xing", 0x0e, 100), Kind::unknown },
        { "a frame count of 0",                  mp3 (mpeg1, stereo, 32, "Xing", 0x0f, 0), Kind::unknown },
        { "no frame after the ID3 tag",          Bytes() << id3 (100) << zeros (500), Kind::unknown },
        { "ID3 tag cut",                         cut (id3 (1000), 1), Kind::endsEarly },
        { "ID3 tag of hostile size",             Bytes() << "ID3" << Bytes().be (0x040000, 3).be (0x7f7f7f7f, 4).zeros (100), Kind::endsEarly },
        { "Info frame cut in its fields",        cut (info, 417 - 4 - 32 - 6), Kind::endsEarly },
    });
}

namespace
{
/** The bytes where each Layer III frame starts, from the first byte on. */
std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& file)
{
    // Bit rates by the header's 4-bit index, the first row for MPEG-1, the second for MPEG-2 and
    // 2.5. The index must be 1 to 14: 15 lies outside the table and 0 would give a frame of no
    // length.
    constexpr int kbps[2][15] { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
                                { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } };
    constexpr int mpeg1Rates[] { 44100, 48000, 32000 };
    const auto* b = static_cast<const unsigned char*> (file.getData());
    std::vector<size_t> starts;

    // Each frame's size leads to the next, so the file must begin with a frame, with no ID3 tag
    // before it. The walk ends where no ff byte follows or less than a header is left.
    for (size_t pos = 0; pos + 4 <= file.getSize() && b[pos] == 0xff;)
    {
        const auto version = (b[pos + 1] >> 3) & 3, isMpeg1 = version == 3 ? 1 : 0;
        const auto rate = mpeg1Rates[(b[pos + 2] >> 2) & 3] >> (isMpeg1 ? 0 : version == 2 ? 1 : 2);
        starts.push_back (pos);
        // 128 kbit/s at 44100 Hz gives 144 * 1000 * 128 / 44100 = 417 bytes, and the padding bit
        // adds one. MPEG-2 frames hold half the audio, hence 72.
        pos += static_cast<size_t> ((isMpeg1 ? 144 : 72) * 1000 * kbps[1 - isMpeg1][b[pos + 2] >> 4] / rate + ((b[pos + 2] >> 1) & 1));
    }

    return starts;
}

// Counts the frames libsndfile really hands out, not those its SF_INFO claims. A file it refuses
// to open counts as 0.
int64 framesDecoded (const juce::File& file, const juce::MemoryBlock& bytes)
{
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return 0;

    std::vector<float> buffer (static_cast<size_t> (1024 * info.channels));
    int64 total = 0;

    for (sf_count_t n; (n = sf_readf_float (sf, buffer.data(), 1024)) > 0;)
        total += n;

    sf_close (sf);
    return total;
}
} // namespace

TEST (DeclaredLengthMp3, LibsndfileDecodesCompleteFilesToTheLengthDeclaredAndCutOnesShort)
{
    ScratchFolder scratch;
    const auto file = scratch["test.mp3"], decoded = scratch["decoded.mp3"];

    struct Written { double rate; int channels, frames; };

    for (const auto& [rate, channels, frames] : { Written { 44100.0, 2, 44100 }, Written { 22050.0, 1, 12345 }, Written { 48000.0, 1, 4410 } })
    {
        SCOPED_TRACE ((juce::String (rate) + " Hz, " + juce::String (channels) + " channels, " + juce::String (frames) + " frames").toStdString());
        writeWithLibsndfile (file, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, testSignal (channels, frames, 0.5f), rate);
        const auto bytes = bytesOf (file);
        const auto declared = declaredIn (bytes);
        ASSERT_EQ (declared.kind, Kind::known);
        const auto least = *declared.frames - declared.framesMayLack;

        // LAME pads past the decoder's delay, so the tag gives the length exactly.
        EXPECT_EQ (least, frames);
        EXPECT_GE (framesDecoded (decoded, bytes), least);

        const auto starts = mp3FrameStarts (bytes);
        // One frame more than declared, as the Info frame holds no audio and is not in its own
        // count. This also confirms the frame walk before its offsets are used for cutting.
        ASSERT_EQ (static_cast<int64> (starts.size()), *declared.frames / (rate < 32000.0 ? 576 : 1152) + 1);
        // Keeps the bytes before the second-last frame, so two whole frames are gone and the
        // decoder must come up short.
        EXPECT_LT (framesDecoded (decoded, cut (bytes, bytes.getSize() - starts[starts.size() - 2])), least);

        // Without its Info frame: a plain MP3 of no declared length, which libsndfile still reads.
        const juce::MemoryBlock plain (bytes.begin() + starts[1], bytes.getSize() - starts[1]);
        EXPECT_EQ (declaredIn (plain).kind, Kind::unknown);
        EXPECT_GT (framesDecoded (decoded, plain), 0);
    }
}
