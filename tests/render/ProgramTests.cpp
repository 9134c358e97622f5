/*
 * Tests the built command-line renderer from outside: generated audio goes into a scratch folder,
 * the program runs on it, and the exit code, the captured text and the files left behind are
 * compared. standardOutput and standardError capture one stream a run, so a test that needs both
 * runs the same command twice, and the folder must suit the second run too. runShell serves the
 * cases that need pipes and redirections, and gives back stderr. Audio that came through a pipe is
 * compared byte for byte with a render of the named file, so no expected samples are stored. Loops
 * delete their outputs after each case, because a leftover file would make the next render fail
 * with "exists".
 */
#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

/*  The built velmora-render, run as a user runs it: what goes to stdout and
    to stderr, and the exit codes.
*/
TEST (Program, HelpAndVersionGoToStdout)
{
    const auto help = standardOutput ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    // The expected text is built by calling helpText here, so a change to the wording needs no
    // change to this test; what is checked is that the whole text, and nothing else, is printed.
    EXPECT_EQ (help.text, helpText ("velmora-render"));
    EXPECT_EQ (standardError ({ "--help" }).text, "");

    const auto version = standardOutput ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // Only the prefix is fixed, so that a new version number does not break the test.
    EXPECT_TRUE (version.text.startsWith ("velmora-render ")) << version.text;
}

// Each case runs twice, once for each stream, which shows both that the error is on stderr and
// that stdout stays empty. Running twice is harmless because a refused command writes nothing, as
// the listing after the loop confirms.
TEST (Program, ErrorsAreOneLineOnStderrWithTheExitCode)
{
    ScratchFolder scratch;
    const auto input = scratch["in.wav"];
    writeAudioFile (input, FileFormat::wav, testSignal (2, 1000, 0.9f), 48000.0, 16);
    ASSERT_TRUE (scratch["taken.wav"].replaceWithText ("keep me"));

    // Built from the parameter's ID, so the option passed and the option named in the expected
    // message stay the same if the ID changes.
    const auto drive = juce::String ("--") + velmora::parameters::ID::drive;

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        // Without the "velmora-render: " in front and the newline at the end, which the loop adds.
        // The comparison is of the whole text, so a second line would fail it.
        juce::String message;
    };

    // The exit codes tell two kinds of error apart: exitUsage for a command line that is wrong in
    // itself, such as a drive of 25 where 24 is the limit, and exitFailure where the command is
    // well formed but the files do not allow it.
    const Case cases[] {
        { {},                                                        exitUsage,   "no input files (see --help)" },
        { { path (input), "-o", path (scratch["o.wav"]), drive, "25" }, exitUsage,
          drive + " 25 is out of range: Drive goes from 0 to 24 dB" },
        { { path (input), "-o", path (scratch["o.wav"]), "--wobble" }, exitUsage, "unknown option --wobble (see --help)" },
        { { path (scratch["gone.wav"]), "-o", path (scratch["o.wav"]) }, exitFailure, path (scratch["gone.wav"]) + ": no such file" },
        { { path (input), "-o", path (scratch["taken.wav"]) },       exitFailure,
          path (scratch["taken.wav"]) + " exists: add --overwrite to replace it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));

        const auto err = standardError (c.arguments);
        EXPECT_EQ (err.exitCode, c.exitCode);
        EXPECT_EQ (err.text, "velmora-render: " + c.message + "\n");

        const auto out = standardOutput (c.arguments);
        EXPECT_EQ (out.exitCode, c.exitCode);
        EXPECT_EQ (out.text, "");
    }

    // Checked once, after every case has run: no o.wav means that none of the refused commands had
    // begun an output, and "taken.wav" must still hold its text rather than audio.
    EXPECT_EQ (scratch.contents(), juce::StringArray ({ "in.wav", "taken.wav" }));
    EXPECT_EQ (scratch["taken.wav"].loadFileAsString(), "keep me");
}

TEST (Program, ARenderPrintsOneLinePerFileAndNoProgressWhenNotOnATerminal)
{
    ScratchFolder scratch;
    const auto a = scratch["a.wav"], b = scratch["b.flac"];
    writeAudioFile (a, FileFormat::wav, testSignal (2, 5000, 0.9f), 48000.0, 24);
    writeAudioFile (b, FileFormat::flac, testSignal (1, 7000, 0.5f), 44100.0, 16);

    // With two inputs, -o names a folder, which the test does not create beforehand; each output
    // keeps its input's file name inside it. --overwrite is needed because the same arguments run
    // a second time below, when both outputs already exist.
    const juce::StringArray arguments { path (a), path (b), "-o", path (scratch["out"]), "--overwrite",
                                        juce::String ("--") + velmora::parameters::ID::mode, "hard" };

    const auto out = standardOutput (arguments);
    EXPECT_EQ (out.exitCode, 0);

    // The last newline is trimmed first, since fromLines would count the nothing after it as a
    // third, empty line.
    const auto lines = juce::StringArray::fromLines (out.text.trimEnd());
    ASSERT_EQ (lines.size(), 2) << out.text;
    EXPECT_TRUE (lines[0].startsWith (path (a) + " -> " + path (scratch["out/a.wav"]) + ": input peak ")) << lines[0];
    EXPECT_TRUE (lines[1].startsWith (path (b) + " -> " + path (scratch["out/b.flac"]) + ": input peak ")) << lines[1];

    // The measured figures themselves are left open; only the wording between them and the count
    // of 0 limited are fixed.
    for (const auto& line : lines)
        for (const auto* field : { " dBFS, output peak ", " dBFS, bent ", " %, limited 0, " })
            EXPECT_TRUE (line.contains (field)) << line;

    const auto err = standardError (arguments);
    EXPECT_EQ (err.exitCode, 0);
    EXPECT_EQ (err.text, "");

    // An odd pair of rate and length (7000 frames at 44.1 kHz) must come out with no frame added
    // or lost.
    EXPECT_EQ (readAudioFile (scratch["out/b.flac"]).samples.getNumSamples(), 7000);
}

// A value such as -1 looks like an option when it stands as an argument of its own. Each case is
// therefore tried as "--ceiling -1" and as "--ceiling=-1", and both must give the same result.
TEST (Program, NumericOptionsReadSignedValuesInBothSpellings)
{
    ScratchFolder scratch;
    const auto input = scratch["in.wav"];
    writeAudioFile (input, FileFormat::wav, testSignal (2, 1000, 0.9f), 48000.0, 16);

    const auto option = [] (const char* parameterID) { return juce::String ("--") + parameterID; };
    namespace ID = velmora::parameters::ID;

    struct Case
    {
        juce::String option, value;
        bool renders;   // else refused: exit 2, one line on stderr, nothing written
    };

    // Negative values appear on both sides: -1 is a valid ceiling and -10 a valid output, while a
    // drive of -1 is refused. A parser that refused or accepted every leading minus would fail
    // some of these.
    const Case cases[] {
        { option (ID::drive),   "12",  true },  { option (ID::drive),   "-1",   false },
        { option (ID::ceiling), "-1",  true },  { option (ID::ceiling), "-13",  false }, { option (ID::ceiling), "1", false },
        { option (ID::mix),     "0.5", true },  { option (ID::mix),     "-0.5", false },
        { option (ID::output),  "-10", true },  { option (ID::output),  "6",    true },  { option (ID::output),  "-19", false },
        { option (ID::mode),    "2",   true },  { option (ID::mode),    "-1",   false },
        { "--jobs",             "2",   true },  { "--jobs",             "0",    false }, { "--jobs",             "-2", false },
    };

    for (const auto& c : cases)
        for (const auto& form : { juce::StringArray { c.option, c.value }, juce::StringArray { c.option + "=" + c.value } })
        {
            SCOPED_TRACE (form.joinIntoString (" "));

            juce::StringArray arguments { path (input), "-o", path (scratch["out.wav"]) };
            arguments.addArray (form);

            const auto err = standardError (arguments);

            if (c.renders)
            {
                EXPECT_EQ (err.exitCode, 0);
                EXPECT_EQ (err.text, "");
                EXPECT_EQ (scratch.contents(), juce::StringArray ({ "in.wav", "out.wav" }));
            }
            else
            {
                EXPECT_EQ (err.exitCode, exitUsage);
                // The message has to begin with the option itself. Had "-13" been taken for an
                // option, the line would begin "unknown option" instead and fail here.
                EXPECT_TRUE (err.text.startsWith ("velmora-render: " + c.option)) << err.text;
                // The first newline must also be the last character. The endsWithChar test matters
                // for empty text, where indexOfChar gives -1 and length() - 1 is -1 too, so the
                // comparison alone would pass.
                EXPECT_TRUE (err.text.endsWithChar ('\n') && err.text.indexOfChar ('\n') == err.text.length() - 1) << err.text;
                EXPECT_EQ (scratch.contents(), juce::StringArray ({ "in.wav" }));
            }

            // The next form writes to the same name without --overwrite, so it would be refused if
            // this file were still there. After a refused form there is nothing to delete.
            scratch["out.wav"].deleteFile();
        }

    // Help and version, wherever they are, are all that is done.
    for (const auto& asked : { juce::StringArray { option (ID::ceiling), "-1", "--help" },
                               juce::StringArray { option (ID::ceiling), "-13", "-h" },
                               juce::StringArray { "--jobs=-2", "--version" } })
    {
        SCOPED_TRACE (asked.joinIntoString (" "));

        juce::StringArray arguments { path (input), "-o", path (scratch["out.wav"]) };
        arguments.addArray (asked);

        const auto out = standardOutput (arguments);
        EXPECT_EQ (out.exitCode, 0);
        // The second and third sets hold values refused in the table above (-13 and -2), yet must
        // exit with 0: the request for help or version wins over the bad value, even when it comes
        // after it.
        EXPECT_TRUE (asked.contains ("--version") ? out.text.startsWith ("velmora-render ")
                                                  : out.text == helpText ("velmora-render")) << out.text;
        EXPECT_EQ (scratch.contents(), juce::StringArray ({ "in.wav" }));
    }
}

TEST (Program, JsonReportsGiveOneLinePerInputInInputOrder)
{
    ScratchFolder scratch;
    const auto a = scratch["a.wav"], b = scratch["b.wav"];
    writeAudioFile (a, FileFormat::wav, testSignal (2, 5000, 0.9f), 48000.0, 24);
    writeAudioFile (b, FileFormat::wav, testSignal (1, 3000, 0.5f), 44100.0, 16);

    // The missing file stands between two good ones, so that --keep-going is what lets the third
    // be rendered. The run as a whole still ends with exitFailure.
    const auto out = standardOutput ({ path (a), path (scratch["gone.wav"]), path (b), "-o", path (scratch["out"]),
                                       "--report", "json", "--keep-going" });
    EXPECT_EQ (out.exitCode, exitFailure);

    const auto lines = juce::StringArray::fromLines (out.text.trimEnd());
    ASSERT_EQ (lines.size(), 3) << out.text;

    const juce::var first = juce::JSON::parse (lines[0]), second = juce::JSON::parse (lines[1]), third = juce::JSON::parse (lines[2]);
    EXPECT_EQ (first["input"].toString(), path (a));
    EXPECT_EQ (static_cast<juce::int64> (first["frames"]), 5000);
    EXPECT_EQ (second["input"].toString(), path (scratch["gone.wav"]));
    // A failed input keeps its place in the output as an object with "error", so a reader can
    // match lines to inputs by position.
    EXPECT_TRUE (second["error"].toString().endsWith (": no such file")) << lines[1];
    EXPECT_EQ (third["input"].toString(), path (b));
    EXPECT_EQ (static_cast<double> (third["sample_rate"]), 44100.0);
}

TEST (Program, ADamagedFileGivesOneLineOnStderrWhateverItsDecoderSays)
{
    // An MP3 cut short: its decoder warns that the stream is shorter than its
    // Xing frame says, on the process's stderr, which the user must not see.
    ScratchFolder scratch;
    writeWithLibsndfile (scratch["whole.mp3"], SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, testSignal (2, 40000, 0.9f), 44100.0);
    const auto whole = bytesOf (scratch["whole.mp3"]);
    // Half the bytes keep the start of the stream, so the file still opens as an MP3 and the
    // failure comes from the missing audio.
    ASSERT_TRUE (scratch["cut.mp3"].replaceWithData (whole.getData(), whole.getSize() / 2));

    const auto err = standardError ({ path (scratch["cut.mp3"]), "-o", path (scratch["out.wav"]) });
    EXPECT_EQ (err.exitCode, exitFailure);
    EXPECT_EQ (err.text, "velmora-render: " + path (scratch["cut.mp3"]) + ": the file ends before its audio does (truncated or damaged)\n");
}

TEST (Program, PipesReadStdinAndWriteStdoutAsFilesWouldBe)
{
    // Longer than what is read ahead of a pipe, so that most of it comes through the pipe.
    ScratchFolder scratch;
    const auto input = scratch["in.wav"];
    writeAudioFile (input, FileFormat::wav, testSignal (2, 50000, 0.9f), 48000.0, 24);

    // Both references are rendered from the named file with default settings, and stay in the
    // folder for the whole test as the bytes that piped renders must match.
    for (const auto* reference : { "reference.wav", "reference.flac" })
        ASSERT_EQ (standardOutput ({ path (input), "-o", path (scratch[reference]) }).exitCode, 0);

    // sox, writing to a pipe, leaves 0x7ffff000 bytes, rounded down to whole frames (6 bytes here), for "not known yet".
    auto placeholder = bytesOf (input);
    // A RIFF chunk is a four-character name followed by a four-byte little-endian size, so the
    // size starts 4 bytes after the beginning of "data".
    const auto dataSizeAt = std::string_view (static_cast<const char*> (placeholder.getData()), placeholder.getSize()).find ("data") + 4;

    for (size_t i = 0; i < 4; ++i)
        placeholder[dataSizeAt + i] = static_cast<char> ((0x7ffff000u / 6 * 6) >> (8 * i));

    ASSERT_TRUE (scratch["placeholder.wav"].replaceWithData (placeholder.getData(), placeholder.getSize()));
    ASSERT_TRUE (scratch["tmp"].createDirectory());

    // Single quotes keep spaces and other special characters in the path from the shell; a path
    // that itself held a single quote would end the quoting early.
    const auto in = [&] (const char* name) { return "'" + path (scratch[name]) + "'"; };
    const juce::String stdinError = "velmora-render: /dev/stdin";

    struct Case
    {
        juce::String commandLine;
        int exitCode;
        juce::String error;          // stderr, or how it starts where it holds the report
        const char* output;          // the file the command writes, to be the reference's bytes
        const char* reference;
    };

    // The input holds 50000 frames of 6 bytes, 300000 bytes of audio, so 200000 bytes end well
    // inside it and 2000 bytes end soon after the header. Where the audio takes stdout, the report
    // moves to stderr. ">&-" closes stdout before the program starts, hence the bad descriptor.
    const Case cases[] {
        { "cat " + in ("in.wav") + " | velmora-render - -o " + in ("piped.wav"), 0, "", "piped.wav", "reference.wav" },
        { "velmora-render - -o " + in ("redirected.wav") + " < " + in ("in.wav"), 0, "", "redirected.wav", "reference.wav" },
        { "cat " + in ("placeholder.wav") + " | velmora-render - -o " + in ("sox.wav"), 0, "", "sox.wav", "reference.wav" },
        { "cat " + in ("in.wav") + " | velmora-render - -o - --format flac > " + in ("out.flac"), 0,
          "/dev/stdin -> /dev/stdout: input peak ", "out.flac", "reference.flac" },
        { "velmora-render " + in ("in.wav") + " -o - --format wav --report json | cat > " + in ("out.wav"), 0,
          "{\"input\": \"" + path (input) + "\", \"output\": \"/dev/stdout\"", "out.wav", "reference.wav" },
        { "head -c 200000 " + in ("in.wav") + " | velmora-render - -o " + in ("cut.wav"), exitFailure,
          stdinError + ": the file ends before its audio does (truncated or damaged)\n", nullptr, nullptr },
        { "head -c 2000 " + in ("in.wav") + " | velmora-render - -o - --format wav", exitFailure,
          stdinError + ": the file ends before its audio does (truncated or damaged)\n", nullptr, nullptr },
        { "velmora-render " + in ("in.wav") + " -o - --format wav >&-", exitFailure,
          "velmora-render: cannot write stdout (Bad file descriptor)\n", nullptr, nullptr },
        { "velmora-render " + in ("in.wav") + " -o - > " + in ("nothing"), exitUsage,
          "velmora-render: -o - (stdout) needs --format: no file name gives one\n", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);

        // Its temporary files, if any, go where the test sees them.
        const auto err = runShell ("TMPDIR=" + in ("tmp") + " " + c.commandLine);
        EXPECT_EQ (err.exitCode, c.exitCode);
        // Every text starts with an empty string, so where no error is expected the second half
        // demands that nothing was printed at all.
        EXPECT_TRUE (err.text.startsWith (c.error) && (c.error.isNotEmpty() || err.text.isEmpty())) << err.text;
        // Silent runs pass as -1 == -1. Where the expected error ends in a newline, this and the
        // check above together mean the text is exactly that error.
        EXPECT_EQ (err.text.indexOfChar ('\n'), err.text.length() - 1) << "one line";

        if (c.output != nullptr)
        {
            EXPECT_EQ (bytesOf (scratch[c.output]), bytesOf (scratch[c.reference]));
            scratch[c.output].deleteFile();
        }

        // The shell creates this file for the redirection before the program runs, so it exists
        // even though the command is refused. It must go before the folder is listed.
        scratch["nothing"].deleteFile();
        // The outputs of successful cases are deleted by now, so a partial "cut.wav" left by a
        // failed render would show up here.
        EXPECT_EQ (scratch.contents(), juce::StringArray ({ "in.wav", "placeholder.wav", "reference.flac", "reference.wav", "tmp" }));
    }
}

TEST (Program, FormatsReadFromAPipeRenderAsFromTheirFilesAndTheOthersAreRefused)
{
    // Each longer than what is read ahead of a pipe.
    ScratchFolder scratch;
    // Ten seconds at 48 kHz, long enough that the lossy formats also pass the size asserted in the
    // loop.
    const auto signal = testSignal (2, 480000, 0.9f);
    writeAudioFile (scratch["in.aiff"], FileFormat::aiff, signal, 48000.0, 24);
    writeAudioFile (scratch["in.flac"], FileFormat::flac, signal, 48000.0, 24);
    writeAudioFile (scratch["in.caf"], FileFormat::caf, signal, 48000.0, 24);
    writeWithLibsndfile (scratch["in.w64"], SF_FORMAT_W64 | SF_FORMAT_PCM_16, signal, 48000.0);
    writeWithLibsndfile (scratch["in.rf64"], SF_FORMAT_RF64 | SF_FORMAT_PCM_16, signal, 48000.0);
    writeWithLibsndfile (scratch["in.ogg"], SF_FORMAT_OGG | SF_FORMAT_VORBIS, signal, 48000.0);
    writeWithLibsndfile (scratch["in.opus"], SF_FORMAT_OGG | SF_FORMAT_OPUS, signal, 48000.0);
    writeWithLibsndfile (scratch["in.mp3"], SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, signal, 48000.0);

    const std::pair<const char*, const char*> cases[] {   // the file, and the name of its format where it is refused
        { "in.aiff", nullptr }, { "in.w64", nullptr },  { "in.ogg", nullptr }, { "in.opus", nullptr },
        { "in.flac", "FLAC" },  { "in.caf", "CAF" },    { "in.rf64", "RF64" }, { "in.mp3", "MP3" },
    };

    for (const auto& [name, refused] : cases)
    {
        SCOPED_TRACE (name);
        // An encoder decides how large its file is, so the size is measured: a file of 65536 bytes
        // or less would not show that reading goes on through the pipe.
        ASSERT_GT (scratch[name].getSize(), 1 << 16);
        // Formats refused from a pipe must render here too, which ties the refusal to the pipe and
        // not to the format. "file.wav" is replaced on each pass, hence --overwrite.
        ASSERT_EQ (standardOutput ({ path (scratch[name]), "-o", path (scratch["file.wav"]), "--overwrite" }).exitCode, 0);

        const auto err = runShell ("cat '" + path (scratch[name]) + "' | velmora-render - -o '" + path (scratch["pipe.wav"]) + "'");
        EXPECT_EQ (err.exitCode, refused != nullptr ? exitFailure : 0);

        if (refused != nullptr)
        {
            EXPECT_EQ (err.text, "velmora-render: /dev/stdin: " + juce::String (refused) + " cannot be read from a pipe "
                                 "(libsndfile 1.2.0 fails at it): redirect the file (< FILE) or name it\n");
            EXPECT_FALSE (scratch["pipe.wav"].exists());
        }
        else
        {
            EXPECT_EQ (err.text, "");
            EXPECT_EQ (bytesOf (scratch["pipe.wav"]), bytesOf (scratch["file.wav"]));
        }

        // Removed, not overwritten, so that the check for its absence in a refused case cannot be
        // met by an earlier case's output.
        scratch["pipe.wav"].deleteFile();
    }
}

#ifdef VELMORA_DYING_DECODER
// The counterpart of the damaged MP3 above: a decoder's chatter is kept from the user, but the
// runtime's last message must not be lost with it when the process dies.
TEST (Program, WhatTheRuntimePrintsAsTheProgramDiesReachesStderr)
{
    ScratchFolder scratch;
    writeAudioFile (scratch["in.wav"], FileFormat::wav, testSignal (2, 5000, 0.9f), 48000.0, 24);

    // A sanitizer's runtime wants to be loaded first; the decoder is loaded before it.
    const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS");
    // The program is started through env so that the variables reach the child alone. Options
    // already in ASAN_OPTIONS are kept and the new one is added after a colon; getenv gives null
    // when the variable is unset, so an empty string stands in.
    const auto err = runProgram ({ path (scratch["in.wav"]), "-o", path (scratch["out.wav"]) }, juce::ChildProcess::wantStdErr,
                                 { "/usr/bin/env", "LD_PRELOAD=" VELMORA_DYING_DECODER,
                                   "ASAN_OPTIONS=" + juce::String (sanitizerOptions != nullptr ? sanitizerOptions : "") + ":verify_asan_link_order=0" });

    // (JUCE reports no exit code for a process that a signal ended.)
    EXPECT_TRUE (err.text.contains ("terminate called after throwing an instance of 'std::runtime_error'")) << err.text;
    EXPECT_TRUE (err.text.contains ("the decoder died")) << err.text;
    // Dying midway must not leave a file under the output's name that could pass for a finished
    // render.
    EXPECT_FALSE (scratch["out.wav"].exists());
}
#endif
