#pragma once
// Fibre ends put into real traces: each trace is cut at chosen places, everything past a cut replaced by
// the trace's own noise floor (its noise, and its clipping, as they stand), with or without an end
// reflection and with or without a launch that holds the receiver at the top of its scale; the analysis of
// every copy must end the fibre where it was cut and report nothing past it.
#include <cstdint>
#include <cstdio>
#include <optional>

class TSorData;

namespace eventinject {

// A fibre end to put into a trace.
struct EndCut {
    double time = 0; // where the fibre ends, on the time axis of the points (units of 100 ps)
    // A reflection of this reflectance (dB) at the end, seen as long as the pulse passes it; clipped at the
    // top of the scale as the receiver clips.
    std::optional<double> reflectanceDb;
    // The time over which the trace's own events rise and fall, where it is longer than the pulse: a slow
    // receiver spreads the fall and the reflection over it.
    double spreadTime = 0;
    // The points [floorFirst, floorLast) of the trace are its noise floor: the points past the end take
    // their raw values in turn (forth and back, so the noise holds no jump), from `floorOffset` on.
    int32_t floorFirst = 0, floorLast = 0;
    uint64_t floorOffset = 0;
    // A launch that holds the receiver at the top of its scale from `launchFrom` for `launchTime` (both on
    // the time axis of the points), then falls to the trace within a pulse; none when launchTime is 0.
    double launchFrom = 0, launchTime = 0;
};

// Cuts the trace (and its unprocessed copy) as `cut` says. False, and the trace untouched, when the trace's
// points are no levels in dB, the floor is not within the points or the end lies outside them.
bool CutFibre(TSorData& trace, const EndCut& cut);

// `eventinject --ends ...`: the command line is EventInjectMain's. Exit codes: 0 every end found in place,
// 1 one not (or a file not loaded, or a copy not saved), 2 usage.
int EndInjectMain(int argc, const char* const* argv, FILE* out, FILE* err);

} // namespace eventinject
