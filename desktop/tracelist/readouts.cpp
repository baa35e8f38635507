/*
 * Turns trace values into the display texts of a trace window and of the file preview. Positions
 * arrive as integers in 1e-5 km; the trace converts them to times and levels, and the length unit
 * converts km to the unit on display. Each public function builds its result from its arguments
 * and changes no state of its own, with small local helpers for number formatting and language
 * texts. InstrumentSerial is shared by the status panels and the preview, so both show the same
 * number.
 */
#include "desktop/tracelist/readouts.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/spliceloss.h"
#include "common/lang/strings.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/tracelist/reflist.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>

namespace {

// The format attribute lets the compiler check arguments against the format. Output is cut at 255
// characters, so texts of unknown length are better joined as strings.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// The returned string is built before the local buffer goes out of scope.
std::string Km(TLenUnit& unit, double km) {
    char buffer[64];
    return unit.FormatCurrent(buffer, km, false);
}

// A language text, or its English form while the program has no string table.
std::string Str(int32_t id, const char* english) {
    TStringResource* strings = ProgramStrings();
    // An id that the table lacks falls back to English as well.
    const TString* text = strings ? strings->Find(id) : nullptr;
    return text ? text->c_str() : english;
}

std::string Level(double v) {
    return Printf("%.3f", v);
}

bool HasPoints(const TSorData* trace) {
    return trace && trace->dataPts->GetPointCount() > 0;
}

} // namespace

// Markers 1 and 3 span the measured section, marker 2 is the splice position and marker 0 the dead
// zone. L1, L2 and DL are filled for any regime; an unknown one leaves DB and DBL empty.
TMarkerReadouts ComputeMarkerReadouts(TSorData* trace, int32_t regime, const int32_t positions[5],
                                      const TApproxFit fits[3], TLenUnit& unit) {
    using namespace readout_regime;
    TMarkerReadouts r;
    if (!HasPoints(trace))
        return r;
    r.L1 = Km(unit, positions[1] * 1e-5);
    r.L2 = Km(unit, positions[3] * 1e-5);
    const int32_t dL = positions[3] - positions[1];
    r.DL = Km(unit, dL * 1e-5);

    auto time = [&](int i) { return trace->LocationTime(positions[i] * 1e-5); };
    auto level = [&](int i) { return trace->GetValueAtDistance(positions[i], 100000); };
    // A fall from marker 1 to marker 3 counts as positive loss; in data mode 2, where points are
    // temperatures, a rise counts as positive.
    const double s = trace->GetDataMode() == 2 ? -1.0 : 1.0;
    // Loss per length is always per km; it is left out when the span shows as zero in the unit.
    const bool spanShown = unit.FromKmCurrent(dL * 1e-5) != 0.0;

    switch (regime) {
    case kLength: {
        // Levels of -1 dB at 1 km and -3 dB at 11 km give DB 2.000 and DBL 2 / 10 = 0.200. With
        // the markers swapped, R and dL both change sign and the loss per km stays the same.
        const double R = s * (level(1) - level(3));
        r.DB = Level(R);
        if (spanShown)
            r.DBL = Level(R / (dL * 1e-5));
        break;
    }
    case kORL:
        r.DB = Level(s * (level(1) - level(3)));
        // In this regime the second text is the return loss between the markers, not a loss per
        // km.
        r.DBL = Level(ReturnLossBetween(trace, time(1), time(3)));
        break;
    case kApprox: {
        // Only the slope of the first line counts, as its intercept cancels out in a difference.
        // The slope is per time unit, hence times instead of distances.
        const double R = s * (time(1) - time(3)) * fits[0].slope;
        r.DB = Level(R);
        if (spanShown)
            r.DBL = Level(R / (dL * 1e-5));
        break;
    }
    case kDamping: {
        auto line = [](const TApproxFit& f) { return TTraceLine{f.t1, f.t2, f.slope, f.intercept, f.slopeFitted}; };
        const std::optional<double> loss = SpliceLossAt(*trace, line(fits[0]), line(fits[1]), time(2));
        r.DB = loss ? Level(*loss) : "-";
        r.DBL = Km(unit, positions[2] * 1e-5);
        break;
    }
    case kReflection: {
        const double R = level(3) - level(1);
        // Without a rise from marker 1 to marker 3 there is no reflection to evaluate, and DB
        // stays empty.
        if (R > 0)
            r.DB = Level(ReflectanceAtPosition(trace, time(3), R));
        r.DBL = r.L1;
        break;
    }
    case kDeadZone:
        // Height of the trace at marker 0 above the third line, evaluated at the same time.
        r.DB = Level(level(0) - (time(0) * fits[2].slope + fits[2].intercept));
        r.DBL = Km(unit, positions[0] * 1e-5);
        break;
    default:
        break;
    }
    return r;
}

std::string FormatViewAreaX(int32_t xBorderMin, int32_t xBorderMax, int32_t verticalLines, TLenUnit& unit,
                            const char* divText, double divisionKm) {
    const std::string name = unit.GetUnitName();
    // n grid lines make n + 1 divisions: borders 0 and 1000000 (10 km) with 9 lines give 1 km. The
    // cast comes before the subtraction so that wide borders cannot overflow int32.
    const double division = divisionKm > 0 ? divisionKm
                                           : (static_cast<double>(xBorderMax) - xBorderMin) * 1e-5 / (verticalLines + 1);
    return Printf("X: [%s, %s] %s; %s %s/%s", Km(unit, xBorderMin * 1e-5).c_str(),
                  Km(unit, xBorderMax * 1e-5).c_str(), name.c_str(), Km(unit, division).c_str(), name.c_str(),
                  divText ? divText : "");
}

std::string FormatViewAreaY(int32_t yBorderMin, int32_t yBorderMax, int32_t yValueMin, int32_t yValueMax,
                            int32_t horizontalLines, const char* levelUnit, const char* divText,
                            double topLevel, double division) {
    // Mirrors the axis, because a larger y lies lower. For a trace from -50 to 100 degrees the
    // range is -150000 to 0 and topLevel 100, so h = -50000: y = -150000 reads as 100 and y = 0 as
    // -50.
    const double h = static_cast<double>(yValueMin) + yValueMax + topLevel * 1000.0;
    // Written as a negation so that a NaN also takes the even division.
    if (!(division > 0))
        division = (static_cast<double>(yBorderMax) - yBorderMin) * 0.001 / (horizontalLines + 1);
    const char* u = levelUnit ? levelUnit : "";
    return Printf("Y: [%.3f, %.3f] %s; %.3f %s/%s", (h - yBorderMin) * 0.001, (h - yBorderMax) * 0.001, u,
                  division, u, divText ? divText : "");
}

std::array<std::string, 9> FormatStatusPanels(const TSorData* trace, TLenUnit& unit, int32_t xBorderMin,
                                              const TLiveValues* live) {
    std::array<std::string, 9> p;
    if (!HasPoints(trace))
        return p;
    const auto& fx = *trace->fxdParams;
    const auto& gen = *trace->genParams;
    const auto& ozm = *trace->ozmParams;
    const std::string name = unit.GetUnitName();

    p[0] = Printf("%s-%d", (gen.FT == 651 ? Str(2551, "MM") : Str(2552, "SM")).c_str(), gen.NW);
    p[1] = Printf("n=%.5lf", fx.GI * 1e-5);
    {
        char rounded[64];
        const double km = trace->LocationKm(fx.AR);
        p[2] = Printf("Lmax=%s %s", unit.FormatRounded(rounded, unit.FromKmCurrent(km)), name.c_str());
    }
    {
        // Pulse width at the left border of the view, so the text can change while scrolling
        // through a trace with several segments.
        const double t = trace->LocationTime(xBorderMin * 1e-5);
        p[3] = Printf("Tp=%i %s", static_cast<int>(std::trunc(trace->GetPulseWidthAt(t))),
                      Str(2010, "ns").c_str());
    }
    // The fast mode is tested first and wins over averaging by time. Times count in 0.1 s: 1834
    // shows as 183.4 in fast mode and as 03:03 otherwise.
    if (ozm.IsFast()) {
        p[4] = Printf("Time=%02.1f", 0.1 * (live ? live->averagingTime : fx.AT));
    } else if (ozm.IsAveragingByTime()) {
        const int32_t t = live ? live->averagingTime : fx.AT;
        p[4] = Printf("Time=%02d:%02d", t / 600, (t / 10) % 60);
    } else if (live) {
        // The live count is shown as it is; only the stored one is divided by NASF.
        p[4] = Printf("Nav=%d", live->averagingCount);
    } else if (ozm.NASF != 0) {
        p[4] = Printf("Nav=%d", fx.NAV / ozm.NASF);
    } else {
        // A zero divisor would fault; the stored count is shown as it is.
        p[4] = Printf("Nav=%d", fx.NAV);
    }
    p[5] = Printf("L1=%s %s", Km(unit, trace->LocationKm(trace->GetStartTime())).c_str(), name.c_str());
    p[6] = Printf("L2=%s %s", Km(unit, trace->LocationKm(trace->GetEndTime())).c_str(), name.c_str());
    {
        // A trace read finely in a window and coarsely around it is as fine as its finest segment.
        double km = fx.GetPointSpacingKm();
        // A negative TPW is raised to 0 before the cast, as it would otherwise become a huge
        // unsigned count.
        const size_t segments =
            std::min({static_cast<size_t>(std::max<int16_t>(fx.TPW, 0)), fx.DS.size(), fx.NPPW.size()});
        // Scales the first segment's spacing by the ratio of the steps: 4 m with DS 80000 and
        // 20000 gives 1 m for the second. Segments without points do not count.
        for (size_t k = 1; k < segments && !fx.DS.empty() && fx.DS[0] > 0; ++k)
            if (fx.NPPW[k] > 0 && fx.DS[k] > 0)
                km = std::min(km, fx.GetPointSpacingKm() * fx.DS[k] / fx.DS[0]);
        // A running acquisition knows its own spacing, which replaces the one derived from the
        // segments.
        if (live)
            km = live->resolutionKm;
        const int32_t type = unit.type;
        const bool feet = type == TLenUnit::kFt || type == TLenUnit::kKft || type == TLenUnit::kMi;
        p[7] = Printf("dL=%.2lg %s", feet ? unit.KmToFt(km) : unit.KmToM(km), feet ? "ft" : "m");
    }
    p[8] = Printf("S/N: %s", InstrumentSerial(trace).c_str());
    return p;
}

std::string InstrumentSerial(const TSorData* trace) {
    const auto& sup = *trace->supParams;
    const std::string mainframe = sup.OTDR.c_str() ? sup.OTDR.c_str() : "";
    // A placeholder ("XXXXX", "0", blanks) holds no serial; a number below 1 is none either.
    const long number = std::atol(mainframe.c_str());
    const size_t first = mainframe.find_first_not_of(" \t");
    const bool numeric = first != std::string::npos &&
                         (std::isdigit(static_cast<unsigned char>(mainframe[first])) || mainframe[first] == '-' ||
                          mainframe[first] == '+');
    // A text starting with a digit or sign must have a value of at least 1; another text needs
    // some digit from 1 to 9. So "12345" and "AB120" are serials, while "0", "-5" and "XXXXX" lead
    // to OMSN.
    const bool serial = numeric ? number >= 1 : mainframe.find_first_of("123456789") != std::string::npos;
    return serial ? mainframe : std::string(sup.OMSN.c_str() ? sup.OMSN.c_str() : "");
}

// Needs a trace that is not null but, unlike FormatStatusPanels, does not ask for points, so a
// trace without any still gets its description.
std::string FormatPreviewDescription(const TSorData* trace, TLenUnit& unit) {
    const auto& fx = *trace->fxdParams;
    const auto& gen = *trace->genParams;
    const auto& sup = *trace->supParams;
    const auto& ozm = *trace->ozmParams;
    const std::string name = unit.GetUnitName();
    std::string text = std::string(fx.GetDateTimeText().c_str()) + "\n";
    // Joined as strings because the names have no length limit here. The byte B9 is the numero
    // sign in code page 1251.
    text += std::string(sup.MFID.c_str()) + " \xB9" + InstrumentSerial(trace) + "\n";
    const std::string fibre = gen.FT == 651 ? Str(2551, "MM") : Str(2552, "SM");
    text += Printf("n=%.5lf \t %s-%d\n", fx.GI * 1e-5, fibre.c_str(), gen.NW);
    {
        // A time span as a distance: a group index of 0 reads as 1.
        const double lmax = trace->LocationKm(fx.AR);
        // Distance of one step behind the user offset, which is the spacing of the first segment
        // only; the status panel looks for the finest one.
        const double km = trace->LocationKm(gen.UO + (fx.DS.empty() ? 0.0 : fx.DS[0] * 1e-4));
        const int32_t type = unit.type;
        const bool feet = type == TLenUnit::kFt || type == TLenUnit::kKft || type == TLenUnit::kMi;
        text += Printf("Lmax=%s %s \t dL=%.2lg %s\n", Km(unit, lmax).c_str(), name.c_str(),
                       feet ? unit.KmToFt(km) : unit.KmToM(km), feet ? "ft" : "m");
    }
    text += Printf("L1=%s %s\n", Km(unit, trace->LocationKm(trace->GetStartTime())).c_str(), name.c_str());
    text += Printf("L2=%s %s\n", Km(unit, trace->LocationKm(trace->GetEndTime())).c_str(), name.c_str());
    if (ozm.IsFast())
        text += Printf("Time=%02.1f\n", 0.1 * fx.AT);
    else if (ozm.IsAveragingByTime())
        text += Printf("Time=%02d:%02d\n", fx.AT / 600, (fx.AT / 10) % 60);
    else // a zero divisor shows the stored count as it is
        text += Printf("Nav=%d\n", ozm.NASF != 0 ? fx.NAV / ozm.NASF : fx.NAV);
    text += Printf("Tp=%i %s", static_cast<int>(fx.GetPulseWidthAt(gen.UO)), Str(2010, "ns").c_str());
    return text;
}
