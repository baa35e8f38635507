#pragma once
// lumetra_T as a user meets it, tenth round: the main form in a program root of its own, shown, with the
// events table and the file commands reached as a user reaches them.
#include "desktop/app/tests/main_form_fixture.h"

#include "desktop/child/child.h"
#include "desktop/events/events_table.h"
#include "desktop/refbox/refbox.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class UserTenthRound : public MainFormTest {
protected:
    void Show() {
        form->resize(1400, 900);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    TfrmEventsTable* Table() {
        if (!form->EventsTable->isVisible())
            form->Action("actModeTable")->trigger();
        QCoreApplication::processEvents();
        return form->EventsTable;
    }
    // The events table's rows as shown, a cell after another.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        QTableWidget* grid = Table()->grdEventsSOR;
        for (int r = 0; r < grid->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < grid->columnCount(); ++c)
                row += (grid->item(r, c) ? grid->item(r, c)->text().toStdString() : std::string()) + "|";
            rows.push_back(row);
        }
        return rows;
    }
    void SaveAs(const std::filesystem::path& path, int type = 1) {
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(path.string(), type));
        form->Action("actFileSaveAs")->trigger();
        QCoreApplication::processEvents();
    }
    // Ctrl+S as the user presses it in the program's window.
    void CtrlS() {
        QTest::keyClick(form->windowHandle(), Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    void SelectRow(TfrmEventsTable* table, int row) {
        QTableWidget* grid = table->grdEventsSOR;
        grid->scrollToItem(grid->item(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 2)).center());
        QCoreApplication::processEvents();
    }
    std::string Cell(TfrmEventsTable* table, int row, int column) {
        QTableWidgetItem* item = table->grdEventsSOR->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }
    // The pixel of the marker box nearest a display position.
    int PixelOf(TRefBox* box, int32_t position) {
        int best = 0;
        for (int x = 0; x < box->MarkersBox()->width(); ++x)
            if (std::abs(box->PositionOfPixelX(x) - position) < std::abs(box->PositionOfPixelX(best) - position))
                best = x;
        return best;
    }
    // Markers placed as a user places them in Splice Loss, each between its neighbours: Ctrl+click marker 2,
    // Shift+right 4, right 3, left 1, Shift+left 0.
    void PlaceSpliceMarkers(TfrmChild* child, const double (&km)[5]) {
        TRefBox* box = child->RefBox;
        QWidget* w = box->MarkersBox();
        const int y = w->height() / 2;
        auto click = [&](int m, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
            const int x = PixelOf(box, static_cast<int32_t>(km[m] * 1e5));
            QTest::mouseClick(w, button, mods, QPoint(x, y));
            QCoreApplication::processEvents();
        };
        click(2, Qt::LeftButton, Qt::ControlModifier);
        click(4, Qt::RightButton, Qt::ShiftModifier);
        click(3, Qt::RightButton, {});
        click(1, Qt::LeftButton, {});
        click(0, Qt::LeftButton, Qt::ShiftModifier);
    }
};
