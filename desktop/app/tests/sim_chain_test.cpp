// The desktop program on the simulated instrument, as a user runs it from the sim-instrument root: the
// connection through the simulator's link module and the board module loaded from lib/, the setup
// dialog, a measurement series of both wavelengths, the analysed trace and its dump.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/sim_root_chain.h"

#include "analysis/autoan/autoan_api.h"

#include "common/base/tests/program_root_test.h"
#include "common/ini/ini.h"
#include "common/instrument/meas_params.h"
#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/measure.h"
#include "desktop/instrument/otdr.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/modules.h"
#include "platform/core/clock.h"
#include "platform/sound/sound.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DesktopSimChain : public SimRootChainTest {
protected:
    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        UseRoot(SIM_INSTRUMENT_ROOT, "lnk_simboard.so", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    }

    // Connects, enables both wavelengths in the setup dialog and measures them as one series.
    void MeasureSeries() {
        const std::string status = Connect();
        ASSERT_TRUE(form->Connected) << status;
        EXPECT_NE(status.find("has been initialized successfully!"), std::string::npos) << status;
        EXPECT_EQ(form->OTDR->model, 620);
        // Both modules came from the root's lib/ through the module loader.
        ASSERT_NE(form->Modules, nullptr);
        EXPECT_NE(form->Modules->ModuleDll->LinkModule, nullptr);
        EXPECT_NE(form->Modules->ModuleDll->MeasModule, nullptr);
        EXPECT_TRUE(fs::exists(root / "etc" / "unit.ini"));

        // The model's setup dialog: both wavelengths enabled, OK writes the MEAS file of the first.
        bool kel = false;
        ui.dialogAnswers.push_back([&kel](QDialog& dialog) {
            auto* setup = dynamic_cast<TfrmMeasSetupKel*>(&dialog);
            kel = setup != nullptr;
            if (!setup)
                return -1;
            // The laid-out root has both off; one a user has run on may have them on already.
            for (QCheckBox* box : {setup->chkWL[0], setup->chkWL[1]})
                if (!box->isChecked())
                    QTest::mouseClick(box, Qt::LeftButton);
            QTest::mouseClick(setup->btnOk, Qt::LeftButton);
            return setup->result();
        });
        form->Action("actMeasSetup")->trigger();
        ASSERT_TRUE(kel);
        EXPECT_TRUE(Boxes().empty());
        TIni meas((root / "etc" / "meas620.ini").string().c_str());
        ASSERT_EQ(meas.Load(), 0);
        EXPECT_EQ(meas.ReadInteger("MEAS", "WL", 0), 1310);
        EXPECT_EQ(meas.ReadInteger("MEAS", "Model", 0), 620);

        // An averaging start measures the series: both wavelengths into one window.
        form->UpdatePump->UpdateAll();
        TAction* start = form->Action("actMeasAverStart");
        ASSERT_TRUE(start->isEnabled());
        start->trigger();
        ASSERT_TRUE(WaitMeasurementsEnd());
        ASSERT_TRUE(Boxes().empty()) << Boxes().front().text;
        TfrmChild* child = form->MeasChild;
        ASSERT_NE(child, nullptr);
        std::vector<std::string> names;
        std::vector<int> wavelengths;
        for (TRef* ref : child->RefList.Items) {
            names.emplace_back(ref->FileName.text);
            wavelengths.push_back(ref->data->genParams->NW);
            EXPECT_GT(ref->data->dataPts->GetPointCount(), 1000);
            EXPECT_EQ(ref->data->workRecord.AcqState, 0);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"meas01_1310.sor", "meas01_1550.sor"}));
        EXPECT_EQ(wavelengths, (std::vector<int>{1310, 1550}));
        EXPECT_EQ(sound.Tones().size(), 2u);
        // The window as the user sees it.
        child->resize(1000, 600);
        QCoreApplication::processEvents();
        EXPECT_TRUE(child->grab().save(LUMETRA_APP_OUTPUT_DIR "/sim_chain_window.png"));
    }

    static double EventKm(const TSorData& t, const TSorBlockKeyEvents1E& e) {
        return t.LocationKm(t.EventTimeToTraceTime(e.EPT));
    }

    using EventList = std::vector<std::pair<int32_t, std::string>>; // EPT and the code's first two characters
    static EventList Events(const TSorData& t) {
        EventList r;
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            r.emplace_back(e.EPT, std::string(e.EC.text, std::min<int>(e.EC.length, 2)));
        }
        return r;
    }
    // The trace analysed as `sortool analyse` analyses a file: the program's analysis module, a full
    // analysis with the trace's own thresholds.
    EventList AnalysedLikeSortool(TSorData& trace) {
        TAutoData request;
        request.trace = &trace;
        int flag = 0;
        EXPECT_EQ(form->Modules->ModuleDll->AutoService(AUTOAN_ANALYSE, &flag, &request), 1);
        return Events(trace);
    }
    void Setup(const std::function<void(TfrmMeasSetupKel&)>& choose);
    static void Pick(QComboBox* list, int index);
    static void PickText(QComboBox* list, const char* text) {
        const int index = list->findText(text);
        ASSERT_GE(index, 0) << text << " not offered";
        Pick(list, index);
    }
    const TSorData* Measure();
    static std::vector<std::string> Items(const QComboBox* list);

    // The Analysis command of the trace window's menu on its current trace.
    void RunAnalysisCommand(TfrmChild* child) {
        form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->parentWidget()));
        form->UpdatePump->UpdateAll();
        TAction* analysis = form->Action("actModeAuto");
        ASSERT_TRUE(analysis->isEnabled());
        analysis->trigger();
    }
};

TEST_F(DesktopSimChain, MeasuresBothWavelengthsOfTheSimulatedInstrument) {
    MeasureSeries();
    // share/ holds the last pass's trace, analysed, and its dump.
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile((root / "share" / "meas.sor").string().c_str()), 0);
    EXPECT_EQ(saved.genParams->NW, 1550);
    EXPECT_GT(saved.dataPts->GetPointCount(), 1000);
    EXPECT_GT(saved.keyEvents->TNKE, 1);
    EXPECT_STREQ(saved.supParams->MFID.text, "QB-620");
    const std::string dump = ReadFile(root / "share" / "damp.txt");
    EXPECT_NE(dump.find("SWv"), std::string::npos);
    EXPECT_NE(dump.find("NW  = 1550"), std::string::npos);
}

TEST_F(DesktopSimChain, AnUnknownProfileIsRefusedInTheConnectionWindow) {
    WriteFile(root / "etc" / "otdr_lumetra.ini",
              "[hardware]\nport_type=COM\nport_name=sim:nope\nport_speed=115200\n[port]\nCOM=lnk_simboard.dll\n");
    const std::string status = Connect();
    EXPECT_FALSE(form->Connected);
    EXPECT_NE(status.find("Can't initialize this communication port."), std::string::npos) << status;
    EXPECT_NE(status.find("unknown simulator profile \"nope\"; known profiles: 620"), std::string::npos) << status;
}

// With automatic analysis chosen in the preferences the measured trace gets every event; without it
// only its start and end.
TEST_F(DesktopSimChain, TheAnalysedTraceHoldsTheProfilesEvents) {
    WriteFile(root / "etc_gui" / "ref_user.ini",
              "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\n");
    MeasureSeries();
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile((root / "share" / "meas.sor").string().c_str()), 0);
    const double spacing = saved.fxdParams->GetPointSpacingKm();
    ASSERT_GT(spacing, 0);
    ASSERT_FALSE(saved.fxdParams->PWU.empty());
    const double pulseKm = TSorBlockFixedParameters::LightTimeToKmAt(saved.fxdParams->GroupIndexOrVacuum(),
                                                                     saved.fxdParams->PWU[0] * 10.0);
    bool connector = false;
    int spliceLoss = -1; // 0.001 dB
    double lastKm = 0;
    std::string events;
    for (int i = 0; i < saved.keyEvents->TNKE; ++i) {
        const TSorBlockKeyEvents1E& e = *saved.keyEvents->GetEvent(i);
        const double km = EventKm(saved, e);
        events += std::to_string(km) + " km " + std::to_string(e.EL) + " mdB; ";
        connector |= std::fabs(km - 1.0) <= spacing + 1e-9;
        if (std::fabs(km - 4.0) <= pulseKm)
            spliceLoss = e.EL;
        lastKm = km;
    }
    EXPECT_TRUE(connector) << events;
    EXPECT_NEAR(spliceLoss, 300, 50) << events;
    EXPECT_NEAR(lastKm, 10.0, pulseKm) << events;
}

// One trace, one answer: a file without events opened (the full analysis runs) and then the Analysis
// command give the events `sortool analyse` gives for that file, its start without a loss.
TEST_F(DesktopSimChain, AnOpenedFileAnalysedGivesTheEventsOfSortool) {
    const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / "FiberCloud" / "otdrparser-otdr7.sor";
    if (!fs::exists(file)) GTEST_SKIP() << "corpus file " << file << " is absent";
    TSorData fresh;
    ASSERT_EQ(fresh.LoadFromFile(file.string().c_str()), 0);
    ASSERT_EQ(fresh.keyEvents->TNKE, 0);
    form = std::make_unique<TfrmMain>();
    form->FormActivate();
    const EventList sortool = AnalysedLikeSortool(fresh);
    ASSERT_GE(sortool.size(), 3u);

    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(file.string()));
    form->Action("actFileOpen")->trigger();
    const QList<QMdiSubWindow*> windows = form->MdiArea->subWindowList();
    ASSERT_EQ(windows.size(), 1);
    auto* child = qobject_cast<TfrmChild*>(windows.front()->widget());
    ASSERT_NE(child, nullptr);
    TSorData& shown = *child->RefList.Get(0)->data;
    EXPECT_EQ(Events(shown), sortool);
    EXPECT_EQ(shown.keyEvents->events.items[0]->EL, 0);

    RunAnalysisCommand(child);
    EXPECT_EQ(Events(shown), sortool);
    EXPECT_EQ(shown.keyEvents->events.items[0]->EL, 0);
    EXPECT_TRUE(Boxes().empty());
}

// A trace measured on the simulated instrument with the shipped preferences (the fibre-end analysis at
// the end of the measurement) and then analysed with the Analysis command: the events `sortool analyse`
// gives for the measured trace, the profile's connector at 1 km and its 0.30 dB splice at 4 km among them.
TEST_F(DesktopSimChain, AMeasuredTraceAnalysedGivesTheEventsOfSortool) {
    MeasureSeries();
    TfrmChild* child = form->MeasChild;
    ASSERT_NE(child, nullptr);
    for (int32_t i = 0; i < static_cast<int32_t>(child->RefList.Items.size()); ++i) {
        child->RefList.Current = i;
        TSorData& measured = *child->RefList.CurrentRef()->data;
        SCOPED_TRACE(measured.genParams->NW);
        EXPECT_EQ(measured.keyEvents->events.items[0]->EL, 0) << "the start holds a loss";
        TSorData copy;
        copy.Assign(&measured);
        const EventList sortool = AnalysedLikeSortool(copy);

        RunAnalysisCommand(child);
        EXPECT_EQ(Events(measured), sortool);
        if (measured.genParams->NW != 1550)
            continue;
        const double pulseKm = TSorBlockFixedParameters::LightTimeToKmAt(measured.fxdParams->GroupIndexOrVacuum(),
                                                                         measured.fxdParams->PWU[0] * 10.0);
        const double tolerance = std::max(pulseKm, 0.04);
        bool connector = false;
        int spliceLoss = -1; // 0.001 dB
        std::string listed;
        for (int k = 0; k < measured.keyEvents->TNKE; ++k) {
            const TSorBlockKeyEvents1E& e = *measured.keyEvents->GetEvent(k);
            const double km = EventKm(measured, e);
            listed += std::to_string(km) + " km " + std::to_string(e.EL) + " mdB; ";
            connector |= std::fabs(km - 1.0) <= tolerance;
            if (std::fabs(km - 4.0) <= tolerance) spliceLoss = e.EL;
        }
        EXPECT_TRUE(connector) << listed;
        EXPECT_NEAR(spliceLoss, 300, 50) << listed;
        EXPECT_EQ(measured.keyEvents->events.items[0]->EL, 0) << listed;
    }
}

// The setup dialog of the 1310 nm laser alone, driven by `choose` before OK is clicked.
void DesktopSimChain::Setup(const std::function<void(TfrmMeasSetupKel&)>& choose) {
    bool shown = false;
    ui.dialogAnswers.push_back([&](QDialog& dialog) {
        auto* setup = dynamic_cast<TfrmMeasSetupKel*>(&dialog);
        if (!setup)
            return -1;
        shown = true;
        setup->show();
        if (!setup->chkWL[0]->isChecked())
            QTest::mouseClick(setup->chkWL[0], Qt::LeftButton);
        if (setup->chkWL[1]->isChecked())
            QTest::mouseClick(setup->chkWL[1], Qt::LeftButton);
        choose(*setup);
        QTest::mouseClick(setup->btnOk, Qt::LeftButton);
        return setup->result();
    });
    form->Action("actMeasSetup")->trigger();
    ASSERT_TRUE(shown);
}

// Picks item `index` of a list by keys, as a user steps through it.
void DesktopSimChain::Pick(QComboBox* list, int index) {
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), index) << list->objectName().toStdString();
}

// An averaging start with the parameters set; the trace measured, or null with the boxes shown instead.
const TSorData* DesktopSimChain::Measure() {
    ui.calls.clear();
    form->UpdatePump->UpdateAll();
    TAction* start = form->Action("actMeasAverStart");
    EXPECT_TRUE(start->isEnabled());
    TfrmChild* before = form->MeasChild;
    start->trigger();
    EXPECT_TRUE(WaitMeasurementsEnd());
    if (!Boxes().empty() || !form->MeasChild || form->MeasChild == before)
        return nullptr;
    return form->MeasChild->RefList.Get(0)->data;
}

std::vector<std::string> DesktopSimChain::Items(const QComboBox* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->itemText(i).toStdString());
    return items;
}

// On no range does the setup offer a pulse shorter than the board fires (49.75 ns on the model 620: its
// 10 and 30 ns would measure no light), and the shortest it fires is on offer. That pulse, shorter than
// two points of the cycle's raster, chosen by keys, is sampled finer: the analysed trace finds the 1 km
// connector, and the end-to-end loss is the link's (10 km at 0.35 dB/km, 0.5 dB and 0.3 dB at 1310 nm).
TEST_F(DesktopSimChain, TheSetupOffersOnlyPulsesTheBoardFiresAndTheShortestMeasuresTheLink) {
    WriteFile(root / "etc_gui" / "ref_user.ini",
              "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDoAuto=1\n");
    const std::string status = Connect();
    ASSERT_TRUE(form->Connected) << status;
    const double shortest = PulseStepNs(form->OTDR->devInfo->clock);
    EXPECT_NEAR(shortest, 49.75, 0.01);
    int ranges = 0;
    Setup([&](TfrmMeasSetupKel& setup) {
        ranges = setup.cbxRange->count();
        for (int r = 0; r < ranges; ++r) {
            Pick(setup.cbxRange, r);
            const std::vector<std::string> pulses = Items(setup.cbxPulse);
            SCOPED_TRACE(setup.cbxRange->currentText().toStdString() + " km: " + ::testing::PrintToString(pulses));
            ASSERT_FALSE(pulses.empty());
            EXPECT_EQ(pulses.front(), "100");
            for (const std::string& pulse : pulses)
                EXPECT_GE(std::stod(pulse), shortest);
        }
        Pick(setup.cbxRange, 3);
        Pick(setup.cbxPulse, 0);
    });
    EXPECT_EQ(ranges, 7);
    const TSorData* measured = Measure();
    ASSERT_NE(measured, nullptr) << (Boxes().empty() ? "" : Boxes().front().text);
    const TSorData& t = *measured;
    EXPECT_EQ(t.genParams->NW, 1310);
    EXPECT_EQ(t.fxdParams->PWU[0], 100);
    EXPECT_LT(t.fxdParams->GetPointSpacingKm(), 0.0060) << "two points per pulse at least";
    bool connector = false;
    std::string listed;
    for (int k = 0; k < t.keyEvents->TNKE; ++k) {
        const TSorBlockKeyEvents1E& e = *t.keyEvents->GetEvent(k);
        const double km = EventKm(t, e);
        listed += std::to_string(km) + " km " + std::string(e.EC.text, 2) + "; ";
        connector |= std::fabs(km - 1.0) <= 0.03 && e.EC.text[0] != '0';
    }
    EXPECT_TRUE(connector) << listed;
    EXPECT_NEAR(t.keyEvents->EEL * 0.001, 4.3, 0.3) << listed;
}

// Parameters an older program stored with a 30 ns pulse: Run refuses them with the reason and the
// board's shortest pulse, and measures nothing; the setup then shows the shortest pulse it offers in
// their place, and with it the instrument measures.
TEST_F(DesktopSimChain, AnOlderFilesTooShortPulseIsRefusedAtRunAndMovedUpInTheSetup) {
    TIni laser((root / "etc" / "laser620.ini").string().c_str());
    ASSERT_EQ(laser.Load(), 0);
    laser.WriteInteger("SM1310", "IniTP", 1);
    laser.WriteInteger("SM1310", "WLFlag", 1);
    laser.WriteInteger("SM1550", "WLFlag", 0);
    ASSERT_EQ(laser.Save(), 0);
    TIni meas((root / "etc" / "meas620.ini").string().c_str());
    ASSERT_EQ(meas.Load(), 0);
    meas.WriteInteger("MEAS", "Pulse", 30);
    meas.WriteInteger("MEAS", "Pulse(nS)", 30);
    ASSERT_EQ(meas.Save(), 0);
    const std::string status = Connect();
    ASSERT_TRUE(form->Connected) << status;

    EXPECT_EQ(Measure(), nullptr) << "no trace window for a refused pulse";
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes().front().text.find("shorter than the instrument's shortest pulse of 49.75 ns"), std::string::npos)
        << Boxes().front().text;

    std::string pulse;
    Setup([&](TfrmMeasSetupKel& setup) { pulse = setup.cbxPulse->currentText().toStdString(); });
    EXPECT_EQ(pulse, "100");
    TIni written((root / "etc" / "meas620.ini").string().c_str());
    ASSERT_EQ(written.Load(), 0);
    EXPECT_EQ(written.ReadInteger("MEAS", "Pulse", 0), 100);
    const TSorData* measured = Measure();
    ASSERT_NE(measured, nullptr) << (Boxes().empty() ? "" : Boxes().front().text);
    EXPECT_EQ(measured->fxdParams->PWU[0], 100);
}

// Every resolution the setup offers, for every range and pulse, is the point spacing of the trace measured
// with it: a pulse shorter than two points of a cycle's raster is sampled with more phases, and the list
// names the spacing it gets, once where two cycles give the same. The figures of the model 620 at 1310 nm
// (its cycles sample at 10.16 and 20.32 m; 5.08 m is the finest its record takes on these ranges).
TEST_F(DesktopSimChain, EveryResolutionOfferedIsTheSpacingOfTheTraceMeasured) {
    const std::string status = Connect();
    ASSERT_TRUE(form->Connected) << status;
    struct Listed {
        std::string range, pulse;
        std::vector<std::string> resolutions;
    };
    const Listed expected[] = {
        // range (km), pulse (ns): the resolutions (m)
        {"2", "100", {"5.08"}},     {"10", "100", {"5.08"}},  {"20", "100", {"5.08"}},
        {"20", "300", {"10.16"}},   {"20", "1000", {"10.16", "20.32"}},
        {"80", "100", {"5.08"}},    {"80", "1000", {"20.32"}},
        {"120", "100", {"10.16"}},  {"120", "300", {"10.16"}},
    };
    std::vector<Listed> seen;
    int ranges = 1;
    for (int r = 0; r < ranges; ++r) {
        int pulses = 1;
        for (int q = 0; q < pulses; ++q) {
            int resolutions = 1;
            for (int k = 0; k < resolutions; ++k) {
                std::string chosen, where;
                Setup([&](TfrmMeasSetupKel& setup) {
                    ranges = setup.cbxRange->count();
                    Pick(setup.cbxRange, r);
                    pulses = setup.cbxPulse->count();
                    Pick(setup.cbxPulse, q);
                    resolutions = setup.cbxLres->count();
                    if (k == 0)
                        seen.push_back({setup.cbxRange->currentText().toStdString(),
                                        setup.cbxPulse->currentText().toStdString(), Items(setup.cbxLres)});
                    Pick(setup.cbxLres, k);
                    chosen = setup.cbxLres->currentText().toStdString();
                    where = setup.cbxRange->currentText().toStdString() + " km, " +
                            setup.cbxPulse->currentText().toStdString() + " ns, " + chosen + " m";
                });
                SCOPED_TRACE(where);
                ASSERT_FALSE(chosen.empty());
                const TSorData* measured = Measure();
                ASSERT_NE(measured, nullptr) << (Boxes().empty() ? "" : Boxes().front().text);
                EXPECT_NEAR(measured->fxdParams->GetPointSpacingKm() * 1000, std::stod(chosen), 0.006);
            }
        }
    }
    std::string offered;
    for (const Listed& s : seen)
        offered += s.range + " km " + s.pulse + " ns: " + ::testing::PrintToString(s.resolutions) + "\n";
    SCOPED_TRACE(offered);
    for (const Listed& e : expected) {
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Listed& s) {
            return s.range == e.range && s.pulse == e.pulse;
        });
        ASSERT_NE(it, seen.end()) << e.range << " km, " << e.pulse << " ns not offered";
        EXPECT_EQ(it->resolutions, e.resolutions) << e.range << " km, " << e.pulse << " ns";
    }
}

// The averaging times offered are those the instrument fills with its largest count, however many phases
// the pulse is sampled with: a measurement of that count (256) takes about the longest time offered, or
// more, and less than the next of the model's times (5 s ... 30 min). A cycle's raster is chosen at
// 1000 ns and the pulse then, which keeps that cycle. Times of the model 620 at 1310 nm, with the phases
// each pulse is sampled with.
TEST_F(DesktopSimChain, TheAveragingTimesOfferedAreThoseTheLargestCountFills) {
    const std::string status = Connect();
    ASSERT_TRUE(form->Connected) << status;
    const int modelTimes[] = {5, 15, 30, 60, 180, 600, 1800};
    const struct {
        const char *range, *raster, *pulse; // km; the cycle's own raster at 1000 ns, m; ns
        const char* longest;                // the longest time offered
    } cases[] = {
        {"20", "20.32", "1000", "03:00"}, // 1 phase
        {"20", "20.32", "100", "10:00"},  // 4 phases
        {"20", "10.16", "100", "03:00"},  // 2 phases
        {"40", "20.32", "100", "30:00"},  // 4 phases
    };
    for (const auto& c : cases) {
        const std::string where = std::string(c.range) + " km, " + c.raster + " m, " + c.pulse + " ns";
        SCOPED_TRACE(where);
        auto choose = [&](TfrmMeasSetupKel& setup, bool byTime) {
            PickText(setup.cbxRange, c.range);
            PickText(setup.cbxPulse, "1000");
            PickText(setup.cbxLres, c.raster);
            PickText(setup.cbxPulse, c.pulse);
            // The box spans the dialog: clicked on its mark.
            if (setup.chkUseTime->isChecked() != byTime)
                QTest::mouseClick(setup.chkUseTime, Qt::LeftButton, {}, QPoint(8, setup.chkUseTime->height() / 2));
            ASSERT_EQ(setup.chkUseTime->isChecked(), byTime);
        };
        Setup([&](TfrmMeasSetupKel& setup) {
            choose(setup, false);
            Pick(setup.cbxAver, setup.cbxAver->count() - 1);
            EXPECT_EQ(setup.cbxAver->currentText(), QStringLiteral("256"));
        });
        const TSorData* measured = Measure();
        ASSERT_NE(measured, nullptr) << (Boxes().empty() ? "" : Boxes().front().text);
        const double seconds = measured->fxdParams->AT * 0.1;
        std::vector<std::string> offered;
        Setup([&](TfrmMeasSetupKel& setup) {
            choose(setup, true);
            offered = Items(setup.cbxTime);
            choose(setup, false);
        });
        SCOPED_TRACE(::testing::PrintToString(offered) + ", 256 averages took " + std::to_string(seconds) + " s");
        ASSERT_FALSE(offered.empty());
        EXPECT_EQ(offered.back(), c.longest);
        const int longest = std::stoi(offered.back().substr(0, 2)) * 60 + std::stoi(offered.back().substr(3));
        // The estimate allows a tenth and 8 s over the plain time of the shots.
        EXPECT_LE(longest, seconds * 1.1 + 8);
        for (int t : modelTimes)
            if (t > longest) {
                EXPECT_GT(t, seconds);
                break;
            }
    }
}

} // namespace
