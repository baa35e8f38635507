#pragma once
// Seeded physical model of an OTDR acquisition on a fibre link: the trace it records and the ground
// truth behind it. Pure physics: no SOR types here; the fields are laid out so that a SOR writer can
// copy them (points as stored, time axis in 100 ps units, integer vendor fields).
//
// Scales. Times are one-way travel times in 100 ps units from the front panel; the trace's group
// index turns them into km as t / (GI x 1e-5) x 2.997925e-5. Levels are on the one-way scale
// (5 log10 of detected power), 0 dB at the top of the receiver's scale. Linear power is 10^(0.2 x level),
// 1 at the top of the first segment's scale.
//
// Model. The backscatter of every section and the reflections (launch, connectors, mechanical
// splices, a reflective end, their ghosts) are convolved with the rectangular pulse, then with the
// receiver: a first-order low-pass whose fall, seen in dB, is the recovery rate. The sum saturates at
// the top of the scale (a strongly overloaded receiver may also stay blind for a hold length). Gaussian
// noise is added in linear power, and the instrument's log law turns linear power into levels:
// 5 log10 far above its zero level Z0, linear within +-2 units of Z0 and mirrored (divided by the
// below-zero factor) for negative values, so noise sits around Z0 instead of falling out of the scale.
// Instruments of another kind are modelled too: noise through the receiver's filter, so that neighbouring
// points are alike, and a law that writes every value at or below zero as the lowest level.
// Levels are stored as unsigned 0.001 dB below the top, rounded, clipped to 0 .. 65535.
//
// Several pulse-width segments follow one another along the time axis. Each later segment is
// scaled by -5 log10(D_k / D_0) so that the backscatter runs on; its top of scale and its noise move
// with it. The level at time t averages the fibre over one pulse before t, so at a junction the
// longer pulse reads a little higher (attenuation x half the extra pulse extent).
#include "sim/fibre/link.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace sim::fibre {

// Km that light travels in vacuum in 100 ps.
inline constexpr double kKmPerTimeAtIndex1 = 2.997925e-5;

struct PulseSegment {
    int32_t pulseWidthNs = 100;
    double resolutionM = 1.0; // sampling step; rounded to a whole data spacing (DS)
    int32_t pointCount = 1000;
};

struct Acquisition {
    Wavelength wavelength = Wavelength::Nm1550;
    std::vector<PulseSegment> segments = std::vector<PulseSegment>(1); // one to three
    int32_t averages = 1024;
    double startLevelDb = -8.0;       // backscatter just after the front panel, first segment
    double singleShotNoiseDb = -30.0; // rms of one acquisition's noise; averaging lowers it by 2.5 log10(n)
    // Front panel reflection; none: no launch peak and no ghosts.
    std::optional<double> launchReflectanceDb = -40.0;
    double recoveryRateDbPerKm = 3000.0; // receiver fall after a pulse (sets its bandwidth)
    double overloadHoldM = 0.0;  // an overloaded receiver holds its output this long before it recovers
    int32_t ghostOrder = 2;      // ghosts up to this multiple of a reflection's distance (below 2: none)
    int32_t belowZeroFactor = 1; // 1 .. 4: negative linear values are shown divided by it
    std::optional<double> zeroLevelDb; // Z0; default: the rms noise level of the last segment
    std::optional<int32_t> groupIndex; // GI x 100000 of the trace; default: the first section's
    int32_t startOffset = 0;           // time of the first point (AO), 100 ps units
    // Noise as a real receiver leaves it: through two low-pass stages whose time constant is the receiver's
    // and this many pulse extents, so that neighbouring points are correlated (real traces: 0.5 to 0.98
    // from one point to the next). None: independent points.
    std::optional<double> noiseFilterPulses;
    // An instrument that clips instead of mirroring: linear power at or below zero, and any level below
    // this one, is written at this level (its lowest value). None: the log law around the zero level.
    std::optional<double> lowestLevelDb;
    // Mean of the noise in rms units: a dark level subtracted a little too generously leaves it below
    // zero, so that more than half of a clipped floor sits at the lowest value.
    double noiseMeanRms = 0.0;
};

struct SegmentTrace {
    int16_t pulseWidthNs = 0;
    int32_t dataSpacing = 0; // DS: time units per 10000 points
    int32_t pointCount = 0;
    double startTime = 0.0;     // time of the first point
    double spacing = 0.0;       // time between points, DS x 1e-4
    double levelOffsetDb = 0.0; // shift that joins this segment to the first one
    double noiseRmsDb = 0.0;    // level of the noise rms (5 log10 sigma)
    double noiseFloorDb = 0.0;  // level of three times the noise rms through the log law

    std::vector<uint16_t> points;    // as stored: 0.001 dB below the top
    std::vector<double> levels;      // before quantisation, dB
    std::vector<double> cleanLevels; // without noise, dB

    double PointTime(int32_t i) const { return startTime + spacing * i; }
};

struct TruthEvent {
    EventKind kind = EventKind::Splice;
    double time = 0.0;   // 100 ps units from the front panel
    double km = 0.0;     // fibre length from the front panel
    int32_t segment = 0; // segment that records it
    // Step an OTDR sees: insertion loss and half the backscatter change; 0 for launch, end, ghosts.
    double lossDb = 0.0;
    double insertionLossDb = 0.0;
    std::optional<double> reflectanceDb; // physical reflectance; for a ghost, what it would appear as
    // Reflective: highest unclipped level above the level just before it (a ghost: above the trace
    // under it).
    double peakHeightDb = 0.0;
    double peakLevelDb = 0.0; // reflective: highest level without noise (clipped at the top)
    bool saturated = false;   // the peak reaches the top of the scale
    double deadZoneEnd = 0.0; // time at which the trace is back within 0.5 dB of the backscatter
    bool inDeadZone = false;  // starts before an earlier event's dead zone ends
};

struct FibreTrace {
    uint64_t seed = 0;
    int32_t wavelengthNm = 0;
    int16_t actualWavelength = 0;       // AW, 0.1 nm
    int32_t groupIndex = 0;             // GI x 100000
    int16_t backscatterCoefficient = 0; // BC, 0.1 dB steps (800 stands for -80.0 dB), first section
    int32_t averages = 0;
    int32_t startOffset = 0;      // AO
    int32_t acquisitionRange = 0; // AR: time just past the last point, truncated
    std::vector<SegmentTrace> segments;

    std::vector<TruthEvent> events; // by time; only those inside the recorded time span
    double fibreEndTime = 0.0;
    double fibreEndKm = 0.0;
    bool fibreEndInTrace = false;

    double noiseRmsDb = 0.0;             // of the last segment (the far end of the trace)
    double noiseFloorDb = 0.0;           // of the last segment
    double zeroLevelDb = 0.0;            // Z0 = -zeroLevelMax x zeroLevelScale x 1e-6
    std::optional<double> lowestLevelDb; // a clipping instrument's lowest value
    double noiseCorrelation = 0.0;       // of neighbouring points' noise, last segment; 0: independent
    uint16_t zeroLevelMax = 0;           // vendor MAX
    int16_t zeroLevelScale = 1000;       // vendor Scale
    int32_t belowZeroFactor = 1;
    double recoveryRateDbPerKm = 0.0;
    double recoveryRatePerTime = 0.0; // dB per 100 ps unit at the trace's group index
    int16_t recoveryRateBwu1 = 0;     // vendor BWU1: dB/km, truncated and saturated

    int32_t PointCount() const;
    int32_t SegmentOfPoint(int32_t i) const; // last segment for points past the end, 0 below
    double PointTime(int32_t i) const;
    double TimeToPoint(double t) const; // fractional; -1 before the first point, PointCount() past the end
    double EndTime() const;             // time just past the last point
    double KmPerTime() const { return kKmPerTimeAtIndex1 / (groupIndex * 1e-5); }
    double TimeToKm(double t) const { return t * KmPerTime(); }
    double StoredLevel(int32_t i) const; // decoded stored point; -65.5 outside the data
    std::vector<uint16_t> AllPoints() const;
};

// Throws std::invalid_argument with a message naming the bad setting.
FibreTrace Generate(const Link& link, const Acquisition& acquisition, uint64_t seed);

// The optical side of an acquisition: what the link sends back into the receiver.
struct Optics {
    Wavelength wavelength = Wavelength::Nm1550;
    int32_t referencePulseNs = 100; // the pulse for which the backscatter starts at startLevelDb
    double startLevelDb = -8.0;
    std::optional<double> launchReflectanceDb = -40.0;
    double recoveryRateDbPerKm = 3000.0;
    double overloadHoldM = 0.0;
    int32_t ghostOrder = 2;
    std::optional<int32_t> groupIndex;

    // The optics of an acquisition; its first segment's pulse is the reference.
    static Optics Of(const Acquisition& acquisition);
};

// The scale a response is given on: reflections move by scaleDb, the backscatter (a pulse average)
// does not. A reflection that drives the output to `top` holds it for the overload hold; `floor` is
// what the receiver shows where there is no fibre.
struct ResponseScale {
    double scaleDb = 0.0;
    double top = std::numeric_limits<double>::infinity();
    double floor = 0.0;
};

// Linear power at the receiver's output for any pulse and any times, without noise, saturation or the
// log law: the backscatter of every section and the reflections with their ghosts, convolved with the
// pulse and the receiver. Generate() records its traces from this response.
class OpticalResponse {
public:
    // Throws std::invalid_argument with a message naming the bad setting.
    OpticalResponse(const Link& link, const Optics& optics);
    ~OpticalResponse();
    OpticalResponse(OpticalResponse&&) noexcept;
    OpticalResponse& operator=(OpticalResponse&&) noexcept;

    // Power at times t0 + i x spacing (one-way, 100 ps units), i < n, for a pulse of pulseNs: 1 is the
    // top of the reference pulse's scale; the backscatter grows with the pulse, reflections do not.
    std::vector<double> Power(int32_t pulseNs, double t0, double spacing, size_t n) const;
    double PowerAt(int32_t pulseNs, double t) const;
    // The same on a scale of one's own (a pulse-width segment of a trace).
    std::vector<double> Sample(int32_t pulseNs, const ResponseScale& scale, double t0, double spacing,
                               size_t n) const;

    double KmPerTime() const;
    int32_t GroupIndex() const;
    double FibreEndTime() const;
    // Every event of the link with its ghosts, by time (times and losses; the peak figures belong to
    // a recorded trace and stay 0).
    std::vector<TruthEvent> Events() const;

private:
    struct Impl;
    explicit OpticalResponse(std::unique_ptr<const Impl> impl);
    std::unique_ptr<const Impl> impl_;
    friend FibreTrace Generate(const Link& link, const Acquisition& acquisition, uint64_t seed);
};

// The instrument's log law: level of linear power y for zero level z0Db and below-zero factor f,
// clipped at 0 dB.
double LinearToTraceLevel(double y, double z0Db, int32_t f);
// Its inverse below the top: the linear power that the law shows at `level` (a level clipped at 0 dB
// gives the top of the scale's power, not what was clipped).
double TraceLevelToLinear(double level, double z0Db, int32_t f);
// A clipping instrument's law: 5 log10 of linear power y, at least `lowestDb` (also for y <= 0), clipped at
// 0 dB.
double ClippedTraceLevel(double y, double lowestDb);

} // namespace sim::fibre
