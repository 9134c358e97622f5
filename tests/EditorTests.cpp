/*
 * Tests the plugin editor by reading back its widgets, its parameter bindings and the pixels it
 * paints. Widget tests go through EditorTestAccess to the live controls of an editor built on a
 * real processor. They then change either the parameter or the control and read the other side.
 * Snapshot tests set parameters and meter levels on the processor, render the editor to an image
 * and sample pixels at computed positions. The logo functions and the look-and-feel's drawing
 * methods are called directly on small images, without an editor. Positions are in the 480 x 240
 * design units, so a layout change means recalculating the numbers here.
 */
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <functional>
#include <limits>

using namespace velmora::test;
using Editor = VelmoraAudioProcessorEditor;

/** The editor's widgets, as the tests see them. */
struct EditorTestAccess
{
    // The accessors return references to the editor's own widgets, so a change made through them
    // acts on the live control, and they are valid only while that editor exists.
    static juce::Slider& driveSlider (Editor& e)    { return e.driveSlider; }
    static juce::Slider& ceilingSlider (Editor& e)  { return e.ceilingSlider; }
    static juce::Slider& mixSlider (Editor& e)      { return e.mixSlider; }
    static juce::Slider& outputSlider (Editor& e)   { return e.outputSlider; }
    static juce::ComboBox& modeBox (Editor& e)      { return e.modeBox; }
    static juce::Label& driveLabel (Editor& e)      { return e.driveLabel; }
    static juce::Label& ceilingLabel (Editor& e)    { return e.ceilingLabel; }
    static juce::Label& mixLabel (Editor& e)        { return e.mixLabel; }
    static juce::Label& outputLabel (Editor& e)     { return e.outputLabel; }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return e.tooltipWindow; }
    static const juce::Image& logoImage (Editor& e)     { return e.logoImage; }
    static const juce::Image& logoGlowImage (Editor& e) { return e.logoGlowImage; }

    // Lets a test run the editor's set-up on a slider and label of its own, with any caption. The
    // tooltip is fixed because these tests do not look at it.
    static void configureKnob (Editor& e, juce::Slider& s, juce::Label& l, const juce::String& text, const juce::String& id)
    {
        e.configureKnob (s, l, text, id, "tip");
    }

    // An attachment unregisters itself from its slider when it is destroyed, so it must be
    // released while that slider still exists.
    static void releaseOutputAttachment (Editor& e) { e.outputAttachment.reset(); }
};

using Access = EditorTestAccess;

namespace
{

// Kept as a float so that angles such as 1.25f * pi are computed in the same precision as the
// slider's stored angles and can be compared with EXPECT_EQ.
constexpr float pi = juce::MathConstants<float>::pi;

::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // The channels arrive as ints, so the difference can be negative before abs. With the default
    // tolerance of 2, 0x92 matches 0x94 but not 0x95.
    const auto differs = [tolerance] (int a, int b) { return std::abs (a - b) > tolerance; };

    // Alpha counts like the other channels, so a transparent pixel cannot pass for an opaque
    // colour whose red, green and blue happen to be close.
    if (differs (actual.getAlpha(), expected.getAlpha()) || differs (actual.getRed(), expected.getRed())
        || differs (actual.getGreen(), expected.getGreen()) || differs (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true);

    return ::testing::AssertionSuccess();
}

/** True for the lilac-to-violet gradient that fills the bars and meters. */
bool isBarFill (juce::Colour c)
{
    // A range is used because the exact shade depends on where along the gradient the pixel lies.
    // The light end 0xd59bff passes, while the curve colour 0xe4c6ff fails on red and the dark
    // trough 0x08060c fails on all three channels. Alpha is not checked.
    return c.getRed() >= 0xa0 && c.getRed() <= 0xd8 && c.getGreen() >= 0x48 && c.getGreen() <= 0x9e && c.getBlue() >= 0xfc;
}

class EditorTest : public ::testing::Test
{
protected:
    // Declared before the editor, so it is built first and destroyed last. The editor refers to
    // the processor and its parameters, and must not outlive it.
    VelmoraAudioProcessor processor;
    std::unique_ptr<Editor> editor = std::make_unique<Editor> (processor);

    // Renders at scale 1, so image pixels and editor coordinates are the same. Painting happens
    // inside this call, so tests need not wait for the repaint timer after changing a level or
    // parameter.
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds()); }
};

} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAtFixedSizeWithItsLookAndRepaintTimer)
{
    EXPECT_EQ (editor->getWidth(), 480);
    EXPECT_EQ (editor->getHeight(), 240);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    // The interval is in milliseconds, which gives about 30 repaints a second.
    EXPECT_EQ (editor->getTimerInterval(), 33);

    // Installed on the editor and inherited by the children.
    EXPECT_NE (dynamic_cast<Editor::MetalLook*> (&editor->getLookAndFeel()), nullptr);
    // Compares addresses: the child must resolve to the very same look object, not merely to one
    // of the same type.
    EXPECT_EQ (&Access::driveSlider (*editor).getLookAndFeel(), &editor->getLookAndFeel());
    EXPECT_EQ (&Access::modeBox (*editor).getLookAndFeel(), &editor->getLookAndFeel());

    // Tooltips only show where a TooltipWindow exists; the editor brings its
    // own, inside its bounds, as hosts do not provide one.
    EXPECT_EQ (Access::tooltipWindow (*editor).getParentComponent(), editor.get());
}

//==============================================================================
TEST_F (EditorTest, ChildrenAreLaidOutAndScaledWithHalvesToEven)
{
    using Getter = std::function<juce::Component& (Editor&)>;
    // std::function is needed here because the accessors return Slider&, ComboBox& or Label&. It
    // converts those to Component&, which a plain function pointer type would refuse.
    struct Case { const char* name; Getter component; juce::Rectangle<int> expected; };
    struct SizeCase { int width, height; std::vector<Case> cases; };

    // Expected values are the design bounds times the scale, with exact halves going to the even
    // number. At 720 x 360 the scale is 1.5, so the mode box's y of 23 becomes 34.5 and then 34,
    // while the drive label's x of 21 becomes 31.5 and then 32. Position and size are rounded
    // separately, so neighbours may overlap by a pixel: that label ends at 32 + 63 = 95 and its
    // slider starts at 94. The 960 x 240 case shows that width and height scale independently.
    const std::vector<SizeCase> sizes {
        { 480, 240, {
            { "ceilingSlider", Access::ceilingSlider, {  40,  91,  54, 54 } },
            { "outputSlider",  Access::outputSlider,  { 123,  91,  54, 54 } },
            { "ceilingLabel",  Access::ceilingLabel,  {  30, 146,  76, 16 } },
            { "outputLabel",   Access::outputLabel,   { 113, 146,  76, 16 } },
            { "driveLabel",    Access::driveLabel,    {  21, 168,  42, 18 } },
            { "driveSlider",   Access::driveSlider,   {  63, 168, 124, 18 } },
            { "mixLabel",      Access::mixLabel,      {  21, 188,  42, 18 } },
            { "mixSlider",     Access::mixSlider,     {  63, 188, 124, 18 } },
            { "modeBox",       Access::modeBox,       { 320,  23, 116, 20 } } } },
        { 720, 360, {
            { "ceilingSlider", Access::ceilingSlider, {  60, 136,  81, 81 } },
            { "outputSlider",  Access::outputSlider,  { 184, 136,  81, 81 } },
            { "outputLabel",   Access::outputLabel,   { 170, 219, 114, 24 } },
            { "driveLabel",    Access::driveLabel,    {  32, 252,  63, 27 } },
            { "driveSlider",   Access::driveSlider,   {  94, 252, 186, 27 } },
            { "modeBox",       Access::modeBox,       { 480,  34, 174, 30 } } } },
        { 600, 300, {
            { "ceilingSlider", Access::ceilingSlider, {  50, 114,  68, 68 } },
            { "ceilingLabel",  Access::ceilingLabel,  {  38, 182,  95, 20 } },
            { "driveLabel",    Access::driveLabel,    {  26, 210,  52, 22 } },
            { "driveSlider",   Access::driveSlider,   {  79, 210, 155, 22 } } } },
        { 960, 240, {
            { "modeBox",       Access::modeBox,       { 640,  23, 232, 20 } } } },
    };

    for (const auto& size : sizes)
    {
        // The layout runs inside setSize, so bounds can be read straight away. One editor goes
        // through all the sizes, so a layout that built on the previous bounds instead of the
        // design values would drift and fail.
        editor->setSize (size.width, size.height);

        for (const auto& c : size.cases)
            EXPECT_EQ (c.component (*editor).getBounds(), c.expected) << c.name << " at " << size.width << " x " << size.height;
    }
}

//==============================================================================
TEST_F (EditorTest, KnobsAndBarsAreConfiguredAndBound)
{
    // Holds references into the fixture's editor, so the table must stay local to a test that
    // keeps that editor alive.
    struct Case
    {
        const char* parameterID;
        juce::Slider& slider;
        juce::Label& label;
        const char* caption;
        const char* tooltip;
        bool isBar;
    };

    const Case cases[] {
        { ParamID::drive,   Access::driveSlider (*editor),   Access::driveLabel (*editor),   "DRIVE", "Input drive before soft clipping, in decibels", true },
        { ParamID::ceiling, Access::ceilingSlider (*editor), Access::ceilingLabel (*editor), "THRES", "Soft clipping threshold from minus twelve to zero decibels", false },
        { ParamID::mix,     Access::mixSlider (*editor),     Access::mixLabel (*editor),     "MIX",   "Blend between the dry and clipped signals", true },
        { ParamID::output,  Access::outputSlider (*editor),  Access::outputLabel (*editor),  "POST",  "Post output level in decibels", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption);
        auto& slider = c.slider;

        EXPECT_EQ (slider.getSliderStyle(), c.isBar ? juce::Slider::LinearHorizontal : juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (slider.getWantsKeyboardFocus());
        EXPECT_TRUE (slider.isVisible());

        // Only the knobs have a rotary range. Angles run clockwise from the top, so 1.25 pi is
        // lower left and 2.75 pi lower right, a sweep of 270 degrees over the top.
        if (! c.isBar)
        {
            const auto rotary = slider.getRotaryParameters();
            EXPECT_EQ (rotary.startAngleRadians, 1.25f * pi);
            EXPECT_EQ (rotary.endAngleRadians, 2.75f * pi);
            EXPECT_TRUE (rotary.stopAtEnd);
        }

        EXPECT_EQ (slider.getTitle(), c.caption);
        EXPECT_EQ (slider.getDescription(), c.tooltip);
        EXPECT_EQ (slider.getTooltip(), c.tooltip);

        // The attachment gives range, default and value; both directions are bound.
        auto* parameter = processor.apvts.getParameter (c.parameterID);
        const auto range = parameter->getNormalisableRange();
        EXPECT_EQ (slider.getMinimum(), range.start);
        EXPECT_EQ (slider.getMaximum(), range.end);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        // The parameter reports its default normalised to 0..1, so it is converted to real units
        // before it is compared with the slider's value.
        EXPECT_FLOAT_EQ (static_cast<float> (slider.getDoubleClickReturnValue()), range.convertFrom0to1 (parameter->getDefaultValue()));

        // A point inside the range, so that a slider stuck at either end would be noticed. On a
        // linear range from -12 to 0 it would be -9.
        const auto target = range.convertFrom0to1 (0.25f);
        setRealValue (processor.apvts, c.parameterID, target);
        // No message loop runs in between: on the message thread the attachment updates the slider
        // synchronously. The tolerance allows for float rounding on the way.
        EXPECT_NEAR (slider.getValue(), target, 1.0e-4);

        // The synchronous notification makes the attachment write the parameter before setValue
        // returns. The end of the range differs from the value set above, which matters because an
        // unchanged value would notify nobody.
        slider.setValue (range.end, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameterValue (processor, c.parameterID), range.end);

        auto& label = c.label;
        EXPECT_EQ (label.getText(), c.caption);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffe9ddf5));
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 9.0f);
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_EQ (label.getTitle(), juce::String (c.caption) + " label");
        EXPECT_EQ (label.getDescription(), c.tooltip);
        // The label carries the help text as its description for accessibility, but the hover
        // tooltip belongs to the slider alone.
        EXPECT_TRUE (label.getTooltip().isEmpty());
        EXPECT_TRUE (label.isVisible());
    }
}

TEST_F (EditorTest, OnlyTheExactBarCaptionsMakeBars)
{
    struct Case { const char* caption; bool isBar; };
    // The near misses differ from a bar caption only in case or by a trailing space, so a
    // comparison that ignored case or trimmed the text would fail here.
    const Case cases[] { { "DRIVE", true }, { "MIX", true }, { "Mix", false }, { "drive", false }, { "MIX ", false } };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        juce::Label label;
        // Binding to the output parameter puts the new attachment in outputAttachment, the one
        // member that can be released below. The slider dies at the end of the iteration, so this
        // has to be undone on every pass.
        Access::configureKnob (*editor, slider, label, c.caption, ParamID::output);
        EXPECT_EQ (slider.getSliderStyle() == juce::Slider::LinearHorizontal, c.isBar) << c.caption;

        // The attachment must go before the slider it is bound to.
        Access::releaseOutputAttachment (*editor);
    }
}

//==============================================================================
TEST_F (EditorTest, ModeBoxListsTheCurvesAndFollowsTheParameterBothWays)
{
    auto& box = Access::modeBox (*editor);

    // Stops the test on a wrong count, since the loop below takes exactly four items for granted.
    ASSERT_EQ (box.getNumItems(), 4);
    const char* names[] { "Soft", "Hard", "Tube", "Asym" };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (box.getItemText (i), names[i]);
        // Item IDs start at 1 because a ComboBox uses 0 for "nothing selected".
        EXPECT_EQ (box.getItemId (i), i + 1);
    }

    const juce::String description { "Choose the clipping curve: soft, hard, tube, or asymmetric" };
    EXPECT_EQ (box.getTitle(), "Clipping mode");
    EXPECT_EQ (box.getDescription(), description);
    EXPECT_EQ (box.getTooltip(), description);
    EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);

    EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff120b1b));
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId),       juce::Colour (0xfff0e5ff));
    EXPECT_EQ (box.findColour (juce::ComboBox::outlineColourId),    juce::Colour (0xff9234ca));
    EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId),      juce::Colour (0xffe4c6ff));

    // The parameter holds a zero-based index, one less than the item ID: value 2 selects ID 3, and
    // in the other direction ID 2 gives value 1.
    setRealValue (processor.apvts, ParamID::mode, 2.0f);
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (box.getText(), "Tube");

    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (parameterValue (processor, ParamID::mode), 1.0f);
}

//==============================================================================
TEST (LogoKeying, DarkPixelsFadeOutOverASteepRamp)
{
    // The table follows eight times the brightest component's excess over 4, limited to 0..255. A
    // maximum of 20 gives 16 * 8 = 128 and 35 gives 248, while 36 would give 256 and is held at
    // 255.
    struct Case { juce::uint8 r, g, b, alpha; };
    const Case cases[] {
        {   0,  0,  0,   0 },
        {   3,  3,  3,   0 },
        {   4,  4,  4,   0 },
        {   5,  0,  0,   8 },   // the brightest component decides
        {   0,  0,  5,   8 },
        {   0, 20,  0, 128 },
        {  35,  0,  0, 248 },
        {  36, 10, 10, 255 },
        { 255,255,255, 255 },
    };

    // The components are cast to int for the failure message, as a uint8 would be streamed as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ (Editor::logoKeyAlpha (c.r, c.g, c.b), c.alpha) << int (c.r) << ", " << int (c.g) << ", " << int (c.b);

    // Applied to an image: colours stay, alpha follows the rule.
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    image.setPixelAt (0, 0, juce::Colour (4, 4, 4));
    image.setPixelAt (1, 0, juce::Colour (5, 0, 0));
    image.setPixelAt (2, 0, juce::Colour (36, 10, 10));

    Editor::keyOutDarkPixels (image);

    // ARGB images store colours premultiplied by alpha, so at alpha 0 nothing of the colour
    // remains and the whole pixel reads as zero.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0u);
    // At alpha 8 the premultiplied storage is too coarse to give the colour back, so only alpha is
    // compared. The fully opaque pixel after it can be compared whole.
    EXPECT_EQ (image.getPixelAt (1, 0).getAlpha(), 8);
    EXPECT_EQ (image.getPixelAt (2, 0), juce::Colour (36, 10, 10));
}

TEST (LogoPreparation, CutsOutTheLetteringRegionOnly)
{
    // In pixels of the 1536 x 1024 source. Scaled to a width of 169, a height of 480 becomes 480 *
    // 169 / 1415, about 57.3, which matches the expected height of 57.
    const juce::Rectangle<int> region { 60, 255, 1415, 480 };
    const juce::Colour violet { 0xffc070ff };

    // Lit exactly where the editor cuts: the prepared logo is lit all over.
    juce::Image inside (juce::Image::RGB, 1536, 1024, true);
    // The rest of the image stays black and would be keyed to transparent, so a cut that reached
    // too far would show as a faded or missing edge.
    inside.clear (region, violet);
    const auto fromInside = Editor::prepareLogo (inside);

    ASSERT_TRUE (fromInside.isValid());
    EXPECT_EQ (fromInside.getWidth(), 169);
    EXPECT_EQ (fromInside.getHeight(), 57);
    EXPECT_EQ (fromInside.getFormat(), juce::Image::ARGB);

    // Samples the centre and two points that lie two pixels in from opposite corners, away from
    // the outermost pixels where scaling can blend in the surroundings.
    for (auto [x, y] : { std::pair { 2, 2 }, { 84, 28 }, { 166, 54 } })
        EXPECT_TRUE (coloursMatch (fromInside.getPixelAt (x, y), violet, 3)) << x << ", " << y;

    // Lit everywhere except there: nothing of it comes through.
    juce::Image outside (juce::Image::RGB, 1536, 1024, true);
    outside.clear (outside.getBounds(), violet);
    // Must follow the fill of the whole image, since it punches the black hole into it.
    outside.clear (region, juce::Colours::black);
    const auto fromOutside = Editor::prepareLogo (outside);

    for (auto [x, y] : { std::pair { 2, 2 }, { 84, 28 }, { 166, 54 } })
        EXPECT_EQ (fromOutside.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    // A null image must give a null image back rather than an empty canvas of the logo's size.
    EXPECT_FALSE (Editor::prepareLogo ({}).isValid());
}

TEST_F (EditorTest, EmbeddedLogoKeepsItsLetteringInsideTheCutOut)
{
    const auto& logo = Access::logoImage (*editor);
    const auto& glow = Access::logoGlowImage (*editor);

    ASSERT_TRUE (logo.isValid());
    ASSERT_TRUE (glow.isValid());
    EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (0, 0, 169, 57));
    EXPECT_EQ (glow.getBounds(), logo.getBounds());

    // Lettering over a good part of the middle, a transparent margin all round.
    int opaque = 0;
    // Counts fully opaque pixels only, so a logo that has turned faint or half transparent does
    // not pass as lettering.
    for (int y = 0; y < logo.getHeight(); ++y)
        for (int x = 0; x < logo.getWidth(); ++x)
            opaque += logo.getPixelAt (x, y).getAlpha() == 255 ? 1 : 0;

    // A fifth of the 169 x 57 = 9633 pixels, so more than 1926 must be opaque.
    EXPECT_GT (opaque, logo.getWidth() * logo.getHeight() / 5);

    // Lettering that touched an edge row or column would mean that the cut-out slices through it.
    for (int x = 0; x < logo.getWidth(); ++x)
    {
        EXPECT_EQ (logo.getPixelAt (x, 0).getAlpha(), 0) << x;
        EXPECT_EQ (logo.getPixelAt (x, logo.getHeight() - 1).getAlpha(), 0) << x;
    }

    for (int y = 0; y < logo.getHeight(); ++y)
    {
        EXPECT_EQ (logo.getPixelAt (0, y).getAlpha(), 0) << y;
        EXPECT_EQ (logo.getPixelAt (logo.getWidth() - 1, y).getAlpha(), 0) << y;
    }
}

//==============================================================================
class EditorSnapshotTest : public EditorTest
{
protected:
    void SetUp() override
    {
        apply (processor, { 0.0f, 0.0f, 1.0f, 0.0f, Curve::hard });   // "Hard", unity drive, ceiling and output
        // Levels are written straight to the processor and no audio is run, so nothing overwrites
        // them before the snapshot. A test may change them again before it takes its own.
        processor.inputMeterDb = -100.0f;
        processor.outputMeterDb = -18.0f;
    }

    /** Where the plot puts input x and output y, in the 480 x 240 window. */
    static juce::Point<float> plotPoint (float x, float y)
    {
        // Maps -1..1 onto a plot 231 wide from x = 221 and 112 high from its bottom at y = 161.
        // The origin lands at (336.5, 105) and (1, 1) at (452, 49). The y term is subtracted
        // because image rows count downwards.
        return { 221.0f + (x + 1.0f) * 0.5f * 231.0f, 161.0f - (y + 1.0f) * 0.5f * 112.0f };
    }

    static juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
    {
        // Picks the pixel that contains the point: x = 336.5 is in column 336.
        return image.getPixelAt (static_cast<int> (std::floor (p.x)), static_cast<int> (std::floor (p.y)));
    }
};

TEST_F (EditorSnapshotTest, PanelFrameAndScrewHeadsScaleWithTheWindow)
{
    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        editor->setSize (480 * scale, 240 * scale);
        const auto image = snapshot();
        ASSERT_EQ (image.getBounds(), editor->getLocalBounds());

        // The pixel under a point given in design units.
        const auto at = [&] (float x, float y)
        {
            // Scaling comes before flooring, so fractions of a unit still count at scale 2: x =
            // 19.8 is column 19 at scale 1 but column 39 at scale 2.
            return image.getPixelAt (static_cast<int> (std::floor (x * static_cast<float> (scale))),
                                     static_cast<int> (std::floor (y * static_cast<float> (scale))));
        };

        // The background fill covers the whole window, whatever its size.
        for (auto [x, y] : { std::pair { 1.0f, 1.0f }, { 478.0f, 1.0f }, { 1.0f, 238.0f }, { 478.0f, 238.0f } })
            EXPECT_TRUE (coloursMatch (at (x, y), juce::Colour (0xff05030a))) << "background " << x << ", " << y;

        // The 2-unit edge stroke is centred on the frame's outline at x = 6 and y = 6.
        for (auto [x, y] : { std::pair { 6.0f, 120.0f }, { 240.0f, 6.0f } })
            EXPECT_TRUE (coloursMatch (at (x, y), juce::Colour (0xff9234ca), 3)) << "frame edge " << x << ", " << y;

        // Dark heads centred at 17 and 463 / 223 units, with a light rim 2.8 units out.
        for (auto [cx, cy] : { std::pair { 17.0f, 17.0f }, { 463.0f, 17.0f }, { 17.0f, 223.0f }, { 463.0f, 223.0f } })
        {
            EXPECT_TRUE (coloursMatch (at (cx, cy), juce::Colour (0xff100a16))) << "screw head " << cx << ", " << cy;
            // The rim is thin and antialiased, so its exact colour is not predictable. A
            // brightness clearly above that of the head is enough.
            EXPECT_GT (at (cx + 2.8f, cy).getBrightness(), at (cx, cy).getBrightness() + 0.2f) << "screw rim " << cx << ", " << cy;
        }
    }
}

TEST_F (EditorSnapshotTest, HardCurveAtUnityIsTheDiagonal)
{
    const auto image = snapshot();
    const juce::Colour line { 0xffe4c6ff };

    // Inputs between the grid lines, on both halves.
    for (auto x : { -0.9375f, -0.6875f, -0.3125f, 0.125f, 0.5625f, 0.8125f })
    {
        // With the ceiling at 0 dB, a gain of 1, no input in -1..1 is clipped, so output equals
        // input.
        const auto p = plotPoint (x, x);
        EXPECT_TRUE (coloursMatch (pixelAt (image, p), line, 12)) << "on the curve at x = " << x;
        // Dark pixels nine rows away show that a thin line was hit and not a filled area. At x =
        // 0.8125 the curve is at y = 59.5, so the sample at 50.5 is still below the plot's top at
        // 49.
        EXPECT_LT (pixelAt (image, p.translated (0.0f, -9.0f)).getBrightness(), 0.4f) << "above the curve at x = " << x;
        EXPECT_LT (pixelAt (image, p.translated (0.0f, 9.0f)).getBrightness(), 0.4f) << "below the curve at x = " << x;
    }
}

TEST_F (EditorSnapshotTest, HardCurveFlattensAtALowCeiling)
{
    setRealValue (processor.apvts, ParamID::ceiling, -12.0f);
    const auto image = snapshot();
    const juce::Colour line { 0xffe4c6ff };
    const auto ceiling = juce::Decibels::decibelsToGain (-12.0f);

    for (auto x : { 0.6875f, -0.6875f })
    {
        // -12 dB is a gain of about 0.251, and the curve flattens at that level with the sign of
        // the input.
        const auto level = std::copysign (ceiling, x);
        EXPECT_TRUE (coloursMatch (pixelAt (image, plotPoint (x, level)), line, 12)) << "flat part at x = " << x;
        // Guards against a plot that ignores the ceiling. For x = 0.6875 the diagonal would be at
        // y = 66.5, well clear of the flat part at about 90.9.
        EXPECT_LT (pixelAt (image, plotPoint (x, x)).getBrightness(), 0.4f) << "no diagonal at x = " << x;
    }
}

TEST_F (EditorSnapshotTest, MeterBarsFollowTheLevelsInDecibels)
{
    const juce::Colour trough { 0xff08060c };
    // Looks for any reddish pixel in a 38 x 12 area to the right of the bar, since the exact glyph
    // pixels depend on the font. Requiring red to exceed blue by more than 40 rules out the lilac
    // of normal text and bars.
    const auto hasRedText = [] (const juce::Image& image, int rowY)
    {
        for (int y = rowY; y < rowY + 12; ++y)
            for (int x = 414; x < 452; ++x)
                if (const auto c = image.getPixelAt (x, y); c.getRed() > 150 && c.getRed() > c.getBlue() + 40)
                    return true;
        return false;
    };

    {
        const auto image = snapshot();

        // IN at the floor: an empty bar.
        EXPECT_TRUE (coloursMatch (image.getPixelAt (245, 180), trough)) << "IN at -100 dB";
        EXPECT_TRUE (coloursMatch (image.getPixelAt (300, 180), trough)) << "IN at -100 dB";

        // OUT at -18 dB: half of the 168-unit bar, from 242 to 326.
        EXPECT_TRUE (isBarFill (image.getPixelAt (244, 199))) << image.getPixelAt (244, 199).toDisplayString (true);
        // The samples at 322 and 330 sit four units either side of the expected end at 326, so
        // antialiasing there cannot decide the result.
        EXPECT_TRUE (isBarFill (image.getPixelAt (322, 199))) << image.getPixelAt (322, 199).toDisplayString (true);
        EXPECT_TRUE (coloursMatch (image.getPixelAt (330, 199), trough)) << "OUT beyond -18 dB";
        EXPECT_FALSE (hasRedText (image, 193));
    }

    // A level that is not a number shows an empty bar.
    processor.outputMeterDb = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordering comparison, so it can slip through a clamp built on them. This
    // pixel was filled at -18 dB, so an empty one shows that the level was handled.
    EXPECT_TRUE (coloursMatch (snapshot().getPixelAt (244, 199), trough)) << "OUT at NaN";

    processor.inputMeterDb = 0.0f;
    {
        const auto image = snapshot();

        EXPECT_TRUE (isBarFill (image.getPixelAt (244, 180))) << image.getPixelAt (244, 180).toDisplayString (true);
        // Four units short of the full bar's end at 242 + 168 = 410.
        EXPECT_TRUE (isBarFill (image.getPixelAt (406, 180))) << image.getPixelAt (406, 180).toDisplayString (true);
        EXPECT_TRUE (hasRedText (image, 174)) << "the reading turns red from 0 dB up";
    }
}

//==============================================================================
class MetalLookTest : public ::testing::Test
{
protected:
    Editor::MetalLook look;
    juce::Slider slider;

    // The same angles that the editor gives its knobs, passed explicitly because the drawing
    // method takes them as arguments.
    static constexpr float start = 1.25f * pi;
    static constexpr float end = 2.75f * pi;

    // Draws at the knobs' design size on a transparent image, so untouched pixels read as alpha 0.
    // The centre is at (27, 27). An Image is a shared handle, so the returned one holds what was
    // drawn through g.
    juce::Image drawKnob (float proportion)
    {
        juce::Image image (juce::Image::ARGB, 54, 54, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 54, 54, proportion, start, end, slider);
        return image;
    }

    // The position is the thumb's x in pixels, not a proportion. The travel is 106 wide from x =
    // 9, so 9 is the minimum and 115 the maximum, which leaves room for half a thumb at both ends
    // of the 124-pixel image.
    juce::Image drawBar (float position)
    {
        juce::Image image (juce::Image::ARGB, 124, 18, true);
        juce::Graphics g (image);
        look.drawLinearSlider (g, 9, 0, 106, 18, position, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
        return image;
    }

    /** The pixel at distance d from the knob's centre, at angle a (clockwise from up). */
    static juce::Colour knobPixel (const juce::Image& image, float a, float d)
    {
        // Sine gives x and negated cosine gives y because the angle starts at the top and rows
        // count downwards: at angle 0 the point is d above the centre.
        return image.getPixelAt (static_cast<int> (std::floor (27.0f + d * std::sin (a))),
                                 static_cast<int> (std::floor (27.0f - d * std::cos (a))));
    }
};

TEST_F (MetalLookTest, KnobLightsScaleDotsUpToTheValueAndPointsAtIt)
{
    struct Case { float proportion; int litDots; float pointerAngle; };
    // A dot is lit when its own proportion i / 19 does not exceed the value. At 0.5, dot 9 (0.474)
    // is lit and dot 10 (0.526) is not, which makes ten. At 0 the first dot is still lit.
    const Case cases[] {
        { 0.0f,  1, start },
        { 0.5f, 10, 2.0f * pi },   // straight up
        { 1.0f, 20, end },
    };

    // About 19.4, which puts the dots at 25.4 from the centre, just inside the 27-pixel half
    // width, and the pointer sample at about 10.1.
    const auto r = 0.36f * 54.0f;
    const juce::Colour pointer { 0xffb56eff };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.proportion);
        const auto image = drawKnob (c.proportion);

        for (int i = 0; i < 20; ++i)
        {
            const auto a = start + static_cast<float> (i) / 19.0f * (end - start);
            const auto expected = i < c.litDots ? Editor::highlight : juce::Colour (0xff452851);
            EXPECT_TRUE (coloursMatch (knobPixel (image, a, r + 6.0f), expected)) << "dot " << i;
        }

        EXPECT_TRUE (coloursMatch (knobPixel (image, c.pointerAngle, 0.52f * r), pointer)) << "pointer";
        // The wide tolerance makes this check stricter: even a colour roughly like the pointer's
        // fails it, so a line drawn right across the knob would be caught.
        EXPECT_FALSE (coloursMatch (knobPixel (image, c.pointerAngle + pi, 0.52f * r), pointer, 40)) << "opposite the pointer";
    }
}

TEST_F (MetalLookTest, BarFillsUpToTheThumb)
{
    const juce::Colour track { 0xff050409 };

    // At the minimum: an empty track, the thumb (x 4 to 14) around its left end.
    {
        const auto image = drawBar (9.0f);
        EXPECT_TRUE (coloursMatch (image.getPixelAt (60, 8), track));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (108, 8), track));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (9, 9), Editor::highlight));
        EXPECT_EQ (image.getPixelAt (20, 3).getAlpha(), 0) << "nothing above the track beside the thumb";
    }

    // At the maximum: the fill spans the track (11 to 113), the thumb x 110 to 120.
    {
        const auto image = drawBar (115.0f);
        // The tolerance is wider here because the gradient has already moved a little from its
        // first colour one pixel into the track.
        EXPECT_TRUE (coloursMatch (image.getPixelAt (12, 8), juce::Colour (0xffd59bff), 8));
        EXPECT_TRUE (isBarFill (image.getPixelAt (60, 8)));
        // Just left of the thumb, so the fill has to reach all the way to it.
        EXPECT_TRUE (isBarFill (image.getPixelAt (106, 8)));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (115, 9), Editor::highlight));
        EXPECT_EQ (image.getPixelAt (122, 9).getAlpha(), 0);
    }

    // No keyboard focus, no focus ring (it would run along y = 1).
    EXPECT_EQ (drawBar (60.0f).getPixelAt (40, 1).getAlpha(), 0);
}

TEST_F (MetalLookTest, OnlyABarWithTheKeyboardFocusShowsTheFocusRing)
{
    // DISPLAY names the X11 display. Where it is unset, as on a build machine without a screen or
    // a platform that does not use it, the test is skipped and not failed.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "keyboard focus needs a window on a display";

    // A window of its own, so that the slider can really take the focus.
    juce::Component window;
    window.setSize (200, 50);
    slider.setBounds (0, 0, 124, 18);
    // A component can take the focus only while it is showing in a desktop window, so the
    // parenting, addToDesktop and setVisible must all come before the grab.
    window.addAndMakeVisible (slider);
    window.addToDesktop (0);
    window.setVisible (true);
    slider.setWantsKeyboardFocus (true);
    slider.grabKeyboardFocus();

    // A window manager may still refuse the focus, and that says nothing about the drawing. The
    // false argument means that only the slider itself counts, not its children.
    if (! slider.hasKeyboardFocus (false))
        GTEST_SKIP() << "this display gives no window the keyboard focus";

    const juce::Colour ring { 0xb2efcbff };
    EXPECT_GT (drawBar (60.0f).getPixelAt (40, 1).getAlpha(), 0);
    // The ring is translucent, so its colour is compared with alpha forced to opaque on both
    // sides. The tolerance covers the precision lost in premultiplied storage.
    EXPECT_TRUE (coloursMatch (drawBar (60.0f).getPixelAt (40, 1).withAlpha (1.0f), ring.withAlpha (1.0f), 24));

    // Drawing the same bar again without the focus shows that the ring depends on the focus at the
    // moment of painting.
    slider.giveAwayKeyboardFocus();
    EXPECT_EQ (drawBar (60.0f).getPixelAt (40, 1).getAlpha(), 0);

    // A knob never draws a ring, focused or not.
    slider.grabKeyboardFocus();
    const auto knob = drawKnob (0.5f);
    // The top centre pixel lies between scale dots 9 and 10, which are about three pixels to
    // either side, so only a ring could colour it.
    EXPECT_EQ (knob.getPixelAt (27, 1).getAlpha(), 0);

    // The slider belongs to the fixture and outlives this local window, which does not own it, so
    // the two are parted before the window goes.
    window.removeChildComponent (&slider);
}
