/*
 * Cuts the fibre in real traces at known places, analyses each copy anew and scores whether the
 * fibre end found lies where it was put. EndInjectMain reads the options and hands each file to
 * EndRun::File, which takes the fibre's extent from the file's own table and an analysis of the
 * untouched trace, measures the floor beyond, picks places and makes up to four copies of each
 * with CutFibre. Tallies gather in EndRun across files and decide the exit status. Each file has
 * one random generator, so the order of its draws is part of the result.
 */
#include "tools/eventinject/ends.h"

#include "analysis/score/endcheck.h"
#include "analysis/score/score.h"
#include "analysis/search/analyse.h"
#include "common/trace/sordata.h"
#include "platform/core/cli.h"
#include "tools/eventinject/eventinject.h"
#include "tools/eventinject/tracereading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace eventinject {

namespace {

// The ranges, defaults and tolerances told here are written out again in Options, EndRun::File and
// EndInjectMain, so a change there needs its counterpart in this text.
const char kUsage[] =
    "usage: eventinject --ends [--cuts N] [--seed N] [--tables] [--save DIR] PATH...\n"
    "Cuts real SOR traces (files, or every SOR file under a folder) at N places each: every point past a "
    "cut\n"
    "takes the trace's own noise floor (the points well past its fibre end, their noise and clipping as "
    "they\n"
    "stand). Each place gives four copies: the bare cut, the cut with an end reflection of -50 to -14 dB, "
    "and\n"
    "both behind a launch that holds the receiver at the top of its scale for 50 to 500 m. Every copy is\n"
    "analysed on the file's own thresholds; its fibre end is in place where the cut begins its fall or its\n"
    "reflection's rise: within max(half a pulse, two raster steps) where the backscatter before the cut stands\n"
    "6 dB and more over the floor's noise (the rms of its points' power), within max(a pulse, two raster\n"
    "steps) nearer the noise; with no event past it. Beside it the old rule's figure: within two pulses and a\n"
    "raster step. The end judge (the trace's points alone: no fibre's line clear of the floor after the end,\n"
    "the level clear of it before) reads every analysed end and every cut and says its doubts; it scores\n"
    "nothing. One line per copy, then the ends found in place of those put, per kind and in all, by both\n"
    "rules, and the judge's doubts.\n"
    "  --cuts N      places per file (1 to 100); default 3\n"
    "  --seed N      chooses the places, the reflectances, the launches and the floor's phase; default 1\n"
    "  --tables      the untouched trace's event table, and the copy's after every verdict not in place\n"
    "  --save DIR    writes the copies whose end is not in place, unanalysed and\n"
    "                without the original's event table, into folder DIR (a link under a copy's name is not\n"
    "                written through: that copy is not saved)\n"
    "Exit codes: 0 every end found in place; 1 one not, a file not loaded or a copy not saved; 2 usage.\n";

constexpr const char* kProgram = "eventinject";

// Returns the usage status itself, so that a caller can complain and leave in one return
// statement.
int Usage(FILE* err, const std::string& text) {
    std::fprintf(err, "%s: %s\n%s", kProgram, text.c_str(), kUsage);
    return plat::cli::kUsageStatus;
}

// ---------------------------------------------------------------------------------------------------------
// The trace as the mode reads it.

double Power(double level) {
    // Levels are five times the logarithm of power: 5 dB more is ten times the power, 3 dB about
    // four times. Sums and means are taken in power and turned back with 5 log10.
    return std::pow(10.0, level / 5.0);
}

// The first point whose own time reaches past `time`.
int32_t FirstPast(const TSorData& t, double time) {
    // A point's own time is one spacing wide and centred on it. With a spacing of 10 and `time`
    // 104, the point at 100 reaches to 105 and is the answer. When no point reaches that far the
    // result is the point count, which is no valid index.
    const double dp = Spacing(t);
    const int32_t n = PointCount(t);
    for (int32_t i = 0; i < n; ++i)
        if (TimeOf(t, i) + dp / 2 > time)
            return i;
    return n;
}

// One entry of an event table in plain units, so that the file's own table and an analysed one can
// be compared alike.
struct Event {
    double time = 0; // on the time axis of the points
    double km = 0;   // from the user offset
    double loss = 0, reflectance = 0;
    bool reflective = false;
    char code = ' ';
};

// Keeps the table's order, which EndOf and the search for events past the end rely on. Loss and
// reflectance are stored in thousandths of a dB. The first character of the code tells a
// reflection ('1' or '2'), the second what kind of event it is; a code too short for that leaves a
// blank.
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

// Gives the first entry in table order that is coded as an end, or null. The pointer goes into the
// caller's vector and holds only while that is unchanged.
const Event* EndOf(const std::vector<Event>& ev) {
    for (const Event& e : ev)
        if (e.code == 'E' || e.code == 'O' || e.code == 'D')
            return &e;
    return nullptr;
}

// An entry reads like "12.3456 RE 0.000 -14.2": distance, R or S, code and loss, with the
// reflectance added for reflective events only.
std::string TableText(const std::vector<Event>& ev) {
    std::string text;
    char buf[96];
    for (const Event& e : ev) {
        std::snprintf(buf, sizeof buf, "%s%.4f %c%c %.3f", text.empty() ? "" : ", ", e.km,
                      e.reflective ? 'R' : 'S', e.code, e.loss);
        text += buf;
        if (e.reflective) {
            std::snprintf(buf, sizeof buf, " %.1f", e.reflectance);
            text += buf;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// The cut.

// The raw points of block `p` with the cut made; false when it cannot be.
bool CutPoints(const TSorData& t, const TSorBlockDataPoints& p, const EndCut& cut,
               std::vector<uint16_t>& raw) {
    // The floor window is given as point indices of the trace, so a block of another length cannot
    // use it. An empty window would leave nothing to fill the cut with.
    const int32_t n = p.GetPointCount();
    if (n != PointCount(t) || cut.floorFirst < 0 || cut.floorLast > n || cut.floorLast <= cut.floorFirst)
        return false;
    // At least one point must stay before the cut, since the backscatter level is taken from
    // there.
    const int32_t first = FirstPast(t, cut.time);
    if (first <= 0 || first >= n)
        return false;
    const TSorBlockDataPoints1SF& set = *p.GetFirstSet();
    raw = set.points;
    // The fall lasts as long as the widest of the pulse, the given spread and one spacing. As
    // CutFibre lets only a positive spacing through, the divisions by `pulse` below are defined.
    const double dp = Spacing(t),
                 pulse = std::max({t.fxdParams->GetPulseTimeAt(cut.time), cut.spreadTime, dp});
    auto level = [&](int32_t i) {
        return static_cast<double>(p.Decode(set.points[static_cast<size_t>(i)], set.SF));
    };

    // The backscatter the end reflection stands on: the mean power of the two pulses before the end, over
    // the floor's mean power.
    double floorPower = 0;
    for (int32_t i = cut.floorFirst; i < cut.floorLast; ++i)
        floorPower += Power(level(i));
    floorPower /= cut.floorLast - cut.floorFirst;
    // Two pulses, but at least 8 points so that noise averages out, and no more than there are
    // before the cut.
    const int32_t w = std::min(first, std::max(8, 2 * PulsePoints(t)));
    double before = 0;
    for (int32_t i = first - w; i < first; ++i)
        before += Power(level(i));
    before /= w;
    // The measured power holds the floor's share too, which is taken off. Where the mean before
    // the cut is no higher than the floor nothing is left, and the reflection then has no height
    // either.
    const double backscatter = std::max(before - floorPower, 0.0);
    // The height in dB tells how far the peak stands over the backscatter, itself included, hence
    // the minus one. A height of 5 dB is ten times the backscatter, so nine times is added to what
    // the fibre still gives.
    const double peak =
        cut.reflectanceDb ? backscatter * (Power(PeakHeight(t, cut.time, *cut.reflectanceDb)) - 1.0) : 0.0;

    // The floor is walked forwards and then backwards, so that there is no jump where it repeats.
    // A window of 4 points gives 0, 1, 2, 3, 3, 2, 1, 0 and starts over; floorOffset chooses where
    // in that round the cut begins.
    const auto len = static_cast<uint64_t>(cut.floorLast - cut.floorFirst);
    for (int32_t i = first; i < n; ++i) {
        const uint64_t k = (static_cast<uint64_t>(i - first) + cut.floorOffset) % (2 * len);
        const int32_t j = cut.floorFirst + static_cast<int32_t>(k < len ? k : 2 * len - 1 - k);
        // What the point sees over its own time: the share of the pulse still on the fibre, and the share
        // of its time the pulse passes the end.
        constexpr int kParts = 16;
        // Sixteen moments spread over the point's own time are averaged, so a cut between two
        // points shows in the levels and is not rounded to the raster. With spacing 10, a pulse of
        // 10 or more and the cut at 104, the point at 100 has 2 of its 16 moments past the cut, so
        // onEnd is 0.125.
        double onFibre = 0, onEnd = 0;
        for (int q = 0; q < kParts; ++q) {
            const double u = TimeOf(t, i) + dp * ((q + 0.5) / kParts - 0.5);
            onFibre += 1.0 - std::clamp((u - cut.time) / pulse, 0.0, 1.0);
            onEnd += u >= cut.time && u < cut.time + pulse ? 1.0 : 0.0;
        }
        onFibre /= kParts;
        onEnd /= kParts;
        // Past the pulse the floor's raw value is copied as it stands: decoding and encoding it
        // again could alter its noise or its clipping.
        if (onFibre <= 0 && onEnd <= 0) {
            raw[static_cast<size_t>(i)] = set.points[static_cast<size_t>(j)];
            continue;
        }
        // Light adds in power, not in dB: what remains of the fibre, the reflection's share and
        // the floor's noise are summed first and turned into a level afterwards.
        const double power = Power(level(i)) * onFibre + peak * onEnd + Power(level(j));
        raw[static_cast<size_t>(i)] = p.Encode(5.0 * std::log10(power), set.SF); // the top of the scale clips
    }

    // The launch is laid over the finished cut. Points before launchFrom keep their values, and
    // the loop stops once the receiver has recovered.
    if (cut.launchTime > 0) {
        const double launchEnd = cut.launchFrom + cut.launchTime;
        for (int32_t i = 0; i < n; ++i) {
            const double u = TimeOf(t, i);
            if (u < cut.launchFrom)
                continue;
            if (u <= launchEnd) {
                raw[static_cast<size_t>(i)] = 0; // the top of the scale
            } else if (u < launchEnd + pulse) {
                // the receiver comes back to the trace within a pulse
                const double f = (u - launchEnd) / pulse;
                // The level slides from the top of the scale back to the trace's own: a quarter of
                // the way along, a point at -8 dB is written as -2 dB. A smaller raw value is a
                // higher level, so the minimum keeps whichever of this and the cut trace stands
                // higher.
                raw[static_cast<size_t>(i)] =
                    std::min(raw[static_cast<size_t>(i)], p.Encode(f * level(i), set.SF));
            } else {
                break;
            }
        }
    }
    return true;
}

} // namespace

// Makes the cut in the trace's points and, where it holds any, in its unprocessed points too, with
// the same floor window and offset. Returns false for a trace without parameters, points or a
// positive spacing, for data mode 2, and for a cut that CutPoints refuses.
bool CutFibre(TSorData& trace, const EndCut& cut) {
    if (!trace.fxdParams || !trace.dataPts || trace.GetDataMode() == 2 || PointCount(trace) == 0 ||
        !(Spacing(trace) > 0))
        return false;
    std::vector<uint16_t> raw, rawKept;
    TSorBlockDataPoints* kept = trace.unprocessedDataPts;
    const bool withKept = kept && kept->GetPointCount() > 0;
    // Both blocks are worked out into separate vectors before either is replaced, so a refusal
    // leaves the trace as it was and the two blocks cannot end up disagreeing.
    if (!CutPoints(trace, *trace.dataPts, cut, raw))
        return false;
    if (withKept && !CutPoints(trace, *kept, cut, rawKept))
        return false;
    trace.dataPts->GetFirstSet()->points = std::move(raw);
    trace.dataPts->RebuildValues();
    if (withKept) {
        kept->GetFirstSet()->points = std::move(rawKept);
        kept->RebuildValues();
    }
    // Linear data is built again from the cut points only where the trace already carries it; none
    // is added to a trace without it.
    if (trace.GetEmbeddedData("LINF"))
        trace.BuildLinearData();
    return true;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// The run.

// The mean power of points [a, b), in dB: points at the bottom of the scale count as the little power they
// are.
double MeanLevel(const TSorData& t, int32_t a, int32_t b) {
    // The mean is of power, so high points weigh more: -10 and -20 dB give about -11.5 dB, not
    // -15. An empty range gives minus infinity, not a division by zero.
    double sum = 0;
    for (int32_t i = a; i < b; ++i)
        sum += Power(t.dataPts->GetPoint(i));
    return 5.0 * std::log10(sum / std::max(b - a, 1));
}

// Where the trace past `from` has settled on its floor: a receiver recovering from the end reflection
// falls slowly over kilometres, a fibre's line that a cut must not carry on. The floor begins after the
// last block of points whose mean power stands 3 dB over that of the last quarter; `from` where too few
// are left to tell.
int32_t FloorStart(const TSorData& t, int32_t from) {
    // Blocks are two pulses long and at least 64 points. With fewer than four of them left the
    // last quarter would be too short to serve as a measure.
    const int32_t n = PointCount(t), block = std::max(64, 2 * PulsePoints(t));
    if (n - from < 4 * block)
        return from;
    const double settled = MeanLevel(t, n - (n - from) / 4, n);
    // Every whole block is looked at, without stopping at the first quiet one, so a late bump
    // still moves the start. From point 1000 in blocks of 64, a last loud block at 1192 puts the
    // start at 1256. A remainder shorter than a block is not looked at.
    int32_t start = from;
    for (int32_t b = from; b + block <= n; b += block)
        if (MeanLevel(t, b, b + block) > settled + 3.0)
            start = b + block;
    return start;
}

struct Options {
    int cuts = 3;
    uint64_t seed = 1;
    bool tables = false;
    std::string saveDir;
};

// The four copies of a place.
constexpr int kKinds = 4;
// The order is a rule: EndRun::File takes odd indices as having the reflection and 2 and up as
// having the launch, and the tallies are indexed the same way.
const char* const kKindText[kKinds] = {"cut", "cut, end reflection", "launch, cut",
                                       "launch, cut, end reflection"};

// Counts for one kind of copy. Each copy put is also judged at its cut, so cutsJudged equals put;
// `judged` can be smaller, as a copy without an analysed end gives the judge nothing to read
// there.
struct Tally {
    int put = 0, inPlace = 0, inPlaceOld = 0; // in place by the truth's rule, and by the old one
    int judged = 0, judgeHolds = 0;   // analysed ends the end judge read, and held
    int cutsJudged = 0, cutsHold = 0; // the cuts themselves
};

// What lasts from file to file. `files` counts those loaded, and withoutPlace those among them
// that gave nothing to cut; only notLoaded and notSaved make the run fail.
struct EndRun {
    Options opt;
    FILE* out;
    FILE* err;
    Tally tallies[kKinds];
    int notLoaded = 0, notSaved = 0, files = 0, withoutPlace = 0;

    void File(const std::string& path, const std::string& name);
};

// Opens `path`, but prints `name` and builds the names of saved copies from it. The steps depend
// on one another: the fibre's ends give the floor, the floor gives the level a place must clear,
// and the places give the copies.
void EndRun::File(const std::string& path, const std::string& name) {
    TSorData orig;
    if (orig.LoadFromFile(path.c_str()) != 0) {
        std::fprintf(err, "%s: %s: not loaded\n", kProgram, path.c_str());
        ++notLoaded;
        return;
    }
    ++files;
    if (!HoldsBackscatter(orig)) {
        std::fprintf(out, "# %s: no backscatter trace to cut\n", name.c_str());
        ++withoutPlace;
        return;
    }
    TSorData base;
    base.Assign(&orig);
    if (!Analysed(base)) {
        std::fprintf(out, "# %s: the untouched trace is not analysed\n", name.c_str());
        ++withoutPlace;
        return;
    }
    // The analysis ran on a copy, so `orig` still has the table it was loaded with and the two can
    // be set side by side.
    const std::vector<Event> instrument = EventsOf(orig), before = EventsOf(base);
    const int32_t n = PointCount(orig), pulsePoints = PulsePoints(orig);
    const double dp = Spacing(orig), pulseTime = orig.fxdParams->GetPulseTimeAt(0);
    const double kmPerTime = orig.fxdParams->KmPerTime();
    const double lastTime = TimeOf(orig, n - 1);
    // The fall and the reflection spread as the trace's own events do; the old rule had the end in place
    // within two pulses and a raster step, however wide the trace's own reflections.
    const double spread = OwnReflectionWidth(orig, base);
    const double oldTol = 2.0 * pulseTime + dp;

    // The fibre ends where the instrument or the untouched analysis says: the floor lies well past the later
    // of the two, the cuts before the earlier.
    double firstEnd = lastTime, lastEnd = 0;
    // A table without a coded end counts with its last event, and an empty one is passed over.
    // With ends at 20.0 and 20.3 km, cuts stay before 20.0 and the floor is sought past 20.3.
    for (const std::vector<Event>* table : {&instrument, &before}) {
        if (table->empty())
            continue;
        const Event* e = EndOf(*table);
        const double at = e ? e->time : table->back().time;
        firstEnd = std::min(firstEnd, at);
        lastEnd = std::max(lastEnd, at);
    }
    // The margin is 20 pulses or a twentieth of what is left of the trace, whichever is more. With
    // the end at 100, the last point at 300 and a pulse of 0.2, the search starts at 110.
    // FloorStart may then move the start further out.
    const double floorFrom = lastEnd + std::max(20.0 * pulseTime, 0.05 * (lastTime - lastEnd));
    const int32_t floorFirst = FloorStart(orig, FirstPast(orig, floorFrom));
    if (n - floorFirst < std::max(64, 4 * pulsePoints)) {
        std::fprintf(out, "# %s: no noise floor past the fibre\n", name.c_str());
        ++withoutPlace;
        return;
    }
    // The floor's high level: a pulse-long mean before a cut must stand clear of it to be fibre.
    std::vector<double> floorLevels;
    for (int32_t i = floorFirst; i < n; ++i)
        floorLevels.push_back(orig.dataPts->GetPoint(i));
    std::sort(floorLevels.begin(), floorLevels.end());
    // The 98th percentile is used instead of the highest point, so that a few spikes do not raise
    // the bar for every place. Of 1001 points it is the one at index 980.
    const double floorHigh =
        floorLevels[static_cast<size_t>(0.98 * static_cast<double>(floorLevels.size() - 1))];
    // The floor's noise: the rms of its points' power (a floor off zero counts with its offset).
    double squares = 0;
    // The rms is taken of power, not of dB values, and turned back into a level, so that overNoise
    // below compares like with like.
    for (const double level : floorLevels) squares += Power(level) * Power(level);
    const double noiseDb = 5.0 * std::log10(std::sqrt(squares / static_cast<double>(floorLevels.size())));

    const double front = before.empty() ? std::max(0.0, TimeOf(orig, 0)) : before.front().time;
    // The distance within which two events would run into each other: five pulses or 40 m,
    // expressed as time.
    const double sameTime = std::max(5.0 * pulseTime, 0.040 / kmPerTime);
    // Places begin ten pulses or 50 m past the front, clear of the first event. They end well
    // before the earlier fibre end and within the first segment of points.
    const double lo = front + std::max(10.0 * pulseTime, 0.050 / kmPerTime);
    const double hi = std::min(firstEnd - sameTime, TimeOf(orig, FirstSegmentPoints(orig) - 1));
    const int32_t w = std::max(8, 2 * pulsePoints);
    std::vector<int32_t> places;
    // Candidates lie a pulse apart, or one point where a pulse is shorter. Starting no lower than
    // `w` keeps the window before the first candidate inside the trace.
    for (int32_t c = std::max(w, FirstPast(orig, lo)); c < n && TimeOf(orig, c) <= hi;
         c += std::max(1, pulsePoints)) {
        const double tc = TimeOf(orig, c);
        bool clear = true;
        // An event shortly before the cut would blur into the new end. One further on than a
        // spacing does not matter, as the cut overwrites it.
        for (const std::vector<Event>* table : {&instrument, &before})
            for (const Event& e : *table)
                clear = clear && !(e.time > tc - sameTime && e.time < tc + dp);
        if (!clear)
            continue;
        std::vector<double> levels;
        for (int32_t i = c - w; i < c && clear; ++i) {
            clear = orig.dataPts->GetFirstSet()->points[static_cast<size_t>(i)] != 0; // not at the top
            levels.push_back(orig.dataPts->GetPoint(i));
        }
        if (!clear)
            continue;
        // Only the middle value is needed, so the levels are not fully sorted. The median ignores
        // a few stray points that would pull a mean.
        std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                         levels.end());
        if (levels[levels.size() / 2] >= floorHigh + 3.0)
            places.push_back(c);
    }
    std::fprintf(out,
                 "# %s: %d ns (its reflections %.1f m wide), %.3f m, floor's 98th percentile %.2f dB from "
                 "%.4f km, fibre from %.4f to %.4f km, %zu places\n",
                 name.c_str(), orig.fxdParams->GetPulseWidthAt(0), spread * kmPerTime * 1000,
                 dp * kmPerTime * 1000, floorHigh, orig.LocationKm(TimeOf(orig, floorFirst)),
                 orig.LocationKm(front), orig.LocationKm(firstEnd), places.size());
    if (opt.tables)
        std::fprintf(out, "#   untouched: %s\n", TableText(before).c_str());
    if (places.empty()) {
        ++withoutPlace;
        return;
    }
    // The places hang on the file's own name, not on where the file lies, so a run answers alike from any
    // folder.
    std::mt19937_64 rng(opt.seed * 0x9E3779B97F4A7C15ull ^
                        NameHash(std::filesystem::path(path).filename().string()));
    // Shuffling first and then taking from the front is the random choice. The standard leaves the
    // exact results of std::shuffle and uniform_real_distribution to the library, so a seed
    // repeats a run only with the same one.
    std::shuffle(places.begin(), places.end(), rng);
    std::vector<int32_t> chosen;
    for (int32_t c : places) {
        if (static_cast<int>(chosen.size()) >= opt.cuts)
            break;
        // Chosen places keep twice sameTime from each other. A short fibre can therefore give
        // fewer places than --cuts asks for.
        if (std::all_of(chosen.begin(), chosen.end(), [&](int32_t p) {
                return std::fabs(TimeOf(orig, p) - TimeOf(orig, c)) >= 2 * sameTime;
            }))
            chosen.push_back(c);
    }
    // The draws below follow this order, so another number of cuts can change the draws of places
    // that both runs have in common.
    std::sort(chosen.begin(), chosen.end());
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    for (const int32_t c : chosen) {
        // Every draw of the place first, so that each kind of copy answers alike whatever the others do.
        const double t0 = TimeOf(orig, c) - unit(rng) * dp;
        const double reflectance = -50.0 + 36.0 * unit(rng);
        // The room for a launch stops ten pulses or 50 m before the cut, so that some of the
        // fibre's line shows between the two.
        const double roomKm = (t0 - front) * kmPerTime - std::max(10.0 * pulseTime * kmPerTime, 0.050);
        // With 0.3 km of room and a draw of 0.4 the launch is 0.15 km long. The number is drawn
        // even where the room is too small and the launch copies are skipped, which keeps the
        // later draws in step.
        const double launchKm = 0.050 + (std::min(0.5, roomKm) - 0.050) * unit(rng);
        // How far the end stands over the noise: the pulse of backscatter before the cut.
        const double overNoise = MeanLevel(orig, std::max(0, c - std::max(2, pulsePoints)), c) - noiseDb;
        // With a pulse of 100 and a spacing of 10 the end may be off by 50 where the line stands 6
        // dB or more over the noise, and by 100 otherwise. A spacing of 40 would raise the first
        // to 80.
        const double tol = std::max(overNoise >= 6.0 ? 0.5 * pulseTime : pulseTime, 2.0 * dp);
        uint64_t offsets[kKinds];
        for (uint64_t& o : offsets)
            o = rng();
        for (int kind = 0; kind < kKinds; ++kind) {
            const bool reflection = kind % 2 == 1, launch = kind >= 2;
            if (launch && roomKm < 0.050)
                continue; // too near the front for a launch
            EndCut cut;
            cut.time = t0;
            if (reflection)
                cut.reflectanceDb = reflectance;
            cut.floorFirst = floorFirst;
            cut.floorLast = n;
            cut.floorOffset = offsets[kind];
            cut.spreadTime = spread;
            if (launch) {
                cut.launchFrom = front;
                cut.launchTime = launchKm / kmPerTime;
            }
            char buf[512];
            std::snprintf(buf, sizeof buf, "%s %9.4f km  %-28s", name.c_str(), orig.LocationKm(t0),
                          kKindText[kind]);
            std::string line = buf;
            if (reflection) {
                std::snprintf(buf, sizeof buf, " %5.1f dB", reflectance);
                line += buf;
            }
            if (launch) {
                std::snprintf(buf, sizeof buf, " launch %.3f km", launchKm);
                line += buf;
            }
            TSorData copy;
            copy.Assign(&orig);
            if (!CutFibre(copy, cut)) {
                std::fprintf(out, "%s  skipped: the trace cannot be cut there\n", line.c_str());
                continue;
            }
            // A copy counts as put only from here on, so skipped kinds and refused cuts weigh
            // neither on the percentages nor on the exit status.
            Tally& tally = tallies[kind];
            ++tally.put;
            // The analysis works on a second copy. `copy` itself stays unanalysed, because the
            // judge is to read the points alone and --save writes it that way.
            TSorData analysed;
            analysed.Assign(&copy);
            std::string verdict, judgeSays;
            std::vector<Event> after;
            bool inPlace = false, inPlaceOld = false;
            // the judge at the cut itself: where the fibre ends it must hold
            ++tally.cutsJudged;
            if (endcheck::Check(endcheck::FromSor(copy), endcheck::KmOfTraceTime(copy, t0)).Holds())
                ++tally.cutsHold;
            if (!Analysed(analysed)) {
                verdict = "NOT ANALYSED";
            } else {
                after = EventsOf(analysed);
                const Event* end = EndOf(after);
                std::string past;
                if (end) {
                    // An event is past the end when it follows it in the table or lies later in
                    // time, so one listed after the end at the same time counts as well.
                    for (const Event& e : after)
                        if (&e > end || e.time > end->time) {
                            std::snprintf(buf, sizeof buf, " %.4f", e.km);
                            past += buf;
                        }
                }
                if (!end) {
                    verdict = "NO END";
                } else {
                    // This time the judge is asked about the end the analysis found, which need
                    // not be the cut it was asked about above.
                    const endcheck::Verdict judged = endcheck::Check(
                        endcheck::FromSor(copy), endcheck::KmOfTraceTime(copy, end->time));
                    ++tally.judged;
                    if (judged.Holds()) ++tally.judgeHolds;
                    else judgeSays = "; end judge doubts: " + judged.Text();
                    // Positive when the end was found beyond the cut, negative when it was found
                    // too early.
                    const double off = end->time - t0;
                    inPlace = std::fabs(off) <= tol && past.empty();
                    inPlaceOld = std::fabs(off) <= oldTol && past.empty();
                    // "end" or "END OFF" speaks of the distance alone, so a copy can read "end"
                    // and still fail for events past it. The old rule is mentioned only where it
                    // disagrees: with a pulse of 100 and a spacing of 10, an end off by 120 fails
                    // here but is within the old 210.
                    std::snprintf(buf, sizeof buf, "%s at %+.1f m (within %.1f m, %.1f dB over the noise%s)",
                                  std::fabs(off) <= tol ? "end" : "END OFF", off * kmPerTime * 1000,
                                  tol * kmPerTime * 1000, overNoise,
                                  inPlace == inPlaceOld ? "" : inPlaceOld ? "; old rule: in place" : "; old rule: off");
                    verdict = buf;
                    if (end->code != 'E') { // 'O' and 'D' end the fibre too, as the corpus score reads them
                        std::snprintf(buf, sizeof buf, " (coded %c)", end->code);
                        verdict += buf;
                    }
                    if (!past.empty())
                        verdict += "; EVENTS PAST THE END" + past;
                }
            }
            if (inPlace)
                ++tally.inPlace;
            if (inPlaceOld)
                ++tally.inPlaceOld;
            std::fprintf(out, "%s  %s%s%s\n", line.c_str(), inPlace ? "in place, " : "", verdict.c_str(),
                         judgeSays.c_str());
            const bool plain = inPlace;
            if (!plain && opt.tables)
                std::fprintf(out, "    analysed: %s\n", TableText(after).c_str());
            if (!plain && !opt.saveDir.empty()) {
                // the folders in the name, so that same-named files of two makers stay apart
                std::string stem = std::filesystem::path(name).replace_extension().string();
                // "maker/a.sor" becomes "maker_a-end12.3456km-1.sor", the last digit being the
                // kind. Replacing the slashes also keeps a name that starts at the root from
                // displacing saveDir when the two are joined.
                std::replace(stem.begin(), stem.end(), '/', '_');
                std::snprintf(buf, sizeof buf, "-end%.4fkm-%d.sor", orig.LocationKm(t0), kind);
                const std::string file = (std::filesystem::path(opt.saveDir) / (stem + buf)).string();
                // The table still describes the uncut fibre, with events that are no longer in the
                // points, so it goes before the copy is written.
                DropEventTables(copy);
                if (!SaveCopy(copy, file, err)) ++notSaved;
            }
        }
        std::fflush(out);
    }
}

} // namespace

// Parses all arguments before the first file is touched, so a usage error leaves no half-finished
// report. Files and folders are then run in the order given, and the totals are printed after the
// last.
int EndInjectMain(int argc, const char* const* argv, FILE* out, FILE* err) {
    // The values are given by position and must follow the order of EndRun's members. `opt` refers
    // into the run, so parsed options take effect there directly.
    EndRun run{Options{}, out, err, {}, 0, 0, 0, 0};
    Options& opt = run.opt;
    std::vector<std::string> paths;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the program at once, whatever else was given, and returns 1 if it could not be
        // written.
        if (!operandsOnly && plat::cli::IsHelp(a))
            return std::fputs(kUsage, out) >= 0 && std::fflush(out) == 0 ? 0 : 1;
        if (!operandsOnly && plat::cli::EndsOptions(a)) {
            operandsOnly = true;
            continue;
        }
        if (operandsOnly || !plat::cli::IsOption(a)) {
            paths.push_back(a);
            continue;
        }
        // Accepted and passed over, as the mode it names is the one already running.
        if (a == "--ends")
            continue;
        if (a == "--tables") {
            opt.tables = true;
            continue;
        }
        if (a != "--cuts" && a != "--seed" && a != "--save")
            return Usage(err, "unknown option " + a);
        // The next argument is taken as the value whatever it looks like, so "--save --tables"
        // looks for a folder called "--tables".
        if (i + 1 >= argc)
            return Usage(err, a + " needs a value");
        const std::string v = argv[++i];
        double x = 0;
        if (a == "--cuts") {
            if (!plat::cli::Number(v, 1, 100, x) || x != std::floor(x))
                return Usage(err, a + " " + v + ": is not a number from 1 to 100");
            opt.cuts = static_cast<int>(x);
        } else if (a == "--seed") {
            // The upper limit lies below 2^53, so a double holds every whole number in the range
            // exactly and no seed is rounded to another.
            if (!plat::cli::Number(v, 0, 1e15, x) || x != std::floor(x))
                return Usage(err, a + " " + v + ": is not a whole number from 0");
            opt.seed = static_cast<uint64_t>(x);
        } else {
            std::error_code ec;
            // With the error code given, a path that cannot be looked up counts as no folder and
            // does not throw.
            if (!std::filesystem::is_directory(v, ec))
                return Usage(err, a + " " + v + ": is not a folder");
            opt.saveDir = v;
        }
    }
    if (paths.empty())
        return Usage(err, "no SOR file or folder given");

    for (const std::string& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            const score::SorWalk walk = score::WalkSorFiles(p);
            const auto& files = walk.files;
            score::PrintPassedOver(kProgram, walk, err);
            // Remembered so that the summary below counts this folder's failures alone, not those
            // of paths before it.
            const int before = run.notLoaded;
            run.notLoaded += static_cast<int>(walk.skipped.size());
            if (files.empty() && walk.skipped.empty()) {
                std::fprintf(err, "%s: %s: no SOR files there\n", kProgram, p.c_str());
                // An empty folder counts as a failure, so a mistyped path cannot end in a clean
                // exit status.
                ++run.notLoaded;
                continue;
            }
            // Files are named relative to the folder given: "maker/a.sor" for a file two levels
            // down. A file given directly keeps its path as typed.
            for (const auto& f : files)
                run.File(f.string(), f.lexically_relative(p).string());
            // as the other walks sum up a folder they could not read whole
            if (run.notLoaded > before) {
                std::fprintf(err, "%s: %s: %d of %zu SOR files not loaded", kProgram, p.c_str(),
                             run.notLoaded - before, files.size() + walk.skipped.size());
                if (!walk.skipped.empty())
                    std::fprintf(err, " (%zu could not be read)", walk.skipped.size());
                std::fputc('\n', err);
            }
        } else {
            run.File(p, p);
        }
    }

    // A kind with nothing put shows 0.0 %, which avoids a division by zero.
    Tally all;
    std::fprintf(out, "%-30s %6s %9s %7s %9s\n", "ends put", "put", "in place", "", "old rule");
    for (int kind = 0; kind < kKinds; ++kind) {
        const Tally& t = run.tallies[kind];
        std::fprintf(out, "%-30s %6d %9d %6.1f%% %9d %6.1f%%\n", kKindText[kind], t.put, t.inPlace,
                     t.put ? 100.0 * t.inPlace / t.put : 0.0, t.inPlaceOld, t.put ? 100.0 * t.inPlaceOld / t.put : 0.0);
        all.put += t.put;
        all.inPlace += t.inPlace;
        all.inPlaceOld += t.inPlaceOld;
    }
    // The judge's counts are added up over all kinds; its doubts are those judged less those held.
    for (const Tally& t : run.tallies) {
        all.judged += t.judged;
        all.judgeHolds += t.judgeHolds;
        all.cutsJudged += t.cutsJudged;
        all.cutsHold += t.cutsHold;
    }
    std::fprintf(
        out, "all: %d files (%d without a place to cut), ends in place %d of %d put (%.1f %%), seed %llu\n",
        run.files, run.withoutPlace, all.inPlace, all.put, all.put ? 100.0 * all.inPlace / all.put : 0.0,
        static_cast<unsigned long long>(opt.seed));
    std::fprintf(out,
                 "old rule (two pulses and a raster step): ends in place %d of %d put (%.1f %%)\n"
                 "end judge (says, scores nothing): doubts %d of %d analysed ends, %d of %d cuts\n",
                 all.inPlaceOld, all.put, all.put ? 100.0 * all.inPlaceOld / all.put : 0.0, all.judged - all.judgeHolds,
                 all.judged, all.cutsJudged - all.cutsHold, all.cutsJudged);
    if (run.notSaved > 0)
        std::fprintf(err, "%s: %d %s not saved\n", kProgram, run.notSaved, run.notSaved == 1 ? "copy" : "copies");
    // A report that could not be written out whole is a failure, whatever its figures say.
    if (std::fflush(out) != 0)
        return 1;
    // The old rule's figures and the judge's doubts have no say here. Files without a place do not
    // count against the run either: with nothing put and all else well, the result is 0.
    return run.notLoaded > 0 || run.notSaved > 0 || all.inPlace < all.put ? 1 : 0;
}

} // namespace eventinject
