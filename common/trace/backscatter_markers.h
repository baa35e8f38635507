#pragma once
// Where the markers of a new trace stand, for the desktop's and the handheld's trace views alike.
#include <cstddef>
#include <vector>

// Where a new trace's two markers stand so that their read-out is the fibre's own loss: `levels` are
// the trace's levels in dB at equal steps from the fibre's start (falling with distance) to the fibre's
// end where `endKnown`, else to the trace's end; `settle` the steps a pulse spans. Both markers stand on
// the longest stretch past the launch where the trace falls as its backscatter does, with no event
// between: `left` at its start, `right` half way to its end.
struct TBackscatterMarkers {
    size_t left = 0;
    size_t right = 0;
    size_t end = 0; // the stretch's last step
};
TBackscatterMarkers MarkersOnBackscatter(const std::vector<double>& levels, size_t settle, bool endKnown = false);
