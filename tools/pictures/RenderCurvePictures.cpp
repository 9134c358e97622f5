/*  Draws the README's pictures of the curves, off screen, as PNGs:

        RenderCurvePictures <curves.png> <harmonics.png> <aliases.png> [scale]

    curves.png shows the four transfer curves at one setting, harmonics.png
    the harmonics that each curve adds to a sine, measured on the processor's
    output, and aliases.png the spectrum of a sine near the top of the band
    that velmora-render clipped at the file's rate and oversampled
    (CurveAnalysis.h). The build's `pictures` target runs this with the
    paths in docs/. All are drawn by JUCE's software renderer in a 960 x 540
    design space, by default at twice that size, and the levels behind them
    are printed as well.
*/

#include "CurveAnalysis.h"
#include "JuceCompat.h"
#include "Parameters.h"
#include "WritePng.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
using velmora::Curve;
using velmora::pictures::CurveSettings;

// The values double as indices: main and drawHarmonics walk this list by position, while the
// colours, strokes and transfer points are looked up by enum value. Keep every curve in it once,
// in enum order, so that both ways of indexing agree.
constexpr std::array<Curve, velmora::numCurves> allCurves { Curve::soft, Curve::hard, Curve::tube, Curve::asym };

//==============================================================================
// What the pictures show. The settings live in CurveAnalysis.h, where the
// tests of the numbers behind the pictures read them too.

namespace curvesPicture = velmora::pictures::curvesPicture;
namespace harmonicsPicture = velmora::pictures::harmonicsPicture;
namespace aliasesPicture = velmora::pictures::aliasesPicture;

// An odd count puts a sample exactly on input 0 (i = 1000 gives t = 0). Over inputs from -1 to 1
// the step is 0.001, which is 0.4 design pixels in the main plot and 1.12 in the enlarged knee, so
// the straight segments between points don't show as corners.
constexpr int transferPoints = 2001;
constexpr float transferOutputRange = 1.0f;   // the plot's vertical extent, either side of 0

/** Bars end here: the even harmonics of the odd-symmetric curves are
    rounding residue at best, far below it. */
constexpr double displayFloorDb = -140.0;
/** A clipped sine's fundamental can exceed full scale (a square wave's is
    4/pi times its peak, +2.1 dB), so the scale reaches above 0 dBFS. */
constexpr double displayTopDb = 10.0;
// Shared by the harmonics and the aliases picture. Half of this step is also the tolerance with
// which both find the 0 dBFS line. The top of the scale, 10 dB, is no multiple of it, so the
// highest line drawn is 0.
constexpr double levelGridStepDb = 20.0;

//==============================================================================
// Canvas and palette: the editor's dark violet.

constexpr int canvasWidth = 960;
constexpr int canvasHeight = 540;
// Multiplies the design size: at 2 the 960 x 540 canvas becomes an image of 1920 x 1080 pixels.
// The layout constants stay in design pixels whatever the scale is.
constexpr float defaultScale = 2.0f;

const juce::Colour backgroundTop    { 0xff1d1029 };
const juce::Colour backgroundBottom { 0xff110a19 };   // the editor's panel
const juce::Colour plotBackground   { 0xff08060c };
// The leading byte is the alpha. At a6, about 65 %, the outline blends with whatever was drawn
// beneath it, unlike the opaque colours around it.
const juce::Colour plotOutline      { 0xa66e5281 };
const juce::Colour gridColour       { 0xff292032 };
const juce::Colour axisColour       { 0xff68417c };
const juce::Colour titleColour      { 0xffefcbff };   // the editor's highlight
const juce::Colour textColour       { 0xffe9ddf5 };
const juce::Colour mutedTextColour  { 0xffa898b8 };
const juce::Colour ceilingColour    { 0xff9c7cc0 };
const juce::Colour driveLineColour  { 0xff8d8799 };

/** One colour per curve, in the order of the Curve enum: apart in hue and in
    lightness, so that they stay apart on a dim screen too. */
const std::array<juce::Colour, velmora::numCurves> curveColours
{ {
    juce::Colour (0xffb77bff),   // Soft: the accent, lightened
    juce::Colour (0xff4fd3e8),   // Hard
    juce::Colour (0xffffb347),   // Tube
    juce::Colour (0xffff6b8a),   // Asym
} };

/** "Soft" runs under "Hard" up to its knee and "Asym" under "Tube" for every
    positive input: those two are drawn first and wide, so that where a pair
    coincides the wide one shows as a rim around the narrow one. */
constexpr std::array<float, velmora::numCurves> curveStrokeWidths { 5.0f, 2.0f, 2.0f, 5.0f };
// Must name every curve once: a curve left out here would vanish from the plot while the legend,
// which walks allCurves, still listed it.
constexpr std::array<Curve, velmora::numCurves> curveDrawOrder { Curve::soft, Curve::asym, Curve::hard, Curve::tube };

constexpr float titleFontHeight = 22.0f;
constexpr float subtitleFontHeight = 14.0f;
constexpr float labelFontHeight = 13.0f;
constexpr float tickFontHeight = 12.0f;
constexpr float smallFontHeight = 11.0f;

// Derived from the bold font rather than built separately, so that both weights come from the same
// typeface and height and differ in style alone.
juce::Font plainFont (float height)  { return velmora::compat::boldFont (height).withStyle (juce::Font::plain); }
juce::Font boldFont (float height)   { return velmora::compat::boldFont (height); }

// Lengths of dash and gap in turn, in design pixels. JUCE expects an even number of entries.
constexpr std::array<float, 2> ceilingDashes { 7.0f, 5.0f };
constexpr std::array<float, 2> driveLineDashes { 2.0f, 4.0f };

//==============================================================================
// Layout of curves.png, in design pixels.

const juce::Rectangle<float> curvesTitleArea    { 40.0f, 20.0f, 880.0f, 30.0f };
const juce::Rectangle<float> curvesSubtitleArea { 40.0f, 50.0f, 880.0f, 20.0f };
// The margins hold the axis texts: the tick labels and the vertical title take up the 110 pixels
// on the left, and below the bottom edge at 470 the input title ends at 514, inside the canvas
// height of 540.
const juce::Rectangle<float> curvesPlotArea     { 110.0f, 88.0f, 800.0f, 382.0f };
constexpr double transferGridStep = 0.25;
// Counted from the leftmost grid line, not from zero. With lines at -1, -0.75 ... 1 the labels
// fall on -1, -0.5, 0, 0.5 and 1; zero gets one because an even number of lines (four) lies below
// it.
constexpr int transferGridLinesPerLabel = 2;

/** The legend sits in the upper left quadrant, the enlarged knee in the lower
    right one: no curve enters either. */
const juce::Rectangle<float> legendArea { 124.0f, 100.0f, 196.0f, 140.0f };
// Six rows, four curves and two reference lines, take 120 pixels, exactly what the 140 pixel
// legend leaves after its 10 pixel padding at top and bottom. Another row needs a taller
// legendArea.
constexpr float legendRowHeight = 20.0f;
constexpr float legendSwatchLength = 30.0f;

const juce::Rectangle<float> kneeInsetArea { 560.0f, 296.0f, 336.0f, 160.0f };
// Chosen around the point where the driven line meets the ceiling: 6 dB of drive is a slope of
// about 1.995 and -6 dB a level of about 0.501, so they cross at input 0.251. Other curve settings
// move that point, and these two ranges have to follow.
const juce::Range<double> kneeInputs  { 0.12, 0.42 };
const juce::Range<double> kneeOutputs { 0.36, 0.56 };
constexpr double kneeGridStep = 0.05;
constexpr float kneeCaptionIndent = 44.0f;   // clear of the tick labels on the left

//==============================================================================
// Layout of harmonics.png, in design pixels.

const juce::Rectangle<float> harmonicsTitleArea    { 40.0f, 20.0f, 880.0f, 30.0f };
const juce::Rectangle<float> harmonicsSubtitleArea { 40.0f, 50.0f, 880.0f, 20.0f };
const juce::Rectangle<float> panelsArea            { 40.0f, 82.0f, 890.0f, 412.0f };
const juce::Rectangle<float> footnoteArea          { 40.0f, 506.0f, 880.0f, 20.0f };
// Used between panels in both directions. In harmonics.png it leaves four panels of 436 x 197
// pixels, in aliases.png two of 890 x 197.
constexpr float panelGap = 18.0f;
constexpr float panelHeaderHeight = 22.0f;
constexpr float panelTickLabelWidth = 50.0f;
constexpr float panelTickLabelHeight = 18.0f;
constexpr float barWidthFraction = 0.62f;
// Brightness factor at the foot of a bar, which shades from the full curve colour at its top down
// to this.
constexpr float barShadeAtFloor = 0.55f;

//==============================================================================
// Layout of aliases.png, in design pixels: the two spectra stacked.

const juce::Rectangle<float> aliasesTitleArea    { 40.0f, 20.0f, 880.0f, 30.0f };
const juce::Rectangle<float> aliasesSubtitleArea { 40.0f, 50.0f, 880.0f, 20.0f };
const juce::Rectangle<float> spectraArea         { 40.0f, 82.0f, 890.0f, 412.0f };
// Both the bottom of the scale and the threshold for drawing a bin at all. Over a plot height of
// 153 pixels the 170 dB up to displayTopDb come to 0.9 pixels per dB.
constexpr double spectrumFloorDb = -160.0;
// Places labels only; the spectrum panels draw no vertical lines at these frequencies.
constexpr double frequencyGridStepHz = 2000.0;
const juce::Colour aliasColour { 0xffff6b8a };

//==============================================================================
juce::String curveName (Curve curve)
{
    // Relies on the choices of the mode parameter being in the order of the Curve enum.
    // processedTone and renderedTone select a curve by the same number, so a name shown here
    // belongs to the curve that was measured.
    return velmora::parameters::mode.choices[static_cast<size_t> (curve)];
}

juce::Colour curveColour (Curve curve)
{
    return curveColours[static_cast<size_t> (curve)];
}

/** "6", "-1", "-0.5", "0.25": at most two decimals, no trailing zeros. */
juce::String formatNumber (double value)
{
    // Rounds to two decimals first, so 7.919 becomes "7.92" and anything nearer to zero than 0.005
    // becomes "0.00".
    auto text = juce::String (value, 2);

    // The test for a point protects whole numbers: "20.00" loses its zeros and then the point, and
    // the loop stops at "20" instead of going on to "2".
    while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
        text = text.dropLastCharacters (1);

    // A small negative value, or the negative zero that gridValues yields for a range starting at
    // 0, can print as "-0.00" and arrive here as "-0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::String describe (const CurveSettings& s)
{
    // Mix is printed as the bare fraction from the settings, so 1 means fully processed. The same
    // text goes into the subtitles and onto stdout, which keeps the printed levels and the
    // pictures comparable.
    return "drive " + formatNumber (s.driveDb) + " dB, ceiling " + formatNumber (s.ceilingDb)
         + " dB, mix " + formatNumber (s.mix) + ", output " + formatNumber (s.outputDb) + " dB";
}

/** A plot rectangle and the value ranges that it spans. */
struct View
{
    // Whole width and height stand for the whole of x and y, so neither range may be empty: the
    // mappings below divide by its length.
    juce::Rectangle<float> area;
    juce::Range<double> x, y;

    // The fraction is formed in double and only then narrowed. Nothing is clamped: a value outside
    // the range lands outside the area, and callers clip or limit it themselves. In the main plot
    // input 0.25 gives 110 + 0.625 * 800 = 610.
    float toX (double value) const { return area.getX() + static_cast<float> ((value - x.getStart()) / x.getLength()) * area.getWidth(); }
    // Measured up from the bottom edge, because y grows downwards on the canvas while values grow
    // upwards. In the main plot output 0 gives 470 - 0.5 * 382 = 279.
    float toY (double value) const { return area.getBottom() - static_cast<float> ((value - y.getStart()) / y.getLength()) * area.getHeight(); }
};

/** The multiples of step from the start of the range to its end, both included when on the grid. */
std::vector<double> gridValues (juce::Range<double> range, double step)
{
    std::vector<double> values;

    // The counter holds whole numbers and each value is i * step, so rounding errors don't add up
    // along the axis. The small tolerances keep a first or last line whose quotient or product is
    // off by a rounding error. For 0.12 to 0.42 in steps of 0.05 the counter starts at ceil (2.4)
    // = 3 and stops after 8: 0.15 to 0.40.
    for (auto i = std::ceil (range.getStart() / step - 1.0e-9); i * step <= range.getEnd() + 1.0e-9; i += 1.0)
        values.push_back (i * step);

    return values;
}

void fillBackground (juce::Graphics& g)
{
    // Given in design pixels and run through the scale transform like everything else, so the
    // gradient spans the full height at any scale. It covers the entire canvas and must therefore
    // come first in each picture.
    g.setGradientFill (juce::ColourGradient (backgroundTop, 0.0f, 0.0f,
                                             backgroundBottom, 0.0f, static_cast<float> (canvasHeight), false));
    g.fillAll();
}

void drawHeading (juce::Graphics& g, const juce::String& title, juce::Rectangle<float> titleArea,
                  const juce::String& subtitle, juce::Rectangle<float> subtitleArea)
{
    // Text too long for its area is shortened with an ellipsis (the last argument of drawText)
    // instead of running past the edge.
    g.setColour (titleColour);
    g.setFont (boldFont (titleFontHeight));
    g.drawText (title, titleArea, juce::Justification::centredLeft, true);

    g.setColour (mutedTextColour);
    g.setFont (plainFont (subtitleFontHeight));
    g.drawText (subtitle, subtitleArea, juce::Justification::centredLeft, true);
}

void drawDashed (juce::Graphics& g, juce::Line<float> line, const std::array<float, 2>& dashes, float thickness)
{
    // Draws in whatever colour the caller set last.
    g.drawDashedLine (line, dashes.data(), static_cast<int> (dashes.size()), thickness);
}

/** Text turned a quarter left, centred on a point: the title of a vertical axis. */
void drawVerticalText (juce::Graphics& g, const juce::String& text, juce::Point<float> centre)
{
    // Undoes the rotation on return; without it everything drawn afterwards would be turned as
    // well.
    const juce::Graphics::ScopedSaveState rotated (g);
    // Negative angles turn counter-clockwise in JUCE, so the text reads from bottom to top.
    // Turning about the centre itself keeps that point where it is.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
    // Laid out as if horizontal, 300 wide and 18 high; after the turn it occupies 18 by 300 around
    // the same centre.
    g.drawText (text, juce::Rectangle<float> (centre.x - 150.0f, centre.y - 9.0f, 300.0f, 18.0f), juce::Justification::centred, false);
}

//==============================================================================
using CurvePoints = std::array<std::vector<velmora::pictures::TransferPoint>, velmora::numCurves>;

/** The ceiling lines, the drive alone and the curves, clipped to the view. */
void drawTransferContent (juce::Graphics& g, const View& view, const CurvePoints& points)
{
    // Drops the clip region again on return, so that the outline, caption and labels drawn later
    // are not cut.
    const juce::Graphics::ScopedSaveState clipped (g);
    // The points cover the full input range whatever the view shows. In the knee inset, input -1
    // maps to x = -694, far outside its box, and only this clip keeps the curves from crossing the
    // rest of the picture.
    g.reduceClipRegion (view.area.toNearestInt());

    // The output gain comes after the curve and so scales both reference lines. Mix takes no part
    // in either of them; the settings used here have it at 1.
    const auto outputGain = velmora::decibelsToGain (curvesPicture::settings.outputDb);
    const auto ceilingLevel = static_cast<double> (velmora::decibelsToGain (curvesPicture::settings.ceilingDb) * outputGain);
    const auto driveSlope = static_cast<double> (velmora::decibelsToGain (curvesPicture::settings.driveDb) * outputGain);

    g.setColour (ceilingColour);

    // Both signs are drawn for every view. In the knee inset the negative line lies below the box
    // and the clip removes it.
    for (const auto level : { ceilingLevel, -ceilingLevel })
        drawDashed (g, { view.area.getX(), view.toY (level), view.area.getRight(), view.toY (level) }, ceilingDashes, 1.2f);

    g.setColour (driveLineColour);
    // Runs between the points where the line meets the bottom and top of the view, found by
    // dividing the output by the slope. In the main plot that is from input -0.501 to 0.501, in
    // the inset from 0.180 to 0.281.
    drawDashed (g, { view.toX (view.y.getStart() / driveSlope), view.toY (view.y.getStart()),
                     view.toX (view.y.getEnd() / driveSlope),   view.toY (view.y.getEnd()) },
                driveLineDashes, 1.4f);

    for (const auto curve : curveDrawOrder)
    {
        // By enum value, the way drawTransferCurves stores them. The vector must not be empty, as
        // front is read next.
        const auto& curvePoints = points[static_cast<size_t> (curve)];
        juce::Path path;
        path.startNewSubPath (view.toX (curvePoints.front().input), view.toY (curvePoints.front().output));

        for (const auto& point : curvePoints)
            path.lineTo (view.toX (point.input), view.toY (point.output));

        g.setColour (curveColour (curve));
        // Rounded joints avoid spikes where a curve bends sharply. The width is in design pixels
        // and does not depend on the view, so strokes are equally thick in the main plot and in
        // the enlarged knee.
        g.strokePath (path, juce::PathStrokeType (curveStrokeWidths[static_cast<size_t> (curve)],
                                                  juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void drawLegend (juce::Graphics& g)
{
    // Nearly opaque: the grid behind stays faintly visible without disturbing the text.
    g.setColour (plotBackground.withAlpha (0.92f));
    g.fillRoundedRectangle (legendArea, 6.0f);
    g.setColour (plotOutline);
    g.drawRoundedRectangle (legendArea, 6.0f, 1.0f);

    auto row = legendArea.reduced (12.0f, 10.0f).withHeight (legendRowHeight);
    g.setFont (plainFont (labelFontHeight));

    // Draws one row and moves the shared rectangle down by one row height, so the order of the
    // calls is the order on the canvas. The swatch callback sets its own colour, which is why the
    // text colour is set again after it for each row.
    const auto addRow = [&] (const juce::String& text, const std::function<void (juce::Line<float>)>& drawSwatch)
    {
        drawSwatch ({ row.getX(), row.getCentreY(), row.getX() + legendSwatchLength, row.getCentreY() });
        g.setColour (textColour);
        g.drawText (text, row.withTrimmedLeft (legendSwatchLength + 10.0f), juce::Justification::centredLeft, false);
        row.translate (0.0f, legendRowHeight);
    };

    for (const auto curve : allCurves)
        addRow (curveName (curve), [&] (juce::Line<float> line)
        {
            g.setColour (curveColour (curve));
            // Same width as in the plot, so the rim of a wide curve around a narrow one can be
            // matched to its name.
            g.drawLine (line, curveStrokeWidths[static_cast<size_t> (curve)]);
        });

    // The level in the text comes from the settings, and dash pattern and thickness are those of
    // drawTransferContent; change them in both places together.
    addRow ("ceiling, " + formatNumber (curvesPicture::settings.ceilingDb) + " dB", [&] (juce::Line<float> line)
    {
        g.setColour (ceilingColour);
        drawDashed (g, line, ceilingDashes, 1.2f);
    });

    addRow ("drive alone, no curve", [&] (juce::Line<float> line)
    {
        g.setColour (driveLineColour);
        drawDashed (g, line, driveLineDashes, 1.4f);
    });
}

void drawKneeInset (juce::Graphics& g, const View& main, const CurvePoints& points)
{
    // Not a magnified copy of pixels: the same points are drawn again through a second view. The
    // marked source is 120 x 38.2 pixels and becomes 336 x 160, so it grows 2.8 times in width but
    // about 4.2 times in height, and slopes look steeper than in the main plot.
    const View inset { kneeInsetArea, kneeInputs, kneeOutputs };

    // Where the inset comes from, marked in the main view.
    const auto source = juce::Rectangle<float>::leftTopRightBottom (main.toX (kneeInputs.getStart()), main.toY (kneeOutputs.getEnd()),
                                                                    main.toX (kneeInputs.getEnd()), main.toY (kneeOutputs.getStart()));
    g.setColour (titleColour.withAlpha (0.55f));
    g.drawRect (source, 1.0f);

    g.setColour (plotBackground);
    // Covers the grid of the main plot beneath, so this has to run after the main plot is
    // finished.
    g.fillRect (inset.area);

    g.setFont (plainFont (smallFontHeight));

    // The labels sit inside the box, along its lower edge, and are drawn before the curves, which
    // may therefore pass over them.
    for (const auto x : gridValues (kneeInputs, kneeGridStep))
    {
        g.setColour (gridColour);
        g.drawLine (inset.toX (x), inset.area.getY(), inset.toX (x), inset.area.getBottom(), 1.0f);
        g.setColour (mutedTextColour);
        g.drawText (formatNumber (x), juce::Rectangle<float> (inset.toX (x) - 20.0f, inset.area.getBottom() - 15.0f, 40.0f, 13.0f),
                    juce::Justification::centred, false);
    }

    // The lines are 0.40, 0.45, 0.50 and 0.55. The last is beyond 0.56 - 0.025 = 0.535 and stays
    // without a label, which would otherwise touch or cross the top edge.
    for (const auto y : gridValues (kneeOutputs, kneeGridStep))
    {
        g.setColour (gridColour);
        g.drawLine (inset.area.getX(), inset.toY (y), inset.area.getRight(), inset.toY (y), 1.0f);

        // Each label sits above its line: none for a line on the top edge.
        if (y > kneeOutputs.getEnd() - 0.5 * kneeGridStep)
            continue;

        g.setColour (mutedTextColour);
        g.drawText (formatNumber (y), juce::Rectangle<float> (inset.area.getX() + 4.0f, inset.toY (y) - 14.0f, 40.0f, 13.0f),
                    juce::Justification::centredLeft, false);
    }

    // Restores the graphics state when it returns, so the caption and border after it are not
    // subject to its clip.
    drawTransferContent (g, inset, points);

    g.setColour (textColour);
    g.setFont (plainFont (tickFontHeight));
    g.drawText ("the knee, enlarged", inset.area.withTrimmedLeft (kneeCaptionIndent).reduced (0.0f, 6.0f),
                juce::Justification::topLeft, false);

    g.setColour (titleColour.withAlpha (0.55f));
    g.drawRect (inset.area, 1.0f);
}

// Paints strictly from back to front: background, plot, grid, curves, outline, then legend and
// inset on top. Unlike the other two pictures it computes its numbers itself, since the curve code
// needs no processor run.
void drawTransferCurves (juce::Graphics& g)
{
    fillBackground (g);
    drawHeading (g, "Velmora's four curves: output against input",
                 curvesTitleArea,
                 "At " + describe (curvesPicture::settings) + ", through the plug-in's own curve code. Asym is Tube for positive inputs.",
                 curvesSubtitleArea);

    const auto inputRange = curvesPicture::inputRange;
    const View view { curvesPlotArea, { -inputRange, inputRange }, { -transferOutputRange, transferOutputRange } };

    // One vector per curve, shared by the main plot and the inset, so both show the same computed
    // values.
    CurvePoints points;

    for (const auto curve : allCurves)
        points[static_cast<size_t> (curve)] = velmora::pictures::transferCurvePoints (curve, curvesPicture::settings, inputRange, transferPoints);

    g.setColour (plotBackground);
    g.fillRect (view.area);

    // Grid, the axes through the origin brighter; tick labels on every other line.
    const auto ticks = gridValues (view.x, transferGridStep);

    // One list of ticks serves both directions, which works because inputRange and
    // transferOutputRange are equal. If they ever differ, the horizontal lines need a list made
    // from view.y.
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        const auto value = ticks[i];
        // Compares against half a step instead of exactly 0, so a rounding error in the tick
        // cannot hide the axis; the nearest other line is a full step away.
        const auto isAxis = std::abs (value) < 0.5 * transferGridStep;

        g.setColour (isAxis ? axisColour : gridColour);
        g.drawLine (view.toX (value), view.area.getY(), view.toX (value), view.area.getBottom(), isAxis ? 1.2f : 1.0f);
        g.drawLine (view.area.getX(), view.toY (value), view.area.getRight(), view.toY (value), isAxis ? 1.2f : 1.0f);

        if (i % transferGridLinesPerLabel != 0)
            continue;

        g.setColour (mutedTextColour);
        g.setFont (plainFont (tickFontHeight));
        g.drawText (formatNumber (value), juce::Rectangle<float> (view.toX (value) - 30.0f, view.area.getBottom() + 6.0f, 60.0f, 16.0f),
                    juce::Justification::centred, false);
        g.drawText (formatNumber (value), juce::Rectangle<float> (view.area.getX() - 48.0f, view.toY (value) - 8.0f, 40.0f, 16.0f),
                    juce::Justification::centredRight, false);
    }

    g.setColour (textColour);
    g.setFont (plainFont (labelFontHeight));
    g.drawText ("input (1 = full scale)", juce::Rectangle<float> (view.area.getX(), view.area.getBottom() + 26.0f, view.area.getWidth(), 18.0f),
                juce::Justification::centred, false);
    drawVerticalText (g, "output (1 = full scale)", { view.area.getX() - 72.0f, view.area.getCentreY() });

    drawTransferContent (g, view, points);

    // After the curves, so that strokes reaching the edge of the plot don't cover the frame.
    g.setColour (plotOutline);
    g.drawRect (view.area, 1.0f);

    drawLegend (g);
    drawKneeInset (g, view, points);
}

//==============================================================================
/** The harmonics' total power over the fundamental's, as a percentage of its amplitude. */
double distortionPercent (const std::vector<double>& levelsDb)
{
    double harmonicsPower = 0.0;

    // Starts at element 1, because element 0 is the fundamental. Powers add, decibels do not,
    // hence the conversion of each level. A harmonic at silenceDb contributes 1e-30, which is
    // nothing next to an audible one.
    for (size_t k = 1; k < levelsDb.size(); ++k)
        harmonicsPower += std::pow (10.0, levelsDb[k] / 10.0);

    // The root turns the ratio of powers into one of amplitudes: a single harmonic 40 dB below the
    // fundamental gives sqrt (1e-4) = 1 %. The list must at least hold the fundamental.
    return 100.0 * std::sqrt (harmonicsPower / std::pow (10.0, levelsDb[0] / 10.0));
}

// The area is taken by value and cut down step by step: each removeFrom call returns a strip and
// leaves the rest. A panel of 436 x 197 loses 22 and 4 pixels at the top, 18 at the bottom and 50
// on the left, so the plot keeps 386 x 153. Reordering the cuts changes the strips.
void drawHarmonicsPanel (juce::Graphics& g, juce::Rectangle<float> area, Curve curve,
                         const std::vector<double>& levelsDb, bool showLevelTitle)
{
    const auto colour = curveColour (curve);

    // Header: the curve's name on the left, the fundamental and the distortion on the right.
    auto header = area.removeFromTop (panelHeaderHeight).withTrimmedLeft (panelTickLabelWidth);
    g.setColour (colour);
    g.setFont (boldFont (subtitleFontHeight + 1.0f));
    g.drawText (curveName (curve), header, juce::Justification::centredLeft, false);

    const auto fundamental = levelsDb[0];
    g.setColour (mutedTextColour);
    g.setFont (plainFont (labelFontHeight));
    // The minus sign comes with the number, a plus has to be added by hand. The upper harmonic in
    // the text follows the length of the list, so it names exactly what distortionPercent summed.
    g.drawText ("fundamental " + juce::String (fundamental > 0.0 ? "+" : "") + juce::String (fundamental, 1) + " dBFS,  THD (2 to "
                    + juce::String (static_cast<int> (levelsDb.size())) + ") " + juce::String (distortionPercent (levelsDb), 1) + " %",
                header, juce::Justification::centredRight, false);

    area.removeFromTop (4.0f);
    auto labels = area.removeFromBottom (panelTickLabelHeight);
    // Takes the same 50 pixels off the left as the plot loses to yLabels, so that the harmonic
    // numbers line up with the bars.
    labels.removeFromLeft (panelTickLabelWidth);
    const auto yLabels = area.removeFromLeft (panelTickLabelWidth);

    // Horizontally each harmonic owns one unit: element k spans k to k + 1 and its bar is centred
    // on k + 0.5.
    const View view { area, { 0.0, static_cast<double> (levelsDb.size()) }, { displayFloorDb, displayTopDb } };

    g.setColour (plotBackground);
    g.fillRect (view.area);

    for (const auto db : gridValues (view.y, levelGridStepDb))
    {
        const auto y = view.toY (db);
        const auto isFullScale = std::abs (db) < 0.5 * levelGridStepDb;

        g.setColour (isFullScale ? axisColour : gridColour);
        g.drawLine (view.area.getX(), y, view.area.getRight(), y, 1.0f);

        g.setColour (mutedTextColour);
        g.setFont (plainFont (smallFontHeight));
        g.drawText (formatNumber (db), juce::Rectangle<float> (yLabels.getX(), y - 8.0f, yLabels.getWidth() - 8.0f, 16.0f),
                    juce::Justification::centredRight, false);
    }

    // The caller asks for this in the left column only; the panels on the right share the same
    // scale.
    if (showLevelTitle)
    {
        g.setColour (textColour);
        g.setFont (plainFont (labelFontHeight));
        drawVerticalText (g, "dBFS", { yLabels.getX() - 2.0f, view.area.getCentreY() });
    }

    const auto slot = view.area.getWidth() / static_cast<float> (levelsDb.size());
    // With 15 harmonics a slot is about 25.7 pixels wide and its bar 16.
    const auto barWidth = slot * barWidthFraction;

    for (size_t k = 0; k < levelsDb.size(); ++k)
    {
        const auto centreX = view.toX (static_cast<double> (k) + 0.5);
        // No clip region is set in this panel, so a level above the scale is limited here, or its
        // bar would grow into the header.
        const auto level = std::min (levelsDb[k], displayTopDb);

        if (level > displayFloorDb)
        {
            const auto top = view.toY (level);
            // The gradient is anchored to this bar's own top, so short bars run through the same
            // shading as tall ones.
            g.setGradientFill (juce::ColourGradient (colour, 0.0f, top, colour.withMultipliedBrightness (barShadeAtFloor),
                                                     0.0f, view.area.getBottom(), false));
            g.fillRect (juce::Rectangle<float> (centreX - 0.5f * barWidth, top, barWidth, view.area.getBottom() - top));
        }
        else
        {
            // Below the floor: a hollow stub, so that "nothing there" reads as measured, not missing.
            g.setColour (colour.withAlpha (0.5f));
            g.drawRect (juce::Rectangle<float> (centreX - 0.5f * barWidth, view.area.getBottom() - 4.0f, barWidth, 4.0f), 1.0f);
        }

        g.setColour (mutedTextColour);
        g.setFont (plainFont (smallFontHeight));
        g.drawText (juce::String (static_cast<int> (k) + 1), juce::Rectangle<float> (centreX - 0.5f * slot, labels.getY() + 2.0f, slot, 14.0f),
                    juce::Justification::centred, false);
    }

    g.setColour (plotOutline);
    g.drawRect (view.area, 1.0f);
}

// levels is in the order of allCurves, element i belonging to allCurves[i], as main fills it.
void drawHarmonics (juce::Graphics& g, const std::array<std::vector<double>, velmora::numCurves>& levels)
{
    namespace tone = velmora::pictures::tone;

    fillBackground (g);
    drawHeading (g, "Harmonics 1 to " + juce::String (harmonicsPicture::numHarmonics) + " of a " + formatNumber (tone::frequency / 1000.0)
                     + " kHz sine at " + formatNumber (tone::levelDb) + " dBFS",
                 harmonicsTitleArea,
                 "At " + describe (harmonicsPicture::settings) + ". Measured on the plug-in's output at "
                     + formatNumber (tone::sampleRate / 1000.0) + " kHz; 0 dBFS is a sine of peak 1.",
                 harmonicsSubtitleArea);

    // Two columns and two rows with one gap between them: (890 - 18) / 2 = 436 wide and (412 - 18)
    // / 2 = 197 high.
    const auto panelWidth  = (panelsArea.getWidth()  - panelGap) / 2.0f;
    const auto panelHeight = (panelsArea.getHeight() - panelGap) / 2.0f;

    for (size_t i = 0; i < allCurves.size(); ++i)
    {
        // Fills row by row: Soft and Hard on top, Tube and Asym below. The remainder picks the
        // column and the whole quotient the row, so more than four curves would start a third row
        // beneath panelsArea.
        const auto column = static_cast<float> (i % 2);
        const auto row = static_cast<float> (i / 2);
        const juce::Rectangle<float> area (panelsArea.getX() + column * (panelWidth + panelGap),
                                           panelsArea.getY() + row * (panelHeight + panelGap),
                                           panelWidth, panelHeight);
        drawHarmonicsPanel (g, area, allCurves[i], levels[i], i % 2 == 0);
    }

    g.setColour (mutedTextColour);
    g.setFont (plainFont (labelFontHeight));
    g.drawText ("Bars stop at " + formatNumber (displayFloorDb) + " dBFS; an outline on the floor is a harmonic below it. "
                    "Soft, Hard and Tube are odd-symmetric: no even harmonics.",
                footnoteArea, juce::Justification::centredLeft, true);
}

//==============================================================================
struct Spectrum
{
    // The value handed to --oversample; 1 is the run at the file's own rate and gets a header of
    // its own.
    int factor;
    std::vector<double> levelsDb;   // element k - 1: k Hz
    // Covers the band from 20 Hz to 20 kHz only, while levelsDb and the drawing go on almost to
    // Nyquist. Zero would mean as much power folded back as there is in the harmonics; lower is
    // less.
    double foldedBackDb;
};

void drawSpectrumPanel (juce::Graphics& g, juce::Rectangle<float> area, const Spectrum& spectrum)
{
    namespace tone = velmora::pictures::tone;
    // Tied to the curve of the picture, so that choosing another one there recolours the harmonics
    // here. aliasColour is the same shade as Asym's, which would make the two kinds of line
    // indistinguishable for that curve.
    const auto harmonicColour = curveColour (aliasesPicture::curve);

    auto header = area.removeFromTop (panelHeaderHeight).withTrimmedLeft (panelTickLabelWidth);
    g.setColour (titleColour);
    g.setFont (boldFont (subtitleFontHeight + 1.0f));
    // The rate shown is the one the curve runs at: 48000 * 8 / 1000 gives "384 kHz" for a factor
    // of 8.
    g.drawText (spectrum.factor == 1 ? juce::String ("At the file's rate")
                                     : "--oversample " + juce::String (spectrum.factor) + " (the curve at "
                                           + formatNumber (tone::sampleRate * spectrum.factor / 1000.0) + " kHz)",
                header, juce::Justification::centredLeft, false);
    g.setColour (mutedTextColour);
    g.setFont (plainFont (labelFontHeight));
    g.drawText ("folded back " + juce::String (spectrum.foldedBackDb, 1) + " dB of the harmonics' power",
                header, juce::Justification::centredRight, false);

    area.removeFromTop (4.0f);
    auto labels = area.removeFromBottom (panelTickLabelHeight);
    labels.removeFromLeft (panelTickLabelWidth);
    const auto yLabels = area.removeFromLeft (panelTickLabelWidth);
    // The axis runs from 0 to Nyquist, 24 kHz, over 840 pixels, so about 29 bins share each design
    // pixel and their lines overlap.
    const View view { area, { 0.0, tone::sampleRate / 2.0 }, { spectrumFloorDb, displayTopDb } };

    g.setColour (plotBackground);
    g.fillRect (view.area);
    g.setFont (plainFont (smallFontHeight));

    for (const auto db : gridValues (view.y, levelGridStepDb))
    {
        g.setColour (std::abs (db) < 0.5 * levelGridStepDb ? axisColour : gridColour);
        g.drawLine (view.area.getX(), view.toY (db), view.area.getRight(), view.toY (db), 1.0f);
        g.setColour (mutedTextColour);
        g.drawText (formatNumber (db), juce::Rectangle<float> (yLabels.getX(), view.toY (db) - 8.0f, yLabels.getWidth() - 8.0f, 16.0f),
                    juce::Justification::centredRight, false);
    }

    for (const auto hz : gridValues (view.x, frequencyGridStepHz))
    {
        g.setColour (mutedTextColour);
        g.drawText (formatNumber (hz / 1000.0), juce::Rectangle<float> (view.toX (hz) - 20.0f, labels.getY() + 2.0f, 40.0f, 14.0f),
                    juce::Justification::centred, false);
    }

    // Every bin, the aliases first: the harmonics stay on top where they meet.
    for (const auto harmonics : { false, true })
    {
        // The flag selects both the colour and, further down, the bins of this pass.
        g.setColour (harmonics ? harmonicColour : aliasColour);

        for (size_t k = 0; k < spectrum.levelsDb.size(); ++k)
        {
            // Element k holds k + 1 cycles, and because the window lasts one second that count is
            // the frequency in Hz.
            const auto hz = static_cast<int> (k) + 1;
            const auto level = std::min (spectrum.levelsDb[k], displayTopDb);

            // Whole multiples of 7919 Hz are harmonics: 7919, 15838 and 23757 lie below Nyquist.
            // The fifth, at 39595 Hz, folds to 48000 - 39595 = 8405 Hz, no multiple, and is drawn
            // as an alias. Bins at or below the floor are skipped, as their lines would point
            // downwards out of the plot.
            if ((hz % aliasesPicture::frequency == 0) == harmonics && level > spectrumFloorDb)
                g.drawLine (view.toX (hz), view.area.getBottom(), view.toX (hz), view.toY (level), harmonics ? 3.0f : 1.0f);
        }
    }

    // Where the audible band ends.
    g.setColour (ceilingColour);
    // At 20 kHz this is x = 90 + 840 * 20 / 24 = 790. The harmonic at 23757 Hz stands to the right
    // of it and so is drawn but not counted in the folded-back figure.
    drawDashed (g, { view.toX (aliasesPicture::bandHighHz), view.area.getY(), view.toX (aliasesPicture::bandHighHz), view.area.getBottom() },
                ceilingDashes, 1.2f);

    g.setColour (plotOutline);
    g.drawRect (view.area, 1.0f);
}

void drawAliases (juce::Graphics& g, const std::vector<Spectrum>& spectra)
{
    namespace tone = velmora::pictures::tone;

    fillBackground (g);
    drawHeading (g, "A " + juce::String (aliasesPicture::frequency) + " Hz sine through " + curveName (aliasesPicture::curve)
                     + ", clipped by velmora-render: what folds back",
                 aliasesTitleArea,
                 "At " + describe (aliasesPicture::settings) + "; " + formatNumber (tone::levelDb) + " dBFS in at "
                     + formatNumber (tone::sampleRate / 1000.0) + " kHz. Harmonics in " + curveName (aliasesPicture::curve)
                     + "'s colour, the rest in red; kHz across.",
                 aliasesSubtitleArea);

    // Takes off a single gap, which is right for the two factors in aliasesPicture. With a third
    // one the panels would need two gaps taken off to stay clear of the footnote.
    const auto panelHeight = (spectraArea.getHeight() - panelGap) / static_cast<float> (spectra.size());

    for (size_t i = 0; i < spectra.size(); ++i)
        drawSpectrumPanel (g, spectraArea.withHeight (panelHeight).translated (0.0f, static_cast<float> (i) * (panelHeight + panelGap)),
                           spectra[i]);

    g.setColour (mutedTextColour);
    g.setFont (plainFont (labelFontHeight));
    g.drawText ("Folded back: the power from " + juce::String (aliasesPicture::bandLowHz) + " Hz to "
                    + formatNumber (aliasesPicture::bandHighHz / 1000.0) + " kHz (dashed) that is neither the tone nor a harmonic. "
                    "Bins of 1 Hz; lines stop at " + formatNumber (spectrumFloorDb) + " dBFS.",
                footnoteArea, juce::Justification::centredLeft, true);
}

//==============================================================================
bool writePicture (const juce::String& path, float scale, const std::function<void (juce::Graphics&)>& draw)
{
    // Has no alpha channel and starts out cleared; the background then covers all of it.
    juce::Image image (juce::Image::RGB, juce::roundToInt (canvasWidth * scale), juce::roundToInt (canvasHeight * scale), true);

    {
        // The inner scope ends the drawing context before the image is handed on for encoding.
        juce::Graphics g (image);
        // Lets the draw functions work in design pixels at every scale. Shapes and text are drawn
        // at the final resolution, not enlarged afterwards.
        g.addTransform (juce::AffineTransform::scale (scale));
        draw (g);
    }

    // Resolves a relative path against the working directory and leaves an absolute one as it is;
    // juce::File itself expects absolute paths.
    return velmora::tools::writePng (image, juce::File::getCurrentWorkingDirectory().getChildFile (path));
}

} // namespace

// Measures first and draws last: the levels and spectra are computed once, printed, and the same
// numbers then go into the pictures. Returns 0 when all three files were written, 1 when one could
// not be, and 2 for unusable arguments.
int main (int argc, char** argv)
{
    // The program name counts as one, so three paths make four.
    if (argc < 4)
    {
        std::cerr << "usage: " << argv[0] << " <curves.png> <harmonics.png> <aliases.png> [scale]\n";
        return 2;
    }

    const auto scale = argc > 4 ? juce::String (argv[4]).getFloatValue() : defaultScale;

    // Also catches a scale that is no number, because getFloatValue returns 0 for text such as
    // "abc".
    if (scale <= 0.0f)
    {
        std::cerr << "scale must be positive\n";
        return 2;
    }

    // The processor's parameter state and the fonts want JUCE set up; no window is opened.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    std::array<std::vector<double>, velmora::numCurves> levels;

    // Every call runs the tone through a processor of its own, so the curves don't influence each
    // other.
    for (size_t i = 0; i < allCurves.size(); ++i)
        levels[i] = velmora::pictures::harmonicLevels (allCurves[i], harmonicsPicture::settings, harmonicsPicture::numHarmonics);

    std::cout << "harmonics 1 to " << harmonicsPicture::numHarmonics << " in dBFS (none: below " << velmora::pictures::silenceDb << " dBFS) at "
              << describe (harmonicsPicture::settings) << "\n";

    for (size_t i = 0; i < allCurves.size(); ++i)
    {
        std::cout << curveName (allCurves[i]).paddedRight (' ', 6);

        // A level is never below silenceDb, as the analysis limits it there, so "none" stands for
        // a component at exactly that limit. The padding keeps the columns aligned.
        for (const auto level : levels[i])
            std::cout << (level > velmora::pictures::silenceDb ? juce::String (level, 1) : juce::String ("none")).paddedLeft (' ', 8);

        std::cout << "\n";
    }

    std::vector<Spectrum> spectra;

    for (const auto factor : aliasesPicture::factors)
    {
        using namespace velmora::pictures;
        // One second of samples gives bins 1 Hz apart, which foldedBackDb and drawSpectrumPanel
        // both depend on when they turn an index into a frequency.
        const auto spectrum = spectrumDb (renderedTone (aliasesPicture::curve, aliasesPicture::settings, aliasesPicture::frequency, factor));
        spectra.push_back ({ factor, spectrum, foldedBackDb (spectrum, aliasesPicture::frequency) });
        std::cout << "--oversample " << factor << ": folded back " << juce::String (spectra.back().foldedBackDb, 1) << " dB\n";
    }

    // The chain stops at the first picture that fails, and writePng has then already named the
    // file on stderr. The lambdas may capture by reference because writePicture calls them before
    // it returns.
    const auto ok = writePicture (argv[1], scale, drawTransferCurves)
                 && writePicture (argv[2], scale, [&levels] (juce::Graphics& g) { drawHarmonics (g, levels); })
                 && writePicture (argv[3], scale, [&spectra] (juce::Graphics& g) { drawAliases (g, spectra); });

    return ok ? 0 : 1;
}
