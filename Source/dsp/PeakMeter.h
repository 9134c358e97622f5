#pragma once

#include "ClipCurves.h"

#include <algorithm>
#include <cmath>

namespace velmora
{

/** 20 log10 (gain) above decibelFloor, decibelFloor for no gain at all: this is
    juce::Decibels::gainToDecibels, operation for operation, as decibelsToGain is
    its counterpart. */
inline float gainToDecibels (float gain) noexcept
{
    return gain > 0.0f ? std::max (decibelFloor, std::log10 (gain) * 20.0f) : decibelFloor;
}

/** What a peak meter that read meterDb reads after a block whose peak is
    `peak` (>= 0): it jumps up to a louder block's level at once, and
    otherwise falls by fallDb, never below the block's own level. */
inline float meterAfterBlock (float meterDb, float fallDb, float peak) noexcept
{
    return std::max (meterDb - fallDb, gainToDecibels (peak));
}

} // namespace velmora
