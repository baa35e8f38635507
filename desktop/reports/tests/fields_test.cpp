// Report fields: keywords, labels and values of a trace, in the current distance unit.
#include "desktop/reports/report_fields.h"

#include "common/units/lenunit.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Converts to std::string so that a comparison looks at the characters and a failure prints
// readable text.
std::string Value(int field, TRef* ref, const TRect* v = nullptr, const TRect* b = nullptr) {
    return FormatReportField(field, ref, v, b).c_str();
}

// Sets the report unit for one block. The unit is a member, so it outlives the pointer handed
// over. The destructor sets null rather than the earlier unit, so scopes must not be nested; it
// runs even when the test leaves the block early.
struct UnitScope {
    TLenUnit unit;
    explicit UnitScope(int32_t type) {
        unit.SetType(type);
        SetReportLenUnit(&unit);
    }
    ~UnitScope() { SetReportLenUnit(nullptr); }
};

} // namespace

// The table tries upper and lower case, a trailing space, the index limits 0 and 99 with their
// neighbours, a missing index and letters after the digits.
TEST(ReportFields, KeywordsAndLabels) {
    const struct {
        const char* text;
        int field;
    } keywords[] = {{"LMAX", 36},      {"lmax", 0},       {"LMAX ", 0},     {"FN", 1},        {"MFIDOTDR", 23},
                    {"ORL", 51},       {"EV_EPL0", 1100}, {"EV_EPL99", 1199}, {"EV_EPL-1", 0}, {"EV_EPL100", 0},
                    {"EV_EPL7", 1107}, {"EV_EL12x", 1312}, {"EV_ER100", 0},  {"EV_EL", 0},     {"EV_ACI3", 1203},
                    {"EV_ER5", 1405},  {"", 0},          {"XYZ", 0}};
    for (const auto& k : keywords)
        EXPECT_EQ(FindReportKeyword(k.text), k.field) << '"' << k.text << '"';
    EXPECT_EQ(std::string(GetReportFieldLabel(36).c_str()), "Lmax=");
    EXPECT_EQ(std::string(GetReportFieldLabel(1).c_str()), "FN :");
    EXPECT_EQ(std::string(GetReportFieldLabel(23).c_str()), ""); // not among the built-in texts
    EXPECT_EQ(std::string(GetReportFieldLabel(1307).c_str()), "");
    // The prefix is joined as it stands, without a space.
    EXPECT_EQ(std::string(PrefixText(">", TString("3.000")).c_str()), ">3.000");
}

// All cases share one trace and run in the order of the table. Changes are not undone, so moving a
// case can alter the result of those after it.
TEST(ReportFields, ValuesOfATrace) {
    // 2000 points 5 m apart, about 10 km in all, which leaves room for the events at 0, 2 and 5
    // km.
    auto ref = test_traces::MakeRef(2000, 0.005, [](int32_t i) { return -0.0002 * i; });
    TSorData& t = *ref->data;
    // After the position and the code come loss, reflectance and attenuation, in dB and dB/km.
    test_traces::AddKeyEvent(t, 0.0, "1F9999", 0.0, -45.0, 0.0);
    test_traces::AddKeyEvent(t, 2.0, "0F9999", 0.12, 0.0, 0.35);
    // The code makes this a saturated end event. Its loss of 0.4 must not show up in field 1302,
    // which prints the threshold set below instead.
    test_traces::AddKeyEvent(t, 5.0, "2E9999", 0.4, -14.0, 0.2);
    ref->FileName = "/data/routes/trace12.sor";
    t.fxdParams->ET = 3000;
    // Lies between the attenuations of the last two events, 350 and 200 thousandths, so one gets
    // the star and the other does not.
    t.ozmParams->CT = 300;
    t.genParams->NW = 1310;
    t.fxdParams->BC = 800;
    t.keyEvents->EEL = 2345;
    t.supParams->MFID = "OTDR-7";
    // The instrument number that the serial field falls back to when OTDR holds "0" or a row of X.
    t.supParams->OMSN = "M-99";

    using Change = std::function<void(TSorData&)>;
    const struct Case {
        const char* what;
        int field;
        // May be empty; the case then reads the trace as the earlier ones left it.
        Change change;
        const char* expected;
    } cases[] = {
        {"file name", 1, {}, "trace12.sor"},
        {"full name", 2, {}, "/data/routes/trace12.sor"},
        {"third event's position", 1102, {}, "5.00001 km"},
        {"no fourth event", 1103, {}, ""},
        {"no attenuation before the first", 1200, {}, ""},
        {"no loss of the first", 1300, {}, ""},
        {"first event's reflectance", 1400, {}, "-45.000 dB"},
        {"first event's position", 1100, {}, "0.00000 km"},
        {"attenuation above the threshold", 1201, {}, "*0.350 dB/km"},
        {"attenuation at most the threshold", 1202, {}, "0.200 dB/km"},
        {"non-reflective: no reflectance", 1401, {}, ""},
        {"saturated reflectance", 1402, {}, ">-14.000 dB"},
        {"end event: loss is the threshold", 1302, {}, ">3.000 dB"},
        {"ordinary loss", 1301, {}, "0.120 dB"},
        {"fibre type 652", 5, [](TSorData& d) { d.genParams->FT = 652; }, "[G.652] Conventional SMF"},
        {"fibre type 654", 5, [](TSorData& d) { d.genParams->FT = 654; }, "[G.655] Non-Zero Dispersion Shifted SMF"},
        {"fibre type 655", 5, [](TSorData& d) { d.genParams->FT = 655; }, "[G.655] Non-Zero Dispersion Shifted SMF"},
        {"fibre type 0", 5, [](TSorData& d) { d.genParams->FT = 0; }, ""},
        {"data flag rc", 8, [](TSorData& d) { d.genParams->CDF = "rc"; }, "as-repaired"},
        {"data flag OT", 8, [](TSorData& d) { d.genParams->CDF = "OT"; }, "other"},
        {"data flag BC", 8, [](TSorData& d) { d.genParams->CDF = "BC"; }, "as-built"},
        {"data flag empty", 8, [](TSorData& d) { d.genParams->CDF = ""; }, "as-built"},
        {"trace type RF", 9, [](TSorData& d) { d.fxdParams->TT = "rf"; }, "reference"},
        {"serial 0 falls back", 21, [](TSorData& d) { d.supParams->OTDR = "0"; }, "\xB9M-99"},
        {"a placeholder falls back", 21, [](TSorData& d) { d.supParams->OTDR = "XXXXX"; }, "\xB9M-99"},
        {"serial C3UC07069F", 21, [](TSorData& d) { d.supParams->OTDR = "C3UC07069F"; }, "\xB9" "C3UC07069F"},
        {"serial 15", 21, [](TSorData& d) { d.supParams->OTDR = "15"; }, "\xB9" "15"},
        {"both", 23, [](TSorData& d) { d.supParams->OTDR = "15"; }, "OTDR-7 \xB9" "15"},
        {"fibre class", 22, [](TSorData& d) { d.genParams->FT = 651; }, "MM-1310"},
        {"wavelength", 32, {}, "1.31"},
        {"backscatter", 39, {}, "-80.0 dB"},
        {"reflectance threshold", 41, [](TSorData& d) { d.fxdParams->RT = 40000; }, "-40.000 dB"},
        {"fibre-loss threshold", 43, {}, "0.300 dB/km"},
        {"end-to-end loss", 50, {}, "2.345 dB"},
        {"end-to-end loss no link gives", 50, [](TSorData& d) { d.keyEvents->EEL = -2030174204; }, "not measured"},
        {"ORL at the field's largest value", 51, [](TSorData& d) { d.keyEvents->ORL = 65535; }, "not measured"},
        {"averaging", 33, [](TSorData& d) { d.fxdParams->NAV = 4096, d.ozmParams->NASF = 4; }, "Nav=1024"},
        {"averaging, no scale factor", 33, [](TSorData& d) { d.ozmParams->NASF = 0; }, "Nav=4096"},
        {"averaging by time", 33,
         [](TSorData& d) {
             // This bit selects averaging by time, and the assignment clears the other flags.
             d.ozmParams->flags = 0x8000;
             // 1234 tenths are 123 whole seconds, that is 2 minutes and 3 seconds.
             d.fxdParams->AT = 1234;
         },
         "Time=02:03"},
        {"fast", 33, [](TSorData& d) { d.ozmParams->flags = 0x0001; }, "Time=123.4"},
        {"no such field", 77, {}, ""},
    };
    for (const Case& c : cases) {
        // Calling an empty std::function would throw.
        if (c.change)
            c.change(t);
        EXPECT_EQ(Value(c.field, ref.get()), c.expected) << c.what;
    }
    // The expected text takes its value from the same formatter, so this checks only the label and
    // how the two are joined.
    EXPECT_EQ(std::string(FormatReportFieldWithLabel(31, ref.get(), nullptr, nullptr).c_str()),
              "n=" + Value(31, ref.get()));
}

// The blocks limit each unit to its own checks; what follows them runs in kilometres again.
TEST(ReportFields, DistancesInTheCurrentUnit) {
    auto ref = test_traces::MakeRef(6000, 0.005, [](int32_t) { return -1.0; });
    // 1234.56 m must round up to 1235, as metres are printed without decimals.
    test_traces::AddKeyEvent(*ref->data, 1.23456, "1F9999");
    // The whole range: 30 km across and 20 dB high, in steps of 1e-5 km and 0.001 dB.
    const TRect value{0, -20000, 3000000, 0};
    // The visible part: 25 km across and 10 dB high. It differs from the whole range, so mixing up
    // the two rectangles would change the texts.
    const TRect border{0, -15000, 2500000, -5000};
    {
        UnitScope metres(TLenUnit::kM);
        EXPECT_EQ(Value(1100, ref.get()), "1235 m");
        // The trace window's round step for 25 km over nine lines.
        EXPECT_EQ(Value(13, ref.get(), &value, &border), "[0, 25000] m; 5000 m/div");
        // The point spacing given to MakeRef, 0.005 km.
        EXPECT_EQ(Value(37, ref.get()), "5 m");
    }
    {
        UnitScope feet(TLenUnit::kFt);
        // 5 / 0.3048 is 16.4, cut to two significant digits.
        EXPECT_EQ(Value(37, ref.get()), "16 ft");
        EXPECT_EQ(Value(12, ref.get(), &value, &border), "[0, 82021] ft");
    }
    // Y: the display's axis turned over; a tenth of the visible height per division.
    EXPECT_EQ(Value(15, ref.get(), &value, &border), "[-5.000, -15.000] dB; 1.000 dB/div");
    // The same range as for field 15, without the division.
    EXPECT_EQ(Value(14, ref.get(), &value, &border), "[-5.000, -15.000] dB");
    // Acquisition range rounding.
    const struct {
        double km;
        const char* text;
    } ranges[] = {{1234.5, "1200 km"}, {123.4, "120 km"}, {9.6, "10 km"}, {9.4, "9.4 km"},
                  {0.5, "0.50 km"},    {0.05, "0.050 km"}};
    // One value for each branch of the rounding. The pair 9.6 and 9.4 lies on both sides of 9.5,
    // where whole numbers begin.
    for (const auto& r : ranges) {
        // AR holds a time, so the distance is first converted for this trace; the field then turns
        // it back into km.
        ref->data->fxdParams->AR = test_traces::TimeOfKm(*ref->data, r.km);
        EXPECT_EQ(Value(36, ref.get()), r.text) << r.km;
    }
}
