#include "AudioFiles.h"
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

/** A file takes one of these, judged by its first bytes, before libsndfile
    parses anything: libsndfile also reads dozens of rarely used formats,
    and none of their parsers should ever see a file handed to us. */
enum class Container
{
    riff,   // WAV and RF64 (RIFF, RIFX, RF64, BW64)
    wave64,
    aiff,
    flac,
    caf,
    ogg,
    mpeg,
    unknown
};

Container sniff (const unsigned char* b, size_t n)
{
    const auto startsWith = [b, n] (const char* magic)
    {
        const auto length = std::strlen (magic);
        return n >= length && std::memcmp (b, magic, length) == 0;
    };

    static constexpr unsigned char wave64Guid[] { 0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11,
                                                  0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };

    if (startsWith ("RIFF") || startsWith ("RIFX") || startsWith ("RF64") || startsWith ("BW64"))
        return Container::riff;

    if (n >= sizeof (wave64Guid) && std::memcmp (b, wave64Guid, sizeof (wave64Guid)) == 0)
        return Container::wave64;

    if (startsWith ("FORM"))  return Container::aiff;
    if (startsWith ("fLaC"))  return Container::flac;
    if (startsWith ("caff"))  return Container::caf;
    if (startsWith ("OggS"))  return Container::ogg;

    // An ID3v2 tag, or an MPEG audio frame's sync word.
    if (startsWith ("ID3") || (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0))
        return Container::mpeg;

    return Container::unknown;
}

/** The major formats libsndfile may report for each container. */
bool containerMatches (Container container, int majorFormat)
{
    switch (container)
    {
        case Container::riff:    return majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_WAVEX || majorFormat == SF_FORMAT_RF64;
        case Container::wave64:  return majorFormat == SF_FORMAT_W64;
        case Container::aiff:    return majorFormat == SF_FORMAT_AIFF;
        case Container::flac:    return majorFormat == SF_FORMAT_FLAC;
        case Container::caf:     return majorFormat == SF_FORMAT_CAF;
        case Container::ogg:     return majorFormat == SF_FORMAT_OGG;
        case Container::mpeg:    return majorFormat == SF_FORMAT_MPEG;
        case Container::unknown: break;
    }

    return false;
}

juce::String containerName (int majorFormat, int subtype)
{
    switch (majorFormat)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64:  return "RF64";
        case SF_FORMAT_W64:   return "W64";
        case SF_FORMAT_AIFF:  return "AIFF";
        case SF_FORMAT_FLAC:  return "FLAC";
        case SF_FORMAT_CAF:   return "CAF";
        case SF_FORMAT_OGG:   return subtype == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
        case SF_FORMAT_MPEG:  return "MP3";
        default:              return "unknown";
    }
}

std::optional<FileFormat> writtenAs (int majorFormat)
{
    switch (majorFormat)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return FileFormat::wav;
        case SF_FORMAT_AIFF:  return FileFormat::aiff;
        case SF_FORMAT_FLAC:  return FileFormat::flac;
        case SF_FORMAT_CAF:   return FileFormat::caf;
        default:              return {};
    }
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

/** libsndfile quietly makes do with a damaged header: it shortens audio that
    a header declares longer than the file to what is there, and stops at a
    data chunk declared empty. It says so only in its log, one finding a
    line; these are the findings that mean audio is missing or hidden.
    The log quotes the file's own bytes (chunk names, tags), so it stays
    bytes here: JUCE's UTF-8 reading is not made for hostile text. */
std::optional<juce::String> damageInLog (const std::string& log, juce::int64 framesFound)
{
    const auto cutShort = juce::String ("the file ends before its audio does (truncated or damaged)");
    const auto has = [] (const std::string& text, const char* what) { return text.find (what) != std::string::npos; };

    for (size_t start = 0; start < log.size();)
    {
        const auto end = std::min (log.find ('\n', start), log.size());
        const auto line = log.substr (start, end - start);
        start = end + 1;

        const auto first = line.find_first_not_of (" \t");
        const auto marker = first == std::string::npos ? std::string() : line.substr (first, line.find (' ', first) - first);
        const auto declaresAudio = marker == "data" || marker == "SSND" || marker == "riff";

        if ((declaresAudio && has (line, "(should be"))
            || has (line, "does not match value from 'ds64'")
            || has (line, "not equal to frame count")
            || has (line, "File ended unexpectedly"))
            return cutShort;
    }

    if (framesFound == 0 && has (log, "Exiting parser"))
        return juce::String ("damaged header (it declares no audio, but more follows)");

    return {};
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
/*  Where libsndfile reads from: a JUCE stream behind its virtual I/O, so that
    files and bytes in memory take exactly the same path.
*/
class InputFile::Source
{
public:
    explicit Source (std::unique_ptr<juce::InputStream> s) : stream (std::move (s)) {}

    static SF_VIRTUAL_IO callbacks()
    {
        SF_VIRTUAL_IO io {};
        io.get_filelen = [] (void* user) -> sf_count_t { return self (user).length; };
        io.tell = [] (void* user) -> sf_count_t { return self (user).stream->getPosition(); };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };

        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& s = self (user);
            const auto base = whence == SEEK_CUR ? s.stream->getPosition() : whence == SEEK_END ? s.length : 0;

            // Damaged sizes arrive here as offsets far outside the file.
            if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset) || base + offset < 0)
                return -1;

            s.stream->setPosition (std::min<juce::int64> (base + offset, s.length));
            return s.stream->getPosition();
        };

        io.read = [] (void* destination, sf_count_t count, void* user) -> sf_count_t
        {
            auto& s = self (user);
            sf_count_t done = 0;

            while (count > done)
            {
                const auto chunk = static_cast<int> (std::min<sf_count_t> (count - done, 1 << 20));
                const auto got = s.stream->read (static_cast<char*> (destination) + done, chunk);

                if (got <= 0)
                    break;

                done += got;
            }

            return done;
        };

        return io;
    }

    std::unique_ptr<juce::InputStream> stream;
    const juce::int64 length = stream->getTotalLength();

private:
    static Source& self (void* user) { return *static_cast<Source*> (user); }
};

namespace
{
constexpr int readBufferBytes = 1 << 16;
} // namespace

struct InputFile::Handle
{
    SF_VIRTUAL_IO io = Source::callbacks();
    SNDFILE* file = nullptr;

    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    std::string log() const
    {
        char text[8192] {};
        sf_command (file, SFC_GET_LOG_INFO, text, sizeof (text) - 1);
        return text;
    }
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
    source = std::make_unique<Source> (std::make_unique<juce::BufferedInputStream> (stream.release(), readBufferBytes, true));
    open();
}

InputFile::InputFile (const void* data, size_t numBytes, const juce::String& name)
    : source (std::make_unique<Source> (std::make_unique<juce::MemoryInputStream> (data, numBytes, false))),
      displayName (name)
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

    unsigned char magic[16] {};
    const auto got = source->stream->read (magic, sizeof (magic));
    const auto container = sniff (magic, static_cast<size_t> (std::max<juce::int64> (got, 0)));
    source->stream->setPosition (0);

    if (container == Container::unknown)
        notAudio();

    handle = std::make_unique<Handle>();
    SF_INFO sfInfo {};
    handle->file = sf_open_virtual (&handle->io, SFM_READ, &sfInfo, source.get());

    if (handle->file == nullptr)
        notAudio();

    const auto major = sfInfo.format & SF_FORMAT_TYPEMASK;
    const auto subtype = sfInfo.format & SF_FORMAT_SUBMASK;

    // libsndfile may still recognise another format inside the bytes.
    if (! containerMatches (container, major))
        notAudio();

    fileInfo.formatName = containerName (major, subtype);
    fileInfo.writtenAs = writtenAs (major);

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

    if (sfInfo.frames < 0)
        fail (displayName + ": damaged header (negative length)");

    // Ogg streams may not say how long they are; they are read to their end.
    const auto knownLength = sfInfo.frames != SF_COUNT_MAX;
    fileInfo.lengthInFrames = knownLength ? sfInfo.frames : -1;

    // Samples stored as they are cannot outnumber the file's bytes. (A
    // container may also hold a lossy codec, which has no bit depth.)
    const auto compressed = major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG
                         || sampleFormat->bitsPerSample == 0;

    if (knownLength && ! compressed
        && sfInfo.frames > source->length / (sampleFormat->bitsPerSample / 8 * sfInfo.channels))
        fail (displayName + ": damaged header (more audio declared than the file holds)");

    if (const auto damage = damageInLog (handle->log(), sfInfo.frames))
        fail (displayName + ": " + *damage);

    interleaved.reset (new float[static_cast<size_t> (maximumFramesPerRead * fileInfo.numChannels)]);
}

int InputFile::read (float* const* channels, int numFrames)
{
    jassert (numFrames > 0 && numFrames <= maximumFramesPerRead);

    const auto knownLength = fileInfo.lengthInFrames >= 0;
    const auto wanted = knownLength ? std::min<juce::int64> (numFrames, fileInfo.lengthInFrames - framesRead) : numFrames;

    if (wanted <= 0)
        return 0;

    const auto got = sf_readf_float (handle->file, interleaved.get(), wanted);
    const auto damaged = sf_error (handle->file) != SF_ERR_NO_ERROR;

    if (damaged || (knownLength && got < wanted))
        fail (displayName + ": the file ends before its audio does (truncated or damaged)");

    const auto n = static_cast<int> (got);
    const auto numChannels = fileInfo.numChannels;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
            channels[ch][i] = interleaved[static_cast<size_t> (i * numChannels + ch)];

    framesRead += n;
    return n;
}

void InputFile::finish()
{
    if (const auto damage = damageInLog (handle->log(), framesRead))
        fail (displayName + ": " + *damage);
}

//==============================================================================
/*  Where libsndfile writes: a buffered JUCE stream behind its virtual I/O,
    so that a block goes out in a few large writes rather than many small
    ones, and the stream records any write that fails.
*/
struct OutputFile::Handle
{
    explicit Handle (const juce::File& file) : stream (file, writeBufferBytes) {}

    ~Handle()
    {
        if (sndfile != nullptr && ! closed)
            sf_close (sndfile);
    }

    static SF_VIRTUAL_IO callbacks()
    {
        SF_VIRTUAL_IO io {};
        io.get_filelen = [] (void* user) -> sf_count_t { return self (user).length; };
        io.tell = [] (void* user) -> sf_count_t { return self (user).stream.getPosition(); };
        io.read = [] (void*, sf_count_t, void*) -> sf_count_t { return 0; };

        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& h = self (user);
            const auto position = (whence == SEEK_CUR ? h.stream.getPosition() : whence == SEEK_END ? h.length : 0) + offset;

            if (position < 0 || ! h.stream.setPosition (position))
                return -1;

            return position;
        };

        io.write = [] (const void* data, sf_count_t count, void* user) -> sf_count_t
        {
            auto& h = self (user);

            if (count < 0 || ! h.stream.write (data, static_cast<size_t> (count)))
                return 0;

            h.length = std::max (h.length, h.stream.getPosition());
            return count;
        };

        return io;
    }

    static constexpr size_t writeBufferBytes = 1 << 18;

    juce::FileOutputStream stream;
    juce::int64 length = 0;
    SF_VIRTUAL_IO io = callbacks();
    SNDFILE* sndfile = nullptr;
    bool closed = false;

private:
    static Handle& self (void* user) { return *static_cast<Handle*> (user); }
};

namespace
{
juce::String cannotHold (FileFormat format, double sampleRate, int bitsPerSample)
{
    return formatName (format) + " cannot hold " + juce::String (bitsPerSample) + "-bit audio at "
         + juce::String (static_cast<juce::int64> (sampleRate)) + " Hz";
}

/** Writes into nothing: canWrite asks libsndfile itself, which knows its
    codecs' limits better than any list here. */
struct NullSink
{
    sf_count_t position = 0, length = 0;

    static SF_VIRTUAL_IO callbacks()
    {
        SF_VIRTUAL_IO io {};
        io.get_filelen = [] (void* u) -> sf_count_t { return self (u).length; };
        io.tell = [] (void* u) -> sf_count_t { return self (u).position; };
        io.read = [] (void*, sf_count_t, void*) -> sf_count_t { return 0; };

        io.seek = [] (sf_count_t offset, int whence, void* u) -> sf_count_t
        {
            auto& s = self (u);
            s.position = (whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0) + offset;
            return s.position;
        };

        io.write = [] (const void*, sf_count_t count, void* u) -> sf_count_t
        {
            auto& s = self (u);
            s.position += count;
            s.length = std::max (s.length, s.position);
            return count;
        };

        return io;
    }

    static NullSink& self (void* u) { return *static_cast<NullSink*> (u); }
};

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

    NullSink sink;
    auto io = NullSink::callbacks();
    auto* file = sf_open_virtual (&io, SFM_WRITE, &info, &sink);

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
        fail ("cannot write " + displayPath (target) + " (" + handle->stream.getStatus().getErrorMessage() + ")");

    auto info = writeInfo (format, sampleRate, numChannels, bitsPerSample);
    handle->sndfile = sf_open_virtual (&handle->io, SFM_WRITE, &info, handle.get());

    if (handle->sndfile == nullptr)
        fail ("cannot write " + displayPath (target) + " (" + writeError() + ")");

    // A float file's PEAK chunk carries the time it was written: without it
    // the same render gives the same bytes.
    sf_command (handle->sndfile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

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

        written = sf_writef_float (handle->sndfile, interleavedFloats.get(), numFrames);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numFrames; ++i)
                interleavedInts[static_cast<size_t> (i * numChannels + ch)] = toInt32 (channels[ch][i], bitsPerSample);

        written = sf_writef_int (handle->sndfile, interleavedInts.get(), numFrames);
    }

    if (written != numFrames)
        fail ("cannot write " + displayPath (target) + " (" + writeError() + ")");
}

void OutputFile::commit()
{
    // Closing writes the final header; flushing the stream puts the file on
    // the disk itself before it takes the target's place.
    handle->closed = true;
    const auto closeError = sf_close (handle->sndfile);
    handle->stream.flush();

    if (closeError != 0 || handle->stream.getStatus().failed())
        fail ("cannot write " + displayPath (target) + " (" + writeError() + ")");

    handle.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot move the rendered file to " + displayPath (target));
}

juce::String OutputFile::writeError() const
{
    // The stream knows why a write failed (a full disk, say); libsndfile
    // only that one did.
    const auto& status = handle->stream.getStatus();
    return status.failed() ? status.getErrorMessage() : juce::String ("write failed");
}

} // namespace velmora::render
