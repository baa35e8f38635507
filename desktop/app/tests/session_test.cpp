// One user's session driven through the program's own windows, offscreen: real traces of several
// makers, a compare trace, window and trace switching, keyboard and mouse on the display, zoom, scroll
// and regimes, dropped files and a handed-over command line, a language switch, save as, and closing.
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/app/about.h"
#include "desktop/child/child.h"
#include "desktop/files/module_files.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/services.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SessionTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
        std::string ini = "[common]\nloglevel=7\n";
        MakeFolders({"lib"});
        fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
        ini += "[modules]\nauto=autoan.dll\n";
        WriteFile(root / "etc_gui" / "lumetra.ini", ini);
    }
    void TearDown() override {
        scope.reset();
        ProgramRootTest::TearDown();
    }
};

fs::path Corpus(const char* relative) {
    return fs::path(LUMETRA_CORPUS_DIR) / relative;
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
}

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods) {
    QMouseEvent e(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held, mods);
    QApplication::sendEvent(target, &e);
}

// A drag from one point to another with a button held.
void Drag(QWidget* target, QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
    Mouse(target, QEvent::MouseButtonPress, from, button, button, mods);
    Mouse(target, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, mods);
    Mouse(target, QEvent::MouseMove, to, Qt::NoButton, button, mods);
    Mouse(target, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

// Lets queued work run and paints the whole form as the screen would.
void Show(TfrmMain& form) {
    QCoreApplication::processEvents();
    const QPixmap picture = form.grab();
    ASSERT_FALSE(picture.isNull());
}

std::vector<std::string> RefListNames(const TfrmMain& form) {
    std::vector<std::string> names;
    for (int i = 0; i < form.lbxRefList->count(); ++i)
        names.push_back(form.lbxRefList->item(i)->text().toStdString());
    return names;
}

// A 250 km link at coarse sampling: the length axis runs far past what the corpus traces reach.
fs::path WriteLongFibre(const fs::path& folder, double& endTime) {
    using namespace sim::fibre;
    LinkBuilder b;
    b.Fibre(120.0).Splice(0.3).Fibre(130.0).Connector(0.5, -45.0);
    Acquisition a;
    a.segments = {PulseSegment{10000, 16.0, 17000}};
    a.averages = 65536;
    SorOptions options;
    options.keyEvents = true;
    const FibreTrace generated = Generate(b.Fibre(1.0).End(std::nullopt), a, 11);
    endTime = generated.EndTime();
    auto trace = MakeSorData(generated, options);
    const fs::path file = folder / "long_fibre.sor";
    EXPECT_EQ(SaveSorFile(*trace, file.string().c_str()), 0);
    return file;
}

TEST_F(SessionTest, AUserWorksThroughSeveralTraceWindows) {
    const fs::path exfo = Corpus("EXFO/otdr-suite-BARTUL002_1550.sor");
    const fs::path anritsu = Corpus("Anritsu/otdrparser-1310_0001.sor");
    const fs::path viavi = Corpus("Viavi-JDSU/gotdr-2.sor");
    const fs::path noEvents = Corpus("FiberCloud/otdrparser-otdr7.sor"); // no key events block
    const fs::path dropped = Corpus("Yokogawa/sorViewer-14_1_-_1_4_19.sor");
    const fs::path handed = Corpus("Grandway/Otdr_v2-File_0003.sor");
    const fs::path compare = Corpus("EXFO/otdr-suite-BARTUL003_1550.sor");
    for (const fs::path& f : {exfo, anritsu, viavi, noEvents, dropped, handed, compare})
        if (!fs::exists(f))
            GTEST_SKIP() << "corpus file not found: " << f;
    double longEndTime = 0;
    const fs::path longFibre = WriteLongFibre(root, longEndTime);
    ASSERT_GT(longEndTime, 1.2e7); // time units of 100 ps: past 250 km
    ASSERT_FALSE(HasFailure());

    auto form = std::make_unique<TfrmMain>();
    form->Prefs.EnableFilesDrop = 1;
    form->resize(1100, 800);
    form->show();
    Show(*form);
    ASSERT_FALSE(form->FirstActivation);

    // Traces of four makers and the generated long fibre, each into its own window.
    std::vector<TfrmChild*> windows;
    for (const fs::path& f : {exfo, anritsu, viavi, noEvents, longFibre}) {
        SCOPED_TRACE(f.string());
        TfrmChild* child = form->OpenTraceFile(f.string().c_str());
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(child->RefList.Count(), 1);
        EXPECT_EQ(form->ActiveChild(), child);
        EXPECT_EQ(RefListNames(*form), std::vector<std::string>{f.filename().string()});
        windows.push_back(child);
        Show(*form);
    }
    ASSERT_EQ(form->ChildCount(), 5);
    // Opening analysed the trace that came without events.
    EXPECT_GT(windows[3]->RefList.Get(0)->data->keyEvents->TNKE, 0);
    // The long fibre's whole length is on the axis.
    TRefBox* longBox = windows[4]->RefBox;
    EXPECT_GE(longBox->XValueMax(), static_cast<int32_t>(longEndTime * 0.99));

    // A second trace into the first window: the compare path keeps both and lists both.
    form->MdiArea->setActiveSubWindow(form->MdiArea->subWindowList()[0]);
    Show(*form);
    TfrmChild* first = windows[0];
    ASSERT_EQ(form->ActiveChild(), first);
    // The left list follows the window that became active.
    EXPECT_EQ(RefListNames(*form), std::vector<std::string>{exfo.filename().string()});
    {
        auto ref = std::make_unique<TRef>(TString(compare.string().c_str()));
        ASSERT_EQ(form->Files()->LoadFile(ref.get()), 1);
        // Through the compare buffer, as another window's copy command fills it.
        TAction* paste = form->Action("actCmpRefPaste");
        ASSERT_NE(paste, nullptr);
        paste->Update();
        EXPECT_FALSE(paste->isEnabled()); // the buffer starts empty
        form->RefBuffer.Assign(ref.get());
        paste->Update();
        ASSERT_TRUE(paste->isEnabled());
        paste->Execute();
        ASSERT_EQ(first->RefList.Count(), 2);
        EXPECT_TRUE(first->RefList.Get(1)->IsAdded);
    }
    EXPECT_EQ(RefListNames(*form),
              (std::vector<std::string>{exfo.filename().string(), compare.filename().string()}));
    EXPECT_EQ(form->RefListTag, 0);
    Show(*form);

    // Ctrl+PgDn moves the list's selection; selecting it makes it the window's current trace.
    TfrmMain::ChildActionExecuteHandler() = [](TfrmChild* child, TAction* action) {
        if (action->Tag == 508)
            child->SelectRefFromMainList();
    };
    form->lbxRefList->setCurrentRow(0);
    form->Action("actCmpRefListDown")->Execute();
    EXPECT_EQ(form->lbxRefList->currentRow(), 1);
    form->lbxRefListKeyPress(' ');
    EXPECT_EQ(first->RefList.Current, 1);
    EXPECT_EQ(form->RefListTag, 1);
    Show(*form);

    // Markers by keyboard: the active display takes the arrows.
    TRefBox* box = first->RefBox;
    ASSERT_TRUE(box->HasKeyboard());
    const int32_t m1 = box->GetMarker(1)->GetPosition();
    const int32_t m3 = box->GetMarker(3)->GetPosition();
    for (int i = 0; i < 5; ++i)
        Key(box, Qt::Key_Right);
    EXPECT_GT(box->GetMarker(3)->GetPosition(), m3);
    Key(box, Qt::Key_Up);
    Key(box, Qt::Key_Right, Qt::ControlModifier);
    Key(box, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_GE(box->GetMarker(1)->GetPosition(), m1);
    Show(*form);

    // Zoom in by command and by a rubber band, scroll, pan, and back to the whole trace.
    const int32_t wholeSpan = box->XBorderMax() - box->XBorderMin();
    box->Zoom(zcInLarge, zcInSmall);
    const int32_t zoomedSpan = box->XBorderMax() - box->XBorderMin();
    EXPECT_LT(zoomedSpan, wholeSpan);
    Show(*form);
    QWidget* surface = box->MarkersBox();
    const QRect area = surface->rect();
    Drag(surface, area.center() - QPoint(area.width() / 6, area.height() / 6),
         area.center() + QPoint(area.width() / 8, area.height() / 8), Qt::LeftButton, Qt::AltModifier);
    EXPECT_LT(box->XBorderMax() - box->XBorderMin(), zoomedSpan);
    Show(*form);
    const int32_t before = box->XBorderMin();
    box->HorzScrollBar()->setValue(box->HorzScrollBar()->value() + box->HorzScrollBar()->pageStep());
    Key(box, Qt::Key_Right, Qt::AltModifier);
    EXPECT_NE(box->XBorderMin(), before);
    Drag(surface, area.center(), area.center() - QPoint(80, 30), Qt::RightButton, Qt::AltModifier);
    Show(*form);
    box->Zoom(zcAll, zcAll);
    EXPECT_EQ(box->XBorderMax() - box->XBorderMin(), wholeSpan);

    // Every regime the display offers, painted.
    for (TRefRegime regime : {rgApprox, rgDamping, rgReflection, rgDeadZone, rgORL, rgLength}) {
        SCOPED_TRACE(regime);
        box->SetRegime(regime);
        first->RefreshValues(true);
        Key(box, Qt::Key_Left);
        Show(*form);
    }

    // The long fibre: zoom deep, then move through it.
    form->MdiArea->setActiveSubWindow(form->MdiArea->subWindowList()[4]);
    Show(*form);
    ASSERT_EQ(form->ActiveChild(), windows[4]);
    EXPECT_EQ(RefListNames(*form), std::vector<std::string>{"long_fibre.sor"});
    EXPECT_TRUE(longBox->HasKeyboard());
    for (int i = 0; i < 6; ++i)
        longBox->Zoom(zcInLarge, zcNone);
    for (int i = 0; i < 4; ++i)
        Key(longBox, Qt::Key_Right, Qt::AltModifier);
    longBox->ScrollTo(longBox->HorzScrollBar()->maximum(), true, true);
    Show(*form);

    // A dropped file and a handed-over command line open windows of their own.
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
        // As a real drop arrives: the form accepts the entering drag, then takes the drop.
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
    }
    EXPECT_EQ(form->ChildCount(), 6);
    EXPECT_EQ(RefListNames(*form), std::vector<std::string>{dropped.filename().string()});
    form->ProcessCommandLine(("lumetra_T -h Route " + handed.string()).c_str());
    EXPECT_EQ(form->ChildCount(), 7);
    // The maximised window's caption follows the program's.
    EXPECT_EQ(form->windowTitle().toStdString().rfind("OTDR Route", 0), 0u)
        << form->windowTitle().toStdString();
    EXPECT_EQ(RefListNames(*form), std::vector<std::string>{handed.filename().string()});
    Show(*form);

    // Another language for every form, then back.
    WriteFile(root / "etc_gui" / "test.lng",
              "version=1\ncharset=1251\nfontname=Arial\nlangid=1049\n[strings]\n4100=&Fichier\n");
    form->Prefs.LanguageFile = "test";
    form->ApplyLanguage();
    EXPECT_EQ(form->mnFile->title().toStdString(), "&Fichier");
    Show(*form);
    form->Prefs.LanguageFile = "";
    form->ApplyLanguage();
    Show(*form);

    // Save the dropped trace under a new name and open what was written.
    TfrmChild* droppedWindow = nullptr;
    for (QMdiSubWindow* w : form->MdiArea->subWindowList())
        if (auto* c = qobject_cast<TfrmChild*>(w->widget()); c && c->Caption() == dropped.filename().string())
            droppedWindow = c;
    ASSERT_NE(droppedWindow, nullptr);
    const fs::path saved = root / "saved" / "renamed.sor";
    fs::create_directories(saved.parent_path());
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(saved.string()));
    ASSERT_TRUE(droppedWindow->SaveAs());
    EXPECT_EQ(droppedWindow->Caption(), "renamed.sor");
    TfrmChild* reopened = form->OpenTraceFile(saved.string().c_str());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->RefList.Get(0)->data->dataPts->GetPointCount(),
              droppedWindow->RefList.Get(0)->data->dataPts->GetPointCount());
    Show(*form);
    ASSERT_EQ(form->ChildCount(), 8);

    // Closing one by one: each close leaves the list to the window that is then active.
    for (int i = 0; i < 2; ++i) {
        QMdiSubWindow* active = form->MdiArea->activeSubWindow();
        ASSERT_NE(active, nullptr);
        active->close();
        Show(*form);
        TfrmChild* now = form->ActiveChild();
        ASSERT_NE(now, nullptr);
        ASSERT_GT(now->RefList.Count(), 0);
        EXPECT_EQ(form->lbxRefList->count(), now->RefList.Count());
    }
    EXPECT_EQ(form->ChildCount(), 6);

    // Then all of them, with one modified window asking through the close confirmation.
    TfrmCloseConfirm confirm;
    SetCloseConfirmForm(&confirm);
    form->Prefs.RemindSave = 1;
    windows[1]->Modified = true;
    int asked = 0;
    ui.dialogAnswers.push_back([&asked](QDialog& d) {
        ++asked;
        d.done(IDNO);
        return IDNO;
    });
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_EQ(asked, 1);
    Show(*form);
    EXPECT_EQ(form->ChildCount(), 0);
    EXPECT_EQ(form->lbxRefList->count(), 0);
    SetCloseConfirmForm(nullptr);
    TfrmMain::ChildActionExecuteHandler() = nullptr;

    form->FormClose();
    form.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.unexpected, 0);
    for (const auto& call : ui.calls)
        EXPECT_TRUE(call.kind == "file" || call.kind == "dialog") << call.kind << ": " << call.text;
}

} // namespace
