// The monitoring comparison of a current trace against its base trace.
#include "analysis/monitor/monitor.h"

#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "analysis/filter/sorfilter.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/saturate.h"
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

double KmPerTime(const TSorData* t) { return t->fxdParams->KmPerTime(); }

// km from the trace's zero (user offset) of a position.
double DistanceOf(const TSorData* t, double time) { return (time - t->genParams->UO) * KmPerTime(t); }

int KeyCount(const TSorData* t) { return t->keyEvents->events.count; }

// An index outside the table gives null, so callers can pass k - 1, k + 1 or the last index of an
// empty table and test only the result.
TSorBlockKeyEvents1E* KeyAt(const TSorData* t, int i) {
    return i >= 0 && i < KeyCount(t) ? t->keyEvents->events.items[i] : nullptr;
}

TSorBlockKeyEvents1E* LastKey(const TSorData* t) { return KeyAt(t, KeyCount(t) - 1); }

// Record i of the block; null when the block holds none at that index (not compared).
TSorBlockRFTSEvents1E* RecordAt(const TSorData* t, int i) {
    const auto& events = t->rftsEvents->Events;
    return i >= 0 && i < events.count ? events.items[i] : nullptr;
}

// Threshold set i of a level; null when the level has none (not enabled).
const TThresholdsRFTSSet* SetAt(const TRFTSLevel* level, int i) {
    const auto& sets = level->EventThresholds;
    return i >= 0 && i < sets.count ? sets.items[i] : nullptr;
}

// A trace the comparison can work on: every block it reads and a usable time axis.
bool Comparable(const TSorData* t) {
    return t && t->genParams && t->fxdParams && t->keyEvents && t->lnkParams && t->dataPts && t->rftsParams &&
           t->rftsEvents && t->ozmParams && t->ozmEvents && t->fxdParams->GI > 0;
}

// Universal parameter of the trace's "RFTSParams"; false when absent or without a usable scale.
bool UniversalParameter(const TSorData* t, const char* name, double& value) {
    // On false the value is left untouched, which LoadMonitorParameters relies on to keep its
    // default. The cast before the division keeps the fraction: Value 25 with Scale 100 gives
    // 0.25.
    if (!t || !t->rftsParams) return false;
    const TRFTSUniversalParameter* p = t->rftsParams->GetParameter(TString(name));
    if (!p || p->Scale == 0) return false;
    value = static_cast<double>(p->Value) / p->Scale;
    return true;
}

std::unique_ptr<TSorData> CopyOf(const TSorData* t) {
    auto copy = std::make_unique<TSorData>();
    copy->Assign(t);
    return copy;
}

std::unique_ptr<TSorBlockKeyEvents1E> CopyOf(const TSorBlockKeyEvents1E* e) {
    auto copy = std::make_unique<TSorBlockKeyEvents1E>();
    copy->Assign(*e);
    return copy;
}

// Processing redone with the pulse smoothing when the trace is marked processed.
void Reprocess(TSorData* t) {
    if (!t->ozmParams->IsFiltered()) return;
    TSorFilter filter(t);
    filter.ProcessTrace(5);
}

// The two positions differ when the base's end is set by a landmark. Events are cut beyond p,
// while new events and alarms are only looked for up to end, which is never larger than p.
struct FibreEnd {
    double p = 0;   // the current fibre end
    double end = 0; // the limit of the comparison
    int out = MONITOR_COMPARED;
};

// Where the current fibre ends, and whether it ends nearer than the base's.
FibreEnd FindFibreEnd(const TAnalysisSession& s, TSorData* base, TSorData* current) {
    FibreEnd r;
    double end = SaturateI32(FibreEndPosition(s, base));

    // Only whether the last base event changed decides where the current end is looked for.
    const int last = KeyCount(base) - 1;
    // Event 0 is not tested, so a base with a single event counts as unchanged.
    const bool lastChanged = last >= 1 && EventChanged(s, base, current, last);
    std::unique_ptr<TSorBlockKeyEvents1E> e;
    if (!lastChanged) {
        if (const TSorBlockKeyEvents1E* c = LastKey(current)) e = CopyOf(c);
    } else {
        // The analysis runs on a copy, so the thresholds and event table of the current trace stay
        // as they are. The event found is copied out because the probe is destroyed at the end of
        // this block.
        std::unique_ptr<TSorData> probe = CopyOf(current);
        ApplyAutoThresholds(s, probe.get());
        AnalyseWithOwnThresholds(s, probe.get());
        if (const TSorBlockKeyEvents1E* c = LastKey(probe.get())) e = CopyOf(c);
    }

    // The base's last event is the starting value for p. It is replaced only when the current end
    // lies before it; an end at or beyond it, or no end at all, leaves p there.
    const TSorBlockKeyEvents1E* baseLast = LastKey(base);
    double p = baseLast ? baseLast->EPT : 0;
    if (e && e->EPT < p) {
        // The end must be an event of the current table so that its record can be flagged and
        // CutBeyond can stop there. It is inserted without an alarm, since only the test below
        // decides whether the fibre is shorter.
        const TSorBlockKeyEvents1E* m = FindMatchingEvent(s, current, current, e.get());
        if (!m) {
            InsertEventCopy(s, current, e.get(), false);
            m = FindMatchingEvent(s, current, current, e.get());
        }
        // The insertion can be refused, and then the second search may still find nothing; the
        // position of the analysed event serves instead.
        p = m ? m->EPT : e->EPT;
        // An end that matches the last event in the current table is not reported as shorter, even
        // when its position is before the limit.
        if ((p < end || IsNearEvent(s, end, current, e.get())) && m != LastKey(current)) {
            r.out = MONITOR_FIBRE_SHORTER;
            if (TSorBlockRFTSEvents1E* rec = RecordAt(current, FindEventNear(s, current, p)))
                rec->Flags |= MONITOR_RECORD_FIBRE_END;
            current->rftsEvents->Flags |= MONITOR_BLOCK_ALARM;
        }
    }
    r.p = p;
    r.end = std::min(end, p);
    return r;
}

// Events of a fresh analysis inside base sections whose attenuation changed become current events.
void FindNewEvents(const TAnalysisSession& s, TSorData* base, TSorData* current, double end) {
    for (int v = 0; v < base->ozmEvents->events.count; ++v) {
        const TSorBlockOZMEvents1E* section = base->ozmEvents->events.items[v];
        const int32_t ml1 = section->ML[0];
        const int32_t ml2 = section->ML[1];
        // Sections are taken to be in rising order, so the first one starting beyond the limit
        // ends the search.
        if (ml1 > end) break;
        if (!AttenuationChanged(s, base, current, ml1, ml2)) continue;

        // A new copy is analysed for each changed section, because events inserted for an earlier
        // section have already altered the current trace.
        std::unique_ptr<TSorData> probe = CopyOf(current);
        ApplyAutoThresholds(s, probe.get());
        AnalyseWithOwnThresholds(s, probe.get());
        for (int i = 0; i < KeyCount(probe.get()); ++i) {
            const TSorBlockKeyEvents1E* t = KeyAt(probe.get(), i);
            if (t->EPT > end) break;
            // Only events strictly inside the section count. For a section from 1000 to 5000, an
            // event at 3000 is a candidate, one at or near 1000 is skipped as the section's own
            // start, and one at or near 5000 ends the loop.
            if (!(ml1 < t->EPT)) continue;
            if (IsNearEvent(s, ml1, probe.get(), t) || FindMatchingEvent(s, probe.get(), current, t)) continue;
            if (t->EPT >= ml2 || IsNearEvent(s, ml2, probe.get(), t)) break;
            // Inserting can move the markers of neighbouring events and set the alarm flag, so
            // deleting the new event would not undo it. The whole trace is put back from this copy
            // when the event proves insignificant, and pointers into its blocks must not be kept
            // past that point.
            std::unique_ptr<TSorData> before = CopyOf(current);
            const TSorBlockKeyEvents1E* added = InsertEventCopy(s, current, t, true);
            if (added && !IsSignificantEvent(current, added)) current->Assign(before.get());
        }
    }
}

// Events beyond the fibre end p are removed; the event before each takes over its end code.
void CutBeyond(TSorData* current, double p) {
    // Running from the end keeps the indices still to be visited valid after a deletion. Event 0
    // is never removed, so there is always a previous event to take the code.
    for (int i = KeyCount(current) - 1; i >= 1; --i) {
        TSorBlockKeyEvents1E* e = KeyAt(current, i);
        if (!(e->EPT > p)) continue;
        // The code is saved before it is overwritten, then handed back one event at a time. If
        // events 6 and 7 lie beyond p, the code of 7 goes to 6, and from there to 5. A code too
        // short to hold the character counts as 'F'.
        const char code = e->EC.length > 1 ? e->EC.text[1] : 'F';
        SetCodeChar(e->EC, 1, 'A');
        const int before = KeyCount(current);
        DeleteEvent(current, i, 1);
        if (KeyCount(current) == before) { // refused: the event stays as it was
            SetCodeChar(e->EC, 1, code);
            continue;
        }
        TSorBlockKeyEvents1E* previous = KeyAt(current, i - 1);
        SetCodeChar(previous->EC, 1, code);
        const int32_t endTime = current->StoredTimeOf(current->GetEndTime()); // from the user offset
        // With both markers at the end of the trace, the event that is now last has an empty
        // section behind it; the recalculation then brings its values in line.
        previous->ML[2] = endTime;
        previous->ML[3] = endTime;
        RecalcEvent(current, previous, 0);
    }
}

// The result is stored in the block as well as returned, because a later re-evaluation reads it to
// learn how the full comparison ended.
int Finish(TSorData* current, int result) {
    current->rftsEvents->MonitorResult = result;
    return result;
}

// A full comparison rebuilds the current trace's events and records from the base and then tests
// them. A re-evaluation keeps the existing events and records and only recomputes deviations and
// alarms, for instance after a change of the active level. Both modes share the loop at the end.
int Compare(TAnalysisSession& s, TSorData* base, TSorData* current, bool reevaluate) {
    int r = MONITOR_COMPARED;
    int out = MONITOR_COMPARED;
    // Not held across the steps below: restoring the current trace from a copy replaces its blocks.
    auto events = [current]() -> TSorBlockRFTSEvents& { return *current->rftsEvents; };

    // The tuning values are read in both modes: re-evaluated deviations must match the comparison's.
    LoadMonitorParameters(s, base);
    if (reevaluate) {
        events().Flags &= static_cast<uint16_t>(~MONITOR_BLOCK_ALARM);
    } else {
        // Both traces get the same processing before any level is read from them. The old records
        // are then dropped, since new ones follow from the events copied from the base.
        Reprocess(current);
        Reprocess(base);
        ApplyMonitorThresholds(s, current, base);
        events().Flags &= static_cast<uint16_t>(~MONITOR_BLOCK_ALARM);
        events().Events.Clear();
        events().TNRFTSE = 0;
    }

    const TSorBlockRFTSParameters& bp = *base->rftsParams;
    // Read as a signed number, a stored 65535 becomes -1 and is refused as no level. The index
    // must also be below both the declared count and the number of levels held.
    const int active = static_cast<int16_t>(bp.ActiveLevel);
    if (active < 0 || active >= bp.TNL || active >= bp.Levels.count) return Finish(current, MONITOR_NO_LEVEL);
    const TRFTSLevel* level = bp.Levels.items[active];
    events().LevelName = level->LevelName;

    double end = 0;
    if (reevaluate) {
        if (events().MonitorResult == MONITOR_NO_LINK) return MONITOR_NO_LINK;
        // The level is looked up by name because the same level can have another index in the
        // current trace.
        const int index = bp.FindLevel(level->LevelName);
        // A level the current trace does not have cannot be re-evaluated.
        if (index < 0 || index >= current->rftsParams->TNL) return Finish(current, MONITOR_NO_LEVEL);
        current->rftsParams->ActiveLevel = static_cast<uint16_t>(index);
        end = FibreEndPosition(s, base);
        // The events beyond the fibre end were removed by the full comparison, so the last one
        // left gives the current end again without a new analysis.
        if (const TSorBlockKeyEvents1E* last = LastKey(current)) end = std::min<double>(end, last->EPT);
        // The shorter fibre is not determined again here; the verdict is carried over, and the
        // alarm flag cleared above has to be set once more.
        if (events().MonitorResult == MONITOR_FIBRE_SHORTER) {
            events().Flags |= MONITOR_BLOCK_ALARM;
            r = MONITOR_FIBRE_SHORTER;
        }
    } else {
        SyncEventSideTables(current);
        // The distance counts from each trace's own user offset and is converted with its own time
        // scale, so both levels are read at the same distance even when the offsets or group
        // indices differ.
        const double bt = s.NoLinkDistance / KmPerTime(base) + base->genParams->UO;
        const double ct = s.NoLinkDistance / KmPerTime(current) + current->genParams->UO;
        if (std::fabs(base->GetValueAtTime(bt, 1) - current->GetValueAtTime(ct, 1)) > s.NoLinkDeltaDB)
            return Finish(current, MONITOR_NO_LINK);
        // The order matters: the base events must be in the current table before the end is
        // matched against it, and new events are inserted before the cut, so that CutBeyond works
        // on the final table.
        CopyEventsFromTrace(current, base);
        const FibreEnd fe = FindFibreEnd(s, base, current);
        out = fe.out;
        end = fe.end;
        FindNewEvents(s, base, current, end);
        CutBeyond(current, fe.p);
        r = out;
    }

    // An event without a threshold set still gets its deviations computed, but this disabled set
    // keeps it from raising alarms.
    TThresholdsRFTSSet missing;
    missing.Enabled = 0;
    for (int i = 1; i < KeyCount(base); ++i) {
        TSorBlockKeyEvents1E* b = KeyAt(base, i);
        const int k = FindEventNear(s, current, b->EPT);
        // A base event with no counterpart within 10 time units ends the comparison, so later base
        // events get no deviations either.
        if (k < 0) break;
        TSorBlockKeyEvents1E* c = KeyAt(current, k);
        TSorBlockRFTSEvents1E* record = RecordAt(current, k);
        if (!record) continue;
        const TThresholdsRFTSSet* set = SetAt(level, i);
        if (!set) set = &missing;
        SetEventDeviations(s, base, current, record, set, b, c);
        // Beyond the limit deviations are still recorded, but only events before it, or within the
        // tolerance around it, can raise an alarm.
        if (set->Enabled && (b->EPT < end || IsNearEvent(s, end, base, b))) CheckAlarms(s, record, set, current);
    }
    return Finish(current, r);
}

} // namespace

int Monitor(TAnalysisSession& s, TSorData* base, TSorData* current, bool reevaluate) {
    if (!current || !current->rftsEvents) return MONITOR_NO_LEVEL;
    // The same trace is refused as both base and current, because the comparison rewrites the
    // current trace while reading the base.
    if (!Comparable(base) || !Comparable(current) || base == current) return Finish(current, MONITOR_NO_LEVEL);
    try {
        return Compare(s, base, current, reevaluate);
    } catch (...) {
        // The blocks may be half rewritten; the result says that the comparison did not take place.
        if (current->rftsEvents) current->rftsEvents->MonitorResult = MONITOR_NO_LEVEL;
        return MONITOR_NO_LEVEL;
    }
}

// Each value is set in three steps, the later overriding the earlier: the fallback of the table, a
// default derived from the base's pulse and point spacing, and the base's own parameter. Running
// this on every call also keeps values of an earlier base from lingering in the session.
void LoadMonitorParameters(TAnalysisSession& s, const TSorData* base) {
    struct Entry {
        const char* name;
        double* value;
        double fallback;
    };
    // The table holds pointers to double, so this switch is read into a local and turned into a
    // flag at the end; any value other than 0 switches it on.
    double correct = 1.0;
    const Entry entries[] = {
        {"EvtDetectDeltaCT", &s.EvtDetectDeltaCT, 0.01}, {"EvtSearchStep", &s.EvtSearchStep, 8.0},
        {"EvtDetectDeltaLen", &s.EvtDetectDeltaLen, 0.0}, {"EvtRDetectDeltaLen", &s.EvtRDetectDeltaLen, 0.0},
        {"AutoLT", &s.AutoLT, 0.1},                       {"AutoRT", &s.AutoRT, -65.0},
        {"AutoCT", &s.AutoCT, 0.25},                      {"AutoET", &s.AutoET, 6.0},
        {"NoLinkDistance", &s.NoLinkDistance, 0.0},       {"NoLinkDeltaDB", &s.NoLinkDeltaDB, 1.0},
        {"EventRT", &s.EventRT, 1.0},                     {"CorrectMarkers", &correct, 1.0},
        {"EvtChangeLT", &s.EvtChangeLT, 1.0},             {"EvtChangeET", &s.EvtChangeET, 1.0},
        {"EvtChangeCT", &s.EvtChangeCT, 0.5},
    };
    for (const Entry& e : entries) {
        *e.value = e.fallback;
        MonitorParameterDefault(*e.value, e.name, base);
        UniversalParameter(base, e.name, *e.value);
    }
    s.CorrectMarkers = correct != 0;
}

// Returns 1 when it has set the value and 0 when it has left it alone, as for a name without a
// derived default or a trace without fixed parameters.
int MonitorParameterDefault(double& value, const char* name, const TSorData* trace) {
    if (!name || !trace || !trace->fxdParams) return 0;
    const double w = trace->GetPulseWidthAt(0);
    const int32_t gi = trace->fxdParams->GI;
    if (std::strcmp(name, "EvtDetectDeltaLen") == 0) {
        // The length grows with the pulse width: a width of 1000 at GI 146800 gives about 0.034
        // km. A GI of zero or less gives 0 instead of a division by it.
        value = gi > 0 ? 5.0 * w / (gi * 1e-5) * 9.993083333333334e-6 : 0.0;
        return 1;
    }
    if (std::strcmp(name, "EvtRDetectDeltaLen") == 0) {
        // With points 8 m apart this is 0.024 km, so positions up to three points away count as
        // the same event.
        value = 3.0 * trace->fxdParams->GetPointSpacingKm();
        return 1;
    }
    if (std::strcmp(name, "NoLinkDistance") == 0) {
        // The upper bounds are inclusive: a width of 300 gives 0.5 km, 301 gives 1 km, and
        // anything above 10000 gives 5 km.
        value = w <= 300 ? 0.5 : w <= 1000 ? 1.0 : w <= 3000 ? 1.5 : w <= 10000 ? 2.5 : 5.0;
        return 1;
    }
    return 0;
}

void ApplyAutoThresholds(const TAnalysisSession& s, TSorData* trace) {
    if (!trace) return;
    if (TSorBlockFixedParameters* f = trace->fxdParams) {
        f->LT = TTH::ToThousandths(s.AutoLT);
        // RT is stored with its sign reversed, in thousandths: -65 dB is held as 65000. Every
        // reader has to negate it again.
        f->RT = TTH::ToThousandths(-s.AutoRT);
        f->ET = TTH::ToThousandths(s.AutoET);
    }
    if (trace->ozmParams) trace->ozmParams->CT = TTH::ToThousandths(s.AutoCT);
}

// RT and CT come from the base trace, ET and LT from the session, so LoadMonitorParameters must
// have run before. The LT and RT set here are the ones IsSignificantEvent later tests new events
// against.
void ApplyMonitorThresholds(const TAnalysisSession& s, TSorData* current, const TSorData* base) {
    if (!current || !base || !current->fxdParams || !base->fxdParams) return;
    current->fxdParams->ET = TTH::ToThousandths(s.AutoET);
    const double rt = -(base->fxdParams->RT * 0.001);
    current->fxdParams->RT = TTH::ToThousandths(-rt);
    if (current->ozmParams && base->ozmParams) current->ozmParams->CT = TTH::ToThousandths(base->ozmParams->CT * 0.001);
    current->fxdParams->LT = TTH::ToThousandths(s.AutoLT);
}

// The thresholds are read back from the trace's own blocks, so ApplyAutoThresholds has to be
// called first when the automatic ones are wanted.
void AnalyseWithOwnThresholds(const TAnalysisSession& s, TSorData* trace) {
    if (!trace || !trace->fxdParams || !trace->ozmParams) return;
    TTH th;
    th.THLoss = trace->fxdParams->LT * 0.001;
    th.THRef = -(trace->fxdParams->RT * 0.001);
    th.THEnd = trace->fxdParams->ET * 0.001;
    th.dBkm = trace->ozmParams->CT * 0.001;
    th.GivenThresholds = 1;
    // A session of its own: the analysis must not see what an earlier stage left in the caller's.
    TAnalysisSession fresh;
    fresh.EventRT = s.EventRT;
    AnalyseRequest(fresh, trace, &th);
}

// The first event less than 10 time units away wins, even if a later one is nearer: a distance of
// 9 matches, 10 does not.
int FindEventNear(const TAnalysisSession&, const TSorData* trace, double position) {
    if (!trace || !trace->keyEvents) return -1;
    for (int i = 0; i < KeyCount(trace); ++i)
        if (std::fabs(KeyAt(trace, i)->EPT - position) < 10) return i;
    return -1;
}

bool IsNearEvent(const TAnalysisSession& s, double position, const TSorData* trace,
                 const TSorBlockKeyEvents1E* event) {
    if (!trace || !event || !trace->fxdParams || trace->fxdParams->GI <= 0) return false;
    // The peak search may fill in ML5; the caller's event (possibly the base's) stays as it is.
    std::unique_ptr<TSorBlockKeyEvents1E> probe = CopyOf(event);
    // The tolerance is a length in km and depends on the event: one with a peak above EventRT uses
    // the reflective length, others the pulse-based one. Dividing by km per time unit makes it
    // comparable with the positions.
    const double d = PeakHeightAbove(trace, probe.get(), s.EventRT) ? s.EvtRDetectDeltaLen : s.EvtDetectDeltaLen;
    return std::fabs(event->EPT - position) <= d / KmPerTime(trace);
}

TSorBlockKeyEvents1E* FindMatchingEvent(const TAnalysisSession& s, const TSorData* a, const TSorData* b,
                                        const TSorBlockKeyEvents1E* event) {
    // A match within 10 time units anywhere in the table takes precedence over one within the
    // tolerance, hence two passes. The tolerance is judged on trace a, where the event belongs;
    // the returned pointer belongs to b.
    if (!a || !b || !event || !b->keyEvents) return nullptr;
    for (int i = 0; i < KeyCount(b); ++i)
        if (std::llabs(static_cast<int64_t>(KeyAt(b, i)->EPT) - event->EPT) < 10) return KeyAt(b, i);
    for (int i = 0; i < KeyCount(b); ++i)
        if (IsNearEvent(s, KeyAt(b, i)->EPT, a, event)) return KeyAt(b, i);
    return nullptr;
}

double FibreEndPosition(const TAnalysisSession&, const TSorData* trace) {
    if (!trace || !trace->keyEvents) return 0;
    const TSorBlockKeyEvents1E* last = LastKey(trace);
    double position = last ? last->EPT : 0;
    // -1 stands for no landmark chosen, in which case the last event is the end. Searching from
    // the back means that the last of several landmarks with the same number counts.
    double number = -1;
    if (!UniversalParameter(trace, "EOFLMN", number) || number == -1 || !trace->lnkParams) return position;
    const auto& marks = trace->lnkParams->landmarks;
    for (int i = marks.count - 1; i >= 0; --i) {
        const TSorBlockLinkParamLandmark* m = marks.items[i];
        if (m->LMN != number) continue;
        // REN is an event number starting at 1, so 3 means index 2. With 0 the landmark is tied to
        // no event and its own position is used.
        if (m->REN == 0) return m->LML;
        // A relation to an event the table does not hold leaves the last event as the end.
        if (const TSorBlockKeyEvents1E* e = KeyAt(trace, m->REN - 1)) return e->EPT;
        return position;
    }
    return position;
}

bool IsSignificantEvent(const TSorData* trace, const TSorBlockKeyEvents1E* event) {
    if (!trace || !event || !trace->fxdParams) return false;
    // Both loss and reflectance must exceed their limits. With LT 100 and RT 65000, an event with
    // EL 150 and ER -50000 passes, as 0.15 > 0.1 and -50 > -65; with EL 80 it fails.
    return event->EL * 0.001 > trace->fxdParams->LT * 0.001 && event->ER * 0.001 > -(trace->fxdParams->RT * 0.001);
}

void CheckAlarms(const TAnalysisSession&, TSorBlockRFTSEvents1E* record, const TThresholdsRFTSSet* set,
                 TSorData* current) {
    if (!record || !set) return;
    record->Flags |= MONITOR_RECORD_COMPARED;
    // The exceeded flag is also cleared, because a re-evaluation tests records that still carry
    // the flags of the previous run.
    auto mark = [](TShortDeviation& d, bool exceeded) {
        d.Flags |= MONITOR_SLOT_TESTED;
        if (exceeded) d.Flags |= MONITOR_SLOT_EXCEEDED;
        else d.Flags &= static_cast<uint16_t>(~MONITOR_SLOT_EXCEEDED);
    };
    // slot 3: lead-in attenuation
    {
        const TShortThreshold& t = set->Thresholds[2];
        TShortDeviation& d = record->Deviations[2];
        const bool exceeded = t.Absolute ? d.Deviation > t.AbsoluteThreshold
                                         : std::abs(static_cast<int16_t>(d.Deviation)) > t.RelativeThreshold;
        mark(d, exceeded);
    }
    // slot 1: loss; the last record stands for the fibre end, whose loss is not watched
    const auto* events = current && current->rftsEvents ? &current->rftsEvents->Events : nullptr;
    const bool last = events && events->count > 0 && events->items[events->count - 1] == record;
    if (!last) {
        const TShortThreshold& t = set->Thresholds[0];
        TShortDeviation& d = record->Deviations[0];
        // Unlike the other slots, the relative test takes no magnitude: a deviation of -100
        // against a threshold of 50 is not exceeded, so a loss that became smaller raises no
        // alarm.
        mark(d, static_cast<int16_t>(d.Deviation) > (t.Absolute ? t.AbsoluteThreshold : t.RelativeThreshold));
    }
    // slot 2: reflectance
    {
        const TShortThreshold& t = set->Thresholds[1];
        TShortDeviation& d = record->Deviations[1];
        const bool exceeded = t.Absolute ? d.Deviation < t.AbsoluteThreshold
                                         : std::abs(static_cast<int16_t>(d.Deviation)) > t.RelativeThreshold;
        mark(d, exceeded);
    }
    // One exceeded slot is enough to flag both the record and the block.
    for (int slot = 0; slot < 3; ++slot)
        if (record->Deviations[slot].Flags & MONITOR_SLOT_EXCEEDED) {
            record->Flags |= MONITOR_RECORD_ALARM;
            if (current && current->rftsEvents) current->rftsEvents->Flags |= MONITOR_BLOCK_ALARM;
            break;
        }
}

// A base event without a match in the current trace counts as changed; an index the base does not
// have counts as unchanged.
bool EventChanged(const TAnalysisSession& s, const TSorData* base, const TSorData* current, int i) {
    const TSorBlockKeyEvents1E* b = KeyAt(base, i);
    if (!b) return false;
    const TSorBlockKeyEvents1E* c = FindMatchingEvent(s, base, current, b);
    if (!c) return true;
    auto attenuation = [](const TSorData* t, const TSorBlockKeyEvents1E* e) {
        // An empty section counts as 0 attenuation. For a current event that is not of the end
        // type this falls below the 0.05 limit further down, so the event is reported as changed.
        return e->ML[3] <= e->ML[2] ? 0.0 : SectionAttenuation(t, e->ML[2], e->ML[3]);
    };
    const double ab = attenuation(base, b);
    const double ac = attenuation(current, c);
    // This test also applies to end-type events: ACI values of 200 and 800 differ by 0.6 and
    // exceed the default limit of 0.5.
    if (std::abs(b->ACI - c->ACI) * 0.001 > s.EvtChangeCT || c->ACI * 0.001 < 0.05) return true;
    const double lossChange = std::abs(b->EL - c->EL) * 0.001;
    if (IsEndTypeEvent(b)) return lossChange > s.EvtChangeET;
    return lossChange > s.EvtChangeLT || std::fabs(ab - ac) > s.EvtChangeCT || ac < 0.05;
}

TSorBlockKeyEvents1E* InsertEventCopy(const TAnalysisSession& s, TSorData* trace, const TSorBlockKeyEvents1E* event,
                                      bool alarm) {
    if (!trace || !event || !trace->keyEvents) return nullptr;
    std::unique_ptr<TSorBlockKeyEvents1E> copy = CopyOf(event);
    const int k = InsertEvent(trace, copy.get(), 1);
    if (k < 0) return nullptr;
    // From here the table owns the event. The copy must be released before anything else can
    // throw, or it would be deleted twice; after a refused insertion it is still owned here and
    // freed on return.
    TSorBlockKeyEvents1E* e = copy.release();

    if (s.CorrectMarkers) {
        for (int j = 0; j < k; ++j) {
            TSorBlockKeyEvents1E* q = KeyAt(trace, j);
            if (!(q->ML[3] > e->EPT)) continue;
            // The section behind an earlier event may not run past the new one. If nothing is left
            // between its markers, the end of that event is searched again in the shortened
            // stretch.
            q->ML[3] = e->EPT;
            if (!(q->ML[2] < q->ML[3])) {
                // Stored times count from the user offset; the search runs on the points.
                const int32_t found = FindEventEnd(trace, trace->EventTimeToTraceTime(q->EPT),
                                                   trace->EventTimeToTraceTime(q->ML[3]));
                q->ML[2] = trace->StoredTimeOf(found);
            }
            RecalcEvent(trace, q, 0);
        }
        for (int j = k + 1; j < KeyCount(trace); ++j) {
            TSorBlockKeyEvents1E* q = KeyAt(trace, j);
            if (!(q->ML[0] < e->ML[2])) continue;
            q->ML[0] = e->ML[2];
            // The lead-in of a later event keeps at least one time unit: markers 100 and 180 with
            // a new ML[2] of 200 become 200 and 201.
            if (q->ML[0] >= q->ML[1]) q->ML[1] = q->ML[0] + 1;
            RecalcEvent(trace, q, 0);
        }
    }

    // The new event's own markers are limited by its neighbours whether or not CorrectMarkers is
    // set, and its values are recalculated once after both sides are settled.
    bool moved = false;
    if (const TSorBlockKeyEvents1E* before = KeyAt(trace, k - 1); before && e->ML[0] < before->ML[2]) {
        e->ML[0] = before->ML[2];
        moved = true;
    }
    if (const TSorBlockKeyEvents1E* after = KeyAt(trace, k + 1); after && after->EPT < e->ML[3]) {
        e->ML[3] = after->EPT;
        if (e->ML[3] < e->ML[2]) e->ML[2] = e->EPT;
        moved = true;
    }
    if (moved) RecalcEvent(trace, e, 0);

    if (trace->rftsEvents) {
        if (TSorBlockRFTSEvents1E* record = RecordAt(trace, k)) record->Flags |= MONITOR_RECORD_INSERTED;
        if (alarm) trace->rftsEvents->Flags |= MONITOR_BLOCK_ALARM;
    }
    return e;
}

// A window is moved over the section from a to b, and the attenuation of both traces is compared
// in each position. The first difference above EvtDetectDeltaCT ends the search, so a local change
// is found even if the section as a whole looks the same.
bool AttenuationChanged(const TAnalysisSession& s, const TSorData* base, const TSorData* current, int32_t a,
                        int32_t b) {
    if (!base || !current || a >= b) return false;
    const double span = std::min(s.EvtSearchStep / KmPerTime(current), static_cast<double>(b) - a);
    // Written as a negation so that a span that is not a number is refused too. A window of at
    // least one unit also guarantees that the loop below advances.
    if (!(span >= 1)) return false;
    const int32_t w = static_cast<int32_t>(std::min(span, 2147483647.0));
    auto attenuation = [](const TSorData* t, int32_t from, int32_t to) {
        double slope = 0, intercept = 0;
        FitLine(t, from, to, slope, intercept);
        // The fitted drop over the window is divided by its length in km; the minus sign makes a
        // falling trace positive.
        return -(slope * (static_cast<double>(to) - from)) / (DistanceOf(t, to) - DistanceOf(t, from));
    };
    for (int64_t start = a;;) {
        int64_t m = start + w;
        // The last window is pulled back to end at b with its full length. With a = 0, b = 2500
        // and w = 1000 the windows are 0 to 1000, 900 to 1900 and 1500 to 2500.
        if (m > b) {
            start = static_cast<int64_t>(b) - w;
            m = b;
        }
        const auto from = static_cast<int32_t>(start);
        const auto to = static_cast<int32_t>(m);
        if (std::fabs(attenuation(current, from, to) - attenuation(base, from, to)) > s.EvtDetectDeltaCT) return true;
        if (m >= b) return false;
        // Successive windows overlap by a tenth of their length; below 10 units the integer
        // division gives 0 and they just adjoin.
        start = start + w - w / 10;
    }
}
