// The main form's file commands as a user gives them: File > Open through the open dialog (SOR files
// and PDF documents), File > New, the recent-files menu, and PDF documents that cannot be opened.
#include "desktop/reports/module_print.h"
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/tracelist/reflist.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QLabel>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class FileCommands : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    std::unique_ptr<TfrmMain> form;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
        fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
        form = std::make_unique<TfrmMain>();
        form->FormActivate();
    }
    void TearDown() override {
        form.reset();
        scope.reset();
        ProgramRootTest::TearDown();
    }

    std::string Sample(const char* name, int16_t nw = 1310) {
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5));
        trace->genParams->NW = nw;
        const std::string path = (root / name).string();
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
        return path;
    }
    // A report PDF carrying the traces of these files.
    void WritePdf(const std::string& pdf, const std::vector<std::string>& traces) {
        TRefList list;
        for (const std::string& t : traces) {
            auto ref = std::make_unique<TRef>(TString(t.c_str()));
            ASSERT_EQ(ref->data->LoadFromFile(t.c_str()), 0);
            list.Add(ref.release());
        }
        TPdfSorInjector injector(pdf, &list);
        {
            QPdfWriter writer(QString::fromLocal8Bit(injector.GetTempFileName().c_str()));
            QPainter(&writer).drawText(100, 100, "report");
        }
        injector.Inject();
    }
    // File > Open, choosing `path` in the open dialog.
    void Open(const std::string& path) {
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(path));
        form->Action("actFileOpen")->trigger();
    }
    // The window opened last.
    TfrmChild* Active() {
        const QList<QMdiSubWindow*> windows = form->MdiArea->subWindowList(QMdiArea::CreationOrder);
        return windows.isEmpty() ? nullptr : qobject_cast<TfrmChild*>(windows.back()->widget());
    }
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
    QAction* RecentItem(int slot) {
        form->UpdateRecentFilesMenu();
        for (QAction* a : form->mnRecentFiles->actions())
            if (a->data().toInt() == slot)
                return a;
        return nullptr;
    }
};

} // namespace

TEST_F(FileCommands, OpenDialogOpensSorFilesAndPdfDocuments) {
    const std::string sor = Sample("plain.sor");
    Open(sor);
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->Caption(), "plain.sor");
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 0);
    // The open dialog ran with "All Supported formats" preset.
    EXPECT_EQ(form->OpenDialog->FilterIndex(), 3);

    // A ".sor.pdf" written with its traces opens the first, marked as taken from a PDF; the recent
    // files hold the document, not the extracted file, which is gone again.
    const std::string a = Sample("a_1310.sor", 1310), b = Sample("b_1550.sor", 1550);
    const std::string report = (root / "route.sor.pdf").string();
    WritePdf(report, {a, b});
    Open(report);
    ASSERT_EQ(form->ChildCount(), 2);
    TRef* first = Active()->RefList.Get(0);
    EXPECT_EQ(first->IsPdf, 1);
    EXPECT_EQ(first->data->genParams->NW, 1310);
    EXPECT_EQ(Active()->Caption(), "a_1310.sor");
    EXPECT_EQ(std::string(form->Prefs.RecentFile[0].c_str()), report);
    EXPECT_FALSE(fs::exists(first->FileName.c_str()));
    for (const auto& e : fs::directory_iterator(root / "share"))
        EXPECT_NE(e.path().filename().string().front(), '~') << e.path();

    // The extension in capitals is a PDF document all the same.
    const std::string upper = (root / "COPY.PDF").string();
    fs::copy_file(report, upper);
    Open(upper);
    ASSERT_EQ(form->ChildCount(), 3);
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FileCommands, PdfsThatCannotBeOpened) {
    // No trace in it: it says so.
    const std::string plain = (root / "plain.pdf").string();
    {
        QPdfWriter writer(QString::fromLocal8Bit(plain.c_str()));
        QPainter(&writer).drawText(100, 100, "plain");
    }
    ui.messageAnswers = {IDOK, IDOK};
    Open(plain);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "The document holds no traces");
    EXPECT_EQ(Boxes()[0].caption, plain);
    EXPECT_EQ(form->ChildCount(), 0);
    // Without the PDF library.
    fs::remove(root / "pdfbind.so");
    Open(plain);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, "Unable to open PDF file.");
    EXPECT_EQ(Boxes()[1].flags, static_cast<uint32_t>(MB_ICONERROR));
    EXPECT_EQ(form->ChildCount(), 0);
}

TEST_F(FileCommands, NewTraceAndPageSetup) {
    form->Action("actFileCreate")->trigger();
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->Caption(), "empty.sor");
    TRef* ref = Active()->RefList.Get(0);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(std::string(ref->FileName.c_str()), "empty.sor");
    EXPECT_EQ(ref->IsNew, 1);

    // The page setup of the program's printer; a system without printers says so instead.
    QString dialogClass;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        dialogClass = d.metaObject()->className();
        return static_cast<int>(QDialog::Rejected);
    });
    ui.messageAnswers.push_back(IDOK);
    form->Action("actFilePrintSetup")->trigger();
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, kNoPrinterText);
    } else {
        EXPECT_EQ(dialogClass, "QPageSetupDialog");
    }
}

TEST_F(FileCommands, RecentFilesOpenByTheirCaption) {
    fs::create_directories(root / "with blanks");
    const std::string spaced = Sample("with blanks/my trace.sor");
    form->Prefs.RecentFile[3] = spaced.c_str();
    QAction* item = RecentItem(3);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "&3 " + spaced);
    item->trigger();
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->Caption(), "my trace.sor");
    EXPECT_EQ(std::string(form->Prefs.RecentFile[0].c_str()), spaced);

    // Only a lower-case ".pdf" makes a recent entry a PDF document: this one is read as a trace.
    const std::string upper = Sample("trace.PDF");
    form->Prefs.RecentFile[5] = upper.c_str();
    RecentItem(5)->trigger();
    ASSERT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 0);

    // A ".sor.pdf" entry opens as a PDF document.
    const std::string report = (root / "r.sor.pdf").string();
    WritePdf(report, {spaced});
    form->Prefs.RecentFile[6] = report.c_str();
    RecentItem(6)->trigger();
    ASSERT_EQ(form->ChildCount(), 3);
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FileCommands, SaveAsReportPdfCsvAndTheSpreadsheetBesideSave) {
    fs::create_directories(root / "lib");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    const std::string measured = Sample("measured.sor", 1550);
    Open(measured);
    TfrmChild* child = Active();
    ASSERT_NE(child, nullptr);
    // As a new measurement not yet saved.
    child->RefList.Get(0)->IsNew = 1;
    child->Modified = true;
    fs::remove(measured);
    const fs::path folder = root / "out";
    fs::create_directories(folder);

    // A report PDF: only the PDF is written, the trace embedded under the name the window then shows:
    // the SOR file beside the document, which Save writes.
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / "trace1.sor.pdf").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(child->Caption(), "trace1.sor");
    EXPECT_FALSE(child->Modified);
    EXPECT_EQ(child->RefList.Get(0)->IsNew, 0);
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), (folder / "trace1.sor").string());
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(folder))
        written.push_back(e.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"trace1.sor.pdf"});
    Open((folder / "trace1.sor.pdf").string());
    ASSERT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(Active()->Caption(), "trace1.sor");
    EXPECT_EQ(Active()->RefList.Get(0)->data->genParams->NW, 1550);

    // CSV: the file is written, the window stays as it was.
    child->Modified = true;
    form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->parentWidget()));
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((folder / "trace1.csv").string(), 3));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(fs::exists(folder / "trace1.csv"));
    EXPECT_TRUE(child->Modified);
    EXPECT_EQ(child->Caption(), "trace1.sor");

    // A report that cannot be written: the names come back and the window stays modified.
    child->RefList.Get(0)->IsNew = 1;
    ui.messageAnswers.push_back(IDOK);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "nowhere" / "x.sor.pdf").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.rfind("Unable to create PDF file.\n" + (root / "nowhere" / "x.sor.pdf").string() + "\n", 0), 0u)
        << Boxes()[0].text;
    EXPECT_TRUE(child->Modified);
    EXPECT_EQ(child->RefList.Get(0)->IsNew, 1);
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), (folder / "trace1.sor").string());
    EXPECT_EQ(child->Caption(), "trace1.sor");

    // With the spreadsheet flag Save writes the spreadsheet beside the trace.
    child->RefList.Get(0)->IsNew = 0;
    form->Spreadsheet = true;
    form->Action("actFileSave")->trigger();
    EXPECT_TRUE(fs::exists(folder / "trace1.sor"));
    EXPECT_TRUE(fs::exists(folder / "trace1.xlsx"));
    EXPECT_FALSE(child->Modified);
}

TEST_F(FileCommands, ReportCommandsOfATraceWindow) {
    fs::copy_file(fs::path(PDFBIND_PATH), root / "pdfbind.so", fs::copy_options::skip_existing);
    Open(Sample("route.sor", 1550));
    ASSERT_NE(Active(), nullptr);
    for (const char* name : {"actFilePreview", "actFilePrint", "actFileReport2PDF"}) {
        auto* action = qobject_cast<TAction*>(form->Action(name));
        ASSERT_NE(action, nullptr);
        action->setEnabled(false);
        action->Update();
        EXPECT_TRUE(action->isEnabled()) << name;
    }

    // Preview: the report's pages in the preview dialog.
    int pages = 0;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        pages = static_cast<int>(d.findChildren<QLabel*>(QRegularExpression("^Page\\d+$")).size());
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFilePreview")->trigger();
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_EQ(ui.calls.back().text, "ReportPreview");
    EXPECT_GE(pages, 1);

    // Save report as: a PDF document carrying the trace, named by the user.
    const std::string pdf = (root / "route report").string();
    ui.fileAnswers.push_back(std::vector<std::string>{pdf});
    form->Action("actFileReport2PDF")->trigger();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(fs::exists(pdf + ".sor.pdf"));
    Open(pdf + ".sor.pdf");
    EXPECT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 1);

    // Print: on a system without printers the report says so.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ui.messageAnswers.push_back(IDOK);
        form->Action("actFilePrint")->trigger();
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, kNoPrinterText);
    }
}
