/*
 * Builds the plug-in's panel, ties its controls to the processor's parameters and paints it. The
 * constructor prepares the logo images, configures four sliders and the mode box with their
 * attachments, and starts a timer whose ticks repaint the whole editor. paint() stacks its layers
 * back to front in fixed design units and scales them to the actual size; the transfer curve comes
 * from the slider values and the mode parameter, the meters from levels the processor publishes.
 * Lower layers skip areas that opaque upper layers will cover, so both must use the same bounds
 * and corner sizes. The nested look-and-feel draws the sliders.
 */
#include "PluginEditor.h"

#include "BinaryData.h"
#include "JuceCompat.h"
#include "Parameters.h"
#include "dsp/ClipCurves.h"

#include <algorithm>
#include <cmath>

namespace
{

//==============================================================================
// Layout, in design pixels. resized() scales each rectangle to the actual size.

enum class Child
{
    ceilingSlider, outputSlider, ceilingLabel, outputLabel,
    driveLabel, driveSlider, mixLabel, mixSlider, modeBox
};

struct DesignRect
{
    int x, y, width, height;
};

// resized() unpacks this with a structured binding, so the member order matters there.
struct Placement
{
    Child child;
    DesignRect bounds;
};

// Rows are matched to controls by their Child value, so their order is free. A new control needs
// an enumerator, a row, a larger array size and a case in resized(); without a row it keeps empty
// bounds and stays invisible.
constexpr std::array<Placement, 9> layoutTable
{ {
    { Child::ceilingSlider, {  40,  91,  54, 54 } },
    { Child::outputSlider,  { 123,  91,  54, 54 } },
    { Child::ceilingLabel,  {  30, 146,  76, 16 } },
    { Child::outputLabel,   { 113, 146,  76, 16 } },
    { Child::driveLabel,    {  21, 168,  42, 18 } },
    { Child::driveSlider,   {  63, 168, 124, 18 } },
    { Child::mixLabel,      {  21, 188,  42, 18 } },
    { Child::mixSlider,     {  63, 188, 124, 18 } },
    { Child::modeBox,       { 320,  23, 116, 20 } },
} };

//==============================================================================
// Controls

constexpr float rotaryStartAngle = juce::MathConstants<float>::pi * 1.25f;   // lower left
// JUCE measures rotary angles clockwise from twelve o'clock. 1.25 pi is 225 degrees and 2.75 pi is
// 495, which is 135 after a full turn. The end has to stay above the start, so it runs past 2 pi;
// the sweep is 270 degrees and the middle value points straight up.
constexpr float rotaryEndAngle   = juce::MathConstants<float>::pi * 2.75f;   // lower right, through the top

const juce::Colour captionTextColour { 0xffe9ddf5 };
constexpr float sliderCaptionFontHeight = 9.0f;

//==============================================================================
// Panel painting, in design units.

constexpr float panelCaptionFontHeight = 8.5f;
constexpr float meterFontHeight = 7.5f;

const juce::Rectangle<float> frameBounds { 6.0f, 6.0f, 468.0f, 228.0f };
constexpr float frameCornerSize = 18.0f;

// The left panel ends at x = 198 and the right one starts at 205, a gap of 7 units; each keeps 9
// units from the frame's outer side.
const juce::Rectangle<float> leftPanelBounds  {  15.0f, 20.0f, 183.0f, 200.0f };
const juce::Rectangle<float> rightPanelBounds { 205.0f, 20.0f, 260.0f, 200.0f };
constexpr float panelCornerSize = 9.0f;

/** Leaves out of the clip the whole pixels that an opaque fill of this rounded
    rectangle covers completely. A layer drawn beneath it under that clip gives
    the same picture for a fraction of the fill rate: the large gradients are
    most of a frame's cost in the software renderer. */
void excludeOpaqueInterior (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerSize)
{
    const auto inward = [] (juce::Rectangle<float> r)
    {
        // Left and top round up, right and bottom round down, so a pixel that the fill covers only
        // in part stays in the clip. Rounding outwards would leave gaps along the edges.
        return juce::Rectangle<int>::leftTopRightBottom (static_cast<int> (std::ceil (r.getX())), static_cast<int> (std::ceil (r.getY())),
                                                         static_cast<int> (std::floor (r.getRight())), static_cast<int> (std::floor (r.getBottom())));
    };

    // The straight edges may be anti-aliased, so one pixel stays in along them.
    g.excludeClipRegion (inward (bounds.reduced (cornerSize, 1.0f)));
    // The two rectangles form a cross that spares the rounded corners. For the plot, 221 to 452 by
    // 49 to 161 with corner 3, they are 224 to 449 by 50 to 160 and 222 to 451 by 52 to 158.
    g.excludeClipRegion (inward (bounds.reduced (1.0f, cornerSize)));
}

const juce::Point<int> logoPosition { 22, 26 };
constexpr float logoGlowOpacity = 0.22f;

// The transfer plot: input -1..+1 runs left to right, output -1..+1 bottom to top.
const juce::Rectangle<float> plotBounds { 221.0f, 49.0f, 231.0f, 112.0f };
constexpr float plotCornerSize = 3.0f;
// Has to be even, so that one grid line falls on the centre and can be drawn brighter.
constexpr int plotGridDivisions = 8;
// An odd count puts a vertex exactly at input zero: index 48 gives 96 / 96 - 1 = 0. The 96
// segments also place twelve in each of the eight grid divisions.
constexpr int plotVertices = 97;

// Meter rows: -36 dB and below is an empty bar, 0 dB and above a full one.
constexpr float meterRangeDb = 36.0f;
// The bar ends at x = 410, just short of the reading, which starts at 414. One decibel is 168 /
// 36, or about 4.7 units.
constexpr float meterBarX = 242.0f, meterBarWidth = 168.0f, meterBarHeight = 8.0f;
constexpr int inputMeterRowY = 174, outputMeterRowY = 193;

// Bar fills, on the sliders and on the meters: light lilac into the accent.
const juce::Colour barGradientStart { 0xffd59bff };

// These are the top left corners of the 7-unit boxes around the heads, not their centres; the
// first head is centred on (17, 17).
const std::array<juce::Point<float>, 4> screwHeadCorners
{ {
    { 13.5f, 13.5f }, { 459.5f, 13.5f }, { 13.5f, 219.5f }, { 459.5f, 219.5f }
} };
constexpr float screwHeadSize = 7.0f;

} // namespace

//==============================================================================
VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p)
    : AudioProcessorEditor (&p), processorRef (p)
{
    setLookAndFeel (&metalLook);
    setResizable (false, false);
    // Calls resized() at once, so the controls get their bounds here, before they are configured
    // and added below.
    setSize (designWidth, designHeight);

    // The cache keeps the decoded artwork for the next editor of the session.
    logoImage = prepareLogo (juce::ImageCache::getFromMemory (BinaryData::VelmoraMetalLogo_png,
                                                              BinaryData::VelmoraMetalLogo_pngSize));
    // paint() tests only logoImage before it draws both images, so the glow must exist whenever
    // the logo does.
    if (logoImage.isValid())
        logoGlowImage = renderLogoGlow (logoImage);

    namespace ID = velmora::parameters::ID;

    configureKnob (driveSlider, driveLabel, "DRIVE", ID::drive, "Input drive before soft clipping, in decibels");
    configureKnob (ceilingSlider, ceilingLabel, "THRES", ID::ceiling, "Soft clipping threshold from minus twelve to zero decibels");
    configureKnob (mixSlider, mixLabel, "MIX", ID::mix, "Blend between the dry and clipped signals");
    configureKnob (outputSlider, outputLabel, "POST", ID::output, "Post output level in decibels");

    configureModeBox();
    // Has to follow configureModeBox(): the attachment selects the current curve as soon as it is
    // built, and can only do so among items that already exist.
    modeAttachment = std::make_unique<ComboBoxAttachment> (processorRef.apvts, ID::mode, modeBox);

    startTimer (timerIntervalMs);
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    stopTimer();
    // metalLook is a member and is destroyed before the Component base class, so it is detached
    // first. JUCE asserts when a look-and-feel is deleted while a component still uses it.
    setLookAndFeel (nullptr);
}

void VelmoraAudioProcessorEditor::timerCallback()
{
    // The meters move with the audio, which sends no change messages.
    repaint();
}

//==============================================================================
void VelmoraAudioProcessorEditor::configureKnob (juce::Slider& slider, juce::Label& label,
                                                 const juce::String& labelText,
                                                 const juce::String& parameterID,
                                                 const juce::String& tooltip)
{
    // The caption decides the style: changing the text "DRIVE" or "MIX" in the constructor would
    // turn that bar into a rotary knob.
    const auto isBar = labelText == "DRIVE" || labelText == "MIX";

    slider.setSliderStyle (isBar ? juce::Slider::LinearHorizontal
                                 : juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    // The last argument stops a drag at either end of the arc instead of letting it jump from
    // maximum to minimum.
    if (! isBar)
        slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);

    slider.setWantsKeyboardFocus (true);
    slider.setTitle (labelText);
    slider.setDescription (tooltip);
    slider.setTooltip (tooltip);

    // The whole panel follows the controls: the plot is drawn from their values.
    slider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (slider);

    // Range, skew, default (double-click), texts and host gestures all come from the attachment.
    auto& attachment = &slider == &driveSlider   ? driveAttachment
                     : &slider == &ceilingSlider ? ceilingAttachment
                     : &slider == &mixSlider     ? mixAttachment
                                                 : outputAttachment;
    // A slider that is none of the first three falls through to outputAttachment, so a fifth one
    // would replace the output slider's attachment. The attachment listens to the slider and must
    // be destroyed before it.
    attachment = std::make_unique<SliderAttachment> (processorRef.apvts, parameterID, slider);

    label.setText (labelText, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, captionTextColour);
    label.setFont (velmora::compat::boldFont (sliderCaptionFontHeight));
    label.setTitle (labelText + " label");
    label.setDescription (tooltip);
    addAndMakeVisible (label);
}

void VelmoraAudioProcessorEditor::configureModeBox()
{
    // Item IDs are choice index + 1, which is what ComboBoxAttachment expects.
    const auto& curveNames = velmora::parameters::mode.choices;

    // A JUCE combo box reserves ID 0 for "nothing selected", hence the offset: Soft, index 0, gets
    // ID 1 and Asym, index 3, gets ID 4.
    for (size_t i = 0; i < curveNames.size(); ++i)
        modeBox.addItem (curveNames[i], static_cast<int> (i) + 1);

    const juce::String description { "Choose the clipping curve: soft, hard, tube, or asymmetric" };
    modeBox.setTitle ("Clipping mode");
    modeBox.setDescription (description);
    modeBox.setTooltip (description);
    modeBox.setJustificationType (juce::Justification::centred);

    modeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff120b1b));
    modeBox.setColour (juce::ComboBox::textColourId,       juce::Colour (0xfff0e5ff));
    modeBox.setColour (juce::ComboBox::outlineColourId,    juce::Colour (0xff9234ca));
    modeBox.setColour (juce::ComboBox::arrowColourId,      juce::Colour (0xffe4c6ff));

    addAndMakeVisible (modeBox);
}

//==============================================================================
juce::uint8 VelmoraAudioProcessorEditor::logoKeyAlpha (juce::uint8 red, juce::uint8 green, juce::uint8 blue) noexcept
{
    // A steep ramp: 4 and below is background, 36 and above is lettering.
    constexpr int blackLevel = 4;
    constexpr int rampSlope = 8;

    // The strongest channel decides, not the average, so a saturated colour such as (40, 0, 0)
    // stays fully opaque.
    const int brightest = std::max ({ red, green, blue });

    // Without this exit a level of 3 would give 8 * -1 = -8, which wraps to 248 in eight bits and
    // turns background almost opaque.
    if (brightest < blackLevel)
        return 0;

    // The limit matters from 36 up: 8 * 32 is 256, which would wrap to 0. A level of 35 gives 248,
    // and 20 gives 128.
    return static_cast<juce::uint8> (std::min (255, rampSlope * (brightest - blackLevel)));
}

// Replaces each pixel's alpha with the key value and keeps its colour. The previous alpha is not
// taken into account, and the image needs an alpha channel to hold the result.
void VelmoraAudioProcessorEditor::keyOutDarkPixels (juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            const auto r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
            pixels.setPixelColour (x, y, juce::Colour (r, g, b, logoKeyAlpha (r, g, b)));
        }
    }
}

juce::Image VelmoraAudioProcessorEditor::prepareLogo (const juce::Image& artwork)
{
    if (! artwork.isValid())
        return {};

    // juce::Image objects share their pixels when copied, so keying the artwork itself would alter
    // the copy held in the ImageCache. The crop is therefore drawn into a new, cleared image.
    juce::Image logo (juce::Image::ARGB, logoWidth, logoHeight, true);

    {
        juce::Graphics g (logo);
        g.drawImage (artwork, 0, 0, logoWidth, logoHeight,
                     logoSourceX, logoSourceY, logoSourceWidth, logoSourceHeight);
    }

    keyOutDarkPixels (logo);
    return logo;
}

// Blurring is costly, so this runs once in the constructor and paint() only blends the result.
juce::Image VelmoraAudioProcessorEditor::renderLogoGlow (const juce::Image& logo)
{
    juce::Image glow (juce::Image::ARGB, logo.getWidth(), logo.getHeight(), true);

    juce::Graphics g (glow);
    // The shadow takes its shape from the logo's alpha, so the dark pixels must already be keyed
    // out; otherwise the whole rectangle would glow. Only the shadow is drawn here, and whatever
    // spreads past the image edge is cut off.
    juce::DropShadow (juce::Colour (0xb8a34aff), 6, {}).drawForImage (g, logo);
    return glow;
}

//==============================================================================
void VelmoraAudioProcessorEditor::resized()
{
    // The two axes scale independently; at the size set in the constructor both factors are 1.
    const auto sx = static_cast<float> (getWidth())  / static_cast<float> (designWidth);
    const auto sy = static_cast<float> (getHeight()) / static_cast<float> (designHeight);

    const auto componentFor = [this] (Child child) -> juce::Component&
    {
        switch (child)
        {
            case Child::ceilingSlider: return ceilingSlider;
            case Child::outputSlider:  return outputSlider;
            case Child::ceilingLabel:  return ceilingLabel;
            case Child::outputLabel:   return outputLabel;
            case Child::driveLabel:    return driveLabel;
            case Child::driveSlider:   return driveSlider;
            case Child::mixLabel:      return mixLabel;
            case Child::mixSlider:     return mixSlider;
            case Child::modeBox:       return modeBox;
        }

        // Reached only if a Child value has no case above. With no default label, compilers can
        // warn about a missing enumerator.
        jassertfalse;
        return modeBox;
    };

    // Position and size are scaled and rounded on their own, so a right edge
    // is round (x * sx) + round (width * sx).
    for (const auto& [child, r] : layoutTable)
        componentFor (child).setBounds (juce::roundToInt (static_cast<float> (r.x) * sx),
                                        juce::roundToInt (static_cast<float> (r.y) * sy),
                                        juce::roundToInt (static_cast<float> (r.width) * sx),
                                        juce::roundToInt (static_cast<float> (r.height) * sy));
}

//==============================================================================
void VelmoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    using juce::Colour;
    using juce::ColourGradient;

    // 1. Background, over the actual bounds.
    g.fillAll (Colour (0xff05030a));

    // 2. Everything else is drawn in the design space.
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (getWidth())  / static_cast<float> (designWidth),
                                                  static_cast<float> (getHeight()) / static_cast<float> (designHeight)));

    // 3. Outer frame: drop shadow, gradient body, violet edge. The opaque
    //    panels hide most of the body, and the body most of its shadow.
    {
        juce::Path frame;
        frame.addRoundedRectangle (frameBounds, frameCornerSize);

        {
            const juce::Graphics::ScopedSaveState underThePanels (g);

            // Relies on step 4 filling these same shapes opaquely. If a panel became translucent
            // or changed its bounds there, the plain background would show through instead of the
            // frame's gradient.
            for (const auto& bounds : { leftPanelBounds, rightPanelBounds })
                excludeOpaqueInterior (g, bounds, panelCornerSize);

            {
                // This narrower clip is for the shadow alone. It has to end before the gradient
                // fill, which would otherwise be kept out of its own interior.
                const juce::Graphics::ScopedSaveState underTheBody (g);
                excludeOpaqueInterior (g, frameBounds, frameCornerSize);

                g.setColour (Colour (0xff010106));
                // Moved down by 3 units, so the shadow shows mainly as a thin strip below the
                // frame.
                g.fillPath (frame, juce::AffineTransform::translation (0.0f, 3.0f));
            }

            g.setGradientFill (ColourGradient (Colour (0xff24102f), 7.0f, 7.0f,
                                               Colour (0xff08050d), 473.0f, 233.0f, false));
            g.fillPath (frame);
        }

        g.setColour (Colour (0xff9234ca));
        g.strokePath (frame, juce::PathStrokeType (2.0f));
    }

    // 4. The two inset panels: left for logo and sliders, right for plot and meters.
    for (const auto& bounds : { leftPanelBounds, rightPanelBounds })
    {
        {
            const juce::Graphics::ScopedSaveState underThePanel (g);
            excludeOpaqueInterior (g, bounds, panelCornerSize);

            g.setColour (Colour (0xe6030207));
            g.fillRoundedRectangle (bounds.translated (1.0f, 2.0f), panelCornerSize);
        }

        {
            // The plot's opaque background (step 9) hides the right panel's middle.
            const juce::Graphics::ScopedSaveState underThePlot (g);
            // Takes effect on the right panel only: the left one ends at x = 198, well before the
            // plot starts at 221.
            excludeOpaqueInterior (g, plotBounds, plotCornerSize);

            g.setGradientFill (ColourGradient (Colour (0xff21102d), bounds.getX(), bounds.getY(),
                                               panel, bounds.getX(), bounds.getBottom(), false));
            g.fillRoundedRectangle (bounds, panelCornerSize);
        }

        g.setColour (accent);
        g.drawRoundedRectangle (bounds, panelCornerSize, 1.4f);

        g.setColour (Colour (0x59c48af0));
        g.drawRoundedRectangle (bounds.reduced (3.0f), 7.0f, 0.7f);
    }

    // 5. Logo over its faint glow.
    if (logoImage.isValid())
    {
        g.setOpacity (logoGlowOpacity);
        g.drawImageAt (logoGlowImage, logoPosition.x, logoPosition.y);
        // Images are drawn with the current opacity, so without this reset the logo would appear
        // as faint as its glow.
        g.setOpacity (1.0f);
        g.drawImageAt (logoImage, logoPosition.x, logoPosition.y);
    }

    // 6. Divider under the logo.
    g.setColour (Colour (0xa6b960ff));
    g.drawLine (26.0f, 87.0f, 187.0f, 87.0f, 0.8f);

    // 7. Captions of the right panel.
    g.setColour (Colour (0xffded0ea));
    g.setFont (velmora::compat::boldFont (panelCaptionFontHeight));
    g.drawText ("TRANSFER", juce::Rectangle<float> (214.0f, 25.0f, 72.0f, 17.0f), juce::Justification::centredLeft, true);
    g.drawText ("MODE", juce::Rectangle<float> (290.0f, 25.0f, 28.0f, 17.0f), juce::Justification::centredLeft, true);

    // 8. Indicator dot beside the curve selector.
    g.setColour (Colour (0xffb657ff));
    g.fillEllipse (442.0f, 30.0f, 6.0f, 6.0f);

    // 9. Transfer plot background and grid; the centre cross is brighter.
    g.setColour (Colour (0xff08060c));
    g.fillRoundedRectangle (plotBounds, plotCornerSize);

    for (int i = 0; i <= plotGridDivisions; ++i)
    {
        const auto isCentre = i == plotGridDivisions / 2;
        const auto thickness = isCentre ? 0.8f : 0.55f;
        const auto x = plotBounds.getX() + static_cast<float> (i) * plotBounds.getWidth()  / static_cast<float> (plotGridDivisions);
        const auto y = plotBounds.getY() + static_cast<float> (i) * plotBounds.getHeight() / static_cast<float> (plotGridDivisions);

        g.setColour (Colour (isCentre ? 0xff68417c : 0xff292032));
        g.drawLine (x, plotBounds.getY(), x, plotBounds.getBottom(), thickness);
        g.drawLine (plotBounds.getX(), y, plotBounds.getRight(), y, thickness);
    }

    g.setColour (Colour (0xa66e5281));
    g.drawRoundedRectangle (plotBounds, plotCornerSize, 0.8f);

    // 10. The transfer curve of the current settings, through the audio path's own curve code.
    {
        // Reads the controls, not the audio thread's state, so the plot shows the settings as they
        // stand on screen.
        const auto gainOf = [] (const juce::Slider& s) { return velmora::decibelsToGain (static_cast<float> (s.getValue())); };

        const auto driveGain   = gainOf (driveSlider);
        const auto ceilingGain = gainOf (ceilingSlider);
        const auto mix         = static_cast<float> (mixSlider.getValue());
        const auto outputGain  = gainOf (outputSlider);
        // The raw value of a choice parameter is its index held as a float. The mode box sets no
        // repaint callback, so the timer's next tick brings a new curve into the plot.
        const auto curve       = velmora::curveFromModeValue (processorRef.apvts.getRawParameterValue (velmora::parameters::ID::mode)->load());
        const auto normalisers = velmora::CurveNormalisers::compute();

        juce::Path transferCurve;

        for (int i = 0; i < plotVertices; ++i)
        {
            // Maps index 0 to -1 and index 96 to +1. Doubling the integer first keeps the midpoint
            // exact.
            const auto x = static_cast<float> (i + i) / static_cast<float> (plotVertices - 1) - 1.0f;
            const auto out = velmora::transfer (curve, x, driveGain, ceilingGain, mix, outputGain, normalisers);
            // Positive output gain can push the curve beyond full scale; it then runs flat along
            // the plot's edge instead of leaving it.
            const auto clipped = juce::jlimit (-1.0f, 1.0f, out);

            // Screen y grows downwards, so the output is subtracted from the bottom edge: 0.5
            // lands at 161 - 0.75 * 112 = 77, and 1 at the top, 49.
            const juce::Point<float> vertex { plotBounds.getX() + (x + 1.0f) * 0.5f * plotBounds.getWidth(),
                                              plotBounds.getBottom() - (clipped + 1.0f) * 0.5f * plotBounds.getHeight() };
            if (i == 0)
                transferCurve.startNewSubPath (vertex);
            else
                transferCurve.lineTo (vertex);
        }

        // The wide stroke at about 30 percent alpha goes first, as a halo under the narrow bright
        // one. The cast selects the 0 to 255 overload of withAlpha rather than the one taking a
        // float fraction.
        g.setColour (accent.withAlpha (static_cast<juce::uint8> (0x4c)));
        g.strokePath (transferCurve, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (Colour (0xffe4c6ff));
        g.strokePath (transferCurve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // 11. Meters: caption, trough, bar (linear in dB over the top 36 dB), reading.
    const auto drawMeter = [&g] (const juce::String& label, float levelDb, int rowY)
    {
        const auto y = static_cast<float> (rowY);

        g.setColour (Colour (0xffcbbbd8));
        g.setFont (velmora::compat::boldFont (meterFontHeight));
        g.drawText (label, juce::Rectangle<float> (214.0f, y, 26.0f, 12.0f), juce::Justification::centredLeft, true);

        g.setColour (Colour (0xff08060c));
        g.fillRoundedRectangle (meterBarX, y + 2.0f, meterBarWidth, meterBarHeight, 2.0f);

        // -18 dB gives 18 / 36 = 0.5, a bar of 84 units. Negative infinity is limited to 0, but
        // NaN would pass through jlimit and become the bar's width, so it is caught first.
        const auto fraction = std::isnan (levelDb) ? 0.0f
                                                   : juce::jlimit (0.0f, 1.0f, (levelDb + meterRangeDb) / meterRangeDb);
        const auto barWidth = meterBarWidth * fraction;

        // The gradient ends where the bar ends, so a short bar still shows both colours. Its end
        // points differ in height as well, and stay distinct when the bar has no width.
        g.setGradientFill (ColourGradient (barGradientStart, meterBarX, y + 2.0f,
                                           accent, meterBarX + barWidth, y + 2.0f + meterBarHeight, false));
        g.fillRoundedRectangle (meterBarX, y + 2.0f, barWidth, meterBarHeight, 2.0f);

        // Red from 0 dB up: the signal is at or over full scale.
        g.setColour (levelDb >= 0.0f ? Colour (0xffff6b8a) : Colour (0xfff0e5ff));
        g.drawText (juce::String (levelDb, 1) + " dB", juce::Rectangle<float> (414.0f, y, 38.0f, 12.0f),
                    juce::Justification::centredRight, true);
    };

    // Each level is loaded once and passed by value, so bar, colour and reading within a row agree
    // even if the processor updates the meter meanwhile.
    drawMeter ("IN",  processorRef.inputMeterDb.load(),  inputMeterRowY);
    drawMeter ("OUT", processorRef.outputMeterDb.load(), outputMeterRowY);

    // 12. Screw heads in the corners.
    for (const auto& corner : screwHeadCorners)
    {
        g.setColour (Colour (0xff100a16));
        g.fillEllipse (corner.x, corner.y, screwHeadSize, screwHeadSize);
        g.setColour (Colour (0xffd6b1f1));
        g.drawEllipse (corner.x + 0.7f, corner.y + 0.7f, screwHeadSize - 1.4f, screwHeadSize - 1.4f, 0.7f);
    }
}

//==============================================================================
void VelmoraAudioProcessorEditor::MetalLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                               float sliderPos, float, float,
                                                               juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Always a horizontal bar: a dark track, a gradient fill up to the thumb, a lilac thumb.
    const auto centreY = static_cast<float> (y) + 0.5f * static_cast<float> (height);
    const juce::Rectangle<float> track (static_cast<float> (x) + 2.0f, centreY - 2.0f,
                                        static_cast<float> (width) - 4.0f, 4.0f);

    g.setColour (juce::Colour (0xff050409));
    g.fillRoundedRectangle (track, 2.0f);

    // Limiting the position keeps the fill inside the track; at the left end it shrinks to
    // nothing.
    const auto fill = track.withRight (juce::jlimit (track.getX(), track.getRight(), sliderPos));
    g.setGradientFill (juce::ColourGradient (barGradientStart, fill.getX(), fill.getY(),
                                             accent, fill.getRight(), fill.getBottom(), false));
    g.fillRoundedRectangle (fill, 2.0f);

    const juce::Rectangle<float> thumb (sliderPos - 5.0f, centreY - 7.0f, 10.0f, 14.0f);
    g.setColour (highlight);
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (juce::Colour (0xff42165f));
    g.drawRoundedRectangle (thumb, 3.0f, 1.0f);

    // False asks about the slider itself, not its children. The outline shows which bar the
    // keyboard will move, as configureKnob() lets the sliders take focus.
    if (slider.hasKeyboardFocus (false))
    {
        g.setColour (highlight.withAlpha (static_cast<juce::uint8> (0xb2)));
        g.drawRoundedRectangle (juce::Rectangle<int> (x, y, width, height).toFloat().reduced (1.0f), 4.0f, 1.0f);
    }
}

void VelmoraAudioProcessorEditor::MetalLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                               float proportion, float startAngle, float endAngle,
                                                               juce::Slider&)
{
    const auto cx = static_cast<float> (x) + 0.5f * static_cast<float> (width);
    const auto cy = static_cast<float> (y) + 0.5f * static_cast<float> (height);
    // In a 54 by 54 box r is 19.44. The dots sit 6 units further out and reach 1.5 beyond that, to
    // 26.94, just inside the 27 available; a larger factor would cut them off.
    const auto r = 0.36f * static_cast<float> (std::min (width, height));

    const auto angleAt = [=] (float t) { return startAngle + t * (endAngle - startAngle); };

    // Scale: twenty dots along the arc, lit up to the current value.
    constexpr int scaleDots = 20;
    constexpr float dotSize = 3.0f;
    const auto dotDistance = r + 6.0f;

    // Dividing by 19 puts the first dot at 0 and the last at 1. At a proportion of 0.5 dots 0 to 9
    // are lit, since 9 / 19 is 0.47 and 10 / 19 is 0.53; the first is lit even at the minimum.
    for (int i = 0; i < scaleDots; ++i)
    {
        const auto t = static_cast<float> (i) / static_cast<float> (scaleDots - 1);
        const auto a = angleAt (t);

        g.setColour (proportion >= t ? highlight : juce::Colour (0xff452851));
        // With angles clockwise from the top, x follows the sine and y the negated cosine. At 225
        // degrees both are about -0.71, which puts the dot at the lower left.
        g.fillEllipse (cx + dotDistance * std::sin (a) - 0.5f * dotSize,
                       cy - dotDistance * std::cos (a) - 0.5f * dotSize,
                       dotSize, dotSize);
    }

    // Shadow, offset downwards.
    g.setColour (juce::Colour (0xe6050409));
    // The disc is 1.5 units larger in radius than the body and centred 3.5 units lower, so it
    // shows 5 units below the knob and not above it.
    g.fillEllipse (cx - r - 1.5f, cy - r + 2.0f, 2.0f * r + 3.0f, 2.0f * r + 3.0f);

    // Body: a metal dome lit from the upper left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff6f2fc), cx - 0.5f * r, cy - r,
                                             juce::Colour (0xff706a79), cx + r, cy + r, true));
    // The gradient is radial, centred on the upper left, with a radius of 2.5 r. The far rim lies
    // about 2.1 r away, so it stops short of the darkest tone.
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colour (0xff17101f));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 2.0f);

    g.setColour (highlight.withAlpha (static_cast<juce::uint8> (0xe6)));
    g.drawEllipse (cx - r + 2.0f, cy - r + 2.0f, 2.0f * r - 4.0f, 2.0f * r - 4.0f, 1.0f);

    // Pointer: a bar pointing up, turned about the centre to the value's angle.
    juce::Path pointer;
    // Built around the origin, pointing up: from 0.26 r to 0.78 r above the centre, roughly 5 to
    // 15 units when r is 19.44.
    pointer.addRoundedRectangle (-1.7f, -0.78f * r, 3.4f, 0.52f * r, 1.3f);
    g.setColour (accent.brighter (0.25f));
    // The rotation must come before the move, since it turns about the origin; in the other order
    // the pointer would swing around the component's corner.
    g.fillPath (pointer, juce::AffineTransform::rotation (angleAt (proportion)).translated (cx, cy));

    // Centre cap.
    g.setColour (juce::Colour (0xff33213b));
    // A radius of 2.7 leaves a gap to the pointer, whose inner end is about 5 units out in a
    // 54-unit box.
    g.fillEllipse (cx - 2.7f, cy - 2.7f, 5.4f, 5.4f);
}
