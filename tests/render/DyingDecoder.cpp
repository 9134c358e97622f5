#include <sndfile.h>

#include <stdexcept>

/*  Put in libsndfile's place for reading (LD_PRELOAD) by the program tests,
    to see that what the C++ runtime prints as velmora-render dies (here an
    exception that escapes a noexcept function, so std::terminate and abort)
    reaches the user's stderr. */
namespace
{
void decode()
{
    throw std::runtime_error ("the decoder died");
}

sf_count_t dieWhileDecoding() noexcept
{
    decode();
    return 0;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) sf_count_t sf_readf_float (SNDFILE*, float*, sf_count_t);
extern "C" __attribute__ ((visibility ("default"))) sf_count_t sf_readf_float (SNDFILE*, float*, sf_count_t)
{
    return dieWhileDecoding();
}
