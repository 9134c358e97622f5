#pragma once

#include "PluginProcessor.h"

#include <array>
#include <memory>

/*  Velmora's window: a fixed 480 x 240 panel with two rotary knobs (THRES,
    POST), two horizontal bars (DRIVE, MIX), the curve selector, the logo, a
    live plot of the transfer curve and the IN/OUT meters.

    Everything is laid out and painted in a 480 x 240 design space and scaled
    to the actual size, so the same tables serve any size the window gets.
*/
class VelmoraAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          public juce::Timer
{
public:
    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor&);
    ~VelmoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    //==============================================================================
    /** LookAndFeel_V4 with brushed-metal knobs and violet bars; everything
        else (combo box, pop-up menu, labels) is V4 as it comes. */
    class MetalLook final : public juce::LookAndFeel_V4
    {
    public:
        MetalLook() = default;
        ~MetalLook() override = default;

        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;
    };

    //==============================================================================
    // Palette, shared by the panel painting and MetalLook.
    static inline const juce::Colour accent    { 0xffa34aff };
    static inline const juce::Colour highlight { 0xffefcbff };
    static inline const juce::Colour panel     { 0xff110a19 };

    /** The design space that layout and painting are drawn up in. */
    static constexpr int designWidth  = 480;
    static constexpr int designHeight = 240;

    static constexpr int timerIntervalMs = 33;   // about 30 repaints a second

    /** Size of the prepared logo, and the region of the embedded PNG it is cut from. */
    static constexpr int logoWidth  = 169;
    static constexpr int logoHeight = 57;
    static constexpr int logoSourceX = 60, logoSourceY = 255, logoSourceWidth = 1415, logoSourceHeight = 480;

    /** Alpha that the logo keying gives a pixel of these components: the near-black
        background of the artwork goes transparent, the dark outline half so,
        anything brighter stays opaque. */
    static juce::uint8 logoKeyAlpha (juce::uint8 red, juce::uint8 green, juce::uint8 blue) noexcept;

    /** Applies logoKeyAlpha to every pixel of an ARGB image, keeping its colours. */
    static void keyOutDarkPixels (juce::Image& image);

    /** Cuts the lettering out of the decoded logo artwork, shrinks it to
        logoWidth x logoHeight and keys out the background. A null source gives a null image. */
    static juce::Image prepareLogo (const juce::Image& artwork);

    /** The violet glow drawn faintly behind the logo. */
    static juce::Image renderLogoGlow (const juce::Image& logo);

private:
    friend struct EditorTestAccess;

    void configureKnob (juce::Slider& slider, juce::Label& label, const juce::String& labelText,
                        const juce::String& parameterID, const juce::String& tooltip);

    void configureModeBox();

    using SliderAttachment   = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // Declared first so that it outlives every child that draws with it.
    MetalLook metalLook;

    VelmoraAudioProcessor& processorRef;

    juce::Slider driveSlider, ceilingSlider, mixSlider, outputSlider;
    juce::ComboBox modeBox;
    juce::Label driveLabel, ceilingLabel, mixLabel, outputLabel;

    // JUCE only shows tooltips where a TooltipWindow exists; a host or the
    // standalone wrapper does not provide one, so the editor owns its own.
    juce::TooltipWindow tooltipWindow { this };

    juce::Image logoImage, logoGlowImage;

    // After the widgets: each attachment goes before the widget it drives.
    std::unique_ptr<SliderAttachment> driveAttachment, ceilingAttachment, mixAttachment, outputAttachment;
    std::unique_ptr<ComboBoxAttachment> modeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
