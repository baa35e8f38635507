/*
 * Scores an analyser against the key events that instruments stored in SOR traces. A folder is
 * walked for .sor files; each is loaded, its stored events are copied, the analyser runs on the
 * same trace object, and the events found there afterwards are matched to the copies by distance.
 * An end given for the file in ENDS.tsv replaces the instrument's own. Each file's tally is summed
 * per maker and overall, leaving out files that did not load or are excluded, and the printers
 * read the finished report. Trouble with a folder, link or list line is kept as text and reading
 * goes on.
 */
#include "analysis/score/score.h"

#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "platform/core/cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace score {

namespace {

// A plain copy of one key event, holding no pointer into the trace, so a list taken before the
// analyser runs keeps its values whatever becomes of the trace's own table.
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
        // A code shorter than two characters yields a blank, which IsEnd does not take for an end.
        ev.second = e->EC.length > 1 ? e->EC.text[1] : ' ';
        // The stored loss is in thousandths of a dB: an EL of 250 becomes 0.25 dB. The reflectance
        // below is scaled the same way.
        ev.loss = e->EL * 0.001;
        ev.reflective = e->EC.length > 0 && (e->EC.text[0] == '1' || e->EC.text[0] == '2');
        ev.reflectance = e->ER * 0.001;
        out.push_back(ev);
    }
    return out;
}

// All three codes end a table, but 'O' also makes ScoreOne treat the end as out of range, with a
// looser rule for matching it.
bool IsEnd(const Event& e) { return e.second == 'E' || e.second == 'O' || e.second == 'D'; }

// The fibre end of a table: its first end-type event, else its last event.
const Event* EndOf(const std::vector<Event>& ev) {
    // The result points into `ev`, so that vector must stay alive and unchanged while it is used;
    // ScoreOne also relies on this to compare event positions by address.
    for (const Event& e : ev)
        if (IsEnd(e)) return &e;
    // With no end-type event the last one stands in, so a null result means an empty table.
    return ev.empty() ? nullptr : &ev.back();
}

} // namespace

namespace {

bool NamedSor(const fs::path& p) {
    std::string ext = p.extension().string();
    // The case is folded, so "A.SOR" counts too. The lambda takes an unsigned char because tolower
    // is undefined for negative values other than EOF, which a byte over 127 could be as a plain
    // char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".sor";
}

// Wording for a target that is neither a regular file nor a folder; WalkSorFiles handles those two
// before it asks.
const char* KindText(fs::file_type t) {
    switch (t) {
    case fs::file_type::fifo: return "a FIFO, not a trace file";
    case fs::file_type::block:
    case fs::file_type::character: return "a device, not a trace file";
    case fs::file_type::socket: return "a socket, not a trace file";
    default: return "not a regular file";
    }
}

} // namespace

// Each folder is read on its own with error codes: the recursive iterator ends the whole walk (or throws)
// at the first folder it cannot open, and an entry's type read without a code throws on a link that loops.
SorWalk WalkSorFiles(const fs::path& dir) {
    SorWalk walk;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return walk;
    // Folders still to be read, used as a stack in place of recursion, so one that fails to open
    // costs its own contents and no more.
    std::vector<fs::path> folders = {dir};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        // `ec` belongs to the folder being read: an error in opening or advancing ends this folder
        // alone. Entries use their own `sec`, so a bad entry does not stop its neighbours from
        // being read.
        fs::directory_iterator it(folder, ec), end;
        if (ec) {
            walk.skipped.push_back({folder, "a folder that cannot be read: " + ec.message()});
            continue;
        }
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            std::error_code sec;
            // The status of the entry itself, links not followed. A link to a folder is therefore
            // never pushed on the stack, and a link back to a parent cannot make the walk endless.
            const fs::file_status own = fs::symlink_status(p, sec);
            if (sec) {
                walk.skipped.push_back({p, "cannot be looked at: " + sec.message()});
                continue;
            }
            if (fs::is_directory(own)) {
                // Noted rather than skipped, since the folder's contents are still walked.
                if (NamedSor(p)) walk.notes.push_back({p, "a folder named like a trace file: walked as a folder"});
                folders.push_back(p);
                continue;
            }
            fs::file_status target = own;
            if (fs::is_symlink(own)) {
                target = fs::status(p, sec);
                // Both tests are needed: a dangling link may show as an error code, as the type
                // not_found, or as both. A link that loops gives a different error and is listed
                // as one that cannot be followed, whatever its name.
                if (sec || target.type() == fs::file_type::not_found) {
                    // A link to nothing is no trace unless named as one; one that cannot be followed may be.
                    if (sec && sec != std::errc::no_such_file_or_directory)
                        walk.skipped.push_back({p, "a link that cannot be followed: " + sec.message()});
                    else if (NamedSor(p))
                        walk.skipped.push_back({p, "a link to nothing"});
                    // Leaves here for links not named as traces too; `target` has no usable type
                    // past this point.
                    continue;
                }
            }
            // The name is tested after folders and broken links are dealt with, so ordinary files
            // with other extensions are passed over without an entry.
            if (!NamedSor(p)) continue;
            if (fs::is_regular_file(target))
                walk.files.push_back(p);
            else if (fs::is_directory(target))
                walk.skipped.push_back({p, "a link to a folder, not followed"});
            else
                walk.skipped.push_back({p, KindText(target.type())});
        }
        // A failed increment ends the loop above with `ec` set. Files already taken from the
        // folder stay in the list, and this entry tells that it may be incomplete.
        if (ec) walk.skipped.push_back({folder, "a folder not read to its end: " + ec.message()});
    }
    // Directory order is unspecified; sorting gives the same list, and so the same report order,
    // from run to run.
    std::sort(walk.files.begin(), walk.files.end());
    auto byPath = [](const SorWalk::Entry& a, const SorWalk::Entry& b) { return a.path < b.path; };
    std::sort(walk.skipped.begin(), walk.skipped.end(), byPath);
    std::sort(walk.notes.begin(), walk.notes.end(), byPath);
    return walk;
}

void PrintPassedOver(const char* tool, const SorWalk& walk, FILE* err) {
    for (const auto& e : walk.notes)
        std::fprintf(err, "%s: %s: %s\n", tool, plat::cli::Shown(e.path.string()).c_str(), e.reason.c_str());
    for (const auto& e : walk.skipped)
        std::fprintf(err, "%s: %s: skipped: %s\n", tool, plat::cli::Shown(e.path.string()).c_str(),
                     e.reason.c_str());
}

// Drops the notes and the skipped entries. A caller that should tell the user about them needs
// WalkSorFiles and PrintPassedOver.
std::vector<fs::path> SorFiles(const fs::path& dir) { return WalkSorFiles(dir).files; }

extern const char* const kExcludedText; // excluded.tsv: a header line, then "FILE<TAB>WHY" per line

const std::vector<Exclusion>& Exclusions() {
    // Parsed once, on the first call, and kept until the program ends. ScoreOne stores bare
    // pointers to the reasons in its results, so the list must not be rebuilt or changed
    // afterwards.
    static const std::vector<Exclusion> list = [] {
        std::vector<Exclusion> read;
        std::stringstream in(kExcludedText);
        std::string line;
        for (bool header = true; std::getline(in, line); header = false) {
            const size_t tab = line.find('\t');
            if (header || tab == std::string::npos || tab == 0)
                continue;
            // The split is at the first tab, so a reason may hold further tabs.
            read.push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
        return read;
    }();
    return list;
}

// A counter added to Tally must be summed here as well, or it stays at its start value in the
// maker rows and the total.
void Tally::Add(const Tally& o) {
    files += o.files;
    events += o.events;
    found += o.found;
    ends += o.ends;
    endsFound += o.endsFound;
    reported += o.reported;
    unstored += o.unstored;
}

namespace {

// A list of ends is a few lines a file: a bound far over any such list keeps a huge file or an endless
// one (a link to a device) from being read whole.
constexpr off_t kMaxHandReadBytes = 1 << 20;

// The whole text of `path`, or why it is not read ("" with `text` empty when there is no such file).
std::string ReadListText(const fs::path& path, std::string& text) {
    // Not blocking on open: a FIFO would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file gives an empty reason and empty text, which the caller reads as a list
    // without ends and not as a refusal.
    if (fd < 0)
        return errno == ENOENT ? "" : std::string("it cannot be opened: ") + std::strerror(errno);
    // The checks are made on the open descriptor and not on the path, so they describe the very
    // file that is read even if the path is replaced meanwhile.
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0)
        why = std::string("it cannot be read: ") + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "it is a folder, not a list of ends";
    else if (S_ISFIFO(st.st_mode))
        why = "it is a FIFO, not a list of ends";
    else if (!S_ISREG(st.st_mode))
        why = "it is a device or another special file, not a list of ends";
    else if (st.st_size > kMaxHandReadBytes)
        why = "it holds " + std::to_string(static_cast<long long>(st.st_size)) +
              " bytes, more than the 1 MiB a list of ends may hold";
    // Skipped altogether when a check above gave a reason. The size is tested again before each
    // append, because the file may grow after fstat; exactly 1048576 bytes are still accepted.
    for (char buf[65536]; why.empty();) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data came; it is tried again, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = std::string("it cannot be read: ") + std::strerror(errno);
        else if (n == 0)
            break;
        else if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxHandReadBytes))
            why = "it holds more than the 1 MiB a list of ends may hold"; // grew while it was read
        else
            text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // After a failure midway the part already read is thrown away, so half a list is never parsed
    // as a whole one.
    if (!why.empty())
        text.clear();
    return why;
}

// A whole decimal number, finite, within [lo, hi], as an end and a tolerance are written by hand
// (no hexadecimal, no "inf" or "nan").
bool ReadKm(const std::string& text, double lo, double hi, double& value) {
    // The character test shuts out spaces, "0x10", "inf" and "nan", which strtod would take. It
    // lets through text such as "1.5e", which then fails because strtod stops at the 'e' and not
    // at the end.
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Both bounds are allowed values. "1e999" overflows to infinity and is refused. `value` may
    // have been written even when the result is false, so callers must drop it then.
    return end != text.c_str() && *end == 0 && std::isfinite(value) && value >= lo && value <= hi;
}

} // namespace

// Reads lines of a file's path relative to `dir`, its end in km, a tolerance in km and optionally
// how it was read, parted by tabs: "m/a.sor", "12.345", "0.05". A bad line is refused by itself
// and the others still count. `refused` may be null, and the reasons are then lost.
std::vector<HandReadEnd> ReadHandReadEnds(const fs::path& dir, std::vector<std::string>* refused) {
    std::vector<HandReadEnd> out;
    std::string text;
    const std::string why = ReadListText(dir / "ENDS.tsv", text);
    if (!why.empty()) {
        if (refused)
            refused->push_back("ENDS.tsv: " + why + "; no end of it is read");
        return out;
    }
    std::stringstream in(text);
    std::string line;
    int number = 0;
    auto refuse = [&](const std::string& reason) {
        if (refused)
            refused->push_back("ENDS.tsv line " + std::to_string(number) + ": " + reason);
    };
    while (std::getline(in, line)) {
        if (++number == 1)
            continue; // the header
        // Lines ended by CR LF keep the CR after getline; left on, it would make a tolerance in
        // the last column unreadable as a number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> field;
        std::stringstream ss(line);
        // getline yields no field after a trailing tab, so a line ending right after the tab that
        // follows the end has two fields and is refused below.
        for (std::string f; std::getline(ss, f, '\t');)
            field.push_back(f);
        HandReadEnd e;
        e.line = number;
        if (field.size() < 3 || field[0].empty()) {
            refuse("a field is missing (a file's path, its end in km and the tolerance in km are needed)");
            continue;
        }
        e.file = field[0];
        if (!ReadKm(field[1], -1000, 1000, e.km)) {
            refuse(plat::cli::Shown(e.file) + ": the end \"" + plat::cli::Shown(field[1]) +
                   "\" is not a number of km from -1000 to 1000");
            continue;
        }
        if (!ReadKm(field[2], 0, 1000, e.tolKm)) {
            refuse(plat::cli::Shown(e.file) + ": the tolerance \"" + plat::cli::Shown(field[2]) +
                   "\" is not a number of km from 0 to 1000");
            continue;
        }
        // Two ends for one file cannot both count; the first stands, the other is named.
        const auto first = std::find_if(out.begin(), out.end(), [&](const HandReadEnd& o) { return o.file == e.file; });
        // Looks among accepted lines only, so a line refused for a bad number does not block a
        // later good one for the same file.
        if (first != out.end()) {
            refuse(plat::cli::Shown(e.file) + ": a second end for the file, whose end line " +
                   std::to_string(first->line) + " gives");
            continue;
        }
        if (field.size() > 3) e.how = field[3];
        out.push_back(e);
    }
    return out;
}

namespace {

FileResult ScoreOne(const fs::path& dir, const fs::path& p, const Analyser& analyse,
                    const std::vector<HandReadEnd>& handRead) {
    FileResult r;
    r.file = p.filename().string();
    const fs::path rel = p.lexically_relative(dir);
    // The maker is the first folder under `dir`: "m/a.sor" gives "m", while a file directly in
    // `dir` gives an empty name.
    r.maker = rel.begin() != rel.end() && std::next(rel.begin()) != rel.end() ? rel.begin()->string() : "";
    // Matched on the bare file name, in whatever folder it lies. An excluded file is still
    // analysed and scored here; Score keeps it out of the sums.
    for (const Exclusion& x : Exclusions())
        if (r.file == x.file) r.excluded = x.reason.c_str();
    TSorData trace;
    if (trace.LoadFromFile(p.string().c_str()) != 0) return r;
    r.loaded = true;
    // Must come before the analyser runs: the events it leaves are read from the same trace object
    // further down.
    const std::vector<Event> inst = EventsOf(trace);
    const TSorBlockFixedParameters& fx = *trace.fxdParams;
    // GI holds the group index times 100000: 146800 stands for 1.468 and gives about 2.0422e-5 km
    // per unit of time. This scale and the tolerance are fixed before the analyser runs, so both
    // event lists are measured alike.
    const double kmPerTime = fx.GI > 0 ? 2.997925e-5 / (fx.GI * 1e-5) : 0.0;
    // Five pulse widths, but at least 40 m. At 2.0422e-5 km per unit, a width of 1000 gives 0.102
    // km, while a width of 100 gives 0.010 km and is raised to 0.040 km.
    const double tol = std::max(5.0 * fx.GetPulseWidthAt(0) * kmPerTime, 0.040);

    r.analysed = analyse(trace);
    const std::vector<Event> ours = EventsOf(trace);

    const double uo = trace.genParams->UO;
    // Distance from the user offset. The offset cancels out when two events are compared, but it
    // matters for the km printed and for the comparison with a hand-read end.
    auto km = [&](double t) { return (t - uo) * kmPerTime; };
    // Events are not paired off: one of ours may answer for several stored ones. With a tolerance
    // of 0.040 km, ours at 10.010 km finds both 10.000 and 10.030.
    auto found = [&](const Event& e) {
        return std::any_of(ours.begin(), ours.end(),
                           [&](const Event& o) { return std::fabs(km(o.time) - km(e.time)) <= tol; });
    };
    Tally& t = r.tally;
    t.files = 1;
    // Events stored past the instrument's own fibre end are not on the fibre (echoes in the noise).
    const Event* instEnd = EndOf(inst);
    for (const Event& e : inst) {
        // Comparing addresses works because `instEnd` points into `inst` itself; the end event is
        // still counted.
        if (instEnd && &e > instEnd) break;
        // A stored event with a loss under 0.1 dB either way, no reflection and no end code is not
        // asked of the analyser.
        if (!(std::fabs(e.loss) >= 0.1 || e.reflective || IsEnd(e))) continue;
        ++t.events;
        const bool hit = found(e);
        if (hit) ++t.found;
        else r.missedKm.push_back(km(e.time));
        r.instrument.push_back({km(e.time), e.loss, e.reflectance, e.second, hit});
    }
    t.reported = static_cast<int>(ours.size());
    for (const Event& o : ours) {
        // Compared with the whole stored table, including small events and those past the end that
        // the loop above left out, so finding one of these is not counted as unstored.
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
        // Position alone decides; the two end codes need not agree.
        if (oe && std::fabs(r.instEndKm - r.ourEndKm) <= tol) t.endsFound = 1;
        // Out of range, the instrument saw no real end, so it is enough that ours places no 'E'
        // clearly before that point. With the stored end at 80 km and a tolerance of 0.04, an 'E'
        // at 79.97 passes and one at 60 does not.
        if (r.outOfRange && !std::any_of(ours.begin(), ours.end(), [&](const Event& o) {
                return o.second == 'E' && km(o.time) < r.instEndKm - tol;
            }))
            t.endsFound = 1;
    }
    const std::string name = rel.generic_string();
    // A hand-read end overrides the outcome above in full, with its own tolerance in place of the
    // pulse's, and counts even where the instrument stored no events. Event counts still follow
    // the instrument's table.
    const auto hand = std::find_if(handRead.begin(), handRead.end(), [&](const HandReadEnd& e) { return e.file == name; });
    if (hand != handRead.end()) {
        t.ends = 1;
        r.instEndKm = hand->km;
        r.instEndCode = 'E';
        r.outOfRange = false;
        // A value of 0 or more is also how PrintEvents recognises a hand-read end; a tolerance of
        // 0 is valid.
        r.handReadTolKm = hand->tolKm;
        r.ourEndKm = oe ? km(oe->time) : 0.0;
        t.endsFound = oe && std::fabs(r.ourEndKm - hand->km) <= hand->tolKm ? 1 : 0;
    }
    return r;
}

} // namespace

FileResult ScoreFile(const fs::path& dir, const fs::path& p, const Analyser& analyse) {
    // The list is read again on each call and its refusals are not passed on; for many files,
    // Score reads it once.
    return ScoreOne(dir, p, analyse, ReadHandReadEnds(dir));
}

Report Score(const fs::path& dir, const std::vector<fs::path>& files, const Analyser& analyse) {
    Report rep;
    const std::vector<HandReadEnd> handRead = ReadHandReadEnds(dir);
    for (const fs::path& p : files) {
        FileResult r = ScoreOne(dir, p, analyse, handRead);
        // Files left out of the sums still go into `rep.files`, so the printers can name them.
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
        // Without `perFile`, a loaded file with nothing missed is left out; one that did not load
        // is listed either way.
        if (!perFile && r.loaded && !miss) continue;
        if (!r.loaded) {
            std::fprintf(out, "%-52s not loaded\n", plat::cli::Shown(r.file.substr(0, 52)).c_str());
            continue;
        }
        std::fprintf(out, "%-52s %5d %5d %9.4f %9.4f %s%s%s", plat::cli::Shown(r.file.substr(0, 52)).c_str(),
                     r.tally.events, r.tally.found, r.instEndKm, r.ourEndKm,
                     r.analysed ? "" : "(not analysed) ", r.outOfRange ? "(out of range) " : "",
                     r.tally.ends && !r.tally.endsFound ? "END " : "");
        for (double k : r.missedKm) std::fprintf(out, " %.4f", k);
        std::fprintf(out, "%s\n", r.excluded ? "  (not counted)" : "");
    }
    std::fprintf(out, "%-14s %6s %14s %14s %9s %9s\n", "maker", "files", "events found", "ends found", "reported",
                 "unstored");
    // Shares are shown as 0.0% when there is nothing to find, which avoids dividing by zero; 45 of
    // 50 events prints 90.0%.
    auto row = [&](const std::string& name, const Tally& t) {
        std::fprintf(out, "%-14s %6d %6d/%-4d %5.1f%% %6d/%-4d %5.1f%% %9d %9d\n",
                     plat::cli::Shown(name).c_str(), t.files, t.found, t.events,
                     t.events ? 100.0 * t.found / t.events : 0.0, t.endsFound, t.ends,
                     t.ends ? 100.0 * t.endsFound / t.ends : 0.0, t.reported, t.unstored);
    };
    for (const auto& [maker, t] : rep.byMaker) row(maker, t);
    row("all", rep.total);
    bool header = false;
    for (const FileResult& r : rep.files)
        if (r.excluded) {
            if (!header) std::fprintf(out, "not counted:\n");
            header = true;
            std::fprintf(out, "  %s: %s\n", plat::cli::Shown(r.file).c_str(), r.excluded);
        }
}

void PrintEvents(const Report& rep, FILE* out) {
    for (const FileResult& r : rep.files) {
        std::fprintf(out, "== %s/%s%s%s\n", plat::cli::Shown(r.maker).c_str(),
                     plat::cli::Shown(r.file).c_str(), r.loaded ? "" : " not loaded",
                     r.excluded ? " (not counted)" : "");
        if (!r.loaded) continue;
        for (const FileResult::Listed& e : r.instrument)
            std::fprintf(out, "  inst %9.4f km %c %s\n", e.km, e.code ? e.code : '?', e.matched ? "found" : "MISSED");
        // A hand-read end was judged by its own tolerance, so that is printed with it.
        if (r.tally.ends && r.handReadTolKm >= 0)
            std::fprintf(out, "  end  %9.4f km %c %s ours %9.4f km (read on the trace, within %.3f km)\n", r.instEndKm,
                         r.instEndCode, r.tally.endsFound ? "found" : "MISSED", r.ourEndKm, r.handReadTolKm);
        else if (r.tally.ends)
            std::fprintf(out, "  end  %9.4f km %c %s ours %9.4f km\n", r.instEndKm, r.instEndCode ? r.instEndCode : '?',
                         r.tally.endsFound ? "found" : "MISSED", r.ourEndKm);
        for (const FileResult::Listed& e : r.ours)
            std::fprintf(out, "  ours %9.4f km %c loss %7.3f refl %8.2f%s\n", e.km, e.code ? e.code : '?', e.loss,
                         e.reflectance, e.matched ? "" : " unstored");
    }
    // Closes with the short table: files with something missed or not loaded, then the sums.
    Print(rep, out, false);
}

} // namespace score
