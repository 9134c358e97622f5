#pragma once

namespace velmora
{

/** a == b for floating-point values, where an exact comparison is what is
    meant (a value that was copied, a step that is zero, a ramp's exact
    target). Said by name, because JUCE 8's warning flags question every
    floating-point == and != (-Wfloat-equal). JUCE-free, for the engine too. */
template <typename FloatType>
constexpr bool exactlyEqual (FloatType a, FloatType b) noexcept
{
   #if defined (__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wfloat-equal"
   #endif
    return a == b;
   #if defined (__GNUC__)
    #pragma GCC diagnostic pop
   #endif
}

} // namespace velmora
