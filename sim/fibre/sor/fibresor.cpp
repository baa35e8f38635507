#include "sim/fibre/sor/fibresor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim::fibre {

namespace {

[[noreturn]] void Bad(const std::string& what) {
    throw std::invalid_argument("fibre trace to SOR: " + what);
}

// Conversions to the integer fields saturate: a value out of range must not wrap.
template <class T> T Saturate(double v) {
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

int32_t Time(double t) {
    return Saturate<int32_t>(std::round(t));
}

void Check(const FibreTrace& trace) {
    if (trace.segments.empty() || trace.segments.size() > static_cast<size_t>(INT16_MAX))
        Bad("a trace needs one to 32767 pulse-width segments");
    int64_t total = 0;
    for (const SegmentTrace& s : trace.segments) {
        if (s.pointCount < 0 || s.points.size() != static_cast<size_t>(s.pointCount))
            Bad("a segment's points do not match its point count");
        total += s.pointCount;
    }
    if (total > SOR_MAX_SET_POINTS)
        Bad("at most 1000000 points");
    if (trace.groupIndex <= 0)
        Bad("the group index must be positive");
}

// The averaging count as the instrument records it: NASF accumulations per step times the steps
// counted in the NAVR:SNR pairs (one step, no pairs, when the count fits NASF).
void SetAveraging(TSorBlockOZMParameters& o, int32_t averages) {
    if (averages <= 0) {
        o.NASF = 1;
        o.SetSnrPairCount(0);
        return;
    }
    if (averages <= UINT16_MAX) {
        o.NASF = static_cast<uint16_t>(averages);
        o.SetSnrPairCount(0);
        return;
    }
    int32_t steps = (averages + UINT16_MAX - 1) / UINT16_MAX; // fewest steps; exact when a divisor fits
    for (int32_t s = steps; s <= INT8_MAX; ++s) {
        if (averages % s == 0 && averages / s <= UINT16_MAX) {
            steps = s;
            break;
        }
    }
    steps = std::min<int32_t>(steps, INT8_MAX);
    o.NASF = Saturate<uint16_t>(averages / steps);
    o.SetSnrPairCount(1);
    o.NAVR_SNR[0].NAVR = static_cast<int8_t>(steps);
    o.NAVR_SNR[0].SNR = 0;
}

void AddKeyEvent(TSorBlockKeyEvents& table, int32_t time, double lossDb,
                 const std::optional<double>& reflectanceDb, bool saturated, char kind, const char* comment) {
    auto* e = new TSorBlockKeyEvents1E();
    e->revision = table.revision;
    e->EPT = time;
    e->EL = Saturate<int16_t>(std::trunc(lossDb * 1000.0));
    e->unclampedLoss = Saturate<int32_t>(std::trunc(lossDb * 1000.0));
    e->ER = reflectanceDb ? Saturate<int32_t>(std::trunc(*reflectanceDb * 1000.0)) : 0;
    const char code[7] = {reflectanceDb ? (saturated ? '2' : '1') : '0', kind, '9', '9', '9', '9', 0};
    e->EC = code;
    e->LMT = "LS";
    e->CMT = comment;
    table.events.Add(e);
    table.TNKE = static_cast<int16_t>(table.events.count);
}

// The ground truth as a reference table: the start, the events the trace records (ghosts are echoes,
// not events), the fibre end.
void FillKeyEvents(TSorBlockKeyEvents& table, const FibreTrace& trace) {
    const TruthEvent* launch = nullptr;
    for (const TruthEvent& e : trace.events)
        if (e.kind == EventKind::Launch)
            launch = &e;
    const int32_t start = trace.startOffset < 0 ? 0 : trace.startOffset;
    AddKeyEvent(table, start, 0.0, launch ? launch->reflectanceDb : std::nullopt, launch && launch->saturated,
                'F', EventKindName(EventKind::Launch));
    for (const TruthEvent& e : trace.events) {
        if (e.kind == EventKind::Launch || e.kind == EventKind::Ghost)
            continue;
        if (table.events.count >= INT16_MAX)
            break;
        AddKeyEvent(table, Time(e.time), e.lossDb, e.reflectanceDb, e.saturated,
                    e.kind == EventKind::FibreEnd ? 'E' : 'F', EventKindName(e.kind));
    }
    table.Renumber();
    table.ELMP1 = Saturate<int32_t>(std::trunc(trace.PointTime(0)));
    table.ELMP2 =
        trace.fibreEndInTrace ? Time(trace.fibreEndTime) : Saturate<int32_t>(std::trunc(trace.EndTime()));
}

} // namespace

void FillSorData(TSorData& sor, const FibreTrace& trace, const SorOptions& options) {
    Check(trace);
    sor.DestroyBlocks();
    sor.CreateBlocks();

    TSorBlockGeneralParameters& gen = *sor.genParams;
    gen.NW = Saturate<int16_t>(trace.wavelengthNm);
    gen.FID = options.fibreId.empty() ? " " : options.fibreId.c_str();
    const std::string comment =
        options.comment.empty() ? "simulated trace, seed " + std::to_string(trace.seed) : options.comment;
    gen.CMT = comment.c_str();

    TSorBlockSupplierParameters& sup = *sor.supParams;
    sup.SN = "Lumetra";
    sup.MFID = "fibre link simulator";
    sup.OMID = "sim_fibre";

    const int32_t points = trace.PointCount();
    TSorBlockFixedParameters& x = *sor.fxdParams;
    x.DTS = options.timeStamp;
    x.AW = trace.actualWavelength;
    x.AO = trace.startOffset;
    // A start before the front panel is also kept as the front panel offset, as instruments do.
    x.FPO = trace.startOffset < 0 ? Saturate<int32_t>(-static_cast<double>(trace.startOffset)) : 0;
    const int n = static_cast<int>(trace.segments.size());
    x.SetPulseCount(n);
    for (int k = 0; k < n; ++k) {
        const SegmentTrace& s = trace.segments[static_cast<size_t>(k)];
        x.PWU[static_cast<size_t>(k)] = s.pulseWidthNs;
        x.DS[static_cast<size_t>(k)] = s.dataSpacing;
        x.NPPW[static_cast<size_t>(k)] = s.pointCount;
    }
    x.GI = trace.groupIndex;
    x.BC = trace.backscatterCoefficient;
    x.NAV = trace.averages;
    x.AR = trace.acquisitionRange;
    x.NFSF = 1000;
    x.NF = 0;
    // The reflectance threshold instruments store (the field's default, -40 dB, would class the link's
    // connectors as splices).
    x.RT = 65000;

    TSorBlockOZMParameters& o = *sor.ozmParams;
    const int32_t f = std::clamp<int32_t>(trace.belowZeroFactor, 1, 4);
    o.flags = static_cast<uint16_t>((f - 1) << 12);
    const int32_t atp = trace.segments[0].pulseWidthNs * 5; // 0.2 ns steps
    o.ATP0 = atp > 0 && atp <= UINT16_MAX ? static_cast<uint16_t>(atp) : 0;
    o.SetMmCount(1);
    o.MM[0].NPMM = points;
    o.MM[0].AVMM = trace.averages;
    o.MM[0].BWU1 = trace.recoveryRateBwu1;
    o.MAX = trace.zeroLevelMax;
    o.Scale = trace.zeroLevelScale;
    SetAveraging(o, trace.averages);
    o.SNL = 0;
    if (options.noiseFigures && std::isfinite(trace.noiseFloorDb)) {
        // The floor an instrument states: three times the noise rms, 2.4 dB above the noise level
        // that SNL gives as a distance below the top of the scale.
        x.SetNoiseFloor(std::clamp(trace.noiseFloorDb, -2000.0, 0.0));
        o.SNL = Saturate<uint16_t>(std::trunc(-trace.noiseRmsDb * 1000.0));
    }
    o.TYP = "RL";
    o.LDTS = options.timeStamp;

    TSorBlockDataPoints1SF* set = sor.dataPts->GetFirstSet();
    set->SF = 1000;
    set->points = trace.AllPoints();
    sor.dataPts->dataMode = 0;
    sor.dataPts->RebuildValues();

    if (options.keyEvents)
        FillKeyEvents(*sor.keyEvents, trace);

    sor.InitLevels();
    sor.BuildLinearData();
    sor.modified = false; // the instrument's own points: a save stores their fingerprint
}

std::unique_ptr<TSorData> MakeSorData(const FibreTrace& trace, const SorOptions& options) {
    auto sor = std::make_unique<TSorData>();
    FillSorData(*sor, trace, options);
    return sor;
}

int32_t SaveSorFile(TSorData& sor, const char* path) {
    if (!path || !*path)
        return SOR_OPEN_FAILED;
    return sor.SaveToFile(path, "wb");
}

int32_t SaveSorImage(TSorData& sor, std::vector<uint8_t>& image) {
    TSorFile f(nullptr, "mw");
    sor.Save(f);
    if (f.status != SOR_OK)
        return f.status;
    const uint8_t* data = f.GetMemoryData();
    const int32_t size = f.GetMemorySize();
    image.assign(data, data + (size > 0 ? size : 0));
    return SOR_OK;
}

} // namespace sim::fibre
