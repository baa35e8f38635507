// lumetra_T as a user sees it, third round: a main window that fits the screen, status fields as wide
// as their texts, the graph's numbers on round steps and clear of each other, the report's graph with
// the screen's steps and numbers.
#include "desktop/app/tests/user_third_round_fixture.h"

#include "desktop/display/grid.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/refbox/refbox.h"
#include "desktop/reports/report_fields.h"
#include "desktop/shell/window_fit.h"
#include "platform/ui/actions.h"
#include "desktop/painters/tests/test_traces.h"
#include "platform/ui/recording_canvas.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs one test of this program in a process of its own on an offscreen screen of the given size (the
// offscreen platform takes its screens from a configuration file); true when it passed.
bool PassesOnScreen(const fs::path& folder, const char* test, int width, int height, std::string& output) {
    const fs::path config = folder / "screen.json";
    {
        std::ofstream out(config);
        out << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )" << width << R"(, "height": )"
            << height << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QString::fromStdString("offscreen:configfile=" + config.string()));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=UserThirdRound.") + QString::fromLatin1(test)});
    const bool finished = run.waitForFinished(300000);
    output = run.readAll().toStdString();
    return finished && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
           output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// The visible fields of a status bar row: none overlaps another, each holds its whole text.
void ExpectFieldsClear(const std::vector<QLabel*>& fields, const char* where) {
    std::vector<QRect> shown;
    for (QLabel* f : fields) {
        if (!f->isVisible())
            continue;
        const int text = f->fontMetrics().horizontalAdvance(f->text());
        EXPECT_GE(f->contentsRect().width(), text) << where << ": \"" << f->text().toStdString() << "\"";
        for (const QRect& other : shown)
            EXPECT_FALSE(f->geometry().intersects(other)) << where << ": \"" << f->text().toStdString() << "\"";
        shown.push_back(f->geometry());
    }
}

} // namespace

// Where the main window opens on a screen's free area, with and without a kept layout.
TEST_F(UserThirdRound, MainWindowPlacementOnNumbers) {
    const struct {
        TRect area;
        std::vector<int32_t> kept; // left, top, width, height; empty: none kept
        TRect placed;
    } cases[] = {
        {TRect(0, 0, 1600, 1000), {}, TRect(160, 75, 1440, 925)},          // 1280 x 850, centred
        {TRect(0, 0, 1280, 1024), {}, TRect(128, 77, 1152, 947)},          // 4/5 already above the least
        {TRect(0, 0, 1100, 760), {}, TRect(38, 30, 1062, 730)},            // raised to 1024 x 700
        {TRect(0, 0, 800, 600), {}, TRect(0, 0, 800, 600)},                // a small screen: all of it
        {TRect(0, 30, 1600, 1000), {}, TRect(160, 103, 1440, 927)},        // below a panel at the top
        {TRect(0, 0, 1600, 1000), {100, 80, 1200, 800}, TRect(100, 80, 1300, 880)}, // kept as it was
        {TRect(0, 0, 1600, 1000), {900, 500, 1200, 800}, TRect(400, 200, 1600, 1000)}, // moved on
        {TRect(0, 0, 1024, 768), {0, 0, 1600, 1000}, TRect(0, 0, 1024, 768)}, // a smaller screen now
        {TRect(0, 0, 1600, 1000), {-3000, 20, 640, 480}, TRect(0, 20, 640, 480 + 20)}, // off to the left
    };
    for (const auto& c : cases) {
        const TRect r = MainWindowPlacement(c.area, c.kept.empty() ? nullptr : c.kept.data());
        EXPECT_EQ(r, c.placed) << c.area.Width() << "x" << c.area.Height() << " -> " << r.Left << "," << r.Top
                               << " " << r.Width() << "x" << r.Height();
    }
}

// Status fields as wide as their texts, on a second row where one is too narrow; those that fit on
// neither are left out whole.
TEST_F(UserThirdRound, StatusFieldRowsOnNumbers) {
    using P = TStatusFieldPlace;
    // Texts of 40, 50 and 60 pixels, 10 to spare in each, 2 between them: 50 + 2 + 60 + 2 + 70 = 184.
    EXPECT_EQ(StatusFieldRows({40, 50, 60}, 10, 2, 184, 2), (std::vector<P>{{0, 0, 50}, {0, 52, 60}, {0, 114, 70}}));
    EXPECT_EQ(StatusFieldRows({40, 50, 60}, 10, 2, 183, 2), (std::vector<P>{{0, 0, 50}, {0, 52, 60}, {1, 0, 70}}));
    EXPECT_EQ(StatusFieldRows({40, 50, 60}, 10, 2, 80, 2), (std::vector<P>{{0, 0, 50}, {1, 0, 60}, {}}));
    EXPECT_EQ(StatusFieldRows({40, 50, 60}, 10, 2, 183, 1), (std::vector<P>{{0, 0, 50}, {0, 52, 60}, {}}));
    // A field without text takes no room; one wider than a row ends the bar.
    EXPECT_EQ(StatusFieldRows({40, 0, 60}, 10, 2, 400, 2), (std::vector<P>{{0, 0, 50}, {}, {0, 52, 70}}));
    EXPECT_EQ(StatusFieldRows({40, 500, 60}, 10, 2, 200, 2), (std::vector<P>{{0, 0, 50}, {}, {}}));
}

// The grid's lines on round steps (1, 2, 5 x 10^n) of either axis, and its numbers kept apart.
TEST_F(UserThirdRound, GridTicksOnRoundStepsAndNumbersClearOfEachOther) {
    // 0 to 4.183 km over 500 pixels: 0.5 km steps (the even tenth would be 0.4183 km).
    std::vector<TGridTick> x = TGridLines::RoundTicks(0, 500, 0.0, 4.183, 9);
    ASSERT_EQ(x.size(), 9u);
    for (size_t k = 0; k < x.size(); ++k) {
        EXPECT_DOUBLE_EQ(x[k].value, 0.5 * static_cast<double>(k));
        EXPECT_EQ(x[k].pixel, static_cast<int>(std::lround(0.5 * static_cast<double>(k) / 4.183 * 500)));
    }
    // Levels from -1.5 dB at the top to -67.03 dB at the bottom (display values 1.5 .. 67.03): where
    // the even tenth is 6.553 dB the lines stand every 10 dB, 10 to 60, top to bottom.
    std::vector<TGridTick> y = TGridLines::RoundTicks(0, 400, 1.5, 67.03, 9);
    ASSERT_EQ(y.size(), 6u);
    EXPECT_DOUBLE_EQ(y.front().value, 10);
    EXPECT_DOUBLE_EQ(y.back().value, 60);
    EXPECT_LT(y.front().pixel, y.back().pixel);
    EXPECT_DOUBLE_EQ(TGridLines::RoundStep(36.12, 9), 5.0); // 3.612 dB/div becomes 5
    // Values falling along the pixels come out in the pixels' order too.
    std::vector<TGridTick> down = TGridLines::RoundTicks(0, 100, 10.0, 0.0, 4);
    ASSERT_EQ(down.size(), 6u);
    EXPECT_EQ(down.front(), (TGridTick{0, 10.0}));
    EXPECT_EQ(down.back(), (TGridTick{100, 0.0}));

    // Boxes taken in order: one that meets an earlier one (within the gap) or leaves the area is out.
    const TRect area(0, 0, 200, 100);
    const std::vector<TRect> boxes = {TRect(5, 80, 30, 92),  TRect(1, 85, 20, 97),   TRect(33, 85, 60, 97),
                                      TRect(31, 85, 50, 97), TRect(190, 85, 215, 97), TRect(100, 85, 120, 97)};
    EXPECT_EQ(TGrid::ClearBoxes(boxes, area, 2), (std::vector<bool>{true, false, true, false, false, true}));
}

// The main window on a 1600 x 1000 screen (run in a process of its own with that screen): it opens
// at a size that fits, its tool bar whole.
TEST_F(UserThirdRound, TheMainWindowFitsA1600By1000Screen) {
    std::string output;
    EXPECT_TRUE(PassesOnScreen(root, "DISABLED_MainWindowOnTheScreen", 1600, 1000, output)) << output;
    EXPECT_TRUE(PassesOnScreen(root, "DISABLED_MainWindowKeepsItsLastSize", 1600, 1000, output)) << output;
}

TEST_F(UserThirdRound, DISABLED_MainWindowOnTheScreen) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->size(), QSize(1600, 1000));
    Start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    EXPECT_GE(form->width(), 1024);
    EXPECT_GE(form->height(), 700);
    EXPECT_TRUE(screen->availableGeometry().contains(form->frameGeometry())) << form->width() << "x"
                                                                              << form->height();
    // With a trace open the tool bar shows its file, mode and analysis buttons, not three and a chevron.
    ASSERT_NE(Open("span.sor"), nullptr);
    QCoreApplication::processEvents();
    QToolBar* bar = form->findChild<QToolBar*>("ToolBar");
    ASSERT_NE(bar, nullptr);
    int shown = 0;
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        shown += b->isVisible() && b->objectName() != "qt_toolbar_ext_button" ? 1 : 0;
    EXPECT_GE(shown, 12);
    form->close();
}

// A size the program kept at its last close is the size it opens at.
TEST_F(UserThirdRound, DISABLED_MainWindowKeepsItsLastSize) {
    WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n"
                                                 "[preferences]\nKeepPosSize=1\nWPS=0, 100, 80, 1200, 800\n");
    Start();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->geometry(), QRect(100, 80, 1200, 800));
    form->close();
}

// Status fields hold their whole texts and stand apart: in the main window and in tiled trace windows.
TEST_F(UserThirdRound, StatusFieldsStandApartInTheMainWindowAndTiledWindows) {
    Start();
    form->resize(1280, 850);
    form->show();
    for (const char* name : {"a.sor", "b.sor", "c.sor", "d.sor"})
        ASSERT_NE(Open(name), nullptr);
    form->Action("actWindowTile")->trigger();
    QCoreApplication::processEvents();
    const QList<QMdiSubWindow*> subs = form->MdiArea->subWindowList();
    ASSERT_EQ(subs.size(), 4);
    for (QMdiSubWindow* sub : subs) {
        auto* child = qobject_cast<TfrmChild*>(sub->widget());
        ASSERT_NE(child, nullptr);
        EXPECT_FALSE(sub->isMaximized());
        child->UpdateStatusBar();
        QCoreApplication::processEvents();
        const std::vector<QLabel*> fields(child->StatusPanels.begin(), child->StatusPanels.end());
        ExpectFieldsClear(fields, child->Caption().c_str());
        // At this size the trace's parameters all show.
        for (QLabel* f : fields)
            EXPECT_TRUE(f->text().isEmpty() || f->isVisible()) << f->text().toStdString();
    }
    // A narrow window leaves fields out whole rather than cutting them.
    TfrmChild* narrow = qobject_cast<TfrmChild*>(subs[0]->widget());
    subs[0]->resize(260, 300);
    QCoreApplication::processEvents();
    ExpectFieldsClear(std::vector<QLabel*>(narrow->StatusPanels.begin(), narrow->StatusPanels.end()), "narrow");
    EXPECT_FALSE(narrow->StatusPanels.back()->isVisible());
    EXPECT_TRUE(narrow->StatusPanels.front()->isVisible());
    // Its low graph still writes distances along the bottom, whole.
    narrow->RefBox->Repaint();
    QCoreApplication::processEvents();
    int distances = 0;
    for (const TGridNumber& n : narrow->RefBox->Grid().Numbers)
        distances += n.box.Left != 5 && n.box.Bottom <= narrow->RefBox->ClientHeight() ? 1 : 0;
    EXPECT_GE(distances, 2);

    std::vector<QLabel*> mainFields;
    for (QLabel* f : form->StatusPanels)
        mainFields.push_back(f);
    form->StatusPanels[0]->setText("A long instrument name that runs past three hundred pixels of the bar");
    QCoreApplication::processEvents();
    ExpectFieldsClear(mainFields, "main window");
    Picture(*form, "third_tiled_status.png");
}

namespace {

// A corpus trace with five of its eight events in its first two kilometres.
fs::path CrowdedCorpusTrace() {
    return fs::path(LUMETRA_CORPUS_DIR) / "FiberCloud" / "test_data-ofl100_1.sor";
}

double Mantissa(double step) {
    return step / std::pow(10.0, std::floor(std::log10(step)));
}

} // namespace

// A real trace with events near its start: the graph's level and distance numbers stand on round steps,
// the events' texts stand clear of each other and of the numbers.
TEST_F(UserThirdRound, CrowdedLabelsAndAxisNumbersStandClear) {
    const fs::path file = CrowdedCorpusTrace();
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus file not found: " << file;
    Start();
    form->resize(1280, 850);
    form->show();
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    child->RefBox->Repaint();
    QCoreApplication::processEvents();
    Picture(*form, "third_crowded_labels.png");

    const TGrid& grid = child->RefBox->Grid();
    ASSERT_FALSE(grid.Numbers.empty());
    std::vector<double> levels, distances;
    for (const TGridNumber& n : grid.Numbers)
        (n.box.Left == 5 ? levels : distances).push_back(std::stod(n.text));
    ASSERT_GE(levels.size(), 2u);
    ASSERT_GE(distances.size(), 2u);
    for (const std::vector<double>* numbers : {&levels, &distances}) {
        const double step = std::fabs((*numbers)[1] - (*numbers)[0]);
        const double m = Mantissa(step);
        EXPECT_TRUE(std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6) << step;
    }
    // The read-outs under the graph name the same steps.
    const std::string y = child->lblViewAreaY->text().toStdString();
    EXPECT_NEAR(std::stod(y.substr(y.find("; ") + 2)), std::fabs(levels[1] - levels[0]), 1e-9) << y;

    std::vector<TRect> taken;
    for (const TGridNumber& n : grid.Numbers)
        taken.push_back(n.box);
    int labelled = 0;
    for (size_t i = 0; i < child->EventInfo->Items().size(); ++i) {
        for (const TRect& r : child->EventInfo->TextPlaces(i)) {
            for (const TRect& other : taken)
                EXPECT_TRUE(IntersectRect(r, other).IsEmpty()) << "label " << i;
            taken.push_back(r);
        }
        labelled += child->EventInfo->Items()[i]->textVisible;
    }
    EXPECT_GT(labelled, 0);

    // A trace whose noise runs along the distance numbers.
    const fs::path noisy = fs::path(LUMETRA_CORPUS_DIR) / "Yokogawa" / "sorViewer-14_1_-_1_4_19.sor";
    if (fs::exists(noisy) && form->OpenTraceFile(noisy.string().c_str())) {
        QCoreApplication::processEvents();
        Picture(*form, "third_noisy_axis.png");
    }
}

// The report's graph has the window's round steps, and its numbers along both axes.
TEST_F(UserThirdRound, TheReportGraphHasTheWindowsStepsAndNumbers) {
    const fs::path file = CrowdedCorpusTrace();
    if (!fs::exists(file))
        GTEST_SKIP() << "corpus file not found: " << file;
    fs::copy_file(fs::path(SIM_INSTRUMENT_ROOT) / "pdfbind.so", root / "pdfbind.so");
    Start();
    form->resize(1280, 850);
    form->show();
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    const TRect value = child->ValueRect(), border = child->BorderRect();
    // "X: [a, b] km; d km/div" in the window and in the report's field.
    auto division = [](const std::string& text) { return std::stod(text.substr(text.find("; ") + 2)); };
    const std::string window = child->lblViewAreaX->text().toStdString();
    const std::string report = FormatReportField(13, child->RefList.CurrentRef(), &value, &border).c_str();
    EXPECT_DOUBLE_EQ(division(report), division(window)) << report << " / " << window;
    const double m = Mantissa(division(report));
    EXPECT_TRUE(std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6) << report;

    // The picture's grid writes numbers on both axes at multiples of those steps.
    TRecordingCanvas canvas;
    const std::vector<TRect> numbers = DrawReportGrid(&canvas, TRect(0, 0, 1300, 720), value, border, clBlack, 20);
    std::vector<double> down, along;
    for (const auto& op : test_traces::OpsOf(canvas, TCanvasOp::Text))
        (op.from.x == 5 ? down : along).push_back(std::stod(op.text));
    EXPECT_EQ(numbers.size(), down.size() + along.size());
    ASSERT_GE(down.size(), 2u);
    ASSERT_GE(along.size(), 2u);
    EXPECT_NEAR(along[1] - along[0], division(report), 1e-9);
    EXPECT_NEAR(std::fabs(down[1] - down[0]), ReportDivisionDb(border), 1e-9);

    ui.fileAnswers.push_back(std::vector<std::string>{(root / "report.sor.pdf").string()});
    form->Action("actFileReport2PDF")->trigger();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(Read(root / "report.sor.pdf").substr(0, 5), "%PDF-");
    // Kept in the build folder, to be looked at (pdftoppm).
    fs::copy_file(root / "report.sor.pdf", fs::path(LUMETRA_APP_OUTPUT_DIR) / "third_report.sor.pdf",
                  fs::copy_options::overwrite_existing);
}
