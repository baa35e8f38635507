#pragma once
// The splice loss of the programs' marker read-outs: two straight lines fitted to a trace's points, one
// before the splice and one after it, each carried to the splice. A figure is given only where both
// lines hold the fibre's backscatter well enough to put their levels there within a few hundredths of a
// dB; the widgets only format what these functions answer.
//
// Times are those of the points (100 ps units, as FitLineBetween takes them); levels are the points' dB.
#include <optional>

class TSorData;

// A line as the read-out draws it: level = slope x t + intercept over the points from t1 to t2.
struct TTraceLine {
    double t1 = 0;
    double t2 = 0;
    double slope = 0;
    double intercept = 0;
    bool slopeFitted = true; // false: the slope was given (the fibre's typical one), only the level fitted
};

// Why a line carries no figure, or kHolds.
enum class TLineVerdict {
    kHolds,
    kOutside,    // no points of the trace under it
    kShort,      // shorter than a few pulses: its points share the light of too few pulses
    kNoise,      // its points scatter as noise does, not as backscatter
    kFloor,      // it lies on the instrument's clipped floor
    kNotFibre,   // it rises, or falls faster than fibre does, beyond its own scatter: an event's tail
    kUncertain,  // its level at the splice is too loosely held (too few independent levels, carried too far)
};

struct TLineHold {
    TLineVerdict verdict = TLineVerdict::kOutside;
    double error = 0; // the standard error of the line's level at the time asked (dB), where it holds
};

// How the line holds the trace's points, and how well it puts its level at time `at`. Neighbouring points
// vary together (they share a pulse's light, the receiver's filter, an instrument's smoothing): the
// independent levels a line rests on are counted from its residuals' own scatter over stretches of it.
TLineHold JudgeTraceLine(const TSorData& trace, const TTraceLine& line, double at);

// Largest standard error of a splice figure: a figure shown lies within 0.05 dB (two errors) of what the
// trace's levels hold.
inline constexpr double kSpliceLossMaxError = 0.025; // dB

// The loss at time `at` between `before` and `after` (the level of the first less that of the second
// there), or nothing where either line does not hold or their combined error exceeds kSpliceLossMaxError.
// A fitted line too short for a slope of its own carries the attenuation the key-event table gives its
// section (a line reaching across no event), else the other line's slope where that one holds, its level
// put through its own points: a level needs fewer pulses than a slope. With neither there is no figure
// (the fibre's typical slope carried over a long pulse's few levels misses by tenths of a dB).
std::optional<double> SpliceLossAt(const TSorData& trace, const TTraceLine& before, const TTraceLine& after,
                                   double at);
