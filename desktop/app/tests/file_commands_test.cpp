// The main form's file commands as a user gives them: File > Open through the open dialog (SOR files
// and PDF documents), File > New, the recent-files menu, and PDF documents that cannot be opened.
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/child/reflist.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrinterInfo>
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
    std::vector<TScriptedUiServices::Call> Boxes() const {
        std::vector<TScriptedUiServices::Call> out;
        for (const auto& c : ui.calls)
            if (c.kind == "message")
                out.push_back(c);
        return out;
    }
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
    // No trace in it: the file service's read error.
    const std::string plain = (root / "plain.pdf").string();
    {
        QPdfWriter writer(QString::fromLocal8Bit(plain.c_str()));
        QPainter(&writer).drawText(100, 100, "plain");
    }
    ui.messageAnswers = {IDOK, IDOK};
    Open(plain);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Error reading file.\ncannot open the file");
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
        EXPECT_EQ(Boxes()[0].text, "Print error!");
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
