// The measurement commands of the main form on the scripted instrument: wavelength series from the
// proxy buttons, stopping and aborting a series, the Enter and Esc keys, the proxies' looks, the live
// values of the trace being measured and the instrument steps of the first activation.
#include "desktop/app/main_form.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/instrument/array_params.h"
#include "common/instrument/unit.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/instrument/measure.h"
#include "desktop/instrument/otdr.h"
#include "desktop/painters/tests/test_traces.h"
#include "platform/sound/sound.h"
#include "platform/ui/actions.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QPointer>
#include <QToolButton>
#include <QWindow>

#include <string>
#include <vector>

namespace {

// SN, OMSN and the other identity lines stay as they are; the laser lines go together: three
// wavelengths in ID, TL=3 and one section with its NW for each. The ID and the section names are
// repeated in the laser file that UseThreeLasers() writes, so a laser added or renamed here has to
// change there too.
constexpr const char* kThreeLaserUnit = "MFID=QB-620\n"
                                        "MN=\n"
                                        "[Unit]\n"
                                        "SN=FX\n"
                                        "ID=SM/1310/1550/1625\n"
                                        "OMSN=FX-0001\n"
                                        "kPW=10\n"
                                        "TL=3\n"
                                        "[PhD]\n"
                                        "ALV=-20\n"
                                        "TW=1\n"
                                        "W0=1310\n"
                                        "K0=0\n"
                                        "[SM1310]\n"
                                        "NW=1310\n"
                                        "[SM1550]\n"
                                        "NW=1550\n"
                                        "[SM1625]\n"
                                        "NW=1625\n";

// One laser's section with its default choices, where only the name and the refractive index
// differ. flAuto=0 matters to the counts in this suite: an automatic set-up pass would prepare an
// extra measurement, so three wavelengths would no longer make three prepared measurements.
std::string LaserSection(const char* name, double index) {
    return std::string("[") + name +
           "]\nIniLm=3\nLbeg=0\nLend=20\nIniCM=0\nIniTP=2\nIniFlag=0\nIniAVR=2\nScaleAVR=4096\nIniTime=2\n"
           "FTime=2\nIndex=" +
           std::to_string(index) + "\nBC=-80\nTimeA=00:00\nWLFlag=1\nflAuto=0\nflFast=0\nNAVRifTime=0\n\n";
}

// Tests trigger the form's actions on the GUI thread while the scripted module steps through a
// measurement. A closed gate holds the module: after Allow(n), waiting for n + 1 returns with the
// next step held, a fixed point at which the form can be examined. The script's counters and
// recorded lists then tell what really reached the module.
class MeasCommands : public InstrumentFormTest {
protected:
    TRecordingSoundService sound;
    // Declared after the recorder it refers to, so it is built second and destroyed first.
    TSoundServiceScope soundScope{sound};

    void SetUp() override {
        InstrumentFormTest::SetUp();
        // An ASSERT in the base set-up returns only from that function, so its failure has to be
        // asked for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
        const std::string trace = (root / "module_trace.sor").string();
        ASSERT_EQ(sim::fibre::SaveSorFile(*sor, trace.c_str()), 0);
        // This one file serves every measurement of a test, so the differing NW values checked
        // later cannot simply be those stored in it.
        script.traceFile = trace;
    }

    // Called before Connect(), so that the unit text and the laser file agree by the time the
    // instrument is taken up.
    void UseThreeLasers() {
        script.unitText = kThreeLaserUnit;
        // LaserCount decides how many wavelengths a start measures; with 3 a series runs through
        // SM1310, SM1550 and SM1625 in this order.
        WriteFile(root / "etc" / "laser620.ini",
                  "[MAIN]\nOMID=SM/1310/1550/1625\nLaserName=SM1310\nLaserCount=3\nLaserName1=SM1310\n"
                  "LaserName2=SM1550\nLaserName3=SM1625\n\n" +
                      LaserSection("SM1310", 1.4677) + LaserSection("SM1550", 1.4682) +
                      LaserSection("SM1625", 1.4685));
    }

    // Serves the GUI until `measurements` measurements were prepared and none runs any more.
    bool WaitSeriesEnd(int measurements) {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Both conditions are needed. The count is reached as soon as the last measurement is
            // prepared, while it still runs, and between two wavelengths there may be no running
            // measurement although the series goes on. The count is a running total: a second
            // series of three is awaited with 6, not 3.
            if (script.initMeasures >= measurements && !form->MeasurementRunning())
                return true;
        }
        return false;
    }

    // Lets the module's step go once a stop or abort was asked for.
    void OpenGateOnStopRequest(QTimer& opener) {
        QObject::connect(&opener, &QTimer::timeout, [this] {
            // Opening only after the request is set makes the held step the one that sees it;
            // opened earlier, the module could run on past the point under test.
            if (form->OTDR->stopRequest.load() != 0)
                script.measStepGate.Open();
        });
        opener.start(1);
    }

    // A three-laser series from proxy 1, held at the first step of its second wavelength.
    void HoldSecondWavelength() {
        UseThreeLasers();
        Connect();
        ASSERT_FALSE(HasFatalFailure());
        script.measStepGate.Close();
        script.measStepGate.Allow(6); // the whole first measurement
        form->UpdatePump->UpdateAll();
        form->Action("actMeasProxy1")->trigger();
        // An undisturbed averaging measurement takes six steps (statuses 1, 4, 2, 4, 2, 3), so the
        // seventh arrival is the first step of 1550 nm.
        ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 7));
        // SeriesPos counts from 0: 1 is the second laser.
        ASSERT_EQ(form->SeriesPos, 1);
        ASSERT_TRUE(form->MeasurementRunning());
    }

    std::vector<std::string> TraceNames(TfrmChild* child) const {
        std::vector<std::string> names;
        for (TRef* ref : child->RefList.Items)
            names.emplace_back(ref->FileName.text);
        return names;
    }

    std::string Laser() const { return form->OTDR->unit->GetLaserName().text; }
};

TEST_F(MeasCommands, AProxyStartMeasuresEveryWavelengthIntoOneWindowNamedAtTheEnd) {
    UseThreeLasers();
    Connect();
    TAction* proxy = form->Action("actMeasProxy1");
    ASSERT_TRUE(proxy->isEnabled());
    proxy->trigger();
    ASSERT_TRUE(WaitSeriesEnd(3));
    EXPECT_EQ(script.measuredWavelengths, (std::vector<int32_t>{1310, 1550, 1625}));
    ASSERT_EQ(form->ChildCount(), 1);
    TfrmChild* child = form->MeasChild;
    ASSERT_NE(child, nullptr);
    // The caption names the trace shown, by its wavelength.
    EXPECT_EQ(child->Caption(), std::string(child->RefList.CurrentRef()->FileName.text));
    // The traces of one series share the number 01 and differ by wavelength. The wavelength is
    // added when the series ends; after an abort it is missing.
    EXPECT_EQ(TraceNames(child),
              (std::vector<std::string>{"meas01_1310.sor", "meas01_1550.sor", "meas01_1625.sor"}));
    std::vector<int32_t> wavelengths;
    for (TRef* ref : child->RefList.Items)
        wavelengths.push_back(ref->data->genParams->NW);
    EXPECT_EQ(wavelengths, (std::vector<int32_t>{1310, 1550, 1625}));
    EXPECT_EQ(form->lbxRefList->count(), 3);
    EXPECT_EQ(form->lbxRefList->item(0)->text(), "meas01_1310.sor");
    EXPECT_EQ(form->SeriesPos, 0);
    EXPECT_EQ(Laser(), "SM1310"); // the first laser again
    // One tone for each wavelength finished, not one for the series.
    EXPECT_EQ(sound.Tones().size(), 3u);
    EXPECT_TRUE(Boxes().empty());

    // The next series has the next number, in a window of its own.
    form->UpdatePump->UpdateAll();
    proxy->trigger();
    // Three measurements of the first series and three of this one.
    ASSERT_TRUE(WaitSeriesEnd(6));
    EXPECT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(form->MeasChild->Caption(), std::string(form->MeasChild->RefList.CurrentRef()->FileName.text));
    // rfind with position 0 tests for a prefix; which wavelength is the current one is left open.
    EXPECT_EQ(form->MeasChild->Caption().rfind("meas02_", 0), 0u) << form->MeasChild->Caption();
    EXPECT_EQ(TraceNames(form->MeasChild).front(), "meas02_1310.sor");
}

TEST_F(MeasCommands, StopDuringTheSecondWavelengthEndsTheSeriesAfterIt) {
    HoldSecondWavelength();
    ASSERT_FALSE(HasFatalFailure());
    QTimer opener;
    OpenGateOnStopRequest(opener);
    // The proxies take on their new meaning when the pump runs, so this comes before proxy 1 is
    // used as the stop.
    form->UpdatePump->UpdateAll();
    // An averaging measurement runs: proxy 1 is the stop.
    EXPECT_EQ(form->Action("actMeasProxy1")->text(), form->Action("actMeasStop")->text());
    form->Action("actMeasProxy1")->trigger();
    // The second measurement is already prepared while held, so this waits only for its end. A
    // third preparation would show in the next check.
    ASSERT_TRUE(WaitSeriesEnd(2));
    EXPECT_EQ(script.initMeasures, 2);
    EXPECT_EQ(form->SeriesPos, 0);
    EXPECT_FALSE(form->MeasStopped);
    EXPECT_EQ(Laser(), "SM1310");
    EXPECT_EQ(TraceNames(form->MeasChild), (std::vector<std::string>{"meas01_1310.sor", "meas01_1550.sor"}));
}

TEST_F(MeasCommands, AnAbortKeepsTheSeriesStepAndTheLaser) {
    HoldSecondWavelength();
    ASSERT_FALSE(HasFatalFailure());
    QTimer opener;
    OpenGateOnStopRequest(opener);
    form->Action("actMeasQuickStop")->trigger();
    ASSERT_TRUE(WaitSeriesEnd(2));
    EXPECT_EQ(form->SeriesPos, 1);
    EXPECT_EQ(Laser(), "SM1550");
    // Both traces keep the plain series name, because the naming by wavelength belongs to a
    // regular end.
    EXPECT_EQ(TraceNames(form->MeasChild), (std::vector<std::string>{"meas01.sor", "meas01.sor"}));

    // A new series from a proxy starts over with its own window.
    script.measStepGate.Open();
    form->UpdatePump->UpdateAll();
    form->Action("actMeasProxy1")->trigger();
    // Two measurements were prepared before the abort and three follow.
    ASSERT_TRUE(WaitSeriesEnd(5));
    EXPECT_EQ(form->MeasChild->Caption().rfind("meas02_", 0), 0u) << form->MeasChild->Caption();
    // The current laser first, then the series' second and third.
    EXPECT_EQ(script.measuredWavelengths, (std::vector<int32_t>{1310, 1550, 1550, 1550, 1625}));
}

TEST_F(MeasCommands, ClosingTheMeasurementWindowEndsTheSeries) {
    HoldSecondWavelength();
    ASSERT_FALSE(HasFatalFailure());
    QTimer opener;
    OpenGateOnStopRequest(opener);
    form->Prefs.RemindSave = 0;
    auto* sub = qobject_cast<QMdiSubWindow*>(form->MeasChild->parentWidget());
    ASSERT_NE(sub, nullptr);
    // Closing meets a measurement held at the gate, so the opener has to be running already.
    sub->close();
    ASSERT_TRUE(WaitSeriesEnd(2));
    // Without a running event loop processEvents() leaves deleteLater() requests pending; sending
    // them here completes the window's removal before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->MeasChild, nullptr);
    EXPECT_EQ(form->ChildCount(), 0);
    EXPECT_EQ(form->SeriesPos, 0);
    EXPECT_EQ(script.initMeasures, 2);
}

TEST_F(MeasCommands, TheTraceBeingMeasuredShowsLiveValuesAndLocksTheWindowsCommands) {
    Connect();
    script.stepStates = {4, 3, 4, 2, 3, 7};
    script.liveAverages = 4096;
    // 0.002 km is the 2 m expected in the status text below.
    script.livePointSpacingKm = 0.002;
    script.measStepGate.Close();
    script.measStepGate.Allow(2); // up to the first partial trace
    form->UpdatePump->UpdateAll();
    form->Action("actMeasAverStart")->trigger();
    ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 3));
    TfrmChild* child = form->MeasChild;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->StatusText(4), "Nav=4096");
    EXPECT_EQ(child->StatusText(7), "dL=2 m");
    form->UpdatePump->UpdateAll();
    EXPECT_FALSE(form->Action("actFileSave")->isEnabled());
    EXPECT_TRUE(form->Action("actModeP")->isEnabled()); // the first group stays

    script.measStepGate.Open();
    ASSERT_TRUE(WaitSeriesEnd(1));
    EXPECT_EQ(child->RefList.Get(0)->data->workRecord.AcqState, 0);
    EXPECT_NE(child->StatusText(4), "Nav=4096"); // the stored values again
    form->UpdatePump->UpdateAll();
    EXPECT_TRUE(form->Action("actFileSave")->isEnabled());
}

TEST_F(MeasCommands, EnterStartsLiveThenSwitchesToAveragingAndEscStops) {
    Connect();
    script.acqState = 2;
    form->Prefs.CheckDevice = 0; // connected already: the first activation leaves the instrument be
    form->resize(900, 600);
    form->show();
    form->activateWindow();
    // Shortcuts are delivered to the active window only, so the key clicks below depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->UpdatePump->UpdateAll();
    // Idle: the proxies stand for the starts, Enter for the live one.
    EXPECT_EQ(form->Action("actMeasProxy1")->text(), form->Action("actMeasAverStart")->text());
    EXPECT_EQ(form->Action("actMeasProxy2")->text(), form->Action("actMeasFastStart")->text());
    EXPECT_EQ(form->Action("actMeasProxy3")->text(), form->Action("actMeasAverStartThermoPlus")->text());
    EXPECT_EQ(form->Action("actMeasFastStart")->shortcut(), QKeySequence(Qt::Key_Return));
    // Ctrl+M, as the menu shows, stays with the averaged start.
    EXPECT_EQ(form->Action("actMeasAverStart")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    // The proxy copies the text of the live start but not its key: in Qt two enabled actions with
    // one shortcut are ambiguous and neither would be triggered.
    EXPECT_TRUE(form->Action("actMeasProxy2")->shortcut().isEmpty());
    // isHidden() tells whether the button itself was hidden, whatever the visibility of its
    // parents.
    EXPECT_FALSE(form->btnAStart->isHidden());
    EXPECT_TRUE(form->btnAStop->isHidden());
    EXPECT_EQ(form->Action("actStart")->Hint(), "Start");

    script.measStepGate.Close();
    QTest::keyClick(form->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 1));
    // The flag handed to the module is 0 for a live measurement and 1 for an averaging one.
    EXPECT_EQ(script.initMeasureFlag, 0);
    ASSERT_NE(form->MeasChild, nullptr);
    TfrmChild* child = form->MeasChild;
    form->UpdatePump->UpdateAll();
    // Live: proxy 2 stops, Enter moves to the averaging start.
    EXPECT_EQ(form->Action("actMeasProxy1")->text(), form->Action("actMeasAverStart")->text());
    EXPECT_EQ(form->Action("actMeasProxy2")->text(), form->Action("actMeasStop")->text());
    EXPECT_EQ(form->Action("actMeasAverStart")->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_TRUE(form->Action("actMeasFastStart")->shortcut().isEmpty());
    EXPECT_TRUE(form->btnAStart->isHidden());
    EXPECT_FALSE(form->btnAStop->isHidden());
    EXPECT_EQ(form->Action("actStart")->Hint(), "Stop");

    // The first trace has events by now; the switch clears them and keeps the window and its trace.
    test_traces::AddKeyEvent(*child->RefList.Get(0)->data, 1.0, "1F9999");
    // Makes sure there is an event to clear; otherwise the later count of 0 would prove nothing.
    ASSERT_EQ(child->RefList.Get(0)->data->keyEvents->TNKE, 1);
    // The live pass takes one more step and then its abort; the averaging one waits at its first.
    int allowed = 0;
    QTimer opener;
    QObject::connect(&opener, &QTimer::timeout, [&] {
        // The switch asks with request 3. Two steps are released once: the held one and the one
        // that receives the abort. The third arrival is then the averaging pass, still held;
        // releasing again on a later tick would let it run on.
        if (allowed == 0 && form->OTDR->stopRequest.load() == 3) {
            allowed = 1;
            script.measStepGate.Allow(2);
        }
    });
    opener.start(1);
    script.acqState = 1;
    QTest::keyClick(form->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 3));
    // The timer is used again for Esc below. This first connection stays, but does nothing more
    // since `allowed` is 1.
    opener.stop();
    EXPECT_EQ(script.stepStatusesSeen, (std::vector<int32_t>{1, 6})); // the abort ends the live pass
    EXPECT_EQ(script.initMeasureFlag, 1);
    EXPECT_EQ(form->MeasChild, child);
    EXPECT_EQ(form->ChildCount(), 1);
    EXPECT_EQ(child->RefList.Count(), 1);
    EXPECT_EQ(child->RefList.Get(0)->data->keyEvents->TNKE, 0);
    ASSERT_NE(form->MeasThread, nullptr);
    EXPECT_EQ(form->MeasThread->Restart, 1);
    form->UpdatePump->UpdateAll();
    // Averaging: proxy 1 stops, proxy 2 is the live start again.
    EXPECT_EQ(form->Action("actMeasProxy1")->text(), form->Action("actMeasStop")->text());
    EXPECT_EQ(form->Action("actMeasProxy2")->text(), form->Action("actMeasFastStart")->text());

    OpenGateOnStopRequest(opener);
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(WaitSeriesEnd(2));
    EXPECT_TRUE(form->MeasStopped || form->SeriesPos == 0);
    // Status 3 finishes the trace, as a stop does; an abort would have ended with 6.
    EXPECT_EQ(script.stepStatusesSeen.back(), 3);
    EXPECT_EQ(child->RefList.Count(), 1);
}

TEST_F(MeasCommands, TheTouchScreenStartMeasuresAndStops) {
    Connect();
    form->UpdatePump->UpdateAll();
    script.measStepGate.Close();
    QTest::mouseClick(form->btnAStart, Qt::LeftButton);
    ASSERT_TRUE(fixture::WaitServingGui(script.measStepGate, 1));
    EXPECT_EQ(script.initMeasureFlag, 1);
    // Swaps the visible button from start to stop before the second click.
    form->UpdatePump->UpdateAll();
    QTimer opener;
    OpenGateOnStopRequest(opener);
    QTest::mouseClick(form->btnAStop, Qt::LeftButton);
    ASSERT_TRUE(WaitSeriesEnd(1));
    // First step, stop request, finish: the same sequence as the stop command, where an abort
    // gives 1, 6.
    EXPECT_EQ(script.stepStatusesSeen, (std::vector<int32_t>{1, 5, 3}));
}

TEST_F(MeasCommands, TheFirstActivationConnectsWhenAskedAndStartsInAutomaticMode) {
    struct Case {
        bool checkDevice;
        const char* commandLine;
        bool linkNamed; // settings the handheld program wrote name none
        bool connects;
        int measurements;
        int exitStatus; // an unattended run that fails ends the program with its status
    };
    // Read once before the loop, because the cases overwrite this file.
    const std::string settings = ReadFile(root / "etc" / "otdr_lumetra.ini");
    // /AUTO connects even with the device check off: the third case prepares one measurement,
    // which fails, and exits with 1. Without a link module nothing connects; only the unattended
    // run reports that, with exit status 3.
    for (const Case& c :
         {Case{false, "lumetra_T", true, false, 0, 0}, Case{true, "lumetra_T", true, true, 0, 0},
          Case{false, "lumetra_T /AUTO", true, true, 1, 1}, Case{true, "lumetra_T", false, false, 0, 0},
          Case{true, "lumetra_T /AUTO", false, false, 0, 3}}) {
        SCOPED_TRACE(std::string(c.commandLine) + (c.linkNamed ? "" : ", no link module"));
        WriteFile(root / "etc" / "otdr_lumetra.ini", c.linkNamed ? settings : "[hardware]\nport_name=COM1\n");
        script.Reset();
        // Set after Reset(), so that the reset cannot undo it.
        script.measStepResult = 17; // the measurement ends at once, failed
        form = std::make_unique<TfrmMain>();
        form->Prefs.CheckDevice = c.checkDevice ? 1 : 0;
        form->OwnCommandLine = c.commandLine;
        if (c.connects)
            AnswerConnectionWindow(ui, form.get());
        form->FormActivate();
        EXPECT_EQ(form->Connected.load(), c.connects);
        EXPECT_EQ(form->StartConnect, c.connects);
        // Reset() started the count afresh, so this speaks for the current case alone.
        EXPECT_EQ(script.connects > 0, c.connects);
        // The failed unattended measurement closes the form, and the thread goes with it.
        QPointer<TMeasure> thread = form->MeasThread;
        QDeadlineTimer deadline(60000);
        // The QPointer turns null if the thread object is deleted while events are served, which
        // ends the loop; it is also null from the start in the cases that measure nothing.
        while (thread && !thread->isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (thread)
            thread->wait();
        EXPECT_EQ(script.initMeasures, c.measurements);
        EXPECT_EQ(form->ExitStatus(), c.exitStatus);
        EXPECT_EQ(ui.unexpected, 0);
        for (const auto& box : Boxes())
            EXPECT_EQ(box.text.find("refused module name"), std::string::npos) << box.text;
        // subWindowList() returns a list of its own, so deleting the windows does not disturb the
        // iteration.
        for (QMdiSubWindow* w : form->MdiArea->subWindowList())
            delete w;
        form->FormClose();
        form.reset();
        // Boxes() reads these calls; left in place, they would count against the next case.
        ui.calls.clear();
    }
}

} // namespace
