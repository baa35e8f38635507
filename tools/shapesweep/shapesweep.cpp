/*
 * Reads the command line into lists of shapes, pulses and rasters and a number of seeds, then
 * hands a variant for each combination to shapes::Judge, with AnalyseGuarded as the analysis to be
 * judged. Each verdict goes into its shape's Figures, whether or not a line is printed for it, and
 * each shape's Figures go into the total. Variant lines are written while the sweep runs; the
 * summary lines are held back until the last shape is done. The exit status of a finished sweep
 * rests on the total: passes by the truth against variants run.
 */
#include "tools/shapesweep/shapesweep.h"

#include "analysis/search/analyse.h"
#include "common/trace/sordata.h"
#include "platform/core/cli.h"
#include "tools/shapes/shapes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace shapes = sim::fibre::shapes;

// The ranges and defaults told here are not read from the code: the option checks in
// ShapeSweepMain and the bounds in RastersFor hold them a second time, so a change to either has
// to be made in both places.
const char kUsage[] =
    "usage: shapesweep [--shapes LIST] [--pulses LIST] [--rasters LIST] [--seeds N] [--first-seed N]\n"
    "                  [--noise KIND] [--doubts] [--every]\n"
    "Generates each trace shape over pulses, rasters and seeds, analyses every variant as `sortool analyse`\n"
    "does and judges it by its truth alone. An end is right where the fibre's backscatter begins to fall or\n"
    "its reflection begins to rise: within max(half a pulse, two raster steps) where the backscatter before\n"
    "it stands 6 dB and more over the noise's rms, within max(a pulse, two raster steps) nearer the noise.\n"
    "Prints a line for each variant that fails (FAIL: an end not right or a shape's check failed; OLDFAIL:\n"
    "right by the truth, wrong by the old rule), with what failed, the end judge's doubts and the analysed\n"
    "event table; then per shape how many variants passed, how many passed by the old rule (each shape's\n"
    "end within a pulse or two pulses and a raster step, the end judge holding it), how many ends were right,\n"
    "and the analysed events against the truth's (missed, invented, gains).\n"
    "  --shapes LIST   comma-separated, of: clipped (a clipped floor), range (a fibre past the range),\n"
    "                  small (small events), ghost (a ghost past a noisy end), launch (a launch cable\n"
    "                  with an event half way), end (a plain fibre whose end stands 5 dB over the\n"
    "                  noise); and the end rules' counter-shapes, the true end elsewhere: stepend (steps\n"
    "                  1-5 dB over the end threshold, fibre after), floorgap (a receiver held at its\n"
    "                  lowest code after a connector and a splitter of 0-21 dB, fibre after), endtop (a\n"
    "                  reflection held flat under the receiver's top), launchtop (a launch held flat\n"
    "                  under the top), 1625 (1625 nm fibre at 0.2-0.3 dB/km), coarse (1000 points on\n"
    "                  20-50 m), noisyend (a fibre sinking into a clipped floor with echoes); and shapes no\n"
    "                  rule was written for: wide (20 us on 5-15 km, 20-35 dB over the noise), tail (an\n"
    "                  end reflection at the top whose recovery tail sinks over 5-40 pulses), sparse\n"
    "                  (100 ns on 16-40 m, connectors 330 m apart, a splice 660 m after one), lowend (an\n"
    "                  end 2-4 dB over the noise, 20-100 km), endbend (a 1-3 dB bend 0.3-2 pulses before\n"
    "                  the end), bend1625 (1625 nm at 0.25-0.40 dB/km, bends with splices 1-10 km after),\n"
    "                  short (links 1.5-4 pulses long), opentail (2.5 us, 108 km, an open end at the top\n"
    "                  with a tail 10 dB over 7 pulses), steps (1 us, 3.3 km, a launch held at the top,\n"
    "                  six steps, an end reflection); all by default\n"
    "  --pulses LIST   pulse widths in ns (10 to 20000) for every shape; by default each shape takes those\n"
    "                  of 10,30,100,300,1000,3000,10000,20000 it is made for (a ghost from 1000 on, a launch\n"
    "                  cable up to 3000, a plain fibre's end from 1000 on, ...)\n"
    "  --rasters LIST  sampling steps in m (0.25 to 50) for every pulse; by default each pulse takes those\n"
    "                  of 0.25,0.5,1,2,4,8,20,40 that put 8 to 64 points on its length in the\n"
    "                  fibre (0.25 and 0.5 m for the shortest); coarse takes 20,30,41,50, sparse 16,24,32,40\n"
    "  --seeds N       seeds per pulse and raster, from each shape's first seed (1 to 1000); default 3\n"
    "  --first-seed N  the first seed of every shape in place of each shape's own (1 to 4294967295), e.g.\n"
    "                  one drawn at random, so that no shape is judged on the seeds its rules were\n"
    "                  written with\n"
    "  --noise KIND    receiver (as real instruments leave it: neighbouring points correlated, a clipped\n"
    "                  floor holding the noise's positive half), the default; or independent (white noise,\n"
    "                  a clipped floor of one constant with a spike every 2003 points; the counter-shapes\n"
    "                  keep their receiver noise, but for noisyend, which takes the white noise over its\n"
    "                  floor clipped at the lowest code)\n"
    "  --doubts        a line too for each variant that passes but whose end the end judge doubts (DOUBT)\n"
    "  --every         a line for every variant (PASS where it passes by both rules and no doubt is said)\n"
    "Each variant's line ends with its events against the truth's (missed, invented, gains).\n"
    "Exit codes: 0 every variant passed; 1 one or more failed; 2 usage.\n";

// The shared convention's words, on the given stream.
int Usage(FILE* err, const std::string& text) {
    plat::cli::Say(err, "shapesweep: %s\n%s", text.c_str(), kUsage);
    return plat::cli::kUsageStatus;
}
// For an option that is known but whose value is not. Unlike Usage it leaves the long help out, so
// the one line that names option, value and what was wanted stands alone, as in "shapesweep:
// --pulses 5: is not a list of ns from 10 to 20000".
int BadValue(FILE* err, const std::string& option, const std::string& value, const char* wanted) {
    plat::cli::Say(err, "shapesweep: %s %s: %s\n", option.c_str(), value.c_str(), wanted);
    return plat::cli::kUsageStatus;
}

// Splits "a,b,c"; false when an item is empty.
bool Split(const std::string& text, std::vector<std::string>& items) {
    items.clear();
    size_t from = 0;
    for (;;) {
        // "1,,2" gives "1" and then an empty item, which ends the split with false. A trailing
        // comma fails the same way, since the search then starts at the end of the text and finds
        // an empty last item, and so does an empty text. A true result therefore means at least
        // one item.
        const size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (items.back().empty()) return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

using plat::cli::Number;

// Reads a whole list or fails. After a failure values may hold the items before the bad one, so a
// caller must not use it then; ShapeSweepMain returns at once. Clearing it first makes a repeated
// option replace the earlier list instead of adding to it.
bool Numbers(const std::string& text, double lo, double hi, std::vector<double>& values) {
    std::vector<std::string> items;
    if (!Split(text, items)) return false;
    values.clear();
    for (const std::string& item : items) {
        double v = 0;
        if (!Number(item, lo, hi, v)) return false;
        values.push_back(v);
    }
    return true;
}

// The rasters a pulse is measured with: those that put 8 to 64 points on its length in the fibre (the
// two finest for pulses too short for that).
std::vector<double> RastersFor(int32_t pulseNs) {
    static const double all[] = {0.25, 0.5, 1, 2, 4, 8, 20, 40};
    // 1000 ns is 102.1 m, so the bounds below are 1.6 m and 12.8 m and the rasters 2, 4 and 8 m.
    // 10 ns is about 1 m, whose eighth lies under the finest raster; the floor of 0.5 m on the
    // upper bound then lets 0.25 and 0.5 m in.
    const double pulseM = pulseNs * 0.1021;
    std::vector<double> out;
    for (const double r : all)
        if (r >= pulseM / 64 && r <= std::max(pulseM / 8, 0.5)) out.push_back(r);
    // Reached only by pulses over about 25000 ns, where a 64th of the length is more than 40 m.
    // The coarsest raster is taken then, so that the list is never empty and a pulse is never left
    // out of the sweep.
    if (out.empty()) out.push_back(all[std::size(all) - 1]);
    return out;
}


// The analysis as shapes::Judge is given it. An exception from the analysis becomes a plain false,
// so it reaches the judge as an analysis that did not succeed, and is not mistaken in
// ShapeSweepMain for a variant that could not be generated.
bool AnalyseGuarded(TSorData& t, bool mainSequenceAlone) {
    try {
        return AnalyseOnItsOwnThresholds(t, mainSequenceAlone);
    } catch (const std::exception&) {
        return false;
    }
}

// A shape's figures: variants passed by the truth and by the old rule, ends right, events against the truth.
struct Figures {
    // ends counts only the variants whose verdict scores an end, so it can be smaller than run,
    // and endsRight is never larger than ends. passed and oldPassed are counted apart: a variant
    // can pass by one rule and not by the other.
    int run = 0, passed = 0, oldPassed = 0, ends = 0, endsRight = 0;
    shapes::EventTally events;

    void Add(const shapes::Verdict& v) {
        ++run;
        // The bool counts as 0 or 1.
        passed += v.Passes();
        oldPassed += v.PassesOldRule();
        ends += v.end.has_value();
        // The test for an end comes first, because a verdict without one has no right to read.
        endsRight += v.end && v.end->right;
        events.Add(v.events);
    }
    // Adds a shape's figures to the total. A shape named twice on the command line is run twice
    // and counts twice here.
    void Add(const Figures& o) {
        run += o.run;
        passed += o.passed;
        oldPassed += o.oldPassed;
        ends += o.ends;
        endsRight += o.endsRight;
        events.Add(o.events);
    }
    std::string Text() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%d/%d pass (old rule %d/%d); ends right %d/%d; events of %d: %d missed, %d invented, %d "
                      "gains",
                      passed, run, oldPassed, run, endsRight, ends, events.truth, events.missed, events.invented,
                      events.gains);
        return text;
    }
};

} // namespace

// The whole command line is read before the first variant is run, so a wrong word at its end costs
// no sweep and leaves nothing on out.
int ShapeSweepMain(int argc, const char* const* argv, FILE* out, FILE* err) {
    std::vector<shapes::Shape> chosen;
    std::vector<double> pulses, rasters;
    int seeds = 3;
    std::optional<uint64_t> firstSeed;
    shapes::Noise noise = shapes::Noise::Receiver;
    bool doubts = false, every = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the run as soon as it is met, but a wrong word before it is reported first.
        // The status is 0 only if the text was both written and flushed, so a full disk or a
        // closed pipe shows as 1.
        if (plat::cli::IsHelp(a)) return std::fputs(kUsage, out) >= 0 && std::fflush(out) == 0 ? 0 : 1;
        if (a == "--doubts" || a == "--every") {
            (a == "--doubts" ? doubts : every) = true;
            continue;
        }
        // Options with a value are told from unknown words before a value is looked for, so a
        // misspelt option at the end of the line is called unknown and not said to need a value.
        const bool valued = a == "--shapes" || a == "--pulses" || a == "--rasters" || a == "--seeds" ||
                            a == "--noise" || a == "--first-seed";
        if (!valued) {
            if (plat::cli::IsOption(a)) return Usage(err, "unknown option " + a);
            return Usage(err, "unexpected word " + a);
        }
        if (i + 1 >= argc) return Usage(err, a + " needs a value");
        // Takes the next word whatever it looks like: after --seeds, even --doubts is read as the
        // value, and then refused as no number.
        const std::string v = argv[++i];
        if (a == "--shapes") {
            std::vector<std::string> keys;
            // One unknown key refuses the whole list, so a misspelt shape is never quietly left
            // out of the sweep. chosen is cleared first, which lets a later --shapes replace an
            // earlier one.
            bool known = Split(v, keys);
            chosen.clear();
            for (const std::string& k : keys) {
                bool found = false;
                for (const shapes::ShapeName& n : shapes::ShapeNames())
                    if (k == n.key) {
                        chosen.push_back(n.shape);
                        found = true;
                    }
                known = known && found;
            }
            if (!known) {
                std::string names;
                for (const shapes::ShapeName& n : shapes::ShapeNames())
                    names += std::string(names.empty() ? "" : ", ") + n.key;
                return BadValue(err, a, v, ("is not a list of " + names).c_str());
            }
        } else if (a == "--pulses") {
            if (!Numbers(v, 10, 20000, pulses)) return BadValue(err, a, v, "is not a list of ns from 10 to 20000");
        } else if (a == "--rasters") {
            if (!Numbers(v, 0.25, 50, rasters)) return BadValue(err, a, v, "is not a list of m from 0.25 to 50");
        } else if (a == "--noise") {
            if (v != "receiver" && v != "independent") return BadValue(err, a, v, "is not receiver or independent");
            noise = v == "receiver" ? shapes::Noise::Receiver : shapes::Noise::Independent;
        } else if (a == "--first-seed") {
            double n = 0;
            // Number reads fractions too, so the comparison with floor is what refuses 1.5. A
            // double holds each whole number up to 4294967295 exactly, so the cast below loses
            // nothing.
            if (!Number(v, 1, 4294967295.0, n) || n != std::floor(n))
                return BadValue(err, a, v, "is not a whole number from 1 to 4294967295");
            firstSeed = static_cast<uint64_t>(n);
        } else {
            double n = 0;
            if (!Number(v, 1, 1000, n) || n != std::floor(n))
                return BadValue(err, a, v, "is not a number from 1 to 1000");
            seeds = static_cast<int>(n);
        }
    }
    // An accepted --shapes leaves at least one shape in chosen, so an empty list means that the
    // option was not given.
    if (chosen.empty())
        for (const shapes::ShapeName& n : shapes::ShapeNames()) chosen.push_back(n.shape);

    Figures all;
    std::vector<std::string> summary;
    for (const shapes::Shape shape : chosen) {
        Figures f;
        std::vector<int32_t> shapePulses;
        // Pulses may be given as fractions but are run in whole ns: 99.6 becomes 100.
        for (const double p : pulses) shapePulses.push_back(static_cast<int32_t>(std::lround(p)));
        if (pulses.empty()) shapePulses = shapes::PulsesOf(shape);
        for (const int32_t pulseNs : shapePulses) {
            // The first list that is not empty wins: the rasters of the command line, then the
            // shape's own, then those that suit the pulse. A shape without its own gets 2, 4 and 8
            // m at 1000 ns, which with three seeds makes nine variants.
            std::vector<double> shapeRasters = rasters;
            if (shapeRasters.empty()) shapeRasters = shapes::RastersOf(shape);
            if (shapeRasters.empty()) shapeRasters = RastersFor(pulseNs);
            for (const double r : shapeRasters) {
                for (int k = 0; k < seeds; ++k) {
                    shapes::Variant v;
                    v.shape = shape;
                    v.pulseNs = pulseNs;
                    v.rasterM = r;
                    // Seeds run on from the first: 4000000000 with two seeds gives 4000000000 and
                    // 4000000001. The sum is made in 64 bits, so a first seed at the top of the
                    // allowed range does not wrap round to small seeds.
                    v.seed = firstSeed.value_or(shapes::FirstSeed(shape)) + static_cast<uint64_t>(k);
                    v.noise = noise;
                    shapes::Verdict verdict;
                    try {
                        verdict = shapes::Judge(v, AnalyseGuarded);
                    } catch (const std::exception& e) {
                        // The assignment did not take place, so the verdict is still the empty
                        // one. It gets the reason as its failure and is counted like the others,
                        // and the sweep goes on to the next variant.
                        verdict.failures.push_back(std::string("not generated: ") + e.what());
                    }
                    f.Add(verdict);
                    const bool passes = verdict.Passes(), oldPasses = verdict.PassesOldRule();
                    const bool doubted = !verdict.endCheck.empty();
                    // Only a variant that passes by both rules can be left out. An OLDFAIL is thus
                    // printed without any option, while a doubted pass needs --doubts or --every.
                    if (passes && oldPasses && !(doubts && doubted) && !every) continue;
                    // The first word names the gravest finding: a variant failing by the truth is
                    // FAIL whatever the old rule says, and a doubt shows in this word only when
                    // both rules pass. With --every a doubted pass reads DOUBT, not PASS, even
                    // without --doubts.
                    std::string line = passes ? (oldPasses ? (doubted ? "DOUBT " : "PASS ") : "OLDFAIL ") : "FAIL ";
                    line += shapes::Describe(v) + ":";
                    // A space after the colon before the first item, "; " before each later one.
                    // Each block sets it after writing, so any of them may be missing.
                    std::string sep = " ";
                    for (const std::string& x : verdict.failures) {
                        line += sep + x;
                        sep = "; ";
                    }
                    if (verdict.end) {
                        const shapes::EndScore& e = *verdict.end;
                        char text[224];
                        // Places are in km, differences in m: an end at 10.0500 km against a truth
                        // of 10.0000 km prints +50.0 m. The sign is always shown; minus means that
                        // the analysis ended the fibre too early.
                        std::snprintf(text, sizeof text,
                                      "%sthe end at %.4f km, the truth's at %.4f km: %+.1f m, %s %.1f m "
                                      "(%.1f dB over the noise)",
                                      e.right ? "" : "END OFF: ", e.km, e.truthKm, (e.km - e.truthKm) * 1000,
                                      e.right ? "within" : "not within", e.tolKm * 1000, e.overNoiseDb);
                        line += sep + text;
                        sep = "; ";
                    }
                    for (const std::string& x : verdict.oldEnd) {
                        line += sep + "old rule: " + x;
                        sep = "; ";
                    }
                    for (const std::string& x : verdict.endCheck) {
                        line += sep + "end judge doubts: " + x;
                        sep = "; ";
                    }
                    // last on the line, so that two builds' lines can be set side by side variant by variant
                    char tally[96];
                    std::snprintf(tally, sizeof tally, "events of %d: %d missed, %d invented, %d gains",
                                  verdict.events.truth, verdict.events.missed, verdict.events.invented,
                                  verdict.events.gains);
                    line += sep + tally;
                    // The listing is joined straight to the tally, so it has to bring its own line
                    // break for the tally to stay last on the line.
                    plat::cli::Say(out, "%s%s\n", line.c_str(), verdict.listing.c_str());
                    // Flushed for each printed variant, so that a long sweep shows its findings as
                    // they come and keeps them if it is stopped.
                    std::fflush(out);
                }
            }
        }
        summary.push_back(std::string(shapes::NameOf(shape)) + " " + f.Text());
        all.Add(f);
    }
    for (const std::string& s : summary) plat::cli::Say(out, "%s\n", s.c_str());
    plat::cli::Say(out, "all %s\n", all.Text().c_str());
    // Output that could not be written gives 1 even when every variant passed, so a cut-off report
    // is not taken for a good one.
    if (std::fflush(out) != 0) return 1;
    // Old-rule failures and the end judge's doubts do not change the status.
    return all.passed == all.run ? 0 : 1;
}
