// lumetra_T as a new user meets it, second round: each command driven through Qt's events on a program
// root of its own (LUMETRA_ROOT set), as a user finds it in the shipped roots.
#include "desktop/app/tests/main_form_fixture.h"

#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/trace/sorozmparams.h"
#include "desktop/child/child.h"
#include "desktop/display/markers.h"
#include "desktop/events/events_table.h"
#include "desktop/instrument/connection.h"
#include "desktop/instrument/otdr.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/refbox/refbox.h"
#include "desktop/reports/module_print.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class UserSecondRound : public MainFormTest {
protected:
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
    // A picture of a window in the build folder, to be looked at.
    static void Picture(QWidget& w, const char* name) {
        EXPECT_TRUE(w.grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/") + QString::fromLatin1(name)));
    }
    TfrmChild* Active() { return form->ActiveChild(); }

    // A trace with its key events (the simulator's ground truth), the first of them a connector of
    // `frontLossDb`.
    std::string EventsSample(const std::string& name, double frontLossDb) {
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
        trace->keyEvents->GetEvent(0)->EL = static_cast<int16_t>(std::lround(frontLossDb * 1000));
        for (int i = 0; i < trace->keyEvents->events.count; ++i)
            for (int32_t& m : trace->keyEvents->GetEvent(i)->ML)
                m = 0; // as most instruments store them: no marker places
        const std::string path = (root / name).string();
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
        return path;
    }
    static double Number(const QTableWidget* grid, int row, int column) {
        const QTableWidgetItem* item = grid->item(row, column);
        return item ? item->text().remove('*').toDouble() : std::nan("");
    }
};

// The shipped root of the simulated instrument carries what the program loads from its root: the PDF
// library, the information module named by its lumetra.ini, the help page.
TEST_F(UserSecondRound, TheSimulatedInstrumentsRootIsComplete) {
    const fs::path sim = SIM_INSTRUMENT_ROOT;
    for (const char* file :
         {"pdfbind.so", "lib_gui/sorpeek.so", "etc_gui/lumetra.ini", "share/help/lumetra_help.md"})
        EXPECT_TRUE(fs::is_regular_file(sim / file)) << file;
    EXPECT_NE(Read(sim / "etc_gui" / "lumetra.ini").find("info=sorpeek.dll"), std::string::npos);
}

// Save As ".sor.pdf" and Save report as write their PDF in a root laid out as the shipped ones.
TEST_F(UserSecondRound, PdfSavesInARootOfItsOwn) {
    fs::copy_file(fs::path(SIM_INSTRUMENT_ROOT) / "pdfbind.so", root / "pdfbind.so");
    Start();
    ASSERT_NE(Open("span.sor"), nullptr);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "span.sor.pdf").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    EXPECT_TRUE(fs::exists(root / "span.sor.pdf"));
    EXPECT_EQ(Read(root / "span.sor.pdf").substr(0, 5), "%PDF-");

    ui.fileAnswers.push_back(std::vector<std::string>{(root / "report.sor.pdf").string()});
    form->Action("actFileReport2PDF")->trigger();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Read(root / "report.sor.pdf").substr(0, 5), "%PDF-");
    // Kept in the build folder, to be looked at (pdftoppm).
    fs::copy_file(root / "report.sor.pdf", fs::path(LUMETRA_APP_OUTPUT_DIR) / "second_report.sor.pdf",
                  fs::copy_options::overwrite_existing);
}

// A save that fails says where and why, and the window keeps its name and its file.
TEST_F(UserSecondRound, AFailedSaveKeepsTheTitleAndSaysWhy) {
    Start();
    TfrmChild* child = Open("kept.sor");
    ASSERT_NE(child, nullptr);
    const std::string target = (root / "nowhere" / "lost.sor.pdf").string();
    ui.messageAnswers.push_back(IDOK);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(target, 4));
    form->Action("actFileSaveAs")->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.rfind("Unable to create PDF file.\n" + target + "\n", 0), 0u)
        << Boxes()[0].text;
    EXPECT_GT(Boxes()[0].text.size(), ("Unable to create PDF file.\n" + target + "\n").size()); // the cause
    EXPECT_EQ(child->Caption(), "kept.sor");
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), (root / "kept.sor").string());
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

// Setup > Port shows the port the instrument is connected on, a simulated one as such, and OK keeps it.
TEST_F(UserSecondRound, PortShowsTheSimulatedPortInUse) {
    Start();
    WriteFile(
        root / "etc" / "otdr_lumetra.ini",
        "[hardware]\nport_type=COM\nport_name=sim:620\nport_speed=115200\n\n[port]\nCOM=lnk_simboard.dll\n");
    std::string shown;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        if (auto* port = d.findChild<QComboBox*>("cbxComPort"))
            shown = port->currentText().toStdString();
        d.show();
        Picture(d, "second_port.png");
        if (auto* ok = d.findChild<QPushButton*>("btnOk"))
            QTest::mouseClick(ok, Qt::LeftButton);
        return d.result();
    });
    form->Action("actSetupPort")->trigger();
    EXPECT_EQ(shown, "sim:620 (simulated)");
    TIni ini((root / "etc" / "otdr_lumetra.ini").c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_STREQ(ini.ReadString("hardware", "port_name", "").text, "sim:620");
}

// With the distance unit "m" the view's X range and its division are metres on a round step.
TEST_F(UserSecondRound, AxisInTheChosenUnitOnRoundSteps) {
    WriteFile(root / "etc_gui" / "ref_user.ini",
              "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nDistanceUnit=mt\n");
    Start();
    TfrmChild* child = form->OpenTraceFile(EventsSample("span.sor", 0.5).c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    const std::string text = child->lblViewAreaX->text().toStdString();
    // "X: [a, b] m; d m/div" with d one of 1, 2, 5 x 10^n.
    const size_t semi = text.find("; ");
    ASSERT_NE(semi, std::string::npos) << text;
    EXPECT_NE(text.find("] m;"), std::string::npos) << text;
    const double division = std::stod(text.substr(semi + 2));
    const double mantissa = division / std::pow(10.0, std::floor(std::log10(division)));
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
                std::fabs(mantissa - 5) < 1e-6)
        << text;
    EXPECT_TRUE(child->RefBox->Grid().VertLines.RoundSteps);
    form->resize(1000, 700);
    form->show();
    QCoreApplication::processEvents();
    Picture(*form, "second_main_metres.png");
    EXPECT_DOUBLE_EQ(child->RefBox->GridMarksScaleX, 0.01); // 1e-5 km in metres
}

// The events table: the cumulative loss counts the first event's loss, Delete asks first, Markers
// place fit sections around an event stored without marker places.
TEST_F(UserSecondRound, EventsTableAsAUserUsesIt) {
    Start();
    form->resize(1000, 700);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TfrmChild* plain = form->OpenTraceFile(EventsSample("plain.sor", 0.0).c_str());
    ASSERT_NE(plain, nullptr);
    form->Action("actModeTable")->trigger();
    QCoreApplication::processEvents();
    TfrmEventsTable* table = form->EventsTable;
    ASSERT_TRUE(table && table->isVisible());
    const double without = Number(table->grdEventsSOR, 1, 6);

    TfrmChild* child = form->OpenTraceFile(EventsSample("front.sor", 1.0).c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    EXPECT_NEAR(Number(table->grdEventsSOR, 1, 6) - without, 1.0, 0.0011);

    // Delete: No keeps the event, Yes removes it.
    const int count = child->RefList.CurrentRef()->data->keyEvents->events.count;
    ASSERT_GT(count, 2);
    table->grdEventsSOR->setCurrentCell(1, 2);
    ui.messageAnswers.push_back(IDNO);
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    EXPECT_EQ(child->RefList.CurrentRef()->data->keyEvents->events.count, count);
    ui.messageAnswers.push_back(IDYES);
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    EXPECT_EQ(child->RefList.CurrentRef()->data->keyEvents->events.count, count - 1);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, "Delete event 1?");

    // Markers: the four fit markers stand apart around the event, not at 0.
    table->grdEventsSOR->setCurrentCell(1, 2);
    QTest::mouseClick(table->btnEventMarkers, Qt::LeftButton);
    TRefBox* box = child->RefBox;
    EXPECT_LT(box->GetMarker(0)->GetPosition(), box->GetMarker(1)->GetPosition());
    EXPECT_LT(box->GetMarker(1)->GetPosition(), box->GetMarker(3)->GetPosition());
    EXPECT_LT(box->GetMarker(3)->GetPosition(), box->GetMarker(4)->GetPosition());
    EXPECT_GT(box->GetMarker(0)->GetPosition(), 0);

    // Each caption stands over its own column, its whole text shown, none running into the next.
    int right = -1;
    for (const char* name :
         {"lblNumber", "lblLocation", "lblReflectance", "lblLoss", "lblAttenuation", "lblCumulativeLoss"}) {
        auto* caption = table->findChild<QLabel*>(name);
        ASSERT_NE(caption, nullptr) << name;
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width()) << name;
        EXPECT_GT(caption->x(), right) << name;
        right = caption->geometry().right();
    }
    // The table opens wide enough for its last column.
    const QRect last = table->grdEventsSOR->visualRect(table->grdEventsSOR->model()->index(1, 7));
    EXPECT_LE(last.left() + table->grdEventsSOR->columnWidth(7), table->grdEventsSOR->viewport()->width());
    const QRect cumulative = table->grdEventsSOR->visualRect(table->grdEventsSOR->model()->index(1, 6));
    EXPECT_EQ(table->findChild<QLabel*>("lblCumulativeLoss")->x(),
              table->grdEventsSOR->viewport()->x() + cumulative.x());

    Picture(*table, "second_events_table.png");
}

// Escape closes the events table, from its grid as from its buttons: the main window's Stop, which has
// the same key, does not take it while the table has the keyboard.
TEST_F(UserSecondRound, EscapeClosesTheEventsTable) {
    Start();
    form->resize(1000, 700);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TfrmChild* child = form->OpenTraceFile(EventsSample("esc.sor", 0.5).c_str());
    ASSERT_NE(child, nullptr);
    child->RefBox->setFocus(Qt::OtherFocusReason); // the display holds the keyboard, as after a click on it
    QCoreApplication::processEvents();
    TfrmEventsTable* table = form->EventsTable;
    for (QWidget* target :
         {static_cast<QWidget*>(table->grdEventsSOR), static_cast<QWidget*>(table->btnEventMarkers)}) {
        form->Action("actModeTable")->trigger();
        QCoreApplication::processEvents();
        ASSERT_TRUE(table->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(table));
        target->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : table, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_FALSE(table->isVisible()) << target->objectName().toStdString();
    }
    EXPECT_TRUE(ui.Messages().empty());
}

// Save As opens on the type chosen last with a name of that type; a type picked by keys renames it.
TEST_F(UserSecondRound, SaveAsNamesFollowTheType) {
    fs::create_directories(root / "lib");
    fs::copy_file(CSVBRIDGE_PATH, root / "lib" / "csvbridge.so");
    Start();
    ASSERT_NE(Open("fc7.sor"), nullptr);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "fc7.csv").string(), 3));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(fs::exists(root / "fc7.csv"));

    std::string opened, afterKeys;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        if (QLineEdit* name = dialog_answers::FileNameBox(dialog))
            opened = name->text().toStdString();
        dialog_answers::ChooseType(dialog, 1);
        if (QLineEdit* name = dialog_answers::FileNameBox(dialog))
            afterKeys = name->text().toStdString();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileSaveAs")->trigger();
    EXPECT_EQ(opened, "fc7.csv");
    EXPECT_EQ(afterKeys, "fc7.sor");
    EXPECT_TRUE(Boxes().empty());
}

// Trace Info, F1 and Ctrl+M answer: the information dialog, the help page, and a disabled Run that
// says why.
TEST_F(UserSecondRound, CommandsThatAnswer) {
    fs::create_directories(root / "lib_gui");
    fs::copy_file(SORPEEK_MODULE_PATH, root / "lib_gui" / "sorpeek.so");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\ninfo=sorpeek.dll\n");
    fs::create_directories(root / "share" / "help");
    WriteFile(root / "share" / "help" / "lumetra_help.md",
              "# Lumetra\n\nThe trace window shows the trace.\n");
    Start();
    TfrmChild* child = Open("info.sor");
    ASSERT_NE(child, nullptr);

    ui.dialogAnswers.push_back([](QDialog& d) {
        auto* comment = d.findChild<QLineEdit*>("EditCMT");
        auto* ok = d.findChild<QPushButton*>("btnOk");
        if (!comment || !ok)
            return 0;
        comment->setText(QStringLiteral("seen"));
        QTest::mouseClick(ok, Qt::LeftButton);
        return d.result();
    });
    form->Action("actModeInfo")->trigger();
    EXPECT_STREQ(child->RefList.Get(0)->data->genParams->CMT.text, "seen");
    EXPECT_TRUE(child->Modified);

    std::string help;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        if (auto* browser = d.findChild<QTextBrowser*>("HelpBrowser"))
            help = browser->toPlainText().toStdString();
        d.show();
        Picture(d, "second_help.png");
        return 0;
    });
    form->Action("actHelpHelp")->trigger();
    EXPECT_NE(help.find("The trace window shows the trace."), std::string::npos) << help;
    ui.dialogAnswers.push_back([](QDialog& d) { return d.objectName() == "frmHelp" ? 0 : 1; });
    form->Action("actHelpContents")->trigger();
    EXPECT_TRUE(ui.dialogAnswers.empty());

    // No instrument here: Run is disabled and its hint says what to do.
    TAction* run = form->Action("actMeasAverStart");
    run->Update();
    EXPECT_FALSE(run->isEnabled());
    EXPECT_NE(run->statusTip().toStdString().find("Setup > Port"), std::string::npos)
        << run->statusTip().toStdString();
    EXPECT_EQ(ui.unexpected, 0);
}

// Every text at start and in the connect dialog comes from the string table: no "string resource not
// found" lines in the log (windows made before the language is applied included), no Russian note in
// the English connect dialog. The main window at start is kept as a picture.
TEST_F(UserSecondRound, EveryTextFromTheChosenLanguage) {
    Start();
    form->show();
    QCoreApplication::processEvents();
    Picture(*form, "second_main_start.png");
    EXPECT_EQ(Read(root / "share" / "lumetra.log").find("string resource not found"), std::string::npos);

    TOTDR otdr;
    TfrmConnection connect(form.get(), &otdr);
    EXPECT_EQ(connect.lblPreparing->text(), "Preparing device...");
    for (const QWidget* w : connect.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<const QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<const QPushButton*>(w))
            text = button->text();
        for (QChar c : text)
            EXPECT_FALSE(c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
                << w->objectName().toStdString() << ": " << text.toStdString();
    }
}

// Opening a trace without events runs the analysis, whose event pass smooths the points and marks them
// filtered: the trace still opens with its points as stored and the Filter command unticked, and saved
// and opened again it is not smoothed either. The one corpus trace stored without events (of the maker
// the user named) and a generated one.
TEST_F(UserSecondRound, ATraceWithoutEventsOpensUnfiltered) {
    fs::create_directories(root / "lib");
    fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");
    std::vector<std::string> files;
    const fs::path corpus = fs::path(LUMETRA_CORPUS_DIR) / "FiberCloud" / "otdrparser-otdr7.sor";
    if (fs::exists(corpus))
        files.push_back(corpus.string());
    else
        std::printf("corpus file %s is absent: only the generated trace is opened\n",
                    corpus.string().c_str());
    {
        auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(4));
        ASSERT_EQ(trace->keyEvents->TNKE, 0);
        files.push_back((root / "generated.sor").string());
        ASSERT_EQ(sim::fibre::SaveSorFile(*trace, files.back().c_str()), 0);
    }
    Start();
    int n = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TSorData stored;
        ASSERT_EQ(stored.LoadFromFile(file.c_str()), 0);
        TfrmChild* child = form->OpenTraceFile(file.c_str());
        ASSERT_NE(child, nullptr);
        TSorData& shown = *child->RefList.Get(0)->data;
        EXPECT_GT(shown.keyEvents->events.count, 0); // the analysis ran
        EXPECT_FALSE(shown.ozmParams->IsFiltered());
        EXPECT_EQ(shown.dataPts->values, stored.dataPts->values);
        TAction* filter = form->Action("actModeFilter");
        filter->Update();
        EXPECT_FALSE(filter->isChecked());

        const std::string again = (root / ("again" + std::to_string(n++) + ".sor")).string();
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(again, 1));
        form->Action("actFileSaveAs")->trigger();
        ASSERT_TRUE(fs::exists(again));
        TfrmChild* reopened = form->OpenTraceFile(again.c_str());
        ASSERT_NE(reopened, nullptr);
        EXPECT_FALSE(reopened->RefList.Get(0)->data->ozmParams->IsFiltered());
        EXPECT_EQ(reopened->RefList.Get(0)->data->dataPts->values, stored.dataPts->values);
    }
    EXPECT_TRUE(Boxes().empty());
}

// V zooms the levels about the trace: however often, and also in a view far along the fibre, the trace
// at the marker (or the view's centre) stays between the view's top and bottom.
TEST_F(UserSecondRound, ZoomingTheLevelsKeepsTheTraceInView) {
    Start();
    form->resize(1000, 700);
    form->show();
    TfrmChild* child = form->OpenTraceFile(EventsSample("zoom.sor", 0.5).c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    TRefBox* box = child->RefBox;
    auto inView = [&](const char* where) {
        const int32_t level = child->RefBoxNeedValueForPosition(box->LevelZoomPosition());
        EXPECT_GE(level, box->YBorderMin()) << where;
        EXPECT_LE(level, box->YBorderMax()) << where;
    };
    for (int far : {0, 1}) {
        if (far) {
            form->Action("actZoomOff")->trigger();
            for (int i = 0; i < 2; ++i)
                form->Action("actZoomXInLarge")->trigger();
            box->ScrollTo(box->HorzScrollBar()->maximum() * 3 / 4, true, true);
        }
        int64_t span = int64_t(box->YBorderMax()) - box->YBorderMin();
        for (int i = 0; i < 3; ++i) {
            form->Action("actZoomYInLarge")->trigger();
            const int64_t now = int64_t(box->YBorderMax()) - box->YBorderMin();
            EXPECT_LE(now, span);
            span = now;
            inView(far ? "far" : "near");
        }
        form->Action("actZoomYOutLarge")->trigger();
        inView(far ? "far, out" : "near, out");
    }
}

// The Open dialog lists the folder with its columns whole: a long trace name, its size, type and date,
// none cut short.
TEST_F(UserSecondRound, TheOpenDialogShowsWholeColumns) {
    const std::string longName = "route-7-north-cabinet-to-the-exchange-splice-closure-1550.sor";
    Sample(longName);
    Start();
    bool checked = false;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        dialog.setDirectory(QString::fromStdString(root.string()));
        d.show();
        auto* tree = d.findChild<QTreeView*>("treeView");
        if (!tree)
            return 0;
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        EXPECT_TRUE(QTest::qWaitFor([&] { return model && model->rowCount(tree->rootIndex()) > 0; }, 5000));
        QTest::qWait(50); // the columns follow the loaded folder
        QCoreApplication::processEvents();
        const QHeaderView* header = tree->header();
        // Side by side in the list, or (on a screen too small for them) reached by scrolling.
        if (header->length() > tree->viewport()->width()) {
            EXPECT_GE(tree->horizontalScrollBar()->maximum(), header->length() - tree->viewport()->width());
        }
        bool named = false;
        for (int r = 0; model && r < model->rowCount(tree->rootIndex()); ++r)
            for (int c = 0; c < header->count(); ++c) {
                const QString text = model->index(r, c, tree->rootIndex()).data().toString();
                named = named || text.toStdString() == longName;
                if (!header->isSectionHidden(c)) {
                    EXPECT_GE(header->sectionSize(c), tree->fontMetrics().horizontalAdvance(text))
                        << text.toStdString();
                }
            }
        EXPECT_TRUE(named);
        Picture(d, "second_open_dialog.png");
        checked = true;
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileOpen")->trigger();
    EXPECT_TRUE(checked);
}

// Print Preview offers Print and Save as PDF: Print without a printer says how to set one up and stays
// in the preview; the PDF button asks for a name and writes the report there, closing the preview.
TEST_F(UserSecondRound, PrintPreviewPrintsOrSavesAPdf) {
    fs::copy_file(fs::path(SIM_INSTRUMENT_ROOT) / "pdfbind.so", root / "pdfbind.so");
    Start();
    ASSERT_NE(Open("preview.sor"), nullptr);
    const bool printers = !QPrinterInfo::availablePrinters().isEmpty();
    int result = -1;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto* print = d.findChild<QPushButton*>("btnPreviewPrint");
        auto* pdf = d.findChild<QPushButton*>("btnPreviewPdf");
        if (!print || !pdf)
            return 0;
        EXPECT_EQ(print->text(), "&Print");
        if (!printers) {
            ui.messageAnswers.push_back(IDOK);
            QTest::mouseClick(print, Qt::LeftButton);
            EXPECT_EQ(d.result(), 0); // still open
        }
        ui.fileAnswers.push_back(std::vector<std::string>{(root / "previewed.sor.pdf").string()});
        QTest::mouseClick(pdf, Qt::LeftButton);
        result = d.result();
        return d.result();
    });
    form->Action("actFilePreview")->trigger();
    EXPECT_EQ(result, static_cast<int>(QDialog::Accepted));
    EXPECT_EQ(Read(root / "previewed.sor.pdf").substr(0, 5), "%PDF-");
    // The name is asked for under the button's words, without the "&" that marks its key.
    const auto chooser = std::find_if(ui.calls.rbegin(), ui.calls.rend(),
                                      [](const auto& c) { return c.kind == "file"; });
    ASSERT_NE(chooser, ui.calls.rend());
    EXPECT_EQ(chooser->text, "Save report as...");
    if (!printers) {
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, kNoPrinterText);
    } else {
        EXPECT_TRUE(Boxes().empty());
    }
}

} // namespace
