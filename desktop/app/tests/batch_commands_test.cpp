// The batch commands as a user gives them from the main form: the add modes, the trace window's add
// command, adding every open trace, the batch list dialog opening the listed traces, and the protocol
// report's preview and print.
#include "desktop/reports/module_print.h"
#include "desktop/app/tests/main_form_fixture.h"

#include "common/ref/ref.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/batch/batch_form.h"
#include "desktop/child/child.h"
#include "desktop/tracelist/reflist.h"
#include "desktop/dialogs/adddata.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class BatchCommands : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // A fatal failure in the base's SetUp only returns from that function. Without this check
        // Start() would go on with a fixture that is half set up.
        ASSERT_FALSE(HasFatalFailure());
        Start();
    }
    TBatchDataList& List() { return *form->BatchList; }
    std::vector<std::string> ListNames() {
        std::vector<std::string> names;
        // Only the last part of each path is kept, so expectations need not know the folder the
        // samples lie in.
        for (const auto& e : List().Entries)
            names.push_back(fs::path(e->Ref->FileName.c_str()).filename().string());
        return names;
    }
    bool Enabled(const char* name) {
        // The update pump sets the enabled states. Read without a fresh update, the action could
        // still show the state from before the test's last step.
        form->UpdatePump->UpdateAll();
        return form->Action(name)->isEnabled();
    }
};

TEST_F(BatchCommands, AddModesAreCheckedOneAtATime) {
    // Starts from another mode, so that the trigger has to change the value: 1104 becomes 1105.
    // The check marks are read only after UpdateAll has brought them in line with it.
    form->Prefs.Add2BatchMode = 1104;
    form->Action("actBatchAddMode3")->trigger();
    EXPECT_EQ(form->Prefs.Add2BatchMode, 1105);
    form->UpdatePump->UpdateAll();
    EXPECT_FALSE(form->Action("actBatchAddMode1")->isChecked());
    EXPECT_FALSE(form->Action("actBatchAddMode2")->isChecked());
    EXPECT_TRUE(form->Action("actBatchAddMode3")->isChecked());
}

TEST_F(BatchCommands, EnablingFollowsTheListAndTheWindows) {
    EXPECT_FALSE(Enabled("actBatchPreview"));
    EXPECT_FALSE(Enabled("actBatchPrint"));
    EXPECT_FALSE(Enabled("actBatchAddAll"));
    EXPECT_TRUE(Enabled("actBatchFormShow"));
    EXPECT_FALSE(Enabled("actBatchSaveRTF"));
    // One open window is enough for adding all. Preview and print are asked about again below,
    // once the list has an entry, and saving as RTF stays disabled even then.
    Open("a.sor");
    EXPECT_TRUE(Enabled("actBatchAddAll"));
    form->Prefs.Add2BatchMode = 1104;
    form->Action("actBatchAdd")->trigger();
    EXPECT_TRUE(Enabled("actBatchPreview"));
    EXPECT_TRUE(Enabled("actBatchPrint"));
    EXPECT_FALSE(Enabled("actBatchSaveRTF"));
    // The Batch menu stays hidden while its commands work.
    EXPECT_FALSE(form->mnBatchProcess->menuAction()->isVisible());
}

TEST_F(BatchCommands, AddAllAppendsTheWindowsLastFirst) {
    form->Prefs.Add2BatchMode = 1104;
    Open("a.sor");
    Open("b.sor");
    Open("c.sor");
    // One answer for each of the two triggers below: after No the list must still be empty, after
    // Yes it holds all three traces.
    ui.messageAnswers = {IDNO, IDYES};
    form->Action("actBatchAddAll")->trigger();
    EXPECT_EQ(List().Count(), 0);
    form->Action("actBatchAddAll")->trigger();
    ASSERT_EQ(ui.calls.size(), 2u);
    // The box receives its text in code page 1251, so it is converted before it is compared with
    // the UTF-8 literal.
    EXPECT_EQ(FromCp1251(ui.calls[1].text), QString::fromUtf8("Добавить все открытые файлы в список?"));
    EXPECT_EQ(ui.calls[1].caption, "?");
    EXPECT_EQ(ui.calls[1].flags, static_cast<uint32_t>(MB_YESNO));
    // c is in front: the MDI order is c, b, a, taken from its last.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.sor", "b.sor", "c.sor"}));
    // Adding all asks for no extra data: the entry still gets its four fields, each of them empty.
    EXPECT_EQ(List().Get(0)->Fields, std::vector<std::string>(4));
}

TEST_F(BatchCommands, TheWindowsAddCommandFollowsTheMode) {
    // Automatic: opening adds; the command then adds nothing and leaves the flag as it is.
    form->Prefs.Add2BatchMode = 1103;
    TfrmChild* a = Open("a.sor");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.sor"}));
    EXPECT_TRUE(a->BatchAdded);
    form->Action("actBatchAdd")->trigger();
    EXPECT_EQ(List().Count(), 1);

    form->Prefs.Add2BatchMode = 1104;
    // In mode 1104 opening leaves the list alone, so the flag stays false until the command itself
    // adds the trace.
    TfrmChild* b = Open("b.sor");
    EXPECT_FALSE(b->BatchAdded);
    EXPECT_TRUE(Enabled("actBatchAdd"));
    form->Action("actBatchAdd")->trigger();
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.sor", "b.sor"}));
    EXPECT_TRUE(b->BatchAdded);

    // With extra data: the dialog's texts on OK; a cancelled dialog adds nothing but marks the window.
    form->Prefs.Add2BatchMode = 1105;
    TfrmChild* c = Open("c.sor");
    // The fields keep the positions of the edits: "7" typed into edit 0 and "red" into edit 3 give
    // {"7", "", "", "red"}, with the two untouched edits as empty texts.
    ui.dialogAnswers.push_back([](QDialog& d) {
        auto& dialog = static_cast<TfrmAddData&>(d);
        QTest::keyClicks(dialog.Edits[0], "7");
        QTest::keyClicks(dialog.Edits[3], "red");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.result();
    });
    form->Action("actBatchAdd")->trigger();
    ASSERT_EQ(List().Count(), 3);
    EXPECT_EQ(List().Get(2)->Fields, (std::vector<std::string>{"7", "", "", "red"}));
    EXPECT_TRUE(c->BatchAdded);
    // The entry holds a copy of the trace.
    c->RefList.CurrentRef()->data->genParams->NW = 1;
    // The window's value was just set to 1. An entry that shared the trace with the window would
    // now show 1 as well.
    EXPECT_NE(List().Get(2)->Ref->data->genParams->NW, 1);
    ui.dialogAnswers.push_back([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    // The accepted dialog above has already set the flag. It is cleared so that the last check
    // proves that the cancelled dialog sets it too.
    c->BatchAdded = false;
    form->Action("actBatchAdd")->trigger();
    EXPECT_EQ(List().Count(), 3);
    EXPECT_TRUE(c->BatchAdded);
}

TEST_F(BatchCommands, OpeningTheListedTracesTurnsAutomaticAddingOff) {
    form->Prefs.Add2BatchMode = 1103;
    const std::string a = Sample("a.sor"), b = Sample("b.sor");
    for (const std::string& path : {a, b}) {
        // This trace lives for one pass of the loop and has no window. The list therefore needs
        // data of its own, and the windows counted later can only come from the dialog.
        TRef trace{TString(path.c_str())};
        ASSERT_EQ(trace.data->LoadFromFile(path.c_str()), 0);
        form->AddToBatch(&trace, nullptr);
    }
    // The box has to be ticked before OK is pressed, as OK ends the dialog and the command then
    // acts on the choice.
    ui.dialogAnswers.push_back([](QDialog& d) {
        auto& dialog = static_cast<TfrmBatch&>(d);
        QTest::mouseClick(dialog.cbxOpenInLumetra, Qt::LeftButton);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.result();
    });
    form->Action("actBatchFormShow")->trigger();
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "frmBatch");
    // The mode must have left 1103 before the windows open. In automatic mode each opened trace
    // would be added once more, and the list would hold four entries instead of two.
    EXPECT_EQ(form->Prefs.Add2BatchMode, 1104);
    EXPECT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(List().Count(), 2); // not added again
    std::vector<std::string> captions;
    // The windows are listed from the front one backwards, so the trace opened last comes first.
    for (TfrmChild* child : form->ChildWindows())
        captions.push_back(child->RefList.CurrentRef()->FileName.c_str());
    EXPECT_EQ(captions, (std::vector<std::string>{b, a})); // b opened last, in front
}

TEST_F(BatchCommands, ProtocolPreviewShowsPagesAndPrintWithoutPrintersSaysSo) {
    form->Prefs.Add2BatchMode = 1104;
    Open("a.sor");
    form->Action("actBatchAdd")->trigger();
    int pages = 0;
    ui.dialogAnswers.push_back([&pages](QDialog& d) {
        // Pages are counted by object names that begin with "Page". It is done inside the answer,
        // while the preview dialog is sure to exist.
        pages = static_cast<int>(d.findChildren<QLabel*>(QRegularExpression("^Page")).size());
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actBatchPreview")->trigger();
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "ReportPreview");
    EXPECT_EQ(pages, 2);
    // The rest holds only on a system without printers; with one, the command could start a real
    // print. The preview checks above have run by then in either case.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this system has printers";
    form->Action("actBatchPrint")->trigger();
    ASSERT_EQ(ui.calls.size(), 2u);
    EXPECT_EQ(ui.calls[1].text, kNoPrinterText);
}

} // namespace
