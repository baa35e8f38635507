/*
 * Splits a temperature trace at its key events and reports the sections whose hottest point
 * exceeds a threshold. FindExcesses walks the sections, takes each maximum from MaxInSection,
 * which passes over the points InDeadZone claims, and describes both ends through InfoOf. Hottest
 * and Nearest then reduce the records to one place to show. Trace, Thresholds and the dead zones
 * are plain fields that the caller sets before the search.
 */
#include "desktop/thermo/thermo_excess.h"

#include "common/trace/sordata.h"
#include "desktop/thermo/thermo_detail.h"
#include "platform/core/cp1251.h"

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace thermo_detail;

namespace {

int32_t EventPoint(const TSorData* t, int i) {
    return PointOf(t, EventTime(t, t->keyEvents->GetEvent(i)->EPT));
}

TEventInfo InfoOf(const TSorData* t, int i, double maxDist) {
    const TSorBlockKeyEvents1E* ev = t->keyEvents->GetEvent(i);
    TEventInfo info;
    info.index = i;
    // A comment of blanks, as files pad them, names nothing. (TString::Trim would take the letters of
    // code page 1251 for blanks too.)
    std::string_view comment(ev->CMT.text, static_cast<size_t>(ev->CMT.length));
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!comment.empty() && blank(comment.front()))
        comment.remove_prefix(1);
    while (!comment.empty() && blank(comment.back()))
        comment.remove_suffix(1);
    info.name = plat::Cp1251ToUtf16(comment);
    // A maximum at 5.0 km gives 0.8 for an event at 4.2 km and -0.5 for one at 5.5 km, which is
    // why Nearest compares absolute values.
    info.distance = maxDist - Dist(t, EventTime(t, ev->EPT));
    return info;
}

} // namespace

bool TTemperatureExcessCheck::InDeadZone(int32_t p) const {
    if (!Trace)
        return false;
    const int n = Trace->keyEvents->events.count;
    for (int i = 0; i < n; ++i) {
        const int64_t c = EventPoint(Trace, i);
        // A width of 5 at point 100 covers 100 to 104; a width of 0 covers nothing.
        const int64_t w = i == 1 ? DeadZone1 : DeadZone;
        if (c <= p && p < c + w)
            return true;
    }
    return false;
}

void TTemperatureExcessCheck::MaxInSection(int32_t first, int32_t last, double& maximum, int32_t& index) const {
    maximum = -100.0;
    index = 0;
    if (!Trace)
        return;
    for (int64_t p = static_cast<int64_t>(first) + 1; p < last; ++p) {
        if (InDeadZone(static_cast<int32_t>(p)))
            continue;
        const double v = Trace->dataPts->GetPoint(p);
        if (v > maximum) {
            maximum = v;
            index = static_cast<int32_t>(p);
        }
    }
}

std::vector<TTemperatureExcessInfo> TTemperatureExcessCheck::FindExcesses() const {
    std::vector<TTemperatureExcessInfo> records;
    if (!Trace)
        return records;
    const int N = Trace->keyEvents->events.count;
    // The stretch from event 0 to event 1 is not searched, so a trace with fewer than three events
    // yields no records.
    for (int k = 2; k <= N - 1; ++k) {
        double m = 0;
        int32_t j = 0;
        MaxInSection(EventPoint(Trace, k - 1), EventPoint(Trace, k), m, j);
        bool exceeded = false;
        double threshold = 0;
        // There is no break, so list order decides: with thresholds 40, 30 and a maximum of 45,
        // the record gets 30.
        for (double t : Thresholds)
            if (m > t) {
                exceeded = true;
                threshold = t;
            }
        if (!exceeded)
            continue;
        const double maxDist = Dist(Trace, Trace->fxdParams->PointToTime(j));
        TTemperatureExcessInfo r;
        r.start = InfoOf(Trace, k - 1, maxDist);
        r.end = InfoOf(Trace, k, maxDist);
        r.maxTemp = m;
        r.maxIndex = j;
        r.threshold = threshold;
        records.push_back(std::move(r));
    }
    return records;
}

// The result refers into records, so it must not outlive that vector.
const TTemperatureExcessInfo& TTemperatureExcessCheck::Hottest(const std::vector<TTemperatureExcessInfo>& records) {
    size_t best = 0;
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].maxTemp > records[best].maxTemp)
            best = i;
    return records[best];
}

const TEventInfo& TTemperatureExcessCheck::Nearest(const TTemperatureExcessInfo& record) {
    return std::fabs(record.start.distance) < std::fabs(record.end.distance) ? record.start : record.end;
}

int32_t TTemperatureExcessCheck::PulsePoints(const TSorData* trace) {
    if (!trace || !Usable(trace))
        return 0;
    const double points = trace->fxdParams->TimeToPoints(0, 5.0 * trace->GetPulseWidthAt(trace->GetStartTime()));
    // Rounds up, so 62.1 points count as 63; the cap at 1e6 keeps the cast within int32_t.
    return std::max<int32_t>(1, static_cast<int32_t>(std::min(std::ceil(points), 1e6)));
}
