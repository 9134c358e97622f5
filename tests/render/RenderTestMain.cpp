#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's parameter state expects JUCE's message manager, as in a
// host; one for the whole run. No display is needed.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
