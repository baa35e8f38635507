#pragma once
// Range arithmetic of the trace display: the value range (extent of the data) and the view range
// (visible window) of one axis, their limits, the zoom steps, the pixel <-> value conversions, the
// scroll-bar positions and the vertical follow-up. No widgets here, so all of it is tested on numbers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum TZoomCommand { zcNone = 0, zcAll = 1, zcInSmall = 2, zcInLarge = 3, zcOutSmall = 4, zcOutLarge = 5 };
enum TZoomMode { zmLeft = 0, zmCenter = 1, zmRight = 2, zmScroll = 3 };
enum TExtRegime { erNone = 0, erTouchScr = 1 };
enum TRefRegime {
    rgNone = 0,
    rgLength = 1,
    rgApprox = 2,
    rgDamping = 3,
    rgReflection = 4,
    rgDeadZone = 5,
    rgORL = 6,
    rgElLog = 7,
    rgElLin = 8,
    rgLengthT = 9,
    rgDampingT = 10,
    rgLandmark = 11,
    rgDampingAver = 12
};

// One axis: the extent of the data and the visible part of it, in value units.
struct TAxisRange {
    int32_t ValueMin = 0;
    int32_t ValueMax = 100;
    int32_t BorderMin = 0;
    int32_t BorderMax = 100;
    int64_t Extent() const { return int64_t(ValueMax) - ValueMin; }
    int64_t Span() const { return int64_t(BorderMax) - BorderMin; }
    bool operator==(const TAxisRange&) const = default;
};

// One straight line the display draws over the traces between two marker positions; the owner fills
// the fit. Kind 0 is an approximation line, kind 5 the dead-zone line, which also drops a vertical line
// from its start to the trace.
struct TApproxLine {
    int32_t Kind = 0;
    int32_t X1 = -1;
    int32_t X2 = -2;
    double PixelX1 = 0;
    double PixelX2 = 0;
    double PixelY1 = 0;
    double PixelY2 = 0;
    double FitSlope = 0;
    double FitIntercept = 0;
    double Slope = 0;
    double Offset = 0;
};

struct TScrollBarRange {
    int32_t Min = 0;
    int32_t Max = 1000;
    int32_t Position = 0;
};

// A zoom limit of 0 or below (or not a number) would divide by zero in the view limit; such a value
// falls back to 1, the ratio at which the whole data fits the view.
double SafeMaxZoom(double maxZoom);

// Pixel column (or row) of a value, untruncated; 1 when the view span is 0.
double PixelOfValue(int32_t value, int32_t borderMin, int64_t span, int32_t extentPixels);
// Value distance of a pixel distance: span x d / W + 1 (the 1 is added also for d = 0); 1 when W is 0.
double OffsetOfPixels(double pixels, int64_t span, int32_t extentPixels);
// Value position of a click at pixel px.
int32_t PositionOfClick(int32_t px, int32_t borderMin, int64_t span, int32_t extentPixels);

// Limits a requested view range [min, max] to the value range and the largest zoom, keeping the centre
// at its relative place. Touch-screen behaviour leaves the request as it is.
void CheckBorders(int32_t& min, int32_t& max, int32_t centre, int32_t valueMin, int32_t valueMax,
                  double maxZoom, TExtRegime ext = erNone);

enum class TAxisKind { Horizontal, Vertical };

struct TAdjustResult {
    // The view was wider than the data and became the whole value range; the scroll bar and the
    // remembered centre are then left alone.
    bool wholeRange = false;
    // The position whose trace value the horizontal axis remembers (the view centre).
    int32_t centre = 0;
};

// Brings the view back within the limits and sets the scroll-bar position. The horizontal axis computes
// the position in floating point, the vertical one in integers, as the two bars always did.
TAdjustResult AdjustBorders(TAxisRange& axis, TScrollBarRange& bar, double maxZoom, TAxisKind kind,
                            TExtRegime ext = erNone);

// Scroll-bar position that shows the view's place in the data (0 when the view covers it all).
int32_t ScrollBarPosition(const TAxisRange& axis, const TScrollBarRange& bar, TAxisKind kind);

struct TZoomScales {
    int32_t small = 130;
    int32_t large = 500;
};

// New view [min, max] of one stepwise zoom command. zcNone and zcAll leave the range unchanged here
// (zcAll is resolved by ZoomAxis).
void ZoomCalc(int32_t& min, int32_t& max, double scrollFraction, TZoomCommand cmd, TZoomScales scales,
              TZoomMode mode);

// One axis of `Zoom`: the command, then AdjustBorders.
TAdjustResult ZoomAxis(TAxisRange& axis, TScrollBarRange& bar, TZoomCommand cmd, TZoomScales scales,
                       TZoomMode mode, double maxZoom, TAxisKind kind, TExtRegime ext = erNone);

// Whether a command can change one axis.
bool CanZoomAxis(const TAxisRange& axis, TZoomCommand cmd, double maxZoom);

double ScrollFraction(const TScrollBarRange& bar);

// Scrolls one axis to a bar position (limited to the bar and written to it). False when the view did
// not move, in which case nothing else may happen.
bool ScrollAxisTo(TAxisRange& axis, TScrollBarRange& bar, int32_t position, TAxisKind kind);

// Keeps the trace in the vertical middle while the view moves along x. `valueAt` answers the trace's
// y value at an x position; `rememberedCentre` is the value the previous view centred on.
void VerticalFollowUp(const TAxisRange& x, TAxisRange& y, bool movedToLargerX, int32_t& rememberedCentre,
                      const std::function<int32_t(int32_t)>& valueAt);

// Centres the view at a fraction (0 to 1) of the value range, keeping the span (before AdjustBorders).
void CenterAxis(TAxisRange& axis, double fraction);

// Pans by a pixel distance, limited like any other request (before AdjustBorders).
void OffsetAxis(TAxisRange& axis, int32_t pixels, int32_t extentPixels, double maxZoom,
                TExtRegime ext = erNone);

// Rubber-band zoom of one axis between two pixel positions; to < from shows the whole value range.
void RubberBandAxis(TAxisRange& axis, int32_t from, int32_t to, int32_t extentPixels, double maxZoom,
                    TExtRegime ext = erNone);

// Scroll step of an arrow key with Alt: a quarter of the view in bar units.
int32_t KeyScrollStep(const TAxisRange& axis, const TScrollBarRange& bar, bool atLeastOne);

// The step of a held arrow key or repeat button: slow until the counter has passed the delay.
struct TMarkerAccel {
    int32_t counter = 0;
    // Counts the press and answers whether the fast step is due.
    bool Press(int32_t accelDelay);
    void Release() { counter = 0; }
};

// Marker step in value units for a pixel speed.
int32_t MarkerStep(double speedPixels, const TAxisRange& x, int32_t widthPixels);

// Positions of markers 0..4 placed by SetViewMarkers; -1 for markers the regime hides.
std::array<int32_t, 5> ViewMarkerPositions(TRefRegime regime, const TAxisRange& x);

// Remembered distances of the damping layout: marker 1 - marker 0, marker 4 - marker 3,
// marker 2 - marker 1; negative until first used.
struct TDampingOffsets {
    int32_t offset0 = -1;
    int32_t offset4 = -1;
    int32_t offset2 = -1;
    // Taken when the damping regime is left.
    void Remember(const std::array<int32_t, 5>& markers);
    // Positions of markers 0, 2 and 4 around markers 1 and 3 when the damping regime is entered.
    std::array<int32_t, 5> Layout(int32_t marker1, int32_t marker3, int32_t approxMarkerOffset);
};
