#pragma once
// What the trace holds past an end, as the end decision reads it on the points as measured: the floor there,
// and whether a fibre's line stands clear of that floor after the end.
//
// The floor is read past the end's own fall (a pulse and the point it lies between) in stretches of 32 points
// or more, so that a floor the instrument clips at its lowest code (every other point, or in runs) counts as
// the little power it holds: the stretches whose points scatter as noise does, where four follow one another,
// or else (a floor written as one value, with spikes) those near the lowest quarter's level; its level is the
// median of their pulse-long blocks' mean powers, and a pad of one value after the noise, where an instrument
// stopped measuring, is left out. A block stands clear of the floor where its mean exceeds the floor's by four
// times its noise, by the top of the floor's band (90 % of its points) and by a dB. A line clear of it after
// the end is a fibre's where, with the floor's power taken out, its first quarter and first half fall at a
// fibre's slope within what the blocks' scatter leaves unmeasured, and are measured well enough to tell.
#include "analysis/search/search_detail.h"

#include <cstdint>
#include <vector>

namespace search_detail {

// The floor past an end, in power (10^(dB/5)): its level, its noise, and the level a block's mean stands clear
// of it over. Not read: too few points past the end.
struct FloorBeyond {
    bool read = false;
    double power = 0, noise = 0, clear = 0;
};

// What lies past an end: the floor, and a fibre's line clear of it after the end where there is one.
struct Beyond {
    bool read = false; // false: too few points past the end for a floor (nothing below is said)
    FloorBeyond floor;
    bool line = false;
    double lineFromKm = 0, lineToKm = 0;    // where that line starts, and where the trace last stands clear
    double lineFall = 0, lineUnsure = 0;    // its fall, dB/km, and what the blocks' scatter leaves it unsure by
    double lookFromKm = 0, blockKm = 0;     // where such a line is first looked for, and the blocks it is read in
};

// Readings of one trace past ends given in km (the trace's time axis in km), the last one kept: the decision
// often asks twice about the same end. Its memory for the points' powers is taken from `memory` while a
// reading lasts.
class PastTheEnd {
public:
    PastTheEnd(const TSorData* t, LevelPowers& memory);
    const Beyond& At(double endKm);
    // The floor alone, from the kept reading where it was of that end.
    FloorBeyond FloorAt(double endKm);

private:
    struct Points;
    bool Where(double endKm, Points& p) const;
    void Read(double endKm);

    LevelPowers& memory_;
    const float* v_ = nullptr;
    int32_t n_ = 0;
    double firstKm_ = 0, pointKm_ = 0, pulseKm_ = 0, wavelengthNm_ = 1550;
    bool kept_ = false;
    double keptKm_ = 0;
    Beyond beyond_;
};

} // namespace search_detail
