// The temperature commands of the main form: the temperature trace of a window's sensor traces in a
// window of its own, the multimode case with the template's reference, the filter setting, one trace
// converted in place, and the threshold dialog setting the active window's lines.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/trace/soremb.h"
#include "desktop/child/child.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/refbox/refbox.h"
#include "desktop/thermo/thermo_th_dialog.h"
#include "desktop/thermo/thermo_trace.h"
#include "platform/ui/actions.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace {

using sim::fibre::LinkBuilder;

// One trace of a table case: nw, typ and gi go to Fibre, name becomes the trace's file name in
// Window.
struct TTraceSpec {
    int16_t nw;
    const char* typ; // "AS" or "RL"
    int32_t gi;
    const char* name;
};

// The tests share one course: Fibre makes the traces, AddEvents and StoreTemplate prepare the
// template, Window opens the source window, Run starts the command and Newest fetches the window
// it opened. The form is new for each test, so a test starts without a template until it calls
// StoreTemplate.
class ThermoCommands : public InstrumentFormTest {
protected:
    void SetUp() override {
        InstrumentFormTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the form would be built on a half-prepared root.
        ASSERT_FALSE(HasFatalFailure());
        form = std::make_unique<TfrmMain>();
    }

    // Every trace has the same link, so traces differ only in the header fields set below and in
    // the seed.
    static std::unique_ptr<TSorData> Fibre(int16_t nw, const char* typ, int32_t gi, uint64_t seed,
                                           int32_t fibreType = 652) {
        sim::fibre::Acquisition a;
        a.segments = {sim::fibre::PulseSegment{100, 2.0, 6000}};
        a.averages = 4096;
        auto t = sim::fibre::MakeSorData(
            sim::fibre::Generate(LinkBuilder().Fibre(6.0).Splice(0.1).Fibre(4.0).End(-14.0), a, seed));
        t->genParams->NW = nw;
        t->genParams->FT = fibreType;
        t->ozmParams->TYP = typ;
        t->fxdParams->GI = gi;
        // The seed also shifts the date, so a result shows whose date it took: seed 4 gives
        // 1700000004.
        t->fxdParams->DTS = 1700000000 + static_cast<int32_t>(seed);
        // Hundredths of a kelvin: 298.15 K less 273.15.
        t->ozmParams->TEMPK = 29815; // 25 degrees
        return t;
    }

    // The launch, a splice at 6 km and the end at 10 km, with the windows the conversion measures over.
    static void AddEvents(TSorData& t) {
        // Starts from an empty table, so that the three events below are the whole of it and
        // GetEvent(0..2) finds them in this order.
        t.keyEvents->events.Clear();
        test_traces::AddKeyEvent(t, 0.0, "1F9999", 0.0, -45, 0.0);
        test_traces::AddKeyEvent(t, 6.0, "0F9999", 0.1, 0, 0.0);
        test_traces::AddKeyEvent(t, 10.0, "1E9999", 0.0, -14, 0.0);
        // Start and end in km for each event. The splice measures from 1.0 to 2.5 km, in the
        // section before it, and the end from 6.5 to 7.5 km, between splice and end. The launch
        // has no fibre before it, hence zeros here and in ACI.
        const double markers[3][2] = {{0, 0}, {1.0, 2.5}, {6.5, 7.5}};
        for (int i = 0; i < 3; ++i) {
            TSorBlockKeyEvents1E* e = t.keyEvents->GetEvent(i);
            e->ML[0] = test_traces::TimeOfKm(t, markers[i][0]);
            e->ML[1] = test_traces::TimeOfKm(t, markers[i][1]);
            e->ACI = i == 0 ? 0 : 2000;
            // Has to follow AddKeyEvent, which supplies the loss in EL, so that both fields agree.
            e->unclampedLoss = e->EL;
        }
    }

    // Puts the template straight into the form; no file is written under this name. Callers add
    // the events and any embedded trace first.
    void StoreTemplate(const TSorData& trace) {
        form->RefTemplateT.data->Assign(&trace);
        form->RefTemplateT.FileName = (root / "templates" / "sensor.sor").string().c_str();
        form->RefTemplateT.IsEmpty = 0;
    }

    // A window holding these traces, the current one the first.
    TfrmChild* Window(std::vector<std::unique_ptr<TSorData>> traces, const std::vector<std::string>& names) {
        // Needs at least one name and a name for each trace. The traces are moved in and gone on
        // return, so a caller reads what it needs from them beforehand.
        TfrmChild* w = form->NewChildWindow(names.front());
        for (size_t i = 0; i < traces.size(); ++i) {
            auto* ref = new TRef(TString((root / names[i]).string().c_str()));
            ref->data->Assign(traces[i].get());
            ref->data->InitLevels();
            w->AddRef(ref, true);
        }
        w->RefList.Current = 0;
        // Cleared after the traces are added, so that a set flag later comes from the command
        // under test.
        w->Modified = false;
        return w;
    }

    // Runs a hidden command of the form as its menu entry would.
    void Run(const char* name) {
        TAction* a = form->Action(name);
        a->setVisible(true);
        // QAction::trigger does nothing for a disabled action, so the action states are brought up
        // to date with the open windows first.
        form->UpdatePump->UpdateAll();
        a->trigger();
    }

    // Creation order puts the latest window last. If a command opened none, this is the source
    // window itself, so tests check the window count first.
    TfrmChild* Newest() {
        const QList<QMdiSubWindow*> all = form->MdiArea->subWindowList(QMdiArea::CreationOrder);
        return all.isEmpty() ? nullptr : qobject_cast<TfrmChild*>(all.back()->widget());
    }
};

TEST_F(ThermoCommands, TheSensorTracesGiveATemperatureTraceInANewWindow) {
    auto tmpl = Fibre(1550, "RL", 146800, 1);
    AddEvents(*tmpl);
    StoreTemplate(*tmpl);
    std::vector<std::unique_ptr<TSorData>> traces;
    traces.push_back(Fibre(1625, "AS", 146850, 2));
    traces.push_back(Fibre(1550, "RL", 146820, 3));
    traces.push_back(Fibre(1625, "RL", 146860, 4));
    // Read before the move below, which leaves the vector without its traces.
    const int32_t dts1625 = traces[2]->fxdParams->DTS;
    TfrmChild* source = Window(std::move(traces), {"line_as.sor", "line_1550.sor", "line_1625.sor"});
    Run("actModeTSensor");

    ASSERT_EQ(form->ChildCount(), 2);
    TfrmChild* thermo = Newest();
    ASSERT_NE(thermo, source);
    // The first trace's name up to the underscore, then "thermo": line_as.sor gives
    // line_thermo.sor.
    EXPECT_EQ(thermo->Caption(), "line_thermo.sor");
    EXPECT_TRUE(thermo->IsThermoTrace());
    EXPECT_TRUE(thermo->Modified);
    ASSERT_EQ(thermo->RefList.Count(), 1);
    const TSorData* t = thermo->RefList.Get(0)->data;
    EXPECT_EQ(std::string(thermo->RefList.Get(0)->FileName.text), (root / "line_thermo.sor").string());
    EXPECT_EQ(t->GetDataMode(), 2);
    EXPECT_EQ(t->keyEvents->TNKE, 3);
    // The comment holds the template's file name without its folder.
    EXPECT_STREQ(t->genParams->CMT.text, "sensor.sor");
    EXPECT_EQ(t->fxdParams->DTS, dts1625);
    // The source window: its 1550 and 1625 traces hold the template's events, the 1625 trace the mean
    // group index.
    EXPECT_TRUE(source->Modified);
    EXPECT_EQ(source->RefList.Get(1)->data->keyEvents->TNKE, 3);
    EXPECT_EQ(source->RefList.Get(2)->data->keyEvents->TNKE, 3);
    // (146820 + 146860) / 2 = 146840.
    EXPECT_EQ(source->RefList.Get(2)->data->fxdParams->GI, 146840);
    // The AS trace gets no events; Fibre makes its traces without them.
    EXPECT_EQ(source->RefList.Get(0)->data->keyEvents->TNKE, 0);
    // Degrees from the top of the scale: 140 down to -60.
    EXPECT_TRUE(thermo->lblViewAreaY->text().startsWith("Y: [140.000, -60.000]")) << thermo->lblViewAreaY->text().toStdString();
    EXPECT_DOUBLE_EQ(thermo->RefBox->GridMarksOffsetY, 60.0);
    // This test writes no Thermo.ini, so the filter stays off.
    EXPECT_FALSE(thermo->RefList.Get(0)->data->ozmParams->IsFiltered());
}

TEST_F(ThermoCommands, MissingInputsEndSilently) {
    struct Case {
        const char* what;
        std::vector<TTraceSpec> traces;
        int16_t templateNw;
        bool window;
        int32_t gi1625; // of the window's 1625 trace afterwards (0: not checked)
    };
    // In the first case the template stands in for the 1550 trace, so its index enters the mean:
    // (146800 + 146860) / 2 = 146830. The other cases lack a usable 1550 or 1625 RL trace and open
    // no window.
    const std::vector<Case> cases = {
        {"a 1550 template plays the 1550 trace",
         {{1625, "AS", 146850, "line_as.sor"}, {1625, "RL", 146860, "line_1625.sor"}}, 1550, true, 146830},
        {"only a 1550 trace", {{1550, "RL", 146820, "line_1550.sor"}}, 1550, false, 0},
        {"no 1550 trace, a 1310 template",
         {{1625, "AS", 146850, "line_as.sor"}, {1625, "RL", 146860, "line_1625.sor"}}, 1310, false, 0},
        {"no 1625 trace besides the AS one",
         {{1625, "AS", 146850, "line_as.sor"}, {1550, "RL", 146820, "line_1550.sor"}}, 1550, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one form, so the windows of the previous case must go or the counts
        // below would add up.
        for (QMdiSubWindow* w : form->MdiArea->subWindowList())
            delete w;
        auto tmpl = Fibre(c.templateNw, "RL", 146800, 1);
        AddEvents(*tmpl);
        StoreTemplate(*tmpl);
        std::vector<std::unique_ptr<TSorData>> traces;
        std::vector<std::string> names;
        uint64_t seed = 2;
        for (const TTraceSpec& s : c.traces) {
            traces.push_back(Fibre(s.nw, s.typ, s.gi, seed++));
            names.emplace_back(s.name);
        }
        TfrmChild* source = Window(std::move(traces), names);
        Run("actModeTSensor");
        EXPECT_EQ(form->ChildCount(), c.window ? 2 : 1);
        // Silent means that no dialog or message reached the scripted services, even where nothing
        // was converted.
        EXPECT_TRUE(ui.calls.empty());
        if (c.gi1625) {
            // Index 1 is the 1625 RL trace in the one case that sets gi1625; a new case that sets
            // it must keep that place.
            EXPECT_EQ(source->RefList.Get(1)->data->fxdParams->GI, c.gi1625);
        }
    }
}

TEST_F(ThermoCommands, AMultimodeTraceIsLimitedByTheTemplatesReference) {
    // The template carries its reference trace, measured 5 degrees colder.
    auto tmpl = Fibre(1300, "RL", 146800, 1, 651);
    AddEvents(*tmpl);
    auto reference = Fibre(1300, "RL", 146800, 5, 651);
    AddEvents(*reference);
    reference->ozmParams->TEMPK = 29315;
    // Embedded before StoreTemplate, so that the stored template already carries its reference.
    test_traces::Embed(*tmpl, *reference);
    StoreTemplate(*tmpl);
    // The multimode trace carries its own reference and has no events: the window takes the template's.
    auto trace = Fibre(1300, "RL", 146800, 6, 651);
    auto own = Fibre(1300, "AS", 146800, 7, 651);
    test_traces::Embed(*trace, *own);
    std::vector<std::unique_ptr<TSorData>> traces;
    traces.push_back(std::move(trace));
    TfrmChild* source = Window(std::move(traces), {"mm_1300.sor"});
    Run("actModeTSensor");

    ASSERT_EQ(form->ChildCount(), 2);
    TfrmChild* thermo = Newest();
    EXPECT_EQ(thermo->Caption(), "mm_thermo.sor");
    const TSorData* t = thermo->RefList.Get(0)->data;
    EXPECT_EQ(t->GetDataMode(), 2);
    const int32_t n = t->dataPts->GetPointCount();
    // Keeps the range check below from passing on an empty or very short trace.
    ASSERT_GT(n, 100);
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_GE(t->dataPts->GetPoint(i), -60.0 - 1e-9) << i;
        ASSERT_LE(t->dataPts->GetPoint(i), 140.0 + 1e-9) << i;
    }
    // Another event count than the template's: the window's trace took the template's events (518).
    EXPECT_EQ(source->RefList.Get(0)->data->keyEvents->TNKE, 3);
    EXPECT_EQ(t->keyEvents->TNKE, 3);
}

TEST_F(ThermoCommands, TheFilterSettingFiltersTheNewWindow) {
    // The form already exists at this point, so the test also needs the setting to be read when
    // the command runs, not when the form is built.
    WriteFile(root / "etc_gui" / "Thermo.ini", "[MAIN]\nFilter=1\n");
    auto tmpl = Fibre(1550, "RL", 146800, 1);
    AddEvents(*tmpl);
    StoreTemplate(*tmpl);
    std::vector<std::unique_ptr<TSorData>> traces;
    // Two RL traces are enough for a temperature trace here; the window has no AS trace.
    traces.push_back(Fibre(1550, "RL", 146820, 3));
    traces.push_back(Fibre(1625, "RL", 146860, 4));
    Window(std::move(traces), {"line_1550.sor", "line_1625.sor"});
    Run("actModeTSensor");
    ASSERT_EQ(form->ChildCount(), 2);
    EXPECT_TRUE(Newest()->RefList.Get(0)->data->ozmParams->IsFiltered());
}

TEST_F(ThermoCommands, OneTraceIsConvertedInPlaceWhenItCarriesItsAntiStokesTrace) {
    auto tmpl = Fibre(1550, "RL", 146800, 1);
    AddEvents(*tmpl);
    auto withAs = Fibre(1625, "RL", 146860, 4);
    test_traces::Embed(*withAs, *Fibre(1625, "AS", 146850, 2));
    // Same settings and seed as withAs, so the embedded trace is the only difference between them.
    auto plain = Fibre(1625, "RL", 146860, 4);
    // Nothing without a template, nothing without the embedded trace.
    EXPECT_EQ(form->GetThermoSensorTrace(withAs.get(), nullptr), 0);
    StoreTemplate(*tmpl);
    EXPECT_EQ(form->GetThermoSensorTrace(plain.get(), nullptr), 0);
    // A refused conversion leaves the trace in its original data mode.
    EXPECT_EQ(plain->GetDataMode(), 0);
    EXPECT_EQ(form->GetThermoSensorTrace(withAs.get(), nullptr), 1);
    EXPECT_EQ(withAs->GetDataMode(), 2);
    EXPECT_EQ(withAs->keyEvents->TNKE, 3);
    // With another trace: it takes the template's events first.
    auto again = Fibre(1625, "RL", 146860, 4);
    test_traces::Embed(*again, *Fibre(1625, "AS", 146850, 2));
    auto other = Fibre(1550, "RL", 146820, 3);
    EXPECT_EQ(form->GetThermoSensorTrace(again.get(), other.get()), 1);
    EXPECT_EQ(other->keyEvents->TNKE, 3);
}

TEST_F(ThermoCommands, TheThresholdDialogSetsTheActiveWindowsLines) {
    std::vector<std::unique_ptr<TSorData>> traces;
    traces.push_back(Fibre(1550, "RL", 146820, 3));
    TfrmChild* w = Window(std::move(traces), {"line_1550.sor"});
    // Queues the reply to one dialog. The inner lambda takes ok by value because it runs after
    // answer has returned.
    auto answer = [this](bool ok) {
        ui.dialogAnswers.push_back([ok](QDialog& dialog) {
            auto* th = dynamic_cast<TfrmThermoTH*>(&dialog);
            if (!th)
                return -1;
            // Three different rows: enabled and drawn, enabled but not drawn, drawn but not
            // enabled.
            const double values[3] = {30.5, 40, 50};
            const bool enabled[3] = {true, true, false};
            const bool visible[3] = {true, false, true};
            for (int i = 0; i < 3; ++i) {
                th->EditThermoTH[i]->setValue(values[i]);
                th->cbxEnableTH[i]->setChecked(enabled[i]);
                th->cbxDrawTHLine[i]->setChecked(visible[i]);
            }
            QTest::mouseClick(ok ? th->btnOk : th->btnCancel, Qt::LeftButton);
            return dialog.result();
        });
    };
    // Cancel comes first, while the levels are still unset, so a value stored in spite of it would
    // show.
    answer(false);
    Run("actModeThermoThreshold");
    EXPECT_EQ(w->ThresholdLevels[0], kThresholdUnset);
    answer(true);
    Run("actModeThermoThreshold");
    // Both replies are used up, so each command really opened its dialog.
    EXPECT_TRUE(ui.dialogAnswers.empty());
    // Only the row with both boxes ticked passes its value on; 40 and 50 each lack one tick and
    // end as -999.99.
    EXPECT_DOUBLE_EQ(w->ThresholdLevels[0], 30.5);
    EXPECT_DOUBLE_EQ(w->ThresholdLevels[1], -999.99);
    EXPECT_DOUBLE_EQ(w->ThresholdLevels[2], -999.99);
}

} // namespace
