// Measuring from the main form on the scripted instrument: the start, stop and abort commands, the
// measurement thread's passes and what the end of a measurement writes.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/base/tests/program_root_test.h"
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/display/progressbar.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/instrument/measure.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/power_meter.h"
#include "desktop/modules/modules.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "platform/sound/sound.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/sync.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <filesystem>
#include <string>

namespace {

class MeasureThread : public InstrumentFormTest {
protected:
    TRecordingSoundService sound;
    TSoundServiceScope soundScope{sound};

    void SetUp() override {
        InstrumentFormTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::string ini = "[common]\nloglevel=7\n";
#ifdef AUTOAN_MODULE_PATH
        MakeFolders({"lib"});
        std::filesystem::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
        ini += "[modules]\nauto=autoan.dll\n";
#endif
        WriteFile(root / "etc_gui" / "lumetra.ini", ini);
        WriteFile(root / "etc" / "ThresH.ini", "[SM1310]\nTHLoss=0.2\nTHRef=-60\nTHEnd=3\ndBkm=0.35\n");
        // One laser in the laser file: every start measures one wavelength (series have their own suite).
        std::string lasers = ReadFile(root / "etc" / "laser620.ini");
        const size_t count = lasers.find("LaserCount=2");
        ASSERT_NE(count, std::string::npos);
        lasers.replace(count, 12, "LaserCount=1");
        WriteFile(root / "etc" / "laser620.ini", lasers);
        // The module hands over a 25 km span when its trace is ready.
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(7));
        sor->supParams->OMSN = "AB/123";
        sor->supParams->OMID = "OM";
        sor->supParams->OTDR = "4711";
        sor->supParams->SR = "fw 1.0";
        const std::string trace = (root / "module_trace.sor").string();
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, trace.c_str()), 0);
        script.traceFile = trace;
    }

    // Runs a command as the user does and waits until the measurement it started has ended.
    void Measure(const char* action = "actMeasAverStart") {
        TAction* a = form->Action(action);
        form->UpdatePump->UpdateAll();
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
        ASSERT_NE(form->MeasThread, nullptr);
        WaitServingGui(*form->MeasThread);
        form->MeasThread->wait();
    }

    TSorData* Measured() {
        if (!form->MeasChild)
            return nullptr;
        TRef* ref = form->MeasChild->RefList.Get(0);
        return ref ? ref->data : nullptr;
    }

    // Starts an averaging measurement, stops it with `action` while the module is in its first step.
    void StopWith(const char* action, const std::vector<int32_t>& seen, bool powerMeterAgain) {
        Connect();
        const size_t powerAsks = script.powerModes.size();
        script.measStepGate.Close();
        form->UpdatePump->UpdateAll();
        ASSERT_TRUE(form->Action("actMeasAverStart")->isEnabled());
        form->Action("actMeasAverStart")->trigger();
        ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 1));
        form->UpdatePump->UpdateAll();
        EXPECT_TRUE(form->Action("actMeasStop")->isEnabled());
        EXPECT_FALSE(form->Action("actMeasFastStart")->isEnabled());
        EXPECT_FALSE(form->Action("actMeasAverStart")->isEnabled());
        // The module lets its step go once the stop command has asked and waits for the thread.
        QTimer opener;
        QObject::connect(&opener, &QTimer::timeout, [this] {
            if (form->OTDR->stopRequest.load() != 0)
                script.measStepGate.Open();
        });
        opener.start(1);
        form->Action(action)->trigger();
        EXPECT_FALSE(form->MeasurementRunning());
        EXPECT_EQ(script.stepStatusesSeen, seen);
        EXPECT_EQ(form->OTDR->stopRequest.load(), 0);
        EXPECT_EQ(script.powerModes.size() > powerAsks, powerMeterAgain);
        EXPECT_EQ(sound.Tones().size(), powerMeterAgain ? 1u : 0u); // an abort is not greeted
        form->UpdatePump->UpdateAll();
        EXPECT_FALSE(form->Action("actMeasStop")->isEnabled());
        EXPECT_TRUE(form->Action("actMeasAverStart")->isEnabled());
    }

    std::filesystem::path Share(const char* name) const { return root / "share" / name; }
};

TEST_F(MeasureThread, AnAveragingMeasurementRunsToItsEndAndIsSavedAnalysed) {
    script.modelText = "TRV-1"; // its unit names the instrument by the optical module
    std::string unit = fixture::kDefaultUnitText;
    unit.replace(unit.find("OMSN=FX-0001"), 12, "OMSN=AB/123");
    script.unitText = unit;
    Connect();
    ASSERT_EQ(form->OTDR->identKind, 4);
    const size_t powerAsks = script.powerModes.size();
    Measure();

    EXPECT_EQ(script.stepStatusesSeen, (std::vector<int32_t>{1, 4, 2, 4, 2, 3}));
    EXPECT_EQ(script.regionModes.front(), 2); // the whole trace until the first display
    EXPECT_EQ(script.regionModes.back(), 3);  // then the window's view
    EXPECT_FALSE(form->Measuring);
    EXPECT_EQ(form->MeasChild->PassFinished.load(), 1);
    EXPECT_EQ(form->MeasChild->Caption(), "meas01.sor");
    EXPECT_TRUE(Boxes().empty());

    TSorData* t = Measured();
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->dataPts->GetPointCount(), 1000);
    // Thresholds of the laser, to the nearest thousandth.
    EXPECT_EQ(t->fxdParams->LT, 200);
    EXPECT_EQ(t->fxdParams->RT, 60000);
    EXPECT_EQ(t->fxdParams->ET, 3000);
    EXPECT_EQ(t->ozmParams->CT, 350);
    // The program's version once, the optical module's serial in its own field.
    const std::string sr = t->supParams->SR.text;
    EXPECT_EQ(sr.rfind("fw 1.0 SWv 2.14.0.3", 0), 0u) << sr;
    EXPECT_STREQ(t->supParams->OTDR.text, "XXXXX");
    EXPECT_STREQ(t->supParams->OMSN.text, "123");
    EXPECT_STREQ(t->supParams->OMID.text, "AB OM");
    EXPECT_EQ(t->workRecord.AcqState, 0);

    // The analysed trace and its dump in share/.
    TSorData saved;
    ASSERT_EQ(saved.LoadFromFile(Share("meas.sor").string().c_str()), 0);
#ifdef AUTOAN_MODULE_PATH
    EXPECT_GT(saved.keyEvents->TNKE, 1);
#endif
    EXPECT_EQ(saved.fxdParams->LT, 200);
    EXPECT_NE(ReadFile(Share("damp.txt")).find("SWv"), std::string::npos);
    // The power meter was asked again, and the end was greeted.
    EXPECT_GT(script.powerModes.size(), powerAsks);
    ASSERT_EQ(sound.Tones().size(), 1u);
    EXPECT_EQ(sound.Tones()[0].frequencyHz, 2000);
    EXPECT_EQ(sound.Tones()[0].durationMs, 1500);

    // The second measurement numbers its trace on, and the version stays once.
    Measure();
    EXPECT_EQ(form->MeasChild->Caption(), "meas02.sor");
    const std::string again = Measured()->supParams->SR.text;
    EXPECT_EQ(again.find("SWv"), again.rfind("SWv")) << again;
}

TEST_F(MeasureThread, StopFinishesTheTraceBeingAcquired) {
    StopWith("actMeasStop", {1, 5, 3}, true);
    // The stop ended the series; its flag is spent with it.
    EXPECT_FALSE(form->MeasStopped);
    EXPECT_EQ(form->SeriesPos, 0);
}

TEST_F(MeasureThread, AbortEndsAtOnceWithoutPowerMeterOrNextWavelength) {
    StopWith("actMeasQuickStop", {1, 6}, false);
}

TEST_F(MeasureThread, ALiveTraceIsNeitherAnalysedNorSaved) {
    script.acqState = 2;
    Connect();
    Measure("actMeasFastStart");
    EXPECT_EQ(form->OTDR->averaging, 0);
    ASSERT_NE(Measured(), nullptr);
    EXPECT_GT(Measured()->dataPts->GetPointCount(), 1000);
    EXPECT_EQ(Measured()->keyEvents->TNKE, 0);
    EXPECT_FALSE(std::filesystem::exists(Share("meas.sor")));
    EXPECT_FALSE(std::filesystem::exists(Share("damp.txt")));
}

TEST_F(MeasureThread, TheAutomaticSetupPassIsFollowedByOneCountedPass) {
    Connect();
    form->Params->flAuto = 1;
    Measure();
    // The set-up pass only accumulates; the counted pass reads the trace.
    EXPECT_EQ(script.initMeasures, 2);
    EXPECT_EQ(script.stepStatusesSeen, (std::vector<int32_t>{1, 4, 2, 4, 2, 3, 1, 4, 2, 4, 2, 3}));
    EXPECT_EQ(script.regionModes.front(), -1);
    EXPECT_EQ(script.regionModes[6], 2);
    EXPECT_TRUE(std::filesystem::exists(Share("meas.sor")));
    EXPECT_EQ(form->frmProgress->ProgressBar->Position(), form->frmProgress->ProgressBar->Max());
}

TEST_F(MeasureThread, TheAutomaticSetupWritesWhatTheFirstTraceShows) {
    // A 12 km fibre: its end gives a 20 km range, averaging 4 and 40 ns (30 ns, the nearest pulse).
    sim::fibre::Acquisition a;
    a.segments = {sim::fibre::PulseSegment{100, 2.0, 10000}};
    a.averages = 16384;
    auto sor = sim::fibre::MakeSorData(sim::fibre::Generate(sim::fibre::LinkBuilder().Fibre(12).End(-14.0), a, 5));
    const std::string trace = (root / "fibre12.sor").string();
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, trace.c_str()), 0);
    script.traceFile = trace;
    Connect();
    // The start of a series hands the setup its instrument first.
    ASSERT_EQ(form->AutoSetup(nullptr, TModules::kSetupStart), 1);
    EXPECT_EQ(form->Modules->Instrument, form->OTDR.get());
    form->Params->flAuto = 1;
    Measure();
    EXPECT_EQ(script.initMeasures, 2);
#ifdef AUTOAN_MODULE_PATH
    EXPECT_EQ(form->Modules->FoundRange, 20);
    EXPECT_EQ(form->Modules->FoundAveraging, 4);
    EXPECT_EQ(form->Modules->FoundPulse, 40);
    // What the counted pass measured with (the end of the series writes the laser's own values again).
    ASSERT_EQ(script.measFiles.size(), 2u);
    TIni written;
    written.LoadText(script.measFiles[1].c_str());
    EXPECT_EQ(written.ReadFloat("MEAS", "Lmax", 0), 20);
    EXPECT_EQ(written.ReadFloat("MEAS", "Pulse", 0), 30);
    EXPECT_EQ(written.ReadInteger("MEAS", "AVR", 0), 4);
#endif
    EXPECT_TRUE(std::filesystem::exists(Share("auto0.sor")));
    EXPECT_TRUE(std::filesystem::exists(Share("meas.sor")));

    // A new instrument model takes the old one out of the setup.
    AnswerConnectionWindow(ui, form.get());
    ASSERT_TRUE(form->ConnectDevice());
    EXPECT_EQ(form->Modules->Instrument, nullptr);
}

TEST_F(MeasureThread, AFailedStepIsReportedAndNothingIsSaved) {
    Connect();
    const size_t powerAsks = script.powerModes.size();
    script.measStepResult = 17;
    Measure();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Code: 17\nThe measurement module stopped the measurement with this error.");
    EXPECT_TRUE(sound.Tones().empty());
    EXPECT_FALSE(std::filesystem::exists(Share("meas.sor")));
    EXPECT_FALSE(std::filesystem::exists(Share("damp.txt")));
    EXPECT_FALSE(form->Measuring);
    EXPECT_GT(script.powerModes.size(), powerAsks); // the power meter watches the fibre again
}

// An instrument that stops answering while its link stays open: the box says so beside the code.
TEST_F(MeasureThread, AnInstrumentThatStopsAnsweringIsSaidSo) {
    Connect();
    script.measStepResult = 1;
    Measure();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Code: 1\nThe instrument did not answer.");
}

TEST_F(MeasureThread, StartIsRefusedWithLightOnTheFibreOrWithoutTheInstrument) {
    Connect();
    form->FiberFree = 0;
    form->Action("actMeasAverStart")->trigger();
    EXPECT_EQ(form->MeasThread, nullptr);
    EXPECT_TRUE(form->frmPowerMeas->isVisible());
    EXPECT_EQ(script.initMeasures, 0);

    form->FiberFree = 1;
    script.initMeasureResult = 3;
    form->Action("actMeasAverStart")->trigger();
    EXPECT_EQ(form->MeasThread, nullptr);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "No connection with the OTDR");
    EXPECT_EQ(Boxes()[0].caption, "Error!");
}

TEST_F(MeasureThread, TheSetupCommandConnectsFirstAndOpensTheDialogOfTheModelsFamily) {
    form = std::make_unique<TfrmMain>();
    // Not connected yet: the command connects first (the connection window), then shows the dialog.
    AnswerConnectionWindow(ui, form.get());
    for (int model : {620, 200}) {
        ui.dialogAnswers.push_back([model](QDialog& dialog) {
            const bool kq = dynamic_cast<TfrmMeasSetupKQ*>(&dialog) != nullptr;
            const bool kel = dynamic_cast<TfrmMeasSetupKel*>(&dialog) != nullptr;
            EXPECT_EQ(kq, model <= 200);
            EXPECT_EQ(kel, model > 200);
            dialog.reject();
            return dialog.result();
        });
    }
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actMeasSetup")->isEnabled());
    form->Action("actMeasSetup")->trigger();
    EXPECT_TRUE(form->Connected);
    form->OTDR->model = 200;
    form->Action("actMeasSetup")->trigger();
    EXPECT_EQ(ui.unexpected, 0);
    EXPECT_TRUE(ui.dialogAnswers.empty());
}

} // namespace
