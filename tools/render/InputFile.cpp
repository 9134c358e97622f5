#include "AudioFiles.h"
#include "Failure.h"
#include "SndfileStream.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velmora::render
{
namespace
{
/** libsndfile reads a few kilobytes at a time; a buffer spares a system call for each. */
constexpr int readBufferBytes = 1 << 16;

const juce::String cutShort ("the file ends before its audio does (truncated or damaged)");

juce::String counted (juce::int64 number, const char* noun)
{
    return juce::String (number) + " " + noun + (number == 1 ? "" : "s");
}

using Samples = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;

/** A pipe's first bytes, read ahead for the checks: far more than any header
    before the audio that a streaming writer leaves. */
constexpr int pipeHeadBytes = 1 << 16;

juce::String systemError (int error) { return std::strerror (error); }

/** A system call, made again when a signal interrupts it. */
template <typename Call>
ssize_t uninterrupted (Call&& call)
{
    ssize_t n;
    while ((n = call()) < 0 && errno == EINTR) {}
    return n;
}

/** Standard input that is no file. Its first bytes are read here for the
    checks, then fed with the rest into a pipe of its own by a thread, so
    that libsndfile reads it in its own pipe mode: its virtual I/O would
    seek back. The thread ends when standard input does, or when the reader
    is gone (its end closed). */
class PipeFeed
{
public:
    PipeFeed()
    {
        head.setSize (pipeHeadBytes);
        auto* bytes = static_cast<char*> (head.getData());
        size_t got = 0;

        for (ssize_t n = 1; got < head.getSize() && n > 0; got += static_cast<size_t> (n))
            if ((n = uninterrupted ([&] { return ::read (STDIN_FILENO, bytes + got, head.getSize() - got); })) < 0)
                failToRead();

        goesOn = got == head.getSize();
        head.setSize (got);

        if (::pipe (ends) != 0)
            failToRead();

        feeder = std::thread ([this] { feed(); });
    }

    ~PipeFeed()
    {
        ::close (ends[0]);
        feeder.join();
    }

    const juce::MemoryBlock& firstBytes() const noexcept { return head; }
    bool streamGoesOn() const noexcept { return goesOn; }
    int readEnd() const noexcept { return ends[0]; }
    int error() const noexcept { return readError; }

private:
    [[noreturn]] static void failToRead() { fail ("cannot read " + displayPath (standardInput()) + " (" + systemError (errno) + ")"); }

    void feed()
    {
        // A write to a pipe whose reader is gone fails here rather than
        // raising SIGPIPE, which would end the whole process.
        sigset_t brokenPipe;
        sigemptyset (&brokenPipe);
        sigaddset (&brokenPipe, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &brokenPipe, nullptr);

        std::vector<char> buffer (pipeHeadBytes);

        for (auto ok = writeAll (static_cast<const char*> (head.getData()), head.getSize()); ok;)
        {
            // The write end reports an error once the reader has closed its end.
            pollfd both[] { { STDIN_FILENO, POLLIN, 0 }, { ends[1], 0, 0 } };

            if (uninterrupted ([&] { return ::poll (both, 2, -1); }) < 0 || both[1].revents != 0)
                break;

            const auto n = uninterrupted ([&] { return ::read (STDIN_FILENO, buffer.data(), buffer.size()); });

            if (n < 0)
                readError = errno;

            ok = n > 0 && writeAll (buffer.data(), static_cast<size_t> (n));
        }

        ::close (ends[1]);
    }

    bool writeAll (const char* bytes, size_t count)
    {
        for (ssize_t n = 0; count > 0; bytes += n, count -= static_cast<size_t> (n))
            if ((n = uninterrupted ([&] { return ::write (ends[1], bytes, count); })) <= 0)
                return false;

        return true;
    }

    juce::MemoryBlock head;
    bool goesOn = false;
    int ends[2] {};
    std::atomic<int> readError { 0 };
    std::thread feeder;
};
} // namespace

struct InputFile::Handle
{
    explicit Handle (std::unique_ptr<juce::InputStream> s, bool fromDisk) : stream (std::move (s)), buffer (fromDisk) {}

    /** A pipe: the checks read its first bytes, libsndfile the pipe itself. */
    explicit Handle (std::unique_ptr<PipeFeed> feed)
        : pipe (std::move (feed)),
          stream (std::make_unique<juce::MemoryInputStream> (pipe->firstBytes(), false)),
          buffer (false) {}

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    /** The stream reads go through: buffered once the audio is read, so that
        a batch of files opened and checked ahead holds no buffers yet. */
    juce::InputStream& reading()
    {
        if (buffer && buffered == nullptr)
        {
            buffered = std::make_unique<juce::BufferedInputStream> (stream.get(), readBufferBytes, false);
            io.readThrough (*buffered);
        }

        return buffered != nullptr ? *buffered : *stream;
    }

    std::unique_ptr<PipeFeed> pipe;   // first: its bytes outlive the stream over them
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<juce::BufferedInputStream> buffered;
    const bool buffer;
    SndfileStream io { *stream };
    SNDFILE* file = nullptr;
};

InputFile::InputFile (const juce::File& file)
    : displayName (displayPath (file))
{
    std::error_code error;
    const auto regular = std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error);

    if (file == standardInput() && ! regular)
    {
        if (isatty (STDIN_FILENO) != 0)
            fail (displayName + " is a terminal: pipe or redirect an audio file into it");

        handle = std::make_unique<Handle> (std::make_unique<PipeFeed>());
        open();
        return;
    }

    if (file.isDirectory())
        fail (displayName + " is a folder, not an audio file");

    if (! file.existsAsFile())
        fail (displayName + ": no such file");

    // A device or a pipe named by its path would feed the parser for ever.
    if (! regular)
        fail (displayName + " is not a regular file");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        fail (displayName + ": cannot open it (" + stream->getStatus().getErrorMessage() + ")");

    handle = std::make_unique<Handle> (std::move (stream), true);
    open();
}

InputFile::InputFile (const void* data, size_t numBytes, const juce::String& name)
    : displayName (name),
      handle (std::make_unique<Handle> (std::make_unique<juce::MemoryInputStream> (data, numBytes, false), false))
{
    open();
}

InputFile::~InputFile() = default;

void InputFile::open()
{
    const auto notAudio = [this]
    {
        fail (displayName + ": not a WAV, RF64, W64, AIFF, FLAC, CAF, Ogg or MP3 file, or its header is damaged");
    };

    auto& bytes = *handle->stream;
    unsigned char magic[16] {};
    const auto got = bytes.read (magic, sizeof (magic));
    bytes.setPosition (0);
    const auto container = sniffContainer (magic, static_cast<size_t> (std::max<juce::int64> (got, 0)));

    if (container == Container::unknown)
        notAudio();

    const auto* pipe = handle->pipe.get();

    if (const auto* unreadable = pipe != nullptr ? unreadableFromPipe (container, magic) : nullptr)
        fail (displayName + ": " + unreadable + " cannot be read from a pipe (libsndfile 1.2.0 fails at it): "
              "redirect the file (< FILE) or name it");

    // The container's own word on its length comes first: a file cut in its
    // header is cut, not of an unknown kind.
    const auto goesOn = pipe != nullptr && pipe->streamGoesOn();
    const auto declared = declaredLength (container, bytes, goesOn);
    using Kind = DeclaredLength::Kind;

    if (goesOn && declared.kind == Kind::endsEarly)
        fail (displayName + ": no audio in its first " + juce::String (pipeHeadBytes / 1024) + " KiB, all that is read "
              "ahead of a pipe (a header too long for one, or a damaged one)");

    // Audio hidden behind an audio chunk that holds less of it.
    const auto failForStrayBytes = [&]
    {
        if (declared.bytes.value_or (0) == 0)
            fail (displayName + ": damaged header (it declares no audio, but more follows)");

        fail (displayName + ": damaged header (its audio chunk holds " + counted (*declared.bytes, "byte") + ", but "
              + counted (declared.strayBytes, "byte") + " that are no chunks follow it)");
    };

    if (declared.kind == Kind::endsEarly)
        fail (displayName + ": " + cutShort);

    if (declared.kind == Kind::noAudioButMore || declared.kind == Kind::strayBytesAfterAudio)
        failForStrayBytes();

    // libsndfile refuses RF64's "length unknown", a data size of all ones in
    // ds64: it gets one past the end of the file, which it reads to the end.
    if (declared.endlessSizeAt.has_value())
        handle->io.overlay (*declared.endlessSizeAt, static_cast<juce::uint64> (bytes.getTotalLength()));

    SF_INFO sfInfo {};
    handle->file = pipe != nullptr ? sf_open_fd (pipe->readEnd(), SFM_READ, &sfInfo, SF_FALSE) : handle->io.open (SFM_READ, sfInfo);

    if (handle->file == nullptr)
        notAudio();

    const auto major = sfInfo.format & SF_FORMAT_TYPEMASK;
    const auto subtype = sfInfo.format & SF_FORMAT_SUBMASK;
    const auto* readFormat = readFormatOf (major, container);

    if (readFormat == nullptr || sfInfo.frames < 0)
        notAudio();

    fileInfo.formatName = juce::String (readFormat->name) + (major != SF_FORMAT_OGG ? "" : subtype == SF_FORMAT_OPUS ? " Opus" : " Vorbis");
    fileInfo.writtenAs = readFormat->writtenAs;

    const auto* sampleFormat = sampleFormatOf (subtype);

    if (sampleFormat == nullptr)
        fail (displayName + ": " + sampleFormatName (subtype) + " samples in " + fileInfo.formatName + " are not supported");

    fileInfo.bitsPerSample = std::min (sampleFormat->bitsPerSample, 32);
    fileInfo.floatingPoint = sampleFormat->floatingPoint;

    if (sfInfo.channels != 1 && sfInfo.channels != 2)
        fail (displayName + " has " + juce::String (sfInfo.channels) + " channels: only mono and stereo files can be rendered");

    if (sfInfo.samplerate < 1 || sfInfo.samplerate > static_cast<int> (maximumSampleRate))
        fail (displayName + ": damaged header (sample rate " + juce::String (sfInfo.samplerate) + " Hz)");

    fileInfo.numChannels = sfInfo.channels;
    fileInfo.sampleRate = sfInfo.samplerate;

    // Samples stored as they are come in whole frames of a fixed size, so a
    // declared size in bytes is a count of frames.
    const auto stored = major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG
                     && sampleFormat->bitsPerSample > 0;
    const auto bytesPerFrame = sampleFormat->bitsPerSample / 8 * sfInfo.channels;

    // A count in another rate's frames (Opus: 48 kHz) that would overflow on
    // its way to this one's is far past anything a file holds.
    if (declared.frames.has_value() && declared.framesRate != 0 && *declared.frames > std::numeric_limits<juce::int64>::max() / sfInfo.samplerate)
        fail (displayName + ": damaged header (it declares " + counted (*declared.frames, "frame") + " at "
              + juce::String (declared.framesRate) + " Hz)");

    if (declared.frames.has_value())
        framesExpected = declared.framesRate == 0 ? *declared.frames
                                                  : *declared.frames * sfInfo.samplerate / declared.framesRate;
    else if (declared.bytes.has_value() && stored)
        framesExpected = *declared.bytes / bytesPerFrame;

    // AIFF declares both: more audio than frames is a damaged count, not a shorter file.
    if (declared.frames.has_value() && declared.bytes.has_value() && stored && *declared.bytes / bytesPerFrame > framesExpected)
        fail (displayName + ": damaged header (it declares " + counted (framesExpected, "frame") + ", but its audio chunk holds "
              + juce::String (*declared.bytes / bytesPerFrame) + ")");

    framesMayLack = declared.framesMayLack;
    fileInfo.lengthDeclared = declared.kind != Kind::unknown;
    fileInfo.lengthInFrames = framesMayLack == 0 ? framesExpected : -1;

    // Without a declared length, libmpg123 stops at its own estimate, made
    // from the first frame's bit rate: short of the audio in a variable
    // rate stream.
    decoderMayStopShort = major == SF_FORMAT_MPEG && ! fileInfo.lengthDeclared;

    // libsndfile reads stored samples no further than the file holds them:
    // a cut shows before anything is decoded.
    if (stored && framesExpected > sfInfo.frames)
        fail (displayName + ": " + cutShort);

    if (declared.strayBytes > 0)
        failForStrayBytes();
}

int InputFile::read (float* const* channels, int numFrames)
{
    jassert (numFrames > 0 && numFrames <= blockSize);

    // Never past an exact declared length, whatever the decoder would add.
    const auto wanted = fileInfo.lengthInFrames >= 0 ? std::min<juce::int64> (numFrames, fileInfo.lengthInFrames - framesRead)
                                                     : numFrames;

    if (wanted <= 0)
        return 0;

    handle->reading();

    if (interleaved == nullptr)
        interleaved.reset (new float[static_cast<size_t> (blockSize * fileInfo.numChannels)]);

    const auto n = static_cast<int> (sf_readf_float (handle->file, interleaved.get(), wanted));

    if (sf_error (handle->file) != SF_ERR_NO_ERROR)
        fail (displayName + ": " + cutShort);

    juce::AudioData::deinterleaveSamples (juce::AudioData::InterleavedSource<Samples> { interleaved.get(), fileInfo.numChannels },
                                          juce::AudioData::NonInterleavedDest<Samples> { channels, fileInfo.numChannels }, n);
    framesRead += n;
    return n;
}

void InputFile::finish()
{
    if (const auto* pipe = handle->pipe.get(); pipe != nullptr && pipe->error() != 0)
        fail ("cannot read " + displayName + " (" + systemError (pipe->error()) + ")");

    if (framesRead < framesExpected - framesMayLack)
        fail (displayName + ": " + cutShort);

    // A decoder that read to the end of the file has read all of it; one that
    // stopped more than a frame's bytes before (a tag at the end is read
    // through as well) left audio behind.
    constexpr juce::int64 mpegFrameBytes = 2880;
    auto& stream = handle->reading();

    if (decoderMayStopShort && stream.getPosition() < stream.getTotalLength() - mpegFrameBytes)
        fail (displayName + ": cannot read it to its end (an MP3 that gives no length in a Xing or Info frame, "
                            "whose decoder stops at its own estimate)");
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

} // namespace velmora::render
