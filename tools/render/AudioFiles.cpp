#include "AudioFiles.h"
#include "DeclaredLength.h"
#include "Failure.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::render
{
namespace
{
/** How each written format is asked of libsndfile. */
struct WrittenFormat
{
    FileFormat format;
    const char* name;
    int majorFormat;
    int eightBitSubtype;   // WAV stores 8-bit samples unsigned, the others signed
    bool holdsFloat;
    const char* extensions;   // the first is the one given to new files
};

constexpr WrittenFormat writtenFormats[] {
    { FileFormat::wav,  "WAV",  SF_FORMAT_WAV,  SF_FORMAT_PCM_U8, true,  ".wav;.wave" },
    { FileFormat::aiff, "AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, true,  ".aiff;.aif;.aifc" },
    { FileFormat::flac, "FLAC", SF_FORMAT_FLAC, SF_FORMAT_PCM_S8, false, ".flac" },
    { FileFormat::caf,  "CAF",  SF_FORMAT_CAF,  SF_FORMAT_PCM_S8, true,  ".caf" },
};

const WrittenFormat& detailsOf (FileFormat format)
{
    for (const auto& w : writtenFormats)
        if (w.format == format)
            return w;

    jassertfalse;
    return writtenFormats[0];
}

int subtypeFor (FileFormat format, int bitsPerSample)
{
    switch (bitsPerSample)
    {
        case 8:  return detailsOf (format).eightBitSubtype;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        case 32: return detailsOf (format).holdsFloat ? SF_FORMAT_FLOAT : 0;
        default: return 0;
    }
}

/** The formats read, as libsndfile reports them, and the container each
    must have been sniffed as: libsndfile may recognise another format
    inside the bytes. */
struct ReadFormat
{
    int majorFormat;
    Container container;
    const char* name;
    std::optional<FileFormat> writtenAs;   // the output format of the same kind
};

constexpr ReadFormat readFormats[] {
    { SF_FORMAT_WAV,   Container::riff,   "WAV",  FileFormat::wav },
    { SF_FORMAT_WAVEX, Container::riff,   "WAV",  FileFormat::wav },
    { SF_FORMAT_RF64,  Container::riff,   "RF64", {} },
    { SF_FORMAT_W64,   Container::wave64, "W64",  {} },
    { SF_FORMAT_AIFF,  Container::aiff,   "AIFF", FileFormat::aiff },
    { SF_FORMAT_FLAC,  Container::flac,   "FLAC", FileFormat::flac },
    { SF_FORMAT_CAF,   Container::caf,    "CAF",  FileFormat::caf },
    { SF_FORMAT_OGG,   Container::ogg,    "Ogg",  {} },
    { SF_FORMAT_MPEG,  Container::mpeg,   "MP3",  {} },
};

const ReadFormat* readFormatOf (int majorFormat, Container container)
{
    for (const auto& r : readFormats)
        if (r.majorFormat == majorFormat && r.container == container)
            return &r;

    return nullptr;
}

/** The sample formats rendered, with their bit depth (0: a lossy codec). */
struct SampleFormat
{
    int subtype;
    int bitsPerSample;
    bool floatingPoint;
};

constexpr SampleFormat sampleFormats[] {
    { SF_FORMAT_PCM_U8, 8, false },
    { SF_FORMAT_PCM_S8, 8, false },
    { SF_FORMAT_PCM_16, 16, false },
    { SF_FORMAT_PCM_24, 24, false },
    { SF_FORMAT_PCM_32, 32, false },
    { SF_FORMAT_FLOAT, 32, true },
    { SF_FORMAT_DOUBLE, 64, true },
    { SF_FORMAT_VORBIS, 0, false },
    { SF_FORMAT_OPUS, 0, false },
    { SF_FORMAT_MPEG_LAYER_I, 0, false },
    { SF_FORMAT_MPEG_LAYER_II, 0, false },
    { SF_FORMAT_MPEG_LAYER_III, 0, false },
};

const SampleFormat* sampleFormatOf (int subtype)
{
    for (const auto& s : sampleFormats)
        if (s.subtype == subtype)
            return &s;

    return nullptr;
}

juce::String subtypeName (int subtype)
{
    SF_FORMAT_INFO info {};
    info.format = subtype;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return juce::String (info.name);

    return "unknown";
}

} // namespace

//==============================================================================
juce::String formatName (FileFormat format)
{
    return detailsOf (format).name;
}

std::optional<FileFormat> formatFromName (const juce::String& name)
{
    for (const auto& w : writtenFormats)
        if (name.equalsIgnoreCase (w.name))
            return w.format;

    return {};
}

std::optional<FileFormat> formatFromExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    if (extension.isEmpty())
        return {};

    for (const auto& w : writtenFormats)
        if (juce::StringArray::fromTokens (w.extensions, ";", {}).contains (extension, true))
            return w.format;

    return {};
}

juce::String fileExtensionOf (FileFormat format)
{
    return juce::String (detailsOf (format).extensions).upToFirstOccurrenceOf (";", false, false);
}

juce::Array<int> bitDepthsOf (FileFormat format)
{
    juce::Array<int> depths;

    for (auto bits : { 8, 16, 24, 32 })
        if (subtypeFor (format, bits) != 0)
            depths.add (bits);

    return depths;
}

juce::String outputFileName (const juce::File& input, FileFormat format)
{
    if (formatFromExtension (input) == format)
        return input.getFileName();

    return input.getFileNameWithoutExtension() + fileExtensionOf (format);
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
/*  libsndfile's virtual I/O over a JUCE stream: the one way libsndfile
    reaches bytes, so that files and bytes in memory, read or written, take
    exactly the same path.
*/
class SndfileStream
{
public:
    explicit SndfileStream (juce::InputStream& s) : input (&s), length (s.getTotalLength()) {}
    explicit SndfileStream (juce::OutputStream& s) : output (&s) {}

    SNDFILE* open (int mode, SF_INFO& info) { return sf_open_virtual (&io, mode, &info, this); }

    /** The file ends where the stream now stands (after it was truncated there). */
    void endHere() noexcept { length = position(); }

    /** libsndfile reads the eight bytes at this offset as this little-endian value. */
    void overlay (juce::int64 offset, juce::uint64 value) noexcept
    {
        overlayAt = offset;

        for (auto& byte : overlayBytes)
        {
            byte = static_cast<char> (value & 0xff);
            value >>= 8;
        }
    }

private:
    juce::int64 position() const { return input != nullptr ? input->getPosition() : output->getPosition(); }

    static SndfileStream& self (void* user) { return *static_cast<SndfileStream*> (user); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& s = self (user);
        const auto base = whence == SEEK_CUR ? s.position() : whence == SEEK_END ? s.length : 0;

        // Damaged sizes arrive here as offsets far outside the file.
        if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
            return -1;

        if (s.input != nullptr)
            s.input->setPosition (std::min<juce::int64> (base + offset, s.length));
        else if (! s.output->setPosition (base + offset))
            return -1;

        return s.position();
    }

    static sf_count_t read (void* destination, sf_count_t count, void* user)
    {
        auto& s = self (user);
        sf_count_t done = 0;

        while (s.input != nullptr && count > done)
        {
            const auto chunk = static_cast<int> (std::min<sf_count_t> (count - done, 1 << 20));
            const auto got = s.input->read (static_cast<char*> (destination) + done, chunk);

            if (got <= 0)
                break;

            done += got;
        }

        const auto start = s.position() - done;

        for (juce::int64 i = 0; s.overlayAt >= 0 && i < static_cast<juce::int64> (sizeof (s.overlayBytes)); ++i)
            if (s.overlayAt + i >= start && s.overlayAt + i < start + done)
                static_cast<char*> (destination)[s.overlayAt + i - start] = s.overlayBytes[static_cast<size_t> (i)];

        return done;
    }

    static sf_count_t write (const void* data, sf_count_t count, void* user)
    {
        auto& s = self (user);

        if (s.output == nullptr || count < 0 || ! s.output->write (data, static_cast<size_t> (count)))
            return 0;

        s.length = std::max (s.length, s.position());
        return count;
    }

    static sf_count_t fileLength (void* user) { return self (user).length; }
    static sf_count_t tell (void* user)       { return self (user).position(); }

    juce::InputStream* input = nullptr;
    juce::OutputStream* output = nullptr;
    juce::int64 length = 0;
    juce::int64 overlayAt = -1;
    char overlayBytes[8] {};

    static inline SF_VIRTUAL_IO io { fileLength, seek, read, write, tell };
};

namespace
{
constexpr int readBufferBytes = 1 << 16;

const juce::String cutShort ("the file ends before its audio does (truncated or damaged)");
} // namespace

struct InputFile::Handle
{
    explicit Handle (std::unique_ptr<juce::InputStream> s) : stream (std::move (s)) {}

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    std::unique_ptr<juce::InputStream> stream;
    SndfileStream io { *stream };
    SNDFILE* file = nullptr;
};

InputFile::InputFile (const juce::File& file)
    : displayName (displayPath (file))
{
    if (file.isDirectory())
        fail (displayName + " is a folder, not an audio file");

    if (! file.existsAsFile())
        fail (displayName + ": no such file");

    // A device or a pipe would feed the parser for ever.
    std::error_code error;

    if (! std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error))
        fail (displayName + " is not a regular file");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        fail (displayName + ": cannot open it (" + stream->getStatus().getErrorMessage() + ")");

    // libsndfile reads a few kilobytes at a time; a buffer spares a system
    // call for each.
    open (std::make_unique<juce::BufferedInputStream> (stream.release(), readBufferBytes, true));
}

InputFile::InputFile (const void* data, size_t numBytes, const juce::String& name)
    : displayName (name)
{
    open (std::make_unique<juce::MemoryInputStream> (data, numBytes, false));
}

InputFile::~InputFile() = default;

void InputFile::open (std::unique_ptr<juce::InputStream> stream)
{
    const auto notAudio = [this]
    {
        fail (displayName + ": not a WAV, RF64, W64, AIFF, FLAC, CAF, Ogg or MP3 file, or its header is damaged");
    };

    handle = std::make_unique<Handle> (std::move (stream));
    auto& bytes = *handle->stream;

    unsigned char magic[16] {};
    const auto got = bytes.read (magic, sizeof (magic));
    bytes.setPosition (0);
    const auto container = sniffContainer (magic, static_cast<size_t> (std::max<juce::int64> (got, 0)));

    if (container == Container::unknown)
        notAudio();

    // The container's own word on its length comes first: a file cut in its
    // header is cut, not of an unknown kind.
    const auto declared = declaredLength (container, bytes);

    if (declared.kind == DeclaredLength::Kind::endsEarly)
        fail (displayName + ": " + cutShort);

    if (declared.kind == DeclaredLength::Kind::noAudioButMore)
        fail (displayName + ": damaged header (it declares no audio, but more follows)");

    // libsndfile refuses RF64's "length unknown", a data size of all ones in
    // ds64: it gets one past the end of the file, which it reads to the end.
    constexpr int ds64DataSizeAt = 28;

    if (declared.kind == DeclaredLength::Kind::unknown && container == Container::riff
        && (std::memcmp (magic, "RF64", 4) == 0 || std::memcmp (magic, "BW64", 4) == 0) && std::memcmp (magic + 12, "ds64", 4) == 0)
        handle->io.overlay (ds64DataSizeAt, static_cast<juce::uint64> (bytes.getTotalLength()));

    SF_INFO sfInfo {};
    handle->file = handle->io.open (SFM_READ, sfInfo);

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
        fail (displayName + ": " + subtypeName (subtype) + " samples in " + fileInfo.formatName + " are not supported");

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

    if (declared.frames.has_value())
        framesExpected = *declared.frames;
    else if (declared.bytes.has_value() && stored)
        framesExpected = *declared.bytes / bytesPerFrame;

    framesMayLack = declared.framesMayLack;
    fileInfo.lengthDeclared = declared.kind != DeclaredLength::Kind::unknown;
    fileInfo.lengthInFrames = framesMayLack == 0 ? framesExpected : -1;

    // Without a declared length, libmpg123 stops at its own estimate, made
    // from the first frame's bit rate: short of the audio in a variable
    // rate stream.
    decoderMayStopShort = major == SF_FORMAT_MPEG && ! fileInfo.lengthDeclared;

    // libsndfile reads stored samples no further than the file holds them:
    // a cut shows before anything is decoded.
    if (stored && framesExpected > sfInfo.frames)
        fail (displayName + ": " + cutShort);

    interleaved.reset (new float[static_cast<size_t> (maximumFramesPerRead * fileInfo.numChannels)]);
}

int InputFile::read (float* const* channels, int numFrames)
{
    jassert (numFrames > 0 && numFrames <= maximumFramesPerRead);

    // Never past an exact declared length, whatever the decoder would add.
    const auto wanted = fileInfo.lengthInFrames >= 0 ? std::min<juce::int64> (numFrames, fileInfo.lengthInFrames - framesRead)
                                                     : numFrames;

    if (wanted <= 0)
        return 0;

    const auto n = static_cast<int> (sf_readf_float (handle->file, interleaved.get(), wanted));

    if (sf_error (handle->file) != SF_ERR_NO_ERROR)
        fail (displayName + ": " + cutShort);

    const auto numChannels = fileInfo.numChannels;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
            channels[ch][i] = interleaved[static_cast<size_t> (i * numChannels + ch)];

    framesRead += n;
    return n;
}

void InputFile::finish()
{
    if (framesRead < framesExpected - framesMayLack)
        fail (displayName + ": " + cutShort);

    // A decoder that read to the end of the file has read all of it; one that
    // stopped more than a frame's bytes before (a tag at the end is read
    // through as well) left audio behind.
    constexpr juce::int64 mpegFrameBytes = 2880;
    auto& stream = *handle->stream;

    if (decoderMayStopShort && stream.getPosition() < stream.getTotalLength() - mpegFrameBytes)
        fail (displayName + ": cannot read it to its end (an MP3 that gives no length in a Xing or Info frame, "
                            "whose decoder stops at its own estimate)");
}

//==============================================================================
struct OutputFile::Handle
{
    explicit Handle (const juce::File& temporaryFile) : stream (temporaryFile, writeBufferBytes) {}

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    static constexpr size_t writeBufferBytes = 1 << 18;

    juce::FileOutputStream stream;
    SndfileStream io { stream };
    SNDFILE* file = nullptr;
};

namespace
{
juce::String cannotHold (FileFormat format, double sampleRate, int bitsPerSample)
{
    return formatName (format) + " cannot hold " + juce::String (bitsPerSample) + "-bit audio at "
         + juce::String (static_cast<juce::int64> (sampleRate)) + " Hz";
}

SF_INFO writeInfo (FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = numChannels;
    info.format = detailsOf (format).majorFormat | subtypeFor (format, bitsPerSample);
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
} // namespace

bool canWrite (FileFormat format, double sampleRate, int numChannels, int bitsPerSample)
{
    if (subtypeFor (format, bitsPerSample) == 0 || sampleRate < 1.0 || sampleRate > maximumSampleRate)
        return false;

    auto info = writeInfo (format, sampleRate, numChannels, bitsPerSample);

    if (sf_format_check (&info) == 0)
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

namespace
{
/** A hidden name beside the target, unique in this process and among
    processes. Not JUCE's own random names: its random numbers are shared
    by every thread, and jobs make their files at once. */
juce::File temporaryFileFor (const juce::File& target)
{
    static const auto processTag = juce::String::toHexString (static_cast<juce::int64> (std::random_device {}()));
    static std::atomic<int> counter { 0 };
    return target.getSiblingFile ("." + target.getFileName() + ".velmora-render-" + processTag + "-" + juce::String (counter++));
}
} // namespace

OutputFile::OutputFile (const juce::File& targetFile, FileFormat format, double sampleRate, int channels, int bits)
    : target (targetFile),
      temporary (targetFile, temporaryFileFor (targetFile)),
      numChannels (channels),
      bitsPerSample (bits)
{
    if (! canWrite (format, sampleRate, numChannels, bitsPerSample))
        fail (cannotHold (format, sampleRate, bitsPerSample) + " (" + displayPath (target) + ")");

    handle = std::make_unique<Handle> (temporary.getFile());

    if (handle->stream.failedToOpen())
        failToWrite();

    auto info = writeInfo (format, sampleRate, numChannels, bitsPerSample);
    handle->file = handle->io.open (SFM_WRITE, info);

    if (handle->file == nullptr)
        failToWrite();

    // A float file's PEAK chunk carries the time it was written: without it
    // the same render gives the same bytes. libsndfile has already written
    // a header with room for it, and the header it writes now is shorter;
    // the bytes left over past it would be taken for audio when the file is
    // closed with fewer frames than they hold, so the file ends here.
    sf_command (handle->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (handle->stream.truncate().failed())
        failToWrite();

    handle->io.endHere();

    const auto samples = static_cast<size_t> (InputFile::maximumFramesPerRead * numChannels);

    if (bitsPerSample == 32)
        interleavedFloats.reset (new float[samples]);
    else
        interleavedInts.reset (new int[samples]);
}

OutputFile::~OutputFile() = default;

void OutputFile::write (const float* const* channels, int numFrames)
{
    jassert (numFrames >= 0 && numFrames <= InputFile::maximumFramesPerRead);

    sf_count_t written = 0;

    if (interleavedFloats != nullptr)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numFrames; ++i)
                interleavedFloats[static_cast<size_t> (i * numChannels + ch)] = channels[ch][i];

        written = sf_writef_float (handle->file, interleavedFloats.get(), numFrames);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numFrames; ++i)
                interleavedInts[static_cast<size_t> (i * numChannels + ch)] = toInt32 (channels[ch][i], bitsPerSample);

        written = sf_writef_int (handle->file, interleavedInts.get(), numFrames);
    }

    if (written != numFrames)
        failToWrite();

    framesWritten += numFrames;
}

void OutputFile::commit()
{
    // FLAC's encoder starts with the first frames: without any, it would
    // write nothing at all rather than an empty stream.
    if (framesWritten == 0)
        sf_command (handle->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);

    // Closing writes the final header; flushing the stream puts the file on
    // the disk itself before it takes the target's place.
    const auto closeError = sf_close (std::exchange (handle->file, nullptr));
    handle->stream.flush();

    if (closeError != 0 || handle->stream.getStatus().failed())
        failToWrite();

    handle.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot move the rendered file to " + displayPath (target));
}

void OutputFile::failToWrite() const
{
    // The stream knows why a write failed (a full disk, say); libsndfile
    // only that one did.
    const auto& status = handle->stream.getStatus();
    fail ("cannot write " + displayPath (target) + " (" + (status.failed() ? status.getErrorMessage() : juce::String ("write failed")) + ")");
}

} // namespace velmora::render
