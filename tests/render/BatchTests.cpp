/*
 * Runs whole batches through the renderer and checks what the number of jobs, a failure or an
 * interruption does to reports and files, then checks the thread helper inOrder by itself. The
 * fixture writes five inputs into a scratch folder; each batch test adds options to a copy of that
 * list, runs it, and compares the callbacks with what is on disk. Each run within a test has its
 * own output folder, so earlier outputs stay for comparison and leftovers can be told apart.
 */
#include "InOrder.h"
#include "RenderTestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace velmora::render;
using namespace velmora::render::test;

/*  Several files at once: the same bytes whatever the number of jobs,
    reports in input order, and what a bad input or an interruption does to
    the rest of a batch.
*/
namespace
{
class BatchTest : public testing::Test
{
protected:
    // Inputs are added in name order, so a position in inputs is also the job index the tests
    // expect back. a.wav is longer than c.aiff and d.caf, so with several jobs a later file can be
    // done first.
    BatchTest()
    {
        // Of different lengths and kinds, so that jobs finish out of order.
        const struct
        {
            const char* name;
            FileFormat format;
            int bits, numChannels, numFrames;
        } files[] {
            { "a.wav",  FileFormat::wav,  24, 2, 9 * blockSize + 7 },
            { "b.flac", FileFormat::flac, 16, 1, 300 },
            { "c.aiff", FileFormat::aiff, 24, 2, 5 * blockSize },
            { "d.caf",  FileFormat::caf,  24, 1, 2 * blockSize + 1 },
            { "e.wav",  FileFormat::wav,  16, 2, 1000 },
        };

        for (const auto& f : files)
        {
            inputs.add (path (scratch[f.name]));
            writeAudioFile (scratch[f.name], f.format, testSignal (f.numChannels, f.numFrames, 1.3f), 44100.0, f.bits);
        }
    }

    /** A FLAC file whose header is sound and whose audio stops half way:
        it passes the plan and fails while it renders. */
    juce::File cutFlac (const juce::String& name)
    {
        // The whole file has another name and is deleted again, so only the cut one stays in the
        // scratch folder. With 40 blocks of audio, half the bytes still take in the header.
        const auto whole = scratch["whole-" + name];
        writeAudioFile (whole, FileFormat::flac, testSignal (2, 40 * blockSize, 0.9f), 44100.0, 16);
        const auto bytes = bytesOf (whole);
        whole.deleteFile();
        scratch[name].replaceWithData (bytes.getData(), bytes.getSize() / 2);
        return scratch[name];
    }

    juce::StringArray withOptions (juce::StringArray arguments, const juce::String& folder, int jobs)
    {
        arguments.addArray ({ "-o", path (scratch[folder]), "--jobs", juce::String (jobs), "--drive", "12", "--mode", "asym" });
        return arguments;
    }

    ScratchFolder scratch;
    juce::StringArray inputs;
};
} // namespace

TEST_F (BatchTest, AnyNumberOfJobsWritesTheSameBytesAndReportsInInputOrder)
{
    // One job gives the reference. Its count is asserted, not just expected, because the loops
    // below index it by position.
    const auto reference = runTool (withOptions (inputs, "one", 1));
    ASSERT_EQ (reference.size(), static_cast<size_t> (inputs.size()));

    for (const auto jobs : { 2, 3, 8 })
    {
        SCOPED_TRACE (jobs);
        const auto folder = "jobs" + juce::String (jobs);
        const auto finished = runTool (withOptions (inputs, folder, jobs));

        ASSERT_EQ (finished.size(), reference.size());

        for (size_t i = 0; i < finished.size(); ++i)
        {
            // The peak and the count of bent samples must match exactly, not within a tolerance:
            // how jobs are spread over threads may not change the result.
            const auto& [job, report] = finished[i];
            EXPECT_EQ (path (job.input), inputs[static_cast<int> (i)]) << "reported in input order";
            EXPECT_EQ (job.index, static_cast<int> (i));
            EXPECT_EQ (bytesOf (job.output), bytesOf (reference[i].first.output)) << job.output.getFileName();
            EXPECT_EQ (report.outputPeak, reference[i].second.outputPeak);
            EXPECT_EQ (report.bentSamples, reference[i].second.bentSamples);
        }
    }
}

TEST_F (BatchTest, ABadInputStopsTheBatchBeforeAnythingRendersUnlessTheOthersShouldGoOn)
{
    auto withBad = inputs;
    const auto missing = path (scratch["missing.wav"]);
    // Inserting at 2 and then at 4 gives a, b, missing, c, cut, d, e: seven inputs, with failures
    // at positions 2 and 4 between ones that succeed.
    withBad.insert (2, missing);
    const auto cut = path (cutFlac ("cut.flac"));
    withBad.insert (4, cut);

    // Without --keep-going, the missing file stops the plan: nothing is written.
    const auto failure = failureOf (withOptions (withBad, "stopped", 2));
    ASSERT_TRUE (failure.has_value());
    EXPECT_EQ (failure->exitCode, exitFailure);
    EXPECT_TRUE (juce::String (failure->what()).startsWith (missing + ": no such file")) << failure->what();
    EXPECT_FALSE (scratch["stopped"].exists());

    // With it, every other input renders, the failures are told in input
    // order, and the run says that some failed.
    for (const auto jobs : { 1, 3 })
    {
        SCOPED_TRACE (jobs);
        const auto folder = "going" + juce::String (jobs);
        auto arguments = withOptions (withBad, folder, jobs);
        arguments.add ("--keep-going");

        std::vector<juce::String> told;   // "ok <input>" or the failure
        // Both callbacks append to one list, which shows the order of successes and failures
        // together. They take no lock, so the test relies on run calling them one at a time.
        const auto numFailed = run (parseOptions (arguments),
                                    [&] (const Job& job, const Report&) { told.push_back ("ok " + path (job.input)); },
                                    [&] (const Failure& f) { told.push_back (f.what()); });

        EXPECT_EQ (numFailed, 2);
        ASSERT_EQ (told.size(), static_cast<size_t> (withBad.size()));

        for (int i = 0; i < withBad.size(); ++i)
        {
            const auto& line = told[static_cast<size_t> (i)];

            if (withBad[i] == missing || withBad[i] == cut)
                EXPECT_TRUE (line.startsWith (withBad[i] + ": ")) << line;
            else
                EXPECT_EQ (line, "ok " + withBad[i]);
        }

        juce::StringArray written;

        // Directories and hidden files are listed as well, so a leftover of any kind would show up
        // in written.
        for (const auto& entry : juce::RangedDirectoryIterator (scratch[folder], false, "*", juce::File::findFilesAndDirectories))
            written.add (entry.getFile().getFileName());

        // A directory is listed in no fixed order, hence the sort before comparing.
        written.sort (false);
        EXPECT_EQ (written, juce::StringArray ({ "a.wav", "b.flac", "c.aiff", "d.caf", "e.wav" })) << "and no temporary file";
    }
}

TEST_F (BatchTest, AFailureWhileRenderingStopsTheOtherJobsAndKeepsWhatWasFinished)
{
    auto withCut = inputs;
    const auto cut = path (cutFlac ("cut.flac"));
    // The order becomes a, cut, b, c, d, e, so with two jobs the failure can strike while another
    // file is under way.
    withCut.insert (1, cut);

    for (const auto jobs : { 1, 2 })
    {
        SCOPED_TRACE (jobs);
        const auto folder = "out" + juce::String (jobs);
        std::vector<Job> finished;

        try
        {
            // finished lives outside the try block, so what was delivered before the throw can
            // still be checked. Without --keep-going the failure arrives as an exception, so no
            // failure callback is passed.
            run (parseOptions (withOptions (withCut, folder, jobs)), [&] (const Job& job, const Report&) { finished.push_back (job); });
            ADD_FAILURE() << "the cut file rendered";
        }
        catch (const Failure& failure)
        {
            EXPECT_EQ (failure.exitCode, exitFailure);
            EXPECT_TRUE (juce::String (failure.what()).startsWith (cut + ": the file ends before its audio does")) << failure.what();
        }

        // What was finished is reported in input order and complete on disk;
        // nothing else is there.
        juce::StringArray expected;

        // How many files finish before the failure depends on timing, so no count is expected. The
        // indices must rise but may skip. At i == 0 the first half of the condition keeps
        // finished[i - 1] from being read out of range.
        for (size_t i = 0; i < finished.size(); ++i)
        {
            EXPECT_TRUE (i == 0 || finished[i - 1].index < finished[i].index);
            EXPECT_GT (readAudioFile (finished[i].output).samples.getNumSamples(), 0);
            expected.add (finished[i].output.getFileName());
        }

        juce::StringArray written;

        for (const auto& entry : juce::RangedDirectoryIterator (scratch[folder], false, "*", juce::File::findFilesAndDirectories))
            written.add (entry.getFile().getFileName());

        written.sort (false);
        expected.sort (false);
        EXPECT_EQ (written, expected);
    }
}

TEST_F (BatchTest, AnInterruptionStopsEveryJobAndLeavesNoTemporaryFile)
{
    for (const auto jobs : { 1, 3 })
    {
        SCOPED_TRACE (jobs);
        const auto folder = "interrupted" + juce::String (jobs);

        // As Ctrl-C does: every job's next progress report learns of it.
        std::atomic<int> blocks { 0 };
        // The first three calls return true, the fourth and every later one false, whichever job
        // makes them. The counter is atomic because jobs on different threads share it.
        const Progress interruptAfterAFewBlocks = [&] (const Job&, juce::int64, juce::int64) { return ++blocks < 4; };

        try
        {
            run (parseOptions (withOptions (inputs, folder, jobs)), [] (const Job&, const Report&) {}, {}, interruptAfterAFewBlocks);
            ADD_FAILURE() << "not interrupted";
        }
        catch (const Failure& failure)
        {
            // 130 is the shell's convention for a process ended by Ctrl-C: 128 plus signal number
            // 2.
            EXPECT_EQ (failure.exitCode, 130);
            EXPECT_TRUE (juce::String (failure.what()).startsWith ("interrupted: ")) << failure.what();
        }

        // Outputs finished before the interruption may stay; only names with a leading dot count
        // as temporary.
        for (const auto& entry : juce::RangedDirectoryIterator (scratch[folder], false, "*", juce::File::findFilesAndDirectories))
            EXPECT_FALSE (entry.getFile().getFileName().startsWith (".")) << "a temporary file is left: " << entry.getFile().getFileName();
    }
}

TEST (InOrder, DeliversInOrderAndJoinsItsThreadsOnEveryPath)
{
    // Work that finishes out of order: later items are quicker.
    const auto work = [] (size_t i)
    {
        // Item 0 sleeps 4000 microseconds, item 19 only 200, and item 20 starts again at 4000, so
        // with four threads results are often ready before their turn.
        std::this_thread::sleep_for (std::chrono::microseconds (200 * (20 - static_cast<int> (i % 20))));
        return static_cast<int> (i);
    };

    for (const auto threads : { size_t { 1 }, size_t { 4 } })
    {
        SCOPED_TRACE (threads);
        std::atomic<bool> stop { false };
        std::vector<int> delivered;
        inOrder (40, threads, stop, work, [&] (size_t i, int result)
        {
            EXPECT_EQ (static_cast<int> (i), result);
            delivered.push_back (result);
        });

        EXPECT_EQ (delivered.size(), 40u);
        EXPECT_TRUE (std::is_sorted (delivered.begin(), delivered.end()));
        EXPECT_FALSE (stop);

        // A throw in the work or in the delivery stops the rest and reaches
        // the caller once every thread has finished (a joinable thread left
        // behind would end the process).
        for (const auto throwInWork : { true, false })
        {
            // A fresh flag for each run, since a failed run leaves it set.
            std::atomic<bool> stopped { false };
            delivered.clear();

            // Item 7 fails in both variants. In the second the throw comes before push_back, so 7
            // is not recorded and both end with items 0 to 6. With four threads, items after 7 may
            // already be computed, but must not be delivered.
            EXPECT_THROW (inOrder (40, threads, stopped,
                                   [&] (size_t i) { if (throwInWork && i == 7) throw std::runtime_error ("work"); return work (i); },
                                   [&] (size_t i, int result) { if (! throwInWork && i == 7) throw std::runtime_error ("delivery");
                                                                delivered.push_back (result); }),
                          std::runtime_error);

            EXPECT_TRUE (stopped);
            EXPECT_EQ (delivered.size(), 7u) << "everything before the failure, nothing after";
        }
    }
}
