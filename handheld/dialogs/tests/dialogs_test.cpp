// The event thresholds, the analysis parameters and the trace settings, as the user reaches them in the
// program (scripted engine, scripted keypad and notices), and the threshold rules on numbers.
#include "handheld/dialogs/analysisdlg.h"
#include "handheld/dialogs/thresholds.h"
#include "handheld/dialogs/tracesettingsdlg.h"

#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "common/units/distunit.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/keypad.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/settings/settingsmenu.h"
#include "handheld/util/globals.h"
#include "handheld/graph/graphcolors.h"
#include "platform/core/cp1251.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QToolButton>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using hh::kCT;
using hh::kET;
using hh::kLT;
using hh::kRT;
using Values = std::array<double, 4>;

// A fresh trace for each call, so that what one case writes does not reach the next.
std::unique_ptr<TSorData> Trace() {
    sim::fibre::SorOptions options;
    options.keyEvents = false;
    return sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7), options);
}

// ---- the threshold rules

TEST(Thresholds, ClampFormatAndStorage) {
    // Each row runs through three steps: For clamps the value, Show formats it and
    // WriteTraceThresholds stores thousandths. So 80.0 becomes 65.0, reads "65.00" and is stored
    // as 65000, which still fits 16 bits. RT is negative in dB but stored without its sign, so
    // -0.35 gives 350.
    const struct {
        hh::TThreshold which;
        double value;
        const char* shown;
        uint16_t stored;
    } cases[] = {
        {kRT, 0.5, "-0.0", 0},          // clamped to the negative zero
        {kLT, 0.2, "0.20", 200},
        {kLT, 65.0, "65.00", 65000},
        {kLT, 80.0, "65.00", 65000},
        {kRT, -0.35, "-0.3", 350},       // shown with one decimal, stored to the thousandth
        {kLT, 0.20999999, "0.21", 210},  // a hair below a thousandth after stepping
        {kET, -1.0, "0.00", 0},
        {kCT, 0.3, "0.30", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        hh::TThresholdField f = hh::TThresholdField::For(c.which, c.value);
        EXPECT_EQ(f.Show(c.which).toStdString(), c.shown);
        auto trace = Trace();
        Values v{};
        ASSERT_TRUE(hh::ReadTraceThresholds(*trace, v));
        // Writing takes the whole set of four, so the trace's own values are read first and just
        // the tested one is replaced.
        v[static_cast<size_t>(c.which)] = f.value;
        hh::WriteTraceThresholds(*trace, v);
        // The order LT, RT, ET, CT has to match the enumerators, since `which` indexes both this
        // array and Values. CT comes from the other parameter block.
        const uint16_t raw[] = {trace->fxdParams->LT, trace->fxdParams->RT, trace->fxdParams->ET, trace->ozmParams->CT};
        EXPECT_EQ(raw[c.which], c.stored);
    }
}

TEST(Thresholds, AStoredValueOutsideTheLimitsIsClampedAndOnlyChangesAreWritten) {
    auto trace = Trace();
    trace->fxdParams->RT = 65535; // -65.535 dB: below the limit

    // 0.201 dB would be lost at two decimals (0.20, or 200), so 201 surviving to the end shows
    // that an unchanged value is not rewritten from its displayed form.
    trace->fxdParams->LT = 201;
    Values v{};
    ASSERT_TRUE(hh::ReadTraceThresholds(*trace, v));
    // Reading does not clamp; that happens when the field is made, and -65.535 then becomes -65.0.
    EXPECT_DOUBLE_EQ(v[kRT], -65.535);
    hh::TThresholdField rt = hh::TThresholdField::For(kRT, v[kRT]);
    EXPECT_EQ(rt.Show(kRT), QStringLiteral("-65.0"));
    // Unchanged values leave the blocks alone.
    EXPECT_FALSE(hh::WriteTraceThresholds(*trace, v));
    EXPECT_EQ(trace->fxdParams->LT, 201);
    v[kRT] = rt.value;
    EXPECT_TRUE(hh::WriteTraceThresholds(*trace, v));
    EXPECT_EQ(trace->fxdParams->RT, 65000);
    EXPECT_EQ(trace->fxdParams->LT, 201);
}

// One step is 0.01 for LT and 0.1 for RT. From -0.1 the first step up reaches the upper limit and
// the second stays there; a step down leads back to -0.1.
TEST(Thresholds, SpinStepsAndTheirLimits) {
    hh::TThresholdField lt = hh::TThresholdField::For(kLT, 0.2);
    lt.Step(1);
    EXPECT_EQ(lt.Show(kLT), QStringLiteral("0.21"));
    EXPECT_EQ(TTH::ToThousandths(lt.value), 210);
    hh::TThresholdField rt = hh::TThresholdField::For(kRT, -0.1);
    rt.Step(1);
    rt.Step(1);
    EXPECT_EQ(rt.Show(kRT), QStringLiteral("-0.0"));
    // -0.0 compares equal to 0.0, so the sign is asked for directly.
    EXPECT_TRUE(std::signbit(rt.value));
    rt.Step(-1);
    EXPECT_EQ(rt.Show(kRT), QStringLiteral("-0.1"));
}

// The limit of 65 dB/km is converted along with the value: per kilofoot it is 65 x 0.3048 =
// 19.812, and 0.25 becomes 0.0762, shown as 0.08. Metres are treated as kilometres and feet as
// kilofeet; per single metre 0.25 dB/km would read 0.00 at two decimals.
TEST(Thresholds, NewMeasurementAttenuationIsInTheDisplayUnit) {
    const struct {
        int32_t unit;
        double max;
        const char* shown;
    } cases[] = {
        {TDistanceUnit::kKm, 65.0, "0.25"},
        {TDistanceUnit::kMetres, 65.0, "0.25"},
        {TDistanceUnit::kKilofeet, 19.812, "0.08"},
        {TDistanceUnit::kFeet, 19.812, "0.08"},
        {TDistanceUnit::kMiles, 104.60645, "0.40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        TDistanceUnit unit(c.unit);
        TTH set;
        set.dBkm = 0.25;
        set.Event = 0.07; // not a field of the dialog: carried along
        const Values shown = hh::ReadSet(set, &unit);
        hh::TThresholdField ct = hh::AttenuationFieldInUnit(&unit, shown[kCT]);
        EXPECT_EQ(ct.min, 0.0);
        EXPECT_NEAR(ct.max, c.max, 1e-9);
        EXPECT_EQ(ct.Show(kCT).toStdString(), c.shown);
        // An untouched field leaves dBkm exactly as it was; an edited one is converted back.
        hh::StoreSet(set, shown, &unit);
        // The equality is exact because a trip into the unit and back could change the last bits;
        // an untouched value must not be converted at all.
        EXPECT_EQ(set.dBkm, 0.25);
        Values edited = shown;
        edited[kCT] = 0.1;
        hh::StoreSet(set, edited, &unit);
        EXPECT_DOUBLE_EQ(set.dBkm, unit.PerUnitToPerKm(0.1));
        EXPECT_EQ(set.Event, 0.07);
    }
    TDistanceUnit kf(TDistanceUnit::kKilofeet);
    TTH set;
    // The fourth value is per kilofoot here, so 0.3 is stored as 0.3 / 0.3048, about 0.984 dB/km.
    hh::StoreSet(set, {0.2, -60, 6, 0.3}, &kf);
    EXPECT_DOUBLE_EQ(set.dBkm, 0.3 / 0.3048);
}

// An engine that answers a single query, code 702 with an input of 1, with its wavelength list.
class ListEngine : public CMeasModule {
public:
    explicit ListEngine(std::string lasers) : CMeasModule(u"/"), lasers_(std::move(lasers)) {}
    int ServiceFunction(int code, int* in, void** out) override {
        // The caller gets a pointer into lasers_, valid as long as this engine lives and the
        // string is not changed. Other codes leave `out` untouched and still return 0.
        if (code == 702 && in && *in == 1) *out = lasers_.data();
        return 0;
    }

private:
    std::string lasers_;
};

TEST(Thresholds, WavelengthListsGiveOneSetEach) {
    // An answer has a slash before each wavelength; an empty answer gives no sets, not one with an
    // empty name.
    const struct {
        const char* answer;
        std::vector<std::string> sets;
    } cases[] = {
        {"/1310/1550/1625", {"1310", "1550", "1625"}},
        {"", {}},
        {"/1550", {"1550"}},
    };
    for (const auto& c : cases) {
        ListEngine engine(c.answer);
        std::vector<std::string> got;
        for (const TString& s : hh::EngineWavelengths(&engine)) got.emplace_back(s.text);
        EXPECT_EQ(got, c.sets) << c.answer;
    }
    EXPECT_TRUE(hh::EngineWavelengths(nullptr).empty());
}

// ---- the dialogs in the program

class AnalysisParamsDlg : public cmdtest::CommandsTest {
protected:
    fs::path ThresholdsFile() const { return program / "etc" / "ThresH.ini"; }
    fs::path SettingsFile() const { return program / "etc_gui" / "ref_user_tavek.ini"; }
    void WriteThresholds(const std::string& text) {
        std::ofstream out(ThresholdsFile(), std::ios::binary);
        out << text;
    }
    // The program with `lasers`, one generated trace and a ThresH.ini with a section per wavelength.
    void StartWith(const std::string& lasers, int traces = 1) {
        // The engine's list is set before Start, so that the program finds it when it comes up.
        engine.lasers = lasers;
        // The sections differ so that several cases are covered. 1625 lacks three of the keys, 850
        // lies outside the limits (99 and -70 against 65 and -65), and Other is a key the dialog
        // does not show, there to see whether a rewrite keeps it.
        WriteThresholds("[1310]\nTHLoss=0.5\nTHRef=-50\nTHEnd=4\ndBkm=0.35\nOther=7\n"
                        "[1550]\nTHLoss=0.3\nTHRef=-45\nTHEnd=5\ndBkm=0.2\n"
                        "[1625]\nTHLoss=0.1\n[850]\nTHLoss=99\nTHRef=-70\n");
        Settings(u"[common]\napplyauto=0\nzoommode=1\nzoomcoef=200\nkeyblang=1\n");
        Start(true);
        AddTraces(traces);
        // Cleared after the traces are in, so that a later 1 comes from the dialog under test.
        doc->m_bTracesChanged = 0;
    }
    // THLoss starts at -1, a value none of the tests expects, so an absent section or key cannot
    // pass for a saved value.
    static TTH Section(const fs::path& file, const char* name) {
        TTH t(file.c_str());
        t.SetDefaults();
        t.THLoss = -1;
        t.ReadWrite(name, "r");
        return t;
    }
    // -100 stands for a file that does not load and -99 for a missing key, so a failed check tells
    // the two apart.
    int Setting(const char16_t* key) {
        TwIni ini(SettingsFile().u16string().c_str());
        if (ini.Load() != 0) return -100;
        return ini.ReadInteger(u"common", key, -99);
    }
    // The focus is looked up again for each key, because the key before may have moved it or
    // changed the page.
    static void Keys(std::initializer_list<Qt::Key> keys, QWidget& d) {
        for (Qt::Key k : keys) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, k);
    }
    // The analysis dialog opened by command 32933, handed to `act`, which ends it.
    void OnAnalysis(std::function<void(CAnalysisParamsDlg&)> act) {
        // The handler is queued before the command, which opens the dialog and runs it to its end.
        // `act` must close the dialog itself, as its result is read straight after.
        OnNextDialog([act](QDialog& d) {
            act(dynamic_cast<CAnalysisParamsDlg&>(d));
            return d.result();
        });
        Command(CLumetraDoc::ID_ANALYSIS_PARAMS);
    }
    // The next dialog is the keypad: its title and value are kept, `typed` is entered and OK pressed.
    void OnKeypad(const QString& typed, QString* title = nullptr) {
        // The handler runs after this function has returned, so the text is captured by value, and
        // `title` has to point at something that outlives the keypad.
        OnNextDialog([typed, title](QDialog& d) {
            auto& k = dynamic_cast<CKeypadDlg&>(d);
            if (title) *title = k.GetDlgItemText(1083);
            static_cast<QLineEdit*>(k.GetDlgItem(CKeypadDlg::kEdit))->setText(typed);
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
    }
    static QString Text(CAnalysisParamsDlg& d, int id) { return d.Edit(id)->text(); }
    static int FocusId(QDialog& d) { return hh::ControlId(d.focusWidget()); }
};

TEST_F(AnalysisParamsDlg, AnalysisParametersShowTheTraceAndOneGroupPerWavelength) {
    const struct {
        // The fourth row has more wavelengths than the page has groups: 850 gets none, and the
        // first three are shown as in the row above.
        const char* lasers;
        std::vector<bool> enabled; // groups 0 .. 2
        std::vector<QString> captions;
    } cases[] = {
        {"/1310", {true, false, false}, {"1310", "", ""}},
        {"/1310/1550", {true, true, false}, {"1310", "1550", ""}},
        {"/1310/1550/1625", {true, true, true}, {"1310", "1550", "1625"}},
        {"/1310/1550/1625/850", {true, true, true}, {"1310", "1550", "1625"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lasers);
        app.reset();
        StartWith(c.lasers);
        OnAnalysis([&](CAnalysisParamsDlg& d) {
            ASSERT_EQ(d.PageCount(), 2);
            EXPECT_EQ(d.m_tabCtrl->shape(), QTabBar::RoundedSouth);
            EXPECT_GT(d.m_tabCtrl->y(), d.Page(0)->geometry().bottom());
            EXPECT_TRUE(d.Page(0)->isVisible());
            EXPECT_FALSE(d.Page(1)->isVisible());
            EXPECT_EQ(FocusId(d), 1091);
            // The generated trace's own thresholds.
            const TSorData& t = *Active();
            // Expected texts are worked out from the stored thousandths; RT gets back the minus
            // sign it is stored without.
            EXPECT_EQ(Text(d, 1091), QString::asprintf("%.2f", t.fxdParams->LT / 1000.0));
            EXPECT_EQ(Text(d, 1093), QString::asprintf("%.1f", -(t.fxdParams->RT / 1000.0)));
            EXPECT_EQ(Text(d, 1099), QString::asprintf("%.2f", t.ozmParams->CT / 1000.0));
            EXPECT_EQ(Text(d, 1383), QStringLiteral("0.50"));
            EXPECT_EQ(Text(d, 1384), QStringLiteral("-50.0"));
            EXPECT_EQ(Text(d, 1386), QStringLiteral("0.35"));
            for (int g = 0; g < 3; ++g) {
                auto* box = static_cast<QGroupBox*>(d.GetDlgItem(1414 + g));
                EXPECT_EQ(box->isEnabled(), c.enabled[static_cast<size_t>(g)]) << g;
                EXPECT_EQ(box->title(), c.captions[static_cast<size_t>(g)]) << g;
                for (int id : CAnalysisParamsDlg::kNewEdits[static_cast<size_t>(g)])
                    EXPECT_EQ(d.GetDlgItem(id)->isEnabled(), c.enabled[static_cast<size_t>(g)]) << id;
            }
            QTest::keyClick(&d, Qt::Key_Escape);
        });
    }
}

// OK without an edit has two effects to tell apart: the sets are written to the file anyway, while
// the trace and its changed flag stay as they were.
TEST_F(AnalysisParamsDlg, UnchangedOkRewritesEverySetAndApplyAutoAndLeavesTheTrace) {
    StartWith("/1310/1550/1625/850");
    const uint16_t lt = Active()->fxdParams->LT;
    OnAnalysis([&](CAnalysisParamsDlg& d) { QTest::keyClick(&d, Qt::Key_Return); });
    EXPECT_EQ(doc->m_bTracesChanged, 0);
    EXPECT_EQ(Active()->fxdParams->LT, lt);
    EXPECT_EQ(Section(ThresholdsFile(), "1310").THLoss, 0.5);
    EXPECT_EQ(Section(ThresholdsFile(), "1310").dBkm, 0.35);
    EXPECT_EQ(Section(ThresholdsFile(), "1625").THLoss, 0.1);
    // The fourth set has no group: read, clamped and written back.
    EXPECT_EQ(Section(ThresholdsFile(), "850").THLoss, 65.0);
    // -70 is held at the lower limit just as 99 is at the upper one.
    EXPECT_EQ(Section(ThresholdsFile(), "850").THRef, -65.0);
    const std::string text = apptest::Slurp(ThresholdsFile());
    EXPECT_NE(text.find("Other=7"), std::string::npos) << text;
    // The wavelengths' default keys are written too.
    EXPECT_NE(text.find("[1625]"), std::string::npos);
    // StartWith's text has no MinPin, so finding it shows that OK added the defaults.
    EXPECT_NE(text.find("MinPin"), std::string::npos);
    EXPECT_EQ(Setting(u"applyauto"), 0);
    EXPECT_EQ(Setting(u"keyblang"), 1);
}

TEST_F(AnalysisParamsDlg, EditsByKeysSpinsAndKeypadAreSavedOnOk) {
    StartWith("/1310/1550");
    QString title;
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        // Both keypads are queued before the keys that open them and are used up in this order:
        // the first to open takes 1.5, the second 0.7.
        OnKeypad(QStringLiteral("1.5")); // the trace's ET
        OnKeypad(QStringLiteral("0.7"), &title); // group 1's LT
        // Trace page: LT up by one step with its spin, then Down twice to ET and the keypad.
        const QString lt = Text(d, 1091);
        QTest::mouseClick(d.GetDlgItem(1388)->findChild<QToolButton*>("up"), Qt::LeftButton);
        // A click on a spin also brings the focus to its field, which is where the Down keys then
        // start: LT, RT, ET.
        EXPECT_EQ(FocusId(d), 1091);
        EXPECT_NE(Text(d, 1091), lt);
        Keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Tab}, d);
        EXPECT_EQ(Text(d, 1096), QStringLiteral("1.50"));
        // The other page: Right goes there, Down x4 reaches group 1's LT.
        Keys({Qt::Key_Right}, d);
        EXPECT_EQ(d.CurrentPage(), 1);
        EXPECT_TRUE(d.Page(1)->isVisible());
        EXPECT_EQ(FocusId(d), 1383);
        // A group has four fields, so four steps lead from 1383 to the first field of the next
        // group.
        Keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, d);
        EXPECT_EQ(FocusId(d), 1102);
        Keys({Qt::Key_Tab}, d);
        EXPECT_EQ(Text(d, 1102), QStringLiteral("0.70"));
        // Down past the enabled fields reaches the check box, which Tab toggles and which is on blue.
        Keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, d);
        // Group 2 is disabled with two wavelengths, so of the four steps three cross the rest of
        // group 1 and the last one skips to the check box.
        EXPECT_EQ(FocusId(d), CAnalysisParamsDlg::kApplyAuto);
        EXPECT_EQ(d.m_chkApplyAuto->BkColor(), RGB(0, 0, 255));
        Keys({Qt::Key_Tab}, d);
        EXPECT_TRUE(d.m_chkApplyAuto->isChecked());
        // Down wraps to the first field and the check box is plain again.
        Keys({Qt::Key_Down}, d);
        EXPECT_EQ(FocusId(d), 1383);
        EXPECT_NE(d.m_chkApplyAuto->BkColor(), RGB(0, 0, 255));
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(FocusId(d), CAnalysisParamsDlg::kApplyAuto);
        // Changing the page puts the focus on its first field, not on ET, where it was when the
        // page was left.
        Keys({Qt::Key_Left}, d);
        EXPECT_EQ(d.CurrentPage(), 0);
        EXPECT_EQ(FocusId(d), 1091);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(title, QStringLiteral("LT = "));
    EXPECT_EQ(doc->m_bTracesChanged, 1);
    EXPECT_EQ(Active()->fxdParams->ET, 1500);
    EXPECT_EQ(Section(ThresholdsFile(), "1550").THLoss, 0.7);
    // The sets in memory change along with the file, so the two must agree after OK.
    EXPECT_EQ(doc->m_autoData[1].thresholds->THLoss, 0.7);
    EXPECT_EQ(doc->m_bApplyAuto, 1);
    EXPECT_EQ(Setting(u"applyauto"), 1);
}

TEST_F(AnalysisParamsDlg, CancelKeepsTheTraceTheSetsAndApplyAuto) {
    StartWith("/1310/1550");
    const uint16_t lt = Active()->fxdParams->LT;
    // The whole text is kept for comparison, so even a rewrite with the same values in another
    // layout would fail.
    const std::string file = apptest::Slurp(ThresholdsFile());
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        OnKeypad(QStringLiteral("3"));
        QTest::mouseClick(d.GetDlgItem(1388)->findChild<QToolButton*>("up"), Qt::LeftButton);
        // The spin has left the focus on LT, so Tab opens the keypad queued above with 3.
        Keys({Qt::Key_Tab, Qt::Key_Right}, d);
        QTest::mouseClick(d.GetDlgItem(1092)->findChild<QToolButton*>("up"), Qt::LeftButton);
        EXPECT_EQ(Text(d, 1383), QStringLiteral("0.51"));
        // Up from the first field wraps to the check box and Tab ticks it, which gives Cancel a
        // change outside the number fields to discard.
        Keys({Qt::Key_Up, Qt::Key_Tab}, d);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(Active()->fxdParams->LT, lt);
    EXPECT_EQ(doc->m_bTracesChanged, 0);
    EXPECT_EQ(doc->m_autoData[0].thresholds->THLoss, 0.5);
    EXPECT_EQ(doc->m_bApplyAuto, 0);
    EXPECT_EQ(apptest::Slurp(ThresholdsFile()), file);
    EXPECT_EQ(Setting(u"applyauto"), 0);
}

TEST_F(AnalysisParamsDlg, WithoutTracesOnlyTheNewMeasurementPage) {
    StartWith("/1310", 0);
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        EXPECT_EQ(d.PageCount(), 1);
        EXPECT_EQ(d.m_tabCtrl->count(), 1);
        EXPECT_EQ(FocusId(d), 1383);
        // The focus leaves the first field here, so that its return to 1383 shows the page keys at
        // work even though there is no other page.
        Keys({Qt::Key_Down, Qt::Key_Down}, d);
        for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right}) {
            Keys({k}, d);
            EXPECT_EQ(d.CurrentPage(), 0);
            EXPECT_EQ(FocusId(d), 1383);
        }
        // Up from the first field wraps to the check box; groups 1 and 2 are left out.
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(FocusId(d), CAnalysisParamsDlg::kApplyAuto);
        // With one wavelength 1386 is the last enabled field, so the next Up lands there.
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(FocusId(d), 1386);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(doc->m_bTracesChanged, 0);
}

TEST_F(AnalysisParamsDlg, AFileThatCannotBeWrittenIsNamedAndTheValuesStay) {
    StartWith("/1310");
    fs::remove(ThresholdsFile());
    fs::create_directories(ThresholdsFile()); // a folder in its place: not writable even for root
    // The settings file is missing altogether, the second way for saving to fail.
    fs::remove(SettingsFile());
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        OnKeypad(QStringLiteral("2"));
        Keys({Qt::Key_Right, Qt::Key_Tab}, d);
        EXPECT_EQ(Text(d, 1383), QStringLiteral("2.00"));
        d.m_chkApplyAuto->click();
        // Two notices are announced before OK, one for each file; the checks below expect the
        // thresholds first and the settings second.
        ExpectNotice();
        ExpectNotice();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].text.contains(QStringLiteral("ThresH.ini"))) << notices[0].text.toStdString();
    EXPECT_TRUE(notices[1].text.contains(QStringLiteral("ref_user_tavek.ini"))) << notices[1].text.toStdString();
    // A failed save does not undo the choice: the values still hold in memory.
    EXPECT_EQ(doc->m_autoData[0].thresholds->THLoss, 2.0);
    EXPECT_EQ(doc->m_bApplyAuto, 1);
}

TEST_F(AnalysisParamsDlg, InFeetTheTraceAttenuationStaysInDecibelsPerKilometre) {
    StartWith("/1310");
    g_pDistanceUnit->SetType(TDistanceUnit::kFeet);
    Active()->ozmParams->CT = 300;
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        OnKeypad(QStringLiteral("40")); // trace CT: within the dB/km limits
        auto label = [&](int page) { return static_cast<QLabel*>(d.PageItem(page, 1413))->text(); };
        EXPECT_TRUE(label(0).endsWith(QStringLiteral("dB/km:"))) << label(0).toStdString();
        EXPECT_TRUE(label(1).endsWith(QStringLiteral("dB/kf:"))) << label(1).toStdString();
        EXPECT_EQ(Text(d, 1099), QStringLiteral("0.30"));
        EXPECT_EQ(Text(d, 1386), QStringLiteral("0.11")); // 0.35 dB/km x 0.3048
        // 40 would exceed the new-measurement limit of 19.812 in this unit, so its being taken
        // whole shows that the trace page keeps to dB/km. Up from LT wraps to CT, the page's last
        // field.
        Keys({Qt::Key_Up, Qt::Key_Tab}, d);
        EXPECT_EQ(Text(d, 1099), QStringLiteral("40.00"));
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(Active()->ozmParams->CT, 40000);
    EXPECT_EQ(Section(ThresholdsFile(), "1310").dBkm, 0.35);
    // The unit is global, so it is put back for the tests that follow.
    g_pDistanceUnit->SetType(TDistanceUnit::kKm);
}

// ---- trace settings

class TraceSettingsDlg : public AnalysisParamsDlg {
protected:
    // The settings menu's "Рефлектограммы" key, then `act` on the trace settings.
    void OnTraceSettings(std::function<void(CTraceSettingsDlg&)> act) {
        // Two handlers are queued in the order the dialogs open: the menu, where Down and Return
        // choose the key, and then the settings it brings up.
        OnNextDialog([](QDialog& menu) {
            EXPECT_EQ(static_cast<CDialogBase&>(menu).GetDlgItemText(CSettingsMenuDlg::kTraceSettings),
                      QStringLiteral("Рефлектограммы"));
            Keys({Qt::Key_Down, Qt::Key_Return}, menu);
            return menu.result();
        });
        OnNextDialog([act](QDialog& d) {
            act(dynamic_cast<CTraceSettingsDlg&>(d));
            return d.result();
        });
        Command(CLumetraDoc::ID_CHANGE_SETTINGS);
    }
};

TEST_F(TraceSettingsDlg, AChangedBackgroundRedrawsOnceWithNewPens) {
    StartWith("/1310");
    // First no change, then to the other background and back again, so both colour tables are
    // checked.
    for (bool change : {false, true, true}) {
        SCOPED_TRACE(change);
        const uint8_t was = doc->m_bInvertBackground;
        hints.clear();
        doc->m_bTracesChanged = 0;
        OnTraceSettings([&](CTraceSettingsDlg& d) {
            EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kInvert);
            EXPECT_EQ(d.m_checks[0]->BkColor(), RGB(0, 0, 255));
            if (change) Keys({Qt::Key_Right}, d);
            QTest::keyClick(&d, Qt::Key_Return);
        });
        // A change gives exactly one redraw with hint 0, and OK without a change gives none.
        EXPECT_EQ(hints, change ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(doc->m_bInvertBackground, change ? !was : was);
        EXPECT_EQ(doc->m_bTracesChanged, change ? 1 : 0);
        EXPECT_EQ(app->m_pGraphPens->m_pColors, doc->m_bInvertBackground ? &app->m_colorsInverted : &app->m_colorsNormal);
        EXPECT_EQ(Setting(u"invertbackground"), doc->m_bInvertBackground);
    }
}

TEST_F(TraceSettingsDlg, KeysMoveOverTheFourControlsAndChangeThem) {
    StartWith("/1310");
    OnTraceSettings([&](CTraceSettingsDlg& d) {
        // The starting positions follow from StartWith's file: zoommode=1 is item 1 and
        // zoomcoef=200 is item 2.
        EXPECT_EQ(d.m_zoomMode->currentIndex(), 1);
        EXPECT_EQ(d.m_zoomCoef->currentIndex(), 2);
        // The four controls form a ring, so Up from the first goes to the last.
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kZoomCoef);
        EXPECT_NE(d.m_checks[0]->BkColor(), RGB(0, 0, 255));
        Keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, d); // 200 -> 500 -> 1000 -> 110
        EXPECT_EQ(d.m_zoomCoef->currentIndex(), 0);
        Keys({Qt::Key_Down}, d);
        EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kInvert);
        Keys({Qt::Key_Down}, d);
        EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kClearList);
        EXPECT_EQ(d.m_checks[1]->BkColor(), RGB(0, 0, 255));
        EXPECT_NE(d.m_checks[0]->BkColor(), RGB(0, 0, 255));
        Keys({Qt::Key_Tab}, d);
        EXPECT_TRUE(d.m_checks[1]->isChecked());
        Keys({Qt::Key_Down, Qt::Key_Left, Qt::Key_Left}, d); // 1 -> 0 -> 3
        EXPECT_EQ(d.m_zoomMode->currentIndex(), 3);
        EXPECT_NE(d.m_checks[1]->BkColor(), RGB(0, 0, 255));
        // From OK (reached by the stylus) Down enters the ring at its start, Up at its end.
        d.GetDlgItem(IDOK)->setFocus();
        Keys({Qt::Key_Down}, d);
        EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kInvert);
        d.GetDlgItem(IDCANCEL)->setFocus();
        Keys({Qt::Key_Up}, d);
        EXPECT_EQ(FocusId(d), CTraceSettingsDlg::kZoomCoef);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_TRUE(hints.empty());
    EXPECT_EQ(doc->m_nZoomCoef, 110);
    EXPECT_EQ(doc->m_nZoomMode, 3);
    EXPECT_EQ(doc->m_bClearRefList, 1);
    EXPECT_EQ(Setting(u"zoomcoef"), 110);
    EXPECT_EQ(Setting(u"zoommode"), 3);
    EXPECT_EQ(Setting(u"clearreflist"), 1);
    EXPECT_EQ(Setting(u"applyauto"), 0);
    EXPECT_EQ(Setting(u"keyblang"), 1);
}

TEST_F(TraceSettingsDlg, ValuesWithoutAnItemAreKeptAndAMissingFileIsNamed) {
    StartWith("/1310");
    // Neither 150 nor 7 has an item in its list, so the boxes show no selection (-1). OK must then
    // keep the document's numbers and not store something derived from -1.
    doc->m_nZoomCoef = 150;
    doc->m_nZoomMode = 7;
    OnTraceSettings([&](CTraceSettingsDlg& d) {
        EXPECT_EQ(d.m_zoomCoef->currentIndex(), -1);
        EXPECT_EQ(d.m_zoomMode->currentIndex(), -1);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(doc->m_nZoomCoef, 150);
    EXPECT_EQ(doc->m_nZoomMode, 7);
    EXPECT_EQ(Setting(u"zoomcoef"), 150);
    EXPECT_EQ(Setting(u"zoommode"), 7);

    fs::remove(SettingsFile());
    OnTraceSettings([&](CTraceSettingsDlg& d) {
        // With the file gone saving fails once: a notice is expected, the choice still holds, and
        // no new file appears.
        ExpectNotice();
        Keys({Qt::Key_Down, Qt::Key_Tab}, d);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.contains(QStringLiteral("ref_user_tavek.ini"))) << notices[0].text.toStdString();
    EXPECT_EQ(doc->m_bClearRefList, 1); // in effect for this run
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// ---- what the user sees

class AnalysisParamsDlgScreens : public TraceSettingsDlg, public ::testing::WithParamInterface<int> {};

TEST_P(AnalysisParamsDlgScreens, BothDialogsFitTheScreenAndAreCaptured) {
    // The size is set before the program starts, so the dialogs are laid out for it.
    hh::SetScreenSize(GetParam(), 480);
    StartWith("/1310/1550/1625");
    hh::SetTextMeasurerOverride(nullptr); // the real font: the pictures are looked at
    const QString size = QStringLiteral("_%1x480.png").arg(GetParam());
    auto fits = [](QDialog& d) {
        EXPECT_LE(d.width(), hh::ScreenWidth());
        EXPECT_LE(d.height(), hh::ScreenHeight());
        // Every text is whole in its control.
        for (QWidget* w : d.findChildren<QWidget*>()) {
            // isVisibleTo does not ask whether the dialog itself is shown, but it leaves out the
            // children of the hidden page, which is why `fits` runs again after the page is
            // changed.
            if (!w->isVisibleTo(&d)) continue;
            const QString text = hh::WindowText(w);
            if (text.isEmpty()) continue;
            EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width()) << text.toStdString();
        }
    };
    OnAnalysis([&](CAnalysisParamsDlg& d) {
        fits(d);
        d.grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/analysis_params") + size);
        Keys({Qt::Key_Right}, d);
        fits(d);
        d.grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/analysis_params_new") + size);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    OnTraceSettings([&](CTraceSettingsDlg& d) {
        fits(d);
        d.grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/trace_settings") + size);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
}

// The parameter is the screen's width; the height is 480 in both runs.
INSTANTIATE_TEST_SUITE_P(Screens, AnalysisParamsDlgScreens, ::testing::Values(640, 800));

} // namespace
