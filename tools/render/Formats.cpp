/*
 * Answers questions about audio formats by linear search through four constant tables, so a format
 * is added or changed in a table row rather than in the functions. Writing starts from a
 * FileFormat, whose row gives the name, the extensions and the libsndfile code. Reading starts
 * from what libsndfile and the container check report, and a null pointer means the combination is
 * not accepted. The tables are constant and nothing else is shared, so the pointers and references
 * handed out stay valid for the whole run.
 */
#include "Formats.h"

#include <sndfile.h>

#include <cstring>

namespace velmora::render
{
namespace
{
struct WrittenFormat
{
    FileFormat format;
    const char* name;
    int majorFormat;
    int eightBitSubtype;   // WAV stores 8-bit samples unsigned, the others signed
    bool holdsFloat;
    const char* extensions;   // the first is the one given to new files
};

// Each FileFormat needs a row here, since detailsOf has no other source. Extensions keep their
// leading dot, as JUCE returns them.
constexpr WrittenFormat writtenFormats[] {
    { FileFormat::wav,  "WAV",  SF_FORMAT_WAV,  SF_FORMAT_PCM_U8, true,  ".wav;.wave" },
    { FileFormat::aiff, "AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, true,  ".aiff;.aif;.aifc" },
    { FileFormat::flac, "FLAC", SF_FORMAT_FLAC, SF_FORMAT_PCM_S8, false, ".flac" },
    { FileFormat::caf,  "CAF",  SF_FORMAT_CAF,  SF_FORMAT_PCM_S8, true,  ".caf" },
};

// The major format and the container are matched as a pair, so libsndfile reporting WAV inside a
// file sniffed as Ogg finds no row. An empty last field means the format is read but has no output
// counterpart.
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

// A null magic covers the whole container. RIFF is listed by magic instead, so a plain RIFF file
// matches no row and may come through a pipe.
constexpr struct { Container container; const char* magic; const char* name; } unreadableFromPipes[] {
    { Container::flac, nullptr, "FLAC" }, { Container::caf, nullptr, "CAF" },
    { Container::riff, "RF64", "RF64" },  { Container::riff, "BW64", "RF64" }, { Container::mpeg, nullptr, "MP3" },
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

const WrittenFormat& detailsOf (FileFormat format)
{
    for (const auto& w : writtenFormats)
        if (w.format == format)
            return w;

    // Reached only when a FileFormat has no row: a debug build stops here, a release build carries
    // on as WAV.
    jassertfalse;
    return writtenFormats[0];
}
} // namespace

juce::String formatName (FileFormat format)
{
    return detailsOf (format).name;
}

std::optional<FileFormat> formatFromExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    // The comparison ignores case, so ".WAV" counts as WAV.
    for (const auto& w : writtenFormats)
        if (extension.isNotEmpty() && juce::StringArray::fromTokens (w.extensions, ";", {}).contains (extension, true))
            return w.format;

    return {};
}

juce::String fileExtensionOf (FileFormat format)
{
    // ".aiff;.aif;.aifc" gives ".aiff"; a list without a semicolon, such as ".flac", comes back
    // whole.
    return juce::String (detailsOf (format).extensions).upToFirstOccurrenceOf (";", false, false);
}

int sndfileFormatOf (FileFormat format, int bitsPerSample)
{
    const auto& details = detailsOf (format);

    switch (bitsPerSample)
    {
        case 8:  return details.majorFormat | details.eightBitSubtype;
        case 16: return details.majorFormat | SF_FORMAT_PCM_16;
        case 24: return details.majorFormat | SF_FORMAT_PCM_24;
        // 32 bits means float, so FLAC yields 0, which bitDepthsOf takes as "not offered": it
        // lists 8, 16 and 24 for FLAC.
        case 32: return details.holdsFloat ? details.majorFormat | SF_FORMAT_FLOAT : 0;
        default: return 0;
    }
}

juce::Array<int> bitDepthsOf (FileFormat format)
{
    juce::Array<int> depths;

    for (auto bits : { 8, 16, 24, 32 })
        if (sndfileFormatOf (format, bits) != 0)
            depths.add (bits);

    return depths;
}

juce::String outputFileName (const juce::File& input, FileFormat format)
{
    // For AIFF output, "take.aif" keeps its name while "take.wav" becomes "take.aiff". An input
    // without a known extension compares unequal and gets the format's own.
    if (formatFromExtension (input) == format)
        return input.getFileName();

    return input.getFileNameWithoutExtension() + fileExtensionOf (format);
}

const ReadFormat* readFormatOf (int majorFormat, Container container)
{
    for (const auto& r : readFormats)
        if (r.majorFormat == majorFormat && r.container == container)
            return &r;

    return nullptr;
}

const char* unreadableFromPipe (Container container, const unsigned char* magic)
{
    // Reads four bytes of magic whenever a row names one, so the caller's buffer must hold that
    // many even for a shorter file.
    for (const auto& u : unreadableFromPipes)
        if (u.container == container && (u.magic == nullptr || std::memcmp (magic, u.magic, 4) == 0))
            return u.name;

    return nullptr;
}

// Expects the subtype alone, already masked with SF_FORMAT_SUBMASK; a code that still carries its
// major format matches nothing.
const SampleFormat* sampleFormatOf (int subtype)
{
    for (const auto& s : sampleFormats)
        if (s.subtype == subtype)
            return &s;

    return nullptr;
}

juce::String sampleFormatName (int subtype)
{
    SF_FORMAT_INFO info {};
    info.format = subtype;

    // This command needs no open file, hence the null handle, and returns 0 on success.
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return juce::String (info.name);

    return "unknown";
}

} // namespace velmora::render
