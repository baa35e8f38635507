// The handheld's events table adds up a launch's loss as the desktop's table and the end-to-end loss do.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/view/view.h"

#include <QTreeWidget>

#include <filesystem>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path kBartul =
    std::filesystem::path(LUMETRA_CORPUS_DIR) / "EXFO/otdr-suite-BARTUL002_1550.sor";

class LaunchLossTable : public apptest::ProgramTest {};

QStringList Cells(QTreeWidget* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(row)->text(c);
    return cells.join(' ').split(' ', Qt::SkipEmptyParts);
}

} // namespace

// EXFO stores 0.175 dB for its launch at the zero point past a 1 km launch cable: row 0 shows it and the
// cumulative loss of row 1 holds it (0.175 + 0.184 dB/km x 9.1085 km), as the instrument's own table.
TEST_F(LaunchLossTable, TheLaunchsLossIsShownAndCounted) {
    if (!std::filesystem::exists(kBartul)) GTEST_SKIP() << "corpus file " << kBartul << " is absent";
    ASSERT_TRUE(StartProgram());
    OpenFile(kBartul);
    QTreeWidget* rows = app->MainFrame()->m_wndTabBar.m_wndMarksPage.m_pageEvents.m_lstBody;
    ASSERT_EQ(rows->topLevelItemCount(), 8);
    const QStringList r0 = Cells(rows, 0), r1 = Cells(rows, 1);
    EXPECT_EQ(r0.value(4), "0.175") << r0.join('|').toStdString();
    EXPECT_EQ(r1.value(5), "1.851") << r1.join('|').toStdString(); // a splice: no reflectance cell
}
