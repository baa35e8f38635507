// Event marks of the active trace: made from the view's markers by the marker method, deleted and moved
// from the event-marks page, as the panel's, page's and menus' commands reach the document.
#include "handheld/doc/tests/commands_fixture.h"

#include "analysis/events/editing.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/util/globals.h"

#include <QTabBar>
#include <QTreeWidget>

#include <cmath>

namespace cmdtest {
namespace {

class MarksTest : public CommandsTest {
protected:
    TSorData* trace = nullptr;
    CEventMarksPage* page = nullptr;

    void SetUp() override {
        CommandsTest::SetUp();
        Start(true);
        page = &frame->m_wndTabBar.m_wndMarksPage;
        // The view refills the page's lists on every change of the events.
        QObject::connect(doc, &CLumetraDoc::Updated, [this](int) { FillLists(); });
    }
    // The active trace: the generated fibre with the given key events (distance in km, code; the
    // fibre's start first) and no vendor events.
    void Trace(const std::vector<std::pair<double, const char*>>& events) {
        AddTraces(1);
        trace = Active();
        for (const auto& [km, code] : events) {
            auto* e = new TSorBlockKeyEvents1E;
            e->EPT = static_cast<int32_t>(T(km));
            e->EC = code;
            ASSERT_GE(InsertEvent(trace, e, 0), 0) << km;
        }
        // The view's first update lays its markers out before the test places them.
        doc->UpdateAllViews(0);
        FillLists();
        ShowMarksPage();
    }
    double T(double km) const { return trace->DistanceToTime(km); }
    void Marker(int k, double km) { frame->m_pView->m_markerSet.GetMarker(k)->SetPosition(static_cast<int32_t>(std::lround(km * 10000))); }
    int Keys() const { return trace->keyEvents->events.count; }
    int Vendors() const { return trace->ozmEvents->events.count; }
    TSorBlockKeyEvents1E* Key(int i) const { return trace->keyEvents->GetEvent(i); }
    std::vector<std::string> Codes() const {
        std::vector<std::string> codes;
        for (int i = 0; i < Keys(); ++i) codes.push_back(Key(i)->EC.text);
        return codes;
    }
    void FillLists() {
        TSorData* t = Active();
        const int rows[] = {t ? t->keyEvents->events.count : 0, t ? t->ozmEvents->events.count : 0};
        QTreeWidget* lists[] = {page->m_pageEvents.m_lstBody, page->m_pageSections.m_lstBody};
        for (int l = 0; l < 2; ++l) {
            lists[l]->clear();
            for (int i = 0; i < rows[l]; ++i) new QTreeWidgetItem(lists[l], QStringList{QString::number(i + 1)});
        }
    }
    void ShowMarksPage() {
        CMainTabBar& bar = frame->m_wndTabBar;
        for (int i = 0; i < bar.m_tabCtrl->count() && !page->isVisible(); ++i)
            QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(i).center());
        ASSERT_TRUE(page->isVisible());
    }
    void ListTab(int tab) { QTest::mouseClick(page->m_tabLists, Qt::LeftButton, {}, page->m_tabLists->tabRect(tab).center()); }
    // A tap on a row of the shown list.
    void TapRow(QTreeWidget* list, int row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr) << row;
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        ASSERT_EQ(list->currentItem(), item);
    }
    int Selected(QTreeWidget* list) const {
        QTreeWidgetItem* item = list->currentItem();
        return item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
    }
};

TEST_F(MarksTest, VendorAndSpliceMarksFromTheMarkersOfTheMethod) {
    Trace({{0.0, "1F9999"}, {20.0, "0F9999"}, {25.0, "1E9999"}});
    const double km[] = {3.0, 4.0, 5.0, 6.5, 7.5};
    for (int k = 0; k < 5; ++k) Marker(k, km[k]);
    const struct {
        int methodCommand;
        const char* code;
        const char* technique;
    } vendor[] = {{CLumetraDoc::ID_MARKER_2PT_A, "GU9999", "2P"}, {CLumetraDoc::ID_MARKER_LSA, "DU9999", "LS"}};
    for (const auto& v : vendor) {
        SCOPED_TRACE(v.code);
        Command(v.methodCommand);
        hints.clear();
        const int before = Vendors();
        Command(CLumetraDoc::ID_CREATE_MARK);
        EXPECT_EQ(hints, std::vector<int>{10});
        ASSERT_EQ(Vendors(), before + 1);
        const TSorBlockOZMEvents1E* mark = trace->ozmEvents->GetEvent(Vendors() - 1);
        EXPECT_STREQ(mark->EC.text, v.code);
        EXPECT_STREQ(mark->LMT.text, v.technique);
        EXPECT_EQ(mark->ML[0], static_cast<int32_t>(T(4.0)));
        EXPECT_EQ(mark->ML[1], static_cast<int32_t>(T(6.5)));
        EXPECT_EQ(mark->ML[2], 0);
        EXPECT_STREQ(mark->CMT.text, " ");
    }
    EXPECT_EQ(Keys(), 3);

    Command(CLumetraDoc::ID_MARKER_SPLICE);
    // The splice layout places markers 0, 2 and 4 itself: the test puts them back.
    for (int k = 0; k < 5; ++k) Marker(k, km[k]);
    Command(CLumetraDoc::ID_CREATE_MARK_MENU);
    ASSERT_EQ(Codes(), (std::vector<std::string>{"1F9999", "0A9999", "0F9999", "1E9999"}));
    const TSorBlockKeyEvents1E* splice = Key(1);
    EXPECT_EQ(splice->EPT, static_cast<int32_t>(T(5.0)));
    // Location 5 is the insertion's measurement.
    const int32_t locations[] = {static_cast<int32_t>(T(3.0)), static_cast<int32_t>(T(4.0)), static_cast<int32_t>(T(6.5)),
                                 static_cast<int32_t>(T(7.5))};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(splice->ML[i], locations[i]) << i;

    // The ORL method makes nothing, but the views still hear of it.
    Command(CLumetraDoc::ID_MARKER_ORL);
    hints.clear();
    Command(CLumetraDoc::ID_CREATE_MARK);
    EXPECT_EQ(hints, std::vector<int>{10});
    EXPECT_EQ(Keys(), 4);
    EXPECT_EQ(Vendors(), 2);
    // Without traces nothing is made.
    doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    hints.clear();
    Command(CLumetraDoc::ID_CREATE_MARK);
    EXPECT_TRUE(hints.empty());
}

// Between two events the reflective event's regions stop at its neighbours: location 1 at the end of
// the region of the event before, location 4 at the next event; farther events do not count, nor does
// the last event of the table.
TEST_F(MarksTest, AReflectiveMarkStaysInsideItsNeighbours) {
    Trace({{0.0, "1F9999"}, {3.0, "0F9999"}, {5.0, "0F9999"}, {7.0, "0F9999"}, {8.0, "0F9999"}, {25.0, "1E9999"}});
    Key(1)->ML[2] = static_cast<int32_t>(T(3.1));
    Key(2)->ML[2] = static_cast<int32_t>(T(5.2));
    Marker(1, 6.0);
    Marker(3, 6.3);
    Command(CLumetraDoc::ID_MARKER_REFL);
    Command(CLumetraDoc::ID_CREATE_MARK);
    ASSERT_EQ(Keys(), 7);
    const TSorBlockKeyEvents1E* mark = Key(3);
    // Whether it reflects is the insertion's measurement (this fibre has no reflection there).
    EXPECT_EQ(std::string(mark->EC.text).substr(1), "A9999");
    EXPECT_EQ(mark->EPT, static_cast<int32_t>(T(6.0)));
    EXPECT_EQ(mark->ML[0], Key(2)->ML[2]);
    EXPECT_EQ(mark->ML[1], static_cast<int32_t>(T(6.0)));
    const double pulse = DivideByFifth(1.5 * trace->GetPulseWidthAt(0));
    EXPECT_EQ(mark->ML[2], static_cast<int32_t>(T(6.0) + pulse));
    EXPECT_EQ(mark->ML[3], Key(4)->EPT);

    // Alone, the windows of 4 km on either side hold; only the last event lies inside them.
    doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
    Trace({{0.0, "1F9999"}, {12.0, "1E9999"}});
    Marker(1, 10.0);
    Command(CLumetraDoc::ID_CREATE_MARK);
    ASSERT_EQ(Keys(), 3);
    EXPECT_EQ(Key(1)->ML[0], static_cast<int32_t>(T(10.0) - T(4.0)));
    EXPECT_EQ(Key(1)->ML[3], static_cast<int32_t>(T(10.0) + pulse + T(4.0)));
}

// A trace with a user offset (a launch cable of 1 km before the zero point) stores its event times from the
// offset: a mark made from the markers stands where they were put, at the distances the view shows.
TEST_F(MarksTest, AMarkOnATraceWithAUserOffsetStandsWhereItWasPut) {
    AddTraces(1);
    trace = Active();
    trace->genParams->UO = static_cast<int32_t>(T(1.0) - T(0.0));
    const std::pair<double, const char*> events[] = {{0.0, "1F9999"}, {10.0, "0F9999"}, {25.0, "1E9999"}};
    for (const auto& [km, code] : events) {
        auto* e = new TSorBlockKeyEvents1E;
        e->EPT = trace->StoredTimeOf(T(km));
        e->EC = code;
        ASSERT_GE(InsertEvent(trace, e, 0), 0) << km;
    }
    doc->UpdateAllViews(0);
    FillLists();
    ShowMarksPage();
    auto km = [&](int32_t stored) { return trace->TimeToDistance(trace->EventTimeToTraceTime(stored)); };
    constexpr double kNear = 1e-4; // 10 cm
    const double at[] = {3.0, 4.0, 5.0, 6.5, 7.5};
    auto place = [&] {
        for (int k = 0; k < 5; ++k) Marker(k, at[k]);
    };

    Command(CLumetraDoc::ID_MARKER_2PT_A);
    place();
    Command(CLumetraDoc::ID_CREATE_MARK);
    ASSERT_EQ(Vendors(), 1);
    EXPECT_NEAR(km(trace->ozmEvents->GetEvent(0)->ML[0]), 4.0, kNear);
    EXPECT_NEAR(km(trace->ozmEvents->GetEvent(0)->ML[1]), 6.5, kNear);

    Command(CLumetraDoc::ID_MARKER_SPLICE);
    place();
    Command(CLumetraDoc::ID_CREATE_MARK);
    ASSERT_EQ(Keys(), 4);
    const TSorBlockKeyEvents1E* splice = Key(1);
    EXPECT_NEAR(km(splice->EPT), 5.0, kNear);
    const double locations[] = {3.0, 4.0, 6.5, 7.5};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(km(splice->ML[i]), locations[i], kNear) << i;

    // The reflective mark's regions stop at its neighbours, read at their stored places too.
    Command(CLumetraDoc::ID_MARKER_REFL);
    Marker(1, 8.0);
    Marker(3, 8.3);
    Command(CLumetraDoc::ID_CREATE_MARK);
    ASSERT_EQ(Keys(), 5);
    const TSorBlockKeyEvents1E* reflective = Key(2);
    EXPECT_NEAR(km(reflective->EPT), 8.0, kNear);
    EXPECT_EQ(reflective->ML[0], splice->ML[2]);
    EXPECT_EQ(reflective->ML[3], Key(3)->EPT);
    EXPECT_NEAR(km(Key(3)->EPT), 10.0, kNear);

    // Moved, the splice may go up to the next event, where the view shows it.
    std::vector<TMoveMarkerRequest> shown;
    TraceDialogs().moveMarker = [&](const TMoveMarkerRequest& r) {
        shown.push_back(r);
        return true;
    };
    TapRow(page->m_pageEvents.m_lstBody, 1);
    Command(CLumetraDoc::ID_MOVE_MARK);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0].upperLimitKm, 8.0, kNear);
    doc->EnableMainControls();
    TraceDialogs().moveMarker = nullptr;
}

TEST_F(MarksTest, DeletingOnTheEventsTabSparesTheStartAndTheEnds) {
    Trace({{0.0, "1F9999"}, {3.0, "0F9999"}, {5.0, "0F9999"}, {7.0, "1F9999"}, {25.0, "1E9999"}});
    QTreeWidget* list = page->m_pageEvents.m_lstBody;
    CEventBar& strip = frame->m_pView->m_eventBar;
    // The strip's marks of the four key events after the start.
    for (int i = 1; i < 5; ++i) strip.Add(new CEventMark(CEventMark::kLoss, i, 0, -1));
    auto deleteRow = [&](int row) {
        if (row >= 0) TapRow(list, row);
        hints.clear();
        Command(CLumetraDoc::ID_DELETE_MARK);
    };
    deleteRow(-1); // no row chosen
    deleteRow(0);  // the start
    deleteRow(4);  // the end
    EXPECT_EQ(Keys(), 5);
    EXPECT_TRUE(hints.empty());
    // The tap on the end's row made its mark active; nothing else changed.
    EXPECT_EQ(strip.GetActiveMark(), 3);

    deleteRow(2);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"1F9999", "0F9999", "1F9999", "1E9999"}));
    EXPECT_EQ(hints, std::vector<int>{10});
    EXPECT_EQ(Selected(list), 2);
    EXPECT_EQ(strip.GetActiveMark(), 1);
    deleteRow(1);
    deleteRow(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"1F9999", "1E9999"}));
    EXPECT_EQ(Selected(list), 1);
}

TEST_F(MarksTest, DeletingOnTheSectionsTabNeedsAChosenRow) {
    Trace({{0.0, "1F9999"}, {25.0, "1E9999"}});
    Command(CLumetraDoc::ID_MARKER_2PT_B);
    for (double km : {2.0, 9.0}) {
        Marker(1, km);
        Marker(3, km + 1.0);
        Command(CLumetraDoc::ID_CREATE_MARK);
    }
    ASSERT_EQ(Vendors(), 2);
    ListTab(1);
    QTreeWidget* list = page->m_pageSections.m_lstBody;
    CEventBar& strip = frame->m_pView->m_eventBar;
    // The strip: a mark without partner, then one opening section per vendor event.
    strip.Clear();
    strip.Add(new CEventMark(CEventMark::kReflective, 1, 0, -1));
    strip.Add(new CEventMark(CEventMark::kSectionStart, 0, 0, -1));
    strip.Add(new CEventMark(CEventMark::kSectionStart, 0, 0, 3));
    strip.Add(new CEventMark(CEventMark::kSectionStart, 1, 0, 2));

    list->setCurrentItem(nullptr);
    list->clearSelection();
    hints.clear();
    Command(CLumetraDoc::ID_DELETE_MARK);
    EXPECT_EQ(Vendors(), 2);
    EXPECT_EQ(hints, std::vector<int>{10});
    EXPECT_EQ(Selected(list), -1);

    TapRow(list, 1);
    Command(CLumetraDoc::ID_DELETE_MARK);
    ASSERT_EQ(Vendors(), 1);
    EXPECT_EQ(trace->ozmEvents->GetEvent(0)->ML[0], static_cast<int32_t>(T(2.0)));
    EXPECT_EQ(Selected(list), 0);
    // The strip was built again from the trace: the end's mark, then the remaining section's start.
    EXPECT_EQ(strip.GetActiveMark(), 1);
    TapRow(list, 0);
    Command(CLumetraDoc::ID_DELETE_MARK);
    EXPECT_EQ(Vendors(), 0);
    // No section left: the strip is built again from the trace after the tables, so no mark is active.
    EXPECT_EQ(strip.GetActiveMark(), -1);
}

TEST_F(MarksTest, DeleteAllKeepsTheStartAndTheEnds) {
    const struct {
        std::vector<std::pair<double, const char*>> events;
        int command;
        std::vector<std::string> left;
    } cases[] = {
        {{{0.0, "1F9999"}, {3.0, "0F9999"}, {5.0, "1F9999"}, {25.0, "1E9999"}}, CLumetraDoc::ID_DELETE_ALL_MARKS,
         {"1F9999", "1E9999"}},
        {{{0.0, "1F9999"}, {10.0, "0E9999"}, {12.0, "0F9999"}}, CLumetraDoc::ID_DELETE_ALL_MARKS2,
         {"1F9999", "0E9999", "0F9999"}},
        {{{0.0, "1F9999"}, {4.0, "0A9999"}, {10.0, "1O9999"}, {12.0, "0F9999"}, {14.0, "0D9999"}},
         CLumetraDoc::ID_DELETE_ALL_MARKS, {"1F9999", "1O9999", "0F9999", "0D9999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left.size());
        while (doc->m_pTraceList->GetCount() > 0) doc->m_pTraceList->Remove(0, false, CTraceList::kMaxTraces);
        Trace(c.events);
        Command(CLumetraDoc::ID_MARKER_2PT_A);
        Marker(1, 1.0);
        Marker(3, 2.0);
        Command(CLumetraDoc::ID_CREATE_MARK);
        ASSERT_EQ(Vendors(), 1);
        hints.clear();
        Command(c.command);
        EXPECT_EQ(Codes(), c.left);
        EXPECT_EQ(Vendors(), 0);
        EXPECT_EQ(hints, std::vector<int>{10});
    }
}

TEST_F(MarksTest, MovingAMarkFillsTheMoveDialogAndLocksTheMainControls) {
    Trace({{0.0, "1F9999"}, {3.0, "0F9999"}, {5.0, "0F9999"}, {25.0, "1E9999"}});
    g_pDistanceUnit->SetType(0);
    const double unit = g_pDistanceUnit->FromKmCurrent(1.0);
    const double km[] = {2.5, 2.9, 3.0, 3.2, 3.6};
    for (int k = 0; k < 5; ++k) Marker(k, km[k]);
    // The view puts the markers on the event's own marker locations before the dialog reads them.
    for (int k : {0, 1, 2, 3}) Key(1)->ML[k] = static_cast<int32_t>(std::lround(T(km[k < 2 ? k : k + 1])));
    std::vector<TMoveMarkerRequest> shown;
    bool present = true;
    TraceDialogs().moveMarker = [&](const TMoveMarkerRequest& r) {
        shown.push_back(r);
        return present;
    };
    QTreeWidget* list = page->m_pageEvents.m_lstBody;
    CLumetraView& view = *frame->m_pView;

    // Nothing chosen, or the sections shown: nothing happens.
    Command(CLumetraDoc::ID_MOVE_MARK);
    TapRow(list, 1);
    ListTab(1);
    Command(CLumetraDoc::ID_MOVE_MARK);
    EXPECT_TRUE(shown.empty());
    ListTab(0);

    TapRow(list, 1);
    Command(CLumetraDoc::ID_MOVE_MARK);
    ASSERT_EQ(shown.size(), 1u);
    const TMoveMarkerRequest& r = shown[0];
    EXPECT_EQ(r.event, 1);
    EXPECT_EQ(r.pEvent, Key(1));
    EXPECT_FALSE(r.endEvent);
    EXPECT_FALSE(r.firstEvent);
    EXPECT_NEAR(r.upperLimitKm, 5.0, 1e-3);
    ASSERT_EQ(r.markerCount, 5);
    for (int k = 0; k < 5; ++k) {
        // Positions in 0.1 m: the view's placement truncates to its unit.
        EXPECT_NEAR(r.positions[k], km[k] * unit, 2e-4) << k;
        EXPECT_NEAR(r.upper[k], k < 4 ? km[k + 1] * unit : r.upperLimitKm * unit, 2e-4) << k;
        if (k > 0) {
            EXPECT_NEAR(r.lower[k], km[k - 1] * unit, 2e-4) << k;
        }
    }
    ASSERT_EQ(view.m_markersToEvent.size(), 1u);
    EXPECT_EQ(view.m_markersToEvent[0].event, 1);
    EXPECT_TRUE(view.m_markersToEvent[0].keyEvents);
    EXPECT_EQ(view.m_markersToEvent[0].flag, 1);
    EXPECT_FALSE(frame->m_wndControlPanel.isEnabled());
    EXPECT_FALSE(frame->m_wndTabBar.isEnabled());
    EXPECT_FALSE(view.isEnabled());
    doc->EnableMainControls(); // the dialog closes
    EXPECT_TRUE(frame->m_wndControlPanel.isEnabled() && frame->m_wndTabBar.isEnabled() && view.isEnabled());

    // The fibre's end: markers 3 and 4 go to the trace's end; three markers move, up to that end.
    TapRow(list, 3);
    Command(CLumetraDoc::ID_MOVE_MARK);
    ASSERT_EQ(shown.size(), 2u);
    const double endKm = trace->TimeToDistance(trace->GetEndTime());
    EXPECT_TRUE(shown[1].endEvent);
    EXPECT_EQ(shown[1].markerCount, 3);
    EXPECT_NEAR(shown[1].upperLimitKm, endKm, 1e-9);
    EXPECT_EQ(view.m_markerSet.GetMarker(3)->GetPosition(), static_cast<int32_t>(endKm * 10000));
    EXPECT_EQ(view.m_markerSet.GetMarker(4)->GetPosition(), static_cast<int32_t>(endKm * 10000) - 1);
    EXPECT_NEAR(shown[1].upper[2], endKm * unit, 1e-9);
    doc->EnableMainControls();

    // Without the dialog the user is told; nothing is locked.
    TraceDialogs().moveMarker = nullptr;
    ExpectNotice();
    TapRow(list, 0);
    Command(CLumetraDoc::ID_MOVE_MARK);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.contains("Переместить отметку")) << notices[0].text.toStdString();
    EXPECT_TRUE(frame->m_wndControlPanel.isEnabled());
}

} // namespace
} // namespace cmdtest
