#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace velmora::test
{

/** Restores the given bytes into a new processor, as a host restores a saved
    session, and checks what must hold after any restore, whatever the bytes:
    - every parameter is finite, inside its range and on its step grid;
    - a full-scale stereo block comes out finite and within the output limit,
      and the meters stay finite;
    - the next save holds, for every parameter, a value text that reads back
      as the value in effect;
    - that save, restored into another new processor and saved again, gives
      the same bytes and the same values.
    Returns one line for each rule that does not hold; none when all do. */
juce::StringArray checkRestoredState (const void* data, std::size_t size);

} // namespace velmora::test
