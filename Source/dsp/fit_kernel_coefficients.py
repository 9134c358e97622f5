#!/usr/bin/python3
"""Fits the numeric constants of the clipping kernels and writes KernelCoefficients.h.

    python3 Source/dsp/fit_kernel_coefficients.py           writes the header beside this script
    python3 Source/dsp/fit_kernel_coefficients.py --check   exit 1 if the header is not what it would write
    python3 Source/dsp/fit_kernel_coefficients.py --print   a table of the constants and their errors

Needs python3 and numpy only. Every fit runs in double precision; the decimal
module supplies reference values where double would blur them (the values
the gain cubic interpolates, and the parts of ln 2 and log10(2)).

What is fitted, and how:

  e^r for expForTanh        e^r = 1 + r + r^2 P(r), P a quartic, |r| <= ln(2)/2 after
                            Cody-Waite reduction by ln 2. P interpolates
                            (e^r - 1 - r) / r^2 at the five Chebyshev nodes (first
                            kind) of |r| <= 1.0005 ln(2)/2, rounded to float. Its
                            middle node is r = 0, so P(0) = 1/2 exactly.
  10^x for powerOfTen       10^x = 1 + x Q(x), Q of degree 5, |x| <= log10(2)/2 after
                            reduction by log10(2): Remez minimax of the relative
                            error with the constant term held at 1, so that 10^0
                            is exactly 1.
  gain steps                (10^d - 1) / d as a cubic for |d| <= gainGridReach *
                            gainGridStep: Chebyshev interpolation at four nodes
                            (numpy's Chebyshev.interpolate), kept in double because
                            the kernels multiply it by a double grid gain before
                            rounding to float.
  Cody-Waite splits         the high part is ln 2 (log10 2) rounded to 9 significant
                            bits, so that n * high is exact for |n| < 2^15; the low
                            part is the float nearest to the rest.

About the 1.0005 of the e^r fit: the quartic the engine uses is exactly this
interpolant on |r| <= 1.0005 ln(2)/2, each coefficient rounded to the nearest
float. Interpolated on ln(2)/2 itself it would differ in three coefficients
(c1 one ulp higher, c3 and c4 32 ulps lower), with e^r within 9.7e-9 instead
of 1.04e-8; --print shows both. The margin also covers the 2.7e-7 by which
the float reduction can carry r past ln(2)/2.
"""

import argparse
import difflib
import math
import os
import sys
from decimal import Decimal, getcontext

import numpy as np
from numpy.polynomial import Chebyshev, Polynomial

getcontext().prec = 50

HEADER_NAME = "KernelCoefficients.h"
HEADER_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), HEADER_NAME)

LN2 = Decimal(2).ln()
LN10 = Decimal(10).ln()
LOG10_2 = LN2 / LN10

f32 = np.float32


#==============================================================================
# Helpers

def round_to_significant_bits(value, bits):
    """value rounded to the nearest number with `bits` significant bits (a Decimal, exactly)."""
    exponent = math.floor(math.log2(float(value)))
    unit = Decimal(2) ** (exponent - bits + 1)
    return (value / unit).to_integral_value() * unit


def float_literal(value):
    """A C++ float literal for this float: its exact value where that is short
    (0.693359375f), otherwise the shortest decimal that reads back as it."""
    exact = Decimal(float(f32(value)))
    text = str(exact) if len(exact.as_tuple().digits) <= 10 else repr(f32(value))
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def double_literal(value):
    """The shortest decimal that reads back as this double."""
    text = repr(float(value))
    if "e" not in text and "." not in text:
        text += ".0"
    return text


def fma32(a, b, c):
    """a * b + c rounded once to float: the product of two floats is exact in
    double, so only the sum rounds twice, which changes nothing measurable here."""
    return (a.astype(np.float64) * b.astype(np.float64) + c.astype(np.float64)).astype(np.float32)


def ulps_between(approx32, exact64):
    """|approx - exact| in ulps of the float nearest to exact."""
    nearest = exact64.astype(np.float32)
    ulp = np.spacing(np.abs(nearest)).astype(np.float64)
    return np.abs(approx32.astype(np.float64) - exact64) / ulp


#==============================================================================
# e^r = 1 + r + r^2 P(r)

EXP_FIT_MARGIN = 1.0005
EXP_DEGREE = 4


def exp_remainder_quotient(r):
    """(e^r - 1 - r) / r^2 = sum of r^k / (k + 2)!, from its series (|r| < 0.4 here):
    no cancellation, and r = 0 needs no special case."""
    r = np.asarray(r, dtype=np.float64)
    total = np.zeros_like(r)
    term = np.full_like(r, 0.5)
    for k in range(3, 26):
        total = total + term
        term = term * r / k
    return total


def fit_exp_remainder(margin):
    """Coefficients of P, lowest degree first, as doubles (not yet rounded)."""
    reach = margin * float(LN2) / 2
    return Chebyshev.interpolate(exp_remainder_quotient, EXP_DEGREE, domain=[-reach, reach]).convert(kind=Polynomial).coef


def split_constant(value):
    """Cody-Waite split of a constant into high + low (Decimals; low not yet rounded)."""
    high = round_to_significant_bits(value, 9)
    return high, value - high


#==============================================================================
# 10^x = 1 + x Q(x)

POWER_OF_TEN_DEGREE = 6  # of the whole polynomial; Q has degree 5


def power_of_ten_quotient(x):
    """(10^x - 1) / x, with its limit ln 10 at 0."""
    x = np.asarray(x, dtype=np.float64)
    safe = np.where(x == 0.0, 1.0, x)
    return np.where(x == 0.0, math.log(10.0), np.expm1(safe * math.log(10.0)) / safe)


def remez(target, weight, degree, lower, upper, reference, iterations=40, grid_points=20001):
    """Minimax polynomial p of the given degree for max |weight(x) (target(x) - p(x))|
    on [lower, upper], by Remez exchange; reference is the first set of degree + 2
    points, which must avoid the zeros of weight. Returns (coefficients, lowest
    degree first; levelled error; largest error on the grid)."""
    count = degree + 2
    reference = np.array(sorted(reference), dtype=np.float64)
    grid = np.linspace(lower, upper, grid_points)
    target_on_grid = target(grid)
    weight_on_grid = weight(grid)

    def weighted_error(x, coefficients):
        return weight(x) * (target(x) - np.polynomial.polynomial.polyval(x, coefficients))

    for _ in range(iterations):
        matrix = np.zeros((count, count))
        matrix[:, :degree + 1] = np.vander(reference, degree + 1, increasing=True)
        matrix[:, degree + 1] = (-1.0) ** np.arange(count) / weight(reference)
        solution = np.linalg.solve(matrix, target(reference))
        coefficients, levelled = solution[:degree + 1], abs(solution[degree + 1])

        error = weight_on_grid * (target_on_grid - np.polynomial.polynomial.polyval(grid, coefficients))

        # The largest |error| of every run of one sign, then as many of those,
        # still alternating, as the reference needs: drop the smallest, and with
        # an inner one also its smaller neighbour, so that the signs keep alternating.
        signs = np.where(error >= 0.0, 1, -1)
        peaks, start = [], 0
        for i in range(1, grid_points + 1):
            if i == grid_points or signs[i] != signs[start]:
                peaks.append(start + int(np.argmax(np.abs(error[start:i]))))
                start = i

        if len(peaks) < count:
            raise RuntimeError("Remez exchange lost the alternation")

        while len(peaks) > count:
            magnitudes = [abs(error[i]) for i in peaks]
            smallest = int(np.argmin(magnitudes))
            if smallest in (0, len(peaks) - 1):
                peaks.pop(smallest)
            elif len(peaks) == count + 1:
                peaks.pop(0 if magnitudes[0] < magnitudes[-1] else -1)
            else:
                neighbour = smallest - 1 if magnitudes[smallest - 1] < magnitudes[smallest + 1] else smallest + 1
                for i in sorted((smallest, neighbour), reverse=True):
                    peaks.pop(i)

        # Each extremum located between its grid neighbours (golden section).
        step = grid[1] - grid[0]
        refined = []
        for i in peaks:
            sign = 1.0 if error[i] >= 0.0 else -1.0
            a, b = max(lower, grid[i] - step), min(upper, grid[i] + step)
            for _ in range(60):
                m1, m2 = a + (b - a) * 0.381966, b - (b - a) * 0.381966
                if sign * weighted_error(np.array([m1]), coefficients)[0] < sign * weighted_error(np.array([m2]), coefficients)[0]:
                    a = m1
                else:
                    b = m2
            refined.append((a + b) / 2)

        largest = float(np.max(np.abs(error)))
        reference = np.array(refined)

        if largest - levelled <= 1e-7 * levelled:
            break

    return coefficients, levelled, largest


def fit_power_of_ten():
    """Q, lowest degree first: the minimax relative error of 1 + x Q(x) against 10^x.
    The relative error is |x| / 10^x times the error of Q against (10^x - 1) / x."""
    reach = float(LOG10_2) / 2
    degree = POWER_OF_TEN_DEGREE - 1
    weight = lambda x: np.abs(x) / np.power(10.0, x)
    # Chebyshev extrema of one degree more, less the one nearest to 0, where the weight vanishes.
    points = reach * np.cos(np.pi * np.arange(degree + 3) / (degree + 2))
    points = np.delete(points, int(np.argmin(np.abs(points))))
    coefficients, levelled, _ = remez(power_of_ten_quotient, weight, degree, -reach, reach, points)
    return coefficients, levelled


#==============================================================================
# The gain grid and its cubic

GAIN_GRID_STEP = 1.0 / 32.0     # in t = dB * 0.05: 0.625 dB
GAIN_GRID_HALF_SIZE = 80        # t from -2.5 to 2.5: +-50 dB
GAIN_GRID_REACH = 1.25          # the cubic's range, in grid steps
GAIN_STEP_DEGREE = 3
GAIN_ERROR_BUDGET = 1e-8        # relative, for 10^d = 1 + d C(d); float's half ulp is 3e-8 to 6e-8

# The decibel parameters' extremes: output -18 ... +6 dB, drive 0 ... +24 dB, ceiling -12 ... 0 dB.
PARAMETER_DECIBEL_EXTREMES = (-18.0, 24.0)


def gain_step_quotient_exact(d):
    """(10^d - 1) / d for an array of doubles, each correctly rounded (computed in decimal)."""
    values = []
    for v in np.atleast_1d(d):
        x = Decimal(float(v))
        values.append(float(LN10) if x == 0 else float(((x * LN10).exp() - 1) / x))
    return np.array(values)


def fit_gain_step(step=GAIN_GRID_STEP, reach=GAIN_GRID_REACH, degree=GAIN_STEP_DEGREE):
    """C, lowest degree first, with 10^d ~ 1 + d C(d) for |d| <= reach * step."""
    extent = reach * step
    return Chebyshev.interpolate(gain_step_quotient_exact, degree, domain=[-extent, extent]).convert(kind=Polynomial).coef


#==============================================================================
# Error figures

def relative_error_of(approximation, exact, points):
    return float(np.max(np.abs(approximation(points) / exact(points) - 1.0)))


def exp_figures(p_low_first):
    """Errors of the quartic (float coefficients, exact arithmetic) and of expForTanh as
    the kernels evaluate it, in float with and without fused multiply-adds."""
    reach = float(LN2) / 2
    r = np.linspace(-reach, reach, 200001)
    p = np.array(p_low_first, dtype=np.float64)
    remainder = np.polynomial.polynomial.polyval(r, p)
    quartic = float(np.max(np.abs(remainder - exp_remainder_quotient(r))))
    relative = float(np.max(np.abs((1.0 + r + r * r * remainder) / np.exp(r) - 1.0)))

    x = np.linspace(-18.2, 10.5, 400001).astype(np.float32)
    worst = {}
    for fused in (True, False):
        worst["fma" if fused else "plain"] = float(np.max(ulps_between(exp_for_tanh_in_float(x, p_low_first, fused), np.exp(x.astype(np.float64)))))
    return quartic, relative, worst


def integer_part(x32):
    shifter = f32(12582912.0)
    shifted = (x32 + shifter).astype(np.float32)
    n = (shifted - shifter).astype(np.float32)
    power = ((shifted.view(np.int32) << 23) + np.int32(127 << 23)).view(np.float32)
    return n, power


def multiply_add(a, b, c, fused):
    a, b, c = (np.broadcast_to(np.asarray(v, dtype=np.float32), np.broadcast(a, b, c).shape) for v in (a, b, c))
    return fma32(a, b, c) if fused else ((a * b).astype(np.float32) + c).astype(np.float32)


def reduce_and_evaluate(value, constant, coefficients_low_first, fused):
    """The kernels' Cody-Waite reduction by `constant` and Horner's scheme on
    the remainder: (n, 2^n, remainder, polynomial at the remainder)."""
    high, low = split_constant(constant)
    n, power = integer_part((value * f32(1 / constant)).astype(np.float32))
    remainder = multiply_add(n, -f32(high), value, fused)
    remainder = multiply_add(n, -f32(low), remainder, fused)
    coefficients = [f32(c) for c in coefficients_low_first]
    p = np.full_like(value, coefficients[-1])
    for c in reversed(coefficients[:-1]):
        p = multiply_add(p, remainder, c, fused)
    return power, remainder, p


def exp_for_tanh_in_float(x, p_low_first, fused):
    """ClipKernelsImpl.h's expForTanh, operation for operation, in numpy floats."""
    power, r, p = reduce_and_evaluate(x, LN2, p_low_first, fused)
    p = (multiply_add(p, (r * r).astype(np.float32), r, fused) + f32(1.0)).astype(np.float32)
    return (p * power).astype(np.float32)


def power_of_ten_in_float(t, q_low_first, fused):
    """ClipKernelsImpl.h's powerOfTen, operation for operation, in numpy floats."""
    t = np.minimum(t, f32(38.0))
    power, x, p = reduce_and_evaluate(t, LOG10_2, q_low_first, fused)
    p = multiply_add(x, p, f32(1.0), fused)
    return (p * power).astype(np.float32)


def power_of_ten_figures(q_low_first):
    reach = float(LOG10_2) / 2
    x = np.linspace(-reach, reach, 200001)
    q = np.array(q_low_first, dtype=np.float64)
    relative = float(np.max(np.abs((1.0 + x * np.polynomial.polynomial.polyval(x, q)) / np.power(10.0, x) - 1.0)))

    # The gains' range: t = dB * 0.05 from -5 (-100 dB) to 38, where the kernels stop.
    t = np.linspace(-5.0, 38.0, 2000001).astype(np.float32)
    exact = np.power(10.0, t.astype(np.float64))
    worst = {}
    for fused in (True, False):
        worst["fma" if fused else "plain"] = float(np.max(ulps_between(power_of_ten_in_float(t, q_low_first, fused), exact)))
    return relative, worst


def gain_step_relative_error(coefficients, step=GAIN_GRID_STEP, reach=GAIN_GRID_REACH):
    extent = reach * step
    d = np.linspace(-extent, extent, 100001)
    return relative_error_of(lambda v: 1.0 + v * np.polynomial.polynomial.polyval(v, coefficients),
                             lambda v: np.power(10.0, v), d)


#==============================================================================
# Everything the header holds

class Constants:
    def __init__(self):
        # e^r
        self.exp_remainder = [float(f32(c)) for c in fit_exp_remainder(EXP_FIT_MARGIN)]   # lowest degree first
        self.ln_two_high, ln_two_low = split_constant(LN2)
        self.ln_two_low = float(f32(float(ln_two_low)))
        self.inverse_ln_two = float(f32(float(1 / LN2)))

        # 10^x
        q, self.power_of_ten_levelled = fit_power_of_ten()
        self.power_of_ten = [float(f32(c)) for c in q]                                      # lowest degree first
        self.log10_two_high, log10_two_low = split_constant(LOG10_2)
        self.log10_two_low = float(f32(float(log10_two_low)))
        self.inverse_log10_two = float(f32(float(1 / LOG10_2)))

        # gain grid
        self.gain_step = [float(c) for c in fit_gain_step()]                               # lowest degree first

        # The high parts have 9 significant bits: n * high stays exact for |n| < 2^15.
        for high in (self.ln_two_high, self.log10_two_high):
            assert Decimal(float(f32(float(high)))) == high


def check_grid_choices():
    """The grid parameters against what they have to do: a power-of-two step (so that
    grid points and t - centre are exact), the largest with which the cubic meets the
    budget; the largest reach in quarter steps that still meets it; and a table wide
    enough for every parameter's range."""
    rows = []
    for step in (1 / 8, 1 / 16, 1 / 32, 1 / 64):
        for reach in (1.0, 1.25, 1.5):
            rows.append((step, reach, gain_step_relative_error(fit_gain_step(step, reach), step, reach)))

    meets = lambda step, reach: next(e for s, r, e in rows if s == step and r == reach) <= GAIN_ERROR_BUDGET
    assert meets(GAIN_GRID_STEP, GAIN_GRID_REACH)
    assert not meets(2 * GAIN_GRID_STEP, GAIN_GRID_REACH), "a coarser grid would do"
    assert not meets(GAIN_GRID_STEP, GAIN_GRID_REACH + 0.25), "a longer reach would do"

    # decibelRunToGain uses the grid for |t| < (half size - 2) steps.
    usable_decibels = (GAIN_GRID_HALF_SIZE - 2) * GAIN_GRID_STEP * 20.0
    assert usable_decibels >= max(abs(v) for v in PARAMETER_DECIBEL_EXTREMES)
    return rows, usable_decibels


#==============================================================================
# The header

def array_lines(values, literal):
    return ",\n".join("    " + literal(v) for v in values)


def header_text(k):
    exp_high_first = list(reversed(k.exp_remainder))
    power_high_first = list(reversed(k.power_of_ten))
    gain_high_first = list(reversed(k.gain_step))

    return f"""\
// Generated by fit_kernel_coefficients.py beside this file: do not edit by hand.
// Regenerate it with   python3 Source/dsp/fit_kernel_coefficients.py
// and compare it with  python3 Source/dsp/fit_kernel_coefficients.py --check
// (--print lists every constant with its error). No JUCE, nothing but numbers.
//
// Polynomials are listed from the highest degree down, in the order in which
// the kernels' Horner steps use them: p = c[0]; p = p * x + c[1]; ...

#pragma once

namespace velmora::kernels::coefficients
{{

//==============================================================================
// e^x in expForTanh: x = n ln 2 + r with n the nearest integer to x / ln 2, so
// |r| <= ln(2) / 2, then e^r = 1 + r + r^2 P(r) and e^x = 2^n e^r.

/** 1 / ln 2, rounded to float. */
inline constexpr float inverseLnTwo = {float_literal(k.inverse_ln_two)};

/** ln 2 = lnTwoHigh + lnTwoLow. lnTwoHigh has 9 significant bits, so n * lnTwoHigh
    is exact for |n| < 2^15 and r = (x - n * lnTwoHigh) - n * lnTwoLow loses nothing
    in its first step. */
inline constexpr float lnTwoHigh = {float_literal(float(k.ln_two_high))};
inline constexpr float lnTwoLow = {float_literal(k.ln_two_low)};

/** P(r) ~ (e^r - 1 - r) / r^2, a quartic, highest degree first; the last
    coefficient, P(0), is exactly 1/2. Chebyshev interpolation at five nodes of
    |r| <= 1.0005 ln(2) / 2; e^r within 1.1e-8 relative on |r| <= ln(2) / 2. */
inline constexpr float expRemainderPolynomial[] {{
{array_lines(exp_high_first, float_literal)}
}};

//==============================================================================
// 10^t in powerOfTen: t = n log10(2) + x with |x| <= log10(2) / 2, then
// 10^x = 1 + x Q(x) and 10^t = 2^n 10^x.

/** 1 / log10(2) = log2(10), rounded to float. */
inline constexpr float inverseLog10Two = {float_literal(k.inverse_log10_two)};

/** log10(2) = log10TwoHigh + log10TwoLow, split as ln 2 is above. */
inline constexpr float log10TwoHigh = {float_literal(float(k.log10_two_high))};
inline constexpr float log10TwoLow = {float_literal(k.log10_two_low)};

/** Q(x) ~ (10^x - 1) / x, degree 5, highest degree first. Minimax of the relative
    error of 1 + x Q(x) on |x| <= log10(2) / 2, the constant 1 held so that 10^0 is
    exactly 1: 2.0e-9 with these coefficients in double, under 1.2e-8 in float. */
inline constexpr float powerOfTenPolynomial[] {{
{array_lines(power_high_first, float_literal)}
}};

//==============================================================================
// The decibel values of a ramp, as t = dB * 0.05, converted near a point c of a
// grid of exponents: 10^t = 10^c * (1 + d C(d)) with d = t - c. 10^c comes from
// a table of 2 * gainGridHalfSize + 1 doubles.

/** The grid's spacing in t: 1/32, 0.625 dB. A power of two, so that every grid
    point is exact; the coarsest such step with which a cubic C meets 1e-8. */
inline constexpr double gainGridStep = {double_literal(GAIN_GRID_STEP)};

/** Grid points on either side of 0: t from -2.5 to 2.5, +-50 dB. The kernels use
    the grid for |t| < (gainGridHalfSize - 2) * gainGridStep, +-48.75 dB, which
    holds every parameter's range. */
inline constexpr int gainGridHalfSize = {GAIN_GRID_HALF_SIZE};

/** How far from its grid point a value may be, in grid steps: C is fitted for
    |d| <= gainGridReach * gainGridStep. */
inline constexpr double gainGridReach = {double_literal(GAIN_GRID_REACH)};

/** C(d) ~ (10^d - 1) / d, a cubic, highest degree first. Chebyshev interpolation;
    10^d within 1e-8 relative for |d| <= gainGridReach * gainGridStep. Double: the
    kernels scale each coefficient by a double grid gain 10^c before rounding to float. */
inline constexpr double gainStepCubic[] {{
{array_lines(gain_high_first, double_literal)}
}};

}} // namespace velmora::kernels::coefficients
"""


#==============================================================================

def print_table(k):
    rows, usable_decibels = check_grid_choices()
    quartic, exp_relative, exp_worst = exp_figures(k.exp_remainder)
    power_relative, power_worst = power_of_ten_figures(k.power_of_ten)

    print("e^r = 1 + r + r^2 P(r), |r| <= ln(2)/2; P interpolated at five Chebyshev nodes of |r| <= %.4f ln(2)/2" % EXP_FIT_MARGIN)
    print("  inverseLnTwo            %-16s bits %08x" % (float_literal(k.inverse_ln_two), f32(k.inverse_ln_two).view(np.uint32)))
    print("  lnTwoHigh               %-16s bits %08x" % (float_literal(float(k.ln_two_high)), f32(float(k.ln_two_high)).view(np.uint32)))
    print("  lnTwoLow                %-16s bits %08x" % (float_literal(k.ln_two_low), f32(k.ln_two_low).view(np.uint32)))
    unrounded = fit_exp_remainder(EXP_FIT_MARGIN)
    plain = fit_exp_remainder(1.0)
    for degree in reversed(range(EXP_DEGREE + 1)):
        value = k.exp_remainder[degree]
        ulp = float(np.spacing(f32(value)))
        print("  P r^%d                   %-16s bits %08x  fit %+.2f ulp; on ln(2)/2 exactly: %+.2f ulp"
              % (degree, float_literal(value), f32(value).view(np.uint32), (unrounded[degree] - value) / ulp, (plain[degree] - value) / ulp))
    print("  max |P - (e^r - 1 - r)/r^2|             %.3g" % quartic)
    print("  max relative error of e^r               %.3g" % exp_relative)
    print("  expForTanh in float, x in -18.2 ... 10.5: max %.2f ulp with FMA, %.2f ulp without" % (exp_worst["fma"], exp_worst["plain"]))
    _, plain_relative, _ = exp_figures([float(f32(c)) for c in plain])
    print("  (interpolated on ln(2)/2 exactly: max relative error of e^r %.3g)" % plain_relative)
    print()

    print("10^x = 1 + x Q(x), |x| <= log10(2)/2; Q minimax in relative error, constant term 1")
    print("  inverseLog10Two         %-16s bits %08x" % (float_literal(k.inverse_log10_two), f32(k.inverse_log10_two).view(np.uint32)))
    print("  log10TwoHigh            %-16s bits %08x" % (float_literal(float(k.log10_two_high)), f32(float(k.log10_two_high)).view(np.uint32)))
    print("  log10TwoLow             %-16s bits %08x" % (float_literal(k.log10_two_low), f32(k.log10_two_low).view(np.uint32)))
    q, _ = fit_power_of_ten()
    for degree in reversed(range(POWER_OF_TEN_DEGREE)):
        value = k.power_of_ten[degree]
        print("  Q x^%d                   %-16s bits %08x  fit %.17g (%+.2f ulp)"
              % (degree, float_literal(value), f32(value).view(np.uint32), q[degree], (q[degree] - value) / float(np.spacing(f32(value)))))
    print("  levelled relative error (double coefficients)  %.4g" % k.power_of_ten_levelled)
    print("  max relative error of 10^x (float coefficients) %.4g" % power_relative)
    print("  powerOfTen in float, t in -5 ... 38: max %.2f ulp with FMA, %.2f ulp without" % (power_worst["fma"], power_worst["plain"]))
    print()

    print("gain grid: step %g in t (%.3f dB), half size %d (+-%g dB, used to +-%g dB), reach %g steps"
          % (GAIN_GRID_STEP, GAIN_GRID_STEP * 20, GAIN_GRID_HALF_SIZE, GAIN_GRID_HALF_SIZE * GAIN_GRID_STEP * 20, usable_decibels, GAIN_GRID_REACH))
    for degree in reversed(range(GAIN_STEP_DEGREE + 1)):
        print("  C d^%d                   %s" % (degree, double_literal(k.gain_step[degree])))
    print("  max relative error of 10^d = 1 + d C(d): %.3g (budget %g)" % (gain_step_relative_error(k.gain_step), GAIN_ERROR_BUDGET))
    print("  the cubic's relative error for other grids:")
    print("      step     reach   error")
    for step, reach, error in rows:
        mark = "  <- in use" if (step, reach) == (GAIN_GRID_STEP, GAIN_GRID_REACH) else ""
        print("      1/%-6d %-7g %.2e%s" % (round(1 / step), reach, error, mark))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", action="store_true", help="exit 1 if %s differs from what this script writes" % HEADER_NAME)
    group.add_argument("--print", action="store_true", help="print the constants and their error figures")
    arguments = parser.parse_args()

    constants = Constants()
    text = header_text(constants)

    if arguments.print:
        print_table(constants)
        return 0

    if arguments.check:
        try:
            with open(HEADER_PATH, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            print("%s is missing: run %s to write it" % (HEADER_PATH, os.path.basename(__file__)), file=sys.stderr)
            return 1

        if current != text:
            print("%s differs from what %s writes:" % (HEADER_PATH, os.path.basename(__file__)), file=sys.stderr)
            sys.stderr.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True), "committed", "generated"))
            return 1

        print("%s is up to date" % HEADER_NAME)
        return 0

    check_grid_choices()
    with open(HEADER_PATH, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote %s" % HEADER_PATH)
    return 0


if __name__ == "__main__":
    sys.exit(main())
