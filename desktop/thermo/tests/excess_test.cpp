// The excess check of temperature traces, the alert frame and sound, and the temperature-excess command
// of a real temperature window.
#include "common/base/tests/program_root_test.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "desktop/thermo/alert_player.h"
#include "desktop/thermo/excess_frame.h"
#include "desktop/thermo/temperature_controller.h"
#include "platform/sound/sound.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr double kKmPerPoint = 0.005;

// Points 0.005 km apart at 10 degrees, with hot spots (km, degrees) one point wide.
std::unique_ptr<TSorData> TemperatureTrace(std::initializer_list<std::pair<double, double>> spots) {
    auto t = test_traces::MakeTrace(2000, kKmPerPoint, [](int32_t) { return 10.0; }, true);
    for (const auto& [km, degrees] : spots)
        t->dataPts->SetPoint(static_cast<int32_t>(std::lround(km / kKmPerPoint)), degrees);
    return t;
}

// Events at the given distances; comments as given (files pad an empty one with a blank).
void AddEvents(TSorData& t, std::initializer_list<std::pair<double, const char*>> events) {
    for (const auto& [km, comment] : events) {
        test_traces::AddKeyEvent(t, km, "0F9999");
        t.keyEvents->GetEvent(t.keyEvents->events.count - 1)->CMT = comment;
    }
}

QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

class ThermoExcess : public ProgramRootTest {
protected:
    TRecordingSoundService sound;
    std::unique_ptr<TSoundServiceScope> soundScope;
    QWidget owner;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        soundScope = std::make_unique<TSoundServiceScope>(sound);
        owner.resize(800, 500);
    }
    void TearDown() override {
        soundScope.reset();
        ProgramRootTest::TearDown();
    }
    void Thresholds(const std::string& keys) {
        WriteFile(root / "etc_gui" / "Thermo.ini", "[THRESHOLDS]\n" + keys);
    }
    std::unique_ptr<TTemperatureController> Controller(const TSorData* t) {
        return std::make_unique<TTemperatureController>(&owner, t, 0, 0, sound);
    }
};

TEST_F(ThermoExcess, SectionsBetweenEventsOneToTheLastAreChecked) {
    Thresholds("THCount=3\nTH1=20000\nTH2=30000\nTH3=40000\nisTH1=1\nisTH2=1\nisTH3=1\n");
    // Under three events there is no section.
    auto two = TemperatureTrace({{3.0, 80.0}});
    AddEvents(*two, {{0.0, ""}, {5.0, ""}});
    auto c2 = Controller(two.get());
    EXPECT_FALSE(c2->CheckTemperatureTrace());

    // 20, 30 and 40 degrees against a maximum of 35: the record carries 30. The section from event 0
    // to event 1 is never checked.
    auto t = TemperatureTrace({{0.5, 90.0}, {3.0, 35.0}, {3.5, 34.0}});
    AddEvents(*t, {{0.0, " "}, {1.0, "splice A"}, {5.0, " "}, {9.0, "end"}});
    auto c = Controller(t.get());
    c->LoadThresholds();
    const auto records = c->FindExcesses();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0].maxTemp, 35.0);
    EXPECT_DOUBLE_EQ(records[0].threshold, 30.0);
    EXPECT_EQ(records[0].maxIndex, 600);
    EXPECT_EQ(records[0].start.index, 1);
    EXPECT_EQ(records[0].start.name, u"splice A");
    EXPECT_NEAR(records[0].start.distance, 2.0, 1e-3);
    EXPECT_EQ(records[0].end.index, 2);
    EXPECT_TRUE(records[0].end.name.empty());
    EXPECT_NEAR(records[0].end.distance, -2.0, 1e-3);
    EXPECT_TRUE(c->CheckTemperatureTrace());

    // Stored event times are measured from the user offset.
    auto moved = TemperatureTrace({{0.5, 90.0}, {3.0, 35.0}, {3.5, 34.0}});
    AddEvents(*moved, {{0.0, ""}, {1.0, ""}, {5.0, ""}, {9.0, ""}});
    const int32_t uo = test_traces::TimeOfKm(*moved, 0.25);
    moved->genParams->UO = uo;
    for (int i = 0; i < 4; ++i)
        moved->keyEvents->GetEvent(i)->EPT -= uo;
    TTemperatureExcessCheck shifted;
    shifted.Trace = moved.get();
    shifted.Thresholds = c->Thresholds;
    const auto same = shifted.FindExcesses();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].maxIndex, 600);
    EXPECT_NEAR(same[0].start.distance, 2.0, 1e-3);
    EXPECT_NEAR(same[0].end.distance, -2.0, 1e-3);

    // A threshold equal to the maximum is not exceeded.
    Thresholds("THCount=1\nTH1=35000\nisTH1=1\n");
    EXPECT_FALSE(c->CheckTemperatureTrace());
    // A file written by the threshold dialog (no THCount) counts its enabled thresholds.
    Thresholds("TH1=34500\nTH2=0\nTH3=0\nisTH1=1\nisTH2=0\nisTH3=0\n");
    EXPECT_TRUE(c->CheckTemperatureTrace());
    EXPECT_EQ(c->Thresholds, (std::vector<double>{34.5}));
}

TEST_F(ThermoExcess, DeadZonesHideThePointsBehindEvents) {
    auto t = TemperatureTrace({{1.01, 50.0}, {5.02, 45.0}, {3.0, 20.0}});
    AddEvents(*t, {{0.0, ""}, {1.0, ""}, {5.0, ""}, {9.0, ""}});
    TTemperatureExcessCheck check;
    check.Trace = t.get();
    check.Thresholds = {15.0};
    double m = 0;
    int32_t j = 0;
    check.MaxInSection(200, 1000, m, j);
    EXPECT_DOUBLE_EQ(m, 50.0);
    EXPECT_EQ(j, 202);
    // Two points behind event 1, one behind the others.
    check.DeadZone1 = 3;
    check.DeadZone = 5;
    EXPECT_TRUE(check.InDeadZone(202));
    EXPECT_FALSE(check.InDeadZone(203));
    EXPECT_TRUE(check.InDeadZone(1004));
    check.MaxInSection(200, 1000, m, j);
    EXPECT_DOUBLE_EQ(m, 20.0);
    EXPECT_EQ(j, 600);
    // A section whose points all lie in dead zones.
    check.DeadZone1 = 1000;
    check.MaxInSection(200, 1000, m, j);
    EXPECT_DOUBLE_EQ(m, -100.0);
    EXPECT_EQ(j, 0);
    check.Thresholds = {-99.0};
    const auto records = check.FindExcesses();
    ASSERT_EQ(records.size(), 1u); // only the section from event 2 to 3
    EXPECT_EQ(records[0].start.index, 2);
}

TEST_F(ThermoExcess, FrameShowsTheHottestExcessAndEveryRecord) {
    Thresholds("THCount=3\nTH1=20000\nTH2=25500\nTH3=60000\nisTH1=1\nisTH2=1\nisTH3=1\n");
    auto t = TemperatureTrace({{3.5, 30.0}, {6.0, 42.34}});
    AddEvents(*t, {{0.0, " "}, {1.0, " "}, {5.0, "Муфта 7"}, {9.0, " "}});
    for (int i = 0; i < 4; ++i) // comments are code page 1251
        t->keyEvents->GetEvent(i)->CMT = i == 2 ? "\xCC\xF3\xF4\xF2\xE0 7" : " ";
    auto c = Controller(t.get());
    ASSERT_TRUE(c->CheckTemperatureTrace());
    TTemperatureExcessFrame* f = c->Frame;
    EXPECT_EQ(f->lblThTempValue->text(), Utf8("25.5 °C"));
    EXPECT_EQ(f->lblMaxTempValue->text(), Utf8("42.3 °C"));
    EXPECT_EQ(f->lblDistanceValue->text(), Utf8("6.0000 км"));
    // The hottest is 1 km behind the named event 2 and 3 km before event 3.
    EXPECT_EQ(f->lblNearestEventDistValue->text(), Utf8("\"Муфта 7\"; +1.0000 км"));
    EXPECT_EQ(f->lblEnabledThresholdsValues->text(), Utf8("20.0 °C,    25.5 °C,    60.0 °C"));
    ASSERT_EQ(f->grdEvents->rowCount(), 2);
    const char* rows[2][5] = {{"№1", "2.5000 км", "Муфта 7", "1.5000 км", "30.0"},
                              {"Муфта 7", "1.0000 км", "№3", "3.0000 км", "42.3"}};
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(f->grdEvents->item(r, col)->text(), Utf8(rows[r][col])) << r << " " << col;
    EXPECT_FALSE(f->Region.isEmpty());
    EXPECT_FALSE(f->Region.contains(QPoint(0, 0))); // rounded corners
    EXPECT_TRUE(f->Region.contains(QPoint(7, 7)));

    // An unnamed nearest event is shown by its index; a nearer end before the maximum has a minus sign.
    f->SetNearestName(u"");
    f->SetNearestIndex(3);
    f->SetNearestDistance(-0.25);
    EXPECT_EQ(f->lblNearestEventDistValue->text(), Utf8("№ 3; -0.2500 км"));
    // Without excesses the frame keeps what it showed.
    Thresholds("THCount=1\nTH1=90000\nisTH1=1\n");
    EXPECT_FALSE(c->CheckTemperatureTrace());
    EXPECT_EQ(f->grdEvents->rowCount(), 2);
}

TEST_F(ThermoExcess, AlertStartsOnceForTwoRequesters) {
    QWidget a, b;
    {
        TAlertPlayer player(sound);
        player.AddRequester(&a);
        player.AddRequester(&b);
        player.AddRequester(&a);
        EXPECT_EQ(player.Requesters.size(), 2u);
        ASSERT_TRUE(player.BeepThread);
        EXPECT_TRUE(player.BeepRunning);
        EXPECT_EQ(player.BeepThread->Frequency, 440);
        EXPECT_EQ(player.BeepThread->Duration, 500);
        ASSERT_TRUE(sound.WaitForTones(1));
        EXPECT_EQ(sound.Tones()[0].frequencyHz, 440);
        EXPECT_EQ(sound.Players().plays, 1);
        EXPECT_EQ(sound.Players().playing, 1);

        player.RemoveRequester(&a);
        EXPECT_TRUE(player.BeepRunning);
        player.RemoveRequester(&b);
        EXPECT_FALSE(player.BeepThread);
        EXPECT_FALSE(player.SoundPlaying);
        EXPECT_EQ(sound.Players().playing, 0);
        // A new alert resumes the paused sound.
        player.AddRequester(&b);
        EXPECT_EQ(sound.Players().resumes, 1);
        EXPECT_TRUE(player.BeepRunning);
    }
    EXPECT_EQ(sound.Players().alive, 0);

    FBeepThread high(true, sound);
    EXPECT_EQ(high.Frequency, 524);
    EXPECT_EQ(high.Duration, 200);

    // A player that fails is dropped for good; the beep goes on.
    sound.failPlay = true;
    TAlertPlayer failing(sound);
    failing.AddRequester(&a);
    EXPECT_FALSE(failing.MediaPlayer);
    EXPECT_FALSE(failing.SoundEnabled);
    EXPECT_TRUE(failing.BeepRunning);
    // Switched off, nothing starts.
    TAlertPlayer quiet(sound);
    quiet.Enabled = false;
    quiet.AddRequester(&a);
    EXPECT_FALSE(quiet.BeepRunning);
    EXPECT_FALSE(quiet.SoundPlaying);
}

class TThermoHost : public TChildHost {
public:
    TRefPreferences prefs;
    TTraceColors colors;
    TLenUnit unit;
    TRefPreferences& Preferences() override { return prefs; }
    TTraceColors& TraceColors() override { return colors; }
    TLenUnit& LenUnit() override { return unit; }
};

// The command as the main form forwards it: its update asks the window, its execution shows the frame
// centred over the window's display; OK hides the frame and silences the alert.
TEST_F(ThermoExcess, TemperatureWindowCommandShowsTheFrame) {
    Thresholds("TH1=30000\nTH2=0\nTH3=0\nisTH1=1\nisTH2=0\nisTH3=0\nisVisible1=1\n");
    TThermoHost host;
    host.prefs.ShowGrid = 1;
    auto child = std::make_unique<TfrmChild>(host);
    child->resize(900, 560);
    child->ThermoWindow = 1;
    child->ThresholdLevels[0] = 30.0;
    auto ref = std::make_unique<TRef>(TString("line_thermo.sor"));
    ref->data->Assign(test_traces::MakeTrace(
                          2000, kKmPerPoint,
                          [](int32_t i) { return 18.0 + 3.0 * std::sin(i * 0.01) + (i > 1150 && i < 1250 ? 19.0 : 0.0); },
                          true)
                          .get());
    AddEvents(*ref->data, {{0.0, " "}, {2.0, " "}, {5.0, " "}, {7.5, " "}, {9.5, " "}});
    ASSERT_TRUE(child->AddRef(ref.release(), true));
    child->show();
    QApplication::processEvents();

    TAction action(nullptr, 432);
    action.OnUpdate = [&](TAction* a) { child->ActionUpdate(a); };
    action.OnExecute = [&](TAction* a) { child->ActionExecute(a); };
    action.Update();
    EXPECT_TRUE(action.isEnabled());
    ASSERT_TRUE(child->TemperatureController);
    EXPECT_EQ(child->TemperatureController->DeadZone, 3);
    EXPECT_EQ(child->TemperatureController->DeadZone1, 6);
    action.trigger();
    QApplication::processEvents();

    TTemperatureExcessFrame* frame = child->TemperatureController->Frame;
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->parentWidget(), child->RefBox);
    EXPECT_EQ(frame->x(), child->RefBox->width() / 2 - frame->width() / 2);
    EXPECT_EQ(frame->y(), child->RefBox->height() / 2 - frame->height() / 2);
    EXPECT_TRUE(sound.WaitForTones(1));
    EXPECT_EQ(sound.Players().playing, 1);

    const QImage shot = child->grab().toImage();
    const std::string png = std::string(LUMETRA_THERMO_OUTPUT_DIR) + "/temperature_excess.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png)));
    EXPECT_TRUE(std::filesystem::exists(png));

    QTest::mouseClick(frame->btnOK, Qt::LeftButton);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(child->TemperatureController->Player->BeepRunning);
    EXPECT_EQ(sound.Players().playing, 0);

    // In an ordinary window, or without an excess, the command stays off.
    child->ThermoWindow = 0;
    action.Update();
    EXPECT_FALSE(action.isEnabled());
    child->ThermoWindow = 1;
    Thresholds("TH1=90000\nisTH1=1\n");
    action.Update();
    EXPECT_FALSE(action.isEnabled());
}

} // namespace
