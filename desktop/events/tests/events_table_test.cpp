// The events table and the event edit dialog on a real trace window: the grids' cells, the comment
// edit, delete, markers, the move dialog with its limits and units, copying and the unit change.
#include "analysis/events/measure.h"
#include "common/base/logfile.h"
#include "desktop/child/tests/child_fixture.h"
#include "desktop/display/markers.h"
#include "desktop/events/event_move.h"
#include "desktop/events/events_table.h"
#include "desktop/refbox/refbox.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A log that keeps its lines.
class TKeptLog : public TLogFile {
public:
    TKeptLog() : TLogFile("", 0, 0) {}
    std::vector<std::string> lines;
    void Message(char source, const char* text, const char*) override {
        lines.push_back(std::string(1, source) + " " + text);
    }
};

class EventsTable : public ChildTest {
protected:
    std::unique_ptr<TfrmEventsTable> table;
    TKeptLog log;
    TfrmChild* child = nullptr;

    void SetUp() override {
        ChildTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        table = std::make_unique<TfrmEventsTable>(nullptr, host.unit, &log);
        host.table = table.get();
    }
    void TearDown() override {
        host.table = nullptr;
        table.reset();
        ChildTest::TearDown();
    }

    // 10 km of fibre falling 0.2 dB/km, its key events: a reflective start, a splice, a saturated
    // reflection with high attenuation before it, an 'O' end and the 'E' fibre end; three sections.
    static TRef* EventsRef(const char* name) {
        auto* ref = new TRef(TString(name));
        ref->data->Assign(test_traces::MakeTrace(2000, 0.005, [](int32_t i) { return -2.0 - 0.001 * i; }).get());
        ref->data->InitLevels();
        TSorData& d = *ref->data;
        test_traces::AddKeyEvent(d, 0.0, "1F9999", 0.0, -45.0, 0.0);
        test_traces::AddKeyEvent(d, 2.0, "0F9999", 0.3, 0.0, 0.2);
        test_traces::AddKeyEvent(d, 4.0, "2F9999", 0.5, -10.0, 0.35);
        test_traces::AddKeyEvent(d, 7.0, "0O9999", 0.4, 0.0, 0.2);
        test_traces::AddKeyEvent(d, 10.0, "1E9999", 0.2, -30.0, 0.2);
        const double ml[][4] = {{0, 0, 0.1, 1.5}, {1.0, 1.8, 2.2, 3.0}, {3.0, 3.8, 4.3, 5.0}, {6.0, 6.8, 0, 0},
                                {8.5, 9.5, 0, 0}};
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k)
                d.keyEvents->GetEvent(i)->ML[k] = test_traces::TimeOfKm(d, ml[i][k]);
        d.keyEvents->EEL = 3456;
        d.keyEvents->ORL = 32100;
        test_traces::AddVendorEvent(d, 1.0, 3.0, 0.5);
        test_traces::AddVendorEvent(d, 5.0, 5.0, 0.2);
        test_traces::AddVendorEvent(d, 6.0, 6.5, 0.4);
        return ref;
    }

    TfrmChild* OpenWindow(TRef* ref) {
        child = host.NewChildWindow(ref->FileName.c_str());
        EXPECT_TRUE(child->AddRef(ref, true));
        child->resize(800, 500);
        child->show();
        QApplication::processEvents();
        child->FormActivate();
        return child;
    }
    // The table shown and active, as after command 410.
    void ShowTable() {
        table->show();
        table->activateWindow();
        ASSERT_TRUE(Active(table.get()));
    }
    // The time the table stores for a distance: rounded on the trace's time axis.
    int32_t EventTimeOf(double km) {
        const TSorData& d = Trace();
        return static_cast<int32_t>(std::trunc(d.LocationTime(km) + 0.5)) - d.genParams->UO;
    }
    // A window shown gets the keyboard once the activation is through.
    static bool Active(QWidget* w) {
        return QTest::qWaitFor([w] { return w->isActiveWindow(); });
    }
    TSorData& Trace() { return *child->RefList.CurrentRef()->data; }
    static std::vector<std::string> Row(const QTableWidget* grid, int row) {
        std::vector<std::string> cells;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem* item = grid->item(row, c);
            cells.push_back(item ? item->text().toStdString() : std::string());
        }
        return cells;
    }
    void ClickRow(QTableWidget* grid, int row, int column = 2) {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void Page(QWidget* page) { table->pgcEvents->setCurrentWidget(page); }
    // Types into a dialog edit and leaves it as a user does.
    static void Enter(QDoubleSpinBox* spin, const QString& text) {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, text);
        QTest::keyClick(spin, Qt::Key_Tab);
    }
    static std::string Text(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w))
            return l->text().toStdString();
        return {};
    }
    static std::string Comment(const TString& cmt) { return cmt.c_str() ? cmt.c_str() : ""; }
    // Key presses carrying text, for letters the test keyboard does not have.
    static void Type(QWidget* w, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
    // The text of an event time of the trace as the table writes locations.
    std::string Km(int32_t t) {
        char text[32];
        const TSorData& d = Trace();
        return host.unit.FormatCurrent(text, d.LocationKm(d.EventTimeToTraceTime(t)), false);
    }
};

TEST_F(EventsTable, GridsHoldTheEventsOfTheAttachedTrace) {
    OpenWindow(EventsRef("/x/link.sor"));
    ASSERT_EQ(table->AttachedRef(), child->RefList.CurrentRef());
    EXPECT_EQ(table->windowTitle().toStdString(), "Event Table - [link.sor]");

    const QTableWidget* sor = table->grdEventsSOR;
    ASSERT_EQ(sor->rowCount(), 5);
    using Cells = std::vector<std::string>;
    auto key = [this](int i) { return Km(Trace().keyEvents->GetEvent(i)->EPT); };
    EXPECT_EQ(Row(sor, 0), (Cells{"0", "R", "0.00000", "-45.000", "0.000", "", "", "F", ""}));
    EXPECT_EQ(Row(sor, 1), (Cells{"1", "S", key(1), "", "0.300", "0.200", "0.400", "F", ""}));
    EXPECT_EQ(Row(sor, 2), (Cells{"2", "R", key(2), ">-10.000", "0.500", "*0.350", "1.400", "F", ""}));
    EXPECT_EQ(Row(sor, 3), (Cells{"3", "S", key(3), "", "0.400", "0.200", "2.500", "O", ""}));
    EXPECT_EQ(Row(sor, 4), (Cells{"4", "R", key(4), "-30.000", ">3.000", "0.200", "3.500", "E", ""}));
    EXPECT_EQ(key(1).substr(0, 4), "2.00");
    EXPECT_TRUE(sor->isColumnHidden(8));
    EXPECT_EQ(table->lblEELvalue->text().toStdString(), "3.456");
    EXPECT_EQ(table->lblORLvalue->text().toStdString(), "32.100");

    const QTableWidget* ozm = table->grdEventsOZM;
    ASSERT_EQ(ozm->rowCount(), 3);
    auto at = [this](int i, int k) { return Km(Trace().ozmEvents->GetEvent(i)->ML[k]); };
    EXPECT_EQ(Row(ozm, 0), (Cells{"1", at(0, 0), at(0, 1), "0.500", "0.250", "2P"}));
    EXPECT_EQ(Row(ozm, 1), (Cells{"2", at(1, 0), at(1, 1), "0.200", "?", "2P"}));
    EXPECT_EQ(Row(ozm, 2), (Cells{"3", at(2, 0), at(2, 1), "0.400", "*0.800", "2P"}));

    // Only the key-event and section pages for a trace without the instrument's own list.
    auto visible = [this](QWidget* page) { return table->pgcEvents->isTabVisible(table->pgcEvents->indexOf(page)); };
    EXPECT_TRUE(visible(table->tbsEventsSOR));
    EXPECT_TRUE(visible(table->tbsEventsOZM));
    EXPECT_FALSE(visible(table->tbsEventsKQ));
    EXPECT_FALSE(visible(table->tbsRFTSEvents));
    EXPECT_FALSE(visible(table->tbsEmbDelta));
}

// A section stored with no attenuation measured (0) reads "-", never a figure, and the cumulative loss adds
// nothing for it.
TEST_F(EventsTable, ASectionWithNoAttenuationMeasuredReadsADash) {
    TRef* ref = EventsRef("/x/short.sor");
    ref->data->keyEvents->GetEvent(3)->ACI = 0;
    OpenWindow(ref);
    const QTableWidget* sor = table->grdEventsSOR;
    ASSERT_EQ(sor->rowCount(), 5);
    EXPECT_EQ(Row(sor, 3)[5], "-");
    EXPECT_EQ(Row(sor, 3)[6], "1.900"); // 1.400 and event 2's loss, nothing for the section
    EXPECT_EQ(Row(sor, 4)[6], "2.900");
}

TEST_F(EventsTable, TheInstrumentsOwnListHasItsPageOnlyForItsTwoKinds) {
    TRef* ref = EventsRef("/x/kq.sor");
    TSorBlockOZMParameters& p = *ref->data->ozmParams;
    p.KQFL = 1;
    p.TKQ = 3;
    p.KQEvents = {{1, 100}, {3, 500}, {4, 0}};
    OpenWindow(ref);
    QWidget* kq = table->tbsEventsKQ;
    ASSERT_TRUE(table->pgcEvents->isTabVisible(table->pgcEvents->indexOf(kq)));
    EXPECT_TRUE(table->KQPageMode());
    EXPECT_EQ(table->pgcEvents->tabText(table->pgcEvents->indexOf(kq)).toStdString(), "KVB : events");
    const QTableWidget* grid = table->grdEventsKQ;
    ASSERT_EQ(grid->rowCount(), 3);
    char expected[32];
    host.unit.FormatCurrent(expected, ref->data->LocationKm(ref->data->fxdParams->PointToTime(100)), false);
    EXPECT_EQ(Row(grid, 0), (std::vector<std::string>{"1", "R", expected}));
    EXPECT_EQ(Row(grid, 1)[1], "S");
    EXPECT_EQ(Row(grid, 2), (std::vector<std::string>{"3", "", "нет сигнала"}));

    // On the list's page the event buttons and the comment are off.
    Page(kq);
    EXPECT_FALSE(table->btnEventDel->isEnabled());
    EXPECT_FALSE(table->btnEventMove->isEnabled());
    EXPECT_FALSE(table->EditComment->isEnabled());

    // Another kind (0, 3) hides the page and goes back to the key events.
    for (int16_t kqfl : {int16_t{0}, int16_t{3}}) {
        Page(kq);
        p.KQFL = kqfl;
        table->AttachRef(ref, child);
        EXPECT_FALSE(table->pgcEvents->isTabVisible(table->pgcEvents->indexOf(kq))) << kqfl;
        EXPECT_EQ(table->ActivePage(), table->tbsEventsSOR) << kqfl;
    }
    p.KQFL = 2;
    table->AttachRef(ref, child);
    EXPECT_FALSE(table->KQPageMode());
    EXPECT_EQ(table->pgcEvents->tabText(table->pgcEvents->indexOf(kq)).toStdString(), "KQ-5 : events");
}

TEST_F(EventsTable, ATraceWithoutEventsShowsNoRowsAndTheBlockSummary) {
    auto* ref = new TRef(TString("/x/bare.sor"));
    ref->data->Assign(test_traces::MakeTrace(500, 0.01, [](int32_t i) { return -1.0 - 0.002 * i; }).get());
    ref->data->keyEvents->EEL = 1234;
    ref->data->keyEvents->ORL = 40500;
    OpenWindow(ref);
    ShowTable();
    EXPECT_EQ(table->grdEventsSOR->rowCount(), 0);
    EXPECT_FALSE(table->EditComment->isEnabled());
    EXPECT_TRUE(table->EditComment->text().isEmpty());
    EXPECT_EQ(table->lblEELvalue->text().toStdString(), "1.234");
    EXPECT_EQ(table->lblORLvalue->text().toStdString(), "40.500");
    EXPECT_TRUE(table->lblORLUnit->isVisible());
    // A figure the file does not hold reads "not measured", without a unit, as the report says it.
    ref->data->keyEvents->ORL = 0;
    table->AttachRef(ref, child);
    EXPECT_EQ(table->lblORLvalue->text().toStdString(), "not measured");
    EXPECT_FALSE(table->lblORLUnit->isVisible());
    EXPECT_EQ(table->lblEELvalue->text().toStdString(), "1.234");
    EXPECT_TRUE(table->lblEELUnit->isVisible());
    // Fillers some instruments store where they measured nothing read the same.
    const std::pair<int32_t, uint16_t> fillers[] = {{-2030174204, 65535}, {200001, 65535}, {-100001, 65535}};
    for (const auto& [eel, orl] : fillers) {
        ref->data->keyEvents->EEL = eel;
        ref->data->keyEvents->ORL = orl;
        table->AttachRef(ref, child);
        EXPECT_EQ(table->lblEELvalue->text().toStdString(), "not measured") << eel;
        EXPECT_EQ(table->lblORLvalue->text().toStdString(), "not measured");
        EXPECT_FALSE(table->lblEELUnit->isVisible());
    }
    ref->data->keyEvents->EEL = 1234;
    table->AttachRef(ref, child);

    // Delete without a row deletes nothing, on both pages; the copy is one line of empty cells.
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    Page(table->tbsEventsOZM);
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    EXPECT_EQ(Trace().keyEvents->events.count, 0);
    Page(table->tbsEventsSOR);
    table->mnCopyTable->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "\t\t\t\t\t\t\t\t\t\r\n");
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(EventsTable, ACommentIsStoredWhenTheEditIsLeftAndOnlyIntoItsEvent) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    child->Modified = false;
    ClickRow(table->grdEventsSOR, 1);
    QTest::mouseClick(table->EditComment, Qt::LeftButton);
    table->EditComment->selectAll();
    Type(table->EditComment, QString::fromUtf8("сварка 1"));
    // The same row chosen again keeps what is typed.
    table->grdEventsSOR->setCurrentCell(1, 4);
    EXPECT_EQ(table->EditComment->text().toStdString(), "сварка 1");
    QTest::keyClick(table->EditComment, Qt::Key_Return);
    EXPECT_EQ(Comment(Trace().keyEvents->GetEvent(1)->CMT), "\xf1\xe2\xe0\xf0\xea\xe0 1"); // code page 1251
    EXPECT_TRUE(child->Modified);

    // Choosing a row loads its comment; a vendor row its own.
    ClickRow(table->grdEventsSOR, 3);
    EXPECT_EQ(table->EditComment->text().toStdString(), " ");
    ClickRow(table->grdEventsSOR, 1);
    EXPECT_EQ(table->EditComment->text().toStdString(), "сварка 1");

    // The shown event deleted while its comment is being typed: the edit then shows the event that
    // took its row, and what was typed reaches no other event.
    ClickRow(table->grdEventsSOR, 2);
    QTest::mouseClick(table->EditComment, Qt::LeftButton);
    QTest::keyClicks(table->EditComment, "gone");
    ui.messageAnswers = {IDYES};
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    ASSERT_EQ(Trace().keyEvents->events.count, 4);
    EXPECT_EQ(table->EditComment->text().toStdString(), " ");
    QTest::mouseClick(table->EditComment, Qt::LeftButton);
    QTest::keyClick(table->EditComment, Qt::Key_Return);
    for (int i = 0; i < Trace().keyEvents->events.count; ++i)
        EXPECT_EQ(Comment(Trace().keyEvents->GetEvent(i)->CMT).find("gone"), std::string::npos) << i;
}

TEST_F(EventsTable, DeleteKeepsTheStartAndTheEndTypeEvents) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    for (int row : {0, 3, 4}) {
        ClickRow(table->grdEventsSOR, row);
        QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
        EXPECT_EQ(Trace().keyEvents->events.count, 5) << row;
    }
    EXPECT_TRUE(ui.Messages().empty()); // nothing to ask for events that stay
    // The user is asked first: No keeps the event, Yes deletes it.
    ClickRow(table->grdEventsSOR, 2);
    ui.messageAnswers = {IDNO, IDYES};
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    EXPECT_EQ(Trace().keyEvents->events.count, 5);
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    ASSERT_EQ(ui.Messages().size(), 2u);
    EXPECT_EQ(ui.Messages()[0].text, "Delete event 2?");
    EXPECT_EQ(ui.Messages()[0].flags, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
    ASSERT_EQ(Trace().keyEvents->events.count, 4);
    EXPECT_EQ(table->grdEventsSOR->rowCount(), 4);
    EXPECT_EQ(Row(table->grdEventsSOR, 2)[7], "O");
    // Vendor sections go from their own page.
    Page(table->tbsEventsOZM);
    ClickRow(table->grdEventsOZM, 1);
    ui.messageAnswers = {IDYES};
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    ASSERT_EQ(Trace().ozmEvents->events.count, 2);
    EXPECT_EQ(Row(table->grdEventsOZM, 1)[1], Km(Trace().ozmEvents->GetEvent(1)->ML[0]));
    EXPECT_TRUE(child->Modified);
}

TEST_F(EventsTable, MarkersOnAnEndEventReachTheTraceEnd) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    ClickRow(table->grdEventsSOR, 1);
    QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
    const TSorData& d = Trace();
    auto position = [&d](int32_t t) { return static_cast<int32_t>(std::trunc(d.LocationKm(t) * 100000.0)); };
    EXPECT_EQ(child->RefBox->GetMarker(2)->GetPosition(), position(d.keyEvents->GetEvent(1)->EPT));
    // The lines stand on the fibre between the events, on either side of this one.
    EXPECT_GT(child->RefBox->GetMarker(0)->GetPosition(), position(d.keyEvents->GetEvent(0)->EPT));
    EXPECT_LT(child->RefBox->GetMarker(1)->GetPosition(), child->RefBox->GetMarker(2)->GetPosition());
    EXPECT_GT(child->RefBox->GetMarker(3)->GetPosition(), child->RefBox->GetMarker(2)->GetPosition());
    EXPECT_LT(child->RefBox->GetMarker(4)->GetPosition(), position(d.keyEvents->GetEvent(2)->EPT));

    ClickRow(table->grdEventsSOR, 4);
    QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
    const double end = d.LocationKm(d.GetEndTime());
    EXPECT_EQ(child->RefBox->GetMarker(4)->GetPosition(), static_cast<int32_t>(std::trunc(end * 100000.0)));
    EXPECT_EQ(child->RefBox->GetMarker(3)->GetPosition(), static_cast<int32_t>(std::trunc(end * 100000.0 - 1)));
}

TEST_F(EventsTable, MovedPositionsAreTheSameInKilometresAndInMetres) {
    std::vector<int32_t> stored;
    for (int32_t unit : {TLenUnit::kKm, TLenUnit::kM}) {
        host.unit.SetType(unit);
        table->UpdateUnits();
        OpenWindow(EventsRef("/x/link.sor"));
        ShowTable();
        ClickRow(table->grdEventsSOR, 1);
        QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
        TfrmEventMove& dialog = *table->frmEventMove;
        ASSERT_TRUE(dialog.isVisible());
        ASSERT_TRUE(Active(&dialog));
        EXPECT_FALSE(table->isVisible());
        ASSERT_TRUE(Active(&dialog));
        EXPECT_EQ(dialog.EditMain->decimals(), unit == TLenUnit::kKm ? 5 : 0);
        Enter(dialog.EditMain, unit == TLenUnit::kKm ? "2.10000" : "2100");
        Enter(dialog.EditLeftMain, unit == TLenUnit::kKm ? "1.70000" : "1700");
        // The edits drive the markers and chain their limits.
        EXPECT_EQ(child->RefBox->GetMarker(2)->GetPosition(), 210000);
        EXPECT_DOUBLE_EQ(dialog.EditRightMain->minimum(), dialog.EditMain->value());
        EXPECT_DOUBLE_EQ(dialog.EditLeft->maximum(), dialog.EditLeftMain->value());
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(table->isVisible());
        const TSorBlockKeyEvents1E* e = Trace().keyEvents->GetEvent(1);
        stored.insert(stored.end(), {e->EPT, e->ML[1]});
        EXPECT_EQ(Comment(e->EC).substr(0, 2), "0M");
        EXPECT_TRUE(child->Modified);
        EXPECT_EQ(Row(table->grdEventsSOR, 1)[2], unit == TLenUnit::kKm ? "2.10000" : "2100");
        child->Modified = false;
        ASSERT_TRUE(child->close());
        host.children.clear();
    }
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], stored[2]);
    EXPECT_EQ(stored[1], stored[3]);
}

TEST_F(EventsTable, TheMoveDialogFollowsTheEventAndTheMarkers) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    TfrmEventMove& dialog = *table->frmEventMove;
    const TSorData& d = Trace();
    const double end = d.LocationKm(d.GetEndTime());

    // An end-type event: ML1, ML2 and EPT only, EPT up to the trace end.
    ClickRow(table->grdEventsSOR, 4);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(Active(&dialog));
    EXPECT_TRUE(dialog.panBottom->isHidden());
    EXPECT_NEAR(dialog.EditMain->maximum(), end, 1e-5);
    // Cancel changes nothing and brings the table back.
    const int32_t ept = d.keyEvents->GetEvent(4)->EPT;
    Enter(dialog.EditMain, "9.90000");
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(d.keyEvents->GetEvent(4)->EPT, ept);
    EXPECT_EQ(Comment(d.keyEvents->GetEvent(4)->EC), "1E9999");

    // Marker 2 moved in the window: the main edit and its neighbours' limits follow.
    ClickRow(table->grdEventsSOR, 1);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(Active(&dialog));
    EXPECT_FALSE(dialog.panBottom->isHidden());
    child->RefBox->MarkersBox()->SetMarkerPosition(2, 205000, true);
    EXPECT_NEAR(dialog.EditMain->value(), 2.05, 1e-9);
    EXPECT_NEAR(dialog.EditLeftMain->maximum(), 2.05, 1e-9);
    EXPECT_NEAR(dialog.EditRightMain->minimum(), 2.05, 1e-9);
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);

    // The type box on a saturated event starts at S and writes a non-reflective event.
    ClickRow(table->grdEventsSOR, 2);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    EXPECT_FALSE(dialog.rbtnSEvent->isEnabled());
    QTest::mouseClick(dialog.cbxChangeReflection, Qt::LeftButton, {}, QPoint(6, dialog.cbxChangeReflection->height() / 2));
    EXPECT_TRUE(dialog.rbtnSEvent->isChecked());
    EXPECT_TRUE(dialog.rbtnSEvent->isEnabled());
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    EXPECT_EQ(Comment(d.keyEvents->GetEvent(2)->EC).substr(0, 2), "0M");
}

TEST_F(EventsTable, ASectionMoveTheTraceRefusesKeepsTheSection) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    TfrmEventMove& dialog = *table->frmEventMove;
    Page(table->tbsEventsOZM);
    ClickRow(table->grdEventsOZM, 0);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(Active(&dialog));
    EXPECT_TRUE(dialog.EditMain->isHidden());
    EXPECT_TRUE(dialog.cbxChangeReflection->isHidden());
    // Past the end of the trace, beyond what the edit normally allows.
    dialog.EditRightMain->setMaximum(100.0);
    Enter(dialog.EditRightMain, "12.00000");
    dialog.EditRightMain->setValue(12.0);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    const TSorData& d = Trace();
    ASSERT_EQ(d.ozmEvents->events.count, 3);
    EXPECT_EQ(d.ozmEvents->GetEvent(0)->ML[1], test_traces::TimeOfKm(d, 3.0));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0][0], 'D');

    // A section moved within the trace goes to its place in position order; the markers the user
    // left elsewhere bound the edits.
    child->RefBox->GetMarker(0)->SetPosition(50000);
    child->RefBox->GetMarker(2)->SetPosition(630000);
    child->RefBox->GetMarker(4)->SetPosition(950000);
    ClickRow(table->grdEventsOZM, 1);
    QTest::mouseClick(table->btnEventMove, Qt::LeftButton);
    ASSERT_TRUE(Active(&dialog));
    Enter(dialog.EditRightMain, "6.40000");
    Enter(dialog.EditLeftMain, "6.20000");
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(d.ozmEvents->events.count, 3);
    EXPECT_EQ(d.ozmEvents->GetEvent(1)->ML[0], test_traces::TimeOfKm(d, 6.0));
    EXPECT_EQ(d.ozmEvents->GetEvent(2)->ML[0], EventTimeOf(6.2));
    EXPECT_EQ(d.ozmEvents->GetEvent(2)->ML[1], EventTimeOf(6.4));
    EXPECT_EQ(table->grdEventsOZM->currentRow(), 2);
    EXPECT_TRUE(child->Modified);
}

TEST_F(EventsTable, CopyAndTheDistanceUnit) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    table->mnCopyTable->trigger();
    const QStringList lines = QGuiApplication::clipboard()->text().split("\r\n");
    ASSERT_EQ(lines.size(), 7); // five rows, the empty line, and nothing after the last CR LF
    EXPECT_EQ(lines[0].toStdString(), "0\tR\t0.00000\t-45.000\t0.000\t\t\tF\t\t");
    EXPECT_EQ(lines[5].toStdString(), "\t\t\t\t\t\t\t\t\t");

    host.unit.SetType(TLenUnit::kM);
    table->UpdateUnits();
    EXPECT_EQ(Row(table->grdEventsSOR, 1)[2], "2000");
    EXPECT_EQ(Row(table->grdEventsOZM, 2)[2], "6500");
    EXPECT_EQ(Row(table->grdEventsOZM, 2)[4], "*0.800");
    EXPECT_EQ(table->lblLocationUnit->text().toStdString(), "m");
    EXPECT_EQ(table->lblAttenuationUnit->text().toStdString(), "dB/km");
    EXPECT_EQ(table->lblLoss3Unit->text().toStdString(), "dB/km");
}

TEST_F(EventsTable, DifferencesToTheEmbeddedReferenceAndItsReset) {
    TRef* ref = EventsRef("/x/link.sor");
    auto reference = test_traces::MakeTrace(2000, 0.005, [](int32_t i) { return -2.0 - 0.001 * i; });
    test_traces::AddKeyEvent(*reference, 0.0, "1F9999", 0.0, -45.0, 0.0);
    test_traces::AddKeyEvent(*reference, 2.0, "0F9999", 0.1, 0.0, 0.25);
    test_traces::Embed(*ref->data, *reference);
    OpenWindow(ref);
    // Fewer reference events than the trace's: the reference takes the trace's events first.
    table->UpdateUnits();
    TSorData* kept = ref->data->embData->FindItem("SOR")->GetSorData();
    ASSERT_EQ(kept->keyEvents->events.count, 5);
    const QTableWidget* grid = table->grdEmbDeltaEvents;
    ASSERT_EQ(grid->rowCount(), 5);
    auto expected = [&](int i) {
        const TSorBlockKeyEvents1E* e = ref->data->keyEvents->GetEvent(i);
        const TSorBlockKeyEvents1E* r = kept->keyEvents->GetEvent(i);
        char loss[32], aci[32];
        host.unit.FormatLevel(loss, (e->EL - r->EL) * 0.001, false);
        host.unit.FormatLevel(aci, (e->ACI - r->ACI) * 0.001, false);
        return std::vector<std::string>{std::to_string(i), Row(table->grdEventsSOR, i)[1],
                                        Row(table->grdEventsSOR, i)[2], loss, aci};
    };
    EXPECT_EQ(Row(grid, 0), (std::vector<std::string>{"0", "R", "0.00000", "", ""}));
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Row(grid, i), expected(i)) << i;

    // Reset takes the trace's events again even with equal counts.
    kept->keyEvents->GetEvent(1)->EL = 7000;
    table->btnReset->click();
    EXPECT_NE(kept->keyEvents->GetEvent(1)->EL, 7000);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Row(grid, i), expected(i)) << i;
}

TEST_F(EventsTable, LastWindowClosedDetachesAndHidesTheTable) {
    OpenWindow(EventsRef("/x/link.sor"));
    ShowTable();
    ASSERT_TRUE(child->close());
    EXPECT_EQ(table->AttachedRef(), nullptr);
    EXPECT_FALSE(table->isVisible());
}

} // namespace
