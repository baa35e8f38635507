#include "analysis/events/editing.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// km of position t of the points relative to the trace's user offset.
double DistU(const TSorData* trace, double t) {
    return trace->fxdParams->TimeToKm(t - trace->genParams->UO);
}

// Event and marker times are stored from the user offset; the points lie on their own time axis.
double OnPoints(const TSorData* trace, double stored) {
    return trace->EventTimeToTraceTime(stored);
}

// Position on the points of `target` at the distance that stored time t has on `source`.
double CarriedTime(const TSorData* source, const TSorData* target, double t) {
    return target->fxdParams->KmToTime(DistU(source, OnPoints(source, t))) + target->genParams->UO;
}

// Whole units of 1e-5 km of position t of the points, truncated.
double DistUnits(const TSorData* trace, double t) {
    return std::trunc((t - trace->genParams->UO) / (trace->fxdParams->GI * 1e-5) * 2.997925);
}

bool InsideTrace(const TSorData* trace, double km) {
    return !(km < DistU(trace, trace->GetStartTime()) || km > DistU(trace, trace->GetEndTime()));
}

// The vendor event's non-zero markers, taken at their distance on `at`, all lie on `trace`.
bool MarkersInside(const TSorData* at, const TSorBlockOZMEvents1E* event, const TSorData* trace) {
    for (int32_t m : event->ML)
        if (m != 0 && !InsideTrace(trace, DistU(at, OnPoints(at, m))))
            return false;
    return true;
}

// Marker positions given before the zero point or past the end (a marker dragged off the fibre) are
// stored at the zero point or the end: other readers take these fields as unsigned.
void KeepTimesOnTrace(const TSorData* trace, int32_t& ept, int32_t (&ml)[5]) {
    ept = trace->StoredTimeWithin(ept);
    for (int32_t& m : ml)
        m = trace->StoredTimeWithin(m);
}

void SetKeyCount(TSorBlockKeyEvents& table) {
    table.TNKE = static_cast<int16_t>(table.events.count);
}
void SetVendorCount(TSorBlockOZMEvents& table) {
    table.TNE = static_cast<int16_t>(table.events.count);
}

// A copy of a source key event placed on the target (steps of the copy below). Markers are kept on the
// target's points and stored from its user offset, those before its zero point at the zero point.
TSorBlockKeyEvents1E* CarryKeyEvent(const TSorData* source, TSorData* target,
                                    const TSorBlockKeyEvents1E& from) {
    const double start = target->GetStartTime();
    const double end = target->GetEndTime();
    auto* e = new TSorBlockKeyEvents1E();
    e->Assign(from);
    for (int32_t& m : e->ML) {
        const double t = std::trunc(CarriedTime(source, target, m) + 0.5);
        m = target->StoredTimeOf(std::max(start, std::min(end, t)));
    }
    e->ML[4] = 0;
    // EPT is raised to the start (and the zero point) but not limited at the end.
    const double ept = std::max(std::trunc(CarriedTime(source, target, from.EPT) + 0.5), std::trunc(start));
    e->EPT = SaturateI32(std::max(0.0, target->TraceTimeToEventTime(ept)));
    return e;
}

// Side tables of a source that was itself out of step: one threshold set per key event in every level
// (missing ones default, surplus ones dropped) and no landmark related to a missing event.
void FitSideTables(TSorData* trace) {
    const int32_t n = trace->keyEvents->events.count;
    TSorBlockRFTSParameters& p = *trace->rftsParams;
    for (int32_t k = 0; k < p.Levels.count; ++k) {
        TRFTSLevel* level = p.Levels.items[k];
        while (level->EventThresholds.count > n)
            level->DeleteEventThresholds(level->EventThresholds.count - 1);
        while (level->EventThresholds.count < n)
            level->InsertEventThresholds(level->DefaultThresholds, level->EventThresholds.count);
    }
    TSorBlockLinkParameters& l = *trace->lnkParams;
    for (int32_t k = 0; k < l.landmarks.count; ++k)
        if (l.landmarks.items[k]->REN > n || l.landmarks.items[k]->REN < 0)
            l.landmarks.items[k]->REN = 0;
}

} // namespace

// The fall of an event can outlast its pulse: a stretch of fibre after it starts where the trace is back
// on the line of the stretch's second half, within three times the scatter about that line (stored times).
double SettledStart(const TSorData* trace, double a, double b) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    constexpr int32_t kWindow = 4; // points averaged for a level
    const int32_t count = static_cast<int32_t>(trace->dataPts->values.size());
    const int32_t i = std::max(0, SaturateI32(fx.TimeToPoint(OnPoints(trace, a))));
    const int32_t j = std::min(count - 1, SaturateI32(fx.TimeToPoint(OnPoints(trace, b))));
    if (j - i < 4 * kWindow)
        return a;
    const int32_t mid = i + (j - i) / 2;
    double slope = 0, q = 0;
    FitLine(trace, fx.PointToTime(mid), fx.PointToTime(j), slope, q);
    auto above = [&](int32_t k) { return trace->dataPts->GetPoint(k) - (slope * fx.PointToTime(k) + q); };
    double ss = 0;
    for (int32_t k = mid; k <= j; ++k)
        ss += above(k) * above(k);
    const double spread = 3.0 * std::sqrt(ss / (j - mid + 1));
    auto excess = [&](int32_t k) {
        double e = 0;
        for (int32_t n = 0; n < kWindow; ++n)
            e += above(k + n);
        return e / kWindow;
    };
    int32_t k = i;
    while (k < mid && excess(k) > spread)
        ++k;
    return k == i ? a : trace->TraceTimeToEventTime(fx.PointToTime(k));
}

double FallEndAfter(const TSorData* trace, const TSorBlockKeyEvents1E* event, double limit) {
    const double pulse = std::max(trace->fxdParams->GetPulseTimeAt(OnPoints(trace, event->EPT)), 0.0);
    double from = event->EPT + 1.25 * pulse;
    const char* code = event->EC.c_str() ? event->EC.c_str() : "";
    if ((code[0] == '1' || code[0] == '2') && event->EPT < limit) {
        const double fallEnd =
            trace->TraceTimeToEventTime(FindEventEnd(trace, OnPoints(trace, event->EPT), OnPoints(trace, limit)));
        from = std::max(from, fallEnd + 0.5 * pulse);
    }
    return from;
}

double FibreClearAfter(const TSorData* trace, const TSorBlockKeyEvents1E* event, double limit) {
    const double from = FallEndAfter(trace, event, limit);
    return from < limit ? SettledStart(trace, from, limit) : from;
}

void MeasureSectionAttenuation(TSorData* trace, int index) {
    if (!trace)
        return;
    const TSorBlockKeyEvents& table = *trace->keyEvents;
    if (index < 1 || index >= table.events.count)
        return;
    TSorBlockKeyEvents1E* event = table.events.items[index];
    const TSorBlockKeyEvents1E* before = table.events.items[index - 1];
    const double pulse = std::max(trace->fxdParams->GetPulseTimeAt(OnPoints(trace, event->EPT)), 0.0);
    // The event's own fall starts at its EPT: the section's points stop a quarter pulse short of it.
    const double b = std::max(static_cast<double>(before->EPT), event->EPT - 0.25 * pulse);
    // From the end of the fall of the event before. A section shorter than that fall keeps the stretch its
    // own markers hold.
    const double a = FallEndAfter(trace, before, b);
    if (!(a < b)) {
        CalcLeadInAttenuation(trace, event);
        return;
    }
    int16_t aci = SectionAttenuation(trace, a, b);
    // Steeper than fibre: a step inside the section (an event deleted from it), which a straight line over
    // it takes for half as much again. The section then loses what its points fall from one end to the
    // other, each end's level read on the line over that end's quarter, so that the table still adds up.
    if (aci * 0.001 > kSteeperThanFibre * ExpectedAttenuation(trace)) {
        const double w = (b - a) / 4;
        double y1 = 0, y2 = 0, ignored = 0;
        FitLineEnds(trace, OnPoints(trace, a), OnPoints(trace, a + w), y1, ignored);
        FitLineEnds(trace, OnPoints(trace, b - w), OnPoints(trace, b), ignored, y2);
        const double km = trace->fxdParams->TimeToKm(b - a);
        if (km > 0 && std::isfinite(y1 - y2))
            aci = SaturateI16(std::round((y1 - y2) / km * 1000));
    }
    event->ACI = aci;
}

namespace {

// An event that stores no stretch of fibre before it (instruments that keep no markers) has that fibre
// measured on the trace, as the analysis places it: from where the trace has settled past the event before
// it (at stored time `from`) up to the event.
void PlaceLeadInMarkers(const TSorData* trace, TSorBlockKeyEvents1E* event, int32_t from) {
    if (event->ML[1] > event->ML[0] || from >= event->EPT)
        return;
    const double pulse = 5.0 * trace->fxdParams->GetPulseWidthAt(OnPoints(trace, from));
    const double start = from + pulse < event->EPT ? from + pulse : from;
    event->ML[0] = SaturateI32(SettledStart(trace, start, event->EPT));
    event->ML[1] = event->EPT;
}

} // namespace

int InsertEvent(TSorData* trace, TSorBlockKeyEvents1E* event, int measure) {
    if (!trace || !event)
        return -1;
    TSorBlockKeyEvents& table = *trace->keyEvents;
    if (table.events.count >= INT16_MAX)
        return -1;
    const double a = OnPoints(trace, event->EPT);
    if (DistU(trace, a + 1) < DistU(trace, trace->GetStartTime()) ||
        DistU(trace, a) > DistU(trace, trace->GetEndTime()))
        return -1;
    KeepTimesOnTrace(trace, event->EPT, event->ML);
    int32_t i = 0;
    while (i < table.events.count && table.events.items[i]->EPT <= event->EPT)
        ++i;
    table.events.Insert(event, i);
    SetKeyCount(table);
    event->EN = static_cast<int16_t>(i + 1);
    table.AfterInsertEvent(i);
    trace->rftsParams->InsertEventThresholds(i);
    trace->rftsEvents->InsertEvent(i);
    trace->lnkParams->AfterInsertEvent(i);
    if (measure != 0)
        RecalcEvent(trace, event, 0);
    return i;
}

int InsertOZMEvent(TSorData* trace, TSorBlockOZMEvents1E* event) {
    if (!trace || !event)
        return 1;
    TSorBlockOZMEvents& table = *trace->ozmEvents;
    if (table.events.count >= INT16_MAX)
        return 1;
    if (!MarkersInside(trace, event, trace))
        return 1;
    int32_t i = 0;
    while (i < table.events.count && table.events.items[i]->ML[0] <= event->ML[0])
        ++i;
    MeasureOZMEvent(trace, event);
    table.events.Insert(event, i);
    SetVendorCount(table);
    return 0;
}

void DeleteEvent(TSorData* trace, int index, int kind) {
    if (!trace)
        return;
    if (kind == 0) {
        TSorBlockOZMEvents& table = *trace->ozmEvents;
        if (index < 0 || index >= table.events.count)
            return;
        table.events.Delete(index);
        SetVendorCount(table);
        return;
    }
    TSorBlockKeyEvents& table = *trace->keyEvents;
    if (index <= 0 || index >= table.events.count)
        return;
    if (IsEndTypeEvent(table.events.items[index]))
        return;
    const int32_t deletedAt = table.events.items[index]->EPT;
    table.events.Delete(index);
    SetKeyCount(table);
    table.Renumber();
    table.AfterDeleteEvent(index);
    trace->rftsParams->DeleteEventThresholds(index);
    trace->rftsEvents->DeleteEvent(index);
    trace->lnkParams->AfterDeleteEvent(index);
    if (index < table.events.count) {
        PlaceLeadInMarkers(trace, table.events.items[index], deletedAt);
        // The merged section is measured over all its points: the stretch the moved event's own markers
        // hold may be a short one next to the deleted event.
        MeasureSectionAttenuation(trace, index);
    }
}

void SyncEventSideTables(TSorData* trace) {
    if (!trace)
        return;
    TSorBlockKeyEvents& table = *trace->keyEvents;
    trace->rftsParams->ClearEventThresholds();
    trace->rftsEvents->ClearEvents();
    trace->lnkParams->AfterClearEvents();
    SetKeyCount(table);
    table.Renumber();
    for (int32_t i = 0; i < table.events.count; ++i) {
        trace->rftsParams->InsertEventThresholds(i);
        trace->rftsEvents->InsertEvent(i);
    }
}

void CopyEventsFromTrace(TSorData* target, const TSorData* source) {
    if (!target || !source || target == source)
        return;
    TSorBlockKeyEvents& table = *target->keyEvents;
    table.events.Clear();
    table.events.owns = true;
    table.TNKE = 0;
    target->rftsEvents->ClearEvents();

    const double s = DistUnits(target, target->GetStartTime());
    const double e = std::trunc(DistU(target, target->GetEndTime()) * 100000);
    const TSorBlockKeyEvents& from = *source->keyEvents;
    std::vector<int32_t> skipped; // source indexes left out, ascending
    for (int32_t n = 0; n < from.events.count; ++n) {
        const TSorBlockKeyEvents1E& src = *from.events.items[n];
        if (n > 0) {
            const double d = DistUnits(source, OnPoints(source, src.EPT));
            if (d < s || e < d) {
                skipped.push_back(n);
                continue;
            }
        }
        TSorBlockKeyEvents1E* ev = CarryKeyEvent(source, target, src);
        ev->EN = static_cast<int16_t>(table.TNKE + 1);
        table.events.Add(ev);
        SetKeyCount(table);
        CalcEventReflectance(target, ev);
        CalcEventLoss(target, ev);
        if (IsEndTypeEvent(ev))
            RecalcEndEvent(target, ev);
        table.Renumber();
        target->rftsEvents->InsertEvent(table.TNKE - 1);
    }

    // The source's per-event thresholds and landmarks follow the source's events; those of the events
    // left out go too, so that the rows stay on the events they belong to.
    *target->rftsParams = *source->rftsParams;
    target->lnkParams->Assign(*source->lnkParams);
    for (auto it = skipped.rbegin(); it != skipped.rend(); ++it) {
        target->rftsParams->DeleteEventThresholds(*it);
        target->lnkParams->AfterDeleteEvent(*it);
    }
    FitSideTables(target);

    TSorBlockOZMEvents& vendor = *target->ozmEvents;
    vendor.events.Clear();
    vendor.events.owns = true;
    vendor.TNE = 0;
    const TSorBlockOZMEvents& vendorFrom = *source->ozmEvents;
    for (int32_t n = 0; n < vendorFrom.events.count; ++n) {
        const TSorBlockOZMEvents1E& src = *vendorFrom.events.items[n];
        if (!MarkersInside(source, &src, target))
            continue;
        auto* ev = new TSorBlockOZMEvents1E();
        ev->Assign(src);
        SetCodeChar(ev->EC, 1, 'T');
        for (int32_t& m : ev->ML)
            m = SaturateI32(target->TraceTimeToEventTime(CarriedTime(source, target, m)));
        MeasureOZMEvent(target, ev);
        vendor.events.Add(ev);
        SetVendorCount(vendor);
    }
}
