#include "tools/eventinject/eventinject.h"
#include "tools/eventinject/ends.h"
#include "tools/eventinject/tracereading.h"

#include "analysis/events/editing.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/score/score.h"
#include "analysis/search/analyse.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "platform/core/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace eventinject {

namespace {

const char kUsage[] =
    "usage: eventinject [--steps LIST] [--reflections LIST] [--reflection-loss DB] [--points N] [--seed N]\n"
    "                   [--floor-stays] [--pairs LIST] [--tables] [--save DIR] PATH...\n"
    "Puts known events into clean stretches of real SOR traces (files, or every SOR file under a folder),\n"
    "keeping each trace's own noise, analyses every copy on the file's own thresholds as `sortool analyse`\n"
    "does, and checks that the event is found within a pulse of its place with its size, and that no other\n"
    "event of the untouched trace's table is lost and none is added. One line per injected event, then a\n"
    "summary per kind and size.\n"
    "  --steps LIST          non-reflective steps in dB (0.001 to 20, a gain negative: the backscatter past\n"
    "                        it higher); default 0.05,0.1,0.2,0.5,-0.1,-0.2,-0.5,-1\n"
    "  --reflections LIST    reflectances in dB (-90 to -10) of reflective events; default -55,-45,-35\n"
    "  --reflection-loss DB  the loss of each reflective event (0 to 20); default 0.1\n"
    "  --points N            places per file (1 to 100); default 3\n"
    "  --seed N              chooses the places and where between two points each event begins; default 1\n"
    "  --pairs LIST          instead of single events, a gain of 1 dB followed this many pulses later\n"
    "                        (1 to 20, e.g. 2,3,4) by a loss of 0.3 dB; each is found when both are two\n"
    "                        events of the copy, each within 0.1 dB of its size\n"
    "  --floor-stays         an event lowers (or raises) the backscatter only, the noise floor past the\n"
    "                        fibre's end stays; by default every level past the event moves\n"
    "  --tables              the untouched trace's event table, and the copy's after every verdict that is\n"
    "                        not plain (missed, off, or the table changed)\n"
    "  --save DIR            writes the copies behind those verdicts, unanalysed, into folder DIR (a link\n"
    "                        under a copy's name is not written through: that copy is not saved)\n"
    "Exit codes: 0 every expected event found; 1 one or more missed, or a file not loaded; 2 usage.\n"
    "`eventinject --ends --help` tells how fibre ends are put into the traces.\n";

constexpr const char* kProgram = "eventinject";

int Usage(FILE* err, const std::string& text) {
    plat::cli::Say(err, "%s: %s\n%s", kProgram, text.c_str(), kUsage);
    return plat::cli::kUsageStatus;
}
int BadValue(FILE* err, const std::string& option, const std::string& value, const char* wanted) {
    plat::cli::Say(err, "%s: %s %s: %s\n", kProgram, option.c_str(), value.c_str(), wanted);
    return plat::cli::kUsageStatus;
}

using plat::cli::Number;

bool Numbers(const std::string& text, double lo, double hi, std::vector<double>& values) {
    values.clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        double v = 0;
        if (!Number(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from), lo, hi, v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The trace as the tool reads it.

double Level(const TSorData& t, int32_t i) { return t.dataPts->GetPoint(i); }

struct Event {
    double time = 0; // on the time axis of the points
    double km = 0;   // from the user offset
    double loss = 0, reflectance = 0;
    bool reflective = false;
    char code = ' '; // the second code letter: 'F', 'E', 'O', ...
};

std::vector<Event> EventsOf(const TSorData& t) {
    std::vector<Event> out;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        Event ev;
        ev.time = t.EventTimeToTraceTime(e->EPT);
        ev.km = t.LocationKm(ev.time);
        ev.loss = e->EL * 0.001;
        ev.reflectance = e->ER * 0.001;
        ev.reflective = e->EC.length > 0 && (e->EC.text[0] == '1' || e->EC.text[0] == '2');
        ev.code = e->EC.length > 1 ? e->EC.text[1] : ' ';
        out.push_back(ev);
    }
    return out;
}

bool IsEnd(const Event& e) { return e.code == 'E' || e.code == 'O' || e.code == 'D'; }

double EndTime(const std::vector<Event>& ev) {
    for (const Event& e : ev)
        if (IsEnd(e)) return e.time;
    return ev.empty() ? 0.0 : ev.back().time;
}

// ---------------------------------------------------------------------------------------------------------
// Clean stretches.

struct Line {
    double slope = 0, at = 0, mean = 0; // level = at + slope x (x - mean)
    double operator()(double x) const { return at + slope * (x - mean); }
};

// Least squares over points [a, b) against km.
Line Fit(const TSorData& t, int32_t a, int32_t b) {
    double sx = 0, sy = 0;
    const int32_t n = b - a;
    for (int32_t i = a; i < b; ++i) {
        sx += t.LocationKm(TimeOf(t, i));
        sy += Level(t, i);
    }
    Line l;
    l.mean = sx / n;
    l.at = sy / n;
    double sxx = 0, sxy = 0;
    for (int32_t i = a; i < b; ++i) {
        const double dx = t.LocationKm(TimeOf(t, i)) - l.mean;
        sxx += dx * dx;
        sxy += dx * (Level(t, i) - l.at);
    }
    l.slope = sxx > 0 ? sxy / sxx : 0.0;
    return l;
}

struct Stretch {
    const char* fault = nullptr; // why it is not clean; null when it is
    double level = 0;            // mean level, dB
    double blockNoise = 0;       // scatter of pulse-long means about the line, dB
    double stepNoise = 0;        // noise of a step measured from the two halves' lines, dB
};

// The points [c - h, c + h) as fibre without events: a straight line of fibre-like slope whose residuals
// hold no spike, no step and no bend beyond their own scatter, well over the noise.
Stretch Judge(const TSorData& t, int32_t c, int32_t h, int32_t pulse) {
    Stretch s;
    const int32_t a = c - h, b = c + h;
    const Line whole = Fit(t, a, b);
    std::vector<double> r;
    r.reserve(static_cast<size_t>(b - a));
    for (int32_t i = a; i < b; ++i) r.push_back(Level(t, i) - whole(t.LocationKm(TimeOf(t, i))));
    s.level = whole.at;
    // Pulse-long means are about independent of each other, whatever the receiver's filter does to the
    // points within a pulse.
    const int32_t block = std::max(pulse, 2);
    const int32_t blocks = (b - a) / block;
    double ss = 0;
    for (int32_t k = 0; k < blocks; ++k) {
        double m = 0;
        for (int32_t i = k * block; i < (k + 1) * block; ++i) m += r[static_cast<size_t>(i)];
        m /= block;
        ss += m * m;
    }
    s.blockNoise = std::sqrt(ss / std::max(blocks - 2, 1));
    // The value of a line at its window's end scatters twice as much as its mean: 4 s^2 / n for n parts.
    const double perSide = std::max(1.0, static_cast<double>(blocks) / 2);
    s.stepNoise = s.blockNoise * std::sqrt(8.0 / perSide);

    std::vector<double> sorted;
    for (double v : r) sorted.push_back(std::fabs(v));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double robust = 1.4826 * sorted[sorted.size() / 2];
    const double quantum = t.dataPts->GetFirstSet()->SF * 1e-6;
    const double biggest = *std::max_element(sorted.begin(), sorted.end());

    const double attenuation = -whole.slope;
    const double xc = t.LocationKm(TimeOf(t, c));
    const Line left = Fit(t, a, c), right = Fit(t, c, b);
    const double step = left(xc) - right(xc);
    const double halfKm = t.LocationKm(TimeOf(t, c)) - t.LocationKm(TimeOf(t, a));
    const double bend = std::fabs(left.slope - right.slope) * halfKm;
    // A point scatter of 0.2 dB is backscatter some 5 dB (in the trace's units) over the noise. The floor
    // the analysis estimates is no measure of it: on a trace that never reaches the noise it lies on the
    // backscatter.
    if (robust > 0.2) s.fault = "near the noise";
    else if (attenuation < -0.1 || attenuation > 5.0) s.fault = "not fibre's slope";
    else if (biggest > 6.0 * robust + 2 * quantum) s.fault = "a spike";
    else if (std::fabs(step) > 3.0 * s.stepNoise + 0.01) s.fault = "a step";
    else if (bend > 3.0 * s.stepNoise + 0.02) s.fault = "a bend";
    return s;
}

// How wide the trace's own reflections are: the median width at half their height (in dB over the
// backscatter before them) of its unsaturated reflective events past the launch. A rectangular pulse seen
// by a fast receiver gives the pulse; a slow receiver or a filter spreads it. 0 when no event shows one.
double OwnPeakWidth(const TSorData& t, const std::vector<Event>& events) {
    const double dp = Spacing(t);
    const int32_t n = PointCount(t), pulse = PulsePoints(t);
    std::vector<double> widths;
    for (size_t k = 1; k < events.size(); ++k) {
        const Event& e = events[k];
        if (!e.reflective) continue;
        const auto at = static_cast<int32_t>(std::lround(t.fxdParams->TimeToPoint(e.time)));
        const int32_t a = at - 2 * pulse - 4, b = at + 2 * pulse + 4;
        const int32_t before = a - 2 * pulse - 8;
        if (before < 0 || b >= n) continue;
        int32_t p = a;
        for (int32_t i = a; i <= b; ++i)
            if (Level(t, i) > Level(t, p)) p = i;
        std::vector<double> base;
        for (int32_t i = before; i < a; ++i) base.push_back(Level(t, i));
        std::nth_element(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(base.size() / 2), base.end());
        const double floorLevel = base[base.size() / 2], top = Level(t, p);
        // a peak the noise could make, or one at the top of the scale (its width is the receiver's recovery)
        if (top - floorLevel < 1.0 || top > -0.5 || t.dataPts->GetFirstSet()->points[static_cast<size_t>(p)] == 0)
            continue;
        const double half = floorLevel + (top - floorLevel) / 2;
        int32_t l = p, r = p;
        while (l > a && Level(t, l - 1) > half) --l;
        while (r < b && Level(t, r + 1) > half) ++r;
        widths.push_back((r - l + 1) * dp);
    }
    if (widths.empty()) return 0.0;
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

// ---------------------------------------------------------------------------------------------------------
// Injection.

// The raw step of a points block, dB per count.
double Quantum(const TSorBlockDataPoints& p) { return p.GetFirstSet()->SF * 1e-6; }

// Power the point at `time` sees relative to the untouched backscatter: the share of the pulse past the
// event is lowered by the loss; the reflection adds its peak while the pulse passes it. Averaged over the
// point's own time, so that an event between two points is seen as such.
double PowerFactor(double time, double dp, double pulse, const Injection& e, double peak) {
    const double lowered = std::pow(10.0, -e.lossDb / 5.0);
    constexpr int kParts = 16;
    double sum = 0;
    for (int k = 0; k < kParts; ++k) {
        const double u = time + dp * ((k + 0.5) / kParts - 0.5);
        const double past = pulse > 0 ? std::clamp((u - e.time) / pulse, 0.0, 1.0) : (u >= e.time ? 1.0 : 0.0);
        double f = 1.0 - past + past * lowered;
        if (u >= e.time && u < e.time + std::max(pulse, dp)) f += peak;
        sum += f;
    }
    return sum / kParts;
}

// Raw count changes of every point from `first` on; false when one would pass the top of the scale.
bool Changes(const TSorData& t, const TSorBlockDataPoints& p, const Injection& e, std::vector<int64_t>& delta,
             int32_t& first) {
    const int32_t n = p.GetPointCount();
    const double dp = Spacing(t), pulse = std::max(t.fxdParams->GetPulseTimeAt(e.time), e.spreadTime);
    const double peak = e.reflectanceDb ? std::pow(10.0, PeakHeight(t, e.time, *e.reflectanceDb) / 5.0) - 1.0 : 0.0;
    const double q = Quantum(p);
    first = n;
    for (int32_t i = 0; i < n; ++i)
        if (TimeOf(t, i) + dp / 2 > e.time) {
            first = i;
            break;
        }
    delta.assign(static_cast<size_t>(n - first), 0);
    const std::vector<uint16_t>& raw = p.GetFirstSet()->points;
    auto power = [&](int32_t i) { return std::pow(10.0, p.Decode(raw[static_cast<size_t>(i)], p.GetFirstSet()->SF) / 5.0); };
    // With the noise floor kept, the power each point holds over the floor's mean power scales, so that
    // backscatter and reflections move by the event and the floor past the fibre stays where it was.
    const double floorPower = e.floorDb ? std::pow(10.0, *e.floorDb / 5.0) : 0.0;
    for (int32_t i = first; i < n; ++i) {
        const double factor = PowerFactor(TimeOf(t, i), dp, pulse, e, peak);
        double dB = 5.0 * std::log10(factor);
        if (e.floorDb) {
            const double was = power(i), now = was * factor + floorPower * (1.0 - factor);
            dB = now > 0 ? 5.0 * std::log10(now / was) : -100.0;
        }
        // Levels are stored as counts below the top of the scale: a lower level is a larger count.
        const auto d = static_cast<int64_t>(std::llround(-dB / q));
        if (static_cast<int64_t>(raw[static_cast<size_t>(i)]) + d < 0) return false;
        delta[static_cast<size_t>(i - first)] = d;
    }
    return true;
}

void Apply(TSorBlockDataPoints& p, const std::vector<int64_t>& delta, int32_t first) {
    std::vector<uint16_t>& raw = p.GetFirstSet()->points;
    for (size_t k = 0; k < delta.size(); ++k) {
        uint16_t& v = raw[first + k];
        v = static_cast<uint16_t>(std::clamp<int64_t>(v + delta[k], 0, 65535));
    }
    p.RebuildValues();
}

} // namespace

double PeakHeight(const TSorData& trace, double time, double reflectanceDb) {
    return HeightFromReflectance(reflectanceDb, trace.fxdParams->GetPulseWidthAt(time),
                                 GetBackscatterCoefficient(trace));
}

double OwnReflectionWidth(const TSorData& trace, const TSorData& analysed) {
    if (!trace.fxdParams || !trace.dataPts || !(Spacing(trace) > 0) || PointCount(trace) == 0) return 0.0;
    double spread = OwnPeakWidth(trace, EventsOf(trace));
    if (!(spread > 0)) spread = OwnPeakWidth(trace, EventsOf(analysed));
    return std::min(spread, 4.0 * trace.fxdParams->GetPulseTimeAt(0) + 4.0 * Spacing(trace));
}

bool SaveCopy(TSorData& copy, const std::string& file, FILE* err) {
    errno = 0;
    const int32_t status = copy.SaveToFile(file.c_str());
    if (status == SOR_OK) return true;
    const int error = status == SOR_OPEN_FAILED || status == SOR_WRITE_FAILED ? errno : 0;
    plat::cli::Say(err, "%s: %s: not saved: %s%s%s\n", kProgram, file.c_str(), SorStatusText(status),
                 error ? ": " : "",
                 error == ELOOP ? "a link stands under that name, and a copy is never written through one"
                 : error        ? std::strerror(error)
                                : "");
    return false;
}

void DropEventTables(TSorData& trace) {
    if (trace.keyEvents) {
        TSorBlockKeyEvents& k = *trace.keyEvents;
        k.events.Clear();
        k.TNKE = 0;
        k.EEL = k.ELMP1 = k.ELMP2 = 0;
        k.ORL = 0;
        k.RLMP1 = k.RLMP2 = 0;
        if (trace.rftsParams && trace.rftsEvents && trace.lnkParams) SyncEventSideTables(&trace);
    }
    if (trace.ozmEvents) {
        trace.ozmEvents->events.Clear();
        trace.ozmEvents->TNE = 0;
    }
}

bool Inject(TSorData& trace, const Injection& injection) {
    if (!trace.fxdParams || !trace.dataPts || trace.GetDataMode() == 2 || PointCount(trace) == 0) return false;
    std::vector<int64_t> delta, deltaKept;
    int32_t first = 0, firstKept = 0;
    if (!Changes(trace, *trace.dataPts, injection, delta, first)) return false;
    TSorBlockDataPoints* kept = trace.unprocessedDataPts;
    if (kept && kept->GetPointCount() > 0 && !Changes(trace, *kept, injection, deltaKept, firstKept)) return false;
    Apply(*trace.dataPts, delta, first);
    if (kept && kept->GetPointCount() > 0) Apply(*kept, deltaKept, firstKept);
    if (trace.GetEmbeddedData("LINF")) trace.BuildLinearData();
    return true;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// The run.

struct Options {
    std::vector<double> steps{0.05, 0.1, 0.2, 0.5, -0.1, -0.2, -0.5, -1.0};
    std::vector<double> reflections{-55, -45, -35};
    std::vector<double> pairs; // gain-then-loss pairs, their separation in pulses; none: single events
    double reflectionLoss = 0.1;
    int points = 3;
    uint64_t seed = 1;
    bool tables = false;  // the event tables behind every verdict that is not plain
    bool floorStays = false; // events change the backscatter only, not the noise floor past the fibre
    std::string saveDir;  // where the copies behind those verdicts are written, unanalysed
};

constexpr double kPairGainDb = -1.0, kPairLossDb = 0.3, kPairTolDb = 0.1;

struct Kind {
    bool reflective = false;
    double size = 0;       // a step's loss, a reflection's reflectance
    double pairPulses = 0; // a gain-then-loss pair: the loss this many pulses after the gain
    // losses, then gains, each from the smallest, then reflections from the strongest, then pairs
    bool operator<(const Kind& o) const {
        if ((pairPulses > 0) != (o.pairPulses > 0)) return o.pairPulses > 0;
        if (pairPulses > 0) return pairPulses < o.pairPulses;
        if (reflective != o.reflective) return !reflective;
        if (reflective) return size > o.size;
        if ((size < 0) != (o.size < 0)) return size > 0;
        return std::fabs(size) < std::fabs(o.size);
    }
};

std::string KindText(const Kind& k) {
    char buf[64];
    if (k.pairPulses > 0)
        std::snprintf(buf, sizeof buf, "pair %+.1f/%+.1f dB %g pulses", kPairGainDb, kPairLossDb, k.pairPulses);
    else if (k.reflective) std::snprintf(buf, sizeof buf, "reflection %6.1f dB", k.size);
    else if (k.size < 0) std::snprintf(buf, sizeof buf, "gain %6.3f dB", -k.size);
    else std::snprintf(buf, sizeof buf, "step %6.3f dB", k.size);
    return buf;
}

struct Tally {
    int injected = 0, expected = 0, found = 0, sizeOff = 0, classOff = 0, moved = 0, unexpected = 0,
        unexpectedFound = 0, saturating = 0;
};

// "km type loss [reflectance]" of every event, for a developer to read what the analysis made of a copy.
std::string TableText(const std::vector<Event>& ev) {
    std::string text;
    char buf[96];
    for (const Event& e : ev) {
        if (e.reflective)
            std::snprintf(buf, sizeof buf, "%s%.4f %c%s %.3f %.1f", text.empty() ? "" : ", ", e.km, 'R',
                          IsEnd(e) ? "E" : "", e.loss, e.reflectance);
        else
            std::snprintf(buf, sizeof buf, "%s%.4f %c%s %.3f", text.empty() ? "" : ", ", e.km, 'S', IsEnd(e) ? "E" : "",
                          e.loss);
        text += buf;
    }
    return text;
}

// The name a saved copy begins with: the trace's name with the folders it lies in (below the folder walked, or
// as given), so that same-named traces of two folders keep a copy each.
std::string CopyBase(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(name).lexically_normal();
    std::string base;
    for (const auto& part : p.parent_path()) {
        const std::string s = part.string();
        if (s.empty() || s == "/" || s == "." || s == "..") continue;
        base += s + "_";
    }
    return base + p.stem().string();
}

struct Run {
    Options opt;
    FILE* out;
    FILE* err;
    std::map<Kind, Tally> tallies;
    int notLoaded = 0, files = 0, withoutStretch = 0, notSaved = 0;

    void File(const std::string& path, const std::string& name);
    void Pair(const TSorData& orig, const Stretch& st, const TTH& th, double t0, double t1, double spread,
              std::optional<double> floorDb, double foundTime, const std::string& name, Tally& tally);
};

// A gain and, `t1 - t0` later, a loss: found when the copy shows two events, the one nearest each place
// within the found distance of it and with its size.
void Run::Pair(const TSorData& orig, const Stretch& st, const TTH& th, double t0, double t1, double spread,
               std::optional<double> floorDb, double foundTime, const std::string& name, Tally& tally) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s %9.4f km  pair %+.1f dB, %+.1f dB %.1f m later  ", name.c_str(),
                  orig.LocationKm(t0), kPairGainDb, kPairLossDb, (t1 - t0) * orig.fxdParams->KmPerTime() * 1000);
    const std::string line = buf;
    TSorData copy;
    copy.Assign(&orig);
    Injection gain, loss;
    gain.time = t0;
    gain.lossDb = kPairGainDb;
    loss.time = t1;
    loss.lossDb = kPairLossDb;
    gain.spreadTime = loss.spreadTime = spread;
    gain.floorDb = loss.floorDb = floorDb;
    if (!Inject(copy, gain) || !Inject(copy, loss)) {
        ++tally.saturating;
        plat::cli::Say(out, "%sskipped: it would pass the top of the scale\n", line.c_str());
        return;
    }
    ++tally.injected;
    // the smaller step as the single steps are judged
    const double lossTol = 0.02 + 0.1 * kPairLossDb + 3.0 * st.stepNoise;
    const bool expected = kPairLossDb >= th.THLoss + lossTol / 2 && kPairLossDb >= 4.0 * st.stepNoise;
    expected ? ++tally.expected : ++tally.unexpected;
    if (!Analysed(copy)) {
        plat::cli::Say(out, "%s%s: the copy is not analysed\n", line.c_str(), expected ? "MISSED" : "not expected");
        return;
    }
    const std::vector<Event> after = EventsOf(copy);
    auto nearest = [&](double t) {
        const Event* hit = nullptr;
        for (const Event& e : after)
            if (std::fabs(e.time - t) <= foundTime && (!hit || std::fabs(e.time - t) < std::fabs(hit->time - t)))
                hit = &e;
        return hit;
    };
    const Event *g = nearest(t0), *l = nearest(t1);
    const bool two = g && l && g != l;
    const bool sizes = two && std::fabs(g->loss - kPairGainDb) <= kPairTolDb && std::fabs(l->loss - kPairLossDb) <= kPairTolDb;
    std::string verdict = two && sizes ? "found" : two ? "SIZES OFF" : "ONE EVENT";
    if (!expected) verdict = "not expected, " + verdict;
    for (const Event* e : {g, l})
        if (e) {
            std::snprintf(buf, sizeof buf, "; %s %.3f dB at %+.1f m", e->reflective ? "reflective" : "non-reflective",
                          e->loss, (e->time - (e == g ? t0 : t1)) * orig.fxdParams->KmPerTime() * 1000);
            verdict += buf;
        }
    if (expected) {
        tally.found += two && sizes;
        tally.sizeOff += two && !sizes;
    } else {
        tally.unexpectedFound += two && sizes;
    }
    plat::cli::Say(out, "%s%s\n", line.c_str(), verdict.c_str());
    if (!(two && sizes) && opt.tables) plat::cli::Say(out, "    analysed: %s\n", TableText(after).c_str());
    if (!(two && sizes) && !opt.saveDir.empty()) {
        TSorData again;
        again.Assign(&orig);
        Inject(again, gain);
        Inject(again, loss);
        DropEventTables(again);
        std::snprintf(buf, sizeof buf, "-%.4fkm-pair%g.sor", orig.LocationKm(t0), (t1 - t0) / orig.fxdParams->GetPulseTimeAt(t0));
        const std::string file = (std::filesystem::path(opt.saveDir) / (CopyBase(name) + buf)).string();
        if (!SaveCopy(again, file, err)) ++notSaved;
    }
}

void Run::File(const std::string& path, const std::string& name) {
    TSorData orig;
    if (orig.LoadFromFile(path.c_str()) != 0) {
        plat::cli::Say(err, "%s: %s: not loaded\n", kProgram, path.c_str());
        ++notLoaded;
        return;
    }
    ++files;
    if (!HoldsBackscatter(orig)) {
        plat::cli::Say(out, "%s: no backscatter trace to put events in\n", name.c_str());
        ++withoutStretch;
        return;
    }
    TTH th;
    th.SetDefaults();
    th.ReadFromTrace(orig);
    const std::vector<Event> instrument = EventsOf(orig);
    TSorData base;
    base.Assign(&orig);
    if (!Analysed(base)) {
        plat::cli::Say(out, "%s: the untouched trace is not analysed\n", name.c_str());
        ++withoutStretch;
        return;
    }
    const std::vector<Event> before = EventsOf(base);

    const int32_t pulse = PulsePoints(orig);
    const double dp = Spacing(orig), pulseTime = orig.fxdParams->GetPulseTimeAt(0);
    const double kmPerTime = orig.fxdParams->KmPerTime();
    // Where an event counts as the same: as the score matches instrument events, 5 pulses or 40 m.
    const double sameTime = std::max(5.0 * pulseTime, 0.040 / kmPerTime);
    // Where an injected event counts as found: about a pulse (a step's start is read within the fall, which
    // the receiver spreads past the pulse), and two points for the sampling.
    double spread = OwnPeakWidth(orig, instrument);
    if (!(spread > 0)) spread = OwnPeakWidth(orig, before);
    spread = std::min(spread, 4.0 * pulseTime + 4.0 * dp);
    const double foundTime = 1.5 * std::max(pulseTime, spread) + 2.0 * dp;
    // The noise floor: the mean power of the points well past the fibre end, where there are enough of
    // them; a fibre that runs past the range shows none.
    std::optional<double> floorDb;
    if (opt.floorStays) {
        const double endTime = EndTime(before);
        const double start = endTime + std::max(20.0 * pulseTime, 0.05 * (TimeOf(orig, PointCount(orig) - 1) - endTime));
        double sum = 0;
        int32_t count = 0;
        for (int32_t i = 0; i < PointCount(orig); ++i)
            if (TimeOf(orig, i) >= start) {
                sum += std::pow(10.0, Level(orig, i) / 5.0);
                ++count;
            }
        if (count >= 100) floorDb = 5.0 * std::log10(sum / count);
    }
    const int32_t h = std::max(8 * pulse, 32);
    const double clearTime = std::max((h + 2.0 * pulse) * dp, 2.0 * sameTime);
    double from = 0, to = TimeOf(orig, FirstSegmentPoints(orig) - 1);
    for (const std::vector<Event>* table : {&instrument, &before})
        if (!table->empty()) {
            from = std::max(from, table->front().time);
            to = std::min(to, EndTime(*table));
        }
    // Far from the launch and its dead zone, and from the end and its fall.
    const double margin = std::max({20.0 * pulseTime, clearTime, 0.05 * (to - from)});
    from += margin;
    to -= margin;

    std::vector<int32_t> clean;
    std::map<std::string, int> faults;
    for (int32_t c = h; c + h < FirstSegmentPoints(orig); c += std::max(h / 2, 1)) {
        const double tc = TimeOf(orig, c);
        if (tc < from || tc > to) continue;
        bool clear = true;
        for (const std::vector<Event>* table : {&instrument, &before})
            for (const Event& e : *table) clear = clear && std::fabs(e.time - tc) > clearTime;
        const char* fault = clear ? Judge(orig, c, h, pulse).fault : "an event near";
        if (fault) ++faults[fault];
        else clean.push_back(c);
    }
    std::string why;
    for (const auto& [fault, count] : faults) why += ", " + std::to_string(count) + " " + fault;
    plat::cli::Say(out, "# %s: %d ns (its reflections %.1f m wide), %.3f m, loss threshold %.3f dB, reflectance threshold %.1f dB, %zu clean stretches%s%s%s\n",
                 name.c_str(), orig.fxdParams->GetPulseWidthAt(0), spread * kmPerTime * 1000, dp * kmPerTime * 1000, th.THLoss, th.THRef,
                 clean.size(), why.empty() ? "" : " (not: ", why.empty() ? "" : why.c_str() + 2, why.empty() ? "" : ")");
    if (opt.tables) plat::cli::Say(out, "#   untouched: %s\n", TableText(before).c_str());
    if (opt.floorStays) {
        if (floorDb) plat::cli::Say(out, "#   noise floor %.3f dB\n", *floorDb);
        else plat::cli::Say(out, "#   no noise floor past the fibre\n");
    }
    if (clean.empty()) {
        ++withoutStretch;
        return;
    }
    // The places hang on the file's own name, not on where the file lies, so a run answers alike from any folder.
    std::mt19937_64 rng(opt.seed * 0x9E3779B97F4A7C15ull ^ NameHash(std::filesystem::path(path).filename().string()));
    std::shuffle(clean.begin(), clean.end(), rng);
    std::vector<int32_t> places;
    for (int32_t c : clean) {
        if (static_cast<int>(places.size()) >= opt.points) break;
        if (std::all_of(places.begin(), places.end(), [&](int32_t p) { return std::abs(p - c) >= 4 * h; }))
            places.push_back(c);
    }
    std::sort(places.begin(), places.end());
    std::uniform_real_distribution<double> within(0.0, 1.0);

    std::vector<Kind> kinds;
    if (opt.pairs.empty()) {
        for (double s : opt.steps) kinds.push_back({false, s, 0});
        for (double r : opt.reflections) kinds.push_back({true, r, 0});
    }
    for (double k : opt.pairs) kinds.push_back({false, kPairLossDb, k});
    for (const int32_t c : places) {
        const Stretch st = Judge(orig, c, h, pulse);
        const double t0 = TimeOf(orig, c) + within(rng) * dp;
        for (const Kind& kind : kinds) {
            Tally& tally = tallies[kind];
            if (kind.pairPulses > 0) {
                Pair(orig, st, th, t0, t0 + kind.pairPulses * pulseTime, spread, floorDb, foundTime, name, tally);
                continue;
            }
            Injection inj;
            inj.time = t0;
            inj.lossDb = kind.reflective ? opt.reflectionLoss : kind.size;
            inj.spreadTime = spread;
            inj.floorDb = floorDb;
            if (kind.reflective) inj.reflectanceDb = kind.size;
            std::string line = name;
            char buf[512];
            std::snprintf(buf, sizeof buf, " %9.4f km  %s  ", orig.LocationKm(t0), KindText(kind).c_str());
            line += buf;
            TSorData copy;
            copy.Assign(&orig);
            if (!Inject(copy, inj)) {
                ++tally.saturating;
                plat::cli::Say(out, "%sskipped: its peak would pass the top of the scale\n", line.c_str());
                continue;
            }
            ++tally.injected;
            const double height = kind.reflective ? PeakHeight(orig, t0, kind.size) : 0.0;
            // The loss within the noise of two lines through the stretch, a tenth of the loss for the share
            // of the transition the lines leave out, and 0.02 dB for the raw step and the slope's error.
            const double size = std::fabs(inj.lossDb); // a gain's as a loss's
            const double lossTol = 0.02 + 0.1 * size + 3.0 * st.stepNoise;
            // Expected: a loss the file's threshold keeps and the stretch's noise shows, or a reflection the
            // threshold keeps whose peak stands clear of the noise of a pulse-long mean. A loss less than half
            // its tolerance over the threshold may be measured under it: it is not expected either way.
            const bool atThreshold = size >= th.THLoss - 1e-9 && size < th.THLoss + lossTol / 2;
            const bool lossExpected = size >= th.THLoss + lossTol / 2 && size >= 4.0 * st.stepNoise;
            const bool reflExpected = kind.reflective && kind.size > th.THRef && height >= 5.0 * st.blockNoise;
            const bool expected = lossExpected || reflExpected;
            if (!Analysed(copy)) {
                if (expected) ++tally.expected;
                else ++tally.unexpected;
                plat::cli::Say(out, "%s%s: the copy is not analysed\n", line.c_str(),
                             expected ? "MISSED" : atThreshold ? "at the threshold" : "not expected");
                continue;
            }
            const std::vector<Event> after = EventsOf(copy);
            const Event* hit = nullptr;
            for (const Event& e : after)
                if (std::fabs(e.time - t0) <= foundTime && (!hit || std::fabs(e.time - t0) < std::fabs(hit->time - t0)))
                    hit = &e;
            // Events that matter as the score counts them (0.1 dB, reflective, the end) in capitals; the
            // small ones a trace's noise moves about are listed apart.
            std::string lost, added, lostSmall, addedSmall;
            auto matters = [](const Event& e) { return std::fabs(e.loss) >= 0.1 || e.reflective || IsEnd(e); };
            for (const Event& b : before)
                if (std::none_of(after.begin(), after.end(),
                                 [&](const Event& e) { return &e != hit && std::fabs(e.time - b.time) <= sameTime; })) {
                    std::snprintf(buf, sizeof buf, " %.4f", b.km);
                    (matters(b) ? lost : lostSmall) += buf;
                }
            for (const Event& e : after)
                if (&e != hit && std::none_of(before.begin(), before.end(),
                                              [&](const Event& b) { return std::fabs(e.time - b.time) <= sameTime; })) {
                    std::snprintf(buf, sizeof buf, " %.4f", e.km);
                    (matters(e) ? added : addedSmall) += buf;
                }
            constexpr double kReflectanceTol = 3.0;
            std::string verdict;
            bool sizeOk = true, classOk = true;
            if (!hit) {
                verdict = expected ? "MISSED" : atThreshold ? "at the threshold, none" : "not expected, none";
                // What became of it, as far as the table shows: the fibre ended before it, or the nearest
                // event the untouched table lacks.
                if (expected && !after.empty() && EndTime(after) < t0 - foundTime) {
                    std::snprintf(buf, sizeof buf, " (the fibre ends at %.4f km before it)",
                                  orig.LocationKm(EndTime(after)));
                    verdict += buf;
                } else if (expected) {
                    const Event* near = nullptr;
                    for (const Event& e : after)
                        if (std::none_of(before.begin(), before.end(),
                                         [&](const Event& b) { return std::fabs(e.time - b.time) <= sameTime; }) &&
                            (!near || std::fabs(e.time - t0) < std::fabs(near->time - t0)))
                            near = &e;
                    if (near) std::snprintf(buf, sizeof buf, " (nearest new event %+.1f m away)", (near->time - t0) * kmPerTime * 1000);
                    else std::snprintf(buf, sizeof buf, " (no new event)");
                    verdict += buf;
                }
            } else {
                sizeOk = std::fabs(hit->loss - inj.lossDb) <= lossTol;
                if (kind.reflective && reflExpected)
                    classOk = hit->reflective && std::fabs(hit->reflectance - kind.size) <= kReflectanceTol;
                if (!kind.reflective) classOk = !hit->reflective;
                verdict = expected ? "found" : atThreshold ? "at the threshold, found" : "not expected, found";
                std::snprintf(buf, sizeof buf, " %s %.3f dB", hit->reflective ? "reflective" : "non-reflective", hit->loss);
                verdict += buf;
                if (hit->reflective) {
                    std::snprintf(buf, sizeof buf, " %.1f dB", hit->reflectance);
                    verdict += buf;
                }
                std::snprintf(buf, sizeof buf, " at %+.1f m", (hit->time - t0) * kmPerTime * 1000);
                verdict += buf;
                if (expected && !sizeOk) {
                    std::snprintf(buf, sizeof buf, "; LOSS OFF by %+.3f dB (within %.3f)", hit->loss - inj.lossDb, lossTol);
                    verdict += buf;
                }
                if (expected && !classOk) verdict += kind.reflective ? "; CLASS OFF: reflectance not within 3 dB" : "; CLASS OFF: reflective";
            }
            if (!lost.empty()) verdict += "; LOST" + lost;
            if (!added.empty()) verdict += "; NEW" + added;
            if (!lostSmall.empty()) verdict += "; lost small" + lostSmall;
            if (!addedSmall.empty()) verdict += "; new small" + addedSmall;
            if (expected) {
                ++tally.expected;
                if (hit) {
                    ++tally.found;
                    tally.sizeOff += !sizeOk;
                    tally.classOff += !classOk;
                }
            } else {
                ++tally.unexpected;
                tally.unexpectedFound += hit != nullptr;
            }
            tally.moved += !lost.empty() || !added.empty();
            plat::cli::Say(out, "%s%s\n", line.c_str(), verdict.c_str());
            const bool plain = (hit || !expected) && sizeOk && classOk && lost.empty() && added.empty();
            if (!plain && opt.tables) plat::cli::Say(out, "    analysed: %s\n", TableText(after).c_str());
            if (!plain && !opt.saveDir.empty()) {
                TSorData again;
                again.Assign(&orig);
                Inject(again, inj);
                DropEventTables(again);
                const std::string base = CopyBase(name);
                std::snprintf(buf, sizeof buf, "-%.4fkm-%s%g.sor", orig.LocationKm(t0), kind.reflective ? "R" : "S",
                              kind.size);
                const std::string file = (std::filesystem::path(opt.saveDir) / (base + buf)).string();
                if (!SaveCopy(again, file, err)) ++notSaved;
            }
        }
        std::fflush(out);
    }
}

} // namespace

int EventInjectMain(int argc, const char* const* argv, FILE* out, FILE* err) {
    for (int i = 1; i < argc && !plat::cli::EndsOptions(argv[i]); ++i)
        if (std::string(argv[i]) == "--ends") return EndInjectMain(argc, argv, out, err);
    Run run{Options{}, out, err, {}, 0, 0, 0, 0};
    Options& opt = run.opt;
    std::vector<std::string> paths;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!operandsOnly && plat::cli::IsHelp(a)) return std::fputs(kUsage, out) >= 0 && std::fflush(out) == 0 ? 0 : 1;
        if (!operandsOnly && plat::cli::EndsOptions(a)) {
            operandsOnly = true;
            continue;
        }
        if (operandsOnly || !plat::cli::IsOption(a)) {
            paths.push_back(a);
            continue;
        }
        if (a == "--tables") {
            opt.tables = true;
            continue;
        }
        if (a == "--floor-stays") {
            opt.floorStays = true;
            continue;
        }
        const bool valued = a == "--steps" || a == "--pairs" || a == "--reflections" || a == "--reflection-loss" || a == "--points" ||
                            a == "--seed" || a == "--save";
        if (!valued) return Usage(err, "unknown option " + a);
        if (i + 1 >= argc) return Usage(err, a + " needs a value");
        const std::string v = argv[++i];
        double n = 0;
        if (a == "--steps") {
            if (!Numbers(v, -20, 20, opt.steps) ||
                std::any_of(opt.steps.begin(), opt.steps.end(), [](double x) { return std::fabs(x) < 0.001; }))
                return BadValue(err, a, v, "is not a list of dB from 0.001 to 20, gains negative");
        } else if (a == "--pairs") {
            if (!Numbers(v, 1, 20, opt.pairs)) return BadValue(err, a, v, "is not a list of pulses from 1 to 20");
        } else if (a == "--reflections") {
            if (!Numbers(v, -90, -10, opt.reflections))
                return BadValue(err, a, v, "is not a list of dB from -90 to -10");
        } else if (a == "--reflection-loss") {
            if (!Number(v, 0, 20, opt.reflectionLoss)) return BadValue(err, a, v, "is not a number of dB from 0 to 20");
        } else if (a == "--save") {
            std::error_code ec;
            if (!std::filesystem::is_directory(v, ec)) return BadValue(err, a, v, "is not a folder");
            opt.saveDir = v;
        } else if (a == "--points") {
            if (!Number(v, 1, 100, n) || n != std::floor(n)) return BadValue(err, a, v, "is not a number from 1 to 100");
            opt.points = static_cast<int>(n);
        } else {
            if (!Number(v, 0, 1e15, n) || n != std::floor(n)) return BadValue(err, a, v, "is not a whole number from 0");
            opt.seed = static_cast<uint64_t>(n);
        }
    }
    if (paths.empty()) return Usage(err, "no SOR file or folder given");

    for (const std::string& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            const score::SorWalk walk = score::WalkSorFiles(p);
            const auto& files = walk.files;
            score::PrintPassedOver(kProgram, walk, err);
            run.notLoaded += static_cast<int>(walk.skipped.size());
            if (files.empty() && walk.skipped.empty()) {
                plat::cli::Say(err, "%s: %s: no SOR files there\n", kProgram, p.c_str());
                ++run.notLoaded;
            }
            for (const auto& f : files) run.File(f.string(), f.lexically_relative(p).string());
        } else {
            run.File(p, p);
        }
    }

    Tally all;
    plat::cli::Say(out, "%-22s %8s %8s %14s %8s %9s %7s %14s %9s\n", "kind", "injected", "expected", "found",
                 "size off", "class off", "moved", "not exp found", "saturate");
    for (const auto& [kind, t] : run.tallies) {
        plat::cli::Say(out, "%-22s %8d %8d %6d %6.1f%% %8d %9d %7d %6d/%-7d %9d\n", KindText(kind).c_str(), t.injected,
                     t.expected, t.found, t.expected ? 100.0 * t.found / t.expected : 0.0, t.sizeOff, t.classOff,
                     t.moved, t.unexpectedFound, t.unexpected, t.saturating);
        all.expected += t.expected;
        all.found += t.found;
        all.injected += t.injected;
    }
    plat::cli::Say(out, "all: %d files (%d without a clean stretch), %d injected, %d of %d expected found\n", run.files,
                 run.withoutStretch, all.injected, all.found, all.expected);
    if (run.notLoaded > 0)
        plat::cli::Say(err, "%s: %d SOR files not loaded or not read; the figures leave them out\n", kProgram,
                     run.notLoaded);
    if (run.notSaved > 0)
        plat::cli::Say(err, "%s: %d %s not saved\n", kProgram, run.notSaved, run.notSaved == 1 ? "copy" : "copies");
    if (std::fflush(out) != 0) return 1;
    return run.notLoaded > 0 || run.notSaved > 0 || all.found < all.expected ? 1 : 0;
}

} // namespace eventinject
