// Editing events at the display's markers: commands 407 (insert) and 408 (delete between markers 1
// and 3). Event times are stored from the user offset, as the instruments store them.
#include "desktop/child/child.h"

#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/spliceloss.h"
#include "analysis/numerics/detect.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child_host.h"
#include "desktop/refbox/refbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

constexpr int32_t kFourKm = 400000; // display units
// Attenuation coefficient of an event inserted by hand: the 16-bit value 0xC1A8.
constexpr int16_t kManualAci = static_cast<int16_t>(0xC1A8);

int32_t Saturate(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Event time (from the user offset) of a display position, truncated and saturated.
int32_t EventTimeOf(const TSorData* trace, double position) {
    return Saturate(trace->fxdParams->LightKmToTime(position * 1e-5));
}

bool IsEndType(const TSorBlockKeyEvents1E* e) {
    const char* code = e->EC.c_str();
    return code[0] && (code[1] == 'D' || code[1] == 'E' || code[1] == 'O');
}

// The reflective event's markers found around marker 1 (EPT = ML1 = t1): the start of its lead-in
// line 4 km before it, unless an earlier event's trailing line reaches past that; the end of its
// peak; the end of its trailing line 4 km after the peak or at the next event.
void PlaceReflectiveMarkers(const TSorData* trace, int32_t markerPosition1, TSorBlockKeyEvents1E& e) {
    const TSorBlockKeyEvents& events = *trace->keyEvents;
    const int32_t t1 = e.EPT;
    const int32_t start = EventTimeOf(trace, static_cast<double>(markerPosition1) - kFourKm);
    e.ML[0] = start;
    for (int i = 0; i < events.events.count; ++i) {
        const TSorBlockKeyEvents1E* k = events.GetEvent(i);
        if (k->EPT < t1 && k->ML[2] > start)
            e.ML[0] = k->ML[2];
    }
    e.ML[1] = t1;
    const double p = trace->GetPulseWidthAt(0);
    if (p <= 0) {
        e.ML[2] = e.EPT;
    } else {
        double limit = static_cast<double>(e.EPT) + 50 * p;
        if (trace->fxdParams->GetPulseWidthAt(0) < 50)
            limit += 25 * p;
        const int32_t end = FindEventEnd(trace, trace->EventTimeToTraceTime(e.EPT), trace->EventTimeToTraceTime(limit));
        e.ML[2] = Saturate(trace->TraceTimeToEventTime(end));
    }
    const int32_t after = Saturate(static_cast<double>(e.ML[2]) + EventTimeOf(trace, kFourKm));
    e.ML[3] = after;
    for (int i = 0; i < events.events.count; ++i) {
        const TSorBlockKeyEvents1E* k = events.GetEvent(i);
        if (k->EPT > t1 && k->EPT < after)
            e.ML[3] = k->EPT;
    }
}

// The Splice Loss read-out's figure for the lines over markers 0..1 and 3..4 at marker 2 (stored times), in
// 0.001 dB; 0 where the lines give none.
int16_t MarkerLinesLoss(const TSorData* trace, const int32_t (&t)[TRefBox::MarkersCount]) {
    auto line = [&](int32_t a, int32_t b) {
        TTraceLine l{trace->EventTimeToTraceTime(a), trace->EventTimeToTraceTime(b), 0, 0, true};
        FitLineBetween(trace, l.t1, l.t2, l.slope, l.intercept);
        return l;
    };
    if (!(t[0] < t[1] && t[1] <= t[2] && t[2] <= t[3] && t[3] < t[4]))
        return 0;
    const std::optional<double> loss =
        SpliceLossAt(*trace, line(t[0], t[1]), line(t[3], t[4]), trace->EventTimeToTraceTime(t[2]));
    if (!loss)
        return 0;
    return static_cast<int16_t>(std::clamp(std::round(*loss * 1000), -32768.0, 32767.0));
}

} // namespace

void TfrmChild::InsertEventAtMarkers() {
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    TSorData* trace = ref->data;
    int32_t t[TRefBox::MarkersCount];
    for (int i = 0; i < TRefBox::MarkersCount; ++i)
        t[i] = EventTimeOf(trace, RefBox->GetMarker(i)->GetPosition());
    const TRefRegime regime = RefBox->Regime();
    if (regime == rgLength || regime == rgApprox) {
        auto* e = new TSorBlockOZMEvents1E;
        e->EC = regime == rgLength ? "GU9999" : "DU9999";
        e->LMT = regime == rgLength ? "2P" : "LS";
        e->ML[0] = t[1];
        e->ML[1] = t[3];
        e->ML[2] = 0;
        e->CMT = "";
        if (InsertOZMEvent(trace, e) != 0)
            delete e; // outside the trace: refused, still ours
    } else if (regime == rgDamping || regime == rgReflection) {
        auto* e = new TSorBlockKeyEvents1E;
        if (regime == rgDamping) {
            e->EPT = t[2];
            e->EC = "0A9999";
            e->ML[0] = t[0];
            e->ML[1] = t[1];
            e->ML[2] = t[3];
            e->ML[3] = t[4];
            e->ML[4] = 0;
        } else {
            e->EPT = t[1];
            e->EC = "1A9999";
            PlaceReflectiveMarkers(trace, RefBox->GetMarker(1)->GetPosition(), *e);
            e->ML[4] = t[3];
        }
        e->ACI = kManualAci;
        e->LMT = "??";
        e->CMT = "";
        const int index = InsertEvent(trace, e, 0);
        if (index < 0) {
            delete e;
        } else {
            // The mark splits the section it stands in: each half gets the attenuation its own points
            // show, and in Splice Loss the mark keeps the loss its lines read, so that the cumulative
            // losses still follow the trace.
            MeasureSectionAttenuation(trace, index);
            MeasureSectionAttenuation(trace, index + 1);
            if (regime == rgDamping)
                e->unclampedLoss = e->EL = MarkerLinesLoss(trace, t);
            UpdateEndToEndLoss(trace);
            host_.EventsTableShowEvent(true, index);
        }
    }
    RebuildEvents(true);
    RefBoxMarkerPositionChanged(nullptr, 0);
    Modified = true;
}

void TfrmChild::DeleteEventsBetweenMarkers() {
    TRef* ref = RefList.CurrentRef();
    if (!ref)
        return;
    TSorData* trace = ref->data;
    const int32_t a = EventTimeOf(trace, RefBox->GetMarker(1)->GetPosition());
    const int32_t b = EventTimeOf(trace, RefBox->GetMarker(3)->GetPosition());
    // From the end, so that the indexes still to visit stay valid. The first event (the fibre's
    // start) and the end-type events always stay.
    for (int i = trace->keyEvents->events.count - 1; i >= 1; --i) {
        const TSorBlockKeyEvents1E* e = trace->keyEvents->GetEvent(i);
        if (e->EPT >= a && e->EPT <= b && !IsEndType(e))
            DeleteEvent(trace, i, 1);
    }
    UpdateEndToEndLoss(trace);
    for (int i = trace->ozmEvents->events.count - 1; i >= 0; --i) {
        const TSorBlockOZMEvents1E* e = trace->ozmEvents->GetEvent(i);
        if (e->ML[0] >= a && e->ML[1] <= b)
            DeleteEvent(trace, i, 0);
    }
    RebuildEvents(true);
    RefBoxMarkerPositionChanged(nullptr, 0);
    Modified = true;
}
