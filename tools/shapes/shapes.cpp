#include "tools/shapes/shapes.h"

#include "analysis/score/endcheck.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/sor/fibresor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

namespace sim::fibre::shapes {

namespace {

double Attenuation(const Link& link, const Acquisition& a, double km) {
    double loss = 0, at = 0;
    size_t j = 0;
    for (const Section& s : link.sections) {
        const double d = std::min(s.lengthKm, std::max(km - at, 0.0));
        loss += d * s.fibre.attenuationDbPerKm[static_cast<size_t>(a.wavelength)];
        at += s.lengthKm;
        if (j < link.joints.size() && at <= km) loss += link.joints[j].lossDb[static_cast<size_t>(a.wavelength)];
        ++j;
    }
    return loss;
}

// The noise whose rms lies `snrDb` under the clean backscatter at `km`.
void NoiseAt(Acquisition& a, const Link& link, double km, double snrDb) {
    a.singleShotNoiseDb =
        a.startLevelDb - Attenuation(link, a, km) - snrDb + 2.5 * std::log10(static_cast<double>(a.averages));
}

// Five pulse widths in the fibre, at least 40 m: how far from its truth an event may be placed.
double PulseKm(const FibreTrace& ft, int32_t pulseNs) { return std::max(5.0 * pulseNs * ft.KmPerTime(), 0.040); }
// The same before a trace exists, at the generator's default group index.
double NominalPulseKm(int32_t pulseNs) { return 5.0 * pulseNs * kKmPerTimeAtIndex1 / 1.468; }

// The thresholds most instruments store: 0.02 dB, -65.5 dB, 5 dB.
std::unique_ptr<TSorData> Stored(const FibreTrace& ft, const SorOptions& o = {}) {
    auto sor = MakeSorData(ft, o);
    sor->fxdParams->LT = 20;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    return sor;
}

struct Judged {
    Verdict& verdict;
    const char* pass; // names the analysis in each failure when a shape is analysed more than one way

    template <typename... A>
    void Fail(const char* format, A... args) {
        char line[256];
        std::snprintf(line, sizeof line, format, args...);
        verdict.failures.push_back(std::string(pass) + line);
    }
    // The end's place off by the rule each shape had before the truth's rule: kept for the old figures.
    template <typename... A>
    void OldEnd(const char* format, A... args) {
        char line[256];
        std::snprintf(line, sizeof line, format, args...);
        verdict.oldEnd.push_back(std::string(pass) + line);
    }

    // Has the trace analysed and its table kept for the verdict; false (with the failure) when there is no
    // table of at least `least` events to judge.
    bool Analysed(TSorData& sor, const Analyser& analyse, std::vector<Event>& ev, size_t least = 2) {
        if (!analyse(sor, false)) {
            Fail("not analysed");
            return false;
        }
        ev = Events(sor);
        verdict.listing = Listing(ev);
        if (ev.size() < least) {
            Fail("fewer than two events");
            return false;
        }
        return true;
    }
};

void EndJudged(const FibreTrace& ft, const TSorData& sor, Judged& j);
void JudgeByTheTruth(const FibreTrace& ft, const TSorData& sor, const std::vector<Event>& ev, int32_t pulseNs,
                     Judged& j, bool hasEnd = true);

} // namespace

double EndToleranceKm(double pulseKm, double rasterKm, double overNoiseDb) {
    return std::max(overNoiseDb >= 6.0 ? 0.5 * pulseKm : pulseKm, 2.0 * rasterKm);
}

FibreTrace ClippedFloorTrace(const Variant& v) {
    const double L = 42.1;
    const Link link = LinkBuilder().Fibre(L).End(-14.0);
    Acquisition a;
    a.wavelength = Wavelength::Nm1310;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(75000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    // The backscatter 3 dB over the noise's rms at the end (2.6 dB with the receiver's noise, which
    // scatters the last kilometres by 0.4 to 0.6 dB as on the real trace).
    NoiseAt(a, link, L, v.noise == Noise::Receiver ? 2.6 : 3.0);
    if (v.noise == Noise::Receiver) {
        a.noiseFilterPulses = kNoiseFilterPulses;
        // As the real floor: the noise's rms 13.6 dB over the lowest value, 56 % of the points at it.
        a.lowestLevelDb = a.singleShotNoiseDb - 2.5 * std::log10(static_cast<double>(a.averages)) - 13.6;
        a.noiseMeanRms = -0.17;
        return Generate(link, a, v.seed);
    }
    FibreTrace ft = Generate(link, a, v.seed);
    SegmentTrace& seg = ft.segments[0];
    const double endLevel = seg.cleanLevels[static_cast<size_t>(ft.TimeToPoint(ft.fibreEndTime)) - 2];
    const auto floor = static_cast<uint16_t>(std::clamp(-(endLevel - 17.0) * 1000, 0.0, 65535.0));
    const double past = ft.fibreEndTime + 10.0 * v.pulseNs + 1.5 / ft.recoveryRatePerTime;
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        uint16_t& p = seg.points[static_cast<size_t>(i)];
        if (ft.PointTime(i) > past || p > floor) p = i % 2003 == 0 ? static_cast<uint16_t>(floor - 6000) : floor;
    }
    return ft;
}

namespace {

// Past the fibre's end the instrument writes its lowest value wherever the noise in linear power is at or
// under zero: more than half the floor, in runs, the rest spread up to 17 dB over it.
void ClippedFloor(const Variant& v, const Analyser& analyse, Verdict& out) {
    const FibreTrace ft = ClippedFloorTrace(v);
    SorOptions o;
    o.noiseFigures = false; // the analysis estimates the floor from the points
    auto sor = Stored(ft, o);
    Judged j{out, ""};
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev)) return;
    if (std::fabs(ev.back().km - ft.fibreEndKm) > PulseKm(ft, v.pulseNs))
        j.OldEnd("the end at %.4f km, the fibre's at %.4f km", ev.back().km, ft.fibreEndKm);
    for (size_t i = 0; i + 1 < ev.size(); ++i) {
        if (ev[i].loss <= -0.02) j.Fail("a gain of %.3f dB at %.4f km", ev[i].loss, ev[i].km);
        if (i > 0 && ev[i].aci >= 1.0) j.Fail("%.3f dB/km in the section before %.4f km", ev[i].aci, ev[i].km);
    }
    if (ev.back().aci >= 1.0) j.Fail("%.3f dB/km in the section before the end", ev.back().aci);
    JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j);
}

// The backscatter runs level to the last point: the fibre ends at the range's end, with the fibre's loss
// up to it and nothing invented for an end.
void PastTheRange(const Variant& v, const Analyser& analyse, Verdict& out) {
    // by default a range as instruments pair with the pulse: 10 km at 100 ns, 40 at 1 us, 100 at 10 us
    const double R = v.rangeKm > 0 ? v.rangeKm : std::clamp(10.0 * std::pow(v.pulseNs / 100.0, 0.6), 2.0, 100.0);
    const Link link =
        LinkBuilder().Fibre(0.2 * R).Connector(0.3, -50.0).Fibre(0.58 * R).Splice(0.035).Fibre(0.6 * R).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(R * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 4096;
    if (v.noise == Noise::Receiver) a.noiseFilterPulses = kNoiseFilterPulses;
    NoiseAt(a, link, R, 15.0);
    const FibreTrace ft = Generate(link, a, v.seed);
    Judged j{out, ""};
    if (ft.fibreEndInTrace) return j.Fail("the generated fibre ends inside the range");
    auto sor = Stored(ft);
    const double rangeEndKm = ft.TimeToKm(ft.PointTime(ft.PointCount() - 1));
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev)) return;
    if (std::fabs(ev.back().km - rangeEndKm) > PulseKm(ft, v.pulseNs))
        j.Fail("the last event at %.4f km, the range's end at %.4f km", ev.back().km, rangeEndKm);
    if (ev.back().second == 'E') j.Fail("a fibre end at the range's end");
    if (ev.back().loss != 0.0) j.Fail("a loss of %.3f dB invented for the range's end", ev.back().loss);
    // the return loss of the backscatter up to the last point, never the field's limit
    const int32_t orl = sor->keyEvents->ORL;
    if (orl <= 20000 || orl >= 60000) j.Fail("an optical return loss of %.3f dB", orl * 0.001);
    const double eel = sor->keyEvents->EEL * 0.001, truth = Attenuation(link, a, rangeEndKm);
    if (v.lossChecked && std::fabs(eel - truth) > 0.1)
        j.Fail("an end-to-end loss of %.3f dB, the fibre's %.3f dB", eel, truth);
    JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j, false);
}

// Splices of 0.05 to 0.2 dB and reflections of -55 to -65 dB where the backscatter stands 10 to 20 dB above
// the noise rms: every one reported, within a pulse of its place.
void SmallEvents(const Variant& v, const Analyser& analyse, Verdict& out) {
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, 1}};
    a.ghostOrder = 0;
    a.averages = 4096;
    if (v.noise == Noise::Receiver) a.noiseFilterPulses = kNoiseFilterPulses;
    const double pulseKm = NominalPulseKm(v.pulseNs);
    const double d = std::max(0.5, 6.0 * pulseKm), first = std::max(1.0, 4.0 * pulseKm);
    const Link link = LinkBuilder()
                          .Fibre(first)
                          .Splice(0.05)
                          .Fibre(d)
                          .MechanicalSplice(0.10, -60.0)
                          .Fibre(d)
                          .Splice(0.20)
                          .Fibre(d)
                          .Connector(0.10, -55.0)
                          .Fibre(d)
                          .Splice(0.10)
                          .Fibre(d)
                          .MechanicalSplice(0.08, -65.0)
                          .Fibre(d)
                          .End(-14.0);
    const double L = first + 6 * d;
    a.segments[0].pointCount = static_cast<int32_t>(L * 1.3 * 1000 / v.rasterM);
    // the first event 19 dB, the last no less than 10 dB above the noise
    const double span = Attenuation(link, a, L - d) - Attenuation(link, a, first);
    NoiseAt(a, link, first, std::max(19.0, 10.0 + span));
    const FibreTrace ft = Generate(link, a, v.seed);
    auto sor = Stored(ft);
    Judged j{out, ""};
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev, 0)) return;
    const double tol = PulseKm(ft, v.pulseNs);
    for (const TruthEvent& te : ft.events) {
        if (te.kind == EventKind::Launch || te.kind == EventKind::Ghost) continue;
        const bool found =
            std::any_of(ev.begin(), ev.end(), [&](const Event& e) { return std::fabs(e.km - te.km) <= tol; });
        if (!found) j.Fail("%s of %.2f dB at %.4f km not found", EventKindName(te.kind), te.lossDb, te.km);
    }
    if (!ev.empty()) JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j);
}

// A fibre whose backscatter sinks into the noise with no reflection at its end, and a single spike a
// pulse wide (a ghost) standing 12 dB out of the noise some pulses past it: the spike is no end.
void GhostPastANoisyEnd(const Variant& v, const Analyser& analyse, Verdict& out) {
    const double L = 60.0;
    const Link link = LinkBuilder().Fibre(L).End(std::nullopt);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.6 * L * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    if (v.noise == Noise::Receiver) a.noiseFilterPulses = kNoiseFilterPulses;
    NoiseAt(a, link, L, 2.0);
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulseKm = 5.0 * v.pulseNs * ft.KmPerTime();
    SegmentTrace& seg = ft.segments[0];
    // the spike: a pulse of points 12 dB over the noise rms, ten pulses past the end
    const double ghostKm = L + 10 * pulseKm;
    const auto top = static_cast<uint16_t>(std::clamp(-(seg.noiseRmsDb + 12.0) * 1000, 0.0, 65535.0));
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double km = ft.TimeToKm(ft.PointTime(i));
        if (km >= ghostKm && km < ghostKm + pulseKm) seg.points[static_cast<size_t>(i)] = top;
    }
    for (const bool mainSequenceAlone : {false, true}) {
        auto sor = Stored(ft);
        Judged j{out, mainSequenceAlone ? "main sequence alone: " : ""};
        if (!analyse(*sor, mainSequenceAlone)) {
            j.Fail("not analysed");
            continue;
        }
        const std::vector<Event> ev = Events(*sor);
        out.listing += (mainSequenceAlone ? "\n  main sequence alone:" : "") + Listing(ev);
        if (ev.size() < 2) {
            j.Fail("fewer than two events");
            continue;
        }
        if (ev.back().km >= ghostKm - 2 * pulseKm)
            j.OldEnd("the end at %.4f km, on the ghost at %.4f km", ev.back().km, ghostKm);
        if (ev.back().km <= L - 10 * pulseKm)
            j.OldEnd("the end at %.4f km, ten pulses before the fibre's at %.4f km", ev.back().km, L);
        JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j);
    }
}

// A launch cable with a connector half way along it and a joint at the zero point too good to show: the
// fibre's launch is event 0 at the zero point, never the cable's connector at a negative distance.
void LaunchCable(const Variant& v, const Analyser& analyse, Verdict& out) {
    const double cable = std::max(0.5, 40.0 * NominalPulseKm(v.pulseNs));
    const Link link = LinkBuilder()
                          .Fibre(cable / 2)
                          .Connector(0.3, -50.0)
                          .Fibre(cable / 2)
                          .Splice(0.0)
                          .Fibre(5.0)
                          .Splice(0.3)
                          .Fibre(5.0)
                          .End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>((cable + 12.0) * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 4096;
    if (v.noise == Noise::Receiver) a.noiseFilterPulses = kNoiseFilterPulses;
    NoiseAt(a, link, cable + 10.0, 12.0);
    const FibreTrace ft = Generate(link, a, v.seed);
    auto sor = Stored(ft);
    sor->genParams->UO = static_cast<int32_t>(cable / ft.KmPerTime());
    Judged j{out, ""};
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev)) return;
    if (std::fabs(ev[0].km) > 0.01) j.Fail("event 0 at %.4f km, not at the zero point", ev[0].km);
    if (ev[0].loss >= 0.1) j.Fail("event 0 has a loss of %.3f dB: the cable's connector counted as the launch", ev[0].loss);
    for (size_t i = 1; i < ev.size(); ++i)
        if (ev[i].km <= 0.0) j.Fail("event %zu at %.4f km, at or before the zero point", i, ev[i].km);
    JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j);
}

// A fibre ending in a reflection, its backscatter a few dB over the noise at the end, where the first pass
// smooths over its longest windows: the end in place, the end-to-end loss the fibre's, and the cumulative
// loss at the end (every section's attenuation over its length and every event's loss) agreeing with it.
// The loss from the fibre's start to its end as its noisy points hold it: the least-squares line over them,
// from two pulses after the start to a pulse before the end, taken over the whole fibre.
double LossThePointsHold(const FibreTrace& ft, int32_t pulseNs) {
    const SegmentTrace& sg = ft.segments[0];
    const auto e = static_cast<int32_t>(ft.TimeToPoint(ft.fibreEndTime));
    const auto P = std::max(1, static_cast<int32_t>(PulseKm(ft, pulseNs) / (ft.KmPerTime() * sg.spacing)));
    double sx = 0, sy = 0, sxx = 0, sxy = 0, c = 0;
    for (int32_t i = 2 * P; i < e - P; ++i) {
        const double x = i, y = sg.levels[static_cast<size_t>(i)];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        c += 1;
    }
    if (c < 2) return 0;
    return std::fabs((c * sxy - sx * sy) / (c * sxx - sx * sx)) * e;
}

void PlainEnd(const Variant& v, const Analyser& analyse, Verdict& out) {
    const double L = std::min(80.0, 50 * NominalPulseKm(v.pulseNs));
    const Link link = LinkBuilder().Fibre(L).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.25 * L * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 4096;
    if (v.noise == Noise::Receiver) a.noiseFilterPulses = kNoiseFilterPulses;
    NoiseAt(a, link, L, v.snrDb > 0 ? v.snrDb : 5.0);
    const FibreTrace ft = Generate(link, a, v.seed);
    auto sor = Stored(ft);
    Judged j{out, ""};
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev)) return;
    if (std::fabs(ev.back().km - ft.fibreEndKm) > PulseKm(ft, v.pulseNs))
        j.OldEnd("the end at %.4f km, the fibre's at %.4f km", ev.back().km, ft.fibreEndKm);
    // Judged against the loss the generated points carry: the receiver's correlated noise moves the best
    // line over the whole fibre by 0.03 to 0.05 dB rms from the nominal loss, more than a reader can
    // take out, while the analysis stays within 0.02 dB rms of that line.
    const double eel = sor->keyEvents->EEL * 0.001, truth = LossThePointsHold(ft, v.pulseNs);
    if (std::fabs(eel - truth) > 0.1)
        j.Fail("an end-to-end loss of %.3f dB, the fibre's %.3f dB (%.3f dB without noise)", eel, truth,
               Attenuation(link, a, ft.fibreEndKm));
    double cumulative = 0;
    for (size_t i = 1; i < ev.size(); ++i) {
        cumulative += ev[i].aci * (ev[i].km - ev[i - 1].km);
        if (i + 1 < ev.size()) cumulative += ev[i].loss;
    }
    if (std::fabs(cumulative - eel) > 0.1)
        j.Fail("a cumulative loss of %.3f dB at the end, the end-to-end loss %.3f dB", cumulative, eel);
    JudgeByTheTruth(ft, *sor, ev, v.pulseNs, j);
}


// ---------------------------------------------------------------------------------------------------------
// Counter-shapes of the rules that end or carry on a fibre: each holds what sets a rule off, with the true
// end elsewhere. Each variant draws its figures from its seed. Judged by the truth (EndToleranceKm, nothing
// past the end); the old rule's figure beside it (the end within two pulses and a raster step of the fibre's,
// and the end judge, which reads the points alone, holding it).

using Draw = std::mt19937_64;
double Uniform(Draw& d, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(d); }

constexpr double kFiveLog10eDb = 2.1714724095162588; // dB fall per time constant, one-way scale

uint16_t Code(double level) { return static_cast<uint16_t>(std::clamp(-level * 1000, 0.0, 65535.0)); }

// The receiver's correlated noise over a floor clipped at its lowest code, as most of the real floors.
void ClippedReceiverNoise(Acquisition& a) {
    a.noiseFilterPulses = kNoiseFilterPulses;
    a.lowestLevelDb = a.singleShotNoiseDb - 2.5 * std::log10(static_cast<double>(a.averages)) - 13.6;
    a.noiseMeanRms = -0.17;
}

endcheck::Trace JudgedPoints(const FibreTrace& ft) {
    endcheck::Trace t;
    for (int32_t i = 0; i < ft.PointCount(); ++i) t.levels.push_back(ft.StoredLevel(i));
    t.firstKm = ft.TimeToKm(ft.PointTime(0));
    t.pointKm = ft.TimeToKm(ft.segments[0].spacing);
    t.pulseKm = ft.TimeToKm(5.0 * ft.segments[0].pulseWidthNs);
    t.wavelengthNm = ft.wavelengthNm;
    return t;
}

// The end judge's verdict on the analysed end ('E', else the last event), on the trace as generated; it reads
// km on the trace's own axis, as the events' times place them.
void EndJudged(const FibreTrace& ft, const TSorData& sor, Judged& j) {
    const TOxArray<TSorBlockKeyEvents1E>& events = sor.keyEvents->events;
    if (events.count == 0) return;
    const TSorBlockKeyEvents1E* e = events.items[events.count - 1];
    for (int i = 0; i < events.count; ++i)
        if (events.items[i]->EC.length > 1 && events.items[i]->EC.text[1] == 'E') {
            e = events.items[i];
            break;
        }
    const endcheck::Verdict v =
        endcheck::Check(JudgedPoints(ft), endcheck::KmOfTraceTime(sor, sor.EventTimeToTraceTime(e->EPT)));
    if (!v.Holds()) j.verdict.endCheck.push_back(std::string(j.pass) + v.Text());
}

// The analysed end: the first 'E', else the last event.
size_t EndIndex(const std::vector<Event>& ev) {
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].second == 'E') return i;
    return ev.empty() ? 0 : ev.size() - 1;
}

// The clean backscatter at the last point before the true end over the noise's rms there.
double EndOverNoiseDb(const FibreTrace& ft) {
    const SegmentTrace& sg = ft.segments[0];
    const double p = std::floor(ft.TimeToPoint(ft.fibreEndTime)) - 1;
    const auto i = static_cast<size_t>(std::clamp(p, 0.0, static_cast<double>(sg.pointCount - 1)));
    return sg.cleanLevels[i] - sg.noiseRmsDb;
}

// The analysed end against the truth by the rule of EndToleranceKm; where a shape is analysed more than one
// way, the end that is off is kept.
void ScoreEnd(const FibreTrace& ft, const TSorData& sor, const std::vector<Event>& ev, int32_t pulseNs, Judged& j) {
    EndScore s;
    s.km = ev[EndIndex(ev)].km - sor.LocationKm(0); // from the front panel, as the truth
    s.truthKm = ft.fibreEndKm;
    s.overNoiseDb = EndOverNoiseDb(ft);
    s.tolKm = EndToleranceKm(ft.TimeToKm(5.0 * pulseNs), ft.TimeToKm(ft.segments[0].spacing), s.overNoiseDb);
    s.right = std::fabs(s.km - s.truthKm) <= s.tolKm;
    std::optional<EndScore>& kept = j.verdict.end;
    if (!kept || (kept->right && !s.right)) kept = s;
}

// The analysed events between the launch (the table's first) and the end against the truth's.
void TallyEvents(const FibreTrace& ft, const TSorData& sor, const std::vector<Event>& ev, int32_t pulseNs,
                 bool hasEnd, Judged& j) {
    const double front = -sor.LocationKm(0);
    const double tol = std::max(ft.TimeToKm(5.0 * pulseNs), 2 * ft.TimeToKm(ft.segments[0].spacing));
    const size_t end = hasEnd ? EndIndex(ev) : ev.size() - 1;
    std::vector<bool> used(ev.size(), false);
    std::vector<const TruthEvent*> matched(ev.size(), nullptr);
    EventTally t;
    for (const TruthEvent& te : ft.events) {
        if (te.kind == EventKind::Launch || te.kind == EventKind::Ghost || te.kind == EventKind::FibreEnd ||
            te.inDeadZone || te.km < front + tol || (std::fabs(te.lossDb) < 0.05 && !te.reflectanceDb))
            continue;
        ++t.truth;
        size_t best = 0;
        for (size_t i = 1; i < end; ++i) {
            const double off = std::fabs(ev[i].km + front - te.km);
            if (!used[i] && off <= tol && (best == 0 || off < std::fabs(ev[best].km + front - te.km))) best = i;
        }
        if (best == 0) {
            ++t.missed;
            continue;
        }
        used[best] = true;
        matched[best] = &te;
    }
    for (size_t i = 1; i < end; ++i) {
        // an event too small to count in the truth is still no invention
        const bool near = std::any_of(ft.events.begin(), ft.events.end(), [&](const TruthEvent& te) {
            return te.kind != EventKind::FibreEnd && std::fabs(ev[i].km + front - te.km) <= tol;
        });
        if (!used[i] && !near) ++t.invented;
        if (ev[i].loss <= -0.02 && !(matched[i] && matched[i]->kind == EventKind::Gainer)) ++t.gains;
    }
    j.verdict.events.Add(t);
}

// The analysed end and events against the truth, and the end judge's doubts said beside them.
void JudgeByTheTruth(const FibreTrace& ft, const TSorData& sor, const std::vector<Event>& ev, int32_t pulseNs,
                     Judged& j, bool hasEnd) {
    if (ev.empty()) return;
    if (hasEnd) ScoreEnd(ft, sor, ev, pulseNs, j);
    TallyEvents(ft, sor, ev, pulseNs, hasEnd, j);
    if (hasEnd) EndJudged(ft, sor, j);
}

// The analysed end against the fibre's (by the old rule within `tolKm`, by the truth's as JudgeByTheTruth
// has it), nothing past it, and the end judge's doubts on the trace as generated.
void JudgeTheEnd(const FibreTrace& ft, const TSorData& sor, const std::vector<Event>& ev, double tolKm,
                 int32_t pulseNs, Judged& j) {
    size_t end = ev.size() - 1;
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].second == 'E') {
            end = i;
            break;
        }
    const double zero = sor.LocationKm(sor.EventTimeToTraceTime(0));
    const double endKm = ev[end].km + zero;
    if (std::fabs(endKm - ft.fibreEndKm) > tolKm)
        j.OldEnd("the end at %.4f km, the fibre's at %.4f km (within %.4f)", endKm, ft.fibreEndKm, tolKm);
    for (size_t i = end + 1; i < ev.size(); ++i) j.Fail("an event at %.4f km past the end", ev[i].km + zero);
    JudgeByTheTruth(ft, sor, ev, pulseNs, j);
}

// Two pulses and a raster step: where an end counts as in place.
double EndTolerance(const FibreTrace& ft, int32_t pulseNs) {
    return 2.0 * ft.TimeToKm(5.0 * pulseNs) + ft.TimeToKm(ft.segments[0].spacing);
}

// A counter-shape's trace, the end threshold its file stores, and how near its end had to be read by the old
// rule (0: two pulses and a raster step).
struct Built {
    FibreTrace ft;
    double endThresholdDb = 5.0;
    double tolKm = 0;
};

// Analyses the trace on its own end threshold and judges its end.
void AnalyseAndJudgeTheEnd(const Built& built, const Variant& v, const Analyser& analyse, Verdict& out) {
    const FibreTrace& ft = built.ft;
    const double endThresholdDb = built.endThresholdDb, tolKm = built.tolKm;
    auto sor = Stored(ft);
    sor->fxdParams->ET = static_cast<uint16_t>(std::lround(endThresholdDb * 1000));
    Judged j{out, ""};
    std::vector<Event> ev;
    if (!j.Analysed(*sor, analyse, ev)) return;
    JudgeTheEnd(ft, *sor, ev, tolKm > 0 ? tolKm : EndTolerance(ft, v.pulseNs), v.pulseNs, j);
}

// One to three steps, each 1 to 5 dB over the trace's own end threshold (1 to 3 dB), each followed by 0.3 to
// 5 km of fibre, the last one's backscatter 7 to 10 dB over the mean of a clipped floor (some 4.5 to 7.5 dB
// over the noise's rms): the fibre ends at its end, not at a step.
Built BuildStepOverTheEndThreshold(const Variant& v) {
    Draw d(v.seed);
    const double threshold = Uniform(d, 1.0, 3.0);
    const int steps = 1 + static_cast<int>(Uniform(d, 0, 3));
    LinkBuilder b;
    double L = Uniform(d, 1.0, 3.0);
    b.Fibre(L);
    for (int k = 0; k < steps; ++k) {
        const double after = Uniform(d, 0.3, 5.0);
        b.Connector(threshold + Uniform(d, 1.0, 5.0), Uniform(d, -55.0, -40.0)).Fibre(after);
        L += after;
    }
    const Link link = b.End(Uniform(d, 0, 1) < 0.67 ? std::optional<double>(Uniform(d, -40.0, -14.0)) : std::nullopt);
    Acquisition a;
    a.wavelength = Wavelength::Nm1310;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.6 * L * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 4.5, 7.5));
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), threshold, 0};
}

// A short pulse's connector drives the receiver to its top; as it leaves that overload it swings under its
// baseline (a coupled stage), a swing that dies away exponentially and is taken off the linear power: while it exceeds the backscatter the converter writes its lowest code, for 16 to 40 pulses (and 64
// points), and the trace then climbs back onto the fibre's line as the swing's last part dies away (one
// time constant after the floor 1 dB under it, three 0.1 dB). A swing 20 to 400 times the backscatter as the
// reflection ends sets that constant: the floor's length over the log of that depth. 0.3 to 5 km of fibre
// follow the floor and the climb (as long as the floor): the fibre goes on past that floor to its end,
// 0 to 21 dB lower for the splitter behind the connector.
double SplitterDb(const Variant& v) {
    Draw d(~v.seed);
    return v.splitterDb.value_or(Uniform(d, 0.0, 21.0));
}

Built BuildFibreBackFromAFloor(const Variant& v) {
    Draw d(v.seed);
    // the floor in pulses, and the fibre seen after it: the floor and as long again for the climb come first
    const double held = Uniform(d, 16.0, 40.0), seen = Uniform(d, 0.3, 5.0);
    const double heldKm = std::max(held * NominalPulseKm(v.pulseNs), 64 * v.rasterM * 1e-3);
    const double first = Uniform(d, 0.2, 1.0), after = seen + 2 * heldKm;
    // a splitter of 0 to 21 dB (a 1x32 is 17 dB) right after the connector, drawn apart so that the seed's
    // other figures stay as they were
    const double splitter = SplitterDb(v);
    const Link link = LinkBuilder()
                          .Fibre(first)
                          .Connector(0.5 + splitter, Uniform(d, -30.0, -20.0))
                          .Fibre(after)
                          .End(Uniform(d, 0, 1) < 0.67 ? std::optional<double>(Uniform(d, -40.0, -14.0)) : std::nullopt);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.5 * (first + after) * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, first + after, Uniform(d, 10.0, 15.0));
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    SegmentTrace& sg = ft.segments[0];
    const double pulse = 5.0 * v.pulseNs, dp = sg.spacing;
    const double gap = std::max(held * pulse, 64 * dp), depth = std::exp(Uniform(d, 3.0, 6.0));
    double connector = 0;
    for (const TruthEvent& e : ft.events)
        if (e.kind == EventKind::Connector) connector = e.time;
    // the swing from where the overload ends (the reflection leaves the top of the scale, a pulse after it
    // at least), scaled on the fibre's backscatter there (read past the floor, where the reflection is gone)
    double from = connector + pulse;
    bool top = false;
    for (int32_t i = std::max(0, static_cast<int32_t>(ft.TimeToPoint(connector))); i < ft.PointCount(); ++i) {
        top = top || sg.cleanLevels[static_cast<size_t>(i)] >= 0.0;
        if (top && sg.cleanLevels[static_cast<size_t>(i)] < 0.0) {
            from = std::max(from, ft.PointTime(i));
            break;
        }
    }
    const double tau = gap / std::log(depth);
    const auto there = static_cast<size_t>(std::clamp(ft.TimeToPoint(from + gap), 0.0, static_cast<double>(ft.PointCount() - 1)));
    auto lin = [](double level) { return std::pow(10.0, level / 5.0); };
    const double swing = depth * lin(sg.cleanLevels[there]), lowest = *a.lowestLevelDb;
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        if (t < from) continue;
        const auto k = static_cast<size_t>(i);
        const double y = lin(sg.levels[k]) - swing * std::exp(-(t - from) / tau);
        sg.levels[k] = y > lin(lowest) ? 5.0 * std::log10(y) : lowest;
        sg.points[k] = Code(sg.levels[k]);
    }
    return {ft, 5.0, 0};
}

// A reflection holds the receiver for one to three pulses at a flat top 0 to 6 dB under the top of its
// scale: the fibre's end reflection with no launch peak (its top the trace's highest level) or with a launch
// at the top, or a connector (no launch peak) with 2 to 10 km of fibre after it and a weak end reflection.
// The fibre ends at its end; what follows is its floor.
Built BuildEndReflectionUnderTheTop(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 3.0, 20.0), under = Uniform(d, 0.0, 6.0);
    const int kind = static_cast<int>(Uniform(d, 0, 3)); // 0: end, no launch; 1: end, launch on top; 2: connector
    double after = Uniform(d, 2.0, 10.0);
    const double endReflectionDb = kind == 2 ? Uniform(d, -45.0, -30.0) : -14.0;
    const double pulseM = v.pulseNs * 0.1021, hold = Uniform(d, 1.0, 3.0) * pulseM;
    // A fibre that ends under the connector's held plateau leaves a trace no different from a connector held
    // that long: the fibre after it runs on two pulses past the plateau, so that its end can be seen.
    after = std::max(after, (3.0 * pulseM + hold) * 1e-3);
    const Link link = kind == 2 ? LinkBuilder().Fibre(L).Connector(0.5, -14.0).Fibre(after).End(endReflectionDb)
                                : LinkBuilder().Fibre(L).End(endReflectionDb);
    const double fibreKm = kind == 2 ? L + after : L;
    Acquisition a;
    const double rangeM = fibreKm * 1000 + std::max(500 * fibreKm, 30 * pulseM + hold);
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(rangeM / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    a.launchReflectanceDb = kind == 1 ? std::optional<double>(-30.0) : std::nullopt;
    a.overloadHoldM = hold;
    NoiseAt(a, link, fibreKm, Uniform(d, 10.0, 20.0));
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    const double heldFrom = kind == 1 ? ft.fibreEndTime - 5.0 * v.pulseNs : 0.0;
    for (int32_t i = 0; i < ft.PointCount(); ++i)
        if (ft.PointTime(i) >= heldFrom)
            ft.segments[0].points[static_cast<size_t>(i)] = std::max(ft.segments[0].points[static_cast<size_t>(i)], Code(-under));
    return {ft, 5.0, 0};
}

// A launch held flat 0 to 6 dB under the top of the receiver's scale for 50 to 500 m, and a connector
// further on that drives the receiver to the top itself: the launch's plateau is no section and the
// connector, with fibre after it, no end.
Built BuildLaunchUnderTheTop(const Variant& v) {
    Draw d(v.seed);
    const double held = Uniform(d, 0.05, 0.5), under = Uniform(d, 0.0, 6.0);
    const double first = held + Uniform(d, 0.5, 2.0), after = Uniform(d, 2.0, 10.0);
    const Link link = LinkBuilder()
                          .Fibre(first)
                          .Connector(0.5, -20.0)
                          .Fibre(after)
                          .End(Uniform(d, 0, 1) < 0.67 ? std::optional<double>(Uniform(d, -40.0, -20.0)) : std::nullopt);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.4 * (first + after) * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, first + after, Uniform(d, 10.0, 15.0));
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulse = 5.0 * v.pulseNs, heldTime = held / ft.KmPerTime();
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        uint16_t& p = ft.segments[0].points[static_cast<size_t>(i)];
        if (t <= heldTime) p = Code(-under);
        else if (t < heldTime + pulse) {
            const double f = (t - heldTime) / pulse;
            p = std::min(p, Code(-under * (1 - f) + (-p / 1000.0) * f)); // back to the trace within a pulse
        }
    }
    return {ft, 5.0, 0};
}

// A 1 to 3 km link at 1625 nm of fibre losing 0.2 to 0.3 dB/km, with a connector or two of 0.3 to 0.8 dB,
// its backscatter 20 to 25 dB over a clipped floor at its end reflection.
Built BuildLongWavelength(const Variant& v) {
    Draw d(v.seed);
    FibreType fibre = StandardSingleMode();
    fibre.attenuationDbPerKm[static_cast<size_t>(Wavelength::Nm1625)] = Uniform(d, 0.2, 0.3);
    const double L = Uniform(d, 1.0, 3.0), c1 = Uniform(d, 0.2, 0.45), c2 = Uniform(d, 0.55, 0.8);
    LinkBuilder b(fibre);
    b.Fibre(c1 * L).Connector(Uniform(d, 0.3, 0.8), Uniform(d, -50.0, -40.0));
    if (Uniform(d, 0, 1) < 0.5) b.Fibre((c2 - c1) * L).Connector(Uniform(d, 0.3, 0.8), Uniform(d, -50.0, -40.0)).Fibre((1 - c2) * L);
    else b.Fibre((1 - c1) * L);
    const Link link = b.End(Uniform(d, -40.0, -14.0));
    Acquisition a;
    a.wavelength = Wavelength::Nm1625;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(2.0 * L * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 20.0, 25.0));
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// A thousand points on a raster of 20 to 50 m: a link over 55 to 80 % of the range with three splices of
// 0.24 to 0.29 dB, its backscatter 5 to 10 dB over a clipped floor at its end.
Built BuildCoarseRaster(const Variant& v) {
    Draw d(v.seed);
    const double range = 1000 * v.rasterM * 1e-3, L = Uniform(d, 0.55, 0.8) * range;
    LinkBuilder b;
    b.Fibre(0.25 * L);
    for (int k = 0; k < 2; ++k) b.Splice(Uniform(d, 0.24, 0.29)).Fibre(0.25 * L);
    b.Splice(Uniform(d, 0.24, 0.29)).Fibre(0.25 * L);
    const Link link = b.End(Uniform(d, 0, 1) < 0.5 ? std::optional<double>(Uniform(d, -40.0, -14.0)) : std::nullopt);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, 1000}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 5.0, 10.0));
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// A fibre that sinks into its floor without a reflection, 4 to 6 dB over the noise's rms at its end, the
// floor clipped at its lowest code and holding two or three echoes, a pulse wide and 8 to 12 dB over the
// noise, five to twenty pulses past the end: the fibre ends where it sinks in (within a pulse, as a plain
// fibre's end is read), on no echo.
Built BuildNoisyEndInAnEchoingFloor(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 30.0, 60.0);
    const Link link = LinkBuilder().Fibre(L).End(std::nullopt);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, static_cast<int32_t>(1.5 * L * 1000 / v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 4.0, 6.0));
    ClippedReceiverNoise(a);
    // white noise over the same clipped floor: the echoes and the sinking end then stand on points whose
    // neighbours do not move with them
    if (v.noise == Noise::Independent) a.noiseFilterPulses.reset();
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulse = 5.0 * v.pulseNs, rms = a.singleShotNoiseDb - 2.5 * std::log10(static_cast<double>(a.averages));
    const int count = Uniform(d, 0, 1) < 0.5 ? 2 : 3;
    for (int k = 0; k < count; ++k) {
        const double at = ft.fibreEndTime + Uniform(d, 5.0, 20.0) * pulse, level = rms + Uniform(d, 8.0, 12.0);
        for (int32_t i = 0; i < ft.PointCount(); ++i)
            if (ft.PointTime(i) >= at && ft.PointTime(i) < at + pulse) ft.segments[0].points[static_cast<size_t>(i)] = Code(level);
    }
    return {ft, 5.0, PulseKm(ft, v.pulseNs)};
}

// ---------------------------------------------------------------------------------------------------------
// Shapes no rule was written for: each draws its figures from its seed and is judged by its truth alone.

double Linear(double level) { return std::pow(10.0, level / 5.0); }
std::optional<double> Reflective(Draw& d, double share, double lo, double hi) {
    const bool reflective = Uniform(d, 0, 1) < share;
    const double r = Uniform(d, lo, hi);
    return reflective ? std::optional<double>(r) : std::nullopt;
}
int32_t PointsFor(double rangeKm, double rasterM) { return static_cast<int32_t>(rangeKm * 1000 / rasterM); }

// Holds the receiver at the top of its scale from `from` for `time`.
void HeldAtTheTop(FibreTrace& ft, double from, double time) {
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        if (t >= from && t < from + time) {
            ft.segments[0].points[static_cast<size_t>(i)] = 0;
            ft.segments[0].levels[static_cast<size_t>(i)] = 0.0;
        }
    }
}

// A receiver's slow recovery after a reflection that held it at its top: from `from` on, a tail of
// `startPower` (linear, 1 the top of the scale) adds to what the receiver sees and sinks onto the noise's rms
// over `span`.
void RecoveryTail(FibreTrace& ft, double from, double startPower, double span) {
    SegmentTrace& sg = ft.segments[0];
    const double sigma = Linear(sg.noiseRmsDb);
    const double tau = span / std::log(std::max(startPower / sigma, 1.5));
    const double lowest = ft.lowestLevelDb.value_or(-65.535);
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        if (t < from) continue;
        const auto k = static_cast<size_t>(i);
        const double y = Linear(sg.levels[k]) + startPower * std::exp(-(t - from) / tau);
        sg.levels[k] = std::clamp(5.0 * std::log10(y), lowest, 0.0);
        sg.points[k] = Code(sg.levels[k]);
    }
}

// 20 us on a 5 to 15 km link (a connector on it in half the draws), its backscatter 20 to 35 dB over the
// noise at its end, reflective or not; the range runs 30 km past it.
Built BuildWidePulseShortLink(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 5.0, 15.0), at = Uniform(d, 0.3, 0.7), snr = Uniform(d, 20.0, 35.0);
    const bool connector = Uniform(d, 0, 1) < 0.5;
    const double loss = Uniform(d, 0.3, 0.8), reflectance = Uniform(d, -50.0, -40.0);
    LinkBuilder b;
    if (connector) b.Fibre(at * L).Connector(loss, reflectance).Fibre((1 - at) * L);
    else b.Fibre(L);
    const Link link = b.End(Reflective(d, 0.5, -45.0, -14.0));
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(L + 30.0, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// An end reflection of -16 to -12 dB that holds the receiver at its top for the pulse, and the receiver's
// recovery tail after it sinking from the top onto the noise over 5 to 40 pulses: the fibre ends where the
// reflection rises; the tail is no fibre.
Built BuildEndReflectionTail(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 5.0, 40.0), reflectance = Uniform(d, -16.0, -12.0), span = Uniform(d, 5.0, 40.0);
    const double snr = Uniform(d, 8.0, 20.0), at = Uniform(d, 0.3, 0.7), splice = Uniform(d, 0.05, 0.3);
    const Link link = LinkBuilder().Fibre(at * L).Splice(splice).Fibre((1 - at) * L).End(reflectance);
    const double pulseKm = NominalPulseKm(v.pulseNs);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(L + std::max(0.5 * L, (span + 20) * pulseKm), v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulse = 5.0 * v.pulseNs;
    HeldAtTheTop(ft, ft.fibreEndTime, pulse);
    RecoveryTail(ft, ft.fibreEndTime + pulse, 1.0, span * pulse);
    return {ft, 5.0, 0};
}

// 100 ns on a 16 to 40 m raster, the receiver's bandwidth matched to it (a time constant of half a step), two
// connectors 300 to 360 m apart, a splice 640 to 680 m after the second, 15 to 25 dB over the noise at an end
// reflective in half the draws.
Built BuildSparseRaster(const Variant& v) {
    Draw d(v.seed);
    const double first = Uniform(d, 0.5, 2.0), gap = Uniform(d, 0.30, 0.36), toSplice = Uniform(d, 0.64, 0.68);
    const double rest = Uniform(d, 1.0, 6.0), snr = Uniform(d, 15.0, 25.0);
    const double c1 = Uniform(d, 0.3, 0.8), r1 = Uniform(d, -55.0, -40.0), c2 = Uniform(d, 0.3, 0.8),
                 r2 = Uniform(d, -55.0, -40.0), splice = Uniform(d, 0.1, 0.3);
    const Link link = LinkBuilder()
                          .Fibre(first)
                          .Connector(c1, r1)
                          .Fibre(gap)
                          .Connector(c2, r2)
                          .Fibre(toSplice)
                          .Splice(splice)
                          .Fibre(rest)
                          .End(Reflective(d, 0.5, -45.0, -14.0));
    const double L = first + gap + toSplice + rest;
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(1.3 * L, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    a.recoveryRateDbPerKm = kFiveLog10eDb / (0.5 * v.rasterM * 1e-3);
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// 20 to 100 km with a splice and a connector, the end 2 to 4 dB over the noise (reflective, weakly, in a third
// of the draws).
Built BuildEndNearTheNoise(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 20.0, 100.0), s = Uniform(d, 0.1, 0.4), c = Uniform(d, 0.5, 0.9);
    const double splice = Uniform(d, 0.05, 0.2), loss = Uniform(d, 0.3, 0.8), reflectance = Uniform(d, -50.0, -40.0);
    const double snr = Uniform(d, 2.0, 4.0);
    const Link link = LinkBuilder()
                          .Fibre(s * L)
                          .Splice(splice)
                          .Fibre((c - s) * L)
                          .Connector(loss, reflectance)
                          .Fibre((1 - c) * L)
                          .End(Reflective(d, 1.0 / 3, -45.0, -30.0));
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(1.4 * L, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// A bend of 1 to 3 dB 0.3 to 2 pulses before the end of a 5 to 40 km link, 8 to 20 dB over the noise at the
// end, reflective in half the draws: the bend is an event with its loss and the end lies past it.
Built BuildBendBeforeTheEnd(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 5.0, 40.0), bend = Uniform(d, 1.0, 3.0), before = Uniform(d, 0.3, 2.0);
    const double snr = Uniform(d, 8.0, 20.0);
    const double pulseKm = NominalPulseKm(v.pulseNs), last = before * pulseKm;
    const Link link =
        LinkBuilder().Fibre(L - last).Bend({bend, bend, bend}).Fibre(last).End(Reflective(d, 0.5, -45.0, -14.0));
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(std::max(1.3 * L, L + 40 * pulseKm), v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// 1625 nm fibre at 0.25 to 0.40 dB/km, one or two bends of 0.5 to 3 dB each with a splice of 0.05 to 0.3 dB 1 to
// 10 km after it, 6 to 15 dB over the noise at an end reflective in half the draws.
Built BuildBendsAt1625(const Variant& v) {
    Draw d(v.seed);
    FibreType fibre = StandardSingleMode();
    fibre.attenuationDbPerKm[static_cast<size_t>(Wavelength::Nm1625)] = Uniform(d, 0.25, 0.40);
    LinkBuilder b(fibre);
    double L = Uniform(d, 2.0, 6.0);
    b.Fibre(L);
    const int bends = Uniform(d, 0, 1) < 0.5 ? 1 : 2;
    for (int k = 0; k < bends; ++k) {
        const double bend = Uniform(d, 0.5, 3.0), after = Uniform(d, 1.0, 10.0), splice = Uniform(d, 0.05, 0.3),
                     next = Uniform(d, 2.0, 8.0);
        b.Bend({bend, bend, bend}).Fibre(after).Splice(splice).Fibre(next);
        L += after + next;
    }
    const Link link = b.End(Reflective(d, 0.5, -45.0, -14.0));
    Acquisition a;
    a.wavelength = Wavelength::Nm1625;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(1.3 * L, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 6.0, 15.0));
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// A link 1.5 to 4 pulses long, its launch reflecting -50 to -30 dB, 15 to 30 dB over the noise at an end
// reflective in half the draws; the range runs 30 pulses past it at least.
Built BuildShortLink(const Variant& v) {
    Draw d(v.seed);
    const double pulseKm = NominalPulseKm(v.pulseNs), L = Uniform(d, 1.5, 4.0) * pulseKm;
    const double snr = Uniform(d, 15.0, 30.0), launch = Uniform(d, -50.0, -30.0);
    const Link link = LinkBuilder().Fibre(L).End(Reflective(d, 0.5, -45.0, -14.0));
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(std::max(3 * L, L + 30 * pulseKm), v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    a.launchReflectanceDb = launch;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    return {Generate(link, a, v.seed), 5.0, 0};
}

// As a real 2.5 us trace of a 105 to 110 km link: an open connector at its end holds the receiver at its top
// for the pulse and leaves a recovery tail 9 to 11 dB over the noise that falls onto it over 6 to 8 pulses; the
// backscatter 5 to 10 dB over the noise before it.
Built BuildOpenEndTail(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 105.0, 110.0), over = Uniform(d, 9.0, 11.0), span = Uniform(d, 6.0, 8.0);
    const double snr = Uniform(d, 5.0, 10.0), at = Uniform(d, 0.2, 0.8), splice = Uniform(d, 0.05, 0.2);
    const Link link = LinkBuilder().Fibre(at * L).Splice(splice).Fibre((1 - at) * L).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(L + 20.0, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, snr);
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulse = 5.0 * v.pulseNs;
    HeldAtTheTop(ft, ft.fibreEndTime, pulse);
    RecoveryTail(ft, ft.fibreEndTime + pulse, Linear(ft.segments[0].noiseRmsDb + over), span * pulse);
    return {ft, 5.0, 0};
}

// As a real 1 us trace of a 3.2 to 3.4 km cable: the launch held at the receiver's top for 0.12 to 0.14 km,
// six plain steps of 0.3 to 1.2 dB along it, an end reflection of -35 to -14 dB, the backscatter 4 to 7 dB over
// the noise's rms at the end.
Built BuildHeldLaunchSteps(const Variant& v) {
    Draw d(v.seed);
    const double L = Uniform(d, 3.2, 3.4), held = Uniform(d, 0.12, 0.14);
    const double span = (L - 0.7) / 6;
    LinkBuilder b;
    double at = 0;
    for (int k = 0; k < 6; ++k) {
        const double next = 0.4 + (k + Uniform(d, 0.2, 0.8)) * span;
        b.Fibre(next - at).Splice(Uniform(d, 0.3, 1.2));
        at = next;
    }
    const Link link = b.Fibre(L - at).End(Uniform(d, -35.0, -14.0));
    Acquisition a;
    a.segments = {PulseSegment{v.pulseNs, v.rasterM, PointsFor(2.0 * L, v.rasterM)}};
    a.ghostOrder = 0;
    a.averages = 1024;
    NoiseAt(a, link, L, Uniform(d, 4.0, 7.0));
    ClippedReceiverNoise(a);
    FibreTrace ft = Generate(link, a, v.seed);
    const double pulse = 5.0 * v.pulseNs, heldTime = held / ft.KmPerTime();
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        const double t = ft.PointTime(i);
        uint16_t& p = ft.segments[0].points[static_cast<size_t>(i)];
        if (t <= heldTime) p = 0;
        else if (t < heldTime + pulse) p = std::min(p, Code(-p / 1000.0 * (t - heldTime) / pulse)); // back within a pulse
    }
    return {ft, 5.0, 0};
}

std::optional<Built> BuildCounterShape(const Variant& v) {
    switch (v.shape) {
    case Shape::StepOverTheEndThreshold: return BuildStepOverTheEndThreshold(v);
    case Shape::FibreBackFromAFloor: return BuildFibreBackFromAFloor(v);
    case Shape::EndReflectionUnderTheTop: return BuildEndReflectionUnderTheTop(v);
    case Shape::LaunchUnderTheTop: return BuildLaunchUnderTheTop(v);
    case Shape::LongWavelength: return BuildLongWavelength(v);
    case Shape::CoarseRaster: return BuildCoarseRaster(v);
    case Shape::NoisyEndInAnEchoingFloor: return BuildNoisyEndInAnEchoingFloor(v);
    case Shape::WidePulseShortLink: return BuildWidePulseShortLink(v);
    case Shape::EndReflectionTail: return BuildEndReflectionTail(v);
    case Shape::SparseRaster: return BuildSparseRaster(v);
    case Shape::EndNearTheNoise: return BuildEndNearTheNoise(v);
    case Shape::BendBeforeTheEnd: return BuildBendBeforeTheEnd(v);
    case Shape::BendsAt1625: return BuildBendsAt1625(v);
    case Shape::ShortLink: return BuildShortLink(v);
    case Shape::OpenEndTail: return BuildOpenEndTail(v);
    case Shape::HeldLaunchSteps: return BuildHeldLaunchSteps(v);
    default: return std::nullopt;
    }
}

} // namespace

std::optional<FibreTrace> CounterShapeTrace(const Variant& v) {
    std::optional<Built> b = BuildCounterShape(v);
    if (!b) return std::nullopt;
    return std::move(b->ft);
}

endcheck::Trace JudgedTrace(const FibreTrace& ft) { return JudgedPoints(ft); }

const std::vector<ShapeName>& ShapeNames() {
    static const std::vector<ShapeName> names = {
        {Shape::ClippedFloor, "clipped", "clipped floor"},
        {Shape::PastTheRange, "range", "fibre past the range"},
        {Shape::SmallEvents, "small", "small events"},
        {Shape::GhostPastANoisyEnd, "ghost", "ghost past a noisy end"},
        {Shape::LaunchCable, "launch", "launch cable"},
        {Shape::PlainEnd, "end", "plain fibre with an end"},
        {Shape::StepOverTheEndThreshold, "stepend", "step over the end threshold"},
        {Shape::FibreBackFromAFloor, "floorgap", "fibre back from a floor"},
        {Shape::EndReflectionUnderTheTop, "endtop", "end reflection under the top"},
        {Shape::LaunchUnderTheTop, "launchtop", "launch under the top"},
        {Shape::LongWavelength, "1625", "1625 nm link"},
        {Shape::CoarseRaster, "coarse", "coarse raster"},
        {Shape::NoisyEndInAnEchoingFloor, "noisyend", "noisy end in an echoing floor"},
        {Shape::WidePulseShortLink, "wide", "wide pulse on a short link"},
        {Shape::EndReflectionTail, "tail", "end reflection with a recovery tail"},
        {Shape::SparseRaster, "sparse", "short pulse on a sparse raster"},
        {Shape::EndNearTheNoise, "lowend", "end near the noise"},
        {Shape::BendBeforeTheEnd, "endbend", "bend before the end"},
        {Shape::BendsAt1625, "bend1625", "bends at 1625 nm"},
        {Shape::ShortLink, "short", "link of a few pulses"},
        {Shape::OpenEndTail, "opentail", "open end with a tail at 108 km"},
        {Shape::HeldLaunchSteps, "steps", "held launch and six steps"},
    };
    return names;
}

const char* NameOf(Shape shape) {
    for (const ShapeName& n : ShapeNames())
        if (n.shape == shape) return n.name;
    return "?";
}

std::vector<double> RastersOf(Shape shape) {
    if (shape == Shape::CoarseRaster) return {20, 30, 41, 50};
    if (shape == Shape::SparseRaster) return {16, 24, 32, 40};
    return {};
}

std::vector<int32_t> PulsesOf(Shape shape) {
    switch (shape) {
    case Shape::GhostPastANoisyEnd: return {1000, 3000, 10000, 20000};
    case Shape::LaunchCable: return {10, 30, 100, 300, 1000, 3000};
    case Shape::PlainEnd: return {1000, 3000, 10000, 20000};
    case Shape::StepOverTheEndThreshold: return {300, 1000, 3000};
    case Shape::FibreBackFromAFloor: return {10, 30, 100};
    case Shape::EndReflectionUnderTheTop: return {300, 1000, 3000, 10000};
    case Shape::LaunchUnderTheTop: return {100, 300, 1000, 3000};
    case Shape::LongWavelength: return {30, 100, 300, 1000};
    case Shape::CoarseRaster: return {1000, 3000, 10000, 20000};
    case Shape::NoisyEndInAnEchoingFloor: return {1000, 3000, 10000, 20000};
    case Shape::WidePulseShortLink: return {20000};
    case Shape::EndReflectionTail: return {1000, 3000, 10000};
    case Shape::SparseRaster: return {100};
    case Shape::EndNearTheNoise: return {3000, 10000, 20000};
    case Shape::BendBeforeTheEnd: return {300, 1000, 3000, 10000};
    case Shape::BendsAt1625: return {1000, 3000, 10000};
    case Shape::ShortLink: return {1000, 3000, 10000, 20000};
    case Shape::OpenEndTail: return {2500};
    case Shape::HeldLaunchSteps: return {1000};
    default: return {10, 30, 100, 300, 1000, 3000, 10000, 20000};
    }
}

uint64_t FirstSeed(Shape shape) {
    switch (shape) {
    case Shape::ClippedFloor:
    case Shape::PastTheRange: return 1;
    case Shape::SmallEvents: return 11;
    case Shape::LaunchCable: return 21;
    case Shape::GhostPastANoisyEnd: return 31;
    case Shape::PlainEnd: return 41;
    case Shape::StepOverTheEndThreshold: return 101;
    case Shape::FibreBackFromAFloor: return 201;
    case Shape::EndReflectionUnderTheTop: return 301;
    case Shape::LaunchUnderTheTop: return 401;
    case Shape::LongWavelength: return 501;
    case Shape::CoarseRaster: return 601;
    case Shape::NoisyEndInAnEchoingFloor: return 701;
    case Shape::WidePulseShortLink: return 801;
    case Shape::EndReflectionTail: return 901;
    case Shape::SparseRaster: return 1001;
    case Shape::EndNearTheNoise: return 1101;
    case Shape::BendBeforeTheEnd: return 1201;
    case Shape::BendsAt1625: return 1301;
    case Shape::ShortLink: return 1401;
    case Shape::OpenEndTail: return 1501;
    case Shape::HeldLaunchSteps: return 1601;
    }
    return 1;
}

std::string Describe(const Variant& v) {
    std::ostringstream s;
    s << NameOf(v.shape) << ", " << v.pulseNs << " ns, " << v.rasterM << " m";
    if (v.shape == Shape::PastTheRange && v.rangeKm > 0) s << ", " << v.rangeKm << " km";
    if (v.shape == Shape::PlainEnd && v.snrDb > 0) s << ", " << v.snrDb << " dB over the noise";
    if (v.shape == Shape::FibreBackFromAFloor) s << ", splitter " << std::round(SplitterDb(v) * 10) / 10 << " dB";
    s << ", seed " << v.seed;
    if (v.noise == Noise::Independent) s << ", independent noise";
    return s.str();
}

std::vector<Event> Events(const TSorData& t) {
    std::vector<Event> out;
    if (!t.keyEvents) return out;
    const double zero = t.LocationKm(t.EventTimeToTraceTime(0));
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        out.push_back({t.LocationKm(t.EventTimeToTraceTime(e->EPT)) - zero, e->EL * 0.001, e->ER * 0.001,
                       e->ACI * 0.001, e->EC.length > 1 ? e->EC.text[1] : ' '});
    }
    return out;
}

std::string Listing(const std::vector<Event>& events) {
    std::string out;
    char line[96];
    for (const Event& e : events) {
        std::snprintf(line, sizeof line, "\n  %9.4f km %c loss %7.3f refl %7.2f %6.3f dB/km", e.km, e.second, e.loss,
                      e.reflectance, e.aci);
        out += line;
    }
    return out;
}

Verdict Judge(const Variant& v, const Analyser& analyse) {
    Verdict out;
    switch (v.shape) {
    case Shape::ClippedFloor: ClippedFloor(v, analyse, out); break;
    case Shape::PastTheRange: PastTheRange(v, analyse, out); break;
    case Shape::SmallEvents: SmallEvents(v, analyse, out); break;
    case Shape::GhostPastANoisyEnd: GhostPastANoisyEnd(v, analyse, out); break;
    case Shape::LaunchCable: LaunchCable(v, analyse, out); break;
    case Shape::PlainEnd: PlainEnd(v, analyse, out); break;
    default:
        if (const std::optional<Built> b = BuildCounterShape(v)) AnalyseAndJudgeTheEnd(*b, v, analyse, out);
        break;
    }
    return out;
}

} // namespace sim::fibre::shapes
