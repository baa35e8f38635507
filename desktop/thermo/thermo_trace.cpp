// Temperature traces by comparison with a reference trace, the "ATP" record and the final cut.
#include "desktop/thermo/thermo_trace.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "common/trace/sordata.h"
#include "desktop/thermo/thermo_detail.h"
#include "platform/core/paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace thermo_detail;

namespace thermo_detail {

// Overwrites the points of t, so a caller must have read all the levels it needs from t
// beforehand. The unprocessed points, the filtered flag and the "LINF" items belong to the former
// levels and go with them. If the counts differ, only the common part is written.
void StoreTemperatures(TSorData* t, const std::vector<double>& temperatures) {
    delete t->unprocessedDataPts;
    t->unprocessedDataPts = nullptr;
    t->ozmParams->SetFiltered(false);
    TSorBlockEmbData* emb = t->embData;
    // Runs from the end so that a deletion does not shift the items still to be visited.
    for (int i = emb->items.count - 1; i >= 0; --i)
        if (emb->GetItem(i)->description.CompareNoCase(TString("LINF")) == 0)
            emb->DeleteItem(i);

    // Scale factor and data mode come before the first SetPoint, so that the values are coded the
    // way the finished trace is read.
    t->dataPts->GetFirstSet()->SF = 10000;
    t->dataPts->SetDataMode(2);
    const int32_t n = std::min(t->dataPts->GetPointCount(), static_cast<int32_t>(temperatures.size()));
    for (int32_t i = 0; i < n; ++i)
        t->dataPts->SetPoint(i, temperatures[static_cast<size_t>(i)]);
    t->ozmParams->SetTemperatureTrace(true);
    t->ozmParams->TYP = "TC";
    t->modified = true;
}

} // namespace thermo_detail

namespace {

// Items a trace carries in its file: the linear copy of the points lives in memory only.
int SavedItemCount(const TSorData* t) {
    // A trace whose items all have the write flag off counts as 0, which makes CalcThermoTraceATP
    // take kFallback and ignore an embedded trace.
    int n = 0;
    for (int i = 0; i < t->embData->items.count; ++i)
        if (t->embData->GetItem(i)->GetWriteFlag())
            ++n;
    return n;
}

} // namespace

double DeviceTemperature(const TSorData* trace) {
    const TSorBlockOZMParameters* p = trace->ozmParams;
    // The stored value is in 0.01 K: 29815 gives 298.15 - 273.15 = 25 degrees.
    if (p->TEMPK > 0)
        return p->TEMPK * 0.01 - 273.15;
    return p->TEMP2 * 0.01 - 273.15;
}

double ThermoFactorAt(double k, double T) {
    // The factor falls with the square of the absolute temperature: k itself at 26.85 degrees (300
    // K), about 1.206 k at 0 degrees.
    const double kelvin = T + 273.15;
    return k * 300.0 * 300.0 / (kelvin * kelvin);
}

void ReadAtpParams(TUnitATP& record, const TEmbData1E* item, const char* device) {
    // Without an item the record keeps what the caller put in it, and only the patch is applied.
    if (item) {
        const uint8_t* bytes = item->GetBytes();
        const int32_t n = bytes ? std::clamp<int32_t>(item->dataSize, 0, static_cast<int32_t>(sizeof(TUnitATP))) : 0;
        std::memset(static_cast<void*>(&record), 0, sizeof(TUnitATP));
        if (n > 0)
            std::memcpy(static_cast<void*>(&record), bytes, static_cast<size_t>(n));
    }
    const std::string patch = plat::JoinPath(plat::FolderPath(plat::Folder::Etc), "unit_patch.ini");
    if (LoadATPPatch(record, patch.c_str(), device) == 0)
        LoadATPPatch(record, patch.c_str(), "NODEVICE");
}

bool ReadTraceAtp(const TSorData* trace, TUnitATP& record) {
    std::memset(static_cast<void*>(&record), 0, sizeof(TUnitATP));
    const TEmbData1E* item = trace->embData->FindItem(TString("ATP"));
    // The patch is skipped too, so the record stays all zero.
    if (!item)
        return false;
    ReadAtpParams(record, item, trace->supParams->OMSN.text);
    return true;
}

TSorData* EmbeddedSorTrace(const TSorData* trace) {
    if (!trace || !trace->embData)
        return nullptr;
    const TEmbData1E* item = trace->embData->FindItem(TString("SOR"));
    return item ? item->GetSorData() : nullptr;
}

// Walks s point by point, turning its level difference from the reference into degrees around the
// device temperature. The thermal factor is carried along and renewed only when the temperature
// has moved by more than a degree. All levels are read before StoreTemperatures replaces them.
int CalcThermoTraceATP(TSorData* s, const TSorData* r, double a, double b, double c, double kFallback, double k,
                       int shift) {
    const double UO = s->genParams->UO;
    const int32_t zeroPoint = PointOf(s, UO);
    const double Tdev = DeviceTemperature(s);
    double anchor = Tdev;
    double slope = b;
    double offset = 0.0;

    TUnitATP atp;
    if (ReadTraceAtp(s, atp)) {
        // A record overrides the caller's a, b and c. Positions count in 2e-5 km: LbegT0 = 5000
        // and LendT0 = 15000 give a = 0.1 km and c = 0.2 km.
        a = atp.LbegT0 * 2e-5;
        c = atp.LendT0 * 2e-5 - a;
        slope = -atp.ACI0 * 1e-4;
        offset = atp.dEL0 * 1e-4;
    }

    double base = kFallback;
    if (SavedItemCount(s) > 0) {
        base = k;
        if (const TSorData* embedded = EmbeddedSorTrace(s))
            r = embedded;
    }
    // The factor divides every level difference.
    if (!r || base == 0.0 || !Usable(s) || PointCount(r) <= 0)
        return 0;

    const double kmt = KmPerTime(s);
    // The window is given in km from the user offset, while levels are looked up by time, hence
    // the division and the added UO.
    const double tA = a / kmt + UO;
    const double width = c / kmt;
    const double levelDiff = MeanLevelAt(r, tA, width, 1) - MeanLevelAt(s, tA, width, 1);
    const double noiseLimit = -r->ozmParams->GetSnrDb();

    const int32_t nS = PointCount(s);
    // Computed in 64 bits so that subtracting the shift cannot overflow; a shift past the end of
    // the reference leaves 0 points to compare.
    const int32_t nCompared =
        static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(PointCount(r)) - shift, nS), 0));
    // Points that the loop does not reach keep this device temperature.
    std::vector<double> T(static_cast<size_t>(nS), std::clamp(Tdev, -50.0, 100.0));
    int valid = 1;
    double factor = base;
    for (int32_t i = 0; i < nCompared; ++i) {
        const double x = Dist(s, s->fxdParams->PointToTime(i));
        // The slope correction is zero in the middle of the window, where levelDiff was taken, and
        // grows to both sides.
        const double w = (x - a - 0.5 * c) * slope;
        double refLevel = r->dataPts->GetPoint(static_cast<int64_t>(i) + shift);
        if (i > zeroPoint)
            refLevel -= offset;
        // The first eleven points cannot trigger the limit. Once it is hit, valid stays 0 for the
        // rest of the trace, even if the reference rises again.
        if (noiseLimit > refLevel && i > 10) {
            // Beyond the reference's noise limit the device temperature stands.
            valid = 0;
            anchor = Tdev;
        }
        const double diff = s->dataPts->GetPoint(i) - refLevel + levelDiff + w;
        double t = -diff / factor * valid + Tdev;
        // One correction step, not an iteration. With Tdev = 26.85, base = 0.01 and diff = -0.2
        // the first t is 46.85 (320 K); the factor becomes 0.00879 and t 49.61. That value is the
        // new anchor, and the factor holds for the following points until t leaves it by more than
        // 1 degree.
        if (i > zeroPoint && valid == 1 && std::fabs(t - anchor) > 1) {
            factor = ThermoFactorAt(base, t);
            t = -diff / factor * valid + Tdev;
            anchor = t;
        }
        T[static_cast<size_t>(i)] = std::clamp(t, -50.0, 100.0);
    }

    // A second vector keeps the mean on unsmoothed values: 20, 24, 28 becomes 20, 22, 26.
    std::vector<double> points(T.size());
    for (size_t i = 0; i < T.size(); ++i)
        points[i] = i == 0 ? T[0] : (T[i] + T[i - 1]) / 2;
    StoreTemperatures(s, points);
    s->SetLevelMax(100);
    s->SetLevelMin(-50);
    return 1;
}

// Takes the change from the embedded trace E to s, less the course of the model r, as the
// temperature signal. The event window of r fixes the zero level, and the factor follows the
// temperature as in CalcThermoTraceATP, but starts from its value at Tdev.
int CalcThermoTraceRef(TSorData* s, const TSorData* r, double k, double Tmin, double Tmax) {
    const double Tdev = DeviceTemperature(s);
    double anchor = Tdev;
    double factor = ThermoFactorAt(k, Tdev);
    const TSorData* E = EmbeddedSorTrace(s);
    if (!E || !r || !Usable(s) || PointCount(r) <= 0 || PointCount(E) <= 0 || factor == 0.0)
        return 0;
    const int nEvents = r->keyEvents->events.count;
    if (nEvents <= 0)
        return 0;

    // The second event supplies the window; a lone event has to serve itself.
    const TSorBlockKeyEvents1E* ev = r->keyEvents->GetEvent(nEvents < 2 ? nEvents - 1 : 1);
    const double ml1 = EventTime(r, ev->ML[0]);
    const double ml2 = EventTime(r, ev->ML[1]);
    const double m = MeanLevelAt(s, ml1, ml2 - ml1, 1) - MeanLevelAt(E, ml1, ml2 - ml1, 1);
    // The 5.0 here cancels the 5.0 in refLevel. Since m removes the mean difference between s and
    // E, R is near 0 in the middle of the window, which maps it to Tdev.
    const double offset = r->GetValueAtTime(ml1 + (ml2 - ml1) * 0.5, 0) + 5.0 + m;

    const int32_t endPoint = static_cast<int32_t>(std::ceil(r->fxdParams->TimeToPoint(EventTime(r, r->keyEvents->ELMP2))));
    const int32_t zeroPoint = PointOf(r, 0);

    const int32_t n = PointCount(s);
    std::vector<double> T(static_cast<size_t>(n));
    int valid = 1;
    for (int32_t i = 0; i < n; ++i) {
        const double refLevel = r->dataPts->GetPoint(i) + 5.0;
        // Behind the end that ScaleThermoTrace writes into ELMP2 the signal is multiplied by 0,
        // leaving Tdev within the limits.
        if (i >= endPoint)
            valid = 0;
        const double R = E->dataPts->GetPoint(i) - s->dataPts->GetPoint(i) + offset - refLevel;
        double t = std::clamp(R / factor * valid + Tdev, Tmin, Tmax);
        if (i > zeroPoint && valid == 1 && std::fabs(t - anchor) > 1) {
            factor = ThermoFactorAt(k, t);
            t = R / factor * valid + Tdev;
            anchor = t;
        }
        T[static_cast<size_t>(i)] = t;
    }
    StoreTemperatures(s, T);
    s->SetLevelMax(140);
    s->SetLevelMin(-60);
    return 1;
}

// Lays the model section by section, carrying the level o and the start point j from one event to
// the next. The event count is checked before the first write, so a refused trace stays unchanged.
void ScaleThermoTrace(TSorData* t, int16_t sf, double a, double k, int c) {
    if (!Usable(t))
        return;
    const TSorBlockFixedParameters* fx = t->fxdParams;
    // Half a pulse in points: 100 ns is 500 time units of 100 ps for the half, and with DS[0] =
    // 100000 (10 units per point) that makes 50 points.
    const int32_t halfPulse =
        static_cast<int32_t>(std::ceil(5.0 * t->GetPulseWidthAt(0) / (fx->DS[0] * 1e-4)));
    const double upper = t->levelMax;
    const double lower = t->levelMin;
    const double h = DeviceTemperature(t) * k;
    const int nEvents = t->keyEvents->events.count;
    if (nEvents < 2)
        return;

    TSorBlockDataPoints* dp = t->dataPts;
    // Every point keeps its level under the new scale factor, the ones the model leaves alone included.
    dp->GetFirstSet()->SF = sf;
    const int32_t n = dp->GetPointCount();
    for (int32_t i = 0; i < n; ++i)
        dp->SetRawPoint(i, dp->GetPoint(i));

    const TSorBlockKeyEvents1E* ev0 = t->keyEvents->GetEvent(0);
    const int32_t point0 = PointOf(t, EventTime(t, ev0->EPT));
    for (int32_t i = 0; i < std::min(point0, n); ++i)
        dp->SetPoint(i, lower);

    double o = a;
    if (c >= 1) {
        const TSorBlockKeyEvents1E* ev1 = t->keyEvents->GetEvent(1);
        const double ml1 = EventTime(t, ev1->ML[0]);
        const double ml2 = EventTime(t, ev1->ML[1]);
        // Extends the section's attenuation back from the window middle to event 0. A mean of -3
        // dB, 5 km away at ACI 200 (0.2 dB/km), gives o = -2 dB. It has to be read before the loop
        // below overwrites the window.
        o = MeanLevelAt(t, ml1, ml2 - ml1, 0) +
            KmPerTime(t) * ((ml1 + ml2) / 2 - EventTime(t, ev0->EPT)) * ev1->ACI * 0.001;
    }

    int32_t j = point0;
    for (int e = 1; e < nEvents; ++e) {
        const TSorBlockKeyEvents1E* prev = t->keyEvents->GetEvent(e - 1);
        const TSorBlockKeyEvents1E* ev = t->keyEvents->GetEvent(e);
        // An ER of 0 means no reflection, so the section starts without a peak.
        const double peak = prev->ER != 0 ? EventHeightForReflectance(t, fx->PointToTime(j), prev->ER * 0.001) : 0.0;
        // The fall in dB from one point to the next, from the distance between two neighbouring
        // points.
        const double B = (Dist(t, fx->PointToTime(j + 1)) - Dist(t, fx->PointToTime(j))) * ev->ACI * 0.001;
        for (int32_t p = j; p < j + halfPulse && p < n; ++p)
            dp->SetPoint(p, std::min(peak + o - (p - j) * B, upper));
        const int32_t pointK = PointOf(t, EventTime(t, ev->EPT));
        for (int32_t p = j + halfPulse, step = 0; p <= pointK && p < n; ++p, ++step)
            dp->SetPoint(p, o - step * B);
        // Level behind the event: with o = 0, 100 points of B = 0.001 and a loss of 200 (0.2 dB)
        // it is -0.3 dB, less h at event 1.
        o = o - (pointK - j) * B - (ev->unclampedLoss * 0.001 + (e == 1 ? h : 0.0));
        j = pointK;
    }
    t->keyEvents->ELMP2 = t->keyEvents->GetEvent(nEvents - 1)->EPT;
    t->modified = true;
}

void TruncateAfterFiberEnd(TSorData* t) {
    const double kmt = KmPerTime(t);
    if (kmt <= 0)
        return;
    // Stays 0 when no end event is found, which puts the cut 3 km behind the user offset.
    double tEnd = 0;
    for (int i = 0; i < t->keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* ev = t->keyEvents->GetEvent(i);
        if (IsEndTypeEvent(ev)) {
            tEnd = ev->EPT;
            break;
        }
    }
    TSorBlockFixedParameters* fx = t->fxdParams;
    const double tCut = 3.0 / kmt + EventTime(t, tEnd);
    const int32_t n = std::max(PointOf(t, tCut), 0);

    for (TSorBlockDataPoints* dp : {t->dataPts, t->unprocessedDataPts}) {
        if (!dp)
            continue;
        dp->GetFirstSet()->points.resize(static_cast<size_t>(n), 0);
        // The values have to be rebuilt because the stored points were resized directly.
        dp->RebuildValues();
    }
    // The segments up to the cut keep their points; later ones go, so the point count stays in step.
    const int segments = std::min<int>(fx->TPW, static_cast<int>(std::min({fx->PWU.size(), fx->DS.size(), fx->NPPW.size()})));
    int32_t left = n;
    for (int k = 0; k < segments; ++k) {
        int32_t& count = fx->NPPW[static_cast<size_t>(k)];
        // With n = 700 and segments of 500, 400 and 300 points, the first stays whole, the second
        // is cut to 200 and the third is dropped, leaving TPW = 2. The last segment takes whatever
        // is left, so the counts add up to n.
        if (k == segments - 1 || left <= count) {
            count = left;
            fx->PWU.resize(static_cast<size_t>(k + 1));
            fx->DS.resize(static_cast<size_t>(k + 1));
            fx->NPPW.resize(static_cast<size_t>(k + 1));
            fx->TPW = static_cast<int16_t>(k + 1);
            break;
        }
        left -= count;
    }
    // Limited before the cast, since converting a double outside the int32 range is undefined.
    fx->AR = static_cast<int32_t>(std::clamp(std::trunc(tCut), -2147483648.0, 2147483647.0));
    t->modified = true;
}
