#pragma once
// The event search of the automatic analysis: the launch and the start of the backscatter, the walk
// along the trace that closes a result line at every strong reflection, double reflection and the fibre
// end, the splitting of long sections at events the walk stepped over, the validation of the lines and
// the key-event table built from them.
//
// All routines work on one analysis session (`TAnalysisSession`) and its trace. Positions of result
// lines are km, levels dB, points signed 32-bit indexes; levels outside the points read -65.5 dB.
#include "analysis/session/session.h"

#include <cstdint>
#include <string>
#include <vector>

class TSorData;
class TSorBlockKeyEvents1E;
class TSorBlockRFTSEvents1E;
class TThresholdsRFTSSet;
struct TFilterEvent;

// ---- event search

// From point a (the launch at 0, or a strong reflection) up to n: where the backscatter after it
// begins. g is the receiver recovery per point in dB. With a = 0 it sets StartKm, FirstRefl and
// FirstReflTime. out.L1 is -1 unless an event hidden in the dead zone was described in `out`. 0 without
// a trace.
int32_t FindFirstEvent(TAnalysisSession& s, int32_t a, int32_t n, double g, TAnalysisLine& out);

// Walks from point a to the fibre end: appends a line for every section it closes and fills `line` (the
// fibre-end line, appended by the caller) up to the end. Sets LastSlope, SlopeLimit, LastEventKm, Lend,
// EndPeak and TrackLevel. Returns a level (0 when the end lies above the noise).
double SearchEvents(TAnalysisSession& s, TAnalysisLine& line, int32_t a);

// ---- section splitting

// Cuts every line of Lines at the events hidden in its section; lines left whole are refitted.
void SplitLines(TAnalysisSession& s);
// '_' when the line stays whole; otherwise 'N' (a rise) or 'R' (a drop): `cut` then holds the section
// up to the event and `line` starts after it.
char SplitLine(TAnalysisSession& s, TAnalysisLine& cut, TAnalysisLine& line);
// Looks for an event between points first and last: 1 (a drop) or -1 (a rise) with its point and step;
// 0 when none.
int FindHiddenEvent(TAnalysisSession& s, int32_t first, int32_t last, int32_t& index, float& step);

// ---- the receiver's top

// True when mode-7 record f holds the receiver at its top (a launch or reflection that saturates it) and the
// trace comes back to a fibre's line before the record ends: the fibre there is lost to the records.
bool FibreWithinARecordAtTheTop(const TAnalysisSession& s, const TFilterEvent& f);
// True when mode-7 record f rises onto fibre, not onto a reflection: from its peak to where its fall begins
// the trace holds two pulses and more of a fibre's line (a gain, the fibre after a joint scattering more, and
// a loss a few pulses on read as one rise and its fall). That fibre, and the two events, are lost to the
// records.
bool FibreWithinARecord(const TAnalysisSession& s, const TFilterEvent& f);
// True when mode-7 record f, after its fall, holds the receiver at its floor for pulses (a reflection's
// overload swung it under its baseline) and the trace comes back from that floor to a fibre's line before
// the record ends: that fibre, and its end, are lost to the records.
bool FibreAfterAFloorWithinARecord(const TAnalysisSession& s, const TFilterEvent& f);
// True when mode-7 record f, the one after the launch's record `launch`, starts within a pulse of its end
// where the launch's fall swung the receiver under its floor, and rises out of that swing onto a fibre's line
// within a few pulses of its own end (before point `until`, the next record's start or the data's end): the
// record is the launch's swing, no end, and the fibre after it is lost to the records.
bool FibreBackFromTheLaunchSwing(const TAnalysisSession& s, const TFilterEvent& launch, const TFilterEvent& f,
                                 int32_t until);

// True when line i lies on a plateau at the receiver's top (a launch or reflection that saturates it) and
// line i + 1 is fibre that the trace comes back to after its fall: the plateau is no fibre, its fall no end.
bool SectionOnTheReceiversTop(const TAnalysisSession& s, int32_t i);

// ---- the fibre end

// The fibre ends at the last line's event as it stands: its loss is its level over the noise.
void EndAtTheLastLine(TAnalysisSession& s);
// The fibre ends at the last line, moved to point k (the trace's level just before it `level`), or at the
// line before where k < 0; nothing when no line is left to end it.
void EndTheFibreAt(TAnalysisSession& s, int32_t k, double level);
// An end with no reflection, which a long pulse's searches place where its final fall reaches the noise (a
// pulse after the fall begins), moved back to where that fall leaves the backscatter; an end reflection's
// end down to the foot of its rise. `onwards`: an end that stands on backscatter running on along its line
// for most of a pulse and more before the fall also moves on to where that fall begins, one that stands on it
// half a pulse and more before its reflection on to the foot of that reflection's rise, and one on a step (a
// bend) past which fibre holds a lower level before the fall on to that fall, the step an event of its own.
void EndAtTheStartOfTheFinalFall(TAnalysisSession& s, double noise, bool onwards = false);
// An end the rules left where its final fall meets the floor (the trace past half a pulse after it at the
// floor) moved back to where that fall begins, or its reflection rises: the start that fits the fall's shape
// best, read on all of the fall, as far back as the trace's own noise makes it sure.
void EndAtTheTopOfItsFall(TAnalysisSession& s);
// The end check run after every end rule: where the trace keeps a fibre's line clear of its floor for more
// than a few pulses past the end, the end moves to where that backscatter ends - to the last of the lines
// the searches had found (`found`, before the end rules ran) that it holds, or where none does, to a
// section added up to where its line ends (and again from there, the next section's end being checked in
// turn). A fibre too short for such a line (a pulse or two past the last step's dead zone) counts where it
// lies flat, under the backscatter before the end, and falls into the floor within a few pulses; and past
// a reflection that held the receiver flat (at its top or under it), fibre the plateau hid counts from the
// plateau's last point where the trace comes back there to the backscatter's level, however short. Empty,
// or why it could not judge the end (which it then left where it was). Wherever it leaves the end, it places it
// last at the top of its final fall (`EndAtTheStartOfTheFinalFall`, `EndAtTheTopOfItsFall`): nothing moves the
// end after it.
std::string EndWhereTheBackscatterEnds(TAnalysisSession& s, const std::vector<TAnalysisLine>& found);
// A strong reflection can swing the receiver under its floor, the trace held there for pulses (from the
// reflection up to point `back`, `held` points) before it climbs back: onto the fibre going on, or onto the
// receiver's own level, the floor of a trace whose fibre ended at the reflection. Where it is the fibre (its
// line continues the backscatter of `before`, the section that runs into that floor, less a joint's loss; its
// points scatter as backscatter at that level does; it ends in a fall into the floor after it), the point
// where that fibre's line starts, else -1.
int32_t FibreBackFromTheFloor(const TAnalysisSession& s, const TAnalysisLine& before, int32_t back, int32_t held);

// ---- key-event table


// Measures the event of every line, merges the sections of events that fail the loss threshold x into
// the next one, and stops the list at an event that ends the fibre.
void ValidateEvents(TAnalysisSession& s, double x);
// Replaces the trace's KeyEvents table by a start event and one event per line, with the end-to-end
// values (the return loss only where the table holds no end-type event: measuring that event works it
// out), and writes the thresholds back. Nothing when Lines is empty. Times are stored from the user
// offset; those before the zero point are left negative.
void BuildKeyEvents(TAnalysisSession& s);
// ER and the first character of EC (and for classes 'S' and 'V' the comment) from the class and the
// peak standing above `base`.
void SetEventCode(TAnalysisSession& s, TSorBlockKeyEvents1E* event, double peak, double base, char cls);
// Deviations of the current event c from the base event b into the monitoring record, per the absolute
// flags of the threshold set.
void SetEventDeviations(TAnalysisSession& s, TSorData* base, TSorData* current, TSorBlockRFTSEvents1E* record,
                        const TThresholdsRFTSSet* set, TSorBlockKeyEvents1E* b, TSorBlockKeyEvents1E* c);
