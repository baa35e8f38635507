// A user deletes an event in the events table of a file that stores no event markers: the event that
// moves into the row keeps an attenuation measured on the trace, in the table and in the saved file.
#include "common/base/logfile.h"
#include "desktop/child/tests/child_fixture.h"
#include "desktop/events/events_table.h"
#include "desktop/tracelist/reflist.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

const std::filesystem::path kJdsu =
    std::filesystem::path(LUMETRA_CORPUS_DIR) / "Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1310_G.sor";

class DeleteMeasuredTable : public ChildTest {
protected:
    std::unique_ptr<TfrmEventsTable> table;
    TLogFile log{"", 0, 0};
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
    TSorData& Trace() { return *child->RefList.CurrentRef()->data; }
    std::string Cell(int row, int column) {
        const QTableWidgetItem* item = table->grdEventsSOR->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }
    // A figure cell, without the mark of an attenuation above the threshold.
    double Number(int row, int column) {
        std::string text = Cell(row, column);
        if (!text.empty() && text[0] == '*') text.erase(0, 1);
        return std::stod(text);
    }
};

} // namespace

TEST_F(DeleteMeasuredTable, TheSectionAfterADeletedSpliceIsMeasuredOnTheTrace) {
    if (!std::filesystem::exists(kJdsu)) GTEST_SKIP() << "corpus file " << kJdsu << " is absent";
    auto* ref = new TRef(TString(kJdsu.string().c_str()));
    ASSERT_EQ(ref->data->LoadFromFile(kJdsu.string().c_str()), 0);
    ref->data->InitLevels();
    child = host.NewChildWindow(kJdsu.string().c_str());
    ASSERT_TRUE(child->AddRef(ref, true));
    child->resize(800, 500);
    child->show();
    QApplication::processEvents();
    child->FormActivate();
    table->show();
    table->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isActiveWindow(); }));
    ASSERT_EQ(table->grdEventsSOR->rowCount(), 6);
    EXPECT_EQ(Cell(2, 2), "1.16189");
    EXPECT_EQ(Cell(5, 6), "1.990");

    QTableWidget* grid = table->grdEventsSOR;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 2)).center());
    ui.messageAnswers = {IDYES};
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    ASSERT_EQ(grid->rowCount(), 5);
    EXPECT_EQ(Cell(2, 2), "1.22765");
    // The merged section falls by the deleted splice's 0.6 dB and its fibre: the losses to the end keep it
    // (the file's own figures for these three close events leave a fifth of a dB to the trace's levels).
    const double attenuation = Number(2, 5);
    EXPECT_GE(attenuation, 4.0);
    EXPECT_NEAR(Number(4, 6), 1.990, 0.25);

    const std::string saved = (root / "deleted.sor").string();
    ASSERT_EQ(Trace().SaveToFile(saved.c_str()), 0);
    TSorData again;
    ASSERT_EQ(again.LoadFromFile(saved.c_str()), 0);
    ASSERT_EQ(again.keyEvents->events.count, 5);
    EXPECT_EQ(again.keyEvents->events.items[2]->ACI, Trace().keyEvents->events.items[2]->ACI);
    EXPECT_LT(again.keyEvents->events.items[2]->ML[0], again.keyEvents->events.items[2]->ML[1]);
}
