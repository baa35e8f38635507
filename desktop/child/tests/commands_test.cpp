// The trace commands the main form forwards by Tag: enabling with and without a running measurement,
// the keyboard around a command, event editing at the markers, filter, level range, zero correction,
// the picture on the clipboard, the analysis and information modules, and the trace dialogs.
#include "analysis/events/editing.h"
#include "desktop/child/tests/child_fixture.h"
#include "desktop/dialogs/avr.h"
#include "desktop/dialogs/trace_dialogs.h"
#include "desktop/display/markers.h"
#include "desktop/events/events_table.h"
#include "desktop/modules/modules.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives the tests one shown window with one trace and a short way to send it commands by tag. Run,
// Enabled, Checked, Trace and SetMarkers go through child, so a test that points child at another
// window redirects these five together.
class ChildCommands : public ChildTest {
protected:
    TfrmChild* child = nullptr;

    void SetUp() override {
        ChildTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // set-up would go on with a half-made fixture.
        ASSERT_FALSE(HasFatalFailure());
        child = host.NewChildWindow("/x/one.sor");
        ASSERT_TRUE(child->AddRef(SlopeRef("/x/one.sor"), true));
        child->resize(800, 500);
        // The window is given a size and shown, and the pending events are handled, so that its
        // display is laid out before a test reads focus, sizes or borders.
        child->show();
        QApplication::processEvents();
    }

    // Each call makes a fresh action, so no enabled state or check mark carries over from one
    // command to the next. It is checkable so that Checked can read back a mark set by
    // ActionUpdate.
    static std::unique_ptr<TAction> Act(int32_t tag) {
        auto a = std::make_unique<TAction>(nullptr, tag);
        a->setCheckable(true);
        return a;
    }
    // Executes the command without asking ActionUpdate first, so even a disabled command reaches
    // the window; the dead zone and ORL cases rely on that. The action dies at the end of the
    // statement and must not be kept by the window.
    void Run(int32_t tag) { child->ActionExecute(Act(tag).get()); }
    bool Enabled(int32_t tag) {
        auto a = Act(tag);
        // Starting from enabled means that a false result comes from ActionUpdate. A tag that
        // ActionUpdate leaves alone would read as enabled.
        a->setEnabled(true);
        child->ActionUpdate(a.get());
        return a->isEnabled();
    }
    bool Checked(int32_t tag) {
        auto a = Act(tag);
        child->ActionUpdate(a.get());
        return a->isChecked();
    }
    // The reference belongs to the trace that is current at the time of the call; it does not
    // follow a later change of RefList.Current.
    TSorData& Trace() { return *child->RefList.CurrentRef()->data; }
    // Takes pairs of marker index and kilometres. Positions count 100000 to the kilometre, so 4.5
    // km becomes 450000; rounding keeps a binary fraction just below a whole number from losing a
    // unit.
    void SetMarkers(std::initializer_list<std::pair<int, double>> kms) {
        for (const auto& [marker, km] : kms)
            child->RefBox->GetMarker(marker)->SetPosition(static_cast<int32_t>(std::lround(km * 100000)));
    }
    // SOR time (from the user offset) of a marker at a distance on the fixture traces, truncated.
    static int32_t TimeOf(double km) {
        // The divisor is the distance in km that light covers in the fibre in 1e-10 s. With an
        // index of 1.49896 that is about 0.00002 km, so 1 km gives 49999.9, cut to 49999.
        // Truncation matters because the tests compare these times exactly.
        return static_cast<int32_t>(std::trunc(km / (299792.5 / (test_traces::kGroupIndex * 1e-5) * 1e-10)));
    }
    // Picks the message calls out of everything the UI double recorded, in order, as "text |
    // caption"; dialogs are left out.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& c : ui.calls)
            if (c.kind == "message")
                out.push_back(c.text + " | " + c.caption);
        return out;
    }
};

TEST_F(ChildCommands, BothEnablingGroupsWithAndWithoutAMeasurement) {
    struct Case {
        int32_t tag;
        bool idle;      // nothing measured
        bool measuring; // a trace of the window is being measured
    };
    // One ordinary trace, display regime length, whole trace shown, compare slots empty, no modules.
    const Case cases[] = {
        {102, true, false},  {103, true, false},  {104, false, false}, {105, true, false},
        {401, true, true},   {402, true, true},   {403, true, true},   {404, true, true},
        {405, true, false},  {406, true, true},   {407, true, false},  {408, true, false},
        {409, false, false}, {411, true, false},  {412, true, false},  {413, true, false},
        {414, true, false},  {420, true, true},   {421, true, true},   {422, true, true},
        {423, true, true},   {424, true, true},   {425, true, true},   {426, true, false},
        {427, false, false}, {428, true, true},   {431, true, true},   {501, true, false},
        {502, false, false}, {503, false, false}, {504, true, false},  {505, false, false},
        {506, false, false}, {507, false, false}, {508, true, true},   {509, false, false},
        {513, false, false}, {514, true, false},  {516, true, false},  {517, true, false},
        {601, true, true},   {605, false, false}, {611, false, false}, {1005, false, false},
    };
    // The tag is printed with a failure, since every row shares this one expectation line.
    for (const Case& c : cases)
        EXPECT_EQ(Enabled(c.tag), c.idle) << c.tag;
    // The trace being measured here is also the current one, the strictest case; the part below
    // separates the two conditions.
    host.measured = {child->RefList.Get(0)};
    for (const Case& c : cases)
        EXPECT_EQ(Enabled(c.tag), c.measuring) << c.tag << " while measuring";

    // Another trace of the window being measured: the filter of the current one stays available,
    // the second group does not.
    ASSERT_TRUE(child->AddRef(SlopeRef("/x/two.sor"), true));
    // Trace 0 is current while trace 1 is measured. Tag 414 was off in the loop above, so it looks
    // at the current trace only, while 405 goes off for a measurement on another trace of the
    // window too.
    child->RefList.Current = 0;
    host.measured = {child->RefList.Get(1)};
    EXPECT_TRUE(Enabled(414));
    EXPECT_FALSE(Enabled(405));
    // The shift dialog wants a trace other than the first.
    child->RefList.Current = 1;
    host.measured.clear();
    EXPECT_TRUE(Enabled(507));

    // A temperature window: no reflectance, ORL or instrument commands.
    TfrmChild* thermo = host.NewChildWindow("t.sor");
    thermo->ThermoWindow = 1;
    // release() hands the trace over to the window, as the raw pointers from SlopeRef are handed
    // over elsewhere.
    ASSERT_TRUE(thermo->AddRef(test_traces::MakeRef(500, 0.01, [](int32_t i) { return 20.0 + 0.01 * i; }, clMaroon, true).release(), true));
    // From here Enabled asks the temperature window.
    child = thermo;
    // Only the idle value of these rows is compared; the measuring value is filler.
    for (const Case& c : {Case{404, false, false}, Case{413, false, false}, Case{420, false, false},
                          Case{424, false, false}, Case{431, true, true}, Case{401, true, true}})
        EXPECT_EQ(Enabled(c.tag), c.idle) << c.tag << " in a temperature window";
}

// The display is made to lose the keyboard with DoExit, then 611 must leave it without and 431
// must return it. Checking both after the same loss tells the two kinds of command apart.
TEST_F(ChildCommands, ZoomKeepsTheKeyboardAsItWasOtherCommandsGiveItBack) {
    TRefBox* box = child->RefBox;
    Run(601);
    box->DoExit();
    ASSERT_FALSE(box->HasKeyboard());
    Run(611);
    EXPECT_FALSE(box->HasKeyboard());
    // The shown borders equal the full value range, which shows that 611 did its work and did not
    // merely leave the focus alone.
    EXPECT_EQ(box->XBorderMin(), box->XValueMin());
    EXPECT_EQ(box->XBorderMax(), box->XValueMax());
    Run(431);
    EXPECT_TRUE(box->HasKeyboard());
    // Tag 431 switches DampAverMode between 12 and 0, and the check mark follows the value;
    // running it twice must end where it began.
    EXPECT_EQ(child->DampAverMode, 12);
    EXPECT_TRUE(Checked(431));
    Run(431);
    EXPECT_EQ(child->DampAverMode, 0);
    EXPECT_FALSE(Checked(431));

    Run(422);
    EXPECT_TRUE(child->LinearOverview);
    Run(422);
    EXPECT_FALSE(child->LinearOverview);
}

TEST_F(ChildCommands, EventsTableCommandShowsTheTableWithTheKeyboardAndHidesIt) {
    TfrmEventsTable table(nullptr, host.unit);
    host.table = &table;
    // Activating the window is what attaches its current trace to the table the host holds, so
    // host.table has to be set before this call.
    child->FormActivate();
    EXPECT_EQ(table.AttachedRef(), child->RefList.CurrentRef());
    EXPECT_TRUE(Enabled(410));
    EXPECT_FALSE(Checked(410));

    Run(410);
    ASSERT_TRUE(table.isVisible());
    // The window system activates a window some time after it is shown, so the focus can be judged
    // only after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&table));
    EXPECT_FALSE(child->RefBox->HasKeyboard());
    EXPECT_TRUE(Checked(410));
    // A measurement running in the window disables it; the check mark still follows the table.
    host.measured = {child->RefList.CurrentRef()};
    EXPECT_FALSE(Enabled(410));
    host.measured.clear();

    Run(410);
    EXPECT_FALSE(table.isVisible());
    EXPECT_TRUE(child->RefBox->HasKeyboard());
    EXPECT_FALSE(Checked(410));
    // The table is a local object and goes away at the end of the test; the host must not keep its
    // address.
    host.table = nullptr;
}

TEST_F(ChildCommands, LevelRangeGoesToTheBottomAndBack) {
    TSorData& first = *child->RefList.Get(0)->data;
    // The limits are kept before the first switch, because the second one must bring back these
    // very values and not merely a similar range.
    const double lower = first.levelMin, upper = first.levelMax;
    const int32_t yMin = child->RefList.YMin;
    Run(424);
    EXPECT_DOUBLE_EQ(first.levelMin, -65.535);
    // The change must travel from the trace to the window's list of traces and on to the display,
    // so each of the three is checked.
    EXPECT_LT(child->RefList.YMin, yMin);
    EXPECT_EQ(child->RefBox->YValueMin(), child->RefList.YMin);
    Run(424);
    EXPECT_DOUBLE_EQ(first.levelMin, lower);
    EXPECT_DOUBLE_EQ(first.levelMax, upper);
    EXPECT_EQ(child->RefList.YMin, yMin);
}

TEST_F(ChildCommands, InsertAtMarkersMakesTheEventOfTheRegime) {
    TSorData& d = Trace();
    SyncEventSideTables(&d);
    // The lead-in line of the 4 km event reaches to 4.5 km: a reflective event inserted after it starts
    // its own lead-in there.
    d.keyEvents->GetEvent(1)->ML[2] = TimeOf(4.5);

    struct VendorCase {
        TRefRegime regime;
        const char* code;
        const char* technique;
    };
    for (const VendorCase c : {VendorCase{rgLength, "GU9999", "2P"}, VendorCase{rgApprox, "DU9999", "LS"}}) {
        // The regime alone decides code and technique here; the markers stay the same for both
        // cases. Length gives GU9999 with 2P, approximation gives DU9999 with LS.
        child->RefBox->SetRegime(c.regime);
        SetMarkers({{1, 1.0}, {3, 3.0}});
        // Read anew in each pass, since the event inserted by the first pass is still in the table
        // during the second.
        const int before = d.ozmEvents->events.count;
        // Cleared so that a true value after the command can come only from this insertion.
        child->Modified = false;
        Run(407);
        ASSERT_EQ(d.ozmEvents->events.count, before + 1) << c.code;
        // The event is looked up by its code, so the test does not depend on where in the table it
        // was inserted.
        const TSorBlockOZMEvents1E* e = nullptr;
        for (int i = 0; i < d.ozmEvents->events.count; ++i)
            if (d.ozmEvents->GetEvent(i)->EC == c.code)
                e = d.ozmEvents->GetEvent(i);
        ASSERT_NE(e, nullptr) << c.code;
        EXPECT_STREQ(e->LMT.c_str(), c.technique);
        // Only markers 1 and 3 give lines to a vendor event; the third line stays 0.
        EXPECT_EQ(e->ML[0], TimeOf(1.0));
        EXPECT_EQ(e->ML[1], TimeOf(3.0));
        EXPECT_EQ(e->ML[2], 0);
        EXPECT_STREQ(e->CMT.c_str(), "");
        EXPECT_TRUE(child->Modified);
    }

    // Damping: a non-reflective key event at marker 2 with the five markers as its lines.
    child->RefBox->SetRegime(rgDamping);
    SetMarkers({{0, 1.0}, {1, 1.5}, {2, 2.0}, {3, 2.5}, {4, 3.0}});
    // Emptied because the size is checked below and must count this one command only.
    host.shownEvents.clear();
    Run(407);
    // The event at 2 km sorts in ahead of the 4 km event, so it takes index 1 and the count rises
    // to 4.
    ASSERT_EQ(d.keyEvents->TNKE, 4);
    const TSorBlockKeyEvents1E* s = d.keyEvents->GetEvent(1);
    EXPECT_STREQ(s->EC.c_str(), "0A9999");
    EXPECT_EQ(s->EPT, TimeOf(2.0));
    // Marker 2 gives the event its place, and the other four become the lines in order: markers 0,
    // 1, 3 and 4 go to ML[0] to ML[3]. The fifth line stays 0.
    EXPECT_EQ(s->ML[0], TimeOf(1.0));
    EXPECT_EQ(s->ML[1], TimeOf(1.5));
    EXPECT_EQ(s->ML[2], TimeOf(2.5));
    EXPECT_EQ(s->ML[3], TimeOf(3.0));
    EXPECT_EQ(s->ML[4], 0);
    // The attenuation the fibre before the mark shows, never the placeholder -15.960 dB/km.
    EXPECT_NE(static_cast<uint16_t>(s->ACI), 49576);
    EXPECT_GE(s->ACI, 0);
    EXPECT_STREQ(s->LMT.c_str(), "??");
    EXPECT_STREQ(s->CMT.c_str(), "");
    ASSERT_EQ(host.shownEvents.size(), 1u);
    EXPECT_EQ(host.shownEvents[0], std::make_pair(true, 1));

    // Reflection: a reflective event at marker 1; its lines found from the events around it.
    child->RefBox->SetRegime(rgReflection);
    SetMarkers({{1, 7.0}, {3, 9.0}});
    Run(407);
    ASSERT_EQ(d.keyEvents->TNKE, 5);
    // Index 3 follows from the order by distance: the new event at 7 km comes after those at 2 km
    // and 4 km and before the fibre end at 10 km.
    const TSorBlockKeyEvents1E* r = d.keyEvents->GetEvent(3);
    EXPECT_STREQ(r->EC.c_str(), "1A9999");
    EXPECT_EQ(r->EPT, TimeOf(7.0));
    // With a reach of 4 km the lead-in would go back to 7 - 4 = 3 km, but the preceding line ends
    // at 4.5 km and wins. On the far side 7 + 4 = 11 km lies beyond the fibre, so ML[3] stops at
    // 10 km.
    EXPECT_EQ(r->ML[0], TimeOf(4.5));  // the 4 km event's line ends after 3 km
    EXPECT_EQ(r->ML[1], TimeOf(7.0));
    EXPECT_GE(r->ML[2], r->EPT);        // the end of the peak, within the pulse-long search
    EXPECT_LE(r->ML[2], r->EPT + 50 * 100 + 10);
    EXPECT_EQ(r->ML[3], test_traces::TimeOfKm(d, 10.0)); // the fibre end comes before ML2 + 4 km
    EXPECT_EQ(r->ML[4], TimeOf(9.0));
    EXPECT_NE(static_cast<uint16_t>(r->ACI), 49576);
    EXPECT_GE(r->ACI, 0);
    // The list was not emptied after the damping case, so only its last entry belongs to this
    // command.
    EXPECT_EQ(host.shownEvents.back(), std::make_pair(true, 3));

    // Dead zone and ORL regimes insert nothing.
    const int keys = d.keyEvents->TNKE, vendors = d.ozmEvents->TNE;
    for (TRefRegime regime : {rgDeadZone, rgORL}) {
        child->RefBox->SetRegime(regime);
        EXPECT_FALSE(Enabled(407));
        // Run goes past the disabled state, so this checks that the command itself inserts nothing
        // in these regimes.
        Run(407);
    }
    EXPECT_EQ(d.keyEvents->TNKE, keys);
    EXPECT_EQ(d.ozmEvents->TNE, vendors);
}

TEST_F(ChildCommands, DeleteBetweenMarkersKeepsTheStartAndEndTypeEvents) {
    TSorData& d = Trace();
    // The list and the counter TNKE are both reset, so that the events added next are the only
    // ones and the counts below start from 0.
    d.keyEvents->events.Clear();
    d.keyEvents->TNKE = 0;
    test_traces::AddKeyEvent(d, 0.0, "1F9999");
    test_traces::AddKeyEvent(d, 2.0, "0F9999");
    test_traces::AddKeyEvent(d, 3.0, "0D9999");
    test_traces::AddKeyEvent(d, 4.0, "1O9999");
    test_traces::AddKeyEvent(d, 5.0, "1F9999");
    test_traces::AddKeyEvent(d, 8.0, "1F9999");
    test_traces::AddKeyEvent(d, 10.0, "1E9999");
    // The key events were written directly into the table, so the tables beside them are brought
    // in line before the command works on them.
    SyncEventSideTables(&d);
    test_traces::AddVendorEvent(d, 2.5, 3.5);
    // The three vendor events cover the cases: 2.5 to 3.5 km lies inside the markers and goes, 0.5
    // to 6.5 km reaches beyond and stays, and 1.0 to 6.0 km ends exactly on marker 3 and goes too,
    // so that limit is inclusive.
    test_traces::AddVendorEvent(d, 0.5, 6.5);
    test_traces::AddVendorEvent(d, 1.0, 6.0);
    SetMarkers({{1, 0.0}, {3, 6.0}});
    child->Modified = false;
    Run(408);
    std::vector<std::string> codes;
    for (int i = 0; i < d.keyEvents->events.count; ++i)
        codes.push_back(d.keyEvents->GetEvent(i)->EC.c_str());
    // Between 0 and 6 km only the events at 2 km and 5 km go. The start event stays although
    // marker 1 stands on it, and the D and O codes at 3 km and 4 km stay by their type.
    EXPECT_EQ(codes, (std::vector<std::string>{"1F9999", "0D9999", "1O9999", "1F9999", "1E9999"}));
    // The events at 5 km and 8 km have the same code, so the codes alone cannot tell which one was
    // deleted; the position can.
    EXPECT_EQ(d.keyEvents->GetEvent(3)->EPT, test_traces::TimeOfKm(d, 8.0));
    ASSERT_EQ(d.ozmEvents->TNE, 1);
    EXPECT_EQ(d.ozmEvents->GetEvent(0)->ML[1], test_traces::TimeOfKm(d, 6.5)); // reaches past marker 3
    EXPECT_TRUE(child->Modified);
    // Five key events give one mark each, and the one vendor event left gives two.
    EXPECT_EQ(child->RefBox->EventBar()->marks.size(), 5u + 2u);
}

TEST_F(ChildCommands, FilterTwiceRestoresTheRawPoints) {
    // A measured-like trace with noise, as the fibre model makes it.
    auto* noisy = new TRef(TString("/x/noisy.sor"));
    // The generated data is a temporary that ends with this statement; Assign fills the trace's
    // own data from it.
    noisy->data->Assign(sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(11)).get());
    noisy->data->InitLevels();
    TfrmChild* w = host.NewChildWindow("/x/noisy.sor");
    ASSERT_TRUE(w->AddRef(noisy, true));
    child = w;
    TSorData& d = Trace();
    // The points are copied out before the filter runs, since it changes them in place in the
    // trace.
    std::vector<double> raw;
    for (int i = 0; i < d.dataPts->GetPointCount(); ++i)
        raw.push_back(d.dataPts->GetPoint(i));
    Run(414);
    EXPECT_TRUE(d.ozmParams->IsFiltered());
    EXPECT_TRUE(Checked(414));
    int changed = 0;
    for (int i = 0; i < d.dataPts->GetPointCount(); ++i)
        changed += d.dataPts->GetPoint(i) != raw[static_cast<size_t>(i)];
    EXPECT_GT(changed, 100);
    Run(414);
    EXPECT_FALSE(d.ozmParams->IsFiltered());
    EXPECT_FALSE(Checked(414));
    // Exact equality is wanted: the raw points come back, not a recalculated likeness. ASSERT
    // stops at the first difference instead of reporting every point.
    for (int i = 0; i < d.dataPts->GetPointCount(); ++i)
        ASSERT_EQ(d.dataPts->GetPoint(i), raw[static_cast<size_t>(i)]) << i;
    // Tag 428 switches the same filter flag on this trace as 414 does, again on and off.
    Run(428);
    EXPECT_TRUE(d.ozmParams->IsFiltered());
    Run(428);
    EXPECT_FALSE(d.ozmParams->IsFiltered());
}

TEST_F(ChildCommands, ZeroCorrectionSaysWhatItDid) {
    // One answer is queued for each of the two messages the command will show.
    ui.messageAnswers = {IDOK, IDOK};
    Run(425);
    // The switch is kept in the host, not in the window, and each run turns it over.
    EXPECT_TRUE(host.correctZero);
    Run(425);
    EXPECT_FALSE(host.correctZero);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"CorrectZero = ON | !", "CorrectZero = OFF | !"}));
}

TEST_F(ChildCommands, PictureOfTheDisplayGoesToTheClipboard) {
    // Emptied first, so that a picture found afterwards must come from this command.
    QApplication::clipboard()->clear();
    Run(509);
    const QImage picture = QApplication::clipboard()->image();
    ASSERT_FALSE(picture.isNull());
    // The picture has the size of the markers box, not that of the whole display control.
    EXPECT_EQ(picture.size(), child->RefBox->MarkersBox()->size());
}

TEST_F(ChildCommands, DeviceCountAndTheAveragingWindow) {
    // A count of 0: no message, but the statistics window opens.
    Run(420);
    EXPECT_TRUE(Messages().empty());
    ASSERT_NE(child->AvrWindow, nullptr);
    EXPECT_TRUE(child->AvrWindow->isVisible());
    EXPECT_FALSE(child->AvrWindow->lblDB->text().isEmpty());
    // Kept to show further down that a closed window is shown again and not made a second time.
    TfrmAVR* window = child->AvrWindow;
    QTest::mouseClick(window->btnOk, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());

    host.deviceCount = 3;
    ui.messageAnswers = {IDOK, IDOK, IDOK};
    Run(420);
    EXPECT_EQ(child->AvrWindow, window); // made once
    EXPECT_TRUE(window->isVisible());
    // Tag 423 reports the count even when it is 0, where 420 kept silent. The count is padded to 8
    // characters, hence the 7 spaces before each digit.
    host.deviceCount = 0;
    Run(423);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"       3 | Find transmit fault", "       0 | Find transmit fault"}));

    // The window follows the trace window's refreshes: marker 1 at the start after a reset.
    SetMarkers({{1, 2.0}});
    // With false the marker stays at 2 km and the text belongs to that place; with true it goes
    // back to the start, so the text must change.
    child->RefreshRefs(false);
    const QString atTwo = window->lblDB->text();
    child->RefreshRefs(true);
    EXPECT_NE(window->lblDB->text(), atTwo);
}

// Adds real loadable modules to the fixture: analysis modules are copied to lib and the
// information module to lib_gui below the test root, where TModules looks for them.
class ChildCommandsWithModules : public ChildCommands {
protected:
    std::unique_ptr<TModules> modules;

    void Install(const char* fixture, const char* folder, const char* name) {
        std::filesystem::create_directories(root / folder);
        // Copied under the name the test loads it by, with the .so ending, although the tests ask
        // for it with .dll. Overwriting lets a file left in the folder be replaced.
        std::filesystem::copy_file(std::string(MODULES_FIXTURE_DIR) + "/" + fixture + ".so", root / folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void SetUp() override {
        ChildCommands::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Install("fx_auto_record", "lib", "autoan.so");
        Install("fx_auto_throw", "lib", "autothrow.so");
        Install("fx_info", "lib_gui", "sorpeek.so");
        modules = std::make_unique<TModules>(nullptr, root.string());
        // Only the information module is loaded here, so a test can still see the analysis command
        // disabled before it loads one itself.
        ASSERT_EQ(modules->ModuleDll->LoadInfoModule("sorpeek.dll"), 1);
        host.modules = modules.get();
    }
    void TearDown() override {
        // The order counts: the host lets go of the modules, then the windows are dropped, and
        // only then are the modules destroyed, so no window of the host outlives them.
        host.modules = nullptr;
        host.children.clear();
        modules.reset();
        ChildCommands::TearDown();
    }
};

TEST_F(ChildCommandsWithModules, AnalysisAndInformationMarkTheWindowOnlyWhenTheyChangedSomething) {
    EXPECT_FALSE(Enabled(409)); // no analysis module yet
    ASSERT_EQ(modules->ModuleDll->LoadAutoModule("autoan.dll"), 1);
    EXPECT_TRUE(Enabled(409));
    Run(409);
    EXPECT_TRUE(child->Modified);

    child->Modified = false;
    // From this load on the command must run the failing module; had autoan run again, Modified
    // would be set.
    ASSERT_EQ(modules->ModuleDll->LoadAutoModule("autothrow.dll"), 1);
    Run(409); // the module fails: result 0
    EXPECT_FALSE(child->Modified);

    // The user cancels the information dialog: nothing taken.
    Trace().genParams->CMT = "cancel";
    // A value to watch: it must still be 1310 after a cancel, and 1625 after Ok shows that the
    // header from the dialog was really taken over.
    Trace().genParams->NW = 1310;
    Run(406);
    EXPECT_FALSE(child->Modified);
    EXPECT_EQ(Trace().genParams->NW, 1310);
    // Ok in the editable dialog: its header comes back.
    Trace().genParams->CMT = "";
    Run(406);
    EXPECT_TRUE(child->Modified);
    EXPECT_EQ(Trace().genParams->NW, 1625);
}

// Each queued function plays the user for the next dialog: it presses a button and returns the
// result. They are used up in order, so each one is queued just before its command.
TEST_F(ChildCommands, TraceDialogsByTheirCommands) {
    TSorData& d = Trace();
    // Thresholds: Ok marks the window, Cancel does not.
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        // A cast to a reference throws when another dialog opened, so a wrong command cannot pass
        // unnoticed.
        auto& th = dynamic_cast<TfrmTH&>(dialog);
        QTest::mouseClick(th.btnCancel, Qt::LeftButton);
        return th.result();
    });
    Run(411);
    EXPECT_FALSE(child->Modified);
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto& th = dynamic_cast<TfrmTH&>(dialog);
        th.EditRT->setValue(-14.5);
        QTest::mouseClick(th.btnOk, Qt::LeftButton);
        return th.result();
    });
    Run(411);
    EXPECT_TRUE(child->Modified);
    // The threshold is stored without its sign and in thousandths: -14.5 becomes 14500.
    EXPECT_EQ(d.fxdParams->RT, 14500);

    // Refractive index: a new index moves the markers with the distances.
    child->Modified = false;
    SetMarkers({{1, 1.0}, {3, 5.0}});
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto& ri = dynamic_cast<TfrmRI&>(dialog);
        ri.RI->setValue(1.5);
        QTest::mouseClick(ri.btnOk, Qt::LeftButton);
        return ri.result();
    });
    Run(405);
    EXPECT_EQ(d.fxdParams->GI, 150000);
    EXPECT_TRUE(child->Modified);
    // The marker keeps its time, so its distance shrinks as the index grows: 500000 * 1.49896 /
    // 1.5 = 499653.3. The tolerance of 1 allows for the whole-number position.
    EXPECT_NEAR(child->RefBox->GetMarker(3)->GetPosition(), 500000 * 1.49896 / 1.5, 1.0);

    // Backscatter, base values and the shift of an added trace.
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto& bc = dynamic_cast<TfrmBC&>(dialog);
        QTest::mouseClick(bc.btnCancel, Qt::LeftButton);
        return bc.result();
    });
    Run(412);
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto& base = dynamic_cast<TfrmBase&>(dialog);
        QTest::mouseClick(base.btnClose, Qt::LeftButton);
        return base.result();
    });
    Run(426);
    ASSERT_TRUE(child->AddRef(SlopeRef("/x/two.sor"), true));
    child->RefList.Current = 1;
    // Read before the dialog opens, as the shift is checked against it; shifting up makes
    // LevelOffset smaller.
    const double offset = child->RefList.Get(1)->LevelOffset;
    ui.dialogAnswers.push_back([](QDialog& dialog) {
        auto& shift = dynamic_cast<TfrmRefShift&>(dialog);
        QTest::mouseClick(shift.btnShiftUp, Qt::LeftButton);
        QTest::mouseClick(shift.btnOk, Qt::LeftButton);
        return shift.result();
    });
    Run(507);
    EXPECT_LT(child->RefList.Get(1)->LevelOffset, offset);
    EXPECT_EQ(ui.unexpected, 0);
    // The list proves both the order of the dialogs and the trace each one was opened for: the
    // last names two.sor because trace 1 was made current.
    std::vector<std::string> shown;
    for (const auto& c : ui.calls)
        if (c.kind == "dialog")
            shown.push_back(c.text + " " + c.caption);
    EXPECT_EQ(shown, (std::vector<std::string>{"frmTH one.sor", "frmTH one.sor", "frmRI one.sor", "frmBC one.sor",
                                               "frmBase one.sor", "frmRefShift two.sor"}));
}

} // namespace
