#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <algorithm>
#include <limits>

namespace velmora::render
{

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

    /** Reads go on from the same position through another stream over the same bytes. */
    void readThrough (juce::InputStream& s) noexcept { input = &s; }

    /** The file ends where the stream now stands (after it was truncated there). */
    void endHere() noexcept { length = position(); }

    /** libsndfile reads the eight bytes at this offset as this little-endian value. */
    void overlay (juce::int64 offset, juce::uint64 value) noexcept
    {
        overlayAt = offset;

        for (auto& byte : overlayBytes)
            byte = static_cast<char> (std::exchange (value, value >> 8) & 0xff);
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
        auto* bytes = static_cast<char*> (destination);
        sf_count_t done = 0;

        for (int got = 1; s.input != nullptr && done < count && got > 0; done += got)
            got = std::max (0, s.input->read (bytes + done, static_cast<int> (std::min<sf_count_t> (count - done, 1 << 20))));

        const auto start = s.position() - done;

        for (juce::int64 i = 0; s.overlayAt >= 0 && i < static_cast<juce::int64> (sizeof (s.overlayBytes)); ++i)
            if (s.overlayAt + i >= start && s.overlayAt + i < start + done)
                bytes[s.overlayAt + i - start] = s.overlayBytes[static_cast<size_t> (i)];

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
    juce::int64 length = 0, overlayAt = -1;
    char overlayBytes[8] {};

    static inline SF_VIRTUAL_IO io { fileLength, seek, read, write, tell };
};

} // namespace velmora::render
