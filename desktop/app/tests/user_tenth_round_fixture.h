#pragma once
// lumetra_T as a user meets it, tenth round: the main form in a program root of its own, shown, with the
// events table and the file commands reached as a user reaches them.
#include "desktop/app/tests/main_form_fixture.h"

#include "desktop/child/child.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTest>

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
};
