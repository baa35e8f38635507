/*
 * Turns the keyword of a report label or template into a field number, and the number into a label
 * or into text taken from a trace. FindReportKeyword gives the number, and FormatReportField hands
 * it to Field, which splits event fields into a base and an event index for EventField and picks
 * the others in a switch. Distances pass through one shared unit, set by SetReportLenUnit and
 * looked up again at each call, so the same trace prints differently once the unit changes. The
 * division texts and the drawn grid share one line count and the same unit.
 */
#include "desktop/reports/report_fields.h"

#include "common/ini/numtext.h"
#include "common/ref/ref.h"
#include "common/sor/sortotals.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/display/grid.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/tracelist/readouts.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/paths.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Not owned: whoever sets it must keep the unit alive until it is replaced or set back to null.
TLenUnit* g_unit = nullptr;

// The attribute sits on a separate declaration because GCC does not accept it in this place on a
// definition. It makes the compiler check the arguments against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut, so this serves numbers and short labels; free text such as
// the CMT field is returned without passing through it.
std::string Printf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::string Str(int32_t id) {
    return ShellStrings().GetString(id).c_str();
}

struct Keyword {
    const char* name;
    int number;
};

// A number here is both the case in Field and the offset of the label from string 7000, so
// changing one means changing all three. Event keywords are absent because they carry an index;
// FindReportKeyword builds their numbers.
constexpr Keyword kKeywords[] = {
    {"FN", 1},     {"FFN", 2},   {"CID", 3},       {"FID", 4},   {"FT", 5},    {"OL", 6},    {"TL", 7},
    {"CDF", 8},    {"TT", 9},    {"OP", 10},       {"CMT", 11},  {"VRX", 12},  {"VRXS", 13}, {"VRY", 14},
    {"VRYS", 15},  {"MFID", 20}, {"OTDR", 21},     {"SOB", 22},  {"MFIDOTDR", 23},           {"DTS", 30},
    {"RI", 31},    {"NW", 32},   {"NAV", 33},      {"L1", 34},   {"L2", 35},   {"LMAX", 36}, {"DL", 37},
    {"TP", 38},    {"BC", 39},   {"LT", 40},       {"RT", 41},   {"ET", 42},   {"CT", 43},   {"EEL", 50},
    {"ORL", 51},
};

// Changes ASCII letters only, whatever the locale, so code page 1251 letters keep their bytes. A
// null text gives an empty string.
std::string Upper(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Takes thousandths of a dB: -45000 gives "-45.000". The caller adds the unit.
std::string Level(double v1000) {
    return Printf("%.3lf", v1000 * 0.001);
}

// A distance in km in the current unit, without its name.
std::string Distance(double km) {
    char buffer[64];
    return ReportLenUnit().FormatCurrent(buffer, km, false);
}

std::string UnitName() {
    return ReportLenUnit().GetUnitName();
}

std::string DbPerKm() {
    return Str(2000) + "/" + Str(2001);
}

// Rounds more coarsely as the range grows: 1234.5 becomes 12 hundreds, "1200", and 123.4 becomes
// 12 tens, "120". The limits are strict, so exactly 1 prints as "1.00".
std::string LmaxText(double x) {
    if (x > 1000)
        return Printf("%d", static_cast<int>(std::lround(x / 100.0)) * 100);
    if (x > 100)
        return Printf("%d", static_cast<int>(std::lround(x / 10.0)) * 10);
    // The half makes values above 9.5 go to whole numbers: 9.6 prints "10", while 9.4 falls
    // through and keeps its decimal.
    if (x + 0.5 > 10)
        return Printf("%d", static_cast<int>(std::lround(x)));
    if (x > 1)
        return Printf("%0.1lf", x);
    if (x > 0.1)
        return Printf("%0.2lf", x);
    return Printf("%0.3lf", x);
}

// The fast flag is tested first and wins when both flags are set. AT counts tenths of a second:
// 1234 gives "123.4" in fast mode and "02:03" by time, where the tenths are dropped.
std::string Averaging(const TSorData& t) {
    const TSorBlockOZMParameters& ozm = *t.ozmParams;
    const TSorBlockFixedParameters& fx = *t.fxdParams;
    if (ozm.IsFast())
        return Printf("Time=%02.1f", fx.AT * 0.1);
    if (ozm.IsAveragingByTime())
        return Printf("Time=%02d:%02d", fx.AT / 600, (fx.AT / 10) % 60);
    // A zero scale factor would divide by zero: the stored count is shown as it is.
    return Printf("Nav=%d", ozm.NASF != 0 ? fx.NAV / ozm.NASF : fx.NAV);
}

// The byte B9 is the numero sign in code page 1251. It is not valid UTF-8 by itself, so the text
// must be treated as 1251 further on.
std::string Serial(const TSorData& t) {
    return std::string("\xB9") + InstrumentSerial(&t);
}

// Event times are stored from the user offset; distances are taken on the points' time axis.
double EventKm(const TSorData& t, double eventTime) {
    return t.LocationKm(t.EventTimeToTraceTime(eventTime));
}

// The index n counts from 0. An event the trace does not have gives empty text, so a template may
// name more events than a trace holds.
std::string EventField(int base, int n, const TSorData& t) {
    const TSorBlockKeyEvents* keys = t.keyEvents;
    if (!keys || n >= keys->events.count)
        return {};
    const TSorBlockKeyEvents1E& e = *keys->GetEvent(n);
    // The code may be shorter than two characters; the missing ones become zero characters, which
    // match none of the tests below.
    const std::string code = e.EC.c_str();
    const char first = code.size() > 0 ? code[0] : '\0';
    const char second = code.size() > 1 ? code[1] : '\0';
    switch (base) {
    case report_field::kEventPosition:
        return Distance(EventKm(t, e.EPT)) + " " + UnitName();
    case report_field::kEventAttenuation:
        // The first event has no fibre section before it, so there is no attenuation to print.
        if (n == 0)
            return {};
        if (!e.AttenuationMeasured())
            return "-";
        // The star marks attenuation strictly above the threshold CT: with CT at 300, 350 prints
        // "*0.350" and 300 prints "0.300".
        return (e.ACI > static_cast<int>(t.ozmParams->CT) ? "*" : "") + Level(e.ACI) + " " + DbPerKm();
    case report_field::kEventLoss:
        if (n == 0)
            return {};
        // For an end event the threshold replaces the stored loss as a lower bound: ET of 3000
        // prints ">3.000" whatever EL holds. With ET at 0 the stored loss is printed.
        if ((second == 'E' || second == 'D') && t.fxdParams->ET > 0)
            return ">" + Level(t.fxdParams->ET) + " " + Str(2000);
        return Level(e.EL) + " " + Str(2000);
    case report_field::kEventReflectance:
        // A code starting with 0 is a non-reflective event and has no figure. A 2 means the
        // reflectance was saturated, so the stored value is only a lower bound.
        if (first == '0')
            return {};
        return (first == '2' ? ">" : "") + Level(e.ER) + " " + Str(2000);
    default:
        return {};
    }
}

// Here v is the whole data range and b the visible part. Fields 12 and 13 describe x, 14 and 15
// describe y; the second of each pair adds the size of a grid division.
std::string ViewRange(int field, const TRect& v, const TRect& b) {
    const std::string div = Str(2501);
    if (field == 12 || field == 13) {
        std::string text = Printf("[%s, %s] %s", Distance(b.Left * 1e-5).c_str(), Distance(b.Right * 1e-5).c_str(),
                                  UnitName().c_str());
        if (field == 13)
            text += Printf("; %s %s/%s", Distance(ReportDivisionKm(b)).c_str(), UnitName().c_str(), div.c_str());
        return text;
    }
    // Mirrors the ordinate within the whole range. With v from -20000 to 0 and b from -15000 to
    // -5000, low is -20000 + 0 + 15000 = -5000 and high is -15000. The cast comes first so that
    // the sum cannot overflow an integer.
    const double low = static_cast<double>(v.Top) + v.Bottom - b.Top;
    const double high = static_cast<double>(v.Top) + v.Bottom - b.Bottom;
    std::string text = Printf("[%s, %s] %s", Level(low).c_str(), Level(high).c_str(), Str(2000).c_str());
    if (field == 15)
        // The visible height as the trace window's own read-out gives it (Top is the smaller ordinate).
        text += Printf("; %s %s/%s", Printf("%.3lf", ReportDivisionDb(b)).c_str(), Str(2000).c_str(), div.c_str());
    return text;
}

} // namespace

// The trace window's grid: nine lines' worth of round steps.
constexpr int kReportGridLines = 9;

// The step is rounded in the current unit and only then turned back into km; rounding in km would
// give uneven steps in feet. A span of 25 km in metres is 25000, its step 5000, and the result 5.
double ReportDivisionKm(const TRect& border) {
    TLenUnit& unit = ReportLenUnit();
    const double span = unit.FromKmCurrent((static_cast<double>(border.Right) - border.Left) * 1e-5);
    return unit.ToKmCurrent(TGridLines::RoundStep(span, kReportGridLines));
}

double ReportDivisionDb(const TRect& border) {
    return TGridLines::RoundStep((static_cast<double>(border.Bottom) - border.Top) * 0.001, kReportGridLines);
}

std::vector<TRect> DrawReportGrid(TCanvas* canvas, const TRect& picture, const TRect& value, const TRect& border,
                                  TColor color, int fontHeight) {
    std::vector<TRect> boxes;
    if (!canvas)
        return boxes;
    TLenUnit& unit = ReportLenUnit();
    TGrid grid;
    for (TGridLines* lines : {&grid.HorLines, &grid.VertLines}) {
        lines->RoundSteps = true;
        lines->LinesCount = kReportGridLines;
        lines->MarksCount = 49;
        lines->MarksSize = 2;
        lines->Pen = TCanvasPen{color, 0, TPenStyle::psDash, TPenMode::pmCopy};
        lines->GradMarkFont.Height = fontHeight;
        lines->GradMarkFont.Color = color;
    }
    grid.OpaqueMarks = true;
    grid.MarkBackground = clWhite;
    // Levels as the window prints them: the value range's top is 0 dB, lower levels negative.
    const double top = static_cast<double>(value.Top) + value.Bottom;
    // The x limits are converted before painting, so the grid picks its round steps in the current
    // unit, as ReportDivisionKm does.
    grid.Paint(canvas, picture, unit.FromKmCurrent(border.Left * 1e-5), unit.FromKmCurrent(border.Right * 1e-5),
               (border.Top - top) * 0.001, (border.Bottom - top) * 0.001, 0, 0);
    for (const TGridNumber& n : grid.Numbers)
        boxes.push_back(n.box);
    return boxes;
}

namespace {

constexpr uint16_t kUnsetThreshold = 0xFFFF;

// The general, fixed and supplier blocks must exist, as they are used unchecked; keyEvents may be
// null. Unknown fields, and a null ref or data, give empty text.
std::string Field(int field, TRef* ref, const TRect* value, const TRect* border) {
    if (!ref || !ref->data)
        return {};
    const TSorData& t = *ref->data;
    const TSorBlockGeneralParameters& gen = *t.genParams;
    const TSorBlockFixedParameters& fx = *t.fxdParams;
    const TSorBlockSupplierParameters& sup = *t.supParams;
    // The four event ranges lie 100 apart and join without gaps, so one test covers 1100 to 1499.
    // Field 1312 splits into base 1300 and event 12.
    if (field >= report_field::kEventPosition && field <= report_field::kEventReflectance + report_field::kMaxEventIndex)
        return EventField(field / 100 * 100, field % 100, t);
    switch (field) {
    case 1:
        return plat::FileNamePart(ref->FileName.c_str());
    case 2:
        return ref->FileName.c_str();
    case 3:
        return gen.CID.c_str();
    case 4:
        return gen.FID.c_str();
    case 5:
        // Types 651 to 654 map to strings 20111 to 20114, and 655 shares the text of 654. Other
        // types land on other numbers; 0 gives an empty text.
        return Str(gen.FT == 655 ? 20114 : 20111 + (gen.FT - 651));
    case 6:
        return gen.OL.c_str();
    case 7:
        return gen.TL.c_str();
    case 8: {
        const std::string flag = Upper(gen.CDF.c_str());
        // Case is ignored, and an empty or unknown flag counts as as-built.
        return Str(flag == "RC" ? 2602 : flag == "OT" ? 2603 : 2601);
    }
    case 9: {
        const std::string type = Upper(fx.TT.c_str());
        return Str(type == "RF" ? 2614 : type == "DT" ? 2613 : type == "RT" ? 2612 : 2611);
    }
    case 10:
        return gen.OP.c_str();
    case 11:
        return gen.CMT.c_str();
    case 12:
    case 13:
    case 14:
    case 15:
        // Both rectangles are needed; with either one null the field stays empty.
        return value && border ? ViewRange(field, *value, *border) : std::string();
    case 20:
        return sup.MFID.c_str();
    case 21:
        return Serial(t);
    case 22:
        return Printf("%s-%d", Str(gen.FT == 651 ? 2551 : 2552).c_str(), gen.NW);
    case 23:
        return std::string(sup.MFID.c_str()) + " " + Serial(t);
    case 30:
        return fx.GetDateTimeText().c_str();
    case 31:
        return Printf("%.5lf", fx.GI * 1e-5);
    case 32:
        return Printf("%0.2lf", gen.NW * 0.001);
    case 33:
        return Averaging(t);
    case 34:
        return Distance(t.LocationKm(fx.PointToTime(0))) + " " + UnitName();
    case 35:
        // The index is the point count, one past the last point, so the distance includes the last
        // sampling interval.
        return Distance(t.LocationKm(fx.PointToTime(fx.GetPointCount()))) + " " + UnitName();
    case 36:
        // AR is a time. It is converted to the current unit before rounding, so the printed figure
        // is the round one.
        return LmaxText(ReportLenUnit().FromKmCurrent(t.LocationKm(fx.AR))) + " " + UnitName();
    case 37: {
        const double span = (fx.DS.empty() ? 0 : fx.DS[0]) * 1e-4;
        const double metres = TSorBlockFixedParameters::LightTimeToKmAt(fx.GroupIndexOrVacuum(), span) * 1000;
        const int32_t type = ReportLenUnit().GetType();
        if (type == TLenUnit::kKm || type == TLenUnit::kM)
            return Printf("%.2lg %s", metres, "m");
        // Two significant digits: 5 m is 16.4 ft and prints as "16 ft".
        return Printf("%.2lg %s", metres / 0.3048, "ft");
    }
    case 38:
        return Printf("%i %s", static_cast<int>(fx.GetPulseWidthAt(gen.UO)), Str(2010).c_str());
    case 39:
        // BC is stored as a positive number of tenths: 800 prints "-80.0". RT below is likewise
        // stored without its sign.
        return Printf("%.1lf %s", -fx.BC * 0.1, Str(2000).c_str());
    // All ones in a threshold's field is what a file holds for one that was never set, as the events
    // table says of its figures.
    case 40:
        return fx.LT == kUnsetThreshold ? std::string("not measured") : Level(fx.LT) + " " + Str(2000);
    case 41:
        return fx.RT == kUnsetThreshold ? std::string("not measured")
                                        : Level(-static_cast<double>(fx.RT)) + " " + Str(2000);
    case 42:
        return fx.ET == kUnsetThreshold ? std::string("not measured") : Level(fx.ET) + " " + Str(2000);
    case 43:
        return Level(t.ozmParams->CT) + " " + DbPerKm();
    case 50:
    case 51: {
        // 0 is what a file holds when the figure was not measured: say so rather than "0.000 dB".
        if (!t.keyEvents)
            return {};
        // Inside this case the name value means the figure and hides the rectangle parameter.
        const int32_t value = field == 50 ? t.keyEvents->EEL : t.keyEvents->ORL;
        const bool stored = field == 50 ? HasEndToEndLoss(*t.keyEvents) : HasReturnLoss(*t.keyEvents);
        return stored ? Level(value) + " " + Str(2000) : std::string("not measured");
    }
    default:
        return {};
    }
}

} // namespace

// The match is exact and case-sensitive. The fixed table is searched before the event prefixes.
int FindReportKeyword(const char* keyword) {
    if (!keyword)
        return 0;
    for (const Keyword& k : kKeywords)
        if (std::strcmp(keyword, k.name) == 0)
            return k.number;
    struct Prefix {
        const char* text;
        int base;
    } prefixes[] = {{"EV_EPL", report_field::kEventPosition},
                    {"EV_ACI", report_field::kEventAttenuation},
                    {"EV_EL", report_field::kEventLoss},
                    {"EV_ER", report_field::kEventReflectance}};
    // No prefix is the start of another, so their order does not matter and a bad index can end
    // the search at once.
    for (const Prefix& p : prefixes) {
        const size_t n = std::strlen(p.text);
        if (std::strncmp(keyword, p.text, n) != 0)
            continue;
        int32_t index = -1;
        // Text after the digits is ignored: "EV_EL12x" gives 1312. A missing number, or one
        // outside 0 to 99, gives 0.
        if (!numtext::ScanInt(keyword + n, &index) || index < 0 || index > report_field::kMaxEventIndex)
            return 0;
        return p.base + index;
    }
    return 0;
}

TString GetReportFieldLabel(int field) {
    if (field >= report_field::kEventPosition &&
        field <= report_field::kEventReflectance + report_field::kMaxEventIndex) {
        // Every event of a kind shares the label of its range.
        const int32_t range = 7000 + field / 100 * 100;
        return ShellStrings().GetString(range);
    }
    return ShellStrings().GetString(7000 + field);
}

TString FormatReportField(int field, TRef* ref, const TRect* value, const TRect* border) {
    return TString(Field(field, ref, value, border).c_str());
}

// The label is kept even when the value is empty.
TString FormatReportFieldWithLabel(int field, TRef* ref, const TRect* value, const TRect* border) {
    return PrefixText(GetReportFieldLabel(field).c_str(), FormatReportField(field, ref, value, border));
}

TString PrefixText(const char* prefix, const TString& text) {
    return TString((std::string(prefix ? prefix : "") + text.c_str()).c_str());
}

void SetReportLenUnit(TLenUnit* unit) {
    g_unit = unit;
}

// The fallback is built once and shared, so changing its type through this reference would change
// the default for later callers too.
TLenUnit& ReportLenUnit() {
    static TLenUnit kilometres;
    return g_unit ? *g_unit : kilometres;
}

// This and the two functions below open the file's private helpers to the report tables, so that
// tables and fields print the same figures.
std::string ReportDistanceText(double km) {
    return Distance(km);
}

std::string ReportLevelText(double level1000) {
    return Level(level1000);
}

double ReportEventKm(const TSorData& trace, double eventTime) {
    return EventKm(trace, eventTime);
}
