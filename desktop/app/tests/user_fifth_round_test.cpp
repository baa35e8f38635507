// lumetra_T as a user meets it, fifth round: a second start never takes over the running program, names
// handed over mean files of the caller's folder, Save As keeps the window layout, a new trace's markers
// read the fibre, a new trace has no other trace's row chosen, the preview shows every trace.
#include "desktop/app/tests/main_form_fixture.h"
#include "desktop/app/tests/instrument_form_test.h"

#include "common/ini/ini.h"
#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"
#include "desktop/app/about.h"
#include "desktop/app/single_instance.h"
#include "desktop/child/child.h"
#include "desktop/convert/pdfsor.h"
#include "desktop/events/events_table.h"
#include "desktop/filedlg/tests/dialog_answers.h"
#include "desktop/modules/module_dll.h"
#include "desktop/modules/modules.h"
#include "desktop/refbox/refbox.h"
#include "analysis/autoan/autoan_api.h"
#include "platform/core/clock.h"
#include "platform/ui/actions.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <iostream>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

class UserFifthRound : public MainFormTest {
protected:
    std::vector<TScriptedUiServices::Call> Boxes() const { return ui.Messages(); }
    // The analysis module in the root's lib/, named in the program's settings.
    void WithAnalysis() {
        fs::create_directories(root / "lib");
        fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so", fs::copy_options::overwrite_existing);
        WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");
    }
    static void Picture(QWidget& w, const char* name) {
        EXPECT_TRUE(w.grab().save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/") + QString::fromLatin1(name)));
    }
};

namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of the simulated instrument's root measuring one laser, with the user's settings.
void CopySimRoot(const fs::path& to, const std::string& preferences = "") {
    fs::copy(SIM_INSTRUMENT_ROOT, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path lasers = to / "etc" / "laser620.ini";
    std::string text = Slurp(lasers);
    if (const size_t at = text.find("WLFlag=0"); at != std::string::npos)
        text.replace(at, 8, "WLFlag=1");
    std::ofstream(lasers, std::ios::binary | std::ios::trunc) << text;
    std::string ini = "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n";
    if (!preferences.empty())
        ini += "[preferences]\n" + preferences;
    std::ofstream(to / "etc_gui" / "ref_user.ini", std::ios::binary | std::ios::trunc) << ini;
}

// The single-instance folder and display of the test's own, so no program of the machine takes part.
class PrivateInstance {
public:
    explicit PrivateInstance(const fs::path& root) : folder_(root / "run") {
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        xdg_.Set(folder_.string());
        display_.Set(":61");
    }

private:
    fs::path folder_;
    TEnvOverride xdg_{"XDG_RUNTIME_DIR"};
    TEnvOverride display_{"DISPLAY"};
};

// The program's hand-off as its main routine wires it to the form.
void ServeHandOff(TInstanceServer& server, TfrmMain& form, std::vector<std::string>& received) {
    server.OnCommandLine = [&form, &received](const std::string& line) {
        received.push_back(line);
        form.ProcessCommandLine(line.c_str(), true);
    };
}

// lumetra_T started as a user starts it from a shell in `folder`; its exit code, -1 when it hung.
int RunProgram(const QStringList& args, const fs::path& folder, int ms, std::string* errors = nullptr) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("LUMETRA_DATA_ROOT");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(folder.string()));
    program.start(LUMETRA_T_PATH, args);
    if (!program.waitForStarted(10000))
        return -1;
    // The GUI serves the hand-off meanwhile.
    if (!ServeUntil([&] { return program.state() == QProcess::NotRunning; }, ms)) {
        program.kill();
        program.waitForFinished(10000);
        return -1;
    }
    if (errors)
        *errors = program.readAllStandardError().toStdString();
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

// Connects the form to the simulated instrument and measures once; the measured window.
TfrmChild* Measure(TScriptedUiServices& ui, TfrmMain& form) {
    std::string status;
    AnswerConnectionWindow(ui, &form, &status);
    EXPECT_TRUE(form.ConnectDevice()) << status;
    form.UpdatePump->UpdateAll();
    TAction* start = form.Action("actMeasAverStart");
    EXPECT_TRUE(start->isEnabled());
    if (!start->isEnabled())
        return nullptr;
    start->trigger();
    EXPECT_TRUE(ServeUntil([&] { return form.MeasChild && !form.MeasurementRunning(); }, 240000));
    QCoreApplication::processEvents();
    return form.MeasChild;
}

double Number(const QLabel* label) {
    return label ? label->text().section(' ', 0, 0).toDouble() : 0.0;
}

} // namespace

// A second start with /AUTO beside the user's program measures on its own: its own status, its own
// share/meas.sor. The running program stays in its mode whatever a hand-off says: its measurement
// afterwards is the user's, and closing asks to save it.
TEST_F(UserFifthRound, ASecondUnattendedStartMeasuresOnItsOwnAndLeavesTheRunningProgramInItsMode) {
    CopySimRoot(root);
    PrivateInstance instance(root);
    FixedClock clock;
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    form->FormActivate();
    TInstanceServer server;
    std::vector<std::string> received;
    ServeHandOff(server, *form, received);
    ASSERT_TRUE(server.Listen());

    std::string errors;
    EXPECT_EQ(RunProgram({"/AUTO"}, root, 240000, &errors), 0) << errors << Slurp(root / "share" / "lumetra.log");
    EXPECT_TRUE(received.empty()) << received.front();
    TSorData measured;
    EXPECT_EQ(measured.LoadFromFile((root / "share" / "meas.sor").string().c_str()), 0);

    // An older start that still hands /AUTO over changes nothing either.
    std::atomic<int> taken{-1};
    std::thread older([&] { taken = FindRunningInstance("lumetra_T /auto", 5000) ? 1 : 0; });
    ServeUntil([&] { return taken >= 0 && !received.empty(); }, 8000);
    older.join();
    EXPECT_EQ(taken, 1);
    EXPECT_FALSE(form->AutoModeOn());
    EXPECT_FALSE(form->isMinimized());

    TfrmChild* child = Measure(ui, *form);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->Modified);
    // Closing asks about the unsaved measurement; the user cancels and keeps it.
    TfrmCloseConfirm confirm;
    SetCloseConfirmForm(&confirm);
    int asked = 0;
    ui.dialogAnswers.push_back([&asked](QDialog& d) {
        ++asked;
        d.done(IDCANCEL);
        return IDCANCEL;
    });
    EXPECT_FALSE(form->FormCloseQuery());
    SetCloseConfirmForm(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->ChildCount(), 1);
    child->Modified = false;
}

// A relative name given to a second start means the file of the folder it was started in, not the one of
// the running program's folder, even where that folder holds a file of the same name.
TEST_F(UserFifthRound, ARelativeNameHandedOverOpensTheFileOfTheCallersFolder) {
    PrivateInstance instance(root);
    const fs::path programFolder = root / "x", callerFolder = root / "y";
    fs::create_directories(programFolder);
    fs::create_directories(callerFolder);
    Sample("x/b.sor", 1550);
    Sample("y/b.sor", 1310);
    Sample("y/with blank.sor", 1310);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(programFolder.string())));
    Start();
    TInstanceServer server;
    std::vector<std::string> received;
    ServeHandOff(server, *form, received);
    ASSERT_TRUE(server.Listen());

    EXPECT_EQ(RunProgram({"b.sor", "with blank.sor", "-h", "Line"}, callerFolder, 60000), 0);
    QDir::setCurrent(before);
    ASSERT_EQ(received.size(), 1u);
    std::vector<std::pair<std::string, int>> opened;
    for (QMdiSubWindow* w : form->MdiArea->subWindowList())
        if (auto* child = qobject_cast<TfrmChild*>(w->widget()))
            opened.emplace_back(child->RefList.Get(0)->FileName.c_str(), child->RefList.Get(0)->data->genParams->NW);
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{(callerFolder / "b.sor").string(), 1310},
                                                                 {(callerFolder / "with blank.sor").string(), 1310}}));
    EXPECT_EQ(form->windowTitle().toStdString(), "OTDR Line");
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// Save As into another folder writes that folder for the next dialog, and leaves the window layout of the
// settings file as it was: none, or the user's.
TEST_F(UserFifthRound, SaveAsLeavesTheWindowLayoutAsItWas) {
    const fs::path settings = root / "etc_gui" / "ref_user.ini";
    auto preference = [&](const char* key) {
        TIni ini;
        ini.Load(settings.c_str());
        return std::string(ini.ReadString("preferences", key, "(none)").text);
    };
    for (const std::string& layout : {std::string(), std::string("WPS=0, 100, 80, 1200, 800\n")}) {
        SCOPED_TRACE(layout.empty() ? "no layout kept" : "the user's layout");
        WriteFile(settings, "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nKeepPosSize=1\n" +
                                layout);
        const std::string wps = preference("WPS");
        Start();
        form->show();
        ASSERT_NE(Open("traces/hp.sor"), nullptr);
        const fs::path other = root / "other";
        fs::create_directories(other);
        ui.dialogAnswers.push_back(dialog_answers::ChooseFile((other / "hp2.sor").string(), 1));
        form->Action("actFileSaveAs")->trigger();
        EXPECT_TRUE(fs::exists(other / "hp2.sor"));
        EXPECT_EQ(preference("WorkDir"), other.string());
        EXPECT_EQ(preference("WPS"), wps);
        CloseForm(form);
        ui.calls.clear();
    }
}

// A new trace's markers stand on the fibre's backscatter, so their read-out is the fibre's attenuation (the
// simulated link's fibre has 0.35 dB/km at 1310 nm): in the first picture of the measurement, drawn while
// it still averages, and on the completed trace, where they stand as on its file reopened. At a short
// pulse the first picture's trace is a few noisy averages on a fine raster. Markers the user moves while
// the trace averages stay where the user put them.
TEST_F(UserFifthRound, ANewTracesMarkersReadTheFibresAttenuation) {
    struct Case {
        const char* name;
        int pulseIndex; // of the instrument's pulses 10, 30, 100, 300, 1000 ns...
        int pulseNs;
        bool userMovesR = false;
    };
    for (const Case& c : {Case{"1 us", 4, 1000}, Case{"100 ns", 2, 100}, Case{"100 ns, R moved", 2, 100, true}}) {
        SCOPED_TRACE(c.name);
        CopySimRoot(root);
        const fs::path lasers = root / "etc" / "laser620.ini";
        std::string text = Slurp(lasers);
        ASSERT_NE(text.find("IniTP=4"), std::string::npos);
        text.replace(text.find("IniTP=4"), 7, "IniTP=" + std::to_string(c.pulseIndex));
        std::ofstream(lasers, std::ios::binary | std::ios::trunc) << text;
        FixedClock clock;
        form = std::make_unique<TfrmMain>();
        Closing closing{form};
        form->FormActivate();
        form->show();
        struct Reading {
            int32_t l = 0, r = 0;
            double attenuation = 0;
            bool averaging = false;
        };
        auto read = [&](TfrmChild* window) {
            TRefBox* box = window->RefBox;
            return Reading{box->GetMarker(1)->GetPosition(), box->GetMarker(3)->GetPosition(),
                           Number(form->lblDBLValue), window->RefList.Get(0)->data->workRecord.AcqState == 1};
        };
        // The first picture the window paints of the measured trace.
        struct FirstPicture : QObject {
            std::function<void()> take;
            bool taken = false;
            TfrmMain* main = nullptr;
            bool eventFilter(QObject* to, QEvent* event) override {
                if (!taken && event->type() == QEvent::Paint && main->MeasChild && main->MeasChild->RefBox &&
                    to == main->MeasChild->RefBox->MarkersBox()) {
                    const TRef* ref = main->MeasChild->RefList.Get(0);
                    if (ref && ref->data->dataPts && ref->data->dataPts->GetPointCount() > 1) {
                        taken = true;
                        take();
                    }
                }
                return false;
            }
        } first;
        Reading firstReading, moved;
        first.main = form.get();
        first.take = [&] {
            firstReading = read(form->MeasChild);
            if (!c.userMovesR)
                return;
            // Right after the picture, as a user would: the right arrow moves R.
            QTimer::singleShot(0, [&] {
                TRefBox* box = form->MeasChild->RefBox;
                EXPECT_TRUE(box->HasKeyboard());
                for (int i = 0; i < 5; ++i) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                    QApplication::sendEvent(box, &press);
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
                    QApplication::sendEvent(box, &release);
                }
                moved = read(form->MeasChild);
            });
        };
        QCoreApplication::instance()->installEventFilter(&first);
        // The first window: no other view whose zoom and markers an automatic zoom would take over.
        TfrmChild* child = Measure(ui, *form);
        QCoreApplication::instance()->removeEventFilter(&first);
        ASSERT_NE(child, nullptr);
        const TSorData& trace = *child->RefList.Get(0)->data;
        ASSERT_EQ(trace.genParams->NW, 1310);
        ASSERT_EQ(trace.fxdParams->PWU[0], c.pulseNs);
        auto check = [&](const Reading& m) {
            const double l = m.l * 1e-5, r = m.r * 1e-5;
            const std::string where =
                std::to_string(m.attenuation) + " dB/km, L " + std::to_string(l) + " R " + std::to_string(r);
            EXPECT_GT(l, 0.05) << "L stands on the launch's reflection; " << where;
            EXPECT_LT(r, 9.5) << "R stands at the fibre's end or past it; " << where;
            // The longest stretch runs from the 1 km connector to the 4 km splice or on to the end.
            EXPECT_GT(r - l, 1.0) << where;
            EXPECT_LE(std::abs(m.attenuation), 0.40) << where;
            EXPECT_GE(std::abs(m.attenuation), 0.30) << where;
        };
        {
            SCOPED_TRACE("first picture");
            ASSERT_TRUE(first.taken);
            EXPECT_TRUE(firstReading.averaging) << "the first picture is of the trace still averaging";
            check(firstReading);
        }
        const Reading completed = read(child);
        if (c.userMovesR) {
            ASSERT_TRUE(moved.averaging) << "moved while the trace averaged";
            EXPECT_GT(moved.r, firstReading.r);
            EXPECT_EQ(completed.l, moved.l);
            EXPECT_EQ(completed.r, moved.r);
        } else {
            SCOPED_TRACE("completed");
            check(completed);
        }
        Picture(*form, (std::string("fifth_round_new_trace_markers_") + std::to_string(c.pulseNs) + "ns" +
                           (c.userMovesR ? "_R_moved" : "") + ".png")
                              .c_str());
        const fs::path saved = root / "saved.sor";
        ASSERT_EQ(const_cast<TSorData&>(trace).SaveToFile(saved.string().c_str()), 0);
        TfrmChild* reopened = form->OpenTraceFile(saved.string().c_str());
        ASSERT_NE(reopened, nullptr);
        QCoreApplication::processEvents();
        {
            SCOPED_TRACE("reopened");
            const Reading again = read(reopened);
            check(again);
            if (!c.userMovesR) {
                EXPECT_EQ(completed.l, again.l) << "the completed trace's markers stand as on its file";
                EXPECT_EQ(completed.r, again.r) << "the completed trace's markers stand as on its file";
            }
        }
        child->Modified = false;
    }
}

// The row chosen in the events table belongs to its trace: a newly opened trace has none of another
// trace's, and Delete then removes nothing the user did not choose.
TEST_F(UserFifthRound, ANewlyOpenedTraceHasNoOtherTracesRowChosen) {
    WithAnalysis();
    Start();
    form->resize(1200, 800);
    form->show();
    auto eventful = [&](const char* name) {
        auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
        // Analysed in full, as a file of an instrument holds its events.
        TAutoData request;
        request.trace = trace.get();
        int flag = 0;
        EXPECT_EQ(form->Modules->ModuleDll->AutoService(AUTOAN_ANALYSE, &flag, &request), 1);
        const fs::path path = root / name;
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.string().c_str()), 0);
        return path.string();
    };
    ASSERT_NE(form->OpenTraceFile(eventful("first.sor").c_str()), nullptr);
    form->Action("actModeTable")->trigger();
    QCoreApplication::processEvents();
    TfrmEventsTable* table = form->EventsTable;
    ASSERT_TRUE(table->isVisible());
    QTableWidget* grid = table->grdEventsSOR;
    ASSERT_GE(grid->rowCount(), 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(2, 0)).center());
    ASSERT_EQ(grid->currentRow(), 2);

    TfrmChild* second = form->OpenTraceFile(eventful("second.sor").c_str());
    ASSERT_NE(second, nullptr);
    QCoreApplication::processEvents();
    EXPECT_LE(grid->currentRow(), 0);
    const int events = second->RefList.Get(0)->data->keyEvents->events.count;
    QTest::mouseClick(table->btnEventDel, Qt::LeftButton);
    EXPECT_EQ(second->RefList.Get(0)->data->keyEvents->events.count, events);
    for (const auto& b : Boxes())
        ADD_FAILURE() << "asked: " << b.text;
}

// One trace, one answer: Mode > Analysis on a stored trace gives the events and losses that the analysis
// module gives the same file on its own, with the trace's own thresholds, as `sortool analyse` runs it.
TEST_F(UserFifthRound, TheAnalysisCommandGivesTheModulesAnswerForTheFile) {
    const fs::path file = fs::path(LUMETRA_CORPUS_DIR) / "AFL-Noyes" / "otdrs-example1-noyes-ofl280.sor";
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus file " << file << " is absent";
    WithAnalysis();
    Start();
    form->show();
    TSorData alone;
    ASSERT_EQ(alone.LoadFromFile(file.string().c_str()), 0);
    TAutoData request;
    request.trace = &alone;
    int flag = 0;
    ASSERT_EQ(form->Modules->ModuleDll->AutoService(AUTOAN_ANALYSE, &flag, &request), 1);

    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actModeAuto")->isEnabled());
    form->Action("actModeAuto")->trigger();
    const TSorData& shown = *child->RefList.Get(0)->data;
    auto events = [](const TSorData& t) {
        std::vector<std::tuple<uint32_t, std::string, int, int>> r;
        for (int i = 0; i < t.keyEvents->events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *t.keyEvents->events.items[i];
            r.emplace_back(e.EPT, std::string(e.EC.c_str() ? e.EC.c_str() : ""), e.EL, e.ER);
        }
        return r;
    };
    EXPECT_EQ(events(shown), events(alone));
    child->Modified = false;
}

// File > Preview of a window holding a pasted second trace draws both traces in the graph.
TEST_F(UserFifthRound, ThePreviewOfATwoTraceWindowDrawsBoth) {
    Start();
    form->resize(1200, 800);
    form->show();
    auto span = [&](const char* name, int16_t nw) {
        // Two links, so that each trace has a course of its own in the graph.
        const sim::fibre::Scenario link =
            nw == 1550 ? sim::fibre::GhostScenario() : sim::fibre::Span25kmScenario();
        auto trace = sim::fibre::MakeSorData(link.Generate(nw));
        trace->genParams->NW = nw;
        const fs::path path = root / name;
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.string().c_str()), 0);
        return path.string();
    };
    ASSERT_NE(form->OpenTraceFile(span("pasted.sor", 1550).c_str()), nullptr);
    form->UpdatePump->UpdateAll();
    form->Action("actCmpRefCopy")->trigger();
    TfrmChild* child = form->OpenTraceFile(span("own.sor", 1310).c_str());
    ASSERT_NE(child, nullptr);
    form->UpdatePump->UpdateAll();
    form->Action("actCmpRefPaste")->trigger();
    ASSERT_EQ(child->RefList.Count(), 2);
    std::vector<TColor> colours;
    for (TRef* ref : child->RefList.Items)
        colours.push_back(ref->Color);
    ASSERT_NE(colours[0], colours[1]);

    QImage page;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        if (auto* first = d.findChild<QLabel*>("Page1"))
            page = first->pixmap().toImage();
        return static_cast<int>(QDialog::Rejected);
    });
    form->UpdatePump->UpdateAll();
    form->Action("actFilePreview")->trigger();
    ASSERT_FALSE(page.isNull());
    page.save(QStringLiteral(LUMETRA_APP_OUTPUT_DIR "/fifth_round_preview.png"));
    auto pixelsOf = [&](TColor c) {
        const QRgb wanted = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        int n = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb p = page.pixel(x, y); // scaled to the page: near the colour is enough
                n += std::abs(qRed(p) - qRed(wanted)) + std::abs(qGreen(p) - qGreen(wanted)) +
                         std::abs(qBlue(p) - qBlue(wanted)) <
                     60;
            }
        return n;
    };
    for (size_t i = 0; i < colours.size(); ++i)
        EXPECT_GT(pixelsOf(colours[i]), 200) << "trace " << i << " is not drawn";
}

namespace {

// Scripted answers that also note the window's caption while each box is up.
struct CaptionsAtBoxes : TScriptedUiServices {
    std::function<std::string()> caption;
    std::vector<std::string> seen;
    int MessageBox(const char* text, const char* title, uint32_t flags) override {
        if (caption)
            seen.push_back(caption());
        return TScriptedUiServices::MessageBox(text, title, flags);
    }
};

} // namespace

// Smaller things: an end without a threshold reads its stored loss; the caption of a failed Save As keeps
// its name while the error is shown; a one-trace window saved as a PDF names its trace as the window does.
TEST_F(UserFifthRound, EndLossCaptionsAndPdfNamesSayWhatTheFileHolds) {
    fs::copy_file(PDFBIND_PATH, root / "pdfbind.so");
    Start();
    form->resize(1200, 800);
    form->show();
    const fs::path grandway = fs::path(LUMETRA_CORPUS_DIR) / "Grandway" / "Otdr_v2-File_0001.sor";
    if (fs::exists(grandway)) {
        TfrmChild* child = form->OpenTraceFile(grandway.string().c_str());
        ASSERT_NE(child, nullptr);
        const TSorData& t = *child->RefList.Get(0)->data;
        ASSERT_EQ(t.fxdParams->ET, 0);
        form->Action("actModeTable")->trigger();
        QCoreApplication::processEvents();
        QTableWidget* grid = form->EventsTable->grdEventsSOR;
        const int end = t.keyEvents->events.count - 1;
        ASSERT_GT(end, 0);
        ASSERT_TRUE(t.keyEvents->events.items[end]->IsEndEvent());
        EXPECT_EQ(grid->item(end, 4)->text(), QString::number(t.keyEvents->events.items[end]->EL * 0.001, 'f', 3));
        form->EventsTable->hide();
    } else {
        std::cout << "corpus file " << grandway << " is absent: the end loss is not checked\n";
    }

    CaptionsAtBoxes boxes;
    TUiServicesScope scope(boxes);
    TfrmChild* child = form->OpenTraceFile(Sample("kept/route.sor").c_str());
    ASSERT_NE(child, nullptr);
    boxes.caption = [child] { return child->Caption(); };
    WriteFile(root / "blocked", "a file, not a folder\n");
    for (const char* target : {"blocked/moved.sor", "blocked/moved.sor.pdf"}) {
        SCOPED_TRACE(target);
        boxes.seen.clear();
        boxes.messageAnswers.assign(2, IDOK);
        boxes.dialogAnswers.push_back(
            dialog_answers::ChooseFile((root / target).string(), std::string(target).ends_with(".pdf") ? 4 : 1));
        form->Action("actFileSaveAs")->trigger();
        ASSERT_FALSE(boxes.seen.empty()) << "no error was shown";
        for (const std::string& caption : boxes.seen)
            EXPECT_EQ(caption, "route.sor");
        EXPECT_EQ(child->Caption(), "route.sor");
    }

    // A new one-trace window saved as "rep100" in PDF: its document's trace is "rep100.sor", as the window.
    boxes.seen.clear();
    form->Action("actFileCreate")->trigger();
    TfrmChild* fresh = form->ActiveChild();
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->RefList.Get(0)->data->LoadFromFile(Sample("new/rep.sor").c_str()), 0);
    fresh->RefList.Get(0)->data->genParams->NW = 1310;
    boxes.dialogAnswers.push_back(dialog_answers::ChooseFile((root / "rep100").string(), 4));
    form->Action("actFileSaveAs")->trigger();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(fresh->Caption(), "rep100.sor");
    TPdfSorExtractor extractor((root / "rep100.sor.pdf").string());
    ASSERT_EQ(extractor.ExtractAll(), 1);
    EXPECT_EQ(fs::path(extractor.GetFirstFileName()).filename(), "rep100.sor");
    extractor.Unload();
}
