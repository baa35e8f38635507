#include "analysis/events/measure.h"

#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/pointtimes.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sorfigures.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Peak level from which a reflection counts as saturated.
constexpr double kSaturatedPeak = -0.2;
// A section is shown to gain, or to fall faster than fibre, only where the trace rises or falls this many
// times clear of what the scatter of its points lets its slope be off by.
constexpr double kClearOfScatter = 3.0;
// Right-hand markers this close to the end of the data put a fibre end against the bottom of the scale.
constexpr double kEndMargin = 10.0;
// Points short of the data's end within which an end that is no fibre end stands at the data's end.
constexpr double kDataEndPoints = 4.0;

// Event, marker and summary times (EPT, ML1..ML5, ELMP/RLMP) are stored from the user offset, the zero
// point, while the points lie on their own time axis. Each time read from an event is taken onto the
// points here, and each time found on the points is stored back from the offset.
double OnPoints(const TSorData* trace, double stored) {
    return trace->EventTimeToTraceTime(stored);
}
int32_t OnPointsI(const TSorData* trace, double stored) {
    return SaturateI32(OnPoints(trace, stored));
}
int32_t FromOffset(const TSorData* trace, double onPoints) {
    return SaturateI32(trace->TraceTimeToEventTime(std::trunc(onPoints)));
}

// Level of the trace at a stored time.
double Level(const TSorData* trace, double stored) {
    return trace->GetValueAtTime(OnPoints(trace, stored), 1);
}

// The line fitted over the section between two stored times, as level = slope * t + intercept with t
// on the points.
void FitSection(const TSorData* trace, double a, double b, double& slope, double& intercept) {
    FitLine(trace, OnPoints(trace, a), OnPoints(trace, b), slope, intercept);
}

// The lines of an event's two sections kept while it is measured (its points do not change meanwhile):
// its reflectance and its loss read the same lines, each fitted once.
struct SectionFit {
    struct Line {
        bool has = false;
        double a = 0, b = 0, slope = 0, intercept = 0;
    };
    Line lines[2];
    int next = 0;
};
void FitSection(const TSorData* trace, double a, double b, double& slope, double& intercept, SectionFit* kept) {
    if (kept)
        for (const SectionFit::Line& l : kept->lines)
            if (l.has && l.a == a && l.b == b) {
                slope = l.slope;
                intercept = l.intercept;
                return;
            }
    FitSection(trace, a, b, slope, intercept);
    if (kept) {
        kept->lines[kept->next] = {true, a, b, slope, intercept};
        kept->next = 1 - kept->next;
    }
}

// km of a time span x.
double Dist(const TSorData* trace, double x) {
    return trace->fxdParams->TimeToKm(x);
}

// End of the data: the time just past the last point.
double DataEnd(const TSorData* trace) {
    return trace->fxdParams->GetEndTime();
}

// Base level under a peak: the line over ML1..ML2 at EPT. An event with no fibre before it (the start,
// whose left markers close up at the zero point) stands on the fibre after it, ML3..ML4, instead of on a
// line fitted to nothing, which would give it any reflectance.
double BaseLevel(const TSorData* trace, const TSorBlockKeyEvents1E* event, SectionFit* kept = nullptr) {
    double s = 0, q = 0;
    if (event->ML[1] <= event->ML[0] && event->ML[3] > event->ML[2])
        FitSection(trace, event->ML[2], event->ML[3], s, q, kept);
    else
        FitSection(trace, event->ML[0], event->ML[1], s, q, kept);
    return s * OnPoints(trace, event->EPT) + q;
}

// Level of the peak; a missing ML5 is set to the time of the maximum between EPT and ML3.
double PeakLevel(const TSorData* trace, TSorBlockKeyEvents1E* event) {
    if (event->ML[4] != 0)
        return Level(trace, event->ML[4]);
    int timeOfMax = 0;
    const double v =
        trace->GetMaxInRange(OnPointsI(trace, event->EPT), OnPointsI(trace, event->ML[2]), timeOfMax);
    event->ML[4] = FromOffset(trace, timeOfMax);
    return v;
}

// The pulse's extent in time units at a stored time.
double PulseTime(const TSorData* trace, double stored) {
    return 5.0 * trace->fxdParams->GetPulseWidthAt(OnPoints(trace, stored));
}

char ReflectiveClass(const TSorData* trace, double peak, double height) {
    if (peak >= kSaturatedPeak)
        return '2';
    return height > ReflectiveHeightThreshold(trace, peak) ? '1' : '0';
}

int32_t EventCount(const TSorData* trace) {
    return trace->keyEvents->events.count;
}

TSorBlockKeyEvents1E* EventAt(const TSorData* trace, int32_t i) {
    return trace->keyEvents->events.items[i];
}

bool IsReflectiveCode(const TSorBlockKeyEvents1E* event) {
    return event->EC.length > 0 && event->EC.text[0] != '0';
}

// ML5 at the highest level between ML2 and ML3; with adjust 1 EPT and ML3 follow a peak above ML2.
void FindPeakBetweenMarkers(TSorData* trace, TSorBlockKeyEvents1E* event, int adjust) {
    int timeOfMax = 0;
    trace->GetMaxInRange(OnPointsI(trace, event->ML[1]), OnPointsI(trace, event->ML[2]), timeOfMax);
    event->ML[4] = FromOffset(trace, timeOfMax);
    if (adjust == 1 && Level(trace, event->ML[1]) < Level(trace, event->ML[4]))
        PlaceMarkersAfterPeak(trace, event);
}

// An event along the fibre whose peak stands clear of the noise, but reflects less than the trace's
// reflectance threshold, reports no reflection: kept for its loss, it is a splice. The start and the end
// are events whatever they reflect, and keep their class; so does a trace that sets no threshold.
void NoReflectionUnderTheThreshold(const TSorData* trace, TSorBlockKeyEvents1E* event) {
    const double threshold = trace->fxdParams ? -(trace->fxdParams->RT * 0.001) : 0.0;
    if (threshold < 0 && event->EC.length > 0 && event->EC.text[0] == '1' && event->ER * 0.001 < threshold)
        event->EC.text[0] = '0';
}

void EventReflectance(TSorData* trace, TSorBlockKeyEvents1E* event, SectionFit* kept);
void EventReflectanceWithLoss(TSorData* trace, TSorBlockKeyEvents1E* event, double x, SectionFit* kept);
void EventLoss(TSorData* trace, TSorBlockKeyEvents1E* event, SectionFit* kept);

void MeasureReflectanceAndLoss(TSorData* trace, TSorBlockKeyEvents1E* event) {
    SectionFit kept;
    EventReflectance(trace, event, &kept);
    EventLoss(trace, event, &kept);
    const bool start = EventCount(trace) > 0 && EventAt(trace, 0) == event;
    bool later = false; // a later event of the trace's table
    for (int32_t i = 1; i < EventCount(trace) && !later; ++i) later = EventAt(trace, i) == event;
    const double before = static_cast<double>(event->ML[1]) - event->ML[0];
    // behind a launch cable: the zero point set past the trace's own launch
    const bool cable = trace->genParams && trace->genParams->UO > 0;
    if (before < 0 || (before == 0 && !later) || (start && (!cable || before < 2.0 * PulseTime(trace, event->EPT)))) {
        // The start of the fibre has no fibre before it to measure a loss against: instruments store 0
        // there, and a line fitted over the launch gives anything up to the limit of the field. A launch
        // at a zero point set past a launch cable has the cable before it, and its loss is measured. A later
        // event's markers closed on one point read a level: a section too short for a line of its own.
        event->unclampedLoss = 0;
        event->EL = 0;
        return;
    }
    if (event->unclampedLoss < 0)
        EventReflectanceWithLoss(trace, event, event->unclampedLoss * 0.001, &kept);
}

} // namespace

bool IsEndTypeEvent(const TSorBlockKeyEvents1E* event) {
    if (!event || event->EC.length < 2)
        return false;
    const char c = event->EC.text[1];
    return c == 'E' || c == 'D' || c == 'O';
}

void SetCodeChar(TString& code, int i, char c) {
    if (i < 0 || c == 0)
        return;
    while (code.length <= i)
        code += " ";
    code.text[i] = c;
}

void CalcEventReflectance(TSorData* trace, TSorBlockKeyEvents1E* event) { EventReflectance(trace, event, nullptr); }

namespace {
void EventReflectance(TSorData* trace, TSorBlockKeyEvents1E* event, SectionFit* kept) {
    if (!trace || !event)
        return;
    event->ER = 0;
    const double v = PeakLevel(trace, event);
    double z = BaseLevel(trace, event, kept);
    if (z < trace->levelMin)
        z = trace->levelMin;
    const double r =
        ReflectanceAtPosition(trace, OnPoints(trace, event->ML[4]), Level(trace, event->ML[4]) - z);
    SetCodeChar(event->EC, 0, ReflectiveClass(trace, v, v - z));
    event->ER = SaturateI32(r * 1000);
}

void EventReflectanceWithLoss(TSorData* trace, TSorBlockKeyEvents1E* event, double x, SectionFit* kept) {
    if (!trace || !event)
        return;
    event->ER = 0;
    const double v = PeakLevel(trace, event);
    const double z = BaseLevel(trace, event, kept);
    const double r =
        ReflectanceAtPosition(trace, OnPoints(trace, event->ML[4]), Level(trace, event->ML[4]) - z + x);
    SetCodeChar(event->EC, 0, ReflectiveClass(trace, v, v - (z - x)));
    event->ER = SaturateI32(r * 1000);
}
} // namespace

void CalcEventReflectanceWithLoss(TSorData* trace, TSorBlockKeyEvents1E* event, double x) {
    EventReflectanceWithLoss(trace, event, x, nullptr);
}

// The points of the section between two stored times, on the points' time axis; false under four.
bool SectionPoints(const TSorData* trace, double a, double b, int32_t& i, int32_t& j) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t n = static_cast<int32_t>(trace->dataPts->values.size());
    i = std::max(SaturateI32(std::ceil(fx.TimeToPoint(OnPoints(trace, a)))), 0);
    j = std::min(SaturateI32(fx.TimeToPoint(OnPoints(trace, b))), n - 1);
    return j - i >= 3;
}

// Whether the line s, q fitted over a section (one independent level per pulse) has its level at time t
// off by more than a tenth of a dB for the scatter of its slope.
constexpr double kLeastLevelError = 0.1; // dB
bool SlopeLeavesTheLevelUnmeasured(const TSorData* trace, double a, double b, double t, double s, double q) {
    int32_t i = 0, j = 0;
    if (!(b > a) || !SectionPoints(trace, a, b, i, j)) return false;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TPointTimes time(fx);
    const double dt = (time(j) - time(i)) / (j - i);
    if (!(dt > 0)) return false;
    const int32_t pulse = std::max(1, SaturateI32(std::ceil(PulseTime(trace, a) / dt)));
    double sx = 0;
    for (int32_t k = i; k <= j; ++k) sx += time(k);
    const double m = j - i + 1, mx = sx / m;
    double sxx = 0, rss = 0;
    for (int32_t k = i; k <= j; ++k) {
        const double x = time(k) - mx;
        const double e = trace->dataPts->GetPoint(k) - (s * time(k) + q);
        sxx += x * x;
        rss += e * e;
    }
    if (!(sxx > 0)) return false;
    return std::sqrt(rss / std::max(m - 2, 1.0) * pulse / sxx) * std::fabs(t - mx) > kLeastLevelError;
}

// The points a line over the section between two stored times is fitted on: fewer than four give it no
// slope to take back to an event (two neighbours give the slope of the points' own scatter).
bool TooFewPointsForASlope(const TSorData* trace, double a, double b) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t i = SaturateI32(fx.TimeToPoint(OnPoints(trace, a)));
    const int32_t j = SaturateI32(fx.TimeToPoint(OnPoints(trace, b)));
    return j > i && j - i < 3;
}

// The line of slope k through the mean of a section's points (those its line is fitted on, where they are
// too few for the section's own points).
void MeanThrough(const TSorData* trace, double a, double b, double k, double& s, double& q) {
    int32_t i = 0, j = 0;
    if (!(b >= a)) return;
    if (!SectionPoints(trace, a, b, i, j)) {
        if (!TooFewPointsForASlope(trace, a, b)) return;
        i = SaturateI32(trace->fxdParams->TimeToPoint(OnPoints(trace, a)));
        j = SaturateI32(trace->fxdParams->TimeToPoint(OnPoints(trace, b)));
    }
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TPointTimes time(fx);
    double sx = 0, sy = 0;
    for (int32_t p = i; p <= j; ++p) {
        sx += time(p);
        sy += trace->dataPts->GetPoint(p);
    }
    const double m = j - i + 1;
    s = k;
    q = sy / m - k * sx / m;
}

void CalcEventLoss(TSorData* trace, TSorBlockKeyEvents1E* event) { EventLoss(trace, event, nullptr); }

namespace {
void EventLoss(TSorData* trace, TSorBlockKeyEvents1E* event, SectionFit* kept) {
    if (!trace || !event)
        return;
    event->unclampedLoss = 0;
    event->EL = 0;
    if (event->ML[3] == 0)
        return;
    double s1 = 0, q1 = 0, s2 = 0, q2 = 0;
    FitSection(trace, event->ML[0], event->ML[1], s1, q1, kept);
    const double fitted = s1; // the lead-in's attenuation is this fit's too
    const double e = DataEnd(trace);
    if (IsEndTypeEvent(event) && OnPoints(trace, event->ML[2]) > e - kEndMargin &&
        OnPoints(trace, event->ML[3]) > e - kEndMargin) {
        s2 = 0;
        q2 = trace->levelMin;
    } else {
        FitSection(trace, event->ML[2], event->ML[3], s2, q2, kept);
        // Over a short section in the noise a fitted slope is what the scatter makes it, and taken back a few
        // hundred metres to the event it reads a loss or a gain of dBs. A side whose slope would move the
        // level at the event by more than the scatter allows keeps the other side's slope, or where neither
        // is measured the fibre's typical one, and passes through its section's mean.
        const double t = OnPoints(trace, event->EPT);
        const bool u1 = SlopeLeavesTheLevelUnmeasured(trace, event->ML[0], event->ML[1], t, s1, q1) ||
                        TooFewPointsForASlope(trace, event->ML[0], event->ML[1]);
        const bool u2 = SlopeLeavesTheLevelUnmeasured(trace, event->ML[2], event->ML[3], t, s2, q2) ||
                        TooFewPointsForASlope(trace, event->ML[2], event->ML[3]);
        const double typical = -ExpectedAttenuation(trace) * Dist(trace, 1.0);
        if (u1 || u2) {
            const double k1 = u1 ? (u2 ? typical : s2) : s1, k2 = u2 ? (u1 ? typical : s1) : s2;
            MeanThrough(trace, event->ML[0], event->ML[1], k1, s1, q1);
            MeanThrough(trace, event->ML[2], event->ML[3], k2, s2, q2);
        }
    }
    const double loss = (s1 - s2) * OnPoints(trace, event->EPT) + q1 - q2;
    event->unclampedLoss = SaturateI32(loss * 1000);
    event->EL = SaturateI16(event->unclampedLoss);
    event->LMT = "LS";
    event->ACI = AttenuationOfFit(trace, event->ML[0], event->ML[1], fitted);
}
} // namespace

void CalcLeadInAttenuation(TSorData* trace, TSorBlockKeyEvents1E* event) {
    if (!trace || !event)
        return;
    event->ACI = SectionAttenuation(trace, event->ML[0], event->ML[1]);
}

int16_t SectionAttenuation(const TSorData* trace, double a, double b) {
    const double d = b - a;
    if (!trace || !(d > 0))
        return 0;
    double s = 0, q = 0;
    FitSection(trace, a, b, s, q);
    return AttenuationOfFit(trace, a, b, s);
}

int16_t AttenuationOfFit(const TSorData* trace, double a, double b, double s) {
    const double d = b - a;
    if (!trace || !(d > 0))
        return 0;
    const double dBkm = -s * d / Dist(trace, d);
    return AttenuationMeasurable(trace, a, b, dBkm) ? SaturateI16(std::round(dBkm * 1000)) : 0;
}

bool AttenuationMeasurable(const TSorData* trace, double a, double b, double dBkm) {
    if (!trace || !trace->fxdParams || !trace->dataPts || !(b > a) || !std::isfinite(dBkm))
        return false;
    // the field holds no more; a figure beyond it is no fibre's
    if (std::fabs(dBkm * 1000) > 32767)
        return false;
    // a fall within what fibre shows is taken as measured; a steeper one, like a gain, can be the scatter's
    if (dBkm >= 0 && dBkm <= kSteeperThanFibre * ExpectedAttenuation(trace))
        return true;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TPointTimes time(fx);
    const int32_t n = static_cast<int32_t>(trace->dataPts->values.size());
    const int32_t i = std::max(SaturateI32(std::ceil(fx.TimeToPoint(OnPoints(trace, a)))), 0);
    const int32_t j = std::min(SaturateI32(fx.TimeToPoint(OnPoints(trace, b))), n - 1);
    if (j - i < 2)
        return false;
    const double dt = (time(j) - time(i)) / (j - i);
    const double kmPerTime = Dist(trace, 1.0);
    if (!(dt > 0) || !(kmPerTime > 0))
        return false;
    // The receiver's filter makes the points of one pulse move together: a section holds about one
    // independent level per pulse.
    const int32_t pulse = std::max(1, SaturateI32(std::ceil(PulseTime(trace, a) / dt)));
    double sx = 0, sy = 0;
    for (int32_t k = i; k <= j; ++k) {
        sx += time(k);
        sy += trace->dataPts->GetPoint(k);
    }
    const double m = j - i + 1, mx = sx / m, my = sy / m;
    double sxx = 0, sxy = 0;
    for (int32_t k = i; k <= j; ++k) {
        const double x = time(k) - mx;
        sxx += x * x;
        sxy += x * (trace->dataPts->GetPoint(k) - my);
    }
    if (!(sxx > 0))
        return false;
    const double slope = sxy / sxx;
    double rss = 0;
    for (int32_t k = i; k <= j; ++k) {
        const double e = trace->dataPts->GetPoint(k) - (my + slope * (time(k) - mx));
        rss += e * e;
    }
    const double spread = std::sqrt(std::max(rss, 0.0) / std::max(m - 2, 1.0) * pulse / sxx) / kmPerTime;
    return std::fabs(dBkm) >= kClearOfScatter * spread;
}

int MeasureOZMEvent(TSorData* trace, TSorBlockOZMEvents1E* event) {
    if (!trace || !event)
        return 0;
    double loss = 0;
    if (event->LMT == "LS") {
        double s = 0, q = 0;
        FitSection(trace, event->ML[0], event->ML[1], s, q);
        loss = s * (static_cast<double>(event->ML[0]) - event->ML[1]);
    } else {
        loss = Level(trace, event->ML[0]) - Level(trace, event->ML[1]);
    }
    event->EL = SaturateI16(loss * 1000);
    return 0;
}

void PlaceMarkersAfterPeak(TSorData* trace, TSorBlockKeyEvents1E* event) {
    if (!trace || !event)
        return;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const double peak = OnPoints(trace, event->ML[4]);
    const int32_t i = SaturateI32(fx.TimeToPoint(OnPoints(trace, event->ML[1])));
    const int32_t p = SaturateI32(fx.TimeToPoint(peak) + 0.5);
    event->EPT = FromOffset(trace, fx.PointToTime(FindRiseStart(trace, i, p)));
    const double pw = fx.GetPulseWidthAt(peak);
    const double ds = fx.DS.empty() ? 0.0 : fx.DS[0];
    event->ML[2] = FromOffset(trace, peak + 7.5 * pw + 3 * ds * 1e-4);
}

int RecalcEvent(TSorData* trace, TSorBlockKeyEvents1E* event, int adjust) {
    if (!trace || !event)
        return 0;
    if (IsEndTypeEvent(event)) {
        RecalcEndEvent(trace, event);
        return 0;
    }
    const bool reflective = IsReflectiveCode(event);
    const bool peakGiven = event->ML[4] != 0;
    if (reflective)
        FindPeakBetweenMarkers(trace, event, adjust);
    MeasureReflectanceAndLoss(trace, event);
    if (!reflective && peakGiven && IsReflectiveCode(event)) {
        // Classed reflective only now, its peak was taken where it stood (the analysis' table carries the
        // event search's peak). Measured again it would come in reflective and find the peak between its
        // markers, and its figures would move: find it now, as every later measurement will. Its EPT and
        // ML3 stay: only an event that came in reflective follows its peak.
        FindPeakBetweenMarkers(trace, event, 0);
        MeasureReflectanceAndLoss(trace, event);
    }
    if (!(EventCount(trace) > 0 && EventAt(trace, 0) == event))
        NoReflectionUnderTheThreshold(trace, event);
    return 0;
}

void RecalcEndEvent(TSorData* trace, TSorBlockKeyEvents1E* event) {
    if (!trace || !event)
        return;
    event->ML[4] = 0;
    event->ML[2] = event->ML[3] = FromOffset(trace, DataEnd(trace));
    SectionFit kept;
    EventReflectance(trace, event, &kept);
    EventLoss(trace, event, &kept);
    // The fibre goes on past the data's end: nothing there to lose, only points that are not there. The
    // analysis puts that end a few points short of the last (its windows need them), which a short pulse
    // on a coarse raster spans fewer of.
    const int32_t n = trace->dataPts ? static_cast<int32_t>(trace->dataPts->values.size()) : 0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const double step = n >= 2 ? fx.PointToTime(n - 1) - fx.PointToTime(n - 2) : 0.0;
    const double near = std::max(PulseTime(trace, event->EPT), kDataEndPoints * step);
    const bool atDataEnd = DataEnd(trace) - OnPoints(trace, event->EPT) <= near;
    if (event->EC.length > 1 && event->EC.text[1] == 'O' && atDataEnd) {
        event->unclampedLoss = 0;
        event->EL = 0;
    }
    trace->keyEvents->ELMP2 = event->EPT;
    UpdateEndToEndLoss(trace);
    UpdateReturnLoss(trace);
}

int RecalcAllEvents(TSorData* trace, TSorBlockKeyEvents* events) {
    if (!trace || !events)
        return 0;
    for (int32_t i = 0; i < events->events.count; ++i)
        RecalcEvent(trace, events->events.items[i], 0);
    return 0;
}

double IntegratedBackscatterLevel(TSorData* trace, double a, double b) {
    if (!trace || a >= b)
        return 0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TPointTimes time(fx);
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    const TSorBlockDataPoints& pts = *trace->dataPts;
    const int32_t i = SaturateI32(fx.TimeToPoint(a));
    const int32_t j = SaturateI32(fx.TimeToPoint(b));
    const double t0 = time(i);
    double prev = t0, last = t0 + 1, sum = 0;
    // The points hold a few thousand distinct levels at most (the file stores them as 16-bit codes), and
    // the power of each is a pow: each level's power is worked out once per call, the same double.
    constexpr uint32_t kSlots = 4096;
    std::array<uint32_t, kSlots> keys;
    std::array<double, kSlots> powers;
    std::array<bool, kSlots> filled{};
    const int64_t stored = static_cast<int64_t>(pts.values.size());
    for (int32_t k = i; k < j; ++k) {
        last = time(k + 1);
        double linear;
        if (k >= 0 && k < stored) {
            const float v = pts.values[static_cast<size_t>(k)];
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            const uint32_t slot = (bits * 2654435761u) >> 20;
            if (!filled[slot] || keys[slot] != bits) {
                filled[slot] = true;
                keys[slot] = bits;
                powers[slot] = oz.LogToLinear(v, false);
            }
            linear = powers[slot];
        } else {
            linear = oz.LogToLinear(pts.GetPoint(k), false);
        }
        sum += (last - prev) * linear;
        prev = last;
    }
    if (b > last)
        sum += (b - last) * oz.LogToLinear(pts.GetPoint(j), false);
    const int32_t seg = fx.GetPulseIndex(SaturateI32(fx.TimeToPoint(t0)));
    const double pw =
        seg >= 0 && static_cast<size_t>(seg) < fx.PWU.size() ? fx.PWU[static_cast<size_t>(seg)] : 0.0;
    return oz.LinearToLevel(sum / (5 * pw));
}

double ReturnLossBetween(TSorData* trace, double a, double b) {
    if (!trace)
        return 0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    const double pa = 5.0 * fx.GetPulseWidthAt(a);
    const double pb = 5.0 * fx.GetPulseWidthAt(b);
    const int32_t n = EventCount(trace);
    if (n == 0)
        return 0;
    const TSorBlockKeyEvents1E* first = EventAt(trace, 0);
    // A fibre that ends at the zero point has its end as its one event, past the trace's own launch: the
    // fibre after the launch is the one before that end.
    const bool endOnly = n == 1 && IsEndTypeEvent(first);
    const int32_t fibre = endOnly ? first->ML[0] : first->ML[2];
    double s = 0, l = 0;
    if ((OnPoints(trace, first->EPT) == 0 || endOnly) && a < pa) {
        // The section starts inside the front reflection: take that reflection whole.
        int timeOfMax = 0;
        l = oz.LogToLinear(trace->GetMaxInRange(0, OnPointsI(trace, fibre), timeOfMax), false);
        a = OnPoints(trace, fibre);
        s = trace->GetValueAtTime(a, 0);
    } else {
        const int32_t h = SaturateI32(fx.TimeToPoint(a));
        s = MeanLevel(trace, h, SaturateI32(fx.TimeToPoints(h, pa * 0.5) + 1), 0);
    }
    if (n > 1 || endOnly) {
        const TSorBlockKeyEvents1E* lastEvent = EventAt(trace, n - 1);
        const double last = OnPoints(trace, lastEvent->EPT);
        // a pulse past an end at the data's end would add points that are not there
        const double end = std::min(b >= last ? last + pb : b, DataEnd(trace));
        l += oz.LogToLinear(IntegratedBackscatterLevel(trace, a, end), false);
        s += EventAt(trace, endOnly ? 0 : 1)->ACI * 0.001 * Dist(trace, fibre); // km from the zero point
    }
    const double bc = GetBackscatterCoefficient(*trace);
    return 2 * (s - (bc * 0.5 + oz.LinearToLog(trace->GetPulseWidthAt(0), 1)) - oz.LinearToLevel(l));
}

namespace {

// Points a section must hold for its fitted line to read the level at its end more closely than the mean
// of four points there: a line's end is off by about 2/sqrt(n) of a point's scatter, the mean by 1/2.
constexpr int32_t kLineMinPoints = 16;
// How far the trace's levels and the table's figures may lie apart and still be one figure.
constexpr double kFiguresAgreeDb = 0.2;

// The level at `at` (on the points) on the line fitted over the section before `event`, the line whose
// slope is the section's attenuation; NaN for a section too short for that or whose attenuation was not
// measurable.
double LevelOnSection(const TSorData* trace, const TSorBlockKeyEvents1E* event, double at) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const double from = OnPoints(trace, event->ML[0]), to = OnPoints(trace, event->ML[1]);
    if (event->ACI == 0 || !(to > from) || fx.TimeToPoint(to) - fx.TimeToPoint(from) < kLineMinPoints)
        return std::nan("");
    double s = 0, q = 0;
    FitLine(trace, from, to, s, q);
    return s * at + q;
}

// The table's figures up to event `k`: every event's loss before it and each section's attenuation over
// its length, as the cumulative loss at that event.
double TableLossTo(const TSorData* trace, int32_t k) {
    double sum = 0;
    for (int32_t i = 1; i <= k; ++i) {
        const TSorBlockKeyEvents1E* e = EventAt(trace, i);
        const TSorBlockKeyEvents1E* before = EventAt(trace, i - 1);
        sum += (trace->LocationKm(OnPoints(trace, e->EPT)) - trace->LocationKm(OnPoints(trace, before->EPT))) *
                   e->ACI * 0.001 +
               before->EL * 0.001;
    }
    return sum;
}

// The end-to-end loss the trace's levels hold: the level at the zero point less that at the end, each read
// on the line fitted over the first and the last section (a few points' mean at a weak end strays by a
// tenth of a dB with their noise). Where the first sections have no line (a launch holding the receiver at
// its top, a recovery), the start is read on the first section that has one and carried back to the zero
// point by the table's figures before it, never off those points. A last section too short for a line
// gives the mean of the points before the end.
double LevelsLoss(const TSorData* trace) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TSorBlockKeyEvents& table = *trace->keyEvents;
    const int32_t n = EventCount(trace);
    const TSorBlockKeyEvents1E* first = EventAt(trace, 0);
    const TSorBlockKeyEvents1E* last = EventAt(trace, n - 1);
    // Three points' span: on a trace whose points start before the zero point (a negative acquisition
    // offset) the time of point 3 alone is no span, and the start level was read inside the next event.
    const double c = fx.PointToTime(3) - fx.PointToTime(0);
    double t = (OnPoints(trace, first->ML[2]) - fx.PointToTime(0)) * 2;
    if (OnPoints(trace, first->ML[3]) < t + c)
        t = OnPoints(trace, first->ML[3]) - c;
    // The link starts at the zero point (points before it lie on a launch cable), before the launch event,
    // whose loss every events table counts.
    const double from = std::max(OnPoints(trace, table.ELMP1), OnPoints(trace, 0));
    const TSorBlockKeyEvents1E* second = EventAt(trace, 1);
    double a = LevelOnSection(trace, second, t + c * 0.5);
    if (!std::isnan(a)) {
        a += second->ACI * 0.001 * Dist(trace, c * 0.5 + t - from) + first->EL * 0.001;
    } else {
        for (int32_t k = 2; k < n && std::isnan(a); ++k) {
            const TSorBlockKeyEvents1E* before = EventAt(trace, k - 1);
            a = LevelOnSection(trace, EventAt(trace, k), OnPoints(trace, before->EPT)) + TableLossTo(trace, k - 1) +
                before->EL * 0.001;
        }
        if (std::isnan(a))
            return std::nan("");
    }
    const double end = OnPoints(trace, last->EPT);
    double d = LevelOnSection(trace, last, end);
    if (std::isnan(d))
        d = MeanLevel(trace, SaturateI32(fx.TimeToPoint(end) - 3), 4, 0) - last->ACI * 0.001 * Dist(trace, c * 0.5);
    return a - d;
}

} // namespace

void UpdateEndToEndLoss(TSorData* trace) {
    if (!trace || trace->GetDataMode() == 2)
        return;
    const int32_t n = EventCount(trace);
    if (n <= 1)
        return;
    TSorBlockKeyEvents& table = *trace->keyEvents;
    // A link with no section of fibre measured (a cord within the launch's fall) has no backscatter to
    // read its loss on: its end-to-end loss is not measured (0, as a table without one).
    bool fibre = false;
    for (int32_t i = 1; i < n && !fibre; ++i) fibre = EventAt(trace, i)->ACI != 0;
    if (!fibre) {
        table.EEL = 0;
        return;
    }
    // One measurement, one set of figures: where the trace's levels hold what the events' losses and the
    // sections' attenuations add up to, the end-to-end loss is that sum, the end's cumulative loss. Where
    // they do not (a section's line measured over its fall into the noise), the levels' figure stands and
    // the analysis log says so.
    const double sum = TableLoss(trace), levels = LevelsLoss(trace);
    const double loss = std::isnan(levels) || std::fabs(levels - sum) <= kFiguresAgreeDb ? sum : levels;
    table.EEL = SaturateI32(loss * 1000);
}

double TableLoss(const TSorData* trace) {
    const int32_t n = trace ? EventCount(trace) : 0;
    return n > 1 ? TableLossTo(trace, n - 1) : 0.0;
}

std::string EndToEndNote(const TSorData* trace) {
    const int32_t n = trace ? EventCount(trace) : 0;
    if (n <= 1 || trace->keyEvents->EEL == 0)
        return "";
    std::string spans;
    const double zero = trace->LocationKm(OnPoints(trace, 0));
    for (int32_t i = 1; i < n; ++i) {
        const TSorBlockKeyEvents1E* e = EventAt(trace, i);
        if (e->AttenuationMeasured())
            continue;
        char span[64];
        std::snprintf(span, sizeof span, "%s%.3f-%.3f km", spans.empty() ? "" : ", ",
                      trace->LocationKm(OnPoints(trace, EventAt(trace, i - 1)->EPT)) - zero,
                      trace->LocationKm(OnPoints(trace, e->EPT)) - zero);
        spans += span;
    }
    std::string note;
    const double eel = trace->keyEvents->EEL * 0.001, sum = TableLoss(trace);
    // the stored figure is the sum truncated to 0.001 dB where it is the sum
    if (std::fabs(eel - sum) > 0.0015) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "the end-to-end loss of %.3f dB stands, as the trace's levels hold it; the events' losses and "
                      "the sections' attenuations add up to %.3f dB at the end",
                      eel, sum);
        note = line;
    }
    if (!spans.empty())
        note += (note.empty() ? "the events' losses and the sections' attenuations leave" : ", leaving") +
                std::string(" out the fibre of ") + spans + ", whose attenuation the trace does not let be measured";
    return note;
}

void UpdateReturnLoss(TSorData* trace) {
    if (!trace || trace->GetDataMode() == 2)
        return;
    TSorBlockKeyEvents& table = *trace->keyEvents;
    table.ORL = SaturateU16(
        ReturnLossBetween(trace, OnPoints(trace, table.ELMP1), OnPoints(trace, table.ELMP2)) * 1000);
    table.RLMP1 = table.ELMP1;
    table.RLMP2 = table.ELMP2;
}

void SetRefractiveIndex(TSorData* trace, double n) {
    if (!trace)
        return;
    TSorBlockFixedParameters& fx = *trace->fxdParams;
    const double old = fx.GI * 1e-5;
    for (int32_t i = 0; i < EventCount(trace); ++i) {
        TSorBlockKeyEvents1E* e = EventAt(trace, i);
        e->ACI = SaturateI16(e->ACI / old * n);
    }
    fx.GI = SaturateI32(n * 99999.99999999999 + 0.5);
    UpdateReturnLoss(trace);
}

void SetBackscatterCoefficient(TSorData* trace, double x) {
    if (!trace || trace->GetDataMode() == 2)
        return;
    TSorBlockFixedParameters& fx = *trace->fxdParams;
    const double old = GetBackscatterCoefficient(*trace); // the one the reflectances were measured with
    for (int32_t i = 0; i < EventCount(trace); ++i) {
        TSorBlockKeyEvents1E* e = EventAt(trace, i);
        if (e->ER != 0)
            e->ER = SaturateI32((e->ER * 0.001 - old + x) * 1000);
    }
    fx.BC = SaturateI16(0.5 - 10 * x);
    UpdateReturnLoss(trace);
}
