/*
 * Builds audio files, many of them damaged by hand, runs render command lines on them, and checks
 * how each run ends. Byte builders produce the raw contents, and the fixture writes them into its
 * scratch folder and runs the arguments. For a command that must fail, it compares the folder's
 * names and contents from before and after the run. The last test works differently: its input may
 * be refused or rendered, so it checks whichever outcome occurred and clears up after each
 * variant.
 */
#include "RenderTestFiles.h"

#include <filesystem>
#include <functional>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using namespace velmora::render;
using namespace velmora::render::test;

/*  Files and command lines that must end in a one-line error, with nothing
    created or changed. The damaged files are made here, byte by byte.
*/
namespace
{
/** A canonical PCM WAV file; any field may lie. The samples are a ramp. */
struct WavFile
{
    // The defaults describe a consistent file: 2 channels of 16 bits make 4-byte frames, so 100
    // frames are 400 bytes of audio. Changing channels or bits also changes how many bytes are
    // written, while rate and formatTag alter the header alone.
    int channels = 2, bits = 16, rate = 44100, frames = 100, formatTag = 1;
    // Left empty, the header states the true size. Zero counts as a set value, so it declares an
    // empty data chunk although the samples still follow.
    std::optional<int> declaredDataBytes;
    bool dataChunk = true;       // without it, the samples follow under another name
    juce::MemoryBlock trailer;   // chunks after the audio

    // The body is built first because the RIFF header in front of it needs its length. That outer
    // size is measured from the bytes present, so a false declaredDataBytes makes the data chunk
    // disagree with the file around it. With the defaults the outer size is 4 + 24 + 8 + 400 =
    // 436.
    juce::MemoryBlock bytes() const
    {
        const auto blockAlign = channels * bits / 8;
        const auto dataBytes = frames * blockAlign;

        juce::MemoryOutputStream body;
        body.write ("WAVEfmt ", 8);
        body.writeInt (16);
        body.writeShort (static_cast<short> (formatTag));
        body.writeShort (static_cast<short> (channels));
        body.writeInt (rate);
        body.writeInt (rate * blockAlign);
        body.writeShort (static_cast<short> (blockAlign));
        body.writeShort (static_cast<short> (bits));
        body.write (dataChunk ? "data" : "junk", 4);
        body.writeInt (declaredDataBytes.value_or (dataBytes));

        for (int i = 0; i < dataBytes; ++i)
            body.writeByte (static_cast<char> (i * 7));

        body.write (trailer.getData(), trailer.getSize());

        juce::MemoryOutputStream file;
        file.write ("RIFF", 4);
        file.writeInt (static_cast<int> (body.getDataSize()));
        file << body.getMemoryBlock();
        return file.getMemoryBlock();
    }
};

/** A big-endian AIFF file at 44.1 kHz; the frame count may lie. */
juce::MemoryBlock aiffBytes (int channels, int bits, int framesPresent, int framesDeclared)
{
    const auto bytesPerFrame = channels * bits / 8;

    juce::MemoryOutputStream body;
    body.write ("AIFFCOMM", 8);
    // The chunk's 18 bytes are 2 for channels, 4 for frames, 2 for bits and 10 for the rate, which
    // AIFF stores as an 80-bit float and not as an integer.
    body.writeIntBigEndian (18);
    body.writeShortBigEndian (static_cast<short> (channels));
    body.writeIntBigEndian (framesDeclared);
    body.writeShortBigEndian (static_cast<short> (bits));
    const unsigned char rate44100[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    body.write (rate44100, sizeof (rate44100));
    body.write ("SSND", 4);
    // The chunk size follows the declared frames, not those present: 1000 declared stereo 16-bit
    // frames give 4008, though 10 frames supply only 40 bytes. The extra 8 are the offset and
    // block size fields written next. A negative count is clamped here, so that it lies in the
    // COMM chunk alone and this size stays at 8.
    body.writeIntBigEndian (std::max (framesDeclared, 0) * bytesPerFrame + 8);
    body.writeIntBigEndian (0);
    body.writeIntBigEndian (0);

    for (int i = 0; i < framesPresent * bytesPerFrame; ++i)
        body.writeByte (static_cast<char> (i * 7));

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian (static_cast<int> (body.getDataSize()));
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** A valid Sun/NeXT .au file: audio, but of a kind velmora-render does not
    read, so libsndfile's parser for it must never see it. */
juce::MemoryBlock sunAuBytes()
{
    juce::MemoryOutputStream file;
    file.write (".snd", 4);

    for (const auto field : { 24, 8, 3, 44100, 1 })   // header size, data size, 16-bit, rate, mono
        file.writeIntBigEndian (field);

    file.writeIntBigEndian (0x12345678);
    return file.getMemoryBlock();
}

juce::MemoryBlock textBytes (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

class BadInputTest : public testing::Test
{
protected:
    // Creates parent folders as needed, so a name may contain a path. The checks are EXPECT and
    // not ASSERT because a gtest ASSERT returns without a value, which a function returning a file
    // cannot do.
    juce::File make (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = scratch[name];
        file.getParentDirectory().createDirectory();

        // replaceWithData deletes the file for no bytes.
        if (bytes.isEmpty())
            EXPECT_TRUE (file.deleteFile() && file.create().wasOk());
        else
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        return file;
    }

    juce::File makeAudio (const juce::String& name, FileFormat format, int bits, int numChannels, int numFrames = 2000)
    {
        const auto file = scratch[name];
        file.getParentDirectory().createDirectory();
        writeAudioFile (file, format, testSignal (numChannels, numFrames, 0.9f), 44100.0, bits);
        return file;
    }

    /** Runs the command line and checks that it failed with the exit code and
        message given, creating, removing and changing nothing. Returns the message. */
    juce::String expectRefused (const juce::StringArray& arguments, int exitCode, const juce::String& fragment)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));

        // The snapshot has to be taken before the command runs. Names and contents are kept apart:
        // the names reveal files added or removed, the contents reveal a file rewritten under its
        // old name.
        const auto before = scratch.contents();
        // As text, not MemoryBlocks: JUCE compares two empty blocks with a
        // memcmp of null pointers, which the sanitizer build stops at.
        std::vector<juce::String> contentsBefore;

        for (const auto& name : before)
            contentsBefore.push_back (bytesOf (scratch[name]).toBase64Encoding());

        const auto failure = failureOf (arguments);

        // An accepted command is recorded as a failure but does not end the test, so the remaining
        // cases of a table still run. The caller gets an empty message.
        if (! failure.has_value())
        {
            ADD_FAILURE() << "accepted";
            return {};
        }

        EXPECT_EQ (failure->exitCode, exitCode) << failure->what();
        const juce::String message (failure->what());
        EXPECT_TRUE (message.contains (fragment)) << message;
        EXPECT_FALSE (message.containsAnyOf ("\r\n")) << "one line";

        EXPECT_EQ (scratch.contents(), before);

        // Walks the names from before the run, which line up index by index with contentsBefore. A
        // file the command added is caught by the comparison of names above.
        for (size_t i = 0; i < contentsBefore.size(); ++i)
            EXPECT_EQ (bytesOf (scratch[before[static_cast<int> (i)]]).toBase64Encoding(), contentsBefore[i]) << before[static_cast<int> (i)];

        return message;
    }

    // gtest constructs a new fixture for each test, so files are shared between the cases of one
    // test but not between tests.
    ScratchFolder scratch;
};
} // namespace

TEST_F (BadInputTest, UnusableInputsAreNamedAndNothingIsWritten)
{
    // Long enough that keeping three fifths of its bytes, as a case below does, leaves the header
    // whole and removes audio from the end.
    const auto flac = bytesOf (makeAudio ("whole.flac", FileFormat::flac, 16, 2, 20000));
    const auto wav = WavFile {}.bytes();

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> bytes;   // none: the path is left missing
        const char* fragment;
    };

    const auto notAudio = "not a WAV, RF64, W64, AIFF, FLAC, CAF, Ogg or MP3 file";
    const auto cutShort = "the file ends before its audio does";

    WavFile silentHeader;   // declares no audio, then holds some
    silentHeader.declaredDataBytes = 0;

    // The damage sits at different depths. Thirty bytes of a WAV end inside the format chunk: 12
    // for RIFF and WAVE, 8 for the chunk's own header, then 10 of its 16. The "cut.wav" case has a
    // complete header but promises 40000 bytes where 400 follow. The lambdas that capture by
    // reference use the locals above, so they must be called within this test.
    const Case cases[] {
        { "missing.wav",   nullptr,                                                          "no such file" },
        { "empty.wav",     [] { return juce::MemoryBlock(); },                              notAudio },
        { "text.wav",      [] { return textBytes ("just some words, not audio"); },         notAudio },
        { "header.wav",    [&] { return juce::MemoryBlock (wav.getData(), 30); },            cutShort },
        { "au.wav",        [] { return sunAuBytes(); },                                     notAudio },
        { "six.wav",       [] { WavFile w; w.channels = 6; return w.bytes(); },             "6 channels: only mono and stereo" },
        { "float16.wav",   [] { WavFile w; w.formatTag = 3; return w.bytes(); },            notAudio },
        { "alaw.wav",      [] { WavFile w; w.formatTag = 6; w.bits = 8; return w.bytes(); }, "A-Law samples in WAV are not supported" },
        { "norate.wav",    [] { WavFile w; w.rate = 0; return w.bytes(); },                 notAudio },
        { "fastrate.wav",  [] { WavFile w; w.rate = 2000000; return w.bytes(); },           "damaged header (sample rate 2000000 Hz)" },
        { "cut.wav",       [] { WavFile w; w.declaredDataBytes = 40000; return w.bytes(); }, cutShort },
        { "silent.wav",    [&] { return silentHeader.bytes(); },                            "it declares no audio, but more follows" },
        { "nodata.wav",    [] { WavFile w; w.dataChunk = false; return w.bytes(); },        cutShort },
        { "cut.aiff",      [] { return aiffBytes (2, 16, 10, 1000); },                      cutShort },
        { "negative.aiff", [] { return aiffBytes (1, 16, 10, -5); },                        cutShort },
        { "cut.flac",      [&] { return juce::MemoryBlock (flac.getData(), flac.getSize() * 3 / 5); }, cutShort },
    };

    for (const auto& c : cases)
    {
        // Inputs are not deleted between cases, so each later run also checks that the earlier
        // ones stay untouched.
        const auto input = c.bytes != nullptr ? make (c.name, c.bytes()) : scratch[c.name];
        const auto message = expectRefused ({ path (input), "-o", path (scratch["out.wav"]) }, exitFailure, c.fragment);
        // The message must open with the path of the file at fault, so that a user who passes
        // several inputs can tell which one it was.
        EXPECT_TRUE (message.startsWith (path (input))) << message;
        // The same input again with a folder as the output, one that does not exist yet: the
        // refusal must be the same.
        expectRefused ({ path (input), "-o", path (scratch["renders"]) + "/" }, exitFailure, c.fragment);
    }

    scratch["folder.wav"].createDirectory();
    expectRefused ({ path (scratch["folder.wav"]), "-o", path (scratch["out.wav"]) }, exitFailure, "is a folder, not an audio file");
}

TEST_F (BadInputTest, UnreadableInputIsRefused)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "no POSIX permissions";
   #else
    // Permission bits do not stop root from reading, so the file would open and the refusal would
    // not come.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";

    const auto input = makeAudio ("locked.wav", FileFormat::wav, 16, 1);
    std::filesystem::permissions (input.getFullPathName().toStdString(), std::filesystem::perms::none);
    expectRefused ({ path (input), "-o", path (scratch["out.wav"]) }, exitFailure, "cannot open it");
    // expectRefused records a failed expectation without ending the test, so access is restored in
    // that case too.
    std::filesystem::permissions (input.getFullPathName().toStdString(), std::filesystem::perms::owner_all);
   #endif
}

TEST_F (BadInputTest, OutputsThatWouldReplaceInputsExistOrClashAreRefused)
{
    const auto a = makeAudio ("a.wav", FileFormat::wav, 16, 2);
    const auto f32 = makeAudio ("f32.wav", FileFormat::wav, 32, 2);
    // Two inputs with the same file name in different folders: sent to one output folder, both
    // would become x.wav there.
    const auto x1 = makeAudio ("one/x.wav", FileFormat::wav, 16, 1);
    const auto x2 = makeAudio ("two/x.wav", FileFormat::wav, 24, 1);
    const auto existing = make ("existing.wav", textBytes ("keep me"));
    make ("garbage.state", textBytes ("VC2!\x10\0\0\0<nonsense/>"));
    const auto fast = scratch["fast.wav"];
    writeAudioFile (fast, FileFormat::wav, testSignal (1, 100, 0.5f), 700000.0, 16);
    // A folder sits where the render of a.wav into "holder" would go, so the output folder is
    // usable but the file's own path is taken.
    scratch["holder/a.wav"].createDirectory();

    // Two more names for a.wav. Resolving a symbolic link leads back to the original path, but a
    // hard link is an equal directory entry with nothing to resolve, so comparing paths cannot
    // detect it; the file's identity has to be compared.
    const auto link = scratch["link.wav"];
    ASSERT_TRUE (a.createSymbolicLink (link, false));
    std::filesystem::create_hard_link (a.getFullPathName().toStdString(), scratch["hard.wav"].getFullPathName().toStdString());

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String fragment;
    };

    const auto to = [this] (const char* name) { return path (scratch[name]); };

    // The rows about inputs pass --overwrite to show that the flag does not lift that refusal.
    // Writing x1 into "one" lands on one/x.wav, which is x1 itself. A missing "renders" gets as
    // far as the name clash, while a missing parent is an error of its own. Exit codes differ by
    // cause: 32-bit audio that comes from the input is exitFailure, but asking for it with --bits
    // is exitUsage.
    const Case cases[] {
        { { path (a), "-o", path (a), "--overwrite" },              exitFailure, path (a) + " is an input" },
        { { path (a), "-o", to ("link.wav"), "--overwrite" },        exitFailure, "link.wav is an input" },
        { { path (a), "-o", to ("hard.wav"), "--overwrite" },        exitFailure, "hard.wav is an input" },
        { { path (x1), path (a), "-o", to ("one"), "--overwrite" },  exitFailure, "x.wav is an input" },
        { { path (a), "-o", path (existing) },                       exitFailure, "existing.wav exists: add --overwrite" },
        { { path (x1), path (x2), "-o", to ("renders") },            exitFailure, "would both be written to" },
        { { path (a), path (a), "-o", to ("renders") },              exitFailure, "would both be written to" },
        { { path (a), "-o", to ("holder") },                         exitFailure, "is a folder" },
        { { path (a), "-o", to ("nowhere/out.wav") },                exitFailure, "does not exist" },
        { { path (a), path (f32), "-o", path (existing) },           exitFailure, "is a file" },
        { { path (a), path (f32), "-o", to ("nowhere/renders") },    exitFailure, "does not exist" },
        { { path (a), "-o", to ("out.wav"), "--state", to ("no.state") },       exitFailure, "no.state: no such file" },
        { { path (a), "-o", to ("out.wav"), "--state", to ("garbage.state") },  exitFailure, "not a state Velmora can restore" },
        { { path (a), "-o", to ("out.wav"), "--state", path (a) },              exitFailure, "not a state Velmora can restore" },
        { { path (f32), "-o", to ("out.flac") },                     exitFailure, "more than FLAC holds" },
        { { path (fast), "-o", to ("out.flac") },                   exitFailure, "FLAC cannot hold 16-bit audio at 700000 Hz" },
        { { path (a), "-o", to ("out.flac"), "--format", "wav" },    exitUsage,   "named for FLAC" },
        { { path (a), "-o", to ("out.flac"), "--bits", "32" },       exitUsage,   "does not fit FLAC" },
    };

    for (const auto& c : cases)
        expectRefused (c.arguments, c.exitCode, c.fragment);
}

TEST_F (BadInputTest, DamagedFilesEndInAnErrorOrACompleteFileNeverACrashOrAHang)
{
    // Small valid files of every kind, then cut at many lengths and with
    // bytes overwritten, in the header and in the audio.
    const juce::File originals[] {
        makeAudio ("w16.wav", FileFormat::wav, 16, 2, 3000),
        makeAudio ("w32.wav", FileFormat::wav, 32, 1, 3000),
        makeAudio ("a24.aiff", FileFormat::aiff, 24, 2, 3000),
        makeAudio ("f16.flac", FileFormat::flac, 16, 2, 6000),
        makeAudio ("f24.flac", FileFormat::flac, 24, 1, 6000),
    };

    // The fixed seed repeats the same damage on every run, so a variant number in a failure can be
    // reproduced. One generator serves all originals in turn, so adding a draw or a file changes
    // the damage done to those after it.
    juce::Random random (42);
    int rendered = 0, refused = 0;

    for (const auto& original : originals)
    {
        const auto bytes = bytesOf (original);
        const auto size = static_cast<int> (bytes.getSize());
        std::vector<juce::MemoryBlock> variants;

        // Cuts at about sixty evenly spaced lengths, starting with an empty file and stopping
        // short of the whole one. A file of 12044 bytes would be cut every 200 bytes. The minimum
        // step of 1 keeps the loop moving for a file under 60 bytes.
        for (int length = 0; length < size; length += std::max (1, size / 60))
            variants.emplace_back (bytes.getData(), static_cast<size_t> (length));

        for (int i = 0; i < 120; ++i)
        {
            auto damaged = bytes;
            // Even rounds aim at the first 64 bytes, where a changed byte can alter the structure;
            // in a large file, random positions would mostly hit audio.
            const auto where = i % 2 == 0 ? std::min (size, 64) : size;   // the header, or anywhere

            // Overwrites one to four bytes. Positions may repeat and a new value may equal the old
            // one, so a variant can even be undamaged, which is one reason that rendering counts
            // as a valid outcome.
            for (int n = 1 + random.nextInt (4); --n >= 0;)
                static_cast<char*> (damaged.getData())[random.nextInt (where)] = static_cast<char> (random.nextInt (256));

            variants.push_back (damaged);
        }

        for (size_t v = 0; v < variants.size(); ++v)
        {
            const auto input = make ("damaged" + original.getFileExtension(), variants[v]);
            const auto output = scratch["out.wav"];
            // Format and depth are given outright, so a header with a damaged bit depth does not
            // decide what is written.
            const auto failure = failureOf ({ path (input), "-o", path (output), "--format", "wav", "--bits", "32", "--overwrite" });

            if (failure.has_value())
            {
                ++refused;
                // The command line itself is valid, so a usage error would be the wrong answer
                // here.
                EXPECT_EQ (failure->exitCode, exitFailure) << original.getFileName() << " variant " << v << ": " << failure->what();
                EXPECT_FALSE (output.exists()) << original.getFileName() << " variant " << v;
            }
            else
            {
                ++rendered;
                // Reading the output back shows it to be a usable audio file. Its samples are not
                // compared, since damage to the audio bytes may legitimately change them.
                const auto written = readAudioFile (output);
                EXPECT_GE (written.samples.getNumChannels(), 1);
            }

            // Both go before the next variant: a leftover output would make the check for a
            // refused run fail, and a leftover input would upset the final count.
            output.deleteFile();
            input.deleteFile();
        }
    }

    // Both outcomes must occur, or one branch of the loop would have checked nothing.
    EXPECT_GT (rendered, 0);
    EXPECT_GT (refused, 0);
    EXPECT_EQ (scratch.contents().size(), juce::numElementsInArray (originals)) << "no output or temporary file is left";
}
