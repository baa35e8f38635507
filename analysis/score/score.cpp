#include "analysis/score/score.h"

#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace score {

namespace {

struct Event {
    double time = 0;   // on the time axis of the points
    char second = ' '; // second code character: 'F', 'E', 'O', ...
    double loss = 0;   // dB
    bool reflective = false;
    double reflectance = 0; // dB
};

// The key events of a trace on the time axis of its points: stored times are measured from the user
// offset.
std::vector<Event> EventsOf(const TSorData& t) {
    std::vector<Event> out;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        Event ev;
        ev.time = t.EventTimeToTraceTime(e->EPT);
        ev.second = e->EC.length > 1 ? e->EC.text[1] : ' ';
        ev.loss = e->EL * 0.001;
        ev.reflective = e->EC.length > 0 && (e->EC.text[0] == '1' || e->EC.text[0] == '2');
        ev.reflectance = e->ER * 0.001;
        out.push_back(ev);
    }
    return out;
}

bool IsEnd(const Event& e) { return e.second == 'E' || e.second == 'O' || e.second == 'D'; }

// The fibre end of a table: its first end-type event, else its last event.
const Event* EndOf(const std::vector<Event>& ev) {
    for (const Event& e : ev)
        if (IsEnd(e)) return &e;
    return ev.empty() ? nullptr : &ev.back();
}

} // namespace

std::vector<fs::path> SorFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && ext == ".sor") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Checked by eye on the traces.
const std::vector<Exclusion>& Exclusions() {
    static const std::vector<Exclusion> list = {
        {"otdrs-example1-noyes-ofl280-fastreporter-save.sor",
         "re-saved copy of otdrs-example1-noyes-ofl280: its events were moved 2 x FPO off the frame of the "
         "original, none sits on its reflection"},
        {"otdr-suite-HOWLAN631_1550.sor", "fibre end stored at 0 km where the fibre visibly goes on to 117 km"},
        {"otdr-suite-DNN1DNN20005.sor", "fibre end stored at 1.04 km where the fibre visibly goes on to 2.04 km"},
        {"otdr-suite-DNN1DNN20006.sor", "fibre end stored at 1.04 km where the fibre visibly goes on to 2.04 km"},
        {"otdr-suite-FTHNTXAD01_FTHNTXAD06_001.sor",
         "fibre end stored at 0.06 km where the fibre visibly goes on to 1.10 km"},
        {"Otdr_v2-File_1550_50ns_2km_0009.sor",
         "the trace is noise throughout (-60 to -65.5 dB); the stored event and end lie in it"},
    };
    return list;
}

void Tally::Add(const Tally& o) {
    files += o.files;
    events += o.events;
    found += o.found;
    ends += o.ends;
    endsFound += o.endsFound;
    reported += o.reported;
    unstored += o.unstored;
}

FileResult ScoreFile(const fs::path& dir, const fs::path& p, const Analyser& analyse) {
    FileResult r;
    r.file = p.filename().string();
    const fs::path rel = p.lexically_relative(dir);
    r.maker = rel.begin() != rel.end() && std::next(rel.begin()) != rel.end() ? rel.begin()->string() : "";
    for (const Exclusion& x : Exclusions())
        if (r.file == x.file) r.excluded = x.reason;
    TSorData trace;
    if (trace.LoadFromFile(p.string().c_str()) != 0) return r;
    r.loaded = true;
    const std::vector<Event> inst = EventsOf(trace);
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    const double kmPerTime = fx.GI > 0 ? 2.997925e-5 / (fx.GI * 1e-5) : 0.0;
    const double tol = std::max(5.0 * fx.GetPulseWidthAt(0) * kmPerTime, 0.040);

    r.analysed = analyse(trace);
    const std::vector<Event> ours = EventsOf(trace);

    const double uo = trace.genParams->UO;
    auto km = [&](double t) { return (t - uo) * kmPerTime; };
    auto found = [&](const Event& e) {
        return std::any_of(ours.begin(), ours.end(),
                           [&](const Event& o) { return std::fabs(km(o.time) - km(e.time)) <= tol; });
    };
    Tally& t = r.tally;
    t.files = 1;
    // Events stored past the instrument's own fibre end are not on the fibre (echoes in the noise).
    const Event* instEnd = EndOf(inst);
    for (const Event& e : inst) {
        if (instEnd && &e > instEnd) break;
        if (!(std::fabs(e.loss) >= 0.1 || e.reflective || IsEnd(e))) continue;
        ++t.events;
        const bool hit = found(e);
        if (hit) ++t.found;
        else r.missedKm.push_back(km(e.time));
        r.instrument.push_back({km(e.time), e.loss, e.reflectance, e.second, hit});
    }
    t.reported = static_cast<int>(ours.size());
    for (const Event& o : ours) {
        const bool stored = std::any_of(inst.begin(), inst.end(),
                                        [&](const Event& e) { return std::fabs(km(o.time) - km(e.time)) <= tol; });
        if (!stored) ++t.unstored;
        r.ours.push_back({km(o.time), o.loss, o.reflectance, o.second, stored});
    }
    const Event* oe = EndOf(ours);
    if (instEnd) {
        t.ends = 1;
        r.instEndKm = km(instEnd->time);
        r.instEndCode = instEnd->second;
        r.ourEndKm = oe ? km(oe->time) : 0.0;
        r.outOfRange = instEnd->second == 'O';
        if (oe && std::fabs(r.instEndKm - r.ourEndKm) <= tol) t.endsFound = 1;
        if (r.outOfRange && !std::any_of(ours.begin(), ours.end(), [&](const Event& o) {
                return o.second == 'E' && km(o.time) < r.instEndKm - tol;
            }))
            t.endsFound = 1;
    }
    return r;
}

Report Score(const fs::path& dir, const std::vector<fs::path>& files, const Analyser& analyse) {
    Report rep;
    for (const fs::path& p : files) {
        FileResult r = ScoreFile(dir, p, analyse);
        if (r.loaded && !r.excluded) {
            rep.byMaker[r.maker].Add(r.tally);
            rep.total.Add(r.tally);
        }
        rep.files.push_back(std::move(r));
    }
    return rep;
}

void Print(const Report& rep, FILE* out, bool perFile) {
    std::fprintf(out, "%-52s %5s %5s %9s %9s  %s\n", "file", "inst", "found", "inst end", "our end", "missed (km)");
    for (const FileResult& r : rep.files) {
        const bool miss = r.tally.found < r.tally.events || r.tally.endsFound < r.tally.ends;
        if (!perFile && r.loaded && !miss) continue;
        if (!r.loaded) {
            std::fprintf(out, "%-52s not loaded\n", r.file.substr(0, 52).c_str());
            continue;
        }
        std::fprintf(out, "%-52s %5d %5d %9.4f %9.4f %s%s%s", r.file.substr(0, 52).c_str(), r.tally.events,
                     r.tally.found, r.instEndKm, r.ourEndKm, r.analysed ? "" : "(not analysed) ",
                     r.outOfRange ? "(out of range) " : "", r.tally.ends && !r.tally.endsFound ? "END " : "");
        for (double k : r.missedKm) std::fprintf(out, " %.4f", k);
        std::fprintf(out, "%s\n", r.excluded ? "  (not counted)" : "");
    }
    std::fprintf(out, "%-14s %6s %14s %14s %9s %9s\n", "maker", "files", "events found", "ends found", "reported",
                 "unstored");
    auto row = [&](const std::string& name, const Tally& t) {
        std::fprintf(out, "%-14s %6d %6d/%-4d %5.1f%% %6d/%-4d %5.1f%% %9d %9d\n", name.c_str(), t.files, t.found,
                     t.events, t.events ? 100.0 * t.found / t.events : 0.0, t.endsFound, t.ends,
                     t.ends ? 100.0 * t.endsFound / t.ends : 0.0, t.reported, t.unstored);
    };
    for (const auto& [maker, t] : rep.byMaker) row(maker, t);
    row("all", rep.total);
    bool header = false;
    for (const FileResult& r : rep.files)
        if (r.excluded) {
            if (!header) std::fprintf(out, "not counted:\n");
            header = true;
            std::fprintf(out, "  %s: %s\n", r.file.c_str(), r.excluded);
        }
}

void PrintEvents(const Report& rep, FILE* out) {
    for (const FileResult& r : rep.files) {
        std::fprintf(out, "== %s/%s%s%s\n", r.maker.c_str(), r.file.c_str(), r.loaded ? "" : " not loaded",
                     r.excluded ? " (not counted)" : "");
        if (!r.loaded) continue;
        for (const FileResult::Listed& e : r.instrument)
            std::fprintf(out, "  inst %9.4f km %c %s\n", e.km, e.code ? e.code : '?', e.matched ? "found" : "MISSED");
        if (r.tally.ends)
            std::fprintf(out, "  end  %9.4f km %c %s ours %9.4f km\n", r.instEndKm, r.instEndCode ? r.instEndCode : '?',
                         r.tally.endsFound ? "found" : "MISSED", r.ourEndKm);
        for (const FileResult::Listed& e : r.ours)
            std::fprintf(out, "  ours %9.4f km %c loss %7.3f refl %8.2f%s\n", e.km, e.code ? e.code : '?', e.loss,
                         e.reflectance, e.matched ? "" : " unstored");
    }
    Print(rep, out, false);
}

} // namespace score
