#include "AudioFiles.h"
#include "Failure.h"
#include "SndfileStream.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace velmora::render
{
namespace
{
constexpr size_t writeBufferBytes = 1 << 18;

using Samples = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;

SF_INFO writeInfo (FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = numChannels;
    info.format = sndfileFormatOf (format, bitsPerSample);
    return info;
}

/** Floats in -1 ... 1 to the integers libsndfile takes, with the sample in
    the top bits: rounded to the nearest step of the file's own bit depth,
    so that libsndfile's shift down to that depth is exact. */
int toInt32 (float sample, int bitsPerSample) noexcept
{
    const auto fullScale = static_cast<double> (juce::int64 { 1 } << (bitsPerSample - 1));
    const auto steps = juce::jlimit (-fullScale, fullScale - 1.0, std::nearbyint (static_cast<double> (sample) * fullScale));
    return static_cast<int> (static_cast<juce::int64> (steps) * (juce::int64 { 1 } << (32 - bitsPerSample)));
}

/** A hidden name beside the target (in the temporary folder for standard
    output), unique in this process and among processes. Not JUCE's own
    random names: its random numbers are shared by every thread, and jobs
    make their files at once. */
juce::File temporaryFileFor (const juce::File& target)
{
    static const auto processTag = juce::String::toHexString (static_cast<juce::int64> (std::random_device {}()));
    static std::atomic<int> counter { 0 };
    const auto beside = target == standardOutput() ? juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stdout")
                                                   : target;
    return beside.getSiblingFile ("." + beside.getFileName() + ".velmora-render-" + processTag + "-" + juce::String (counter++));
}

/** A finished file down standard output. Only a whole render goes down it,
    which cannot be taken back once there. */
void copyToStandardOutput (const juce::File& file)
{
    juce::FileInputStream in (file);
    std::vector<char> buffer (writeBufferBytes);

    for (int n; (n = in.read (buffer.data(), static_cast<int> (buffer.size()))) > 0;)
        if (std::fwrite (buffer.data(), 1, static_cast<size_t> (n), stdout) != static_cast<size_t> (n))
            fail ("cannot write stdout (" + juce::String (std::strerror (errno)) + ")");

    if (std::fflush (stdout) != 0)
        fail ("cannot write stdout (" + juce::String (std::strerror (errno)) + ")");

    if (in.failedToOpen() || ! in.isExhausted())
        fail ("cannot write stdout (the rendered file cannot be read back)");
}
} // namespace

struct OutputFile::Handle
{
    explicit Handle (const juce::File& temporaryFile) : stream (temporaryFile, writeBufferBytes) {}

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    juce::FileOutputStream stream;
    SndfileStream io { stream };
    SNDFILE* file = nullptr;
};

bool OutputFile::canHold (FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
{
    auto info = writeInfo (format, sampleRate, numChannels, bitsPerSample);

    if (info.format == 0 || sampleRate < 1.0 || sampleRate > maximumSampleRate || sf_format_check (&info) == 0)
        return false;

    // Into memory: libsndfile knows its codecs' limits better than any list here.
    juce::MemoryOutputStream nowhere;
    SndfileStream io (nowhere);
    auto* file = io.open (SFM_WRITE, info);

    if (file == nullptr)
        return false;

    // Some codecs check their settings only when the first frames arrive.
    const float silence[2] {};
    const auto wrote = sf_writef_float (file, silence, 1) == 1;
    return sf_close (file) == 0 && wrote;
}

OutputFile::OutputFile (const juce::File& targetFile, FileFormat format, double sampleRate, int channels, int bits)
    : target (targetFile),
      temporary (targetFile, temporaryFileFor (targetFile)),
      numChannels (channels),
      bitsPerSample (bits),
      interleaved (new float[static_cast<size_t> (blockSize * channels)]),
      integers (bits < 32 ? new int[static_cast<size_t> (blockSize * channels)] : nullptr),
      handle (std::make_unique<Handle> (temporary.getFile()))
{
    auto info = writeInfo (format, sampleRate, numChannels, bitsPerSample);

    if (handle->stream.failedToOpen() || (handle->file = handle->io.open (SFM_WRITE, info)) == nullptr)
        failToWrite();

    // A float file's PEAK chunk carries the time it was written: without it
    // the same render gives the same bytes. The header libsndfile already
    // wrote had room for it; the bytes past the shorter one it writes now
    // would be taken for audio, so the file ends here.
    sf_command (handle->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (handle->stream.truncate().failed())
        failToWrite();

    handle->io.endHere();
}

OutputFile::~OutputFile() = default;

void OutputFile::write (const float* const* channels, int numFrames)
{
    jassert (numFrames >= 0 && numFrames <= blockSize);

    juce::AudioData::interleaveSamples (juce::AudioData::NonInterleavedSource<Samples> { channels, numChannels },
                                        juce::AudioData::InterleavedDest<Samples> { interleaved.get(), numChannels }, numFrames);
    sf_count_t written = 0;

    if (integers == nullptr)
    {
        written = sf_writef_float (handle->file, interleaved.get(), numFrames);
    }
    else
    {
        for (int i = 0; i < numFrames * numChannels; ++i)
            integers[static_cast<size_t> (i)] = toInt32 (interleaved[static_cast<size_t> (i)], bitsPerSample);

        written = sf_writef_int (handle->file, integers.get(), numFrames);
    }

    if (written != numFrames)
        failToWrite();

    framesWritten += numFrames;
}

void OutputFile::commit()
{
    // FLAC's encoder starts with the first frames: without, it writes no stream at all.
    if (framesWritten == 0)
        sf_command (handle->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);

    // Closing writes the final header; flushing the stream puts the file on
    // the disk itself before it takes the target's place.
    const auto closeError = sf_close (std::exchange (handle->file, nullptr));
    handle->stream.flush();

    if (closeError != 0 || handle->stream.getStatus().failed())
        failToWrite();

    handle.reset();

    if (target == standardOutput())
        copyToStandardOutput (temporary.getFile());
    else if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot move the rendered file to " + displayPath (target));
}

void OutputFile::failToWrite() const
{
    // The stream knows why a write failed (a full disk, say), libsndfile only that it did.
    const auto& status = handle->stream.getStatus();
    fail ("cannot write " + displayPath (target) + " (" + (status.failed() ? status.getErrorMessage() : juce::String ("write failed")) + ")");
}

} // namespace velmora::render
