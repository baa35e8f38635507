/*
 * Turns one measurement into a trace in two stages that work on the same TSorData. BuildResult
 * comes first and fills the header blocks from the parameters, the unit's figures and service
 * read-outs, before there are samples. BuildTrace then takes an accumulated record, joins the
 * high-gain record into it, and writes levels, positions, segments and points. It relies on what
 * the first stage left: flag bit 0, the first pulse width, the range limits in the work record and
 * the LINF item. Times in nanoseconds are multiplied by 5 on their way into the blocks.
 */
#include "engine/measT44/result/sorresult.h"

#include "common/base/fixedlog.h"
#include "common/base/truncwrap.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "engine/measT44/acq/acqtrace.h"
#include "platform/ce/devclock.h"
#include "platform/core/clock.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace measT44 {

namespace {

// Shared by the auxiliary level, the signal-to-noise word and the points, so their logarithms
// agree with each other.
constexpr TSorLogLaw kLaw = TSorLogLaw::FixedPoint;

// Seconds since 1970 of the universal and of the local clock: the instrument's own, as its clock panel
// set them, never the host's.
struct Stamps {
    int32_t utc;
    int32_t local;
};

Stamps Now() {
    if (plat::ce::ClockWasSet())
        return {static_cast<int32_t>(plat::ce::UniversalNowSeconds()), static_cast<int32_t>(plat::ce::LocalNowSeconds())};
    // No instrument clock (the module driven from a PC): the system's.
    const int64_t utc = plat::NowUnixMs() / 1000;
    // The offset is looked up for this very instant, so it follows daylight saving: one hour ahead
    // gives utc + 3600.
    return {static_cast<int32_t>(utc), static_cast<int32_t>(utc + plat::LocalOffsetSeconds(utc))};
}

// Changes one bit and keeps the rest: flags 5 with bit 2 switched off become 1.
void SetFlag(TSorBlockOZMParameters& o, int bit, bool on) {
    o.flags = static_cast<uint16_t>(on ? (o.flags | (1u << bit)) : (o.flags & ~(1u << bit)));
}

bool Flag(const TSorBlockOZMParameters& o, int bit) { return (o.flags >> bit) & 1u; }

// The pulse the trace names: the one asked for, unless the board's pulse step fires a plainly other one
// (an 80 ns pulse fires one step of 49.75 ns); then the pulse that fired, in whole nanoseconds.
int16_t StoredPulse(const TParametersMF& p, double clockF) {
    const int16_t asked = TruncWrap<int16_t>(p.Pulse);
    // Written as a negation so that a clock that is not a number is caught together with zero and
    // negative ones.
    if (!(clockF > 0))
        return asked;
    const double fired = PulseWord(&p, clockF) * 2000.0 / clockF;
    // The tolerance is 5 percent of the fired pulse. At 49.75 ns that is about 2.5 ns: 50 asked
    // for stays 50, while 80 is off by 30 and is stored as 50.
    if (fired <= 0 || std::fabs(fired - p.PulseNs) <= 0.05 * fired)
        return asked;
    return TruncWrap<int16_t>(std::lround(fired));
}

// The averaging time in tenths of a second: a longer run than the field holds stores its largest value.
uint16_t AveragingTenths(double tenths) {
    // 7200 s are 72000 tenths and become 65535. Fractions are cut off, and negative values or
    // not-a-number fall through to 0.
    return tenths >= UINT16_MAX ? uint16_t{UINT16_MAX} : tenths > 0 ? static_cast<uint16_t>(tenths) : uint16_t{0};
}

// Length of the fibre inside the unit as one-way time, plus the laser's own offset (100 ps).
double InternalFibreTime(const TDescriptionFigures& u, double groupIndex) {
    // Distance light covers in the fibre in 100 ps, about 2.04e-5 km at index 1.468. The factor
    // 2e-5 makes internalFibre a count of 2 cm lengths, so 100 of them give about 98 units before
    // the offset.
    const double kmPerUnit = kLightKmPerSecond * 1e-10 / groupIndex;
    return u.internalFibre / kmPerUnit * 2e-5 + u.fibreOffset;
}

TEmbData1E* NewItem(const char* description) {
    auto* item = new TEmbData1E();
    item->SetDescription(TString(description));
    return item;
}

} // namespace

// Zero and negative input gives 0, so an unset gain adds nothing to a sum instead of reaching the
// logarithm.
double Db5(double x) { return x > 0 ? static_cast<double>(FixedLog10Times5(static_cast<float>(x))) : 0.0; }

void SetAuxLevel(TSorBlockOZMParameters& block, double levelDb) {
    const double scale = block.Scale != 0 ? block.Scale : 1000.0;
    // MAX is a positive number for a negative level: -45 dB at scale 1000 gives 45000. BuildTrace
    // turns it back with Scale * MAX * 1e-6, so the two formulas must stay in step.
    block.MAX = TruncWrap<uint16_t>(levelDb / scale * -1e6);
}

void SetAuxLevelCode(TSorBlockOZMParameters& block, double linear) {
    SetAuxLevel(block, -block.LinearToLog(linear, 1.0, kLaw));
}

void SetBoardTemperature(TSorBlockOZMParameters& block, double degrees) {
    // Hundredths of a kelvin, rounded: 25 degrees give 29815. At -90 or below the field is set to
    // 0 instead of a temperature.
    block.TEMP2 = degrees > -90.0 ? TruncWrap<int16_t>((degrees + 273.15) * 100 + 0.5) : int16_t{0};
}

// The description names no key for the short-pulse limit and correction, the internal fibre length or
// the range offset: they stay 0 (no correction) until the unit carries them. The fixed floor is the
// unit's "NF", the second bandwidth its "BW", the PWM value the APD bias in use, the two APD values
// "kAPD" and "sqo0" (stored when "PWMax" is above 4), the laser's level value its "FL" and its fibre
// offset its "iFb".
TDescriptionFigures DescribeUnit(const TUnitOTDR* unit, int laser) {
    TDescriptionFigures f;
    if (!unit) return f;
    f.modelName = unit->ID;
    f.omsn = unit->OMSN;
    f.temperatureSensors = (unit->U25 > 0 ? 1 : 0) + (unit->U25A > 0 ? 1 : 0);
    f.secondTemperature = unit->sensorTemp;
    f.fixedFloorDb = unit->NF;
    f.secondBandwidth = unit->BW;
    f.gainForLowG = unit->ActiveGainDb();
    f.gainG = unit->swG_5dB;
    f.pwm = static_cast<int16_t>(unit->apdBias);
    f.apdFields = unit->PWMax;
    f.apdValueA = unit->kAPD;
    f.apdValueB = unit->sqo0;
    f.supplyFactor = unit->kVcc;
    // Points into the unit and is not a copy, so the unit has to outlive these figures.
    f.atp = &unit->atp;
    // A laser number outside the table leaves the laser fields at their defaults, and BuildResult
    // then skips what depends on a laser.
    if (unit->lasers && laser >= 0 && laser < unit->laserCount) {
        const TLaserOTDR& l = unit->lasers[laser];
        f.hasLaser = true;
        f.fibreLetter = l.FB[0];
        f.nominalWavelength = l.NW;
        f.actualWavelength = l.AW;
        f.levelValue = l.FL;
        f.fibreOffset = l.iFb;
    }
    return f;
}

void BuildResult(const TResultSources& s, TSorData* trace) {
    if (!trace || !s.params) return;
    const TParametersMF& p = *s.params;
    const TDescriptionFigures& u = s.unit;
    TSorBlockGeneralParameters& g = *trace->genParams;
    TSorBlockSupplierParameters& sup = *trace->supParams;
    TSorBlockFixedParameters& x = *trace->fxdParams;
    TSorBlockOZMParameters& o = *trace->ozmParams;
    // A missing callback answers 0, the same as a service with no value, so the fields that depend
    // on it are left alone.
    auto service = [&](int32_t code, int32_t* value) { return s.service ? s.service(code, value) : 0; };

    trace->modified = false;
    if (u.hasLaser) {
        g.FT = u.fibreLetter == 'M' ? 651 : 652;
        g.NW = static_cast<int16_t>(u.nominalWavelength);
    }
    // Has to follow the laser block, because it replaces the fibre type and wavelength set there.
    if (u.modelName.Find("EL", 0) >= 0) {
        g.FT = 101;
        g.NW = 0;
    }

    sup.SN = s.spareText;
    sup.MFID = s.modelName;
    sup.OTDR = s.deviceNumberText;
    sup.OMID = u.modelName;
    sup.OMSN = u.omsn;
    char id[16];
    // Board model 7 gives "[007]", which is appended to the version text.
    std::snprintf(id, sizeof id, "[%03d]", static_cast<int>(s.boardModelId));
    sup.OT = s.versionText;
    sup.OT += id;

    const Stamps now = Now();
    x.DTS = now.utc;
    o.LDTS = now.local;

    x.NAV = 0;
    if (u.hasLaser) x.AW = static_cast<int16_t>(u.actualWavelength);

    x.SetPulseCount(1);
    x.PWU[0] = StoredPulse(p, s.clockF);
    // Point distance in nanoseconds: Takt 1, a clock of 40 and Serial 5 give 10 ns, stored as
    // 500000. A phase stride of 2 halves that. A zero clock or Serial gives 0, which the point
    // count below allows for.
    double spacing = p.Serial != 0 && s.clockF != 0 ? p.Takt / s.clockF * 2000 / p.Serial : 0.0;
    if (s.phaseStride > 0) spacing /= s.phaseStride;
    x.DS[0] = TruncWrap<int32_t>(spacing * 50000.0);

    x.GI = TruncWrap<int32_t>(p.GI * 99999.99999999999 + 0.5);
    // The sign is turned and tenths are kept: -81.0 is stored as 810.
    x.BC = TruncWrap<int16_t>(0.5 - p.BC * 10.0);
    x.AR = TruncWrap<int32_t>((p.extraNs + p.LmaxNs) * 5);
    x.AT = AveragingTenths(p.TimeS * 10.0);
    g.UO = 0;

    o.RangeTime() = TruncWrap<uint32_t>(p.LmaxNs * 5);

    // Bit 0 steers later steps: the supply voltage, the averaging time and the signal-to-noise
    // pairs all depend on it.
    SetFlag(o, 0, p.fastMode != 0);
    SetFlag(o, 15, p.flTime != 0);
    // Inverted: the bit is set when the hardware filter is off.
    SetFlag(o, 2, p.Flags.hwFilter == 0);
    SetFlag(o, 3, p.Flags.lowPower != 0);
    o.ATP0 = TruncWrap<uint16_t>(p.PulseNs * 5);

    if (!o.MM.empty()) {
        TOzmMeasurementMode& mm = o.MM[0];
        mm.PWU = TruncWrap<int16_t>(s.laserPower * 10);
        mm.SUMC = TruncWrap<uint8_t>(p.Sum);
        mm.TAKT = static_cast<uint8_t>(p.Takt & 0xFF);
        mm.SER = p.Serial;
    }
    if (u.hasLaser) o.SetFLevel(u.levelValue);
    o.NASF = p.ScaleAVR;
    o.NLSF = 10;
    o.SetSnrPairCount(0);

    if (s.sensorKind != 0 || u.temperatureSensors > 0) {
        int32_t t = 0;
        // The service gives tenths of a degree: 250 becomes 29815 hundredths of a kelvin. Without
        // an answer the field keeps its value.
        if (service(12, &t) != 0) o.TEMPK = TruncWrap<uint16_t>((t * 0.1 + 273.15) * 100 + 0.5);
        int32_t cooler = 0;
        if (service(25, &cooler) != 0) o.Xol = static_cast<uint16_t>(cooler);
    }
    o.IntFiber = TruncWrap<int32_t>(InternalFibreTime(u, p.GI));

    int32_t mv = 0;
    // The service is asked last, so no voltage is read for a unit without a supply factor or with
    // bit 0 set. 3300 gives "V=3.30".
    if (u.supplyFactor > 0.001 && !Flag(o, 0) && service(21, &mv) != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "V=%4.2f", mv * 0.001);
        o.COMM = text;
    }
    o.begLevel = TruncWrap<int16_t>(s.expectedLevelDb * 100);
    o.AdcFullScale() = s.adcFullScale;

    TSorWorkRecord& w = trace->workRecord;
    w.PointSpacingKm = x.GetPointSpacingKm();
    w.Averages = p.AVR;
    // The progress displays count the steps done against these.
    w.PlannedSteps = p.AVR;
    w.AvgTime = p.TimeS * 10;
    w.AcqState = p.fastMode + 1;
    w.RangeStartNs = p.L1;
    w.RangeEndNs = p.L2;
    // Reverses the factor 50000 used for DS: 500000 gives 10 ns again, so a range of 100000 ns has
    // 10000 points.
    const double pointNs = x.DS[0] * 0.0001 * 0.2;
    w.RangePoints = pointNs != 0 ? TruncWrap<int32_t>((p.L2 - p.L1) / pointNs) : 0;
    if (Flag(o, 0)) {
        x.AT = AveragingTenths(p.FastMs / 100);
        w.AvgTime = p.FastMs / 100;
    }

    TSorBlockEmbData& e = *trace->embData;
    // Cleared before the copy is taken, so items of an earlier run do not end up nested inside the
    // new SOR item. The copy comes this late because it should carry the finished header.
    e.Clear();
    if (p.Flags.twoK != 0 && p.Flags.Ch2 == 0) {
        TSorData copy;
        copy.Assign(trace);
        if (s.sensorKind != 0) copy.ozmParams->TYP = "AS";
        TEmbData1E* sor = NewItem("SOR");
        sor->SetSorData(&copy);
        e.AddItem(sor);
        TEmbData1E* atp = NewItem("ATP");
        if (u.atp) atp->SetData(u.atp, static_cast<int32_t>(sizeof(TUnitATP)));
        e.AddItem(atp);
    }
    // The linear copy lives with the trace in memory only; the assembly sizes it.
    TEmbData1E* linear = NewItem("LINF");
    linear->SetWriteFlag(false);
    e.AddItem(linear);
}

void BuildTrace(TAssemblySources& s, TAcqTrace* rec, TSorData* trace) {
    // With nothing accumulated the trace stays as BuildResult left it.
    if (!rec || rec->Accumulations == 0 || !trace || !s.params) return;
    TAcqTrace& r = *rec;
    const TParametersMF& p = *s.params;
    const TMeasFlags& fl = s.flags ? *s.flags : p.Flags;
    const TDescriptionFigures& u = s.unit;
    TSorBlockOZMParameters& o = *trace->ozmParams;
    TSorBlockFixedParameters& x = *trace->fxdParams;
    // Either choice may be null; then no joining takes place and the gain is compared with 1.
    TAcqTrace* h = s.gainRangeWord == 0 && fl.twoK != 0 ? s.highTrace2 : s.highTrace;

    auto lfOf = [](double c) {
        // Two ranges share one word. Below 3.0 the value is linear, 1.25 giving 12500 and never
        // passing 30000. From 3.0 on it is logarithmic with 32768 added, 10 giving 37768, so the
        // top bit tells which form was stored.
        return c < 3.0 ? TruncWrap<uint16_t>(c * 10000 + 0.5) : TruncWrap<uint16_t>(std::log10(c) * 5000 + 0.5 + 32768);
    };
    o.LF = lfOf(r.NonlinCoef);

    if (h) {
        if (s.midTrace && *s.midTrace) {
            h->JoinGain(**s.midTrace);
            // The middle record is used up by the join; emptying the pointer keeps a later call
            // from joining it again.
            s.midTrace->reset();
        }
        // Estimated while the two records are still separate; the join into r follows. Only a
        // positive estimate replaces the coefficient stored above.
        const double v = EstimateNonlinearity(r, *h);
        if (v > 0) o.LF = lfOf(v);
        SetFlag(o, 8, v > 0);
        const double w = r.JoinGainEx(*h, (fl.vM + 2) * fl.clcOffs);
        SetFlag(o, 9, fl.vM != 0 && w > 0);
        // Bits 9 and 10 exclude each other through vM, and each needs a join that gave a positive
        // result. Bit 10 later makes the measured gain step replace the unit's figure.
        SetFlag(o, 10, fl.vM == 0 && fl.vG != 0 && w > 0);
    }

    if (u.temperatureSensors > 0) SetBoardTemperature(o, u.secondTemperature);

    const Stamps now = Now();
    x.DTS = now.utc;
    o.LDTS = now.local;

    x.NAV = TruncWrap<int32_t>(r.Accumulations);
    x.AR = TruncWrap<int32_t>((p.extraNs + p.LmaxNs) * 5);
    o.LFPO = TruncWrap<uint16_t>(Db5(r.NonlinGain) * 1000);

    const bool shortPulse = x.GetPulseWidthAt(0) < u.shortPulseLimitNs;
    o.ShortPulseDelta() = shortPulse ? TruncWrap<uint16_t>(u.shortPulseCorrection * 1000 + 0.5) : uint16_t{0};

    const uint16_t z = TruncWrap<uint16_t>(Db5(r.Gain / (h ? h->Gain : 1.0)) * 1000);
    o.GainStepG() = fl.vG != 0 ? TruncWrap<uint16_t>(std::fabs(u.gainG) * 1000) : uint16_t{0};
    if (Flag(o, 10)) o.GainStepG() = z;
    o.dM = fl.vM != 0 ? static_cast<int16_t>(z) : int16_t{0};
    o.FillDelta() = TruncWrap<uint16_t>((s.fillRatio[0] - s.fillRatio[1]) * 10000);

    if (!Flag(o, 0)) {
        // Adding 50 ms rounds to the nearest tenth of a second: 1260 ms give 13 and 1240 give 12.
        x.AT = AveragingTenths(static_cast<double>((plat::TickMs() - s.measStartTick + 50) / 100));
    } else {
        o.SetSnrPairCount(0);
    }

    // The level is settled by several rules in turn and the last one that applies wins: gain
    // ratio, then model name, then the unit's fixed floor.
    if (s.gainRatio < 2.0) SetAuxLevelCode(o, 16773120.0);
    else SetAuxLevel(o, r.Gain < 100 ? -45.0 : -50.0);
    if (u.modelName.Find("EL", 0) >= 0) {
        SetAuxLevelCode(o, std::trunc(std::pow(10.0, 6.5)));
        o.SetTemperatureTrace(true);
    }
    if (u.fixedFloorDb > 0) {
        if (!Flag(o, 0)) SetAuxLevel(o, -u.fixedFloorDb);
        // A request that works once: it applies the fixed floor even with bit 0 set and is then
        // cleared.
        if (s.levelFlagOnce && *s.levelFlagOnce != 0) {
            SetAuxLevel(o, -u.fixedFloorDb);
            *s.levelFlagOnce = 0;
        }
    }
    // Read back only after all the rules above, since the flag bits and the point scaling both use
    // the final level.
    const double zeroDb = o.Scale * o.MAX * 1e-6;
    if (zeroDb > 46.0) {
        // Bits 12 and 13 hold 2 from above 46 dB and 3 from 51 dB. For 48 dB: 41 - 48 is -7, a
        // fifth of it cut to whole is -1, and 1 + 1 makes 2. At 56 dB the result 4 is limited to
        // 3.
        int64_t f = 1 - TruncToInt64(static_cast<double>(TruncToInt64(41.0 - zeroDb)) / 5);
        if (f > 3) f = 3;
        o.flags = static_cast<uint16_t>((o.flags & ~0x3000u) | ((static_cast<uint32_t>(f) & 3u) << 12));
    }
    o.ZERO = TruncWrap<uint16_t>(r.ZeroFraction * 65535.0);

    const int32_t n = r.SampleCount();
    if (o.MM.empty()) o.SetMmCount(1);
    TOzmMeasurementMode& mm = o.MM[0];
    mm.NPMM = n;
    mm.AVMM = TruncWrap<int32_t>(r.Accumulations);

    const uint16_t snr = TruncWrap<uint16_t>(o.LinearToLog(r.GetSnr(), 1000.0, kLaw) + Db5(r.NonlinGain) * 1000);
    // Pairs collected so far are dropped at this count, so the pair added below starts a new list.
    if (r.Accumulations == p.ScaleAVR) o.SetSnrPairCount(0);
    if (o.TNL == 0) {
        o.SNL = snr;
        o.NASF = static_cast<uint16_t>(r.Accumulations);
    }
    if (!Flag(o, 0)) o.AddNavrSnr(snr, TruncWrap<int32_t>(r.Accumulations));

    mm.BWU1 = static_cast<int16_t>(s.filterBandwidth);
    mm.BWU2 = static_cast<int16_t>(u.secondBandwidth);
    mm.GU = TruncWrap<int16_t>(u.gainForLowG);
    mm.SER = static_cast<int16_t>(p.Serial / r.Window.StepOrOne());

    o.PWM = u.pwm;
    const bool apd = u.apdFields > 4;
    o.DescValueA() = apd ? TruncWrap<uint16_t>(u.apdValueA * 100 + 0.5) : uint16_t{0};
    o.DescValueB() = apd ? TruncWrap<uint16_t>(u.apdValueB * 100 + 0.5) : uint16_t{0};

    // The lead is counted in clock steps: 4 steps at a clock of 40 are 200 ns. Without a clock
    // only the start offset remains.
    const double base = (s.clockF != 0 ? s.leadOffset * 2000 / s.clockF : 0.0) + s.startOffset;
    const double t1 = r.FirstPosition() * s.pointTime + base;
    const double t2 = static_cast<double>(r.EndPosition64()) * s.pointTime + base;
    // Uses the range limits from the work record, so BuildResult must have run for this
    // measurement.
    o.dOwt0 = TruncWrap<int16_t>((trace->workRecord.RangeStartNs - t1) * 5);
    o.dOwt1 = TruncWrap<int16_t>((trace->workRecord.RangeEndNs - t2) * 5);

    double ao = t1 * 5;
    if (s.sensorKind == 2 && s.gainRangeWord != 0) ao += u.rangeOffset;
    x.AO = TruncWrap<int32_t>(ao);
    x.AO = TruncWrap<int32_t>(x.AO - InternalFibreTime(u, p.GI));
    // If the internal fibre is longer than the lead, the offset turns negative and its size goes
    // into FPO: 50 - 98 gives AO -48 and FPO 48.
    if (x.AO < 0) x.FPO = -x.AO;

    // Taken before the pulse table is resized, because every segment is given this same width.
    const int16_t pw = x.PWU.empty() ? int16_t{0} : x.PWU[0];
    const int segments = 1 + (r.Before.Count != 0 ? 1 : 0) + (r.After.Count != 0 ? 1 : 0);
    x.SetPulseCount(segments);
    int k = 0;
    auto segment = [&](const TAcqSegment& seg, double step) {
        x.PWU[static_cast<size_t>(k)] = pw;
        x.DS[static_cast<size_t>(k)] = TruncWrap<int32_t>(s.pointTime * step * 50000.0);
        x.NPPW[static_cast<size_t>(k)] = seg.Count;
        ++k;
    };
    if (r.Before.Count != 0) segment(r.Before, r.Before.Step);
    // Interleaved phases narrow the spacing: step 1 with 4 phases and a point time of 10 ns gives
    // 2.5 ns, stored as 125000. The order before, window, after sets which table entry each
    // segment gets.
    segment(r.Window, r.Window.Phases != 0 ? static_cast<double>(r.Window.Step) / r.Window.Phases : r.Window.Step);
    if (r.After.Count != 0) segment(r.After, r.After.Step);

    x.NFSF = 10000;
    x.SetNoiseFloor(o.GetSnrReserve());
    if (n != 0) x.PO = TruncWrap<uint16_t>(std::log10(r.Gain) * 5000.0 + Db5(r.NonlinGain) * 1000 + 0.5);

    TSorBlockDataPoints& d = *trace->dataPts;
    TSorBlockDataPoints1SF& set = *d.GetFirstSet();
    // The points are replaced only when the count changes, and the values are then rebuilt to
    // match the new array.
    if (set.GetCount() != n) {
        set.points.assign(static_cast<size_t>(n), 0);
        d.RebuildValues();
    }
    if (set.GetCount() == 0) return;

    // Scales a level equal to Range to the power that belongs to zeroDb: 45 dB gives 10 to the
    // 9th. A zero Range leaves the levels unscaled.
    const float factor = r.Range != 0 ? static_cast<float>(std::pow(10.0, 0.2 * zeroDb) / r.Range) : 1.0f;
    r.BuildLevels();
    TEmbData1E* linear = trace->embData ? trace->embData->FindItem(TString("LINF")) : nullptr;
    uint8_t* linearBytes = nullptr;
    int64_t linearCount = 0;
    if (linear && r.HasLevels()) {
        // Four bytes for each level, one float. When the item is missing or the record has no
        // levels, linearCount stays 0 and only the points are written.
        if (linear->dataSize != 4 * r.LevelCount) linear->SetSize(4 * r.LevelCount);
        linearBytes = linear->GetBytes();
        if (linearBytes) {
            linearCount = r.LevelCount;
            std::memcpy(linearBytes, r.Levels.data(), 4 * static_cast<size_t>(linearCount));
        }
    }
    if (u.fixedFloorDb <= 30.0 && s.sensorKind != 0) set.SF = 500;
    for (int32_t i = 0; i < n; ++i) {
        // Samples without a level count as 0, so each of the n points is still written.
        const float level = i < r.LevelCount && static_cast<size_t>(i) < r.Levels.size() ? r.Levels[static_cast<size_t>(i)] : 0.0f;
        const float lin = level * factor;
        // The linear copy holds the record's levels; a shorter copy is never written past its end.
        if (i < linearCount) std::memcpy(linearBytes + 4 * static_cast<size_t>(i), &lin, 4);
        d.SetPointF(i, o.LinearToLevelF(lin, kLaw));
    }
}

} // namespace measT44
