/*
 * Builds small audio files with libsndfile, damages some of them byte by byte, runs the tool on
 * them and counts the frames that come out. Bytes go from write through cut, putUint32 or a direct
 * edit to make, which puts them back in the scratch folder for runTool or failureOf. The checks
 * then compare the report's sample count with a separate decode by framesIn. Most renders go to
 * the same out.wav, so the command lines pass --overwrite.
 */
#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

/*  Lengths, container by container, through the whole tool: a cut file is
    refused whatever its kind, a stream of unknown length renders to its end,
    and every output holds exactly the input's frames, none included.
*/
namespace
{
const juce::String cutShort ("the file ends before its audio does");

/** Frames of a file as libsndfile decodes it, to its end. */
juce::int64 framesIn (const juce::File& file)
{
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // braces.
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    // The -1 can equal no frame count, so a comparison in the calling test fails as well.
    if (sf == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return -1;
    }

    std::vector<float> block (static_cast<size_t> (4096 * info.channels));
    juce::int64 frames = 0;

    // Reads until a call returns no frames and leaves info.frames unused, since a header's count
    // may be absent or wrong here. sf_readf_float counts frames, not samples: a full stereo block
    // is 4096 frames in 8192 floats.
    while (const auto n = sf_readf_float (sf, block.data(), 4096))
        frames += n;

    sf_close (sf);
    return frames;
}

// Copies the leading share of the bytes, rounded down: 0.5 of 1001 bytes is 500. The share must
// lie between 0 and 1, or the copy would read past the block.
juce::MemoryBlock cut (const juce::MemoryBlock& bytes, double share)
{
    return { bytes.getData(), static_cast<size_t> (static_cast<double> (bytes.getSize()) * share) };
}

// Overwrites four bytes in place, lowest byte first as RIFF, W64 and Ogg store them: 0x12345678
// becomes 78 56 34 12. The block does not grow, so offset + 3 must lie inside it.
void putUint32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[static_cast<int> (offset + i)] = static_cast<char> (value >> (8 * i));
}

/** Where a four-character id first appears in the bytes. */
size_t offsetOf (const juce::MemoryBlock& bytes, const char* id)
{
    // The explicit size keeps the zero bytes of a binary header from ending the string, and so the
    // search, early.
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto at = text.find (id);
    EXPECT_NE (at, std::string::npos) << id;
    return at;
}

/** The bytes of an MPEG audio frame at the start, by its header (Layer III). */
size_t mpegFrameBytes (const juce::MemoryBlock& bytes)
{
    // The block must begin with a valid frame header: the reserved rate index 3 maps to 0, which
    // would be divided by.
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const auto mpeg1 = (b[1] & 0x08) != 0;
    static constexpr int kbpsMpeg1[] { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static constexpr int kbpsMpeg2[] { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 };
    static constexpr int rates[] { 44100, 48000, 32000, 0 };
    const auto kbps = (mpeg1 ? kbpsMpeg1 : kbpsMpeg2)[b[2] >> 4];
    const auto rate = rates[(b[2] >> 2) & 3] / (mpeg1 ? 1 : 2);
    // The multiplication comes first, then the division rounds down, then the padding bit adds one
    // byte. An MPEG-1 frame whose third byte is 0x90 has bit rate index 9 (128 kbps) and rate
    // index 0 (44100 Hz): 144000 * 128 / 44100 gives 417 bytes, and 0x92 sets the padding bit for
    // 418.
    return static_cast<size_t> ((mpeg1 ? 144000 : 72000) * kbps / rate + ((b[2] >> 1) & 1));
}

// googletest constructs the fixture anew for each test, so files are shared between the cases of
// one test but not between tests.
class ContainerTest : public testing::Test
{
protected:
    juce::File write (const juce::String& name, int sfFormat, int numChannels = 2, int numFrames = 20000)
    {
        // 48 kHz is a rate that every format used here accepts, Opus included, which takes only a
        // few.
        writeWithLibsndfile (scratch[name], sfFormat, testSignal (numChannels, numFrames, 0.9f), 48000.0);
        return scratch[name];
    }

    // Replaces whatever the scratch file of that name held, so a test can write a file, change its
    // bytes and store them under the same or another name.
    juce::File make (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        scratch[name].replaceWithData (bytes.getData(), bytes.getSize());
        return scratch[name];
    }

    /** Renders into float WAV; the report of the one file. */
    Report render (const juce::File& input)
    {
        const auto finished = runTool ({ path (input), "-o", path (scratch["out.wav"]), "--bits", "32", "--overwrite" });
        EXPECT_EQ (finished.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty result has to become a default Report
        // instead of being indexed.
        return finished.empty() ? Report {} : finished[0].second;
    }

    ScratchFolder scratch;
};
} // namespace

TEST_F (ContainerTest, ACutFileOfEveryKindIsRefusedAsCut)
{
    const std::pair<const char*, int> kinds[] {
        { "wav.wav",      SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "wavex.wav",    SF_FORMAT_WAVEX | SF_FORMAT_PCM_24 },
        { "rf64.wav",     SF_FORMAT_RF64 | SF_FORMAT_FLOAT },
        { "w64.w64",      SF_FORMAT_W64 | SF_FORMAT_PCM_16 },
        { "aiff.aiff",    SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "aifc.aiff",    SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "caf.caf",      SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
        { "flac.flac",    SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "vorbis.ogg",   SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "opus.opus",    SF_FORMAT_OGG | SF_FORMAT_OPUS },
        { "mp3.mp3",      SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },   // with its Xing frame
    };

    // For 16-bit PCM the audio is 20000 * 2 * 2 = 80000 bytes: 0.02 leaves about 1600 bytes,
    // little more than the headers, and 0.97 loses only the last 3 percent.
    for (const auto& [name, sfFormat] : kinds)
        for (const auto share : { 0.02, 0.6, 0.97 })
        {
            SCOPED_TRACE (juce::String (name) + " cut to " + juce::String (share));
            const auto whole = bytesOf (write (name, sfFormat));
            const auto input = make (juce::String ("cut-") + name, cut (whole, share));
            const auto failure = failureOf ({ path (input), "-o", path (scratch["out.wav"]), "--overwrite" });

            // An assertion, because the lines below dereference the failure.
            ASSERT_TRUE (failure.has_value());
            EXPECT_EQ (failure->exitCode, exitFailure);
            EXPECT_TRUE (juce::String (failure->what()).contains (cutShort)) << failure->what();
            // The name is shared by all the cases, so an output left behind by an earlier one
            // would show up here too.
            EXPECT_FALSE (scratch["out.wav"].exists());
        }
}

TEST_F (ContainerTest, AStreamOfUnknownLengthRendersToItsEndAndSaysSo)
{
    const auto wav = bytesOf (write ("wav.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto rf64 = bytesOf (write ("rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24));

    auto wavDataUnknown = wav;
    // The size field follows the four-character id, hence + 4. The second variant also overwrites
    // the RIFF size, at byte 4 of the file.
    putUint32 (wavDataUnknown, offsetOf (wav, "data") + 4, 0xffffffff);
    auto wavAllUnknown = wavDataUnknown;
    putUint32 (wavAllUnknown, 4, 0xffffffff);

    // ds64: RIFF size, then the data size, each 64 bits.
    auto rf64Unknown = rf64;
    // After the id and chunk size (8 bytes) and the 64-bit RIFF size (8 more), the data size
    // starts at 16. Its low and high halves are both filled with ones; the RIFF size stays as
    // written.
    putUint32 (rf64Unknown, offsetOf (rf64, "ds64") + 16, 0xffffffff);
    putUint32 (rf64Unknown, offsetOf (rf64, "ds64") + 20, 0xffffffff);

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "data-unknown.wav", wavDataUnknown },
        { "all-unknown.wav",  wavAllUnknown },
        { "unknown.rf64",     rf64Unknown },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        const auto report = render (make (name, bytes));
        EXPECT_FALSE (report.lengthDeclared);
        // The report counts samples over both channels, 40000 here, while framesIn counts frames.
        EXPECT_EQ (report.numSamples, 2 * 20000);
        EXPECT_EQ (framesIn (scratch["out.wav"]), 20000);
        EXPECT_TRUE (summaryLine ({ scratch[name], scratch["out.wav"] }, report).endsWith ("(no length in its header: read to the end)"));
    }

    // Declared lengths are not remarked on.
    EXPECT_TRUE (render (scratch["wav.wav"]).lengthDeclared);
}

TEST_F (ContainerTest, AnMp3WithoutAnInfoFrameRendersWhatIsThereUnlessItsDecoderStopsShort)
{
    // Constant bit rate, the Info frame cut off: a complete stream that
    // declares no length.
    const auto input = scratch["cbr.mp3"];
    {
        SF_INFO info { 0, 44100, 2, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0, 0 };
        auto* sf = sf_open (input.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (sf, nullptr);
        int mode = SF_BITRATE_MODE_CONSTANT;
        // Set before the first write, so that the whole stream is encoded at a constant rate and
        // its bytes are proportional to its duration.
        sf_command (sf, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        const auto signal = testSignal (2, 30000, 0.9f);
        std::vector<float> interleaved;

        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved.push_back (signal.getSample (ch, i));

        sf_writef_float (sf, interleaved.data(), signal.getNumSamples());
        // The file has to be closed before its bytes are read back below.
        sf_close (sf);
    }

    const auto withInfo = bytesOf (input);
    const auto frameBytes = mpegFrameBytes (withInfo);
    const juce::MemoryBlock noInfo (static_cast<const char*> (withInfo.getData()) + frameBytes, withInfo.getSize() - frameBytes);

    const auto whole = render (make ("noinfo.mp3", noInfo));
    EXPECT_FALSE (whole.lengthDeclared);
    // At least, not exactly: the encoder pads the audio, and the record of how much to trim went
    // with the Info frame.
    EXPECT_GE (whole.numSamples, 2 * 30000);

    // With no declared length a cut cannot be noticed, so this renders instead of being refused.
    // Half the bytes at a constant rate make about half the audio, and the bounds of one and two
    // thirds leave room for frame boundaries.
    const auto part = render (make ("noinfo-cut.mp3", cut (noInfo, 0.5)));
    EXPECT_GT (part.numSamples, whole.numSamples / 3);
    EXPECT_LT (part.numSamples, whole.numSamples * 2 / 3);

    // Variable bit rate without its Xing frame: the decoder's estimate from
    // the first frame falls short of the audio, which is an error, not a
    // short output.
    const auto vbr = bytesOf (write ("vbr.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 50000));
    const auto vbrFrame = mpegFrameBytes (vbr);
    const auto noXing = make ("noxing.mp3", { static_cast<const char*> (vbr.getData()) + vbrFrame, vbr.getSize() - vbrFrame });

    // How far the estimate falls short is up to the decoder, so the refusal is only required when
    // libsndfile itself stops well before the 50000 frames written.
    if (framesIn (noXing) < 40000)
    {
        const auto failure = failureOf ({ path (noXing), "-o", path (scratch["out.wav"]), "--overwrite" });
        ASSERT_TRUE (failure.has_value());
        EXPECT_TRUE (juce::String (failure->what()).contains ("cannot read it to its end")) << failure->what();
    }
}

TEST_F (ContainerTest, EveryOutputHoldsExactlyTheInputsFramesNoneIncluded)
{
    // 4097 is one frame more than framesIn reads at a time, so its count has to carry over into a
    // second block.
    for (const auto numFrames : { 0, 1, 2, 3, 4097 })
    {
        const auto input = write ("in" + juce::String (numFrames) + ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, numFrames);

        for (const auto format : allFormats)
            for (const auto bits : bitDepthsOf (format))
            {
                if (bits == 8)
                    continue;

                SCOPED_TRACE (formatName (format) + " " + juce::String (bits) + " bits, " + juce::String (numFrames) + " frames");
                // The extension is all that tells the tool which format to write, as the arguments
                // name only the bit depth.
                const auto output = scratch["out" + fileExtensionOf (format)];
                runTool ({ path (input), "-o", path (output), "--bits", juce::String (bits), "--overwrite" });

                EXPECT_EQ (framesIn (output), numFrames);
                const InputFile readAgain (output);
                EXPECT_EQ (readAgain.info().formatName, formatName (format));
            }
    }
}

namespace
{
/** Ogg's page checksum (CRC-32, polynomial 0x04c11db7, not reflected), put
    right again on every page after bytes in them were changed. */
void fixOggChecksums (juce::MemoryBlock& bytes)
{
    auto* b = static_cast<unsigned char*> (bytes.getData());

    for (size_t pos = 0; pos + 27 <= bytes.getSize() && std::memcmp (b + pos, "OggS", 4) == 0;)
    {
        // A page is a 27-byte header, a table with one length byte per segment, and the segments.
        // With two segments of 255 and 10 bytes that makes 27 + 2 + 265 = 294.
        size_t length = 27 + b[pos + 26];

        for (size_t i = 0; i < b[pos + 26]; ++i)
            length += b[pos + 27 + i];

        // The checksum is computed with its own field set to zero, so the old value must be
        // cleared first.
        std::memset (b + pos + 22, 0, 4);
        juce::uint32 crc = 0;

        for (size_t i = 0; i < length; ++i)
        {
            crc ^= static_cast<juce::uint32> (b[pos + i]) << 24;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }

        putUint32 (bytes, pos + 22, crc);
        pos += length;
    }
}
} // namespace

TEST_F (ContainerTest, AHeaderThatHidesAudioOrCountsItWrongIsRefusedNamingBothNumbers)
{
    // COMM counts 1 frame of the SSND chunk's 19200.
    auto aiff = bytesOf (write ("counts.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 19200));
    // The id, the chunk size and the 16-bit channel count take 10 bytes. AIFF is big-endian, so
    // the count is set byte by byte: putUint32 would store 1 the wrong way round.
    const auto frameCountAt = offsetOf (aiff, "COMM") + 10;
    aiff[static_cast<int> (frameCountAt)] = aiff[static_cast<int> (frameCountAt) + 1] = aiff[static_cast<int> (frameCountAt) + 2] = 0;
    aiff[static_cast<int> (frameCountAt) + 3] = 1;

    // An audio chunk of one byte, followed by 16 KB that are no chunks.
    auto w64 = bytesOf (write ("stray.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 8192));
    // A W64 chunk starts with a 16-byte id, and the size after it includes the 24 bytes of id and
    // size, so 25 means one byte of audio. Padded to 8, the chunk ends 8 bytes into the 16384 of
    // audio, which leaves the 16376 in the message.
    const auto dataSizeAt = offsetOf (w64, "data") + 16;
    putUint32 (w64, dataSizeAt, 24 + 1);

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "counts.aiff", aiff },
        { "stray.w64",   w64 },
    };
    // Matched to cases by index, so both arrays must keep the same order.
    const juce::String messages[] {
        "damaged header (it declares 1 frame, but its audio chunk holds 19200)",
        "damaged header (its audio chunk holds 1 byte, but 16376 bytes that are no chunks follow it)",   // after its padding to 8
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto input = make (juce::String ("damaged-") + cases[i].first, cases[i].second);
        const auto failure = failureOf ({ path (input), "-o", path (scratch["out.wav"]), "--overwrite" });
        ASSERT_TRUE (failure.has_value()) << cases[i].first;
        EXPECT_EQ (juce::String (failure->what()), path (input) + ": " + messages[i]);
    }

    // Well-formed chunks after the audio are nothing of the kind.
    auto wav = bytesOf (write ("tail.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 20000));
    // The length is given because the literal contains zeros: 8 bytes of chunk header and the 16
    // it declares.
    wav.append ("LIST\x10\0\0\0INFOISFT\x04\0\0\0abc\0", 24);
    EXPECT_EQ (render (make ("tail-chunk.wav", wav)).numSamples, 2 * 20000);
}

TEST_F (ContainerTest, AnOggStreamDeclaresItsLengthInItsLastGranulePosition)
{
    // Codebooks that no longer decode: libsndfile opens the file and reads
    // nothing, though the last page counts 13230 frames.
    auto vorbis = bytesOf (write ("vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 13230));
    const auto setup = std::string (static_cast<const char*> (vorbis.getData()), vorbis.getSize()).find ("\x05vorbis");
    ASSERT_NE (setup, std::string::npos);
    vorbis[static_cast<int> (setup + 20)] ^= 0x5a;
    // With stale checksums the decoder would drop the changed pages, and the test would no longer
    // be about codebooks.
    fixOggChecksums (vorbis);
    const auto damaged = make ("damaged-setup.ogg", vorbis);
    // Confirms the premise: if libsndfile could still decode the file, the refusal below would
    // prove nothing.
    ASSERT_EQ (framesIn (damaged), 0) << "the damage no longer shows as intended";

    const auto failure = failureOf ({ path (damaged), "-o", path (scratch["out.wav"]), "--overwrite" });
    ASSERT_TRUE (failure.has_value());
    EXPECT_TRUE (juce::String (failure->what()).contains (cutShort)) << failure->what();

    // Opus counts at 48 kHz, its pre-skip included, whatever rate it decodes
    // at; bytes after its last page are no more audio.
    for (const auto rate : { 48000, 16000 })
    {
        const auto name = "opus-" + juce::String (rate) + ".opus";
        // At 16 kHz the 256 frames span 768 positions of the 48 kHz count, so the declared length
        // comes out right only if it is scaled to the decoding rate.
        writeWithLibsndfile (scratch[name], SF_FORMAT_OGG | SF_FORMAT_OPUS, testSignal (2, 256, 0.9f), rate);
        auto opus = bytesOf (scratch[name]);
        opus.append (juce::String::repeatedString ("x", 1000).toRawUTF8(), 1000);

        SCOPED_TRACE (name);
        const auto report = render (make ("tail-" + name, opus));
        EXPECT_TRUE (report.lengthDeclared);
        EXPECT_EQ (report.numSamples, 2 * 256);
        EXPECT_EQ (framesIn (scratch["out.wav"]), 256);
    }
}
