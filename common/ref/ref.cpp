#include "common/ref/ref.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/linefit.h"
#include "common/trace/sordata.h"

#include <cmath>
#include <cstdlib>

TRef::TRef() : data(new TSorData()) {}

TRef::TRef(const TString& name) : data(new TSorData()), fileName(name) {}

TRef::~TRef() {
    delete data;
}

void TRef::Assign(const TRef* other) {
    if (!other || other == this)
        return;
    color = other->color;
    data->Assign(other->data);
    fileName = other->fileName;
    pasted = other->pasted;
    isEmpty = 0;
    title = other->title;
}

double TRefTypicalValues::GetAttenuation(int32_t wavelengthNm) const {
    struct Entry {
        int32_t nm;
        double dbPerKm;
    };
    static constexpr Entry kTable[] = {{1310, 0.3}, {1550, 0.19}, {1625, 0.22}, {1626, 0.2}};
    const Entry* best = &kTable[0];
    for (const Entry& e : kTable)
        if (std::llabs(static_cast<int64_t>(e.nm) - wavelengthNm) <
            std::llabs(static_cast<int64_t>(best->nm) - wavelengthNm))
            best = &e;
    return best->dbPerKm;
}

double ReflectanceByPulseFit(TSorData* trace, int32_t a, double b, double c, double d, double e) {
    if (!trace || a < 0)
        return 0.0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const TSorBlockDataPoints& pts = *trace->dataPts;
    const double bc = -fx.BC * 0.1;
    const double w = trace->GetPulseWidthAt(0);
    const double l = (fx.DS.empty() ? 0.0 : fx.DS[0]) * 0.0001;
    if (!(l > 0))
        return 0.0; // no point spacing: no pulse in points

    const double m = EstimateRecoveryRate(trace) * l;
    // Points the receiver needs to recover by 1.5 dB; kept in double so that a tiny rate cannot overflow.
    const double r = m <= 0 ? 0.0 : std::floor(1.5 / m + 1);
    const double t = fx.GetPulseWidthAt(0) * 4.9999999999999997224 / l;
    const double n = pts.GetPointCount();
    if (r + 1 >= t || a + r + t + 1 >= n)
        return 0.0;

    const double gi = fx.GI * 1e-5;
    const double uo = trace->genParams->UO;
    auto dist = [&](int32_t k) { return 299792.5 / gi * (fx.PointToTime(k) - uo) * 1e-10; };
    const double cell = dist(a + 1) - dist(a);

    // r < t < n - a here, so every index below stays inside the points.
    auto p = [&](double k) { return pts.GetPoint(static_cast<int32_t>(a + k)); };
    double i = r;
    while (i < t * 0.5) {
        if (p(i) >= p(i + 1))
            break;
        i += 1;
    }
    const int tp = static_cast<int>(t);
    double sum = 0;
    int32_t count = 0;
    for (double f = i; f <= t; f += 1) {
        const float model = PulseModelLevel(static_cast<float>(e), static_cast<float>(c * cell),
                                            static_cast<float>(d * cell), tp, static_cast<int>(f));
        sum += std::pow(10.0, 0.2 * p(f)) - std::pow(10.0, 0.2 * (b - model));
        ++count;
    }
    const double g = sum / count;
    // No excess (a zero sum included) leaves nothing to take the logarithm of.
    if (g <= 0)
        return bc;
    return bc + 10 * std::log10(w * g / std::pow(10.0, 0.2 * b));
}
