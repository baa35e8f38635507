#pragma once
// Shapes of real traces an automatic analysis must read right, generated for any pulse, raster and seed,
// and the checks of an analysed result against each shape's truth: a far end whose floor the instrument
// clips to one constant, a fibre longer than the range, small events 10 to 20 dB above the noise, a ghost
// past a noisy end, a launch cable with an event half way along and none at the zero point, and a plain
// fibre whose end stands a few dB over the noise at long pulses.
// The analysis itself is the caller's: it is handed in, so this library knows nothing of it.
#include "analysis/score/endcheck.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TSorData;

namespace sim::fibre::shapes {

enum class Shape {
    ClippedFloor,
    PastTheRange,
    SmallEvents,
    GhostPastANoisyEnd,
    LaunchCable,
    PlainEnd,
    // Counter-shapes of the rules that end or carry on a fibre: what sets the rule off, the true end
    // elsewhere; each judged by the truth and by the end judge (analysis/score/endcheck.h).
    StepOverTheEndThreshold,  // a step 1-5 dB over the end threshold, then 0.3-5 km of fibre
    FibreBackFromAFloor,      // a connector swings the receiver under its floor for 16-40 pulses, fibre after
    EndReflectionUnderTheTop, // an end reflection (or a connector) held flat 0-6 dB under the receiver's top
    LaunchUnderTheTop,        // a launch held flat 0-6 dB under the top, a connector reaching the top
    LongWavelength,           // 1625 nm fibre at 0.2-0.3 dB/km, 1-3 km
    CoarseRaster,             // 1000 points on a 20-50 m raster, 1-20 us, 0.24-0.29 dB splices
    NoisyEndInAnEchoingFloor, // a fibre sinking into a floor clipped every other point, echoes in it
    // Shapes no rule was written for, each judged by its truth alone.
    WidePulseShortLink,   // 20 us on a 5-15 km link, 20-35 dB over the noise at its end
    EndReflectionTail,    // an end reflection of -16 to -12 dB at the top, its recovery tail sinking 5-40 pulses
    SparseRaster,         // 100 ns on 16-40 m: connectors ~330 m apart, a splice 660 m after a connector
    EndNearTheNoise,      // an end 2-4 dB over the noise, 20-100 km, 3-20 us
    BendBeforeTheEnd,     // a 1-3 dB bend 0.3-2 pulses before the end
    BendsAt1625,          // 1625 nm at 0.25-0.40 dB/km, bends and splices 1-10 km after a bend
    ShortLink,            // a link 1.5-4 pulses long, 1-20 us
    OpenEndTail,          // 2.5 us, ~108 km, an open end at the top with a tail ~10 dB over ~7 pulses
    HeldLaunchSteps,      // 1 us, ~3.3 km, the launch at the top for 0.13 km, six steps, an end reflection
};

// Neighbouring points' noise correlated as a real receiver's filter leaves it: the noise filter's stages,
// in pulse extents, of the generated shapes (a real floor at 1 us and 2.04 m: 0.86 from one point to the
// next, runs of a median 7 points under zero).
inline constexpr double kNoiseFilterPulses = 0.05;

struct ShapeName {
    Shape shape;
    const char* key;  // one word, for a command line: "clipped", "range", "small", "ghost", "launch", "end", ...
    const char* name; // for people: "clipped floor", ...
};
const std::vector<ShapeName>& ShapeNames();
const char* NameOf(Shape shape);
// The pulses of 10 ns to 20 us a shape is made for: a ghost ten pulses past a noisy end is told from
// that end from 1 us on (a shorter pulse's ten lie within how far such an end can be placed), and a launch
// cable forty pulses long is one up to 3 us; a plain fibre's end is read over the first pass's longest
// windows from 1 us on.
std::vector<int32_t> PulsesOf(Shape shape);
// The rasters (m) a shape is made for, where they do not follow from the pulse; none: they do.
std::vector<double> RastersOf(Shape shape);
// The first of the seeds a shape's variants use by default (each shape its own run of seeds).
uint64_t FirstSeed(Shape shape);

// The noise a shape's trace carries. Independent: white noise, and a clipped floor written as one constant
// with a spike every 2003 points (the traces the analysis was first judged on). Receiver: as real
// instruments leave it, neighbouring points correlated through the receiver's filter and a clipped floor
// holding the noise's positive half over the lowest value.
enum class Noise { Independent, Receiver };

struct Variant {
    Shape shape = Shape::ClippedFloor;
    int32_t pulseNs = 1000;
    double rasterM = 4.0;
    uint64_t seed = 1;
    double rangeKm = 0.0;    // a fibre past the range: the range; 0 picks one for the pulse
    bool lossChecked = true; // a fibre past the range: its end-to-end loss is checked too
    double snrDb = 0.0;      // a plain fibre: its backscatter over the noise rms at the end; 0 picks 5 dB
    Noise noise = Noise::Independent;
    // a fibre back from a floor: the splitter after its connector; none draws 0 to 21 dB from the seed
    std::optional<double> splitterDb = std::nullopt;
};
// "clipped floor, 1000 ns, 4 m, seed 1" (", independent noise" after the seed for that noise; a fibre back
// from a floor names its splitter)
std::string Describe(const Variant& v);

// One analysed event, its distance from the launch's zero point.
struct Event {
    double km, loss, reflectance, aci;
    char second; // the second letter of the event's code ('E' for a fibre end)
};
std::vector<Event> Events(const TSorData& trace);
// The table, a line each, every line beginning with a line break.
std::string Listing(const std::vector<Event>& events);

// Analyses a trace in place; `mainSequenceAlone` skips the first pass. False when it was not analysed.
using Analyser = std::function<bool(TSorData& trace, bool mainSequenceAlone)>;

// Where an end counts as right, against the fibre's true end (where its backscatter begins to fall or its
// reflection begins to rise): within max(half a pulse, two raster steps) where the backscatter before it stands
// 6 dB and more over the noise's rms, within max(a pulse, two raster steps) nearer the noise.
double EndToleranceKm(double pulseKm, double rasterKm, double overNoiseDb);

// An analysed end against the truth.
struct EndScore {
    double km = 0, truthKm = 0, tolKm = 0;
    double overNoiseDb = 0; // the clean backscatter just before the true end over the noise's rms
    bool right = false;
};

// The analysed events against the truth's (those with a loss of 0.05 dB or more or a reflection, outside any
// dead zone), each within max(a pulse, two raster steps): truth events no analysed one stands for, analysed
// events between the launch and the end with no truth event of any size near them, and analysed gains (a loss
// of -0.02 dB or less) where no gainer is.
struct EventTally {
    int truth = 0, missed = 0, invented = 0, gains = 0;
    void Add(const EventTally& o) {
        truth += o.truth;
        missed += o.missed;
        invented += o.invented;
        gains += o.gains;
    }
};

struct Verdict {
    std::vector<std::string> failures; // against the shape's truth, other than the end's place, one line each
    // The end's place as each shape judged it before the rule above (within a pulse or two pulses and a raster
    // step, or the shape's own bounds), one line each when it is off
    std::vector<std::string> oldEnd;
    std::optional<EndScore> end; // by the rule above; none for a fibre past the range
    // The end judge's (analysis/score/endcheck.h) doubts on the analysed end, one line each: said, not scored
    std::vector<std::string> endCheck;
    EventTally events;
    std::string listing; // the analysed event table(s)
    bool Passes() const { return failures.empty() && (!end || end->right); }
    // As variants were scored before the rule above: the end's old place and the end judge included.
    bool PassesOldRule() const { return failures.empty() && oldEnd.empty() && endCheck.empty(); }
};
// The clipped floor's trace as its variant says, its floor written as the variant's noise has it.
FibreTrace ClippedFloorTrace(const Variant& v);

// A counter-shape's trace as the variant says (none for the other shapes).
std::optional<FibreTrace> CounterShapeTrace(const Variant& v);
// A generated trace as the end judge reads it.
endcheck::Trace JudgedTrace(const FibreTrace& ft);

// Generates the variant, has it analysed and checks the result against the shape's truth.
Verdict Judge(const Variant& v, const Analyser& analyse);

} // namespace sim::fibre::shapes
