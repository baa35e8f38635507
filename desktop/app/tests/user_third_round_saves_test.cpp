// lumetra_T as a user meets it, third round: saves land where the window says, the program's own PDF
// documents open every way, the open dialog leaves nothing behind, an idle program waits.
#include "desktop/app/tests/user_third_round_fixture.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/app/single_instance.h"
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "platform/ui/actions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kPdfType = 4; // "PDF with embedded SOR (.SOR.PDF)" in the save dialog's type box

// What identifies a file on disk: a rewrite through a temporary file changes it even with equal bytes.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path) {
    struct stat st {};
    FileState s;
    if (::stat(path.c_str(), &st) == 0)
        s.inode = st.st_ino;
    std::ifstream in(path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return s;
}

// The traces of a window, told apart by wavelength, point count and event count.
std::vector<std::string> Traces(TfrmChild* child) {
    std::vector<std::string> out;
    if (!child)
        return out;
    for (TRef* ref : child->RefList.Items)
        out.push_back(std::to_string(ref->data->genParams->NW) + "/" +
                      std::to_string(ref->data->dataPts->GetPointCount()) + "/" +
                      std::to_string(ref->data->keyEvents->events.count));
    return out;
}

void WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The main window shown and active, so that keys reach it as the window system delivers them.
void Show(TfrmMain& form) {
    form.resize(1000, 700);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
}

// The names the main window's trace list shows.
std::vector<std::string> ListNames(const TfrmMain& form) {
    std::vector<std::string> out;
    for (int i = 0; i < form.lbxRefList->count(); ++i)
        out.push_back(form.lbxRefList->item(i)->text().toStdString());
    return out;
}

// Ctrl+S as the user presses it in the program's window.
void CtrlS(TfrmMain& form) {
    QTest::keyClick(form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QCoreApplication::processEvents();
}

} // namespace

// After Save As ".sor.pdf" the caption names the SOR file beside the document, and Ctrl+S writes that
// file: the trace's original file is never rewritten behind the user's back.
TEST_F(UserThirdRound, CtrlSAfterAPdfSaveWritesOnlyTheFileTheCaptionNames) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    Show(*form);
    const std::string original = Sample("input/otdr7.sor");
    const FileState before = StateOf(original);
    TfrmChild* child = form->OpenTraceFile(original.c_str());
    ASSERT_NE(child, nullptr);
    child->Modified = true;
    fs::create_directories(root / "reports");

    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "reports" / "otdr7.sor.pdf").string(), kPdfType));
    form->Action("actFileSaveAs")->trigger();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    EXPECT_EQ(child->Caption(), "otdr7.sor");
    EXPECT_FALSE(child->Modified);

    // The user changes the trace and presses Ctrl+S.
    child->Modified = true;
    CtrlS(*form);
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    EXPECT_TRUE(StateOf(original) == before) << "the original input was rewritten";
    EXPECT_TRUE(fs::is_regular_file(root / "reports" / "otdr7.sor"));
    EXPECT_EQ(child->Caption(), "otdr7.sor");
    EXPECT_FALSE(child->Modified);
    TSorData written;
    EXPECT_EQ(written.LoadFromFile((root / "reports" / "otdr7.sor").c_str()), 0);
    // Nothing else was written: the input folder holds the input only.
    std::vector<std::string> input;
    for (const auto& e : fs::directory_iterator(root / "input"))
        input.push_back(e.path().filename().string());
    EXPECT_EQ(input, std::vector<std::string>{"otdr7.sor"});

    // A new measurement saved as a PDF and then with Ctrl+S: the file the caption names, once more.
    ui.dialogAnswers.clear();
    form->Action("actFileCreate")->trigger();
    TfrmChild* fresh = Active();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, child);
    delete fresh->RefList.Get(0)->data;
    fresh->RefList.Get(0)->data = new TSorData();
    ASSERT_EQ(fresh->RefList.Get(0)->data->LoadFromFile(original.c_str()), 0);
    fresh->RefList.Get(0)->data->genParams->NW = 1550;
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "reports" / "trace1.sor.pdf").string(), kPdfType));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_EQ(fresh->Caption(), "trace1.sor");
    CtrlS(*form);
    EXPECT_TRUE(fs::is_regular_file(root / "reports" / "trace1.sor"));
    EXPECT_FALSE(fs::exists(root / "reports" / "trace1_1550.sor"));
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// Save As ".sor" into a folder that cannot be written: the error is shown, and the window, the trace
// list, the file and the modified state stay as they were.
TEST_F(UserThirdRound, AFailedSaveAsKeepsTheCaptionTheListAndTheModifiedState) {
    Start();
    Show(*form);
    const std::string original = Sample("kept/route.sor");
    const FileState before = StateOf(original);
    TfrmChild* child = form->OpenTraceFile(original.c_str());
    ASSERT_NE(child, nullptr);
    child->Modified = true;
    // A folder no one can write into, the superuser included: its place is taken by a file.
    WriteFile(root / "blocked", "a file, not a folder\n");
    const fs::path target = root / "blocked" / "moved.sor";

    ui.messageAnswers.push_back(IDOK);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(target.string(), 1));
    form->Action("actFileSaveAs")->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.rfind("Error writing file.", 0), 0u) << Boxes()[0].text;
    EXPECT_EQ(child->Caption(), "route.sor");
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), original);
    EXPECT_EQ(ListNames(*form), std::vector<std::string>{"route.sor"});
    EXPECT_TRUE(child->Modified);
    EXPECT_TRUE(StateOf(original) == before);

    // Ctrl+S still writes the window's own file, where the caption says.
    CtrlS(*form);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(child->Modified);
    EXPECT_FALSE(StateOf(original).inode == before.inode);

    // Two wavelengths in one window: neither is renamed, nor are their links.
    const std::string second = Sample("kept/route_1550.sor", 1550);
    child->Modified = true;
    TRef* added = new TRef(TString(second.c_str()));
    ASSERT_EQ(added->data->LoadFromFile(second.c_str()), 0);
    child->AddRef(added, true);
    ASSERT_EQ(child->RefList.GetFileRefCount(), 2);
    const std::vector<std::string> names = {child->RefList.Get(0)->FileName.c_str(),
                                            child->RefList.Get(1)->FileName.c_str()};
    const size_t links = child->RefList.Get(1)->data->ozmParams->WLNames.size();
    const size_t boxes = Boxes().size();
    ui.messageAnswers.assign(4, IDOK);
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(target.string(), 1));
    form->Action("actFileSaveAs")->trigger();
    ASSERT_EQ(Boxes().size(), boxes + 2) << "one error for each file that was not written";
    EXPECT_EQ(child->Caption(), "route.sor");
    EXPECT_EQ(std::string(child->RefList.Get(0)->FileName.c_str()), names[0]);
    EXPECT_EQ(std::string(child->RefList.Get(1)->FileName.c_str()), names[1]);
    EXPECT_EQ(child->RefList.Get(1)->data->ozmParams->WLNames.size(), links);
    EXPECT_TRUE(child->Modified);
}

// A ".sor.pdf" the program wrote itself opens with the same traces from File > Open, from its own
// command line and from a second start's command line handed over to the running program.
TEST_F(UserThirdRound, OwnPdfOpensFromTheCommandLineAsFromFileOpen) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    const fs::path runtime = root / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    TEnvOverride xdg("XDG_RUNTIME_DIR");
    xdg.Set(runtime.string());
    const std::string pdf = (root / "out" / "my report.sor.pdf").string();
    {
        Start();
        ASSERT_NE(Open("span.sor"), nullptr);
        fs::create_directories(root / "out");
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(pdf, kPdfType));
        form->Action("actFileSaveAs")->trigger();
        ASSERT_TRUE(fs::is_regular_file(pdf));
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile(pdf));
        form->Action("actFileOpen")->trigger();
        ASSERT_EQ(form->ChildCount(), 2);
    }
    const std::vector<std::string> viaOpen = Traces(Active());
    const std::string caption = Active()->Caption();
    ASSERT_FALSE(viaOpen.empty());

    // The program started with the document as its argument.
    form.reset();
    form = std::make_unique<TfrmMain>();
    form->OwnCommandLine = "lumetra_T \"" + pdf + "\"";
    form->FormActivate();
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
    ASSERT_EQ(form->ChildCount(), 1);
    EXPECT_EQ(Traces(Active()), viaOpen);
    EXPECT_EQ(Active()->Caption(), caption);
    EXPECT_EQ(Active()->RefList.Get(0)->IsPdf, 1);

    // A second start hands the same argument over.
    TInstanceServer server;
    server.OnCommandLine = [this](const std::string& line) { form->ProcessCommandLine(line.c_str()); };
    ASSERT_TRUE(server.Listen());
    std::atomic<int> taken{-1};
    std::thread second([&] { taken = FindRunningInstance("lumetra_T \"" + pdf + "\"", 5000) ? 1 : 0; });
    WaitFor([&] { return taken >= 0 && form->ChildCount() == 2; }, 8000);
    second.join();
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(form->ChildCount(), 2);
    EXPECT_EQ(Traces(Active()), viaOpen);
    EXPECT_EQ(Active()->Caption(), caption);
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// A readable PDF that carries no trace says so, by every road; a file that is no PDF at all is one
// that cannot be opened.
TEST_F(UserThirdRound, APdfWithoutTracesSaysSo) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    const std::string empty = (root / "letter.pdf").string();
    {
        QPdfWriter writer(QString::fromLocal8Bit(empty.c_str()));
        QPainter(&writer).drawText(100, 100, "a letter, no trace");
    }
    const std::string broken = (root / "broken.sor.pdf").string();
    WriteFile(broken, "not a document at all\n");
    struct Case {
        std::string file;
        const char* text;
    };
    for (const Case& c : {Case{empty, "The document holds no traces"}, Case{broken, "Unable to open PDF file."}}) {
        for (int road = 0; road < 2; ++road) {
            ui.calls.clear();
            ui.messageAnswers.push_back(IDOK);
            if (road == 0) {
                ui.dialogAnswers.push_back(dialog_answers::ChooseFile(c.file));
                form->Action("actFileOpen")->trigger();
            } else {
                form->ProcessCommandLine(("lumetra_T " + c.file).c_str());
            }
            ASSERT_EQ(Boxes().size(), 1u) << c.file << " road " << road;
            EXPECT_EQ(Boxes()[0].text, c.text) << road;
            EXPECT_EQ(Boxes()[0].caption, c.file);
            EXPECT_EQ(form->ChildCount(), 0);
        }
    }
    // Nothing extracted is left behind.
    for (const auto& e : fs::directory_iterator(root / "share"))
        EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}

// File > Open: a name typed into the dialog and Enter leave no completion list on the screen.
TEST_F(UserThirdRound, TypingANameInFileOpenLeavesNoCompletionListBehind) {
    Start();
    // Folders the dialog has not read yet, as on a first visit.
    std::string path;
    for (int i = 0; i < 3; ++i)
        path = Sample("far/folder" + std::to_string(i) + "/trace" + std::to_string(i) + ".sor");
    QLineEdit* box = nullptr;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        box = dialog_answers::FileNameBox(dialog);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        if (!box)
            return static_cast<int>(QDialog::Rejected);
        box->setFocus();
        QTest::keyClicks(box, QString::fromLocal8Bit(path.c_str()));
        QTest::keyClick(box, Qt::Key_Return);
        return d.result();
    });
    form->Action("actFileOpen")->trigger();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(form->ChildCount(), 1);
    // The folders are read after the dialog closed; nothing pops up then either.
    QElapsedTimer t;
    t.start();
    bool seen = false;
    while (t.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QAbstractItemView*>(w))
                seen = true;
    }
    EXPECT_FALSE(seen) << "a completion list floats after the dialog closed";
    if (box->completer() && box->completer()->popup()) {
        EXPECT_FALSE(box->completer()->popup()->isVisible());
    }
}

// Counts the events that ask the pump for a round (input, timers, queued calls ...).
class WakeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        count += TActionUpdatePump::Wakes(watched, event) ? 1 : 0;
        return false;
    }
};

// The update rounds the pump runs while the event loop waits `ms` with nothing to do but the timer that
// ends the wait, and the events in that time that ask for one (`wakes`).
int RoundsWhileWaiting(const TActionUpdatePump& pump, int ms, int* wakes = nullptr) {
    QEventLoop loop;
    WakeCounter counter;
    int first = 0, last = 0;
    QTimer::singleShot(ms / 4, &loop, [&] {
        first = pump.Rounds();
        qApp->installEventFilter(&counter);
    });
    QTimer::singleShot(ms, &loop, [&] {
        last = pump.Rounds();
        qApp->removeEventFilter(&counter);
        loop.quit();
    });
    loop.exec();
    if (wakes)
        *wakes = counter.count;
    return last - first;
}

// With a trace open and nothing happening, the command updates run once after an event that can change
// them (here the timer of the wait, and whatever the opening still delivers) and never on their own.
TEST_F(UserThirdRound, AnIdleProgramRunsNoCommandUpdates) {
    Start();
    Show(*form);
    ASSERT_NE(Open("idle.sor"), nullptr);
    RoundsWhileWaiting(*form->UpdatePump, 300); // whatever the opening left to do is done
    int wakes = 0;
    const int rounds = RoundsWhileWaiting(*form->UpdatePump, 800, &wakes);
    EXPECT_LE(rounds, std::max(wakes, 1)) << "the updates run without anything happening";
}
