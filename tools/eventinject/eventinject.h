#pragma once
// The developer tool that checks the automatic analysis on real traces: known events are put into the
// clean stretches of a real trace, keeping the trace's own noise, and each analysed copy must show its
// event in place and with its size, and nothing else changed. Kept apart from main() so tests can run it.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

class TSorData;

namespace eventinject {

// An event to put into a trace.
struct Injection {
    double time = 0;   // where the event begins, on the time axis of the points (units of 100 ps)
    double lossDb = 0; // the backscatter past it lies this much lower
    // A reflection of this reflectance (dB) at the same place, seen as long as the pulse passes it.
    std::optional<double> reflectanceDb;
    // The time over which the trace's own events rise and fall, where it is longer than the pulse: a slow
    // receiver spreads the step's transition and the peak over it.
    double spreadTime = 0;
    // The level (dB) of the trace's mean noise power, where the noise is to stay as it is: the event then
    // changes only the backscatter over it. Without it every level past the event moves by the loss.
    std::optional<double> floorDb;
};

// The peak height (dB over the backscatter) a reflection of `reflectanceDb` shows on `trace` at `time`,
// from the trace's backscatter coefficient and pulse width.
double PeakHeight(const TSorData& trace, double time, double reflectanceDb);

// How wide the trace's own reflections are (the median width at half height of its unsaturated ones, those
// the file stores or else those of `analysed`, its analysed copy), at most four pulses and four points; 0
// when none shows one. A slow receiver spreads every event of the trace over it.
double OwnReflectionWidth(const TSorData& trace, const TSorData& analysed);

// Changes every point of the trace (and of its unprocessed copy) from the injection's time on by the level
// the event adds to the backscatter the point sees: a point whose pulse lies wholly past the event by
// exactly -lossDb (to the trace's raw step), one whose pulse straddles it by the share of the pulse power
// past it, and a reflection adds its peak while the pulse passes the event. Each point keeps its own
// deviation from the backscatter in dB, so the trace keeps its noise; with floorDb only the power a point
// holds over the floor's mean power scales, so that the noise floor stays where it is. Points at the bottom of the scale stay there. False, and the trace untouched, when the peak would pass the top of the scale or the trace's
// points are no levels in dB.
bool Inject(TSorData& trace, const Injection& injection);

// Drops the trace's event tables (the key events with their end-to-end and return losses, their side
// tables, the vendor's events): a copy with events or ends put in keeps none of the original's, which no
// longer fit its points, for whoever analyses it again.
void DropEventTables(TSorData& trace);

// Saves a copy for a developer to analyse again; a copy not saved is named on err with the reason (a full
// disk and a folder that is not the user's call for different mends). False when not saved.
bool SaveCopy(TSorData& copy, const std::string& file, FILE* err);

// Exit codes: 0 every expected event found, 1 one or more missed (or a file not loaded), 2 (the usage
// status) a command line it does not understand.
int EventInjectMain(int argc, const char* const* argv, FILE* out, FILE* err);

} // namespace eventinject
