#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager and its GUI pieces must exist before any processor or
// editor does; one for the whole run, as in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
