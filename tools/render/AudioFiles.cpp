#include "AudioFiles.h"
#include "Failure.h"
#include "JuceCompat.h"

#include <filesystem>
#include <system_error>

namespace velmora::render
{

//==============================================================================
std::unique_ptr<juce::AudioFormat> createAudioFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:  return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
    }

    return {};
}

juce::String formatName (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:  return "WAV";
        case FileFormat::aiff: return "AIFF";
        case FileFormat::flac: return "FLAC";
    }

    return {};
}

std::optional<FileFormat> formatFromName (const juce::String& name)
{
    for (auto format : allFormats)
        if (name.equalsIgnoreCase (formatName (format)))
            return format;

    return {};
}

std::optional<FileFormat> formatFromExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    if (extension.isEmpty())
        return {};

    for (auto format : allFormats)
        if (createAudioFormat (format)->getFileExtensions().contains (extension, true))
            return format;

    return {};
}

juce::Array<int> bitDepthsOf (FileFormat format)
{
    return createAudioFormat (format)->getPossibleBitDepths();
}

bool canWrite (FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
{
    const auto audioFormat = createAudioFormat (format);
    std::unique_ptr<juce::OutputStream> scratch (new juce::MemoryOutputStream());
    return velmora::compat::createWriterFor (*audioFormat, scratch, sampleRate, numChannels, bitsPerSample) != nullptr;
}

juce::String outputFileName (const juce::File& input, FileFormat format)
{
    if (formatFromExtension (input) == format)
        return input.getFileName();

    return input.getFileNameWithoutExtension() + createAudioFormat (format)->getFileExtensions()[0];
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    const auto same = std::filesystem::equivalent (std::filesystem::u8path (a.getFullPathName().toStdString()),
                                                   std::filesystem::u8path (b.getFullPathName().toStdString()),
                                                   error);
    return same && ! error;
}

juce::String displayPath (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

//==============================================================================
/*  What the input stream saw. JUCE's readers fill whatever a file lacks with
    silence and report success, and some of their header loops never end
    once a chunk's size points past the end of the file, so the stream
    itself has to tell.
*/
struct InputFile::ReadLog
{
    /** While a WAV or AIFF header is read: reads that find nothing, in a row.
        A header loop that keeps reading at the end of the file is stuck. */
    bool watchForStall = false;
    int emptyReadsInARow = 0;

    /** Once the audio is read: a read that got less than it asked for (the
        WAV and AIFF readers ask for exactly the audio they expect), and the
        end of the file reached (libFLAC asks whether the file has ended
        before it reads, and reads past the last byte only when a frame is
        still incomplete). */
    bool audio = false;
    bool shortRead = false;
    bool endReached = false;
};

namespace
{
/** Thrown from a stalled read to get out of a reader's header loop. Only
    ever through JUCE's C++ readers: libFLAC is C, and nothing may be thrown
    through it. */
struct StalledHeader {};

constexpr int stalledAfterEmptyReads = 256;

class WatchedInput final : public juce::InputStream
{
public:
    WatchedInput (const juce::File& file, std::shared_ptr<InputFile::ReadLog> readLog)
        : source (file), log (std::move (readLog)) {}

    bool openedOk() const                       { return source.openedOk(); }
    juce::String errorMessage() const           { return source.getStatus().getErrorMessage(); }

    juce::int64 getTotalLength() override       { return source.getTotalLength(); }

    bool isExhausted() override
    {
        const auto exhausted = source.isExhausted();
        log->endReached = log->endReached || (log->audio && exhausted);
        return exhausted;
    }

    juce::int64 getPosition() override          { return source.getPosition(); }
    bool setPosition (juce::int64 pos) override { return source.setPosition (pos); }

    int read (void* destination, int numBytes) override
    {
        // A damaged chunk size can arrive here as a negative count.
        if (numBytes <= 0)
            return 0;

        const auto got = source.read (destination, numBytes);

        if (log->watchForStall)
        {
            log->emptyReadsInARow = got > 0 ? 0 : log->emptyReadsInARow + 1;

            if (log->emptyReadsInARow > stalledAfterEmptyReads)
                throw StalledHeader {};
        }

        if (log->audio)
        {
            log->shortRead = log->shortRead || got < numBytes;
            log->endReached = log->endReached || got == 0;
        }

        return got;
    }

private:
    juce::FileInputStream source;
    std::shared_ptr<InputFile::ReadLog> log;
};

juce::String bitDepthText (const juce::AudioFormatReader& reader)
{
    return juce::String (reader.bitsPerSample) + "-bit" + (reader.usesFloatingPointData ? " float" : "");
}
} // namespace

InputFile::InputFile (const juce::File& file)
    : source (file)
{
    const auto name = displayPath (file);

    if (file.isDirectory())
        fail (name + " is a folder, not an audio file");

    if (! file.existsAsFile())
        fail (name + ": no such file");

    // Each format gets a stream of its own: a reader that gives up or is
    // stopped takes its stream with it.
    for (auto candidate : allFormats)
    {
        auto readLog = std::make_shared<ReadLog>();
        readLog->watchForStall = candidate != FileFormat::flac;

        auto stream = std::make_unique<WatchedInput> (file, readLog);

        if (! stream->openedOk())
            fail (name + ": cannot open it (" + stream->errorMessage() + ")");

        const auto audioFormat = createAudioFormat (candidate);

        try
        {
            audioReader.reset (audioFormat->createReaderFor (stream.release(), true));
        }
        catch (const StalledHeader&)
        {
            fail (name + ": damaged " + formatName (candidate) + " header (a chunk runs past the end of the file)");
        }

        if (audioReader == nullptr)
            continue;

        // A WAV file can wrap Ogg Vorbis, which JUCE then reads as such.
        if (audioReader->getFormatName() != audioFormat->getFormatName())
            fail (name + ": " + audioReader->getFormatName() + " inside " + formatName (candidate)
                  + " is not supported (WAV, AIFF and FLAC only)");

        readLog->watchForStall = false;
        readLog->audio = true;
        log = readLog;
        fileFormat = candidate;
        break;
    }

    if (audioReader == nullptr)
        fail (name + ": not a WAV, AIFF or FLAC file, or its header is damaged");

    const auto& r = *audioReader;

    if (r.numChannels != 1 && r.numChannels != 2)
        fail (name + " has " + juce::String (r.numChannels) + " channels: only mono and stereo files can be rendered");

    // The formats store whole numbers of hertz.
    if (! (r.sampleRate > 0.0 && r.sampleRate <= maximumSampleRate))
        fail (name + ": damaged header (sample rate " + juce::String (static_cast<juce::int64> (r.sampleRate)) + " Hz)");

    if (r.lengthInSamples < 0)
        fail (name + ": damaged header (negative length)");

    // JUCE's WAV and AIFF readers convert these sizes only (and leave the
    // samples of any other untouched); its FLAC reader shifts any size up
    // to 32 bits.
    const auto bits = r.bitsPerSample;
    const auto supported = fileFormat == FileFormat::flac
                             ? (bits >= 4 && bits <= 32 && ! r.usesFloatingPointData)
                             : (r.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32));

    if (! supported)
        fail (name + ": " + bitDepthText (r) + " samples are not supported");
}

InputFile::~InputFile() = default;

void InputFile::read (float* const* channels, juce::int64 position, int numSamples)
{
    const auto ok = audioReader->read (channels, static_cast<int> (audioReader->numChannels), position, numSamples);
    const auto cutShort = fileFormat == FileFormat::flac ? log->endReached : log->shortRead;

    if (! ok || cutShort)
        fail (displayPath (source) + ": the file ends before its audio does (truncated or damaged)");
}

//==============================================================================
/*  Whether anything written to the temporary file failed. The writer owns
    its stream and says nothing when its header or its last buffer cannot be
    written, so the stream keeps the record, where it outlives the writer.
*/
struct OutputFile::WriteLog
{
    juce::Result status = juce::Result::ok();
    bool committing = false;
};

namespace
{
class CheckedOutput final : public juce::OutputStream
{
public:
    CheckedOutput (const juce::File& file, std::shared_ptr<OutputFile::WriteLog> writeLog)
        : destination (file), log (std::move (writeLog))
    {
        note (destination.getStatus());
    }

    ~CheckedOutput() override
    {
        // A finished file is flushed here rather than by the stream's own
        // destructor, which would not say whether it worked, and on to the
        // disk itself before it is renamed into place. An abandoned one is
        // about to be deleted.
        if (log->committing)
            flush();
    }

    bool openedOk() const { return destination.openedOk(); }

    void flush() override
    {
        destination.flush();
        note (destination.getStatus());
    }

    juce::int64 getPosition() override
    {
        return destination.getPosition();
    }

    bool setPosition (juce::int64 position) override
    {
        const auto ok = destination.setPosition (position);

        if (! ok)
            note (juce::Result::fail ("cannot seek in the file"));

        return ok;
    }

    bool write (const void* data, size_t numBytes) override
    {
        const auto ok = destination.write (data, numBytes);

        if (! ok)
            note (destination.getStatus().failed() ? destination.getStatus() : juce::Result::fail ("write failed"));

        return ok;
    }

private:
    void note (const juce::Result& result)
    {
        if (result.failed() && log->status.wasOk())
            log->status = result;
    }

    juce::FileOutputStream destination;
    std::shared_ptr<OutputFile::WriteLog> log;
};
} // namespace

OutputFile::OutputFile (const juce::File& targetFile, FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
    : target (targetFile),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      log (std::make_shared<WriteLog>())
{
    auto stream = std::make_unique<CheckedOutput> (temporary.getFile(), log);

    if (! stream->openedOk())
        fail ("cannot write " + displayPath (target) + " (" + log->status.getErrorMessage() + ")");

    std::unique_ptr<juce::OutputStream> output (std::move (stream));
    const auto audioFormat = createAudioFormat (format);
    writer = velmora::compat::createWriterFor (*audioFormat, output, sampleRate, numChannels, bitsPerSample);

    if (writer == nullptr)
        fail (formatName (format) + " cannot hold " + juce::String (bitsPerSample) + "-bit audio at "
              + juce::String (static_cast<juce::int64> (sampleRate)) + " Hz (" + displayPath (target) + ")");
}

OutputFile::~OutputFile() = default;

void OutputFile::write (const float* const* channels, int numChannels, int numSamples)
{
    if (! writer->writeFromFloatArrays (channels, numChannels, numSamples) || log->status.failed())
        fail ("cannot write " + displayPath (target) + " (" + log->status.getErrorMessage() + ")");
}

void OutputFile::commit()
{
    // The writer finishes the header and closes the stream.
    log->committing = true;
    writer.reset();

    if (log->status.failed())
        fail ("cannot write " + displayPath (target) + " (" + log->status.getErrorMessage() + ")");

    if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot move the rendered file to " + displayPath (target));
}

} // namespace velmora::render
