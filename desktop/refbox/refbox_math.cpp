/*
 * Computes, one axis at a time, how the visible range (borders) moves inside the data range
 * (values) for zooming, scrolling, panning and marker placement, without touching any widget.
 * Zooming changes the borders first and then passes them through AdjustBorders, while panning and
 * rubber-band zooming finish with CheckBorders; both keep the view inside the data and the zoom
 * limit. The scroll bar position is derived from the borders after a zoom, and the borders from
 * the position when scrolling. Results go back through the reference arguments, and just the key
 * acceleration counter and the damping marker offsets live on between calls.
 */
#include "desktop/refbox/refbox_math.h"

#include "desktop/painters/pixel_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Borders are stored as 32-bit values; sums of two of them are formed in 64 bits and saturate here.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// a x b / c in integers, truncated toward zero; the product of two 32-bit distances can pass 64 bits.
// The result saturates well inside 64 bits, so a 32-bit addend cannot overflow it.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    constexpr __int128 limit = __int128(1) << 40;
    // A zero divisor is not caught here, so both callers return before reaching this when their
    // room or bar range is 0.
    return static_cast<int64_t>(std::clamp<__int128>(static_cast<__int128>(a) * b / c, -limit, limit));
}

} // namespace

// The result is finite and above zero, so AdjustBorders can divide by it.
double SafeMaxZoom(double maxZoom) {
    return (std::isfinite(maxZoom) && maxZoom > 0) ? maxZoom : 1.0;
}

// Values outside the view are not clipped: they give a negative pixel or one beyond the extent.
// With a border of 1000, a span of 2000 and 500 pixels, value 1500 lands on 125.
double PixelOfValue(int32_t value, int32_t borderMin, int64_t span, int32_t extentPixels) {
    if (span == 0)
        return 1;
    return double(extentPixels) * double(int64_t(value) - borderMin) / double(span);
}

// The added 1 means a distance of 0 pixels still yields 1; PositionOfClick and MarkerStep both
// build on that.
double OffsetOfPixels(double pixels, int64_t span, int32_t extentPixels) {
    if (extentPixels == 0)
        return 1;
    return double(span) * pixels / double(extentPixels) + 1;
}

// The 1 added by OffsetOfPixels less 0.5 leaves +0.5, so truncation rounds non-negative positions
// to the nearest. Pixel 3 of 400 over a span of 1000 from 100 gives 107.5 + 0.5 = 108.
int32_t PositionOfClick(int32_t px, int32_t borderMin, int64_t span, int32_t extentPixels) {
    return TruncToInt(OffsetOfPixels(px, span, extentPixels) + borderMin - 0.5);
}

// Resizes the requested range to an allowed zoom while the centre keeps its relative place in it.
// Data 0..1000, request 400..410, centre 405 and limit 10 give a span of 100 and the range
// 355..455.
void CheckBorders(int32_t& min, int32_t& max, int32_t centre, int32_t valueMin, int32_t valueMax,
                  double maxZoom, TExtRegime ext) {
    if (ext == erTouchScr)
        return;
    maxZoom = SafeMaxZoom(maxZoom);
    const double e = double(int64_t(valueMax) - valueMin);
    const double s = double(int64_t(max) - min);
    // An empty or reversed request asks for the deepest zoom allowed.
    double z = s > 0 ? e / s : maxZoom;
    z = std::min(z, maxZoom);
    // A request wider than the data gives a ratio below 1; raising it to 1 makes the view exactly
    // the whole extent.
    if (z < 1)
        z = 1;
    const int64_t f = TruncToInt(e / z);
    const int64_t d = s > 0 ? TruncToInt(double(int64_t(centre) - min) / s * double(f)) : 0;
    int64_t lo = int64_t(centre) - d;
    int64_t hi = lo + f;
    // The new span is at most the extent, so sliding the view to touch one end of the data cannot
    // push its other end outside.
    if (lo < valueMin) {
        lo = valueMin;
        hi = lo + f;
    } else if (valueMax < hi) {
        hi = valueMax;
        lo = hi - f;
    }
    min = Clamp32(lo);
    max = Clamp32(hi);
}

// Unlike CheckBorders this widens from BorderMin instead of around a centre. When wholeRange is
// returned, the bar position and the result's centre have not been updated.
TAdjustResult AdjustBorders(TAxisRange& axis, TScrollBarRange& bar, double maxZoom, TAxisKind kind,
                            TExtRegime ext) {
    TAdjustResult result;
    maxZoom = SafeMaxZoom(maxZoom);
    const int64_t e = axis.Extent();
    int64_t a = axis.Span();
    if (ext != erTouchScr) {
        // The view is too narrow for the limit: with extent 1000, span 50 and limit 10 the span
        // becomes 100.
        if (double(e) > double(a) * maxZoom) {
            a = TruncToInt(double(e) / maxZoom);
            axis.BorderMax = Clamp32(int64_t(axis.BorderMin) + a);
        }
        if (e < a) {
            axis.BorderMin = axis.ValueMin;
            axis.BorderMax = axis.ValueMax;
            result.wholeRange = true;
            return result;
        }
        // The span is no larger than the extent here, so shifting the view keeps its width.
        if (axis.ValueMax < axis.BorderMax) {
            axis.BorderMax = axis.ValueMax;
            axis.BorderMin = Clamp32(int64_t(axis.BorderMax) - a);
        }
        if (axis.BorderMin < axis.ValueMin) {
            axis.BorderMin = axis.ValueMin;
            axis.BorderMax = Clamp32(int64_t(axis.BorderMin) + a);
        }
    }
    // In the erTouchScr regime the borders stay as given, and just the bar position and centre
    // follow them.
    bar.Position = ScrollBarPosition(axis, bar, kind);
    result.centre = Clamp32((int64_t(axis.BorderMin) + axis.BorderMax) / 2);
    return result;
}

// Scales the view's distance from the start of the data by the room it has to move. Data 0..1000,
// view 250..750 and bar 0..100 give 250 / 500 * 100 = 50. Without room the result is 0.
int32_t ScrollBarPosition(const TAxisRange& axis, const TScrollBarRange& bar, TAxisKind kind) {
    const int64_t barRange = int64_t(bar.Max) - bar.Min;
    const int64_t room = axis.Extent() - axis.Span();
    if (room == 0)
        return 0;
    if (kind == TAxisKind::Horizontal)
        return TruncToInt(double(barRange) * double(int64_t(axis.BorderMin) - axis.ValueMin) / double(room) +
                          bar.Min);
    // Wide products: bar range times a border distance overflows 32 bits on long fibres.
    return Clamp32(MulDiv(barRange, int64_t(axis.BorderMin) - axis.ValueMin, room) + bar.Min);
}

// Scales are percentages. Zooming in divides in integers before multiplying, so a span of 1000 at
// 130 becomes 7 * 100 = 700, and a span below the scale becomes 0, which AdjustBorders later
// widens to the zoom limit outside the erTouchScr regime. Zooming out turns 1000 into 1300.
void ZoomCalc(int32_t& min, int32_t& max, double scrollFraction, TZoomCommand cmd, TZoomScales scales,
              TZoomMode mode) {
    const int64_t s = int64_t(max) - min;
    double f;
    switch (cmd) {
    case zcInSmall:
        // A scale of 0 or below would divide by zero; the span is then kept.
        f = scales.small > 0 ? double((s / scales.small) * 100) : double(s);
        break;
    case zcInLarge:
        f = scales.large > 0 ? double((s / scales.large) * 100) : double(s);
        break;
    case zcOutSmall:
        f = std::trunc(double(s) * 0.01 * scales.small);
        break;
    case zcOutLarge:
        f = std::trunc(double(s) * scales.large * 0.01);
        break;
    default:
        return;
    }
    double a = 0;
    switch (mode) {
    case zmLeft:
        a = 0;
        break;
    case zmCenter:
        a = 0.5;
        break;
    case zmRight:
        a = 1;
        break;
    case zmScroll:
        a = scrollFraction;
        break;
    }
    // This point keeps its relative place in the view. Centred zooming of 0..1000 to a span of 700
    // holds 500 still and gives 150..850.
    const double p = double(min) + double(s) * a;
    min = TruncToInt(p - f * a);
    max = TruncToInt(p + f * (1 - a));
}

TAdjustResult ZoomAxis(TAxisRange& axis, TScrollBarRange& bar, TZoomCommand cmd, TZoomScales scales,
                       TZoomMode mode, double maxZoom, TAxisKind kind, TExtRegime ext) {
    if (cmd == zcAll) {
        axis.BorderMin = axis.ValueMin;
        axis.BorderMax = axis.ValueMax;
    } else if (cmd >= zcInSmall && cmd <= zcOutLarge) {
        // The scroll fraction has to be read before AdjustBorders overwrites the bar position.
        ZoomCalc(axis.BorderMin, axis.BorderMax, ScrollFraction(bar), cmd, scales, mode);
    }
    return AdjustBorders(axis, bar, maxZoom, kind, ext);
}

// Comparisons are strict, so a view already at a limit refuses the command: with extent 1000 and
// limit 10, a span of 101 can still zoom in, a span of 100 cannot.
bool CanZoomAxis(const TAxisRange& axis, TZoomCommand cmd, double maxZoom) {
    switch (cmd) {
    case zcAll:
    case zcOutSmall:
    case zcOutLarge:
        return axis.Span() < axis.Extent();
    case zcInSmall:
    case zcInLarge:
        return double(axis.Extent()) < double(axis.Span()) * SafeMaxZoom(maxZoom);
    default:
        return false;
    }
}

double ScrollFraction(const TScrollBarRange& bar) {
    const int64_t range = int64_t(bar.Max) - bar.Min;
    return range == 0 ? 0.0 : double(bar.Position) / double(range);
}

// Returns whether the borders were changed; the clamped position is stored in the bar even when
// the answer is false.
bool ScrollAxisTo(TAxisRange& axis, TScrollBarRange& bar, int32_t position, TAxisKind kind) {
    // The limits are sorted first because std::clamp requires its lower bound not to exceed the
    // upper one.
    position = std::clamp(position, std::min(bar.Min, bar.Max), std::max(bar.Min, bar.Max));
    bar.Position = position;
    const int64_t range = int64_t(bar.Max) - bar.Min;
    if (range == 0)
        return false;
    const int64_t s = axis.Span();
    if (kind == TAxisKind::Horizontal) {
        const double newMin =
            double(int64_t(position) - bar.Min) * double(axis.Extent() - s) / double(range) + axis.ValueMin;
        if (newMin == double(axis.BorderMin))
            return false;
        axis.BorderMin = TruncToInt(newMin);
        axis.BorderMax = TruncToInt(newMin + double(s));
        return true;
    }
    const int32_t newMin =
        Clamp32(int64_t(axis.ValueMin) + MulDiv(int64_t(position) - bar.Min, axis.Extent() - s, range));
    if (newMin == axis.BorderMin)
        return false;
    axis.BorderMin = newMin;
    axis.BorderMax = Clamp32(int64_t(newMin) + s);
    return true;
}

// Moves the y view to follow the trace after the x view has moved, keeping the y span. Without a
// value source nothing changes.
void VerticalFollowUp(const TAxisRange& x, TAxisRange& y, bool movedToLargerX, int32_t& rememberedCentre,
                      const std::function<int32_t(int32_t)>& valueAt) {
    if (!valueAt)
        return;
    const int64_t xs = x.Span();
    // Becomes the highest of six samples, taken at a half, a quarter and a sixth of the span from
    // either border.
    int32_t m = -65535;
    for (int i = 2; i <= 6; i += 2) {
        m = std::max(m, valueAt(Clamp32(x.BorderMin + xs / i)));
        m = std::max(m, valueAt(Clamp32(x.BorderMax - xs / i)));
    }
    const int32_t c = valueAt(Clamp32((int64_t(x.BorderMin) + x.BorderMax) / 2));
    const int64_t mid = (int64_t(y.BorderMin) + y.BorderMax) / 2;
    int64_t shift;
    if (movedToLargerX) {
        // Moving to larger x, the view stays put while the remembered level is above the trace's
        // centre value, so it does not follow a falling trace.
        if (rememberedCentre > c) {
            shift = 0;
        } else {
            shift = mid - c;
            rememberedCentre = c;
        }
    } else {
        // In the other direction the view is centred on the highest sample, which also becomes the
        // remembered level.
        shift = mid - m;
        rememberedCentre = m;
    }
    const int64_t ys = y.Span();
    int64_t lo = int64_t(y.BorderMin) - shift;
    // The lower limit is checked last, so a view taller than the data starts at ValueMin.
    if (lo + ys > y.ValueMax)
        lo = int64_t(y.ValueMax) - ys;
    if (lo < y.ValueMin)
        lo = y.ValueMin;
    y.BorderMin = Clamp32(lo);
    y.BorderMax = Clamp32(lo + ys);
}

// The result is not limited to the data: data 0..1000 with span 200 and fraction 0 gives
// -100..100.
void CenterAxis(TAxisRange& axis, double fraction) {
    const int64_t s = axis.Span();
    axis.BorderMin = TruncToInt(double(axis.ValueMin) + double(axis.Extent()) * fraction - double(s / 2));
    axis.BorderMax = Clamp32(int64_t(axis.BorderMin) + s);
}

void OffsetAxis(TAxisRange& axis, int32_t pixels, int32_t extentPixels, double maxZoom, TExtRegime ext) {
    const int64_t off = TruncToInt(OffsetOfPixels(pixels, axis.Span(), extentPixels));
    int32_t lo = Clamp32(off + axis.BorderMin);
    int32_t hi = Clamp32(off + axis.BorderMax);
    CheckBorders(lo, hi, Clamp32((int64_t(lo) + hi) / 2), axis.ValueMin, axis.ValueMax, maxZoom, ext);
    axis.BorderMin = lo;
    axis.BorderMax = hi;
}

void RubberBandAxis(TAxisRange& axis, int32_t from, int32_t to, int32_t extentPixels, double maxZoom,
                    TExtRegime ext) {
    int32_t lo, hi;
    // A band drawn backwards shows the whole data range.
    if (to < from) {
        lo = axis.ValueMin;
        hi = axis.ValueMax;
    } else {
        lo = PositionOfClick(from, axis.BorderMin, axis.Span(), extentPixels);
        hi = PositionOfClick(to, axis.BorderMin, axis.Span(), extentPixels);
        // Both ends fell on one position; widening by one gives a non-empty range even where
        // CheckBorders leaves it alone.
        if (hi == lo)
            hi = Clamp32(int64_t(lo) + 1);
    }
    CheckBorders(lo, hi, Clamp32((int64_t(lo) + hi) / 2), axis.ValueMin, axis.ValueMax, maxZoom, ext);
    axis.BorderMin = lo;
    axis.BorderMax = hi;
}

// A quarter of the view in scroll bar units: span 200 of 1000 on a bar of 0..100 gives 5. Deep
// zooms truncate to 0, hence atLeastOne.
int32_t KeyScrollStep(const TAxisRange& axis, const TScrollBarRange& bar, bool atLeastOne) {
    const int64_t e = axis.Extent() == 0 ? 1 : axis.Extent();
    const int32_t step =
        TruncToInt(double(axis.Span()) * 0.25 * double(int64_t(bar.Max) - bar.Min) / double(e));
    return atLeastOne ? std::max(step, 1) : step;
}

// From a counter of 0 and a delay of 10, eleven presses return false and the twelfth true. The
// counter stops at one past the delay and is not reset here.
bool TMarkerAccel::Press(int32_t accelDelay) {
    if (counter > accelDelay)
        return true;
    ++counter;
    return false;
}

int32_t MarkerStep(double speedPixels, const TAxisRange& x, int32_t widthPixels) {
    return TruncToInt(OffsetOfPixels(speedPixels, x.Span(), widthPixels));
}

// Puts markers 1 and 3 at the thirds of the view; -1 stands for a marker not placed in this
// regime. For 0..900, damping gives 299, 300, 450, 600, 601.
std::array<int32_t, 5> ViewMarkerPositions(TRefRegime regime, const TAxisRange& x) {
    const int64_t s = x.Span();
    const int64_t e = x.BorderMin + s / 3;
    const int64_t b = x.BorderMin + 2 * s / 3;
    const bool damping = regime == rgDamping;
    const bool deadZone = regime == rgDeadZone;
    std::array<int32_t, 5> m{-1, Clamp32(e), -1, Clamp32(b), -1};
    if (damping || deadZone)
        m[0] = Clamp32(e - 1);
    if (damping) {
        m[2] = Clamp32(e + (b - e) / 2);
        m[4] = Clamp32(b + 1);
    }
    return m;
}

void TDampingOffsets::Remember(const std::array<int32_t, 5>& markers) {
    offset0 = Clamp32(int64_t(markers[1]) - markers[0]);
    offset4 = Clamp32(int64_t(markers[4]) - markers[3]);
    offset2 = Clamp32(int64_t(markers[2]) - markers[1]);
}

// Rebuilds the outer and middle markers from markers 1 and 3 with the remembered distances.
// Offsets 1, 150 and 1 with markers at 400 and 700 give 399, 400, 550, 700, 701.
std::array<int32_t, 5> TDampingOffsets::Layout(int32_t marker1, int32_t marker3, int32_t approxMarkerOffset) {
    // A negative offset is replaced by the default and stored, so later calls reuse it; the middle
    // offset is reset along with offset0.
    if (offset0 < 0) {
        offset0 = approxMarkerOffset;
        offset2 = Clamp32((int64_t(marker3) - marker1) / 2);
    }
    if (offset4 < 0)
        offset4 = approxMarkerOffset;
    return {Clamp32(int64_t(marker1) - offset0), marker1, Clamp32(int64_t(marker1) + offset2), marker3,
            Clamp32(int64_t(marker3) + offset4)};
}
