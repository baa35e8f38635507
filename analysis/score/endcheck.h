#pragma once
// A judge of a fibre end that owes nothing to the analysis that placed it: it reads the trace's points
// alone, by its own means, and shares no reading with the analysis's end decision (it may name its doubts of
// an end in a log; it scores nothing). After the end, the trace must not keep a fibre's line clear of its
// floor for more than a few pulses; before it, the level must stand clear of that floor.
//
// The floor is the trace past the end's own fall, read in stretches of 32 points or more, so that a floor
// the instrument clips at its lowest code (every other point, or in runs) counts as the little power it
// holds: the stretches whose points scatter as noise does, where four follow one another, or else (a floor
// written as one value, with spikes) those near the lowest quarter's level; its level is the median of
// their pulse-long blocks' mean powers, so that echoes and ghosts in the noise move it little, and a pad
// of one value after the noise, where an instrument stopped measuring, is left out. A stretch stands clear
// of the floor where every block's mean exceeds the floor's by four times its noise, by the top of the
// floor's band (90 % of its points) and by a dB. It is a fibre's line where, with the floor's power taken
// out, its first quarter and first half fall at a fibre's slope (`FibreSlopeAt`) within what the
// backscatter's and the floor's noise leave unmeasured, and that is measured well enough to tell: a
// receiver recovering from a reflection falls far faster at first, and a few short pulses near the floor
// tell nothing.
#include <cstdint>
#include <string>
#include <vector>

class TSorData;

namespace endcheck {

// The judge's own reading of the slope a fibre's backscatter falls at, dB/km one way: from a gainer's rise
// (0.5 dB/km) to the steepest fibre of the wavelength, 2 dB/km at 1000 nm and longer (single-mode), 5 dB/km
// under it (multimode).
struct SlopeRange {
    double least = 0, most = 0;
};
SlopeRange FibreSlopeAt(double wavelengthNm);

// A trace as the judge reads it: levels in dB on the 5 log10 scale (higher is more power), evenly spaced.
struct Trace {
    std::vector<double> levels;
    double firstKm = 0; // where the first point lies
    double pointKm = 0; // the raster
    double pulseKm = 0; // the pulse's length in the fibre
    double wavelengthNm = 1550;
};

// The first segment of a SOR trace's points as stored, on the trace's time axis in km (km = TimeToKm of
// the trace time, as `KmOfTraceTime` gives it); the pulse that segment was measured with. Empty levels
// when the trace holds no backscatter points.
Trace FromSor(const TSorData& trace);
// The same into `into`, whose memory is reused (a caller that judges trace after trace).
void FromSor(const TSorData& trace, Trace& into);
// The same on the points as measured: where the trace's stored points were smoothed and it keeps the points
// they were smoothed from (an analysed trace), those.
Trace MeasuredFromSor(const TSorData& trace);
// A time on the trace's time axis (an event's EPT through EventTimeToTraceTime) in the km `FromSor` uses.
double KmOfTraceTime(const TSorData& trace, double time);

// The floor past an end at `endKm` as `Check` reads it, in power (10^(dB/5)): its level, its noise, and the
// level a block's mean stands clear of it over. Not judged: too few points past it.
struct FloorPast {
    bool judged = false;
    double power = 0, noise = 0, clear = 0;
};

struct Verdict {
    bool judged = false;     // false: too few points past the end to read a floor (nothing below is said)
    FloorPast floor;         // that floor, in power
    double floorDb = 0;      // the level of the floor's mean power
    double clearDb = 0;      // a block's mean standing over this level stands clear of the floor
    // After the end: a fibre's line clear of the floor runs on for more than a few pulses.
    bool fibreAfter = false;
    double fibreFromKm = 0, fibreToKm = 0; // where that line starts, and where the trace last stands clear
    double fibreSlope = 0;                 // its fall, dB/km
    double fibreSlopeUnsure = 0;           // what the blocks' scatter leaves that fall unsure by (three errors)
    double readFromKm = 0, blockKm = 0;    // where such a line is first looked for, and the blocks it is read in
    // Before the end: the level of the two pulse-long blocks (32 points at least) a pulse before it, and
    // whether it stands clear of the floor.
    double beforeDb = 0;
    bool clearBefore = true;

    bool Holds() const { return !judged || (!fibreAfter && clearBefore); }
    // One line for a person: "holds" or what fails, with the levels behind it.
    std::string Text() const;
};

FloorPast FloorPastTheEnd(const Trace& trace, double endKm);

// Judges an end at `endKm` (on the trace's own km axis).
Verdict Check(const Trace& trace, double endKm);

} // namespace endcheck
